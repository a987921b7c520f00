// The corner bounds: the listed cases, and by brute force on seeded realistic and adversarial
// cells that every positive answer holds at every sample point of every height 1..64 (floors are
// taken around the true minimum, where a missing margin would show). Both units answer alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "reference/fused.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

#include "support/portable_unit_begin.hpp"
#include "density/interpolation.hpp"
#include "density/math.hpp"
#include "density/min4.hpp"
#include "support/portable_unit_end.hpp"

namespace {

namespace pb = vornhalite_native::density::bounds;
namespace ab = vornhalite_avx2::density::bounds;
namespace ref = vh_test::fused_ref;
namespace shaped = vh_test::shaped;
using vornhalite::density::bounds::TerrainChoice;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A baseline cell that the listed cases alter one or two fields at a time. Scales and range limits
// are not set here, so they keep the defaults of TerrainOperands.
shaped::TerrainOperands plain() {
  shaped::TerrainOperands t;
  t.terrain = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  t.choice = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
  t.thickness = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
  t.ridge_a = {1, 1, 1, 1, 1, 1, 1, 1};
  t.ridge_b = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
  return t;
}

// The byte vector is a temporary that lives until the end of the full expression, so the pointer
// stays valid for the whole call.
TerrainChoice choice_of(shaped::TerrainOperands t) {
  return pb::terrain_choice(shaped::terrain_bytes(t).data());
}

// With all eight corners equal, the only spread left is the rounding margin, so the table pins
// where that margin matters. Corners of 1.0 against a minimum of 1.0 stay mixed, while zeros
// against a minimum of 0.0 are still inside. 1 + 1e-9 against a maximum of 1.0 is already outside,
// so the margin near 1 must be smaller than 1e-9.
TEST(CornerBounds, TerrainChoiceCases) {
  struct Case {
    const char* name;
    double corner, minimum, maximum;
    TerrainChoice expected;
  } cases[] = {
      {"zeros inside [0, 1)", 0.0, 0.0, 1.0, TerrainChoice::inside},
      {"zeros against (-1, 0)", 0.0, -1.0, 0.0, TerrainChoice::outside},
      {"empty range", 3.0, 5.0, 5.0, TerrainChoice::outside},
      {"NaN minimum, corners below maximum", 0.5, nan, 1.0, TerrainChoice::mixed},
      {"NaN maximum, corners above minimum", 0.5, 0.0, nan, TerrainChoice::mixed},
      {"NaN minimum, corners above maximum", 2.0, nan, 1.0, TerrainChoice::outside},
      {"ones against [1, 2): the margin leaves it mixed", 1.0, 1.0, 2.0, TerrainChoice::mixed},
      {"clearly inside", 0.5, 0.0, 1.0, TerrainChoice::inside},
      {"clearly above", 3.0, 0.0, 1.0, TerrainChoice::outside},
      {"at the maximum: the margin leaves it mixed", 1.0, 0.0, 1.0, TerrainChoice::mixed},
      {"a little above the maximum", 1.0 + 1e-9, 0.0, 1.0, TerrainChoice::outside},
      {"infinite range", 1e100, -inf, inf, TerrainChoice::inside},
  };
  for (const Case& c : cases) {
    shaped::TerrainOperands t = plain();
    t.choice.fill(c.corner);
    t.minimum = c.minimum;
    t.maximum = c.maximum;
    EXPECT_EQ(choice_of(t), c.expected) << c.name;
  }
}

// A false answer from these bounds means "not proven", not "disproved", so the cases check both
// when a proof is given and when it must be withheld.
TEST(CornerBounds, ScaleSignsRidgeMinimaDominanceAndSaturation) {
  shaped::TerrainOperands t = plain();
  // Negative zero must count as a non-negative scale. A test of the sign bit instead of a
  // comparison with zero would fail the two checks that follow.
  t.ridge_scale = -0.0;
  std::vector<std::uint8_t> p = shaped::terrain_bytes(t);
  EXPECT_TRUE(pb::outside_above(p.data(), 0.0));
  EXPECT_TRUE(pb::terrain_thickness_above_floor(p.data()));
  // Any scale below zero, however tiny, withdraws both proofs, even for a floor as low as -10.
  t.ridge_scale = -1e-300;
  p = shaped::terrain_bytes(t);
  EXPECT_FALSE(pb::outside_above(p.data(), -10.0));
  EXPECT_FALSE(pb::terrain_thickness_above_floor(p.data()));

  // ridge_min_abs: a -0 corner among positives is one-signed with minimum magnitude 0; +-2 mixed.
  t = plain();
  t.ridge_a = {-0.0, 1, 2, 3, 4, 5, 6, 7};
  t.ridge_b = {2, -2, 2, -2, 2, -2, 2, -2};
  p = shaped::terrain_bytes(t);
  // The last argument is the byte offset of the corner set in the program: 216 selects ridge_a and
  // 282 selects ridge_b.
  EXPECT_EQ(pb::ridge_min_abs(p.data(), 216), 0.0);
  EXPECT_EQ(pb::ridge_min_abs(p.data(), 282), 0.0);
  t.ridge_a.fill(-3.0);
  p = shaped::terrain_bytes(t);
  // The result is a lower bound, so for a constant magnitude of 3 it must land strictly below 3,
  // yet close enough to be useful.
  EXPECT_GT(pb::ridge_min_abs(p.data(), 216), 2.9999);
  EXPECT_LT(pb::ridge_min_abs(p.data(), 216), 3.0);

  // Dominance: the first corners decide at once when neither is 1.5 times the other.
  t = plain();
  t.ridge_a = {1, 100, 100, 100, 100, 100, 100, 100};
  t.ridge_b = {1.5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(pb::terrain_ridge_dominant(shaped::terrain_bytes(t).data()), 0);
  t.ridge_b[0] = std::nextafter(1.5, 2.0);
  t.ridge_a = {1, 1, 1, 1, 1, 1, 1, 1};
  // The first corner of ridge_b is now one step above 1.5 times that of ridge_a, so the early exit
  // no longer applies. The smallest ridge_b magnitude, just over 1.5, exceeds the largest ridge_a
  // magnitude, 1, which gives answer 2.
  t.ridge_b = {std::nextafter(1.5, 2.0), 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(pb::terrain_ridge_dominant(shaped::terrain_bytes(t).data()), 2);

  // Saturation is never reported with a zero scale.
  t = plain();
  t.terrain.fill(1e100);
  t.terrain_scale = 0.0;
  p = shaped::terrain_bytes(t);
  EXPECT_FALSE(pb::terrain_positive_saturated(p.data()));
  EXPECT_FALSE(pb::terrain_negative_saturated(p.data()));
  // The negative scale turns corners of 1e100 into products of -1e100, so large positive corners
  // saturate at the negative end.
  t.terrain_scale = -1.0;
  p = shaped::terrain_bytes(t);
  EXPECT_TRUE(pb::terrain_negative_saturated(p.data()));

  // An upper product of 1 or more gives the largest bound there is.
  t.terrain_scale = 1.0;
  t.terrain.fill(1.0);
  p = shaped::terrain_bytes(t);
  // The bound is widened by a relative 2^-40 and then by the smallest normal double. At this size
  // the second addend is lost in rounding; in a formula of this form it matters when the base is
  // zero, where the relative part vanishes. The comparison is bitwise, so the order of operations
  // counts.
  const double top = (0.4583333333333333 + 0.4583333333333333 * 0x1p-40) + 0x1p-1022;
  EXPECT_EQ(shaped::bits(pb::terrain_squeezed_upper_bound(p.data())), shaped::bits(top));
}

TEST(CornerBounds, MinimumAndClampRules) {
  using vornhalite_native::density::math::density_clamp;
  using vornhalite_native::density::math::density_min4_finite;
  using vornhalite_native::density::math::density_min_finite;
  namespace q = vornhalite_native::density::quad;
  // Both orders of each pair are listed because the result must not depend on the side: -0 wins
  // over +0, and a number wins over NaN.
  struct Case {
    double left, right, expected;
  } cases[] = {{0.0, -0.0, -0.0}, {-0.0, 0.0, -0.0}, {0.0, 0.0, 0.0}, {3.0, nan, 3.0},
               {nan, 3.0, 3.0},   {1.0, 2.0, 1.0},   {2.0, 1.0, 1.0}, {-inf, 1.0, -inf}};
  for (const Case& c : cases) {
    double out[4];
    q::store(out, density_min4_finite(q::set1(c.left), q::set1(c.right)));
    // Bits are compared because == treats -0 and +0 as equal and would hide a wrong zero.
    for (double v : out) EXPECT_EQ(shaped::bits(v), shaped::bits(c.expected)) << c.left << " " << c.right;
    EXPECT_EQ(shaped::bits(density_min_finite(c.left, c.right)), shaped::bits(c.expected));
  }
  // Two NaNs give the right one.
  const double right_nan = shaped::from_bits(0x7FF8000000000123ull);
  double out[4];
  q::store(out, density_min4_finite(q::set1(nan), q::set1(right_nan)));
  EXPECT_EQ(shaped::bits(out[0]), 0x7FF8000000000123ull);
  EXPECT_EQ(shaped::bits(density_clamp(-0.0, -1.0, 0.0)), shaped::bits(-0.0));
  // The clamp passes NaN on, whether it is the value or a bound, whereas the minimum above drops a
  // NaN paired with a number.
  EXPECT_TRUE(std::isnan(density_clamp(nan, -1.0, 1.0)));
  EXPECT_TRUE(std::isnan(density_clamp(5.0, 1.0, nan)));
}

TEST(CornerInterpolation, StepsMatchTheDefinitionAlsoAtFractionZero) {
  namespace ip = vornhalite_native::density::interpolation;
  namespace q = vornhalite_native::density::quad;
  shaped::Adversary a(51);
  for (int n = 0; n < 2000; ++n) {
    shaped::Corners c = a.corners();
    if (n % 4 == 0) c.fill(-0.0);  // a -0 corner set: 0 * t turns it into +0 at every fraction
    // The corners start at byte 1, so the eight doubles are misaligned and both loaders must cope
    // with that.
    std::vector<std::uint8_t> bytes(1 + 64);
    std::memcpy(bytes.data() + 1, c.data(), 64);
    const ip::DensityCorners corners = ip::load(bytes.data(), 1);
    const ip::CornerQuads quads = ip::prepare_quads(bytes.data(), 1);
    // Height 1 has only fraction 0, height 3 gives thirds that binary cannot hold exactly, and
    // height 8 gives exact eighths.
    for (std::size_t h : {1u, 3u, 8u}) {
      for (std::size_t i = 0; i < h; ++i) {
        const double fy = static_cast<double>(i) / static_cast<double>(h);
        const ip::RowSamples all = ip::row_samples(quads, fy);
        for (int x = 0; x < 4; ++x) {
          double s[4];
          // Two evaluation paths are held to one reference. This one yields the four z samples of
          // a single x, while row_samples yields the four x samples of each z, so the indices swap
          // in the second check.
          q::store(s, ip::sample(ip::row(ip::y(corners, fy), x / 4.0)));
          for (int z = 0; z < 4; ++z) {
            const double expected = ref::interp(c, x / 4.0, fy, z / 4.0);
            ASSERT_EQ(shaped::bits(s[z]), shaped::bits(expected));
            double lanes[4];
            q::store(lanes, all.z[z]);
            ASSERT_EQ(shaped::bits(lanes[x]), shaped::bits(expected));
          }
        }
      }
    }
  }
}

// Per-point values of one cell at one height.
struct PointValues {
  double choice, raw, terrain, outside, abs_a, abs_b;
};

// Returns 16 * h entries, by row, then x, then z. The scaled terrain is kept before squeezing as
// well, because the saturation answers speak about that product and the ceiling about the squeezed
// value.
std::vector<PointValues> points(const shaped::TerrainOperands& t, std::size_t h) {
  std::vector<PointValues> v;
  for (std::size_t i = 0; i < h; ++i)
    for (int x = 0; x < 4; ++x)
      for (int z = 0; z < 4; ++z) {
        const ref::Point p = ref::point(x, i, z, h);
        PointValues pv;
        pv.choice = ref::interp(t.choice, p.fx, p.fy, p.fz);
        pv.raw = ref::interp(t.terrain, p.fx, p.fy, p.fz) * t.terrain_scale;
        pv.terrain = ref::squeeze(pv.raw);
        pv.outside = ref::outside_value(t, p);
        pv.abs_a = std::fabs(ref::interp(t.ridge_a, p.fx, p.fy, p.fz));
        pv.abs_b = std::fabs(ref::interp(t.ridge_b, p.fx, p.fy, p.fz));
        v.push_back(pv);
      }
  return v;
}

// Each cell is sampled at 16 * (1 + 2 + ... + 64) = 33280 points. An answer that claims nothing is
// not checked against them, so the counters at the end guard against bounds that never commit.
TEST(CornerBounds, EveryPositiveAnswerHoldsAtEverySamplePoint) {
  std::vector<shaped::TerrainOperands> set = shaped::realistic_terrain(31, 120);
  shaped::Adversary adversary(32);
  for (int i = 0; i < 120; ++i) set.push_back(adversary.terrain());
  // Cells built to sit right at the bounds: nearly constant sets an ulp either side of a threshold.
  for (int i = 0; i < 60; ++i) {
    shaped::TerrainOperands t = adversary.terrain();
    const double s = adversary.uniform(0.5, 3.0);
    t.terrain_scale = s;
    // Multiplied by s again, these corners lie between about -1 and -1 - 1e-13, right at the limit
    // for negative saturation. The scale is at least 0.5, so the division is well defined.
    for (double& v : t.terrain) v = -1.0 / s * (1.0 + adversary.uniform(0.0, 1e-13));
    for (double& v : t.thickness) v = -0.4 + adversary.uniform(-1e-15, 1e-15);
    set.push_back(t);
  }
  int positives[8] = {};
  for (std::size_t n = 0; n < set.size(); ++n) {
    const shaped::TerrainOperands& t = set[n];
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(t);
    const std::uint8_t* p = program.data();
    // The bounds read operands at fixed offsets, so the layout has to be confirmed before they are
    // called.
    ASSERT_TRUE(vornhalite_native::density::validation::is_fused_terrain_program(p, 388));
    const TerrainChoice choice = pb::terrain_choice(p);
    const bool negative = pb::terrain_negative_saturated(p);
    const bool positive = pb::terrain_positive_saturated(p);
    const bool thick = pb::terrain_thickness_above_floor(p);
    const double ceiling = pb::terrain_squeezed_upper_bound(p);
    const std::uint8_t dominant = pb::terrain_ridge_dominant(p);
    const double min_a = pb::ridge_min_abs(p, 216), min_b = pb::ridge_min_abs(p, 282);

    // The true minimum of the out-of-range value over all heights, and floors around it.
    double true_min = inf;
    for (std::size_t h = 1; h <= 64; ++h)
      for (const PointValues& v : points(t, h)) true_min = std::min(true_min, v.outside);
    // Order matters: entries 0 and 8 are tallied by index below. The last one leaves a wide gap,
    // for example 0.4985 for a true minimum of 0.5, so that some cells do get a proven floor.
    std::vector<double> floors = {true_min, shaped::down(true_min), shaped::up(true_min),
                                  true_min - std::fabs(true_min) * 1e-12, -0.4, ceiling,
                                  shaped::kPositiveSqueeze, shaped::kNegativeSqueeze,
                                  true_min - 1e-3 * std::fabs(true_min) - 1e-3};
    std::vector<bool> above;
    for (double f : floors) above.push_back(pb::outside_above(p, f));

    if (vh_test::avx2_available()) {
      ASSERT_EQ(ab::terrain_choice(p), choice);
      ASSERT_EQ(ab::terrain_negative_saturated(p), negative);
      ASSERT_EQ(ab::terrain_positive_saturated(p), positive);
      ASSERT_EQ(ab::terrain_thickness_above_floor(p), thick);
      ASSERT_EQ(shaped::bits(ab::terrain_squeezed_upper_bound(p)), shaped::bits(ceiling));
      ASSERT_EQ(ab::terrain_ridge_dominant(p), dominant);
      for (std::size_t k = 0; k < floors.size(); ++k) ASSERT_EQ(ab::outside_above(p, floors[k]), above[k]);
    }
    positives[0] += choice == TerrainChoice::inside;
    positives[1] += choice == TerrainChoice::outside;
    positives[2] += negative;
    positives[3] += positive;
    positives[4] += thick;
    positives[5] += dominant != 0;
    // This tally is inverted: it counts refusals. A claimed proof here would also fail the floor
    // check below, at the point that attains the minimum.
    positives[6] += above[0] ? 0 : 1;  // the true minimum itself is never a proven floor
    positives[7] += above[8];

    for (std::size_t h = 1; h <= 64; ++h) {
      for (const PointValues& v : points(t, h)) {
        // The range is half-open, and a NaN limit makes the test false. A mixed choice asserts
        // nothing about it.
        const bool in = t.minimum <= v.choice && v.choice < t.maximum;
        if (choice == TerrainChoice::inside) ASSERT_TRUE(in) << n << " h " << h;
        if (choice == TerrainChoice::outside) ASSERT_FALSE(in) << n << " h " << h;
        if (negative) ASSERT_LT(v.raw, -1.0) << n;
        if (positive) ASSERT_GT(v.raw, 1.0) << n;
        if (thick) ASSERT_GT(v.outside, -0.4) << n;
        // The ceiling and the two ridge minima are plain bounds rather than yes-or-no answers, so
        // they are checked for every cell. The ceiling must be strictly above, while a ridge
        // minimum may equal the magnitude, as when both are zero.
        ASSERT_GT(ceiling, v.terrain) << n;
        ASSERT_LE(min_a, v.abs_a) << n;
        ASSERT_LE(min_b, v.abs_b) << n;
        // Answer 1 claims ridge_a is larger in magnitude everywhere, 2 claims the same for
        // ridge_b, and 0 leaves it open.
        if (dominant == 1) ASSERT_GT(v.abs_a, v.abs_b) << n;
        if (dominant == 2) ASSERT_GT(v.abs_b, v.abs_a) << n;
        for (std::size_t k = 0; k < floors.size(); ++k) {
          if (above[k]) ASSERT_GT(v.outside, floors[k]) << n << " floor " << k;
        }
      }
    }
  }
  // Bounds that always declined would pass all the conditional checks above, so each kind of
  // answer has to occur at least once in the set.
  for (int k = 0; k < 8; ++k) EXPECT_GT(positives[k], 0) << "answer " << k << " never seen";
}

// The same brute-force check for programs made by ridge_bytes, which have their own dominance
// function.
TEST(CornerBounds, RidgeDominanceHoldsAtEverySamplePoint) {
  std::vector<shaped::RidgeOperands> set = shaped::realistic_ridges(41, 150);
  shaped::Adversary adversary(42);
  for (int i = 0; i < 150; ++i) set.push_back(adversary.ridge());
  int answers[3] = {};
  for (const shaped::RidgeOperands& r : set) {
    const std::vector<std::uint8_t> program = shaped::ridge_bytes(r);
    const std::uint8_t d = pb::ridge_dominant(program.data());
    if (vh_test::avx2_available()) ASSERT_EQ(ab::ridge_dominant(program.data()), d);
    // The answer is used directly as an index, so it has to be 0, 1 or 2.
    ++answers[d];
    // Zero claims nothing, so there is nothing to sample.
    if (d == 0) continue;
    for (std::size_t h = 1; h <= 64; ++h)
      for (std::size_t i = 0; i < h; ++i)
        for (int x = 0; x < 4; ++x)
          for (int z = 0; z < 4; ++z) {
            const ref::Point p = ref::point(x, i, z, h);
            const double a = std::fabs(ref::interp(r.first, p.fx, p.fy, p.fz));
            const double b = std::fabs(ref::interp(r.second, p.fx, p.fy, p.fz));
            if (d == 1) ASSERT_GT(a, b);
            else ASSERT_GT(b, a);
          }
  }
  // Here the undecided answer must turn up too, which shows that the set holds cells on both sides
  // of the decision.
  for (int k = 0; k < 3; ++k) EXPECT_GT(answers[k], 0) << k;
}

}  // namespace
