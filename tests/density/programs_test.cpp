// The single-point interpreter on whole programs: a program with every opcode, its noise values
// against the noise core's point forms, every strict prefix of it (each instruction cut short),
// random mutations of control-heavy programs (never a crash, the instances agree), and results
// that do not depend on the thread or on earlier calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/density_builder.hpp"
#include "density/support.hpp"
#include "noise/types.hpp"
#include "support/octave_lists.hpp"
#include "support/units.hpp"

namespace {

using vh_test::density::bits;
using vh_test::density::Builder;
using vh_test::density::Call;
using vh_test::density::instances;
using vh_test::density::run;
using vh_test::density::same_value;

namespace scalar = vornhalite_native::noise::scalar;
// Coordinates of a noise's second octave list are multiplied by this factor before sampling, while
// the first list uses them unscaled. The hand-written expectations below repeat that
// multiplication in this exact place, because the results are compared bit by bit.
constexpr double k = 1.0181268882175227;

// Owns the octave bytes that programs refer to by raw address. A Lists object must therefore
// outlive each Call built from it and must not have its vectors resized while such a program can
// still run.
struct Lists {
  std::vector<std::uint8_t> a, b, c, d;
  std::vector<std::uint8_t> min, max, main;
  // One generator feeds the seven lists in sequence, so reordering these statements or changing a
  // count alters the lists drawn afterwards for the same seed.
  explicit Lists(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    a = vh_test::random_octave_list(rng, 4).bytes();
    b = vh_test::random_octave_list(rng, 3).bytes();
    c = vh_test::random_octave_list(rng, 2).bytes();
    d = vh_test::random_octave_list(rng, 5).bytes();
    min = vh_test::random_octave_list(rng, 16, 0.0).bytes();
    max = vh_test::random_octave_list(rng, 16, 0.0).bytes();
    main = vh_test::random_octave_list(rng, 8, 0.0).bytes();
  }
  // Returns a non-owning view: address and count of the first list, address and count of the
  // second, then the factor applied to their sum. The counts must match those used in the
  // constructor.
  Builder::Noise first() const { return {a.data(), 4, b.data(), 3, 0.75}; }
  Builder::Noise second() const { return {c.data(), 2, d.data(), 5, -1.25}; }
};

// The interpreter receives these five numbers as an array, while the expectation in every_opcode
// spells the same values in a config struct. Change both together or the blended noise comparison
// fails.
const double blended_config[5] = {0.25, 0.125, 80.0, 160.0, 8.0};

// One instruction of every opcode, with their expected values computed from the noise core's
// point forms. Returns the program; `expected` is the value at (x, y, z).
Builder every_opcode(const Lists& l, std::int32_t xi, std::int32_t yi, std::int32_t zi,
                     double& expected) {
  const double x = xi, y = yi, z = zi;
  const auto n1 = l.first();
  const auto n2 = l.second();
  Builder p;
  // From here on e mirrors the value on top of the program's stack. Instructions and updates of e
  // advance in pairs, and the floating-point operations keep a fixed order, since regrouping a sum
  // or product could change the last bit.
  double e = 0.0;
  // op_noise, running sum.
  p.noise(n1, 0.5, 0.25);
  // The two scales passed to the builder are horizontal and vertical: 0.5 applies to x and z, 0.25
  // to y. At (8, 8, 8) the sample point is (4, 2, 4).
  e = scalar::normal_noise_running_sum(l.a.data(), 4, l.b.data(), 3, 0.75, x * 0.5, y * 0.25,
                                       z * 0.5);
  // op_shift_noise, kinds 0, 1 and 2.
  p.shift_noise(0, n2);
  p.add();
  // Kind 0 samples at a quarter of the full point and multiplies the noise by 4. The add that
  // precedes this folds the pushed result into the running value.
  e = e + scalar::normal_noise_running_sum(l.c.data(), 2, l.d.data(), 5, -1.25, x * 0.25,
                                           y * 0.25, z * 0.25) * 4.0;
  p.shift_noise(1, n2);
  p.add();
  // Kind 1 differs from kind 0 in one respect: the vertical coordinate is replaced by zero, so the
  // result does not depend on y.
  e = e + scalar::normal_noise_running_sum(l.c.data(), 2, l.d.data(), 5, -1.25, x * 0.25, 0.0,
                                           z * 0.25) * 4.0;
  p.shift_noise(2, n1);
  p.add();
  // Kind 2 samples at (z, x, 0) instead of (x, 0, z). It is written with the two lists' point
  // forms, second list first, because the order of the addition belongs to the expected bits.
  e = e + (0.75 * (scalar::perlin_value(l.b.data(), 3, (z * 0.25) * k, (x * 0.25) * k, 0.0) +
                   scalar::perlin_value(l.a.data(), 4, z * 0.25, x * 0.25, 0.0))) * 4.0;
  // op_shifted_noise on three shifts.
  p.constant(0.5);
  // The three literals are the x, y and z shifts in push order, and shifted_noise consumes them
  // together. With fewer than three values on the stack the instruction is refused, as
  // NoiseOperandChecks confirms.
  p.constant(-1.5);
  p.constant(2.25);
  p.shifted_noise(1, n2, 0.125, 0.0);
  p.add();
  {
    // Each shift is added after scaling. The vertical scale is zero here, so sy is -1.5 at
    // whatever height the program runs, while x = 8 gives sx = 1.5.
    const double sx = 0.125 * x + 0.5, sy = 0.0 * y + -1.5, sz = 0.125 * z + 2.25;
    e = e + (scalar::perlin_value(l.d.data(), 5, sx * k, sy * k, sz * k) +
             scalar::perlin_value(l.c.data(), 2, sx, sy, sz)) * -1.25;
  }
  // op_rarity_noise of the running value (kind 1), then again of a literal (kind 0).
  p.rarity_noise(1, n1);
  {
    // The running value itself is the operand, so this instruction replaces it and no add follows.
    // That makes the divisor r depend on the noise computed so far.
    const double v = e;
    // Strict comparisons put a boundary value into the upper band. For example -0.6 gives 0.75,
    // exactly -0.5 gives 1.0 and exactly 0.75 gives 3.0.
    const double r = v < -0.75 ? 0.5 : v < -0.5 ? 0.75 : v < 0.5 ? 1.0 : v < 0.75 ? 2.0 : 3.0;
    e = std::fabs((scalar::perlin_value(l.b.data(), 3, (x / r) * k, (y / r) * k, (z / r) * k) +
                   scalar::perlin_value(l.a.data(), 4, x / r, y / r, z / r)) * 0.75) * r;
  }
  p.constant(0.25);
  p.rarity_noise(0, n2);
  p.add();
  {
    // For kind 0 the literal 0.25 selects 1.5. This constant must follow the pushed literal; the
    // bands of both kinds are covered by RarityThresholds.
    const double r = 1.5;
    e = e + std::fabs((scalar::perlin_value(l.d.data(), 5, (x / r) * k, (y / r) * k, (z / r) * k) +
                       scalar::perlin_value(l.c.data(), 2, x / r, y / r, z / r)) * -1.25) * r;
  }
  // op_blended_noise against the noise core's portable grid of one point.
  p.blended_noise(l.min.data(), l.max.data(), l.main.data(), blended_config);
  p.add();
  {
    const vornhalite::noise::types::BlendedNoiseConfig config{0.25, 0.125, 80.0, 160.0, 8.0};
    double v = 0.0;
    // All extents are one, so the grid call writes a single double into v. The coordinates are
    // passed as integers here, unlike the point forms above.
    vornhalite_native::noise::blended::blended_noise_grid_impl(
        l.min.data(), l.max.data(), l.main.data(), &config, xi, yi, zi, 1, 1, 1, 1, 1, 1, &v, 1);
    e = e + v;
  }
  // Arithmetic.
  p.clamp(-4.0, 4.0);
  // Comparisons are nested this way round so that an unordered value ends at the upper bound: with
  // a NaN both tests are false and the result is 4.0.
  e = e < -4.0 ? -4.0 : (e < 4.0 ? e : 4.0);
  p.abs();
  e = std::fabs(e);
  p.square();
  e = e * e;
  p.cube();
  e = (e * e) * e;
  p.constant(-2.0);
  p.add();
  // Subtracting 2 makes negative values reachable after abs and square, so the two
  // negative-scaling steps below have something to do. Starting from 0, the value goes to -2, then
  // -1, then -0.25.
  e = e + -2.0;
  p.half_negative();
  e = e <= 0 ? e * 0.5 : e;
  p.quarter_negative();
  e = e <= 0 ? e * 0.25 : e;
  p.squeeze();
  {
    // Clamping to [-1, 1] comes before the cubic. An input of -0.25 gives 0.015625 / 24 - 0.125,
    // about -0.1243, and an input of 1 gives about 0.4583, which the min below cuts to 0.3.
    const double c = e < -1 ? -1 : (e < 1 ? e : 1);
    e = ((c * c) * c) / -24.0 + 0.5 * c;
  }
  p.constant(0.3);
  p.min();
  e = e < 0.3 ? e : 0.3;
  p.constant(-0.3);
  p.max();
  e = e > -0.3 ? e : -0.3;
  p.constant(1.0);
  p.constant(2.0);
  p.range_select(-0.1, 0.1);
  // range_select consumes the tested value and two candidates, the in-range one pushed first. The
  // interval includes its lower bound and excludes its upper one, so -0.1243 selects 2.0 and
  // exactly 0.1 does too.
  e = (-0.1 <= e && e < 0.1) ? 1.0 : 2.0;
  p.interpolated({0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0});
  p.mul();
  // For a single point the interpolated instruction yields the first of its eight values, 0.5. The
  // running value is now 0.5 or 1.0, which decides the branch taken next.
  e = e * 0.5;
  // A range choice, a guard, a gradient, a spline, inputs, a reciprocal, a cached call.
  const std::size_t r = p.range_begin(0.0, 0.75);
  p.constant(10.0);
  p.range_inside_end();
  const std::size_t out = p.size();
  p.constant(20.0);
  p.range_end();
  p.patch_range(r, static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(p.size()));
  e = (0.0 <= e && e < 0.75) ? 10.0 : 20.0;
  // The guard keeps the value and jumps over the multiplication when it exceeds 15, otherwise the
  // code falls through. So 20 stays 20, while 10 becomes 5. The target is patched once the skipped
  // code has been emitted.
  const std::size_t g = p.guard(3, 15.0);
  p.constant(0.5);
  p.mul_or_zero();
  p.patch_guard(g, static_cast<std::uint32_t>(p.size()));
  e = e > 15.0 ? e : e * 0.5;
  p.y_gradient(-64, 320, 1.5, -1.5);
  p.add();
  {
    // The gradient is held constant outside the two heights. At y = 128, t is 192 / 384 = 0.5 and
    // the contribution is 0; at y = 384, t exceeds 1 and it is -1.5.
    const double t = (y - -64.0) / (320.0 - -64.0);
    e = e + (t < 0 ? 1.5 : t > 1 ? -1.5 : (-1.5 - 1.5) * t + 1.5);
  }
  // The coordinate arriving here is 3.5 to 6.5 or 18.5 to 21.5. These locations therefore let the
  // test reach both inner segments and the extension past the last knot.
  const std::vector<Builder::Knot> knots{{-1.0f, 0.5f}, {5.0f, 0.0f}, {12.0f, -0.25f}};
  p.spline_begin(knots);
  for (std::uint32_t j = 0; j < 3; ++j) {
    const std::size_t at = p.spline_point(j);
    // Children are small computations rather than lone literals, which keeps the spline off the
    // shortcut for constant children. patch_point records where each child's code ends.
    p.constant(static_cast<double>(j) * 3.0 + 0.1);
    p.square();
    p.spline_point_end();
    p.patch_point(at, static_cast<std::uint32_t>(p.size()));
  }
  p.spline_end();
  {
    // Spline arithmetic is done in float: coordinate and child values are narrowed first, and the
    // result is widened at the very end. Doing any step in double would change the bits.
    const float c = static_cast<float>(e);
    std::ptrdiff_t lo = 0;
    for (const auto& kn : knots) lo += kn.location <= c ? 1 : 0;
    // Index of the last knot at or before c, or -1 when c lies before the first one. With knots at
    // -1, 5 and 12, c = 4 counts one knot and gives 0, while c = 20 counts three and gives 2.
    const std::ptrdiff_t i = lo - 1;
    auto child = [](std::ptrdiff_t j) {
      const double v = static_cast<double>(j) * 3.0 + 0.1;
      return static_cast<float>(v * v);
    };
    float left, right = 0.0f;
    if (i < 0) {
      left = child(0);
    } else if (i >= 2) {
      left = child(2);
    } else {
      left = child(i);
      right = child(i + 1);
    }
    float v;
    if (i >= 0 && i < 2) {
      const auto& a0 = knots[static_cast<std::size_t>(i)];
      const auto& a1 = knots[static_cast<std::size_t>(i) + 1];
      const float w = a1.location - a0.location;
      const float t = (c - a0.location) / w;
      const float d = right - left;
      const float aa = a0.derivative * w - d;
      const float bb = d - w * a1.derivative;
      // Cubic blend within a segment. The first product vanishes at t = 0 and t = 1, leaving the
      // straight line between the children, so the curve meets the left and right values at its
      // knots.
      v = ((bb - aa) * t + aa) * ((1.0f - t) * t) + (d * t + left);
    } else {
      const auto& ed = knots[i < 0 ? 0 : 2];
      // Outside the knots the curve continues as a line from the edge. For c = 20 this is (20 -
      // 12) * -0.25 + 37.21, about 35.21. A zero derivative returns the child directly, without
      // multiplying the distance.
      v = ed.derivative == 0.0f ? left : (c - ed.location) * ed.derivative + left;
    }
    e = static_cast<double>(v);
  }
  p.input(0);
  p.add();
  e = e + 0.125;
  p.reciprocal();
  e = 1.0 / e;
  // The optional value is present in the call's inputs and equals 3.0, so the patched jump skips
  // the -8.0 fallback. Taking the fallback would make the expectation differ by 11.
  const std::size_t o = p.optional_input(1);
  p.constant(-8.0);
  p.patch_optional(o, static_cast<std::uint32_t>(p.size()));
  p.add();
  e = e + 3.0;
  // The callee is placed after the main end instruction, so its address can be patched only then.
  // Its result goes to cache slot 0, which is why the call below needs one slot.
  const std::size_t call = p.cached_call(0);
  p.add();
  p.end();
  p.patch_call(call, static_cast<std::uint32_t>(p.size()));
  p.constant(0.0625);
  p.cached_return();
  e = e + 0.0625;
  expected = e;
  return p;
}

// Builds program and call for the same point. The coordinates must match those given to
// every_opcode, as the expected value is computed for that point alone.
Call every_opcode_call(const Lists& l, std::int32_t x, std::int32_t y, std::int32_t z,
                       double& expected) {
  Call c;
  c.program = every_opcode(l, x, y, z, expected).bytes;
  c.x = x;
  c.y = y;
  c.z = z;
  c.inputs = {0.125, 0.0, 3.0, 1.0};
  c.slots = 1;
  return c;
}

TEST(DensityPrograms, EveryOpcodeMatchesTheNoiseCorePointForms) {
  const Lists l(11);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) {
    const std::int32_t x = static_cast<std::int32_t>(rng() % 20001) - 10000;
    // Heights run from -64 to 384, past the gradient's upper end at 320, so its clamped part is
    // exercised as well.
    const std::int32_t y = static_cast<std::int32_t>(rng() % 449) - 64;
    const std::int32_t z = static_cast<std::int32_t>(rng() % 20001) - 10000;
    double expected = 0.0;
    for (const auto& instance : instances()) {
      // The call is rebuilt for each instance because run stores cached results in it. A reused
      // call would start with slot 0 already filled.
      Call c = every_opcode_call(l, x, y, z, expected);
      const auto r = run(instance, c);
      ASSERT_TRUE(r.ok) << instance.name;
      // The grid forms of the running sum may differ from the point form in the sign of a zero.
      EXPECT_TRUE(same_value(r.value, expected) || r.value == expected)
          << instance.name << " at " << x << " " << y << " " << z << ": " << r.value << " vs "
          << expected;
      EXPECT_EQ(c.cache_ready[0], 1);
      EXPECT_EQ(bits(c.cache_values[0]), bits(0.0625));
    }
  }
}

