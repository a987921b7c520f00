// Point noise per octave-sample: the portable, AVX2 and small-batch AVX2 instances of the octave
// sum, on the same lists and points. The figure is ns per (point x active octave).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "octave_lists.hpp"
#include "units.hpp"

namespace {

struct Corpus {
  std::vector<std::uint8_t> list;
  std::size_t octaves = 16;
  std::size_t active = 0;
  std::vector<double> xs, ys, zs;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    std::mt19937_64 rng(42);
    vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, c.octaves, 0.0);
    b.initial_input_factor = 1.0 / 256.0;
    c.list = b.bytes();
    c.active = c.octaves;
    std::uniform_real_distribution<double> d(-30000.0, 30000.0);
    for (int i = 0; i < 1024; ++i) {
      c.xs.push_back(d(rng));
      c.ys.push_back(d(rng) * 0.01);
      c.zs.push_back(d(rng));
    }
    return c;
  }();
  return c;
}

template <double (*Fn)(const std::uint8_t*, std::size_t, double, double, double) noexcept>
void point_noise(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fn(c.list.data(), c.octaves, c.xs[i], c.ys[i], c.zs[i]));
    i = (i + 1) & 1023;
  }
  // Seconds per (point x active octave), shown with an SI prefix (n = nanoseconds).
  state.counters["per_octave_sample"] = benchmark::Counter(
      static_cast<double>(c.active),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void portable(benchmark::State& s) { point_noise<&vornhalite_native::noise::scalar::perlin_value>(s); }
void avx2(benchmark::State& s) {
  if (!vh_test::avx2_available()) return s.SkipWithError("no AVX2");
  point_noise<&vornhalite_avx2::noise::scalar::perlin_value>(s);
}
void avx2_small(benchmark::State& s) {
  if (!vh_test::avx2_available()) return s.SkipWithError("no AVX2");
  point_noise<&vornhalite_avx2_small::noise::scalar::perlin_value>(s);
}

}  // namespace

BENCHMARK(portable)->Name("point_noise/portable");
BENCHMARK(avx2)->Name("point_noise/avx2");
BENCHMARK(avx2_small)->Name("point_noise/avx2_small");
