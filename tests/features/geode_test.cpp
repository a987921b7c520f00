#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The portable kernel writes the positions buffer of the portable unit by name.
#include "support/portable_buffers.hpp"

#include "vornhalite/exports.hpp"
#include "reference/geode.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_geode_test;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int32_t sentinel = 0x7eadbeef;
constexpr std::size_t buffer_ints = 65536;

// The geode kernel of each unit: the portable kernel (into the portable unit's positions buffer)
// and the AVX2 unit's export.
using vh_test::Avx2Unit;
using vh_test::PortableUnit;

template <class Unit>
using GeodeKernels = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(GeodeKernels, PortableUnit, Avx2Unit);

// Runs the unit's kernel on a buffer of sentinels and returns the indices it wrote. Anything
// written past the returned count is reported as a failure.
template <class Unit>
std::vector<std::int32_t> run(const Noise& n, const Box& b, std::size_t size) {
  std::int32_t* out;
  std::vector<std::int32_t> own;
  std::size_t count;
  if constexpr (Unit::avx2) {
    own.assign(buffer_ints, sentinel);
    out = own.data();
    count = vornhalite_geode_candidates_avx2(n.first.data(), n.first_count, n.second.data(),
                                             n.second_count, n.factor, b.x, b.y, b.z, size,
                                             b.multiplier, b.threshold, b.points.data(),
                                             b.points.size(), out);
  } else {
    out = vornhalite_native::jni::feature_output().positions;
    std::fill(out, out + buffer_ints, sentinel);
    count = vornhalite_native::features::geode::candidates(
        n.first.data(), n.first_count, n.second.data(), n.second_count, n.factor, b.x, b.y, b.z,
        size, b.multiplier, b.threshold, b.points.data(), b.points.size());
  }
  EXPECT_LE(count, buffer_ints);
  const std::size_t kept = std::min(count, buffer_ints);
  const std::size_t stray = static_cast<std::size_t>(
      std::count_if(out + kept, out + buffer_ints, [](std::int32_t v) { return v != sentinel; }));
  EXPECT_EQ(stray, 0u) << Unit::name << ": values written past the count";
  return std::vector<std::int32_t>(out, out + kept);
}

template <class Unit>
std::vector<std::int32_t> run(const Noise& n, const Box& b) {
  return run<Unit>(n, b, b.size);
}

std::string describe(const Noise& n, const Box& b) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "size %zu at (%d, %d, %d), %zu+%zu octaves, factor %a, multiplier %a, threshold "
                "%a, %zu records",
                b.size, b.x, b.y, b.z, n.first_count, n.second_count, n.factor, b.multiplier,
                b.threshold, b.records());
  return buf;
}

std::vector<std::int32_t> all_indices(std::size_t count) {
  std::vector<std::int32_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int32_t>(i);
  return out;
}

// A threshold at a quantile of the densities, so that a box selects a mix of positions.
double quantile_threshold(std::vector<double> density, double q) {
  density.erase(std::remove_if(density.begin(), density.end(),
                               [](double d) { return !std::isfinite(d); }),
                density.end());
  if (density.empty()) return 1.0;
  std::sort(density.begin(), density.end());
  return density[static_cast<std::size_t>(q * static_cast<double>(density.size() - 1))];
}

// ---------------------------------------------------------------------------------------------
// Each kernel against the plain reference.

TYPED_TEST(GeodeKernels, MatchThePlainReferenceOnSeededBoxes) {
  using Unit = TypeParam;
  std::mt19937_64 rng(0x9e0de);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t sizes[] = {1, 2, 3, 5, 17, 39, 40};
  int mixed = 0;
  for (std::size_t size : sizes) {
    const int rounds = size >= 39 ? 2 : 6;
    for (int round = 0; round < rounds; ++round) {
      const Noise n = Noise::random(rng, 1 + rng() % 4, 1 + rng() % 4, unit(rng) * 3.0 - 1.0);
      Box b;
      b.size = size;
      const std::int32_t spread = round % 3 == 0 ? 30000000 : 5000;
      b.x = static_cast<std::int32_t>(rng() % (2 * spread)) - spread;
      b.y = static_cast<std::int32_t>(rng() % 2000) - 1000;
      b.z = static_cast<std::int32_t>(rng() % (2 * spread)) - spread;
      b.multiplier = (unit(rng) - 0.5) * 0.5;
      const std::size_t records = round == 0 ? 1 : round == 1 ? 64 : 1 + rng() % 64;
      b.points = random_points(rng, size, records);
      const std::vector<double> density = densities(n, b);
      b.threshold = quantile_threshold(density, 0.05 + 0.9 * unit(rng));
      const std::vector<std::int32_t> want = selection(density, limit_of(b));
      if (!want.empty() && want.size() < b.positions()) ++mixed;
      ASSERT_EQ(run<Unit>(n, b), want) << describe(n, b);
    }
  }
  EXPECT_GE(mixed, 25);
}