TEST(DensityPrograms, EveryStrictPrefixFails) {
  const Lists l(12);
  double expected = 0.0;
  const Call full = every_opcode_call(l, 3, 70, -9, expected);
  for (const auto& instance : instances()) {
    // The untruncated program must succeed first; otherwise a failing prefix would prove nothing
    // about the cut.
    Call whole = full;
    ASSERT_TRUE(run(instance, whole).ok);
    // Length zero is included. Cuts after the main end instruction count too, because they shorten
    // the cached callee that the main part calls.
    for (std::size_t n = 0; n < full.program.size(); ++n) {
      Call c = full;
      c.program.resize(n);
      EXPECT_FALSE(run(instance, c).ok) << instance.name << ": prefix of " << n << " bytes";
    }
  }
}

TEST(DensityPrograms, NoiseOperandChecks) {
  const Lists l(13);
  struct Variant {
    const char* name;
    Builder::Noise noise;
    bool ok;
  };
  // A zero count is accepted with a non-null address, but a null address is refused even when its
  // count is zero. A count of 33 is refused for either list.
  const Variant variants[] = {
      {"32 and 0 octaves", {l.min.data(), 16, l.a.data(), 0, 1.0}, true},
      {"33 octaves in the first list", {l.min.data(), 33, l.a.data(), 4, 1.0}, false},
      {"33 octaves in the second list", {l.a.data(), 4, l.min.data(), 33, 1.0}, false},
      {"a zero first address", {nullptr, 0, l.a.data(), 4, 1.0}, false},
      {"a zero second address", {l.a.data(), 4, nullptr, 0, 1.0}, false},
  };
  for (const auto& instance : instances()) {
    for (const Variant& v : variants) {
      // Four minimal programs, one for each instruction that takes a noise operand. Their stack
      // operands are valid, so the verdict depends on the noise alone and must be the same for all
      // four.
      std::vector<Builder> programs(4);
      programs[0].noise(v.noise, 1.0, 1.0);
      programs[1].shift_noise(0, v.noise);
      programs[2].constant(0.0);
      programs[2].rarity_noise(0, v.noise);
      for (int i = 0; i < 3; ++i) programs[3].constant(0.0);
      programs[3].shifted_noise(0, v.noise, 1.0, 1.0);
      for (auto& p : programs) {
        p.end();
        Call c;
        c.program = p.bytes;
        EXPECT_EQ(run(instance, c).ok, v.ok) << instance.name << ": " << v.name;
      }
    }
    // Operand value sets.
    const auto n = l.first();
    struct Kind {
      const char* name;
      std::function<void(Builder&)> build;
      bool ok;
    };
    // Kinds are tried at the largest accepted value and one above it: 2 and 3 for shift noise, 1
    // and 2 for rarity. The remaining cases break stack depth, the height flag or one blended
    // address.
    const Kind kinds[] = {
        {"shift noise kind 2", [&](Builder& p) { p.shift_noise(2, n); }, true},
        {"shift noise kind 3", [&](Builder& p) { p.shift_noise(3, n); }, false},
        {"rarity kind 1", [&](Builder& p) { p.constant(0.0); p.rarity_noise(1, n); }, true},
        {"rarity kind 2", [&](Builder& p) { p.constant(0.0); p.rarity_noise(2, n); }, false},
        {"shifted height_independent 2",
         [&](Builder& p) {
           for (int i = 0; i < 3; ++i) p.constant(0.0);
           p.shifted_noise(2, n, 1.0, 1.0);
         },
         false},
        {"shifted on two values",
         [&](Builder& p) {
           for (int i = 0; i < 2; ++i) p.constant(0.0);
           p.shifted_noise(0, n, 1.0, 1.0);
         },
         false},
        {"rarity on an empty stack", [&](Builder& p) { p.rarity_noise(0, n); }, false},
        {"blended with a zero main address",
         [&](Builder& p) { p.blended_noise(l.min.data(), l.max.data(), nullptr, blended_config); },
         false},
        {"blended with a zero minimum address",
         [&](Builder& p) { p.blended_noise(nullptr, l.max.data(), l.main.data(), blended_config); },
         false},
    };
    for (const Kind& kd : kinds) {
      Builder p;
      kd.build(p);
      p.end();
      Call c;
      c.program = p.bytes;
      EXPECT_EQ(run(instance, c).ok, kd.ok) << instance.name << ": " << kd.name;
    }
  }
}

