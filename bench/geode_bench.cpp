// The geode filter on a 40^3 box, in two shapes: noise-heavy (4 + 4 octaves, 4 points) and
// point-heavy (1 + 1 octaves, 32 points). Side by side: the portable kernel, the AVX2 kernel, and
// in each unit a per-position loop of the point form (the unit's running-sum normal noise at
// each position, then the same sum; in the AVX2 unit the sum runs four positions at a time as
// the kernel does). Every form is checked to select the same positions before timing.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "octave_lists.hpp"
#include "portable_buffers.hpp"
#include "units.hpp"

namespace {

// Times four interchangeable ways of picking the positions of a cube whose density reaches a
// limit. A Shape holds one fixed input set, and each form takes it and writes the selected flat
// indices to a caller's buffer, returning their count. The two kernels are handed the raw
// threshold, while the two point loops derive their own limit through limit_of. BM_geode calls
// checked before its timed loop, so a disagreement between forms aborts the run instead of
// yielding timings for different work.
constexpr double second_scale = 1.0181268882175227;
// Edge length in positions. The AVX2 loop needs a multiple of 4, and box^3 must fit the
// 65536-entry output buffers: 40 gives 64000, while 44 would give 85184 and overrun them.
constexpr std::size_t box = 40;

// Input of one run. The points vector is flat, four integers per record: x, y and z relative to
// the box corner, then an amount added to the squared distance. The noise is sampled at absolute
// coordinates, with x, y, z as the corner.
struct Shape {
  std::vector<std::uint8_t> first, second;
  std::size_t first_count, second_count;
  double factor = 1.0;
  std::int32_t x = -1234, y = -20, z = 5678;
  double multiplier = 0.25;
  double threshold = 1.0;
  std::vector<std::int32_t> points;