// The AVX2 noise grid serves boxes of 7 to 16 blocks from its column cache when a box starts at
// the last x column of the one before; neighbouring and repeated boxes still select what the
// reference selects, so a result does not depend on earlier calls.
TYPED_TEST(GeodeKernels, NeighbouringAndRepeatedBoxesMatchTheReference) {
  using Unit = TypeParam;
  std::mt19937_64 rng(77);
  const Noise n = Noise::random(rng, 2, 3, 1.5);
  for (std::size_t size : {8u, 12u, 16u}) {
    Box b;
    b.size = size;
    b.x = -40;
    b.y = 63;
    b.z = 1000;
    b.multiplier = 0.125;
    b.points = random_points(rng, size, 5);
    b.threshold = quantile_threshold(densities(n, b), 0.5);
    for (int step = 0; step < 4; ++step) {
      const std::vector<std::int32_t> want = reference_selection(n, b);
      ASSERT_EQ(run<Unit>(n, b), want) << "step " << step << ", " << describe(n, b);
      ASSERT_EQ(run<Unit>(n, b), want) << "repeated, " << describe(n, b);
      b.x += static_cast<std::int32_t>(size) - 1;
    }
  }
}

// For sampled positions, a threshold whose limit is exactly the reference density selects the
// position, and one whose limit lies one ulp above it does not: any change in the order of the
// operations of the sum or of the limit moves the density or the limit and fails a probe.
TYPED_TEST(GeodeKernels, ThresholdProbesAtTheExactDensity) {
  using Unit = TypeParam;
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int probes = 0, vector_lanes = 0, tail_lanes = 0;
  for (std::size_t size : {5u, 7u, 17u}) {
    for (int round = 0; round < 4; ++round) {
      const Noise n = Noise::random(rng, 1 + rng() % 3, 1 + rng() % 3, 1.0 + unit(rng));
      Box b;
      b.size = size;
      b.x = static_cast<std::int32_t>(rng() % 20000) - 10000;
      b.y = static_cast<std::int32_t>(rng() % 200);
      b.z = static_cast<std::int32_t>(rng() % 20000) - 10000;
      // Every other round has only far points and a faint noise, so that the terms of far
      // points, whose squared distances round, carry the density.
      const bool far = round % 2 == 1;
      b.multiplier = far ? 0x1p-40 * unit(rng) : 0.3 + unit(rng);
      b.points = random_points(rng, size, 1 + rng() % 12, far);
      const std::vector<double> density = densities(n, b);
      for (int sample = 0; sample < 6; ++sample) {
        const std::size_t index = rng() % b.positions();
        const double d = density[index];
        if (!std::isfinite(d)) continue;
        // The thresholds whose limits are d and the next double above d, searched around the
        // first guess; a limit that skips the value leaves the probe out.
        auto threshold_for = [&](double target) {
          Box probe = b;
          const double guess =
              target + std::fmax(1.0, b.records() * std::fabs(b.multiplier) + std::fabs(target)) *
                           0x1p-36;
          probe.threshold = guess;
          for (int i = 0; i < 64 && limit_of(probe) > target; ++i)
            probe.threshold = std::nextafter(probe.threshold, -inf);
          for (int i = 0; i < 64 && limit_of(probe) < target; ++i)
            probe.threshold = std::nextafter(probe.threshold, inf);
          return limit_of(probe) == target ? probe.threshold : nan;
        };
        const double at = threshold_for(d);
        const double above = threshold_for(std::nextafter(d, inf));
        if (std::isnan(at) || std::isnan(above)) continue;
        ++probes;
        (index % size < (size & ~std::size_t{3}) ? vector_lanes : tail_lanes) += 1;
        for (const double t : {at, above}) {
          Box probe = b;
          probe.threshold = t;
          const std::vector<std::int32_t> want = selection(density, limit_of(probe));
          const bool in_want = std::binary_search(want.begin(), want.end(),
                                                  static_cast<std::int32_t>(index));
          ASSERT_EQ(in_want, t == at);
          const std::vector<std::int32_t> got = run<Unit>(n, probe);
          const bool in_got = std::binary_search(got.begin(), got.end(),
                                                 static_cast<std::int32_t>(index));
          EXPECT_EQ(in_got, t == at) << "position " << index << ", " << describe(n, probe);
          ASSERT_EQ(got, want) << describe(n, probe);
        }
      }
    }
  }
  EXPECT_GE(probes, 40);
  EXPECT_GE(vector_lanes, 10);
  EXPECT_GE(tail_lanes, 3);
}