TEST(DensityPrograms, RarityThresholds) {
  // v = -0.5 gives 1.0 for both kinds and v = 0.5 gives 2.0 for both; the noise is sampled at
  // the point divided by r and its absolute value multiplied by r.
  const Lists l(14);
  const auto n = l.first();
  struct Row {
    std::uint8_t kind;
    double v;
    double r;
  };
  const double nan = std::nan("");
  // A NaN fails each threshold comparison and so falls through to the last band, 2.0 for kind 0
  // and 3.0 for kind 1.
  const Row rows[] = {{0, -0.8, 0.75}, {0, -0.5, 1.0}, {0, 0.25, 1.5}, {0, 0.5, 2.0},
                      {0, nan, 2.0},   {1, -0.8, 0.5}, {1, -0.6, 0.75}, {1, -0.5, 1.0},
                      {1, 0.5, 2.0},   {1, 0.75, 3.0}, {1, nan, 3.0}};
  for (const auto& instance : instances()) {
    for (const Row& row : rows) {
      Builder p;
      p.constant(row.v);
      p.rarity_noise(row.kind, n);
      p.end();
      Call c;
      c.program = p.bytes;
      c.x = 37;
      c.y = -5;
      c.z = 1001;
      const auto res = run(instance, c);
      ASSERT_TRUE(res.ok);
      const double r = row.r;
      // With r = 0.5 the sample point is (74, -10, 2002). The factor 0.75 is applied inside the
      // absolute value and r outside it, in the order needed for equal bits.
      const double expected =
          std::fabs((scalar::perlin_value(l.b.data(), 3, (37.0 / r) * k, (-5.0 / r) * k,
                                          (1001.0 / r) * k) +
                     scalar::perlin_value(l.a.data(), 4, 37.0 / r, -5.0 / r, 1001.0 / r)) *
                    0.75) *
          r;
      EXPECT_EQ(bits(res.value), bits(expected)) << instance.name << " kind " << int(row.kind)
                                                 << " v " << row.v;
    }
  }
}