  Shape(std::size_t octaves, std::size_t records, double t) : first_count(octaves), second_count(octaves), threshold(t) {
    // The seed depends on the sizes alone, so a shape has the same data in every run, and the two
    // shapes draw from different sequences (2428 for 4 octaves and 4 records, 2156 for 1 and 32).
    std::mt19937_64 rng(2024 + octaves * 100 + records);
    first = vh_test::random_octave_list(rng, octaves, 0.0).bytes();
    second = vh_test::random_octave_list(rng, octaves, 0.0).bytes();
    for (std::size_t i = 0; i < records; ++i) {
      // Coordinates fall in -3 to 42 against box positions 0 to 39, so some points can lie just
      // outside the box.
      for (int a = 0; a < 3; ++a) points.push_back(static_cast<std::int32_t>(rng() % 46) - 3);
      // The added amount is 0 to 5. With 0, a position exactly on the point has distance 0 and an
      // infinite reciprocal, which leads to selection.
      points.push_back(static_cast<std::int32_t>(rng() % 6));
    }
  }
};

// Index 0 gives the noise-heavy shape and any other value the point-heavy one. Both are built on
// first use and live until exit, so returned references stay valid.
const Shape& shape(int which) {
  // Thresholds that select part of each box (the run reports how much), so that every path of
  // the appending code runs.
  static const Shape noise_heavy(4, 4, 0.55);
  static const Shape point_heavy(1, 32, 5.0);
  return which == 0 ? noise_heavy : point_heavy;
}

// Lowers the threshold by a tiny margin, so that a density short of it by no more than that is
// still selected. The margin is 2^-36 times the sum of magnitudes, floored at 1. For the
// noise-heavy shape the sum is 4 * 0.25 + 0.55 = 1.55, so the limit is 0.55 - 1.55 * 2^-36.
double limit_of(const Shape& s) {
  const double sum = static_cast<double>(s.points.size() / 4) * __builtin_fabs(s.multiplier) +
                     __builtin_fabs(s.threshold);
  return s.threshold + (sum > 1.0 ? sum : 1.0) * -0x1p-36;
}

std::size_t portable_kernel(const Shape& s, std::int32_t* out) {
  const std::size_t n = vornhalite_native::features::geode::candidates(
      s.first.data(), s.first_count, s.second.data(), s.second_count, s.factor, s.x, s.y, s.z,
      box, s.multiplier, s.threshold, s.points.data(), s.points.size());
  // The kernel leaves its result in the unit's own output buffer. Copying it out gives this form
  // the same signature as the others, and the copy is part of its measured time.
  const std::int32_t* positions = vornhalite_native::jni::feature_output().positions;
  for (std::size_t i = 0; i < n; ++i) out[i] = positions[i];
  return n;
}

std::size_t avx2_kernel(const Shape& s, std::int32_t* out) {
  return vornhalite_geode_candidates_avx2(s.first.data(), s.first_count, s.second.data(),
                                          s.second_count, s.factor, s.x, s.y, s.z, box,
                                          s.multiplier, s.threshold, s.points.data(),
                                          s.points.size(), out);
}

// The point-form loop, portable unit: per position the unit's point noise, then the sum.
std::size_t portable_point_loop(const Shape& s, std::int32_t* out) {
  const double limit = limit_of(s);
  const std::size_t records = s.points.size() / 4;
  std::size_t count = 0;
  for (std::size_t iz = 0; iz < box; ++iz) {
    for (std::size_t iy = 0; iy < box; ++iy) {
      for (std::size_t ix = 0; ix < box; ++ix) {
        const double noise = vornhalite_native::noise::scalar::normal_noise_running_sum(
            s.first.data(), s.first_count, s.second.data(), s.second_count, s.factor,
            static_cast<double>(s.x) + static_cast<double>(ix),
            static_cast<double>(s.y) + static_cast<double>(iy),
            static_cast<double>(s.z) + static_cast<double>(iz));
        const double scaled = noise * s.multiplier;
        double density = 0.0;
        for (std::size_t p = 0; p < records; ++p) {
          const double dx = static_cast<double>(ix) - static_cast<double>(s.points[4 * p]);
          const double dy = static_cast<double>(iy) - static_cast<double>(s.points[4 * p + 1]);
          const double dz = static_cast<double>(iz) - static_cast<double>(s.points[4 * p + 2]);
          const double distance =
              (((dx * dx) + (dy * dy)) + (dz * dz)) + static_cast<double>(s.points[4 * p + 3]);
          // The scaled noise is added once per record, not once per position, so four records
          // count it four times. Keep this grouping: another order of additions can round
          // differently and flip a position close to the limit.
          density = density + ((1.0 / __builtin_sqrt(distance)) + scaled);
        }
        // The negated comparison also selects a NaN density, which "density >= limit" would drop.
        // The index runs fastest in x: (1, 2, 3) gives 1 + 40 * (2 + 40 * 3) = 4881. The loop
        // nesting therefore emits indices in ascending order, which the comparison in checked
        // relies on.
        if (!(limit > density)) out[count++] = static_cast<std::int32_t>(ix + box * (iy + box * iz));
      }
    }
  }
  return count;
}

// The point-form loop, AVX2 unit: the unit's point noise for four positions, then their sum
// four lanes at a time (box is a multiple of 4).
__attribute__((target("avx2"))) std::size_t avx2_point_loop(const Shape& s, std::int32_t* out) {
  static_assert(box % 4 == 0);
  const __m256d limit = _mm256_set1_pd(limit_of(s));
  const __m256d multiplier = _mm256_set1_pd(s.multiplier);
  const __m256d one = _mm256_set1_pd(1.0);
  const std::size_t records = s.points.size() / 4;
  std::size_t count = 0;
  for (std::size_t iz = 0; iz < box; ++iz) {
    for (std::size_t iy = 0; iy < box; ++iy) {
      for (std::size_t ix = 0; ix < box; ix += 4) {
        alignas(32) double noise[4];
        for (int lane = 0; lane < 4; ++lane) {
          noise[lane] = vornhalite_avx2::noise::scalar::normal_noise_running_sum(
              s.first.data(), s.first_count, s.second.data(), s.second_count, s.factor,
              static_cast<double>(s.x) + static_cast<double>(ix + lane),
              static_cast<double>(s.y) + static_cast<double>(iy),
              static_cast<double>(s.z) + static_cast<double>(iz));
        }
        const __m256d scaled = _mm256_mul_pd(_mm256_load_pd(noise), multiplier);
        // Lane 0 holds the lowest x, so bit k of the later mask stands for position ix + k. Within
        // a group y and z are constant, which is why dy and dz stay scalar.
        const __m256d fx = _mm256_setr_pd(static_cast<double>(ix), static_cast<double>(ix + 1),
                                          static_cast<double>(ix + 2), static_cast<double>(ix + 3));
        __m256d density = _mm256_setzero_pd();
        for (std::size_t p = 0; p < records; ++p) {
          const double dy = static_cast<double>(iy) - static_cast<double>(s.points[4 * p + 1]);
          const double dz = static_cast<double>(iz) - static_cast<double>(s.points[4 * p + 2]);
          const __m256d dx = _mm256_sub_pd(fx, _mm256_set1_pd(static_cast<double>(s.points[4 * p])));
          // The squares are added in the same order as in the portable loop, so both round alike.
          __m256d distance = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_set1_pd(dy * dy));
          distance = _mm256_add_pd(distance, _mm256_set1_pd(dz * dz));
          distance = _mm256_add_pd(distance, _mm256_set1_pd(static_cast<double>(s.points[4 * p + 3])));
          density = _mm256_add_pd(density,
                                  _mm256_add_pd(_mm256_div_pd(one, _mm256_sqrt_pd(distance)), scaled));
        }
        // The compare marks lanes to reject, and the complement keeps the rest: a mask of 0101
        // becomes 1010, selecting lanes 1 and 3. The ordered compare is false for NaN, so such a
        // lane is selected, as in the portable loop.
        unsigned selected =
            ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(limit, density, _CMP_GT_OQ))) & 15u;
        const std::size_t first = ix + box * (iy + box * iz);
        while (selected != 0) {
          out[count++] = static_cast<std::int32_t>(first + static_cast<unsigned>(__builtin_ctz(selected)));
          // Clears the lowest set bit, so lanes are written in ascending x order.
          selected &= selected - 1;
        }
      }
    }
  }
  return count;
}

