// Fused terrain evaluators, portable and AVX2 side by side, on realistic cells: consecutive cells
// of generated columns (deep cells saturate, high cells saturate the other way, cells near the
// surface mix). Each benchmark walks the same cell set; the outputs are checked bit-identical
// between the forms before any timing. The share of AVX2 paths over the set is printed once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cell_oracle.hpp"
#include "oracle_unit_helpers.hpp"
#include "vornhalite/exports.hpp"
#include "shaped_programs.hpp"
#include "units.hpp"

namespace {

namespace shaped = vh_test::shaped;
namespace portable = vornhalite_native::density::fused;
namespace avx2 = vornhalite_avx2::density::fused;

// 4096 cells (85 columns of 48 cells) for the identity check and the path shares; the first 1024
// of them, in column order as the host walks a chunk (about 400 KB of programs, warm in cache
// like a program the host has just written), for the timings.
struct Cells {
  std::vector<std::vector<std::uint8_t>> terrain, prefix, ridge;
  std::vector<std::vector<std::uint8_t>> all_terrain, all_ridge;
  Cells() {
    const auto terrains = shaped::realistic_terrain(2026, 4096);
    const auto ridges = shaped::realistic_ridges(2026, 4096);
    for (std::size_t i = 0; i < terrains.size(); ++i) {
      all_terrain.push_back(shaped::terrain_bytes(terrains[i]));
      all_ridge.push_back(shaped::ridge_bytes(ridges[i]));
      if (i < 1024) {
        terrain.push_back(all_terrain.back());
        prefix.push_back(shaped::prefix_bytes(terrains[i]));
        ridge.push_back(all_ridge.back());
      }
    }
  }
};

const Cells& cells() {
  static const Cells c = [] {
    Cells c;
    // Identity first: both forms give the same bits on every cell at the measured heights.
    for (std::size_t h : {4u, 8u, 16u}) {
      std::vector<double> a(16 * h), b(16 * h);
      for (const auto& p : c.all_terrain) {
        portable::evaluate_fused_terrain_into(p.data(), h, a.data());
        if (vh_test::avx2_available()) vornhalite_fused_terrain_avx2(p.data(), h, b.data());
        if (vh_test::avx2_available() && std::memcmp(a.data(), b.data(), a.size() * 8) != 0) {
          std::fprintf(stderr, "fused terrain forms differ\n");
          std::abort();
        }
      }
      for (const auto& p : c.all_ridge) {
        portable::evaluate_fused_ridge_into(p.data(), h, a.data());
        if (vh_test::avx2_available()) vornhalite_fused_ridge_avx2(p.data(), h, b.data());
        if (vh_test::avx2_available() && std::memcmp(a.data(), b.data(), a.size() * 8) != 0) {
          std::fprintf(stderr, "fused ridge forms differ\n");
          std::abort();
        }
      }
    }
    if (vh_test::avx2_available()) {
      int paths[8] = {};
      int dominance[3] = {};
      std::vector<double> out(128);
      for (const auto& p : c.all_terrain) {
        const auto run = avx2::evaluate_fused_terrain_into(p.data(), 8, out.data());
        ++paths[static_cast<int>(run.path)];
        ++dominance[run.dominance];
      }
      const char* names[8] = {"", "fill negative", "fill positive", "fixed positive rows",
                              "fill constant", "fixed constant rows", "squeeze-only rows", "rows"};
      std::printf("AVX2 fused terrain paths at height 8 over %zu cells:\n", c.all_terrain.size());
      for (int k = 1; k < 8; ++k)
        std::printf("  %-20s %5.1f %%\n", names[k], 100.0 * paths[k] / static_cast<double>(c.all_terrain.size()));
      std::printf("  ridge dominance 0/1/2: %d / %d / %d\n", dominance[0], dominance[1], dominance[2]);
      int ridge[3] = {};
      for (const auto& p : c.all_ridge) ++ridge[avx2::evaluate_fused_ridge_into(p.data(), 8, out.data())];
      std::printf("AVX2 fused ridge dominance 0/1/2: %d / %d / %d\n", ridge[0], ridge[1], ridge[2]);
    }
    return c;
  }();
  return c;
}

template <class F>
void walk(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& programs, F f) {
  std::size_t i = 0;
  for (auto _ : state) {
    f(programs[i].data());
    if (++i == programs.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void FusedTerrain_Portable(benchmark::State& state) {
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(16 * h);
  walk(state, cells().terrain, [&](const std::uint8_t* p) {
    portable::evaluate_fused_terrain_into(p, h, out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

void FusedTerrain_Avx2(benchmark::State& state) {
  if (!vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(16 * h);
  walk(state, cells().terrain, [&](const std::uint8_t* p) {
    vornhalite_fused_terrain_avx2(p, h, out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

void FusedRidge_Portable(benchmark::State& state) {
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(16 * h);
  walk(state, cells().ridge, [&](const std::uint8_t* p) {
    portable::evaluate_fused_ridge_into(p, h, out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

void FusedRidge_Avx2(benchmark::State& state) {
  if (!vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  std::vector<double> out(16 * h);
  walk(state, cells().ridge, [&](const std::uint8_t* p) {
    vornhalite_fused_ridge_avx2(p, h, out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

void TerrainPrefix_Portable8(benchmark::State& state) {
  std::vector<double> t(128), n(128);
  walk(state, cells().prefix, [&](const std::uint8_t* p) {
    portable::evaluate_terrain_prefix_8(p, t.data(), n.data());
    benchmark::DoNotOptimize(t.data());
    benchmark::DoNotOptimize(n.data());
  });
}

void TerrainPrefix_Avx2(benchmark::State& state) {
  if (!vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  std::vector<double> t(128), n(128);
  walk(state, cells().prefix, [&](const std::uint8_t* p) {
    vornhalite_terrain_prefix_avx2(p, 8, t.data(), n.data());
    benchmark::DoNotOptimize(t.data());
    benchmark::DoNotOptimize(n.data());
  });
}

// Interpretation of the same bytes by the density loop over the cell's lanes (portable code, the
// loop the cell instances of the library are built from), plain and starting from the prefix.
void Interpreted_FusedTerrain(benchmark::State& state) {
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  walk(state, cells().terrain, [&](const std::uint8_t* p) {
    const std::vector<std::uint8_t> bytes(p, p + 388);
    benchmark::DoNotOptimize(vh_test::cell_oracle::interpret(bytes, h).data());
  });
}

void Interpreted_FusedTerrainPrefixStart(benchmark::State& state) {
  const auto start = vh_test::avx2_available() ? vh_test::cell_oracle::Start::prefix_avx2
                                               : vh_test::cell_oracle::Start::prefix_portable;
  walk(state, cells().terrain, [&](const std::uint8_t* p) {
    const std::vector<std::uint8_t> bytes(p, p + 388);
    benchmark::DoNotOptimize(vh_test::cell_oracle::interpret(bytes, 8, start).data());
  });
}

void Interpreted_FusedRidge(benchmark::State& state) {
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  walk(state, cells().ridge, [&](const std::uint8_t* p) {
    const std::vector<std::uint8_t> bytes(p, p + 144);
    benchmark::DoNotOptimize(vh_test::cell_oracle::interpret(bytes, h).data());
  });
}

BENCHMARK(Interpreted_FusedTerrain)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(Interpreted_FusedTerrainPrefixStart);
BENCHMARK(Interpreted_FusedRidge)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(FusedTerrain_Portable)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(FusedTerrain_Avx2)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(FusedRidge_Portable)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(FusedRidge_Avx2)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(TerrainPrefix_Portable8);
BENCHMARK(TerrainPrefix_Avx2);

}  // namespace