// Control-heavy programs without noise references, mutated byte by byte: whatever the bytes,
// the instances must agree (success, value bits) and never touch memory outside the program.
TEST(DensityPrograms, MutatedProgramsAgreeAndStayInside) {
  const auto all = instances();
  std::mt19937_64 rng(99);
  Builder base;
  {
    Builder& p = base;
    p.constant(0.5);
    const std::size_t r = p.range_begin(0.0, 1.0);
    p.y_gradient(0, 100, -1.0, 1.0);
    p.literal_spline({{-1.0f, 0.5f}, {0.0f, 1.0f}, {1.0f, 0.0f}}, {1.0, -2.0, 3.0});
    p.range_inside_end();
    const std::size_t out = p.size();
    p.constant(2.0);
    p.range_end();
    p.patch_range(r, static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(p.size()));
    const std::size_t g = p.guard(1, 0.0);
    p.constant(4.0);
    p.mul_or_zero();
    p.patch_guard(g, static_cast<std::uint32_t>(p.size()));
    p.constant(0.25);
    p.spline_begin({{0.0f, 1.0f}, {1.0f, 0.5f}, {2.0f, 0.0f}});
    for (std::uint32_t j = 0; j < 3; ++j) {
      const std::size_t at = p.spline_point(j);
      // These children evaluate to -1, -2 and -3 through arithmetic, giving mutations more
      // opcodes, stack traffic and child boundaries to disturb than plain literals would.
      p.constant(1.0);
      p.constant(static_cast<double>(j));
      p.add();
      p.constant(-1.0);
      p.mul();
      p.spline_point_end();
      p.patch_point(at, static_cast<std::uint32_t>(p.size()));
    }
    p.spline_end();
    p.add();
    const std::size_t o = p.optional_input(0);
    p.constant(1.0);
    p.patch_optional(o, static_cast<std::uint32_t>(p.size()));
    p.add();
    const std::size_t call = p.cached_call(0);
    p.add();
    p.input(2);
    p.add();
    p.end();
    p.patch_call(call, static_cast<std::uint32_t>(p.size()));
    p.constant(0.125);
    p.cached_return();
  }
  // Bytes a mutation may write: opcodes of the control family and small values that land in
  // counts, kinds and jumps.
  const std::uint8_t palette[] = {0, 1 /* replaced below */, 2, 3, 4, 5, 12, 14, 16, 17, 18, 19,
                                  20, 21, 25, 26, 27, 28, 29, 32, 33, 34, 35, 255, 0x7F, 0xFF};
  {
    // The unmodified program has to run, or the mutants would mostly agree by failing alike.
    Call c;
    c.program = base.bytes;
    c.y = 5;
    c.inputs = {1.0, 1.0, -3.0};
    c.slots = 1;
    ASSERT_TRUE(run(all[0], c).ok);
  }
  int succeeded = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    Call c;
    c.program = base.bytes;
    c.y = static_cast<std::int32_t>(rng() % 120) - 10;
    c.inputs = {1.0, (rng() & 1) ? 1.0 : 0.0, -3.0};
    c.slots = 1 + rng() % 2;
    const int flips = (rng() % 2) ? 1 : 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      const std::size_t at = rng() % c.program.size();
      std::uint8_t v = palette[rng() % sizeof palette];
      // A drawn 1 acts as a marker for any random byte, so values outside the palette also occur.
      if (v == 1) v = static_cast<std::uint8_t>(rng());  // never an op_noise: its addresses
      if (v == 1 || v == 22 || v == 23 || v == 24 || v == 30) v = 3;
      c.program[at] = (rng() % 4 == 0) ? static_cast<std::uint8_t>(c.program[at] ^ (1u << (rng() % 8)))
                                        : v;
      // Checked again after the write because a bit flip can produce a noise opcode: 17 with bit 4
      // flipped is 1. Such an opcode would take mutated bytes as addresses and read through them.
      if (c.program[at] == 1 || (c.program[at] >= 22 && c.program[at] <= 24) ||
          c.program[at] == 30) {
        c.program[at] = 3;
      }
    }
    // One mutant in eight is also cut, to a strictly shorter and possibly empty program. This
    // comes after the byte changes, which need a non-zero size for their modulo.
    if (rng() % 8 == 0) c.program.resize(rng() % c.program.size());
    std::vector<double> values;
    std::vector<int> oks;
    for (const auto& instance : all) {
      Call run_call = c;
      const auto r = run(instance, run_call);
      oks.push_back(r.ok);
      values.push_back(r.value);
    }
    for (std::size_t i = 1; i < all.size(); ++i) {
      ASSERT_EQ(oks[i], oks[0]) << "iteration " << iter;
      // Values are compared only after success, since a failed run's value carries no agreed
      // meaning here.
      if (oks[0]) ASSERT_TRUE(same_value(values[i], values[0])) << "iteration " << iter;
    }
    succeeded += oks[0];
  }
  // The mutations must leave a fair share of programs that still run to the end.
  EXPECT_GT(succeeded, 500) << succeeded;
}