// The two written forms of the limit, threshold + max(s, 1) x (-2^-36) and
// threshold - max(1, s) x 2^-36, give the same bits, also where the sum s is NaN or infinite.
TEST(GeodeLimit, TableOfEdgeCases) {
  struct Case {
    double multiplier, threshold;
    std::size_t records;
  };
  const Case cases[] = {{0.0, 1.0, 1},       {0.0, 0.5, 64},      {1e-300, 1e-300, 4},
                        {0.25, 1.0, 4},      {-3.0, 7.0, 64},     {1e308, 1.0, 4},
                        {nan, 1.0, 4},       {1.0, nan, 4},       {2.0, -5.0, 3},
                        {0.0, 1e300, 64},    {0.5, 0.25, 1}};
  for (const Case& c : cases) {
    const double sum = static_cast<double>(c.records) * std::fabs(c.multiplier) +
                       std::fabs(c.threshold);
    const double a = c.threshold + std::fmax(sum, 1.0) * -0x1p-36;
    Box b;
    b.multiplier = c.multiplier;
    b.threshold = c.threshold;
    b.points.assign(4 * c.records, 0);
    const double want = limit_of(b);
    EXPECT_EQ(vh_test::bits_of(a), vh_test::bits_of(want))
        << c.multiplier << " " << c.threshold << " " << c.records;
  }
}

// The AVX2 kernel against the portable kernel on many seeded requests, extreme values included:
// every size from 1 to 40 (so every vector and tail split), thresholds of either sign, huge and
// tiny multipliers and factors, weights up to INT_MAX and points anywhere in the int range.
TEST(GeodeAcrossUnits, Avx2KernelSelectsWhatThePortableKernelSelects) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0xa112);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double extremes[] = {0.0, -0.0, 1e-300, -1e-300, 1e300, -1e300, 1e308, 0.5, -2.0};
  int mixed = 0;
  for (int round = 0; round < 160; ++round) {
    const std::size_t size = 1 + static_cast<std::size_t>(round) % 40;
    vh_test::OctaveListBuilder a = vh_test::random_octave_list(rng, 1 + rng() % 6);
    vh_test::OctaveListBuilder c = vh_test::random_octave_list(rng, 1 + rng() % 6);
    if (rng() % 16 == 0) a.slots[0].amplitude = rng() % 2 ? nan : inf;
    const double factor = rng() % 8 == 0 ? extremes[rng() % 9] : unit(rng) * 4.0 - 2.0;
    const Noise n = Noise::of(a, c, factor);
    Box b;
    b.size = size;
    b.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng())) / 2;
    b.y = static_cast<std::int32_t>(rng() % 4000) - 2000;
    b.z = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng())) / 2;
    b.multiplier = rng() % 6 == 0 ? extremes[rng() % 9] : unit(rng) - 0.5;
    b.points = random_points(rng, size, 1 + rng() % 64, rng() % 8 == 0);
    // Thresholds of the order of the point terms, so that most boxes select a mix.
    b.threshold = rng() % 6 == 0 ? extremes[rng() % 9]
                                 : std::ldexp(unit(rng), 1 + static_cast<int>(rng() % 6)) *
                                       static_cast<double>(b.records()) * 0.25;
    const std::vector<std::int32_t> want = run<PortableUnit>(n, b);
    ASSERT_EQ(run<Avx2Unit>(n, b), want) << describe(n, b);
    if (!want.empty() && want.size() < b.positions()) ++mixed;
  }
  EXPECT_GE(mixed, 60);
}

// ---------------------------------------------------------------------------------------------
// Fixtures with a known answer.

TYPED_TEST(GeodeKernels, PointOnAPositionWithZeroWeightIsAlwaysSelected) {
  using Unit = TypeParam;
  std::mt19937_64 rng(5);
  const Noise n = Noise::random(rng, 2, 2, 1.0);
  // Size 5: ix 0..3 run as one vector, ix 4 in the tail.
  for (const std::int32_t px : {3, 4, 0}) {
    Box b;
    b.size = 5;
    b.x = 100;
    b.y = -7;
    b.z = 33;
    b.multiplier = 0.5;
    b.threshold = 1e300;
    b.points = {px, 1, 2, 0, 2, 2, 2, 1, -50, 7, 9, 0};
    const std::vector<std::int32_t> want{px + 5 * (1 + 5 * 2)};
    ASSERT_EQ(reference_selection(n, b), want);
    EXPECT_EQ(run<Unit>(n, b), want) << "px " << px;
  }
}

