/*
 * Pins the bit-exact results of the point noise functions: sums over a list of octaves, the two
 * ways of joining two such sums, and a single octave. Some tests fix edge cases by hand, such as
 * empty lists, inactive slots and coordinate wrap. Others draw lists and coordinates from fixed
 * seeds and compare the portable unit with a reference, or the units of the typed suite with the
 * portable one. Lists are edited as slots and then turned into bytes, so a slot edit must come
 * before the bytes call it is meant to affect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/octave_lists.hpp"
#include "reference/noise.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
using vh_test::OctaveListBuilder;
namespace portable = vornhalite_native::noise::scalar;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// With an input factor of 1 and zero origins, the first octave sees the caller's coordinate as
// given, which the wrap test relies on. The fixed seed makes equal n give equal lists.
OctaveListBuilder identity_list(std::size_t n) {
  std::mt19937_64 rng(7);
  OctaveListBuilder b = vh_test::random_octave_list(rng, n, 0.0);
  b.initial_input_factor = 1.0;
  for (auto& s : b.slots) s.origin[0] = s.origin[1] = s.origin[2] = 0.0;
  return b;
}

TEST(PointNoise, NoOctavesIsPositiveZeroWithoutReadingTheList) {
  for (double c : {0.0, -1.5, nan, inf}) {
    EXPECT_EQ(bits_of(portable::perlin_value(nullptr, 0, c, c, c)), bits_of(0.0));
    // Two empty sums give 0.0, and 0.0 * -2.0 is -0.0, so the factor must be applied even when
    // there are no octaves.
    EXPECT_EQ(bits_of(portable::normal_noise_value(nullptr, 0, nullptr, 0, -2.0, c, c, c)),
              bits_of(-0.0));
  }
}

TEST(PointNoise, InactiveSlotsAddNothingButStillAdvanceTheFactors) {
  std::mt19937_64 rng(11);
  OctaveListBuilder list = vh_test::random_octave_list(rng, 3, 0.0);
  for (auto& s : list.slots) s.active = 0;
  auto bytes = list.bytes();
  EXPECT_EQ(bits_of(portable::perlin_value(bytes.data(), 3, 1.7, -3.2, 9.9)), bits_of(0.0));

  // Slot 2 of a list whose first two slots are off must be evaluated with factors scaled twice.
  list.slots[2].active = 1;
  OctaveListBuilder single;
  // Each skipped slot halves the value factor and doubles the input factor, so two of them give
  // 0.5 * 0.5 = 0.25 and 2 * 2 = 4.
  single.initial_value_factor = list.initial_value_factor * 0.25;
  single.initial_input_factor = list.initial_input_factor * 4.0;
  single.slots = {list.slots[2]};
  auto three = list.bytes();
  auto one = single.bytes();
  for (double x : {0.3, 17.25, -1000.125}) {
    EXPECT_EQ(bits_of(portable::perlin_value(three.data(), 3, x, x * 0.5, -x)),
              bits_of(portable::perlin_value(one.data(), 1, x, x * 0.5, -x)));
  }
}

TEST(PointNoise, NonFiniteCoordinatesGiveNaN) {
  auto bytes = identity_list(2).bytes();
  for (double c : {nan, inf, -inf}) {
    EXPECT_TRUE(std::isnan(portable::perlin_value(bytes.data(), 2, c, 0.5, 0.5)));
    EXPECT_TRUE(std::isnan(portable::perlin_value(bytes.data(), 2, 0.5, 0.5, c)));
  }
}

TEST(PointNoise, IntegerLatticePointsGiveZeroOctaves) {
  OctaveListBuilder list = identity_list(1);
  list.slots[0].origin[0] = 3.0;
  list.slots[0].origin[1] = 0.0;
  list.slots[0].origin[2] = 250.0;
  auto bytes = list.bytes();
  for (double x : {0.0, 5.0, -7.0, 1024.0}) {
    // Coordinate plus origin is whole on each axis, for example 5 + 3, -5 + 0 and 6 + 250, so the
    // fractions and fades are all zero. fabs accepts a zero of either sign.
    EXPECT_EQ(std::fabs(portable::perlin_value(bytes.data(), 1, x, -x, x + 1.0)), 0.0);
  }
}

TEST(PointNoise, CoordinatesWrapAtTwoTo25) {
  OctaveListBuilder list = identity_list(1);
  auto bytes = list.bytes();
  const double p = portable::perlin_value(bytes.data(), 1, 3.25, 0.5, 0.5);
  // 33554432 is 2^25, one full period, and adding it to 3.25 is exact in a double, so the fraction
  // .25 survives.
  EXPECT_EQ(bits_of(portable::perlin_value(bytes.data(), 1, 3.25 + 33554432.0, 0.5, 0.5)),
            bits_of(p));
  // 2^24 and the largest double below it both wrap to -2^24.
  const double below = std::nextafter(16777216.0, 0.0);
  // Doubles just below 2^24 are 2^-29 apart, so below - 2^25 is -2^24 - 2^-29. That lies halfway
  // between two doubles, which are 2^-28 apart there, and rounds to the even one, -2^24.
  const double at_minus = portable::perlin_value(bytes.data(), 1, -16777216.0, 0.5, 0.5);
  EXPECT_EQ(bits_of(portable::perlin_value(bytes.data(), 1, 16777216.0, 0.5, 0.5)),
            bits_of(at_minus));
  EXPECT_EQ(bits_of(portable::perlin_value(bytes.data(), 1, below, 0.5, 0.5)), bits_of(at_minus));
}

TEST(PointNoise, RepeatedPermutationEntriesAreUsedUnchanged) {
  OctaveListBuilder list = identity_list(2);
  // The entries become 0 to 6 repeated, so code that assumes 256 distinct values would differ from
  // the reference here.
  for (int i = 0; i < 256; ++i) list.slots[1].permutation[i] = static_cast<std::uint8_t>(i % 7);
  auto bytes = list.bytes(3);
  const std::uint8_t* data = bytes.data() + 3;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> d(-500.0, 500.0);
  for (int i = 0; i < 200; ++i) {
    const double x = d(rng), y = d(rng), z = d(rng);
    EXPECT_EQ(bits_of(portable::perlin_value(data, 2, x, y, z)),
              bits_of(vh_test::reference::perlin(data, 2, x, y, z)));
  }
}

// Coordinates drawn from several scales, including the wrap boundary and huge magnitudes.
double random_coordinate(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (rng() % 6) {
    case 0: return unit(rng) * 16.0;
    case 1: return unit(rng) * 4096.0;
    // 3.0e7 goes past 2^24 = 16777216, where wrapping starts, but stays below the period of 2^25.
    case 2: return unit(rng) * 3.0e7;
    // Magnitudes go up to 2^59; from 2^53 on a double has no fraction left.
    case 3: return std::ldexp(unit(rng), static_cast<int>(rng() % 60));
    case 4: return std::nextafter(16777216.0, 0.0) * (rng() % 2 ? 1 : -1);
    default: return std::floor(unit(rng) * 100.0);
  }
}

TEST(PointNoise, MatchesIndependentReferenceOnRandomLists) {
  std::mt19937_64 rng(2024);
  for (int list_index = 0; list_index < 40; ++list_index) {
    const std::size_t n = rng() % 33;
    OctaveListBuilder list = vh_test::random_octave_list(rng, n);
    if (list_index % 5 == 0 && n > 0) {
      // Origins of a magnitude that drives the lattice integer out of the int range.
      list.slots[0].origin[rng() % 3] = (rng() % 2 ? 1 : -1) * std::ldexp(1.0, 31 + rng() % 4);
    }
    // Offsets 0 to 7 try every position of the list relative to an 8-byte boundary.
    const std::size_t offset = rng() % 8;
    auto bytes = list.bytes(offset);
    const std::uint8_t* data = bytes.data() + offset;
    for (int i = 0; i < 50; ++i) {
      const double x = random_coordinate(rng), y = random_coordinate(rng),
                   z = random_coordinate(rng);
      const double expected = vh_test::reference::perlin(data, n, x, y, z);
      const double got = portable::perlin_value(data, n, x, y, z);
      ASSERT_EQ(bits_of(got), bits_of(expected)) << "n=" << n << " at " << x << "," << y << "," << z;
    }
  }
}

// The alias gives the typed suite its own name; the TYPED_TEST body is compiled once per unit and
// reaches that unit's functions through K.
template <class Unit>
using PointNoiseUnits = vh_test::EveryUnit<Unit>;
VH_TEST_EVERY_UNIT(PointNoiseUnits);

// Every unit's point forms give the portable bits, on random lists (some with a far y origin and
// unaligned) at random coordinates.
TYPED_TEST(PointNoiseUnits, GiveThePortableBits) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(99);
  for (int list_index = 0; list_index < 40; ++list_index) {
    const std::size_t n = rng() % 33;
    OctaveListBuilder list = vh_test::random_octave_list(rng, n);
    // -3.0e9 is below the int minimum of -2147483648, and a coordinate wrapped to within 2^24
    // cannot bring the sum back into range. The n > 0 test keeps slots[n - 1] valid.
    if (list_index % 4 == 0 && n > 0) list.slots[n - 1].origin[1] = -3.0e9;
    auto bytes = list.bytes(list_index % 3);
    const std::uint8_t* data = bytes.data() + list_index % 3;
    for (int i = 0; i < 100; ++i) {
      const double x = random_coordinate(rng), y = random_coordinate(rng),
                   z = random_coordinate(rng);
      const double p = portable::perlin_value(data, n, x, y, z);
      ASSERT_EQ(bits_of(K::scalar::perlin_value(data, n, x, y, z)), bits_of(p));
      // The second list is the first n / 2 octaves of the same bytes, so it is empty when n is 0
      // or 1.
      const double r = portable::normal_noise_running_sum(data, n, data, n / 2, 1.5, x, y, z);
      ASSERT_EQ(bits_of(K::scalar::normal_noise_running_sum(data, n, data, n / 2, 1.5, x, y, z)),
                bits_of(r));
      const double s = portable::normal_noise_value(data, n, data, n / 2, 1.5, x, y, z);
      ASSERT_EQ(bits_of(K::scalar::normal_noise_value(data, n, data, n / 2, 1.5, x, y, z)),
                bits_of(s));
    }
  }
}

TEST(NormalNoise, SeparateSumsAndRunningSumFollowTheirDefinitions) {
  std::mt19937_64 rng(3);
  constexpr double k = 1.0181268882175227;
  EXPECT_EQ(bits_of(k), 0x3FF04A3F6B8128FEull);
  int differing = 0;
  for (int i = 0; i < 300; ++i) {
    OctaveListBuilder a = vh_test::random_octave_list(rng, 1 + rng() % 8);
    OctaveListBuilder b = vh_test::random_octave_list(rng, 1 + rng() % 8);
    auto ab = a.bytes(), bb = b.bytes();
    const std::size_t na = a.slots.size(), nb = b.slots.size();
    const double x = random_coordinate(rng), y = random_coordinate(rng) * 0.01,
                 z = random_coordinate(rng);
    const double factor = 0.75;
    const double s1 = vh_test::reference::perlin(ab.data(), na, x, y, z);
    const double s2 = vh_test::reference::perlin(bb.data(), nb, x * k, y * k, z * k);
    EXPECT_EQ(bits_of(portable::normal_noise_value(ab.data(), na, bb.data(), nb, factor, x, y, z)),
              bits_of((s1 + s2) * factor));
    // The running form adds the second list's terms one by one onto s1 instead of summing them
    // from zero first. With s1 = 1 and two terms of 2^-53 it stays at 1, as each addition ties to
    // even, while separate sums give 1 + 2^-52.
    const double running =
        vh_test::reference::add_terms(bb.data(), nb, x * k, y * k, z * k, s1) * factor;
    const double got = portable::normal_noise_running_sum(ab.data(), na, bb.data(), nb, factor,
                                                          x, y, z);
    EXPECT_EQ(bits_of(got), bits_of(running));
    differing += bits_of(got) != bits_of((s1 + s2) * factor);
    // With one list empty the two forms agree.
    EXPECT_EQ(bits_of(portable::normal_noise_running_sum(ab.data(), na, bb.data(), 0, factor, x,
                                                         y, z)),
              bits_of(portable::normal_noise_value(ab.data(), na, bb.data(), 0, factor, x, y, z)));
    // With the first list empty the running sum starts from 0.0, just as the separate second sum
    // does.
    EXPECT_EQ(bits_of(portable::normal_noise_running_sum(ab.data(), 0, bb.data(), nb, factor, x,
                                                         y, z)),
              bits_of(portable::normal_noise_value(ab.data(), 0, bb.data(), nb, factor, x, y, z)));
  }
  // The forms are really different computations: some inputs must tell them apart.
  EXPECT_GT(differing, 0);
}

TEST(ImprovedNoise, EveryGradientCaseMatchesTheReference) {
  // A permutation that sends every corner of cell (0,0,0) to the same hash h tests each case.
  for (int h = 0; h < 256; ++h) {
    std::uint8_t perm[256];
    for (int i = 0; i < 256; ++i) perm[i] = static_cast<std::uint8_t>(h);
    const double origin[3] = {0, 0, 0};
    for (double f : {0.125, 0.5, 0.875}) {
      // The point stays inside cell (0,0,0). At f = 0.125 it is (0.125, 0.0625, 0.875), three
      // different offsets, so a gradient case that mixes up its axes shows in the result.
      const double got = portable::improved_noise(perm, 0, 0, 0, f, f * 0.5, 1.0 - f);
      EXPECT_EQ(bits_of(got), bits_of(vh_test::reference::octave(perm, origin, f, f * 0.5,
                                                                 1.0 - f)))
          << "hash " << h;
    }
  }
}

}  // namespace