TEST(DensityPrograms, ResultsDoNotDependOnThreadOrEarlierCalls) {
  const Lists l(15);
  std::vector<Call> calls;
  std::vector<double> first;
  std::mt19937_64 rng(6);
  for (int i = 0; i < 64; ++i) {
    double e;
    calls.push_back(every_opcode_call(l, static_cast<std::int32_t>(rng() % 4000) - 2000,
                                      static_cast<std::int32_t>(rng() % 300) - 60,
                                      static_cast<std::int32_t>(rng() % 4000) - 2000, e));
  }
  for (const auto& instance : instances()) {
    std::vector<double> reference;
    // Each call is copied before it runs, so the stored ones keep an empty cache and the threads
    // start from the same state as this reference pass.
    for (auto c : calls) reference.push_back(run(instance, c).value);
    std::vector<std::thread> threads;
    // One counter per thread needs no lock, as the elements are separate ints and are read after
    // the joins. Counting also keeps test assertions out of the threads.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 5; ++round) {
          for (std::size_t i = 0; i < calls.size(); ++i) {
            // Since 7 and 64 share no factor, each round visits every call once, in an order that
            // shifts with thread and round. Thread 1 starts round 0 with 13, 20, 27.
            const std::size_t j = (i * 7 + static_cast<std::size_t>(t) * 13 + round) % calls.size();
            Call c = calls[j];
            const auto r = run(instance, c);
            if (!r.ok || bits(r.value) != bits(reference[j])) ++mismatches[t];
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << instance.name << " thread " << t;
  }
}

}  // namespace

