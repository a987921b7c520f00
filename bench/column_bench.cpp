// A 256-sample normal-noise column of 16 + 16 octaves: the column kernels of each unit against a
// loop of the point form, for steps where samples share cells (0.125, 1) and where they do not (8).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cpu_features/cpu_features.hpp"
#include "vornhalite/exports.hpp"

#include "units.hpp"

namespace {

// Compares four ways to fill the same 256 outputs: a loop of point calls, the portable batch, and
// two AVX2 batch exports. All read one pair of octave lists, built from a fixed seed before main
// runs, and share the same position and factor, so only the kernel and the y step vary. The step
// comes from the benchmark argument through step_of. Each benchmark counts 256 items per
// iteration, which makes the reported rates comparable per sample.
constexpr std::size_t count = 256;
constexpr std::size_t octaves = 16;

// Lists as a world generator builds them (and as the JVM benchmark uses them): input factors
// 2^-15 .. 2^0, so at unit steps the top slot meets a lattice step of 1; all present, shuffled
// permutations.
std::vector<std::uint8_t> octave_list(std::mt19937_64& rng) {
  const std::size_t n = octaves;
  // Per octave: 8 bytes of amplitude, 24 of origin, 1 flag and 256 of permutation, 289 in all,
  // after a 16-byte header. The fields are grouped by kind, not by octave: with n = 16 the
  // amplitudes start at 16, origins at 144, flags at 528 and permutations at 544, and the list
  // ends at 4640.
  std::vector<std::uint8_t> bytes(16 + 289 * n);
  std::uint8_t* p = bytes.data();
  const double value_factor = std::ldexp(1.0, 15) / (std::ldexp(1.0, 16) - 1.0);
  const double input_factor = std::ldexp(1.0, -15);
  std::memcpy(p, &value_factor, 8);
  std::memcpy(p + 8, &input_factor, 8);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double amplitude = 1.0;
    // Braces evaluate left to right, so the three draws go to the coordinates in a fixed order.
    const double origin[3] = {unit(rng) * 256.0, unit(rng) * 256.0, unit(rng) * 256.0};
    std::memcpy(p + 16 + 8 * k, &amplitude, 8);
    std::memcpy(p + 16 + 8 * n + 24 * k, origin, 24);
    p[16 + 32 * n + k] = 1;
    std::uint8_t* perm = p + 16 + 33 * n + 256 * k;
    for (int i = 0; i < 256; ++i) perm[i] = static_cast<std::uint8_t>(i);
    // Fisher-Yates shuffle: j is drawn from 0 to i inclusive, and since entries are only swapped,
    // each value from 0 to 255 stays present exactly once.
    for (int i = 255; i > 0; --i) {
      const int j = static_cast<int>(rng() % static_cast<std::uint64_t>(i + 1));
      std::swap(perm[i], perm[j]);
    }
  }
  return bytes;
}

struct Lists {
  std::vector<std::uint8_t> first, second;
  // Both lists draw from one generator, so the second differs from the first and depends on being
  // built after it.
  Lists() {
    std::mt19937_64 rng(2025);
    first = octave_list(rng);
    second = octave_list(rng);
  }
};
const Lists lists;

// Benchmark arguments are integers, so a fractional step has to be scaled: 1 gives 0.125.
double step_of(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 8.0; }

void PointLoop(benchmark::State& state) {
  const double y_step = step_of(state);
  std::vector<double> out(count);
  for (auto _ : state) {
    // Each y is computed from its index rather than by adding up steps, so no rounding error
    // builds up; at step 8 the last sample is 255 * 8 - 64 = 1976.
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = vornhalite_native::noise::scalar::normal_noise_running_sum(
          lists.first.data(), octaves, lists.second.data(), octaves, 0.8, 1234.5,
          static_cast<double>(i) * y_step + -64.0, -987.25);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void PortableBatch(benchmark::State& state) {
  const double y_step = step_of(state);
  std::vector<double> out(count);
  for (auto _ : state) {
    // Here the output pointer precedes the count; the AVX2 exports take them the other way round.
    vornhalite_native::noise::batch::normal_noise_batch(lists.first.data(), octaves,
                                                        lists.second.data(), octaves, 0.8, 1234.5,
                                                        -64.0, -987.25, y_step, out.data(), count);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

template <void (*Kernel)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                         double, double, double, double, double, std::size_t, double*)>
void Avx2Batch(benchmark::State& state) {
  if (vornhalite_has_avx2() == 0) {
    state.SkipWithError("no AVX2 on this machine");
    return;
  }
  const double y_step = step_of(state);
  std::vector<double> out(count);
  for (auto _ : state) {
    Kernel(lists.first.data(), octaves, lists.second.data(), octaves, 0.8, 1234.5, -64.0, -987.25,
           y_step, count, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

// Arguments are the step in eighths: 0.125, 1 and 8.
BENCHMARK(PointLoop)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(PortableBatch)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(Avx2Batch<&vornhalite_normal_noise_batch_avx2>)->Name("Avx2Batch")->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(Avx2Batch<&vornhalite_normal_noise_batch_small_avx2>)
    ->Name("Avx2SmallBatch")->Arg(1)->Arg(8)->Arg(64);

}  // namespace

// Defines main, so no other source linked into the same program may define it.
BENCHMARK_MAIN();
