// Approximate grid noise: the portable and AVX2 instances of the f32 normal-noise grid, on the same
// two 16-slot lists and grids. per_sample_octave is ns per (grid sample x octave of both lists).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "octave_lists.hpp"
#include "units.hpp"

namespace {

struct Lists {
  std::vector<std::uint8_t> first, second;
  std::size_t octaves = 16;
};

const Lists& lists() {
  static const Lists l = [] {
    Lists l;
    std::mt19937_64 rng(7);
    vh_test::OctaveListBuilder a = vh_test::random_octave_list(rng, l.octaves, 0.0);
    vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, l.octaves, 0.0);
    // Sixteen octaves from 2^-12 to 2^3 per block: the low ones share cells over the whole grid,
    // the high ones give each sample its own cell.
    a.initial_input_factor = b.initial_input_factor = 1.0 / 4096.0;
    l.first = a.bytes();
    l.second = b.bytes();
    return l;
  }();
  return l;
}

using GridFn = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, double,
                        double, double, double, double, double, double, std::size_t, std::size_t,
                        std::size_t, float*) noexcept;

void grid(benchmark::State& state, GridFn fn, bool needs_avx2) {
  if (needs_avx2 && !vh_test::avx2_available()) return state.SkipWithError("no AVX2");
  const Lists& l = lists();
  const std::size_t nx = static_cast<std::size_t>(state.range(0));
  const std::size_t ny = static_cast<std::size_t>(state.range(1));
  const std::size_t nz = static_cast<std::size_t>(state.range(2));
  const double step = static_cast<double>(state.range(3));
  std::vector<float> out(nx * ny * nz);
  double x = -1200.0;
  for (auto _ : state) {
    fn(l.first.data(), l.octaves, l.second.data(), l.octaves, 0.75, x, -64.0, 3000.0, step,
       step * 2.0, step, nx, ny, nz, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    x += 16.0;
  }
  state.counters["per_sample_octave"] = benchmark::Counter(
      static_cast<double>(nx * ny * nz * 2 * l.octaves),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void portable(benchmark::State& s) {
  grid(s, &vornhalite_native::noise::approximate::normal_noise_grid_approx_float, false);
}
void avx2(benchmark::State& s) {
  grid(s, &vornhalite_avx2::noise::approximate::normal_noise_grid_approx_float, true);
}

// {x_count, y_count, z_count, x and z step (y step twice that)}
void shapes(benchmark::internal::Benchmark* b) {
  b->Args({5, 33, 5, 4})->Args({16, 16, 16, 1});
}

}  // namespace

BENCHMARK(portable)->Name("approximate_grid/portable")->Apply(shapes);
BENCHMARK(avx2)->Name("approximate_grid/avx2")->Apply(shapes);