namespace {

// Whole-spline shortcut against the plain path: the same random splines with literal children,
// and with each child written as [v][op_clamp -inf inf] (the same bits, no shortcut).
TEST(DensitySplines, ConstantChildrenShortcutEqualsThePlainPath) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  // Chosen for the narrowing to float: 1e300 becomes infinite, 3.4e38 stays just finite, and
  // 0x1p-1074 and 1.0e-46 become zero. The two zeros differ in sign.
  const double specials[] = {0.0, -0.0, 1e300, -1e300, 0x1p-1074, 3.4e38, 1.0e-46};
  int compared = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    // One to twelve knots straddles the shortcut's limit of eight, so larger splines check that
    // the fallback agrees as well.
    const std::size_t count = 1 + rng() % 12;
    std::vector<Builder::Knot> knots(count);
    float at = u(rng);
    for (auto& k : knots) {
      k.location = at;
      // The step is at least 0.01, which keeps locations increasing until the occasional duplicate
      // below disturbs them.
      at += 0.01f + std::fabs(u(rng));
      k.derivative = (rng() % 4 == 0) ? 0.0f : u(rng);
    }
    if (rng() % 10 == 0) knots[rng() % count].location = knots[0].location;  // repeated knots
    std::vector<double> children(count);
    for (double& c : children) c = (rng() % 5 == 0) ? specials[rng() % 7] : u(rng);
    double coordinate;
    switch (rng() % 5) {
      case 0: coordinate = knots[rng() % count].location; break;
      case 1: coordinate = knots[0].location - 1.0; break;
      case 2: coordinate = knots[count - 1].location + 1.0; break;
      case 3: coordinate = std::nan(""); break;
      default: coordinate = u(rng) * 2.0; break;
    }
    // Up to 60 values lie beneath the spline, so both forms must also agree on success or failure
    // at varied stack depths.
    const std::size_t below = rng() % 61;
    Builder fast, plain;
    for (Builder* b : {&fast, &plain}) {
      for (std::size_t i = 0; i < below; ++i) b->constant(0.5);
      b->constant(coordinate);
    }
    fast.literal_spline(knots, children);
    plain.spline_begin(knots);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t p = plain.spline_point(static_cast<std::uint32_t>(j));
      plain.constant(children[j]);
      plain.clamp(-INFINITY, INFINITY);
      plain.spline_point_end();
      plain.patch_point(p, static_cast<std::uint32_t>(plain.size()));
    }
    plain.spline_end();
    for (Builder* b : {&fast, &plain}) {
      // One add per value beneath leaves a single result for the end instruction. With two values
      // below, the outcome is the spline value plus 0.5 twice.
      for (std::size_t i = 0; i < below; ++i) b->add();
      b->end();
    }
    for (const auto& instance : instances()) {
      Call a, b;
      a.program = fast.bytes;
      b.program = plain.bytes;
      const auto ra = run(instance, a);
      const auto rb = run(instance, b);
      ASSERT_EQ(ra.ok, rb.ok) << instance.name << " iteration " << iter;
      if (ra.ok) {
        ++compared;
        ASSERT_TRUE(same_value(ra.value, rb.value))
            << instance.name << " iteration " << iter << ": " << ra.value << " vs " << rb.value;
      }
    }
  }
  EXPECT_GT(compared, 2000);
}

