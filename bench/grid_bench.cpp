// Grid noise per octave-sample: the portable grid against each AVX2 instance, the AVX2 dispatcher
// and a loop of the point form, on the same 16-octave list and grids (16 x 16 x 16 and
// 4 x 64 x 4, unit steps), and the JVM benchmark's coarse grid (5 x 33 x 5 at steps (4, 8, 4) on a
// 9-slot list whose first slot has input factor 2^-7). per_octave_sample is seconds per
// (sample x octave).
//
// "coarse": the first slot has input factor 2^-15, so the top slot moves one lattice cell per
// sample (the dispatcher picks a sparse instance; the low slots go to the column tile).
// "fine": the first slot has 2^-11, so the top four slots move 2 to 16 cells per sample.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "octave_lists.hpp"
#include "units.hpp"

namespace {

constexpr std::size_t octaves = 16;

struct Grid {
  double x, y, z;
  std::size_t x_count, y_count, z_count;
  double x_step, y_step, z_step;
  std::size_t size() const { return x_count * y_count * z_count; }
};

constexpr Grid grids[3] = {{-1234.0, 40.0, 5678.0, 16, 16, 16, 1.0, 1.0, 1.0},
                           {300.0, -20.0, 77.0, 4, 64, 4, 1.0, 1.0, 1.0},
                           {64.0, -64.0, 300.0, 5, 33, 5, 4.0, 8.0, 4.0}};
constexpr std::size_t coarse_grid_octaves = 9;

std::vector<std::uint8_t> make_list(double input_factor, std::size_t n = octaves) {
  std::mt19937_64 rng(42);
  vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, n, 0.0);
  b.initial_input_factor = input_factor;
  return b.bytes();
}

const std::vector<std::uint8_t>& list(int fine) {
  static const std::vector<std::uint8_t> coarse_list = make_list(0x1p-15);
  static const std::vector<std::uint8_t> fine_list = make_list(0x1p-11);
  return fine ? fine_list : coarse_list;
}

using GridFn = void (*)(const std::uint8_t*, std::size_t, double, double, double, double, double,
                        double, double, std::size_t, std::size_t, std::size_t, double*) noexcept;

void set_rate(benchmark::State& state, std::size_t samples, std::size_t n = octaves) {
  state.counters["per_octave_sample"] = benchmark::Counter(
      static_cast<double>(samples * n),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// state.range(0): grid (0 = 16^3, 1 = 4 x 64 x 4); state.range(1): list (0 coarse, 1 fine).
template <GridFn Fn, bool Avx2>
void grid(benchmark::State& state) {
  if (Avx2 && !vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const Grid& g = grids[state.range(0)];
  static const std::vector<std::uint8_t> nine = make_list(0x1p-7, coarse_grid_octaves);
  const bool coarse_grid = state.range(0) == 2;
  const std::vector<std::uint8_t>& l = coarse_grid ? nine : list(static_cast<int>(state.range(1)));
  const std::size_t n = coarse_grid ? coarse_grid_octaves : octaves;
  std::vector<double> out(g.size());
  for (auto _ : state) {
    std::memset(out.data(), 0, out.size() * sizeof(double));
    Fn(l.data(), n, g.x, g.y, g.z, g.x_step, g.y_step, g.z_step, 1.0, g.x_count, g.y_count,
       g.z_count, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, g.size(), n);
}

void avx2_dispatcher(const std::uint8_t* d, std::size_t n, double x, double y, double z,
                     double xs, double ys, double zs, double cs, std::size_t xc, std::size_t yc,
                     std::size_t zc, double* out) noexcept {
  vornhalite_avx2::noise::grid::perlin_value_grid(true, d, n, x, y, z, xs, ys, zs, cs, xc, yc,
                                                  zc, out);
}

// The point form at every sample of the grid, in grid output order.
void point_loop(benchmark::State& state) {
  if (state.range(0) == 2) {
    state.SkipWithError("unit steps only");
    return;
  }
  const Grid& g = grids[state.range(0)];
  const std::vector<std::uint8_t>& l = list(static_cast<int>(state.range(1)));
  std::vector<double> out(g.size());
  for (auto _ : state) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < g.x_count; ++i) {
      for (std::size_t k = 0; k < g.z_count; ++k) {
        for (std::size_t j = 0; j < g.y_count; ++j) {
          out[at++] = vornhalite_native::noise::scalar::perlin_value(
              l.data(), octaves, static_cast<double>(i) + g.x, static_cast<double>(j) + g.y,
              static_cast<double>(k) + g.z);
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, g.size());
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"grid", "fine"});
  for (int fine = 0; fine < 2; ++fine) {
    for (int g = 0; g < 2; ++g) b->Args({g, fine});
  }
  b->Args({2, 0});
}

BENCHMARK(point_loop)->Apply(shapes);
BENCHMARK(grid<&vornhalite_native::noise::grid::perlin_value_grid_impl, false>)
    ->Name("portable_grid")
    ->Apply(shapes);
BENCHMARK(grid<&vornhalite_native::noise::grid::perlin_value_grid_cells, false>)
    ->Name("portable_cells")
    ->Apply(shapes);
BENCHMARK(grid<&avx2_dispatcher, true>)->Name("avx2_dispatcher")->Apply(shapes);
BENCHMARK(grid<&vornhalite_avx2::noise::grid::perlin_value_grid_cells, true>)
    ->Name("avx2_cells")
    ->Apply(shapes);
BENCHMARK(grid<&vornhalite_avx2::noise::grid::perlin_value_grid_impl, true>)
    ->Name("avx2_plain")
    ->Apply(shapes);
BENCHMARK(grid<&vornhalite_avx2::noise::grid::perlin_value_grid_dense, true>)
    ->Name("avx2_dense")
    ->Apply(shapes);
BENCHMARK(grid<&vornhalite_avx2::noise::grid::perlin_value_grid_dense_z_tile, true>)
    ->Name("avx2_dense_z_tile")
    ->Apply(shapes);
BENCHMARK(grid<&vornhalite_avx2::noise::grid::perlin_value_grid_sparse, true>)
    ->Name("avx2_sparse")
    ->Apply(shapes);
BENCHMARK(grid<&vornhalite_avx2::noise::grid::perlin_value_grid_sparse_z_tile, true>)
    ->Name("avx2_sparse_z_tile")
    ->Apply(shapes);

}  // namespace
