/*
 * Checks the native ore collector, which turns a list of balls into packed codes for the blocks
 * they cover inside a region, against reference_collect, a plain second implementation.
 * expect_matches_reference ties the two together: it runs both on the same balls, then compares
 * the result, the whole output array and the recorded JNI calls. A result of -1 means failure and
 * must leave the output array untouched; zero or more is the number of codes written. Random ball
 * sets give breadth, while hand-built cases pin limits, skip rules, code order, rounding and
 * independence from earlier calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"

namespace {

using vh_test::FakeJni;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Its top byte is 0x7e, or 126, while a code's top byte is a ball number of at most 63, so no code
// can equal it.
constexpr std::int32_t sentinel = 0x7eadbeef;

// width spans both x and z, height spans y. min_y is inclusive and max_y exclusive, and they cut
// the region further without moving its origin, from which local coordinates count.
struct Region {
  jint origin_x, origin_y, origin_z, width, height, min_y, max_y;
};

// A negative r marks a ball to skip, whatever its centre holds.
struct Ball {
  double x, y, z, r;
};

std::vector<double> flatten(const std::vector<Ball>& balls) {
  std::vector<double> out;
  for (const Ball& b : balls) out.insert(out.end(), {b.x, b.y, b.z, b.r});
  return out;
}

// Returns the number of codes written to out, or -1 on failure. count is separate from the array
// length, so tests can make the two disagree.
jint collect(JNIEnv* env, jdoubleArray balls, jint count, jintArray out, const Region& g) {
  return Java_net_tov_vornhalite_worldgen_OreCandidateBatch_collect0(
      env, nullptr, balls, count, out, g.origin_x, g.origin_y, g.origin_z, g.width, g.height,
      g.min_y, g.max_y);
}

// Squared distance along one axis from the centre of block c to the ball's centre, in units of r.
// Block 12 against centre 10.5 and r = 2 gives ((12.5 - 10.5) / 2)^2 = 1. With r = 0 the division
// gives infinity or NaN, and neither is below 1, so such a ball covers nothing.
double term(std::int64_t c, double centre, double r) {
  const double t = ((static_cast<double>(c) + 0.5) - centre) / r;
  return t * t;
}

// The collector written plainly: per ball, every block of its clamped box, one set of emitted
// blocks, no bit tricks. Argument checks are the caller's; this covers the per-ball rules.
jint reference_collect(const std::vector<Ball>& balls, const Region& g, std::int64_t capacity,
                       std::vector<std::int32_t>& codes) {
  // After a failure codes may still hold those gathered up to that point, so callers use it only
  // when the result is positive.
  codes.clear();
  // A region holds at most 40 * 40 * 40 = 64000 distinct blocks, so within the accepted extents
  // only a smaller capacity can make this limit bite.
  const std::int64_t limit = std::min<std::int64_t>(capacity, 65536);
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> seen;
  for (std::size_t i = 0; i < balls.size(); ++i) {
    const Ball& b = balls[i];
    // Comes before the other checks so that a skipped ball may have a NaN or distant centre. A NaN
    // radius compares false here and fails the r <= 8 test instead.
    if (b.r < 0) continue;
    if (!(b.r <= 8)) return -1;
    // Written as negated <= so that NaN is refused as well; exactly 128 passes. The bound also
    // keeps the values rounded below well within 64 bits.
    if (!(std::fabs(b.x - g.origin_x) <= 128) || !(std::fabs(b.y - g.origin_y) <= 128) ||
        !(std::fabs(b.z - g.origin_z) <= 128)) {
      return -1;
    }
    const std::int64_t x0 = std::max<std::int64_t>(std::llround(std::floor(b.x - b.r)), g.origin_x);
    const std::int64_t y0 = std::max<std::int64_t>(std::llround(std::floor(b.y - b.r)), g.origin_y);
    const std::int64_t z0 = std::max<std::int64_t>(std::llround(std::floor(b.z - b.r)), g.origin_z);
    // The max keeps the range from being empty when the ball lies wholly below the region, and y
    // and z are treated alike. With origin_z = -200, centre -328 and r = 1, z0 and z1 both become
    // -200, and the coverage test then rejects the blocks at that edge.
    const std::int64_t x1 = std::max<std::int64_t>(std::llround(std::floor(b.x + b.r)), x0);
    // max_y is applied last, so it can push y1 below y0; that is how a ball starting at or above
    // max_y ends up skipped.
    const std::int64_t y1 = std::min<std::int64_t>(
        std::max<std::int64_t>(std::llround(std::floor(b.y + b.r)), y0), g.max_y - 1);
    const std::int64_t z1 = std::max<std::int64_t>(std::llround(std::floor(b.z + b.r)), z0);
    const std::int64_t ys = std::max<std::int64_t>(y0, g.min_y);
    // Must precede the far-side test: a ball cut away entirely by the y limits is skipped even if
    // its x or z range leaves the region.
    if (y1 < ys) continue;
    // The far side is not clamped: reaching it fails the whole call, even for a ball that would
    // cover no block.
    if (x1 >= std::int64_t{g.origin_x} + g.width || y1 >= std::int64_t{g.origin_y} + g.height ||
        z1 >= std::int64_t{g.origin_z} + g.width) {
      return -1;
    }
    for (std::int64_t x = x0; x <= x1; ++x)
      for (std::int64_t y = ys; y <= y1; ++y)
        for (std::int64_t z = z0; z <= z1; ++z) {
          // The x and y terms are added first. Floating-point addition is not associative, so
          // another order can change the answer for blocks close to the surface.
          if (!((term(x, b.x, b.r) + term(y, b.y, b.r)) + term(z, b.z, b.r) < 1.0)) continue;
          // Repeats are dropped before the limit check, so they use up no capacity.
          if (!seen.insert({x, y, z}).second) continue;
          // With a limit of 5 the fifth code is stored and a sixth distinct block fails.
          if (static_cast<std::int64_t>(codes.size()) >= limit) return -1;
          // Ball number, local z, local y and local x take a byte each from the top. Ball 2 at
          // local (1, 2, 3) gives 0x02030201. Extents up to 40 and ball numbers up to 63 fit their
          // bytes and keep the code from turning negative.
          codes.push_back(static_cast<std::int32_t>((i << 24) | ((z - g.origin_z) << 16) |
                                                    ((y - g.origin_y) << 8) | (x - g.origin_x)));
        }
  }
  return static_cast<jint>(codes.size());
}

// Runs the entry point on a fresh output array of `capacity` sentinels and checks the outcome
// against the reference: the same result, the codes in front and the rest untouched, or on
// failure an untouched array without a copy.
void expect_matches_reference(FakeJni& jni, const std::vector<Ball>& balls, const Region& g,
                              std::size_t capacity, const std::string& what) {
  std::vector<std::int32_t> codes;
  const jint expected = reference_collect(balls, g, static_cast<std::int64_t>(capacity), codes);
  jdoubleArray in = jni.doubles(flatten(balls));
  jintArray out = jni.ints(std::vector<std::int32_t>(capacity, sentinel));
  jni.clear_calls();
  const jint got = collect(jni.env(), in, static_cast<jint>(balls.size()), out, g);
  // An empty array fails even when the reference finds nothing to emit and returns 0. A failed
  // ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(got, capacity == 0 ? -1 : expected) << what;
  std::vector<std::int32_t> after(capacity, sentinel);
  if (got > 0) std::copy(codes.begin(), codes.end(), after.begin());
  ASSERT_EQ(jni.contents<std::int32_t>(out), after) << what;
  EXPECT_EQ(jni.count_calls("Set"), got > 0 ? 1 : 0) << what;
  if (got > 0) EXPECT_EQ(jni.calls().back(), "Set int[] 0 " + std::to_string(got)) << what;
}

const Region basic = {100, 60, -200, 16, 16, -1000, 1000};

TEST(OreCollector, MatchesThePlainReferenceOnRandomBallSets) {
  std::mt19937_64 rng(1729);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  FakeJni jni;
  int successes = 0, failures = 0, limited = 0;
  for (int round = 0; round < 1000; ++round) {
    Region g;
    const jint extents[] = {1, 2, 3, 5, 8, 16, 17, 31, 39, 40, 40, 40};
    g.width = extents[rng() % 12];
    g.height = extents[rng() % 12];
    switch (rng() % 4) {
      case 0: g.origin_x = 30001000 - static_cast<jint>(rng() % 2) * 60002000; break;
      default: g.origin_x = static_cast<jint>(rng() % 60002001) - 30001000;
    }
    g.origin_z = static_cast<jint>(rng() % 2001) - 1000;
    g.origin_y = static_cast<jint>(rng() % 401) - 200;
    // y limits that cut the region, lie inside it, or do not matter.
    switch (rng() % 3) {
      case 0: g.min_y = -65536; g.max_y = 65536; break;
      case 1:
        // For origin_y 0 and height 8, min_y runs from -2 to 9, so the window can start above the
        // region. max_y is at least min_y + 1, so the range is not empty.
        g.min_y = g.origin_y + static_cast<jint>(rng() % (g.height + 4)) - 2;
        g.max_y = g.min_y + 1 + static_cast<jint>(rng() % (g.height + 2));
        break;
      default:
        g.min_y = g.origin_y - static_cast<jint>(rng() % 20);
        g.max_y = g.origin_y + static_cast<jint>(rng() % 50) + 1;
    }
    const bool risky = rng() % 4 == 0;
    std::vector<Ball> balls(1 + rng() % 64);
    for (Ball& b : balls) {
      const int kind = static_cast<int>(rng() % 10);
      // Kind 2 gives multiples of 0.5 from 0 to 7.5, which make exact ties likelier; the last kind
      // is uniform below 8.
      b.r = kind == 0 ? -1.0 : kind == 1 ? 8.0 : kind == 2 ? std::floor(unit(rng) * 16) / 2
                                                              : unit(rng) * 8.0;
      // Centres that keep the far side of the box inside the region, sometimes on the half or
      // whole grid where distances tie at exactly 1; the low side may hang out of the region.
      auto coordinate = [&](jint origin, jint extent) {
        // For extent 16 and r = 2 the span is 24, so c runs from origin - 10 to origin + 14, where
        // the ball's far side would just touch the end of the region; the final min pulls it back
        // by 1e-9. A negative radius counts as 0.
        const double span = static_cast<double>(extent) + 10.0 - std::max(b.r, 0.0);
        double c = origin - 10.0 + unit(rng) * std::max(span, 0.0);
        if (rng() % 3 == 0) c = std::floor(c * 2.0) / 2.0;
        // Reaches up to 130 from the origin, past the accepted 128, but the min below brings high
        // values back, so only the low side can break that rule.
        if (risky && rng() % 16 == 0) c = origin + (unit(rng) * 260.0 - 130.0);
        return std::min(c, origin + extent - std::max(b.r, 0.0) - 1e-9);
      };
      b.x = coordinate(g.origin_x, g.width);
      b.y = coordinate(g.origin_y, g.height);
      b.z = coordinate(g.origin_z, g.width);
      if (risky && rng() % 32 == 0) b.r = (rng() % 2) ? nan : 8.0 + unit(rng);
    }
    std::vector<std::int32_t> codes;
    // This capacity is above the collector's own limit of 65536, so the result is the count
    // without any limit from the array.
    const jint unlimited = reference_collect(balls, g, 1 << 20, codes);
    std::size_t capacity = 70000;
    if (unlimited > 0) {
      // An exact fit, one too few, three to spare, and two sizes at and above the fixed limit.
      // When the count is 1, one too few means an empty array, which must fail too.
      const std::size_t choices[] = {static_cast<std::size_t>(unlimited),
                                     static_cast<std::size_t>(unlimited) - 1,
                                     static_cast<std::size_t>(unlimited) + 3, 65536, 70000};
      capacity = choices[rng() % 5];
    }
    if (unlimited > 0 && capacity < static_cast<std::size_t>(unlimited)) ++limited;
    (unlimited >= 0 ? successes : failures) += 1;
    expect_matches_reference(jni, balls, g, capacity, "round " + std::to_string(round));
  }
  // Floors on the mix of outcomes, so a change to the generator cannot quietly leave failures or
  // tight capacities untested.
  EXPECT_GT(successes, 500);
  EXPECT_GT(failures, 30);
  EXPECT_GT(limited, 30);
  EXPECT_TRUE(jni.errors().empty());
}

TEST(OreCollector, ArgumentLimitsFailBeforeAnyJniCall) {
  struct Case {
    const char* what;
    jint count;
    Region g;
    bool accepted;
  };
  const Region b = basic;
  // Accepted are count 1 to 64, width and height 1 to 40, x and z origins within 30001000 of zero,
  // y origin and limits within 65536 of zero, and min_y below max_y. The refused cases break one
  // rule each; the accepted ones sit at the edges.
  const Case cases[] = {
      {"count 0", 0, b, false},
      {"count 65", 65, b, false},
      {"count -1", -1, b, false},
      {"width 0", 1, {b.origin_x, b.origin_y, b.origin_z, 0, 16, b.min_y, b.max_y}, false},
      {"width 41", 1, {b.origin_x, b.origin_y, b.origin_z, 41, 16, b.min_y, b.max_y}, false},
      {"width -1", 1, {b.origin_x, b.origin_y, b.origin_z, -1, 16, b.min_y, b.max_y}, false},
      {"height 0", 1, {b.origin_x, b.origin_y, b.origin_z, 16, 0, b.min_y, b.max_y}, false},
      {"height 41", 1, {b.origin_x, b.origin_y, b.origin_z, 16, 41, b.min_y, b.max_y}, false},
      {"origin_x 30001001", 1, {30001001, 0, 0, 16, 16, -10, 10}, false},
      {"origin_x -30001001", 1, {-30001001, 0, 0, 16, 16, -10, 10}, false},
      {"origin_x INT_MIN", 1, {INT_MIN, 0, 0, 16, 16, -10, 10}, false},
      {"origin_z 30001001", 1, {0, 0, 30001001, 16, 16, -10, 10}, false},
      {"origin_z INT_MIN", 1, {0, 0, INT_MIN, 16, 16, -10, 10}, false},
      {"origin_y 65537", 1, {0, 65537, 0, 16, 16, -10, 10}, false},
      {"origin_y -65537", 1, {0, -65537, 0, 16, 16, -10, 10}, false},
      {"origin_y INT_MIN", 1, {0, INT_MIN, 0, 16, 16, -10, 10}, false},
      {"min_y -65537", 1, {0, 0, 0, 16, 16, -65537, 10}, false},
      {"min_y INT_MIN", 1, {0, 0, 0, 16, 16, INT_MIN, 10}, false},
      {"max_y 65537", 1, {0, 0, 0, 16, 16, -10, 65537}, false},
      {"min_y = max_y", 1, {0, 0, 0, 16, 16, 5, 5}, false},
      {"min_y > max_y", 1, {0, 0, 0, 16, 16, 6, 5}, false},
      {"count 64, 40 x 40", 64, {0, 0, 0, 40, 40, -10, 10}, true},
      {"origin_x -30001000", 1, {-30001000, 0, 0, 16, 16, -10, 10}, true},
      {"origin_x 30001000", 1, {30001000, 0, 0, 16, 16, -10, 10}, true},
      {"origin_z -30001000", 1, {0, 0, -30001000, 16, 16, -10, 10}, true},
      {"origin_y -65536", 1, {0, -65536, 0, 16, 16, -65536, -65530}, true},
      {"origin_y 65536", 1, {0, 65536, 0, 16, 16, 65535, 65536}, true},
      {"y limits +-65536", 1, {0, 0, 0, 16, 16, -65536, 65536}, true},
  };
  for (const Case& c : cases) {
    FakeJni jni;
    // A small ball at (3.5, 3.5, 3.5) in region coordinates, repeated.
    std::vector<Ball> balls(64, Ball{c.g.origin_x + 3.5, c.g.origin_y + 3.5, c.g.origin_z + 3.5, 1.5});
    jdoubleArray in = jni.doubles(flatten(balls));
    jintArray out = jni.ints(std::vector<std::int32_t>(100, sentinel));
    const jint got = collect(jni.env(), in, c.count, out, c.g);
    if (!c.accepted) {
      EXPECT_EQ(got, -1) << c.what;
      EXPECT_TRUE(jni.calls().empty()) << c.what;
      EXPECT_EQ(jni.contents<std::int32_t>(out), std::vector<std::int32_t>(100, sentinel));
    } else {
      balls.resize(static_cast<std::size_t>(c.count));
      std::vector<std::int32_t> codes;
      EXPECT_EQ(got, reference_collect(balls, c.g, 100, codes)) << c.what;
      // Zero is a valid answer: with origin_y and max_y both 65536 the ball lies above the limit
      // and is skipped. In the other accepted cases the ball covers 19 blocks, and 64 copies of it
      // still yield 19.
      EXPECT_GE(got, 0) << c.what;
    }
    EXPECT_TRUE(jni.errors().empty()) << c.what;
  }
}

TEST(OreCollector, NullEnvironmentTableEntryOrArrayFailsWithoutAJniCall) {
  const std::vector<double> ball = {basic.origin_x + 3.5, basic.origin_y + 3.5,
                                    basic.origin_z + 3.5, 2.0};
  {
    FakeJni jni;
    jdoubleArray in = jni.doubles(ball);
    jintArray out = jni.ints({sentinel});
    EXPECT_EQ(collect(nullptr, in, 1, out, basic), -1);
    // An environment whose function table pointer is null, which must be noticed before any entry
    // is looked up.
    JNIEnv no_table{};
    EXPECT_EQ(collect(&no_table, in, 1, out, basic), -1);
    EXPECT_EQ(collect(jni.env(), nullptr, 1, out, basic), -1);
    EXPECT_EQ(collect(jni.env(), in, 1, nullptr, basic), -1);
    EXPECT_TRUE(jni.calls().empty());
  }
  using Entry = std::pair<const char*, void (*)(JNINativeInterface_&)>;
  const Entry entries[] = {
      {"GetArrayLength", [](JNINativeInterface_& t) { t.GetArrayLength = nullptr; }},
      {"GetDoubleArrayRegion", [](JNINativeInterface_& t) { t.GetDoubleArrayRegion = nullptr; }},
      {"SetIntArrayRegion", [](JNINativeInterface_& t) { t.SetIntArrayRegion = nullptr; }},
  };
  for (const Entry& e : entries) {
    FakeJni jni;
    jdoubleArray in = jni.doubles(ball);
    jintArray out = jni.ints(std::vector<std::int32_t>(64, sentinel));
    e.second(jni.table());
    EXPECT_EQ(collect(jni.env(), in, 1, out, basic), -1) << e.first;
    // Entries still present are not called either, so all three are checked before the first use.
    EXPECT_TRUE(jni.calls().empty()) << e.first;
    EXPECT_EQ(jni.contents<std::int32_t>(out), std::vector<std::int32_t>(64, sentinel));
  }
}

TEST(OreCollector, ArrayLengthsAreCheckedBeforeTheBallsAreRead) {
  FakeJni jni;
  // Skipped by its negative radius, so apart from the array lengths nothing about this ball can
  // cause a failure.
  const Ball skipped = {nan, nan, nan, -1.0};
  const std::vector<std::string> lengths_only = {"GetArrayLength", "GetArrayLength"};
  // Three balls need twelve doubles; eleven fail.
  jdoubleArray short_balls = jni.doubles(std::vector<double>(11, 0.0));
  jintArray out = jni.ints(std::vector<std::int32_t>(8, sentinel));
  jni.clear_calls();
  EXPECT_EQ(collect(jni.env(), short_balls, 3, out, basic), -1);
  EXPECT_EQ(jni.calls(), lengths_only);
  // An empty output array fails even when nothing would be emitted.
  jdoubleArray in = jni.doubles(flatten({skipped}));
  jintArray empty = jni.ints({});
  jni.clear_calls();
  EXPECT_EQ(collect(jni.env(), in, 1, empty, basic), -1);
  EXPECT_EQ(jni.calls(), lengths_only);
  // A longer balls array is fine; only the first 4 x count doubles are read.
  jdoubleArray longer = jni.doubles(flatten({skipped, skipped, {0, 0, 0, 100.0}}));
  jni.clear_calls();
  // The third ball's radius of 100 would fail the call if it were read.
  EXPECT_EQ(collect(jni.env(), longer, 2, out, basic), 0);
  EXPECT_EQ(jni.calls(), (std::vector<std::string>{"GetArrayLength", "GetArrayLength",
                                                   "Get double[] 0 8"}));
  EXPECT_EQ(jni.contents<std::int32_t>(out), std::vector<std::int32_t>(8, sentinel));
  EXPECT_TRUE(jni.errors().empty());
}

TEST(OreCollector, RadiusAndCentreRules) {
  const Region g = basic;
  const double cx = g.origin_x + 5.5, cy = g.origin_y + 5.5, cz = g.origin_z + 5.5;
  struct Case {
    const char* what;
    Ball ball;
    jint result;  // -2: positive, compared with the reference
  };
  // The r 8 ball is centred at offset 7.5, so its far side is at 15.5, inside block 15. With r = 0
  // the box still has to lie in the region: offset 16.0 floors to 16 and fails, 15.999 floors to
  // 15 and passes with nothing covered.
  const Case cases[] = {
      {"r -1, NaN centre: skipped", {nan, nan, nan, -1.0}, 0},
      {"r -inf, far centre: skipped", {1e300, -1e300, inf, -inf}, 0},
      {"r 8", {g.origin_x + 7.5, g.origin_y + 7.5, g.origin_z + 7.5, 8.0}, -2},
      {"r 8.5", {cx, cy, cz, 8.5}, -1},
      {"r NaN", {cx, cy, cz, nan}, -1},
      {"r +inf", {cx, cy, cz, inf}, -1},
      {"r 0 emits nothing", {cx, cy, cz, 0.0}, 0},
      {"r -0 is a zero radius", {cx, cy, cz, -0.0}, 0},
      {"r 0 past the far x side", {g.origin_x + 16.0, cy, cz, 0.0}, -1},
      {"r 0 just inside the far side", {g.origin_x + 15.999, cy, cz, 0.0}, 0},
      {"centre 128 below in z", {cx, cy, g.origin_z - 128.0, 1.0}, 0},
      {"centre 128.5 below in z", {cx, cy, g.origin_z - 128.5, 1.0}, -1},
      {"centre 128.5 below in x", {g.origin_x - 128.5, cy, cz, 1.0}, -1},
      {"centre 128.5 below in y", {cx, g.origin_y - 128.5, cz, 1.0}, -1},
      {"NaN centre z", {cx, cy, nan, 1.0}, -1},
      {"NaN centre x", {nan, cy, cz, 2.0}, -1},
  };
  for (const Case& c : cases) {
    FakeJni jni;
    jdoubleArray in = jni.doubles(flatten({c.ball}));
    jintArray out = jni.ints(std::vector<std::int32_t>(4096, sentinel));
    const jint got = collect(jni.env(), in, 1, out, g);
    std::vector<std::int32_t> codes;
    const jint expected = reference_collect({c.ball}, g, 4096, codes);
    if (c.result == -2) {
      EXPECT_GT(got, 0) << c.what;
    } else {
      EXPECT_EQ(got, c.result) << c.what;
    }
    EXPECT_EQ(got, expected) << c.what;
    if (got <= 0) EXPECT_EQ(jni.count_calls("Set"), 0) << c.what;
  }
}

TEST(OreCollector, YLimitsSkipBallsBeforeTheRegionTestsFail) {
  FakeJni jni;
  const Region g = {0, 0, 0, 16, 16, 2, 10};
  struct Case {
    const char* what;
    Region region;
    Ball ball;
    jint result;
  };
  // For y = 12 and r = 2, y0 is 10 and y1 is cut to 9, so the ball is skipped. For x = 14.5 and r
  // = 1.5, x1 is 16, outside the region; 14.4 gives 15.9, which floors to 15.
  const Case cases[] = {
      // floor(y - r) >= max_y: skipped although its x extent reaches far past the region.
      {"above max_y", g, {30.0, 12.0, 5.0, 2.0}, 0},
      {"exactly at max_y", g, {30.0, 11.0, 5.0, 1.0}, 0},
      // floor(y + r) < min_y with floor(y - r) < min_y: skipped.
      {"below min_y", g, {5.0, 0.5, 40.0, 1.0}, 0},
      // The same ball one block higher touches min_y and fails on its z extent.
      {"touching min_y", g, {5.0, 1.5, 40.0, 1.0}, -1},
      // Every ball is skipped when the region starts at or above max_y.
      {"origin_y at max_y", {0, 10, 0, 16, 16, 2, 10}, {5.5, 12.5, 5.5, 3.0}, 0},
      // Inside the y limits, floor(x + r) = origin_x + width fails, one less is fine.
      {"x reaches the far side", g, {14.5, 5.5, 5.5, 1.5}, -1},
      {"x stops before it", g, {14.4, 5.5, 5.5, 1.5}, -2},
      {"z reaches the far side", g, {5.5, 5.5, 14.5, 1.5}, -1},
      {"y reaches the far side", {0, 0, 0, 16, 16, -100, 100}, {5.5, 14.5, 5.5, 1.5}, -1},
      // max_y clamps y1 below the region's far side, so the same ball is accepted.
      {"y clamped by max_y", {0, 0, 0, 16, 16, -100, 16}, {5.5, 14.5, 5.5, 1.5}, -2},
  };
  for (const Case& c : cases) {
    jdoubleArray in = jni.doubles(flatten({c.ball}));
    jintArray out = jni.ints(std::vector<std::int32_t>(512, sentinel));
    jni.clear_calls();
    const jint got = collect(jni.env(), in, 1, out, c.region);
    std::vector<std::int32_t> codes;
    EXPECT_EQ(got, reference_collect({c.ball}, c.region, 512, codes)) << c.what;
    if (c.result == -2) {
      EXPECT_GT(got, 0) << c.what;
    } else {
      EXPECT_EQ(got, c.result) << c.what;
      EXPECT_EQ(jni.count_calls("Set"), 0) << c.what;
      EXPECT_EQ(jni.contents<std::int32_t>(out), std::vector<std::int32_t>(512, sentinel));
    }
  }
  EXPECT_TRUE(jni.errors().empty());
}

TEST(OreCollector, ExactlyLimitCodesSucceedAndOneMoreFails) {
  // A ball at a block centre with r = 1.2 covers the block and its six face neighbours; y limits
  // of one layer leave the centre and four neighbours: five blocks.
  const Region g = {0, 0, 0, 8, 8, 3, 4};
  // A face neighbour is at (1 / 1.2)^2 = 0.69, inside; an edge neighbour is at 2 / 1.44 = 1.39,
  // outside.
  const Ball ball = {4.5, 3.5, 4.5, 1.2};
  FakeJni jni;
  for (std::size_t capacity : {3u, 4u, 5u, 6u, 1000u}) {
    jdoubleArray in = jni.doubles(flatten({ball}));
    jintArray out = jni.ints(std::vector<std::int32_t>(capacity, sentinel));
    const jint got = collect(jni.env(), in, 1, out, g);
    EXPECT_EQ(got, capacity >= 5 ? 5 : -1) << capacity;
    expect_matches_reference(jni, {ball}, g, capacity, "capacity " + std::to_string(capacity));
  }
  // The codes in order: x ascending, then y, then z.
  jdoubleArray in = jni.doubles(flatten({ball}));
  jintArray out = jni.ints(std::vector<std::int32_t>(5, sentinel));
  ASSERT_EQ(collect(jni.env(), in, 1, out, g), 5);
  auto code = [](int i, int lx, int ly, int lz) { return (i << 24) | (lz << 16) | (ly << 8) | lx; };
  EXPECT_EQ(jni.contents<std::int32_t>(out),
            (std::vector<std::int32_t>{code(0, 3, 3, 4), code(0, 4, 3, 3), code(0, 4, 3, 4),
                                       code(0, 4, 3, 5), code(0, 5, 3, 4)}));
}

TEST(OreCollector, CodeLayoutCarriesBallNumberAndLocalCoordinates) {
  FakeJni jni;
  // Block x = -6 is local 1 here, so using world coordinates in the code would show.
  const Region g = {-7, 20, 300, 8, 8, -100, 100};
  // Balls 0 and 1 are skipped but keep their numbers; ball 2 covers local block (1, 2, 3) only.
  const std::vector<Ball> balls = {{0, 0, 0, -1.0}, {nan, 0, 0, -2.0}, {-7 + 1.5, 20 + 2.5, 300 + 3.5, 0.5}};
  jdoubleArray in = jni.doubles(flatten(balls));
  jintArray out = jni.ints({sentinel, sentinel});
  ASSERT_EQ(collect(jni.env(), in, 3, out, g), 1);
  EXPECT_EQ(jni.contents<std::int32_t>(out),
            (std::vector<std::int32_t>{(2 << 24) | (3 << 16) | (2 << 8) | 1, sentinel}));
  // The last ball number and the far corner of a 40-block region use every field.
  const Region big = {0, 0, 0, 40, 40, -100, 100};
  std::vector<Ball> many(64, Ball{0, 0, 0, -1.0});
  // 39.5 + 0.49 stays in block 39. A radius of 0.5 would reach 40 and fail the call.
  many[63] = {39.5, 39.5, 39.5, 0.49};
  jdoubleArray in2 = jni.doubles(flatten(many));
  jintArray out2 = jni.ints({sentinel});
  ASSERT_EQ(collect(jni.env(), in2, 64, out2, big), 1);
  EXPECT_EQ(jni.contents<std::int32_t>(out2)[0], (63 << 24) | (39 << 16) | (39 << 8) | 39);
  EXPECT_TRUE(jni.errors().empty());
}

TEST(OreCollector, OverlappingBallsReportSharedBlocksOnceForTheFirstBall) {
  FakeJni jni;
  const Region g = {0, 0, 0, 24, 24, -100, 100};
  const std::vector<Ball> balls = {{8.0, 8.0, 8.0, 4.0}, {11.0, 9.0, 8.5, 5.0}};
  std::vector<std::int32_t> first, second, both;
  // Each ball is run alone, so both lists carry ball number 0; block masks that byte off to let
  // them be compared.
  ASSERT_GT(reference_collect({balls[0]}, g, 100000, first), 0);
  ASSERT_GT(reference_collect({balls[1]}, g, 100000, second), 0);
  auto block = [](std::int32_t c) { return c & 0xffffff; };
  std::set<std::int32_t> a, b;
  for (std::int32_t c : first) a.insert(block(c));
  for (std::int32_t c : second) b.insert(block(c));
  std::size_t shared = 0;
  for (std::int32_t c : b) shared += a.count(c);
  ASSERT_GT(shared, 10u);

  jdoubleArray in = jni.doubles(flatten(balls));
  jintArray out = jni.ints(std::vector<std::int32_t>(4096, sentinel));
  const jint n = collect(jni.env(), in, 2, out, g);
  ASSERT_EQ(static_cast<std::size_t>(n), a.size() + b.size() - shared);
  const std::vector<std::int32_t> got = jni.contents<std::int32_t>(out);
  // Ball 0's blocks come first and are exactly its own codes; ball 1 adds only the others.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  std::set<std::int32_t> seen;
  for (jint k = 0; k < n; ++k) {
    const std::int32_t c = got[static_cast<std::size_t>(k)];
    EXPECT_TRUE(seen.insert(block(c)).second) << "block reported twice";
    if ((c >> 24) == 1) {
      EXPECT_EQ(a.count(block(c)), 0u);
      EXPECT_EQ(b.count(block(c)), 1u);
    }
  }
  expect_matches_reference(jni, balls, g, 4096, "overlap");
  // In the other order the shared blocks belong to the other ball.
  expect_matches_reference(jni, {balls[1], balls[0]}, g, 4096, "overlap swapped");
}

TEST(OreCollector, CoverageIsStrictAndSumsXAndYBeforeZ) {
  FakeJni jni;
  const Region g = {0, 0, 0, 40, 40, -100, 100};
  auto covered = [&](const Ball& ball, int x, int y, int z) {
    jdoubleArray in = jni.doubles(flatten({ball}));
    jintArray out = jni.ints(std::vector<std::int32_t>(8192, sentinel));
    const jint n = collect(jni.env(), in, 1, out, g);
    EXPECT_GT(n, 0);
    const std::vector<std::int32_t> codes = jni.contents<std::int32_t>(out);
    expect_matches_reference(jni, {ball}, g, 8192, "ball");
    // The code searched for has ball number 0, as the ball is alone. max(n, 0) keeps the end of
    // the search valid if the call returned -1.
    return std::find(codes.begin(), codes.begin() + std::max(n, 0),
                     (z << 16) | (y << 8) | x) != codes.begin() + std::max(n, 0);
  };
  // At exactly the radius the distance is 1.0, which is not inside.
  const Ball centred = {10.5, 10.5, 10.5, 2.0};
  // Block 9 is at (9.5 - 10.5) / 2 = -0.5, squared 0.25; block 12 is at exactly 1.0 and is left
  // out.
  EXPECT_TRUE(covered(centred, 10, 10, 9));
  EXPECT_TRUE(covered(centred, 11, 10, 10));
  EXPECT_FALSE(covered(centred, 10, 10, 12));
  EXPECT_FALSE(covered(centred, 8, 10, 10));
  EXPECT_FALSE(covered(centred, 10, 12, 10));
  // Blocks whose three terms sum below 1.0 only in the order (x + y) + z ...
  const Ball only_xy_first = {9.895869344737758, 17.712098726259374, 4.682843754994282,
                              3.9164593953740123};
  {
    // The ASSERTs confirm that this ball really depends on the order of addition, so a later
    // mismatch points to the collector.
    const double a = term(12, only_xy_first.x, only_xy_first.r);
    const double b = term(18, only_xy_first.y, only_xy_first.r);
    const double c = term(7, only_xy_first.z, only_xy_first.r);
    ASSERT_TRUE((a + b) + c < 1.0);
    ASSERT_FALSE(a + (b + c) < 1.0);
    ASSERT_FALSE((a + c) + b < 1.0);
  }
  EXPECT_TRUE(covered(only_xy_first, 12, 18, 7));
  // ... and not in that order although in another.
  const Ball not_xy_first = {18.587963550029556, 21.37064012777584, 15.482907316706976, 3.0};
  {
    const double a = term(20, not_xy_first.x, not_xy_first.r);
    const double b = term(22, not_xy_first.y, not_xy_first.r);
    const double c = term(17, not_xy_first.z, not_xy_first.r);
    ASSERT_FALSE((a + b) + c < 1.0);
    ASSERT_TRUE(a + (b + c) < 1.0);
  }
  EXPECT_FALSE(covered(not_xy_first, 20, 22, 17));
}

TEST(OreCollector, BlocksAtTheFarZSideOfAFullWidthRegion) {
  // Columns whose z range starts near bit 39 of the visited word: shifted masks stay inside the
  // region's bits, and partially filled groups of four emit nothing extra.
  FakeJni jni;
  const Region g = {5, 5, 5, 40, 40, -1000, 1000};
  std::vector<Ball> balls;
  for (int k = 0; k < 12; ++k) {
    const double r = 0.5 + 0.6 * k;
    // Puts z + r at 45 - 1e-6, which floors to 44, local z 39, the last block of the region, for
    // each radius from 0.5 to 7.1.
    balls.push_back({5 + 20.5, 5 + 20.5, 5 + 40.0 - r - 1e-6, r});
  }
  // Dropping balls from the front lets each ball in turn go first, with no blocks marked by an
  // earlier one.
  for (std::size_t start = 0; start < balls.size(); ++start) {
    expect_matches_reference(jni, {balls.begin() + start, balls.end()}, g, 65536, "far z");
  }
  std::vector<std::int32_t> codes;
  ASSERT_GT(reference_collect(balls, g, 65536, codes), 0);
  for (std::int32_t c : codes) EXPECT_LE((c >> 16) & 0xff, 39);
  EXPECT_TRUE(std::any_of(codes.begin(), codes.end(), [](std::int32_t c) { return ((c >> 16) & 0xff) == 39; }));
}

TEST(OreCollector, ResultsDoNotDependOnEarlierCallsAndFailuresWriteNothing) {
  FakeJni jni;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Region big = {0, 0, 0, 40, 40, -100, 100};
  std::vector<Ball> dense;
  for (int i = 0; i < 64; ++i) {
    // Centres below 31 and radii below 8 end before 39, so no ball crosses the far side.
    dense.push_back({6 + unit(rng) * 25, 6 + unit(rng) * 25, 6 + unit(rng) * 25, 2 + unit(rng) * 6});
  }
  jdoubleArray in = jni.doubles(flatten(dense));
  jintArray out = jni.ints(std::vector<std::int32_t>(65536, sentinel));
  const jint n = collect(jni.env(), in, 64, out, big);
  ASSERT_GT(n, 1000);
  const std::vector<std::int32_t> first = jni.contents<std::int32_t>(out);
  expect_matches_reference(jni, dense, big, 65536, "dense");

  // Failing calls on the same thread and array, one after staging codes: nothing is copied,
  // the earlier codes are not copied again.
  jni.clear_calls();
  jintArray small = jni.ints(std::vector<std::int32_t>(100, sentinel));
  EXPECT_EQ(collect(jni.env(), in, 64, small, big), -1);  // limit reached mid-way
  std::vector<Ball> bad = dense;
  // Balls 0 to 39 are valid and come first, so codes can already be gathered when this one fails.
  bad[40].r = nan;
  jdoubleArray in_bad = jni.doubles(flatten(bad));
  EXPECT_EQ(collect(jni.env(), in_bad, 64, out, big), -1);
  EXPECT_EQ(jni.count_calls("Set"), 0);
  EXPECT_EQ(jni.contents<std::int32_t>(out), first);
  EXPECT_EQ(jni.contents<std::int32_t>(small), std::vector<std::int32_t>(100, sentinel));

  // A narrow region (a different word layout of the visited bits) in between, then the same
  // request again: the same answer, so no stale bit survives.
  const Region narrow = {0, 0, 0, 3, 40, -100, 100};
  expect_matches_reference(jni, {{1.5, 20.5, 1.5, 1.4}}, narrow, 64, "narrow");
  jintArray again = jni.ints(std::vector<std::int32_t>(65536, sentinel));
  ASSERT_EQ(collect(jni.env(), in, 64, again, big), n);
  EXPECT_EQ(jni.contents<std::int32_t>(again), first);
  EXPECT_TRUE(jni.errors().empty());
}

}  // namespace
