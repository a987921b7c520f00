// Aquifer cell preparation, portable and AVX2 kernels side by side, on cells of the sizes the
// prepare entry point sees (4 x 4 x 8 and 16 x 16 x 4) over a location grid whose levels lie
// inside the cell, so that the general per-block loop runs (no whole-cell exit applies).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "cpu_features/cpu_features.hpp"

#include "units.hpp"

namespace {

// Times one aquifer preparation kernel per benchmark on a seeded cell, so both kernels start from
// the same input for a given size. BM_prepare builds a Cell from the benchmark arguments, calls
// the kernel on it in the timed loop and reports the last deferred count. The wrappers portable
// and avx2 give two entry points with different parameters one signature, and BM_prepare reads a
// result of all ones as failure from either. The buffers in Cell are allocated once and reused by
// each iteration.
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

  Cell(int w, int h) : width(w), height(h) {
    std::mt19937_64 rng(12345);
    // Six by six columns match size_x and size_z, with ten layers in height: 360 entries in each
    // of the three grid arrays.
    const std::size_t locations = 6 * 6 * 10;
    for (std::size_t i = 0; i < locations; ++i) {
      packed.push_back(static_cast<std::int16_t>(rng() & 0x0FFF));
      // Levels run from base_y - 4 to base_y + 7, here 36 to 47, while a cell of height 8 covers y
      // 40 to 47.
      levels.push_back(base_y - 4 + static_cast<std::int32_t>(rng() % 12));
      types.push_back(rng() % 4 == 0 ? 3 : 2);
    }
    const std::size_t total = static_cast<std::size_t>(w * w * h);
    for (std::size_t i = 0; i < total; ++i) {
      // About a third of the blocks get 0.4 and the rest a value from -0.38 to zero, so one cell
      // mixes both signs.
      density.push_back(rng() % 3 == 0 ? 0.4 : -0.02 * static_cast<double>(rng() % 20));
    }
    // Two entries per block: 256 for 4 x 4 x 8 and 2048 for 16 x 16 x 4.
    candidates.assign(2 * total, 0);
    deferred.assign(total, 0);
    materials.assign(total, 0);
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

template <std::uint64_t (*Kernel)(Cell&)>
void BM_prepare(benchmark::State& state) {
  // Must come before the kernel call, since AVX2 instructions fault on a processor without them;
  // the portable instance passes straight through.
  if (Kernel == &avx2 && vornhalite_has_avx2() == 0) {
    state.SkipWithError("no AVX2 on this machine");
    return;
  }
  Cell cell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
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

BENCHMARK(BM_prepare<portable>)->Name("prepare/portable")->Args({4, 8})->Args({16, 4});
BENCHMARK(BM_prepare<avx2>)->Name("prepare/avx2")->Args({4, 8})->Args({16, 4});

}  // namespace