TYPED_TEST(GeodeKernels, ZeroMultiplierIgnoresFiniteNoise) {
  using Unit = TypeParam;
  std::mt19937_64 rng(6);
  const Noise quiet = Noise::random(rng, 1, 1, 0.0);
  const Noise loud = Noise::random(rng, 4, 4, 1000.0);
  Box b;
  b.size = 9;
  b.x = -3;
  b.y = 60;
  b.z = 12;
  b.multiplier = 0.0;
  b.points = random_points(rng, b.size, 7);
  b.threshold = quantile_threshold(densities(quiet, b), 0.4);
  const std::vector<std::int32_t> want = reference_selection(quiet, b);
  ASSERT_FALSE(want.empty());
  ASSERT_LT(want.size(), b.positions());
  EXPECT_EQ(run<Unit>(quiet, b), want);
  EXPECT_EQ(run<Unit>(loud, b), want);
}

TYPED_TEST(GeodeKernels, NaNNoiseSelectsEveryPosition) {
  using Unit = TypeParam;
  std::mt19937_64 rng(7);
  vh_test::OctaveListBuilder a = vh_test::random_octave_list(rng, 2, 0.0);
  a.slots[1].amplitude = nan;
  const Noise n = Noise::of(a, vh_test::random_octave_list(rng, 1), 1.0);
  for (std::size_t size : {1u, 6u, 40u}) {
    Box b;
    b.size = size;
    b.x = 5;
    b.y = 5;
    b.z = 5;
    b.multiplier = 1.0;
    b.threshold = 1e300;
    b.points = {0, 0, 0, 4};
    EXPECT_EQ(run<Unit>(n, b), all_indices(b.positions())) << "size " << size;
  }
}

TYPED_TEST(GeodeKernels, MultiplierThatMakesTheLimitMinusInfinitySelectsEveryPosition) {
  using Unit = TypeParam;
  std::mt19937_64 rng(8);
  const Noise n = Noise::random(rng, 3, 2, 1.0);
  Box b;
  b.size = 11;
  b.x = 0;
  b.y = 0;
  b.z = 0;
  b.multiplier = 1e308;
  b.threshold = 1.0;
  b.points = {1, 2, 3, 0, 5, 5, 5, 9, 100, 100, 100, 1, -4, 0, 0, 0};
  ASSERT_EQ(limit_of(b), -inf);
  ASSERT_EQ(reference_selection(n, b), all_indices(b.positions()));
  EXPECT_EQ(run<Unit>(n, b), all_indices(b.positions()));
}

// Boxes whose noise would not fit the scratch select nothing and write nothing, whatever their
// other arguments; a cube that wraps 64 bits is refused too.
TYPED_TEST(GeodeKernels, SizesOutsideOneToFortyWriteNothing) {
  using Unit = TypeParam;
  std::mt19937_64 rng(9);
  const Noise n = Noise::random(rng, 1, 1, 1.0);
  Box b;
  b.threshold = -1e300;  // every position of a box that ran would be selected
  b.points = {0, 0, 0, 0};
  const std::size_t sizes[] = {0, 41, 64, std::size_t{1} << 22, (std::size_t{1} << 21) + 1,
                               std::numeric_limits<std::size_t>::max()};
  for (std::size_t size : sizes) {
    EXPECT_TRUE(run<Unit>(n, b, size).empty()) << "size " << size;
  }
  // And the largest box still works after them.
  b.size = 40;
  EXPECT_EQ(run<Unit>(n, b), all_indices(64000));
}

// ---------------------------------------------------------------------------------------------
// Threads: each thread has its own noise scratch and positions buffer.

TYPED_TEST(GeodeKernels, ConcurrentCallsGiveTheSingleThreadResults) {
  using Unit = TypeParam;
  std::mt19937_64 rng(10);
  struct Job {
    Noise n;
    Box b;
    std::vector<std::int32_t> want;
  };
  std::vector<Job> jobs;
  for (int j = 0; j < 6; ++j) {
    Job job;
    job.n = Noise::random(rng, 1 + rng() % 4, 1 + rng() % 4, 1.0);
    job.b.size = 20 + static_cast<std::size_t>(j) * 4;
    job.b.x = static_cast<std::int32_t>(rng() % 1000);
    job.b.y = static_cast<std::int32_t>(rng() % 100);
    job.b.z = static_cast<std::int32_t>(rng() % 1000);
    job.b.multiplier = 0.2;
    job.b.points = random_points(rng, job.b.size, 1 + rng() % 64);
    job.b.threshold = quantile_threshold(densities(job.n, job.b), 0.5);
    jobs.push_back(std::move(job));
  }
  for (Job& job : jobs) job.want = run<Unit>(job.n, job.b);
  std::vector<std::thread> threads;
  std::vector<int> failures(jobs.size(), 0);
  for (std::size_t t = 0; t < jobs.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int rep = 0; rep < 3; ++rep) {
        // Each thread walks the jobs in its own order.
        const Job& job = jobs[(t + static_cast<std::size_t>(rep)) % jobs.size()];
        if (run<Unit>(job.n, job.b) != job.want) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < jobs.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