// The shortcut's recogniser reads only inside the program and takes at most eight knots.
TEST(DensitySplines, ConstantChildrenRecogniser) {
  auto recognise = [](const std::vector<std::uint8_t>& program, std::size_t knots,
                      std::size_t count, float* children, std::size_t& end) {
    // The copy has exactly the program's size, without a vector's spare capacity, so a memory
    // checker can notice a read past the end.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[program.size()]);
    std::memcpy(exact.get(), program.data(), program.size());
    const bool a = vornhalite_native::density::spline::constant_spline_children(
        exact.get(), program.size(), knots, count, children, end);
    // Eight floats suffice only because a larger count must be refused before a ninth child is
    // stored.
    float other[8];
    std::size_t other_end = 0;
    const bool b = vornhalite_avx2::density::spline::constant_spline_children(
        exact.get(), program.size(), knots, count, other, other_end);
    EXPECT_EQ(a, b);
    return a;
  };
  const std::vector<Builder::Knot> knots8(8, {0.0f, 0.0f});
  const std::vector<Builder::Knot> knots9(9, {0.0f, 0.0f});
  Builder eight;
  eight.constant(0.5);
  eight.literal_spline(knots8, {1, 2, 3, 4, 5, 6, 7, 8});
  eight.end();
  float children[8] = {};
  std::size_t end = 0;
  // The knots start at offset 14: 9 bytes for the leading constant and 5 for the spline's header.
  EXPECT_TRUE(recognise(eight.bytes, 9 + 5, 8, children, end));
  // On success end points just past the spline's closing byte, which here is the final end
  // instruction.
  EXPECT_EQ(end, eight.size() - 1);
  EXPECT_EQ(children[7], 8.0f);
  Builder nine;
  nine.constant(0.5);
  nine.literal_spline(knots9, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  nine.end();
  float guard[16];
  for (float& g : guard) g = -1.0f;
  EXPECT_FALSE(recognise(nine.bytes, 9 + 5, 9, guard, end));
  // Elements 8 to 15 hold a marker that must survive. The first eight are not checked, so a
  // refusal may leave partial results there.
  for (int i = 8; i < 16; ++i) EXPECT_EQ(guard[i], -1.0f);
  // Cut anywhere inside the knots, groups or closing byte: not recognised, nothing read beyond.
  for (std::size_t n = 9 + 5; n < eight.size() - 1; ++n) {
    std::vector<std::uint8_t> cut(eight.bytes.begin(), eight.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(recognise(cut, 9 + 5, 8, children, end)) << n;
  }
  // A knot offset beyond the program.
  EXPECT_FALSE(recognise(eight.bytes, eight.size() + 100, 1, children, end));
  // Non-finite knots and literals.
  Builder nan_literal;
  nan_literal.constant(0.5);
  nan_literal.literal_spline({{0.0f, 0.0f}, {1.0f, 0.0f}}, {1.0, std::nan("")});
  nan_literal.end();
  EXPECT_FALSE(recognise(nan_literal.bytes, 14, 2, children, end));
  Builder inf_knot;
  inf_knot.constant(0.5);
  // The infinity sits in the second knot's derivative, so finite locations alone are not enough to
  // be recognised.
  inf_knot.literal_spline({{0.0f, 0.0f}, {1.0f, INFINITY}}, {1.0, 2.0});
  inf_knot.end();
  EXPECT_FALSE(recognise(inf_knot.bytes, 14, 2, children, end));
  // Groups out of order.
  Builder swapped;
  swapped.constant(0.5);
  swapped.spline_begin({{0.0f, 0.0f}, {1.0f, 0.0f}});
  // Both literals are equal, so the group index is the one thing that distinguishes this program
  // from an accepted one.
  for (std::uint32_t j : {1u, 0u}) {
    const std::size_t p = swapped.spline_point(j);
    swapped.constant(1.0);
    swapped.spline_point_end();
    swapped.patch_point(p, static_cast<std::uint32_t>(swapped.size()));
  }
  swapped.spline_end();
  swapped.end();
  EXPECT_FALSE(recognise(swapped.bytes, 14, 2, children, end));
}

}  // namespace