using Form = std::size_t (*)(const Shape&, std::int32_t*);

// Every form selects what the portable kernel selects, before anything is timed.
bool checked(int which) {
  // The benchmark library may enter a benchmark function several times, so the result is
  // remembered per shape. The argument indexes this array and must be 0 or 1.
  static bool done[2] = {false, false};
  if (done[which]) return true;
  const Shape& s = shape(which);
  std::vector<std::int32_t> want(65536), got(65536);
  const std::size_t n = portable_kernel(s, want.data());
  // The portable loop comes first because without AVX2 the loop below stops after one entry; the
  // other two would execute unsupported instructions.
  const Form forms[] = {&portable_point_loop, &avx2_kernel, &avx2_point_loop};
  for (int f = 0; f < (vornhalite_has_avx2() != 0 ? 3 : 1); ++f) {
    const std::size_t m = forms[f](s, got.data());
    // Counts are compared first, so the element comparison covers entries that both forms wrote in
    // this pass. Order matters as well as content.
    if (m != n || !std::equal(want.begin(), want.begin() + static_cast<long>(n), got.begin())) {
      std::fprintf(stderr, "shape %d: form %d selects differently (%zu against %zu)\n", which, f,
                   m, n);
      std::abort();
    }
  }
  std::fprintf(stderr, "shape %d: %zu of %zu positions selected, all forms agree\n", which, n,
               box * box * box);
  done[which] = true;
  return true;
}

// The form is a template argument, so each instance calls a function fixed at compile time.
template <Form F, bool NeedsAvx2>
void BM_geode(benchmark::State& state) {
  if (NeedsAvx2 && vornhalite_has_avx2() == 0) {
    state.SkipWithError("no AVX2 on this machine");
    return;
  }
  const int which = static_cast<int>(state.range(0));
  checked(which);
  const Shape& s = shape(which);
  std::vector<std::int32_t> out(65536);
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(s, out.data()));
    // Makes the compiler treat the buffer as read, so the writes to it cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Counts all 64000 positions examined per iteration, not those selected, so rates compare across
  // shapes.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(box * box * box));
  state.SetLabel(which == 0 ? "4+4 octaves, 4 points" : "1+1 octaves, 32 points");
}

// Arguments 0 and 1 choose the shape, and the flag must be true for each form that runs AVX2 code,
// since it controls the skip.
BENCHMARK(BM_geode<&portable_kernel, false>)->Name("geode/portable_kernel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_geode<&avx2_kernel, true>)->Name("geode/avx2_kernel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_geode<&portable_point_loop, false>)->Name("geode/portable_point_loop")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_geode<&avx2_point_loop, true>)->Name("geode/avx2_point_loop")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
