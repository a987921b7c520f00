/*
 * Checks the AVX2 sampling code for lanes that sit in different y cells, comparing results by bit
 * pattern so that a wrong zero sign or last-bit rounding fails. One test feeds the gradient step
 * every hash value; the other runs a whole octave through a helper templated on the lane count.
 * The helper prepares the sampler's inputs itself (floors, fractions, fades and the first x
 * lookups), then compares each lane with the point form of the same AVX2 unit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "support/octave_lists.hpp"
#include "reference/noise.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
namespace ref = vh_test::reference;
namespace sampling = vornhalite_avx2::noise::sampling;

TEST(DistinctYLanes, GradientVectorGivesTheGradientOfEveryHash) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double specials[] = {0.0, -0.0, -1.0, std::nextafter(1.0, 0.0), 0.5};
  for (std::uint32_t h = 0; h < 256; h += 4) {
    for (int n = 0; n < 40; ++n) {
      std::uint32_t hash[4];
      double x[4], y[4], z[4], out[4];
      for (int j = 0; j < 4; ++j) {
        // Adding 64 * n only moves the block of four hashes, so every n covers all 256: h = 252
        // with n = 1 gives 316 & 255 = 60, and the lanes hold 60 to 63.
        hash[j] = (h + static_cast<std::uint32_t>(j) + 64u * static_cast<std::uint32_t>(n)) & 255u;
        x[j] = n < 8 ? specials[(n + j) % 5] : unit(rng);
        y[j] = n < 8 ? specials[(n + 2 * j) % 5] : unit(rng);
        z[j] = n < 8 ? specials[(n + 3 * j + 1) % 5] : unit(rng);
      }
      sampling::gradient_vector(hash, x, y, z, out);
      for (int j = 0; j < 4; ++j) {
        ASSERT_EQ(bits_of(out[j]), bits_of(ref::grad(static_cast<int>(hash[j]), x[j], y[j], z[j])))
            << "hash " << hash[j] << " at " << x[j] << "," << y[j] << "," << z[j];
      }
    }
  }
}

// Lanes with their own y cells (some equal, some far apart) against one octave of the point form.
template <std::size_t N>
void check_distinct_lanes(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coord(-2000.0, 2000.0);
  for (int n = 0; n < 400; ++n) {
    const vh_test::OctaveListBuilder list = vh_test::random_octave_list(rng, 1, 0.0);
    const std::uint8_t* p = list.slots[0].permutation;
    const double px = coord(rng), pz = coord(rng);
    const std::int32_t ix = static_cast<std::int32_t>(std::floor(px));
    const std::int32_t iz = static_cast<std::int32_t>(std::floor(pz));
    const double fx = px - ix, fz = pz - iz;
    std::int32_t y[N];
    double fy[N], sy[N], py[N], out[N];
    for (std::size_t j = 0; j < N; ++j) {
      // Every third lane repeats the previous lane's cell; lane 0 of some cases has fy = 0.
      py[j] = (j % 3 == 2) ? py[j - 1] + 0.001 : coord(rng);
      // Flooring before y and fy are derived makes the fraction exactly zero.
      if (j == 0 && n % 4 == 0) py[j] = std::floor(py[j]);
      y[j] = static_cast<std::int32_t>(std::floor(py[j]));
      fy[j] = py[j] - y[j];
      sy[j] = ref::fade(fy[j]);
    }
    // The x corners are passed in already hashed. Casting to unsigned before the mask wraps
    // negative cells: ix = -1 picks entries 255 and 0.
    sampling::sample_distinct_y<N>(p, p[static_cast<std::uint32_t>(ix) & 255u],
                                   p[(static_cast<std::uint32_t>(ix) + 1u) & 255u], y, iz, fx, fy,
                                   fz, ref::fade(fx), sy, ref::fade(fz), out);
    for (std::size_t j = 0; j < N; ++j) {
      const double expected =
          vornhalite_avx2::noise::scalar::improved_noise(p, 0, 0, 0, px, py[j], pz);
      // ASSERT returns from this helper only, so the 8-lane run still starts after a 4-lane
      // failure.
      ASSERT_EQ(bits_of(out[j]), bits_of(expected)) << N << " lanes, lane " << j;
    }
  }
}

TEST(DistinctYLanes, EveryLaneEqualsTheImprovedNoiseOctave) {
  VH_REQUIRE_AVX2();
  check_distinct_lanes<4>(22);
  check_distinct_lanes<8>(23);
}

}  // namespace
