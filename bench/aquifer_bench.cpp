// Aquifer cell preparation, portable and AVX2 kernels side by side, on cells of the sizes the
// prepare entry point sees (4 x 4 x 8 and 16 x 16 x 4) over a location grid whose levels lie
// inside the cell, so that the general per-block loop runs (no whole-cell exit applies).
// Preparation from a context block of the same grid runs on the same cells, and on 4 x 4 x 8
// cells whose centres all share one level and type (the context's tiles); every form is checked
// to give the same outputs before it is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "aquifer/avx2.hpp"
#include "aquifer/context.hpp"
#include "cpu_features/cpu_features.hpp"

#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0
#define VH_UNIT vornhalite_native
#include "aquifer/cell.hpp"
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH

namespace {

struct Cell {
  int width, height;
  std::int32_t base_x = 21, base_y = 40, base_z = 37;
  std::int32_t min_x = -1, min_y = -1, min_z = -1, size_x = 6, size_z = 6;
  std::vector<std::int16_t> packed;
  std::vector<std::int32_t> levels;
  std::vector<std::int8_t> types;
  std::vector<double> density;
  std::vector<std::int64_t> candidates;
  std::vector<std::int32_t> deferred;
  std::vector<std::int8_t> materials;

  std::vector<unsigned char> block;

  // `uniform`: every centre at one level and of one type.
  Cell(int w, int h, bool uniform = false) : width(w), height(h) {
    std::mt19937_64 rng(12345);
    const std::size_t locations = 6 * 6 * 10;
    for (std::size_t i = 0; i < locations; ++i) {
      packed.push_back(static_cast<std::int16_t>(rng() & 0x0FFF));
      levels.push_back(uniform ? base_y + 3 : base_y - 4 + static_cast<std::int32_t>(rng() % 12));
      types.push_back(uniform ? 2 : rng() % 4 == 0 ? 3 : 2);
    }
    block.resize(vornhalite_aquifer_context_size(locations) + 8);
    const std::size_t total = static_cast<std::size_t>(w * w * h);
    for (std::size_t i = 0; i < total; ++i) {
      density.push_back(rng() % 3 == 0 ? 0.4 : -0.02 * static_cast<double>(rng() % 20));
    }
    candidates.assign(2 * total, 0);
    deferred.assign(total, 0);
    materials.assign(total, 0);
  }

  // The block at an 8-aligned address inside `block`.
  unsigned char* context() {
    return reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(block.data()) + 7) & ~std::uintptr_t{7});
  }
  bool build_context() {
    return vornhalite_aquifer_context_init(context(), block.size() - 8, packed.data(),
                                           packed.size(), levels.data(), types.data(), min_x,
                                           min_y, min_z, size_x, size_z) == 1;
  }
};

std::uint64_t portable(Cell& c) {
  std::uint64_t count = 0;
  if (!vornhalite_native::aquifer::cell::prepare_aquifer_cell_impl(
          c.density.data(), c.density.size(), c.candidates.data(), c.packed.data(),
          c.packed.size(), c.levels.data(), c.levels.size(), c.types.data(), -60, 2, c.min_x,
          c.min_y, c.min_z, c.size_x, c.size_z, c.base_x, c.base_y, c.base_z,
          static_cast<std::uint64_t>(c.width), static_cast<std::uint64_t>(c.height),
          c.deferred.data(), c.density.size(), c.materials.data(), count)) {
    return ~std::uint64_t{0};
  }
  return count;
}

std::uint64_t avx2(Cell& c) {
  return vornhalite_prepare_aquifer_cell_avx2(
      c.density.data(), c.candidates.data(), c.packed.data(), c.packed.size(), c.levels.data(),
      c.types.data(), -60, 2, c.min_x, c.min_y, c.min_z, c.size_x, c.size_z, c.base_x, c.base_y,
      c.base_z, static_cast<std::uint64_t>(c.width), static_cast<std::uint64_t>(c.height),
      c.deferred.data(), c.materials.data());
}

std::uint64_t context(Cell& c) {
  return vornhalite_aquifer_context_prepare(
      c.context(), c.density.data(), c.candidates.data(), -60, 2, c.base_x, c.base_y, c.base_z,
      static_cast<std::uint64_t>(c.width), static_cast<std::uint64_t>(c.height),
      c.deferred.data(), c.materials.data());
}

// The outputs of one form: result, materials, deferred list, the pairs of the deferred blocks.
struct Outputs {
  std::uint64_t n;
  std::vector<std::int8_t> materials;
  std::vector<std::int32_t> deferred;
  std::vector<std::int64_t> pairs;
  bool operator==(const Outputs&) const = default;
};

Outputs outputs(Cell& c, std::uint64_t (*kernel)(Cell&)) {
  std::fill(c.materials.begin(), c.materials.end(), std::int8_t{0x55});
  std::fill(c.candidates.begin(), c.candidates.end(), std::int64_t{-1});
  Outputs o{kernel(c), c.materials, {}, {}};
  for (std::uint64_t i = 0; o.n != ~std::uint64_t{0} && i < o.n; ++i) {
    const std::int32_t d = c.deferred[i];
    o.deferred.push_back(d);
    o.pairs.push_back(c.candidates[2 * static_cast<std::size_t>(d)]);
    o.pairs.push_back(c.candidates[2 * static_cast<std::size_t>(d) + 1]);
  }
  o.pairs.insert(o.pairs.end(), c.candidates.begin(), c.candidates.end());
  return o;
}

template <std::uint64_t (*Kernel)(Cell&)>
void BM_prepare(benchmark::State& state) {
  if (Kernel != &portable && vornhalite_has_avx2() == 0) {
    state.SkipWithError("no AVX2 on this machine");
    return;
  }
  Cell cell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            state.range(2) != 0);
  if (vornhalite_has_avx2() != 0) {
    if (!cell.build_context()) {
      state.SkipWithError("context init failed");
      return;
    }
    const Outputs reference = outputs(cell, &portable);
    if (!(outputs(cell, &avx2) == reference) || !(outputs(cell, &context) == reference)) {
      state.SkipWithError("the forms differ");
      return;
    }
  }
  std::uint64_t deferred = 0;
  for (auto _ : state) {
    deferred = Kernel(cell);
    benchmark::DoNotOptimize(deferred);
    benchmark::ClobberMemory();
  }
  if (deferred == ~std::uint64_t{0}) state.SkipWithError("prepare failed");
  state.counters["deferred"] = static_cast<double>(deferred);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0) * state.range(1));
}

// Arguments: width, height, uniform grid (1) or mixed (0).
BENCHMARK(BM_prepare<portable>)->Name("prepare/portable")->Args({4, 8, 0})->Args({16, 4, 0})->Args({4, 8, 1});
BENCHMARK(BM_prepare<avx2>)->Name("prepare/avx2")->Args({4, 8, 0})->Args({16, 4, 0})->Args({4, 8, 1});
BENCHMARK(BM_prepare<context>)->Name("prepare/context")->Args({4, 8, 0})->Args({16, 4, 0})->Args({4, 8, 1});

}  // namespace
