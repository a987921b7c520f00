// Normal-noise grids of the sizes sampleGrid0 serves, through the C entry it calls
// (vornhalite_normal_noise_grid_avx2, with its column caches), the uncached AVX2 form and the
// portable form:
//   "5x33x5": two 9-slot lists (first slot 2^-7), x and z steps 4, y step 8; within the reach of
//             the large column cache;
//   "16^3":   two 16-slot lists (first slot 2^-15), unit steps; no cache takes 16-slot lists.
// "warm": each request continues the previous one's x range (forwards, then backwards), so the
// cache copies one column of five; "cold": each request lies far from the previous one, so the
// cache is looked up, compared and refilled but copies nothing. per_sample is seconds per grid
// sample (both lists, all slots).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "octave_lists.hpp"
#include "units.hpp"

namespace {

struct Shape {
  std::size_t octaves;
  double input_factor;
  double x_step, y_step, z_step;
  std::size_t x_count, y_count, z_count;
  std::size_t size() const { return x_count * y_count * z_count; }
};

constexpr Shape shapes[2] = {{9, 0x1p-7, 4.0, 8.0, 4.0, 5, 33, 5},
                             {16, 0x1p-15, 1.0, 1.0, 1.0, 16, 16, 16}};

std::vector<std::uint8_t> make_list(std::uint64_t seed, const Shape& s) {
  std::mt19937_64 rng(seed);
  vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, s.octaves, 0.0);
  b.initial_input_factor = s.input_factor;
  return b.bytes();
}

using NormalFn = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                          double, double, double, double, double, double, double, std::size_t,
                          std::size_t, std::size_t, double*, std::size_t) noexcept;

void c_entry(const std::uint8_t* f, std::size_t fc, const std::uint8_t* s, std::size_t sc,
             double vf, double x, double y, double z, double xs, double ys, double zs,
             std::size_t xc, std::size_t yc, std::size_t zc, double* v, std::size_t) noexcept {
  vornhalite_normal_noise_grid_avx2(f, fc, s, sc, vf, x, y, z, xs, ys, zs, xc, yc, zc, v);
}

// state.range(0): shape; state.range(1): 1 = warm (neighbouring x ranges), 0 = cold.
template <NormalFn Fn, bool Avx2>
void normal_grid(benchmark::State& state) {
  if (Avx2 && !vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const Shape& s = shapes[state.range(0)];
  const bool warm = state.range(1) != 0;
  const std::vector<std::uint8_t> first = make_list(11, s), second = make_list(12, s);
  std::vector<double> out(s.size());
  const double span = s.x_step * static_cast<double>(s.x_count - 1);
  long position = 0, direction = 1;
  for (auto _ : state) {
    double x;
    if (warm) {
      // 0, 1, ..., 63, 63, 62, ..., 0, 0, 1, ...: every request shares a column with the last.
      x = 64.0 + span * static_cast<double>(position);
      position += direction;
      if (position == 64 || position == -1) {
        direction = -direction;
        position += direction;
      }
    } else {
      x = 64.0 + 1000.0 * static_cast<double>(position);
      position = (position + 1) % 97;
    }
    Fn(first.data(), s.octaves, second.data(), s.octaves, 0.75, x, -64.0, 300.0, s.x_step,
       s.y_step, s.z_step, s.x_count, s.y_count, s.z_count, out.data(), s.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(s.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "warm"});
  for (int shape = 0; shape < 2; ++shape) {
    for (int warm = 0; warm < 2; ++warm) b->Args({shape, warm});
  }
}

BENCHMARK(normal_grid<&c_entry, true>)->Name("c_entry")->Apply(args);
BENCHMARK(normal_grid<&vornhalite_avx2::noise::normal::normal_noise_grid_impl, true>)
    ->Name("avx2_uncached")
    ->Apply(args);
BENCHMARK(normal_grid<&vornhalite_native::noise::normal::normal_noise_grid, false>)
    ->Name("portable")
    ->Apply(args);

}  // namespace
