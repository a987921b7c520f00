// Blended grids of the sizes BlendedNativeSampler.sampleGrid0 serves: 5 x 33 x 5 (cell corners of
// a 16 x 256 x 16 chunk section at steps 4, 8, 4) and 4 x 256 x 4 (steps 4, 1, 4), with the usual
// world-generator scales. Side by side: the portable driver, the AVX2 density instance (plain
// octave sums), the AVX2 grid instance without the cache, and the export with its column cache on
// a walk along x (each request starts where the previous one ended, so its first column is
// copied). 4 x 256 x 4 has 1024 values per column, above the cache's 512, so the export computes
// every column there.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "octave_lists.hpp"
#include "units.hpp"

namespace {

using vornhalite::noise::types::BlendedNoiseConfig;

struct Shape {
  std::size_t x, y, z;
  std::int32_t step_y;
};
constexpr Shape shapes[2] = {{5, 33, 5, 8}, {4, 256, 4, 1}};

struct Lists {
  std::vector<std::uint8_t> min, max, main;
};

const Lists& lists() {
  static const Lists l = [] {
    std::mt19937_64 rng(7);
    Lists out;
    out.min = vh_test::random_octave_list(rng, 16, 0.0).bytes();
    out.max = vh_test::random_octave_list(rng, 16, 0.0).bytes();
    out.main = vh_test::random_octave_list(rng, 8, 0.0).bytes();
    return out;
  }();
  return l;
}

constexpr BlendedNoiseConfig config{684.412, 684.412, 80.0, 160.0, 8.0};

using Driver = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                        const BlendedNoiseConfig*, std::int32_t, std::int32_t, std::int32_t,
                        std::int32_t, std::int32_t, std::int32_t, std::size_t, std::size_t,
                        std::size_t, double*, std::size_t) noexcept;

void run_driver(benchmark::State& state, Driver f) {
  const Shape s = shapes[state.range(0)];
  const Lists& l = lists();
  std::vector<double> out(s.x * s.y * s.z);
  std::int32_t x = 0;
  for (auto _ : state) {
    f(l.min.data(), l.max.data(), l.main.data(), &config, x, -64, 320, 4, s.step_y, 4, s.x, s.y,
      s.z, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    x += static_cast<std::int32_t>(4 * (s.x - 1));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void BM_Portable(benchmark::State& state) {
  run_driver(state, &vornhalite_native::noise::blended::blended_noise_grid_impl);
}

void BM_Avx2Density(benchmark::State& state) {
  if (!vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  run_driver(state, &vornhalite_avx2::noise::blended::blended_noise_grid_impl);
}

void BM_Avx2Uncached(benchmark::State& state) {
  if (!vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  run_driver(state, &vornhalite_avx2::noise::blended::blended_noise_grid_variants);
}

void BM_Avx2CachedWalk(benchmark::State& state) {
  if (!vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  const Shape s = shapes[state.range(0)];
  const Lists& l = lists();
  std::vector<double> out(s.x * s.y * s.z);
  std::int32_t x = 0;
  for (auto _ : state) {
    vornhalite_blended_noise_grid_avx2(l.min.data(), l.max.data(), l.main.data(), &config, x, -64,
                                       320, 4, s.step_y, 4, s.x, s.y, s.z, out.data());
    benchmark::DoNotOptimize(out.data());
    x += static_cast<std::int32_t>(4 * (s.x - 1));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

BENCHMARK(BM_Portable)->Arg(0)->Arg(1);
BENCHMARK(BM_Avx2Density)->Arg(0)->Arg(1);
BENCHMARK(BM_Avx2Uncached)->Arg(0)->Arg(1);
BENCHMARK(BM_Avx2CachedWalk)->Arg(0)->Arg(1);

}  // namespace
