// Hand-made cells: the non-finite literal rerun and where it must not happen, guards and
// height-independent noise over lanes, the cell-noise memo, lane positions at the ends of the int
// range, the shape refusals of the plain exports, the flat-edge spline shortcut, input channels
// and the cell output order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vornhalite/exports.hpp"
#include "density/cell_support.hpp"
#include "density/compare.hpp"
#include "reference/density_reference.hpp"
#include "support/density_programs.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_cell_test;
using namespace vh_test::density;
using vh_density_test::same_value;

const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) return false;
  }
  return true;
}

CellRun avx2_inner(const std::vector<std::uint8_t>& p, Shape s, std::int32_t x = 3,
                   std::int32_t y = -20, std::int32_t z = 9) {
  return run_route(&vornhalite_avx2::density::program::evaluate_density_cell, p, x, y, z, s);
}

// --- non-finite literals --------------------------------------------------------------------------

struct LiteralCase {
  const char* name;
  std::vector<std::uint8_t> program;
  CellResult avx2;  // what the AVX2 instance reports
};

std::vector<LiteralCase> literal_cases() {
  std::vector<LiteralCase> out;
  const double corners[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  auto with_noise = [](ProgramBuilder& b) { b.noise(fixture().reference(2, 3, 1.0), 0.25, 0.5); };
  {
    ProgramBuilder b;
    b.constant(inf);
    b.end();
    out.push_back({"constant +inf", b.bytes, CellResult::nonfinite});
  }
  {
    ProgramBuilder b;
    with_noise(b);
    b.constant(1e300);
    b.constant(1e300);
    b.simple(op_mul);
    b.simple(op_add);
    b.end();
    out.push_back({"folded chain overflows", b.bytes, CellResult::nonfinite});
  }
  {
    ProgramBuilder b;
    double c[8];
    std::copy(corners, corners + 8, c);
    c[5] = nan;
    with_noise(b);
    b.interpolated(c);
    b.simple(op_add);
    b.end();
    out.push_back({"NaN corner", b.bytes, CellResult::nonfinite});
  }
  {
    ProgramBuilder b;
    b.y_gradient(-10, 10, 1.0, -inf);
    b.end();
    out.push_back({"gradient end -inf", b.bytes, CellResult::nonfinite});
  }
  {
    ProgramBuilder b;
    with_noise(b);
    b.spline_begin({{-0.5f, 0.0f}, {0.5f, std::numeric_limits<float>::infinity()}});
    b.spline_literal_point(0, 1.0);
    b.spline_literal_point(1, 2.0);
    b.spline_end();
    b.end();
    out.push_back({"infinite knot derivative", b.bytes, CellResult::nonfinite});
  }
  {
    // A NaN literal in the out-of-range branch of a range every lane is inside: never executed.
    ProgramBuilder b;
    b.constant(0.5);
    const auto r = b.range_begin(0.0, 1.0);
    b.constant(2.0);
    b.range_inside_end(r);
    b.constant(nan);
    b.range_end(r);
    b.end();
    out.push_back({"NaN in a skipped branch", b.bytes, CellResult::done});
  }
  {
    // A NaN literal in the child of a spline point no lane needs (every coordinate lies below
    // the first knot): never executed.
    ProgramBuilder b;
    b.y_gradient(0, 64, -3.0, -2.0);
    b.spline_begin({{-1.0f, 0.0f}, {1.0f, 0.5f}});
    b.spline_literal_point(0, 0.75);
    const std::size_t e = b.spline_point(1);
    b.constant(nan);
    b.constant(1.0);
    b.simple(op_add);
    b.spline_point_end(e);
    b.spline_end();
    b.end();
    out.push_back({"NaN in a skipped spline child", b.bytes, CellResult::done});
  }
  {
    // A truncated op_interpolated whose cut operand holds a NaN corner fails on its length.
    ProgramBuilder b;
    double c[8];
    std::copy(corners, corners + 8, c);
    c[0] = nan;
    b.interpolated(c);
    b.bytes.resize(b.bytes.size() - 3);
    out.push_back({"truncated NaN corner", b.bytes, CellResult::failed});
  }
  {
    // A NaN literal followed by op_add is not folded into the top, and is still a rerun.
    ProgramBuilder b;
    with_noise(b);
    b.constant(nan);
    b.simple(op_add);
    b.end();
    out.push_back({"NaN literal into op_add", b.bytes, CellResult::nonfinite});
  }
  return out;
}

TEST(DensityCellLiterals, EachExecutedSiteHandsTheRequestToThePortableCell) {
  VH_REQUIRE_AVX2();
  for (const LiteralCase& c : literal_cases()) {
    for (const Shape s : cell_shapes()) {
      const CellRun inner = avx2_inner(c.program, s);
      EXPECT_EQ(inner.result, c.avx2) << c.name << " " << s.name();
      EXPECT_TRUE(inner.result == CellResult::done || inner.untouched()) << c.name;
      const ExportRun avx2 = run_export(&vornhalite_density_cell_avx2, c.program, 3, -20, 9, s);
      const ExportRun scalar = run_export(&vornhalite_density_scalar, c.program, 3, -20, 9, s);
      EXPECT_EQ(avx2.result, scalar.result) << c.name << " " << s.name();
      EXPECT_EQ(avx2.result, c.avx2 == CellResult::failed ? 0 : 1) << c.name << " " << s.name();
      EXPECT_TRUE(same_values(avx2.values, scalar.values)) << c.name << " " << s.name();
    }
  }
}

TEST(DensityCellLiterals, ThePortableCellComputesWithNonFiniteLiterals) {
  ProgramBuilder b;
  b.constant(inf);
  b.constant(-1.0);
  b.simple(op_mul);
  b.end();
  const ExportRun r = run_export(&vornhalite_density_scalar, b.bytes, 0, 0, 0, {3, 2});
  ASSERT_EQ(r.result, 1);
  for (double v : r.values) EXPECT_EQ(v, -inf);
}

// --- lane rules that a single point does not have ------------------------------------------------

struct GuardCase {
  const char* name;
  std::uint8_t kind;
  double bound;
  std::vector<double> lanes;  // the guarded value per lane (one column of that many rows)
  bool jumps;
};

// The guarded code adds 10 to the top value: it runs for every lane unless every lane qualifies.
TEST(DensityCellLanes, AGuardJumpsOnlyWhenEveryLaneQualifies) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<GuardCase> cases = {
      {"kind 1, all zero", 1, 0.0, {0.0, -0.0, 0.0, -0.0}, true},
      {"kind 1, one subnormal", 1, 0.0, {0.0, -0.0, tiny, 0.0}, false},
      {"kind 1, one NaN", 1, 0.0, {0.0, nan, 0.0, 0.0}, false},
      {"kind 2, all below", 2, 0.5, {0.1, -3.0, 0.49, -0.0}, true},
      {"kind 2, one NaN", 2, 0.5, {0.1, nan, 0.2, 0.3}, false},
      {"kind 2, NaN bound", 2, nan, {0.1, 0.2, 0.3, 0.4}, false},
      {"kind 3, all above", 3, -1.0, {0.0, 2.0, -0.5, 1e300}, true},
      {"kind 3, one equal", 3, -1.0, {0.0, 2.0, -1.0, 1.0}, false},
  };
  for (const GuardCase& c : cases) {
    const Shape s{1, c.lanes.size()};
    // The values reach the stack through input channel 0 (portable) and literals over a
    // y gradient (both units): a gradient from 0 to 3 over rows 0..3 picks the row's value.
    ProgramBuilder b;
    b.input(0);
    const std::size_t end = b.guard(c.kind, c.bound);
    b.constant(10.0);
    b.simple(op_add);
    b.land(end);
    b.end();
    std::vector<double> inputs(c.lanes.size());
    for (std::size_t yi = 0; yi < c.lanes.size(); ++yi) inputs[output_index(s, 0, 0, yi)] = c.lanes[yi];
    const CellRun r = run_route(&vornhalite_native::density::program::evaluate_density_cell,
                                b.bytes, 0, 0, 0, s, inputs);
    ASSERT_EQ(r.result, CellResult::done) << c.name;
    for (std::size_t yi = 0; yi < c.lanes.size(); ++yi) {
      const double v = c.lanes[yi];
      const double want = c.jumps ? (c.kind == 1 ? 0.0 : v) : v + 10.0;
      EXPECT_TRUE(same_value(r.values[output_index(s, 0, 0, yi)], want))
          << c.name << " row " << yi;
    }
  }
}

// Height-independent op_shifted_noise: every lane of a column takes the value its bottom lane
// has at its own shifts and the cell's base y; the shifts of higher rows are never read.
TEST(DensityCellLanes, HeightIndependentShiftedNoiseTakesTheBottomLane) {
  const NoiseRef r = fixture().reference(3, 2, 1.3);
  for (const Shape s : cell_shapes()) {
    ProgramBuilder b;
    b.shift_noise(1, r);     // x shift: per column
    b.y_gradient(0, 40, -3.0, 3.0);  // y shift: varies with the row
    b.shift_noise(2, r);     // z shift: per column
    b.shifted_noise(1, fixture().reference(2, 3, 0.8), 0.25, 0.5);
    b.end();
    const std::int32_t x = -70, y = 12, z = 301;
    const CellRun cell =
        run_route(&vornhalite_native::density::program::evaluate_density_cell, b.bytes, x, y, z, s);
    ASSERT_EQ(cell.result, CellResult::done) << s.name();
    // The reference at the bottom lane of each column.
    const ReferenceCell bottom = reference_cell(b.bytes, x, y, z, {s.width, 1}, {}, ref::Mode::cell());
    for (std::size_t xi = 0; xi < s.width; ++xi) {
      for (std::size_t zi = 0; zi < s.width; ++zi) {
        const double want = bottom.values[output_index({s.width, 1}, xi, zi, 0)];
        for (std::size_t yi = 0; yi < s.height; ++yi) {
          ASSERT_TRUE(same_value(cell.values[output_index(s, xi, zi, yi)], want))
              << s.name() << " " << xi << " " << zi << " " << yi;
        }
      }
    }
    if (vh_test::avx2_available()) {
      const CellRun a = avx2_inner(b.bytes, s, x, y, z);
      EXPECT_EQ(a.result, CellResult::done);
      EXPECT_TRUE(same_values(a.values, cell.values)) << s.name();
    }
  }
}

// A spline point whose end operand jumps past a later group: over lanes the child runs when any
// lane needs it and execution goes on into the next group, so a lane that needs the later point
// gets its child; a lone point that does not need the first child jumps past the later group and
// keeps +0 as its left value.
TEST(DensityCellLanes, ASplinePointThatJumpsPastLaterGroups) {
  ProgramBuilder b;
  b.y_gradient(0, 1, -5.0, 5.0);  // row 0: -5 (below the knots), row 1: 5 (above)
  b.spline_begin({{-1.0f, 0.0f}, {1.0f, 0.0f}});
  const std::size_t first = b.spline_point(0);
  b.constant(0.25);
  b.simple(op_spline_point_end);
  const std::size_t second = b.spline_point(1);
  b.constant(0.75);
  b.spline_point_end(second);
  b.land(first);  // point 0's end: the op_spline_end, past point 1's group
  b.spline_end();
  b.end();
  std::vector<std::pair<const char*, RouteFn>> routes = {
      {"portable", &vornhalite_native::density::program::evaluate_density_cell}};
  if (vh_test::avx2_available()) routes.push_back({"avx2", &vornhalite_avx2::density::program::evaluate_density_cell});
  for (const auto& [name, fn] : routes) {
    // Both rows in one cell (output 0 is the top row).
    const CellRun two = run_route(fn, b.bytes, 0, 0, 0, {1, 2});
    ASSERT_EQ(two.result, CellResult::done) << name;
    EXPECT_EQ(two.values[1], 0.25) << name;
    EXPECT_EQ(two.values[0], 0.75) << name;
    // Row 1 alone: point 0 is not needed, the jump skips point 1's group, left stays +0.
    const CellRun one = run_route(fn, b.bytes, 0, 1, 0, {1, 1});
    ASSERT_EQ(one.result, CellResult::done) << name;
    EXPECT_TRUE(same_value(one.values[0], 0.0)) << name;
  }
  // The reference at that lone point agrees with the one-lane cell.
  ref::Point p;
  p.y = 1;
  EXPECT_TRUE(same_value(ref::evaluate(b.bytes.data(), b.bytes.size(), p, {}, {}, ref::Mode::cell()).value, 0.0));
}

// --- the cell-noise memo --------------------------------------------------------------------------

using SmallFn = decltype(&vornhalite_native::density::cell::evaluate_small_cell);

std::vector<std::pair<const char*, SmallFn>> small_cells() {
  std::vector<std::pair<const char*, SmallFn>> u = {
      {"portable", &vornhalite_native::density::cell::evaluate_small_cell}};
  if (vh_test::avx2_available()) u.push_back({"avx2", &vornhalite_avx2::density::cell::evaluate_small_cell});
  return u;
}

// Programs whose noise instructions repeat: five op_noise spans with a zero y scale, each twice
// (the fifth is evaluated both times, the memo holding four); +0 and -0 y scales under separate
// keys; a NaN y scale; height-independent op_shifted_noise A, A, B, A with the same and with
// changed bottom-lane shifts (+0 against -0 included) and shifts that differ only above the
// bottom lane.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> memo_programs() {
  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> out;
  const NoiseFixture& f = fixture();
  {
    ProgramBuilder b;
    const double xz[5] = {0.25, 0.5, 1.0, 0.125, 2.0};
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 5; ++i) {
        b.noise(f.reference(static_cast<std::uint32_t>(1 + i % 4), 2, 1.0 + i), xz[i], 0.0);
        if (pass + i > 0) b.simple(op_add);
      }
    }
    b.end();
    out.push_back({"five spans twice", b.bytes});
  }
  {
    ProgramBuilder b;
    b.noise(f.reference(3, 3, 1.0), 0.25, 0.0);
    b.noise(f.reference(3, 3, 1.0), 0.25, -0.0);
    b.simple(op_min);
    b.noise(f.reference(3, 3, 1.0), 0.25, 0.0);
    b.simple(op_max);
    b.noise(f.reference(3, 3, 1.0), 0.25, nan);
    b.simple(op_add);
    b.noise(f.reference(3, 3, 1.0), 0.25, nan);
    b.simple(op_add);
    b.end();
    out.push_back({"signed zero and NaN y scales", b.bytes});
  }
  auto shifts = [&](ProgramBuilder& b, double y_shift_at_bottom, bool vary_above) {
    b.shift_noise(1, f.reference(2, 2, 1.0));
    if (vary_above) {
      b.y_gradient(0, 7, y_shift_at_bottom, 5.0);  // rows above the bottom differ
    } else {
      b.constant(y_shift_at_bottom);
    }
    b.shift_noise(2, f.reference(2, 2, 1.0));
  };
  {
    ProgramBuilder b;
    const NoiseRef a = f.reference(4, 3, 0.9), other = f.reference(3, 4, 1.1);
    shifts(b, 0.0, false);
    b.shifted_noise(1, a, 0.25, 0.0);
    shifts(b, 0.0, true);  // same bottom lanes, other rows differ: a hit
    b.shifted_noise(1, a, 0.25, 0.0);
    b.simple(op_add);
    shifts(b, -0.0, false);  // -0 where +0 was: a miss
    b.shifted_noise(1, a, 0.25, 0.0);
    b.simple(op_add);
    shifts(b, -0.0, false);
    b.shifted_noise(1, other, 0.25, 0.0);  // B replaces the entry
    b.simple(op_add);
    shifts(b, -0.0, false);
    b.shifted_noise(1, a, 0.25, 0.0);  // A again: computed again
    b.simple(op_add);
    shifts(b, 0.75, true);
    b.shifted_noise(0, a, 0.25, 0.5);  // not height independent: neither reads nor changes
    b.simple(op_add);
    shifts(b, -0.0, false);
    b.shifted_noise(1, a, 0.25, 0.0);
    b.simple(op_add);
    b.end();
    out.push_back({"shifted noise repeats", b.bytes});
  }
  return out;
}

TEST(DensityCellMemo, RepeatsGiveTheValuesOfAnEvaluationWithoutMemo) {
  for (const auto& [unit, fn] : small_cells()) {
    for (const auto& [name, program] : memo_programs()) {
      for (const std::int32_t x : {0, -1000, 123456}) {
        std::vector<double> on(128, ref::from_bits(untouched_bits)), off = on, lanes = on;
        ASSERT_EQ(fn(program.data(), program.size(), x, 64, -x, on.data(), nullptr, 0, true),
                  CellResult::done)
            << unit << " " << name;
        ASSERT_EQ(fn(program.data(), program.size(), x, 64, -x, off.data(), nullptr, 0, false),
                  CellResult::done);
        EXPECT_TRUE(same_values(on, off)) << unit << " " << name;
        const CellResult r = vornhalite_native::density::cell::evaluate_cell_lanes_128(
            program.data(), program.size(), x, 64, -x, 4, 8, lanes.data(), nullptr, 0);
        ASSERT_EQ(r, CellResult::done);
        EXPECT_TRUE(same_values(on, lanes)) << unit << " " << name;
      }
    }
  }
}

// Four knots in order (or one knot) let the 4 x 4 x 8 AVX2 cell count knots instead of bisecting;
// every other knot set bisects. Either way the intervals, and so the values, are those of the
// 128-lane instance, and a coordinate on a repeated location belongs to the last knot there.
TEST(DensityCellLanes, SplineIntervalsByCountingOrBisectingAgree) {
  const std::vector<std::vector<Knot>> knot_sets = {
      {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}},
      {{0.0f, 0.0f}, {2.0f, 0.0f}, {1.0f, 0.0f}, {3.0f, 0.0f}},
      {{0.5f, 1.5f}},
      {{-1.0f, 0.5f}, {0.0f, -2.0f}, {0.5f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}},
      {{-1.0f, 0.5f}, {0.0f, -2.0f}, {0.5f, 0.0f}, {2.0f, 1.0f}},
  };
  for (std::size_t k = 0; k < knot_sets.size(); ++k) {
    for (const bool literal_children : {true, false}) {
      ProgramBuilder b;
      // Coordinates: the rows -1, -0.5, 0, ..., 2.5, with a computed NaN (0 x (1 / 0)) where the
      // row value lies in [0.5, 1).
      b.y_gradient(0, 8, -1.0, 3.0);
      b.constant(0.0);
      b.simple(op_reciprocal);
      b.constant(0.0);
      b.simple(op_mul);
      b.y_gradient(0, 8, -1.0, 3.0);
      b.range_select(0.5, 1.0);
      b.spline_begin(knot_sets[k]);
      for (std::uint32_t p = 0; p < knot_sets[k].size(); ++p) {
        const std::size_t e = b.spline_point(p);
        b.constant(static_cast<double>(p));
        if (!literal_children) b.simple(op_abs);
        b.spline_point_end(e);
      }
      b.spline_end();
      b.end();
      for (const auto& [unit, fn] : small_cells()) {
        std::vector<double> small(128), lanes(128);
        const CellResult r =
            fn(b.bytes.data(), b.bytes.size(), 0, 0, 0, small.data(), nullptr, 0, true);
        if (k == 3 && std::string(unit) == "avx2") {
          EXPECT_EQ(r, CellResult::nonfinite);  // a NaN knot location: handed over
          continue;
        }
        ASSERT_EQ(r, CellResult::done) << unit << " set " << k;
        const auto lanes_fn = std::string(unit) == "avx2"
                                  ? &vornhalite_avx2::density::cell::evaluate_cell_lanes_128
                                  : &vornhalite_native::density::cell::evaluate_cell_lanes_128;
        ASSERT_EQ(lanes_fn(b.bytes.data(), b.bytes.size(), 0, 0, 0, 4, 8, lanes.data(), nullptr, 0),
                  CellResult::done);
        EXPECT_TRUE(same_values(small, lanes)) << unit << " set " << k;
        if (k == 0) {
          // Row 4 holds the coordinate 1.0: interval 2, the flat start of the third piece.
          EXPECT_EQ(small[output_index({4, 8}, 1, 2, 4)], 2.0) << unit;
        }
      }
    }
  }
}

// --- positions at the ends of the int range -------------------------------------------------------

// Lane positions are formed in doubles, so a base near INT_MAX or INT_MIN has no wrapped lane:
// the 4 x 4 x 8 cell (which forms (base + index) x scale for op_shifted_noise) equals the 128-lane
// instance there, and a lane equals the separate-sums noise at the exact position.
TEST(DensityCellLanes, BasesAtTheEndsOfTheIntRange) {
  const NoiseRef r = fixture().reference(3, 3, 1.0);
  ProgramBuilder b;
  b.constant(0.0);
  b.constant(0.25);
  b.constant(-0.0);
  b.shifted_noise(0, r, 0.001, 0.003);
  b.constant(0.0);
  b.constant(0.0);
  b.constant(0.0);
  b.shifted_noise(1, r, 0.002, 0.0);
  b.simple(op_add);
  b.constant(0.4);
  b.rarity_noise(1, r);
  b.simple(op_add);
  b.shift_noise(2, r);
  b.simple(op_add);
  b.end();
  const NoiseFixture& f = fixture();
  const std::uint8_t* list = f.lists[3].data();
  const double k = vornhalite::noise::second_coordinate_scale;
  for (const std::int32_t base : {INT32_MAX, INT32_MAX - 3, INT32_MIN, INT32_MIN + 5}) {
    for (const auto& [unit, fn] : small_cells()) {
      std::vector<double> small(128), lanes(128);
      ASSERT_EQ(fn(b.bytes.data(), b.bytes.size(), base, base, base, small.data(), nullptr, 0,
                   true),
                CellResult::done);
      const auto lanes_fn = std::string(unit) == "avx2"
                                ? &vornhalite_avx2::density::cell::evaluate_cell_lanes_128
                                : &vornhalite_native::density::cell::evaluate_cell_lanes_128;
      ASSERT_EQ(lanes_fn(b.bytes.data(), b.bytes.size(), base, base, base, 4, 8, lanes.data(),
                         nullptr, 0),
                CellResult::done);
      EXPECT_TRUE(same_values(small, lanes)) << unit << " base " << base;
    }
    // The first term alone at lane (3, 3, 7): noise at (base + 3) x 0.001 + 0, ...
    ProgramBuilder one;
    one.constant(0.0);
    one.constant(0.25);
    one.constant(-0.0);
    one.shifted_noise(0, r, 0.001, 0.003);
    one.end();
    const CellRun cell = run_route(&vornhalite_native::density::program::evaluate_density_cell,
                                   one.bytes, base, base, base, {4, 8});
    ASSERT_EQ(cell.result, CellResult::done);
    const double px = (static_cast<double>(base) + 3.0) * 0.001 + 0.0;
    const double py = 0.003 * (static_cast<double>(base) + 7.0) + 0.25;
    const double pz = (static_cast<double>(base) + 3.0) * 0.001 + -0.0;
    const double p1 = vornhalite_native::noise::scalar::perlin_value(list, 3, px, py, pz);
    const double p2 =
        vornhalite_native::noise::scalar::perlin_value(list, 3, px * k, py * k, pz * k);
    EXPECT_TRUE(same_value(cell.values[output_index({4, 8}, 3, 3, 7)], (p1 + p2) * 1.0))
        << "base " << base;
  }
}

// --- shapes the exports refuse --------------------------------------------------------------------

TEST(DensityCellExports, RefuseShapesOutsideTheLaneCapacityAndWriteNothing) {
  ProgramBuilder b;
  b.constant(1.5);
  b.end();
  struct Bad {
    std::size_t width, height;
  };
  const Bad bad[] = {{0, 8},    {4, 0},    {0, 0},    {1, 1025},   {1025, 1},
                     {32, 2},   {11, 9},   {2, 257},  {std::size_t{1} << 32, 1},
                     {(std::size_t{1} << 32) + 4, 8},  {4, (std::size_t{1} << 60) + 8}};
  std::vector<ExportFn> fns = {&vornhalite_density_scalar};
  if (vh_test::avx2_available()) fns.push_back(&vornhalite_density_cell_avx2);
  for (ExportFn fn : fns) {
    for (const Bad& s : bad) {
      std::vector<double> out(2048, ref::from_bits(untouched_bits));
      EXPECT_EQ(fn(b.bytes.data(), b.bytes.size(), 0, 0, 0, s.width, s.height, out.data()), 0)
          << s.width << "x" << s.height;
      for (double v : out) ASSERT_EQ(ref::bits(v), untouched_bits);
    }
    // program_length 0 fails for every shape; the ten-byte program fills every shape with 1.5.
    for (const Shape s : cell_shapes()) {
      const ExportRun empty = run_export(fn, std::vector<std::uint8_t>(), 0, 0, 0, s);
      EXPECT_EQ(empty.result, 0) << s.name();
      const ExportRun ok = run_export(fn, b.bytes, 0, 0, 0, s);
      EXPECT_EQ(ok.result, 1) << s.name();
      for (double v : ok.values) ASSERT_EQ(v, 1.5);
    }
  }
}

// --- the flat-edge spline shortcut ----------------------------------------------------------------

struct OutsideCase {
  const char* name;
  std::vector<Knot> knots;
  std::vector<double> coordinates;
  bool applies;
  float value;  // the edge point's literal as f32 when it applies
};

TEST(DensitySplineOutside, AppliesOnlyBeyondAFlatEdgeWithWellFormedGroups) {
  const std::vector<Knot> two = {{-0.5f, 0.0f}, {0.5f, 0.0f}};
  const std::vector<OutsideCase> cases = {
      {"all below", two, {-1.0, -0.75, -100.0}, true, -1.25f},
      {"all at or above", two, {0.5, 3.0, 1e300}, true, 2.5f},
      {"one between", two, {-1.0, 0.0}, false, 0},
      {"NaN coordinate", two, {-1.0, nan}, false, 0},
      {"below, sloped first knot", {{-0.5f, 1.0f}, {0.5f, 0.0f}}, {-1.0}, false, 0},
      {"decreasing locations", {{0.5f, 0.0f}, {-0.5f, 0.0f}}, {-1.0}, false, 0},
      {"NaN location", {{-0.5f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}}, {-1.0}, false, 0},
      {"one knot", {{0.0f, 0.0f}}, {-1.0}, false, 0},
      {"no coordinates, flat first edge", two, {}, true, -1.25f},
      {"no coordinates, no flat edge", {{-0.5f, 1.0f}, {0.5f, -1.0f}}, {}, false, 0},
      {"nine knots", std::vector<Knot>(9, Knot{0.0f, 0.0f}), {-1.0}, false, 0},
      {"below the rounded first knot", {{-0.1f, 0.0f}, {0.5f, 0.0f}}, {-0.1}, false, 0},
  };
  const double literals[2] = {-1.25, 2.5};
  for (const OutsideCase& c : cases) {
    ProgramBuilder b;
    b.constant(0.0);
    const std::size_t at = b.spline_begin(c.knots);
    for (std::uint32_t p = 0; p < c.knots.size(); ++p) {
      if (p == 0 || p + 1 == c.knots.size()) {
        b.spline_literal_point(p, literals[p == 0 ? 0 : 1]);
      } else {
        // A middle point with computed code: never examined.
        const std::size_t e = b.spline_point(p);
        b.constant(1.0);
        b.constant(2.0);
        b.simple(op_add);
        b.spline_point_end(e);
      }
    }
    b.spline_end();
    b.end();
    vornhalite::density::spline::ConstantSplineShortcut out{0, 0.0f};
    const bool got = vornhalite_native::density::spline::constant_spline_outside(
        b.bytes.data(), b.bytes.size(), at + 5, c.knots.size(), c.coordinates.data(),
        c.coordinates.size(), out);
    EXPECT_EQ(got, c.applies) << c.name;
    if (got) {
      EXPECT_EQ(out.value, c.value) << c.name;
      EXPECT_EQ(out.end, b.bytes.size() - 1) << c.name;
    }
    if (vh_test::avx2_available()) {
      vornhalite::density::spline::ConstantSplineShortcut o2{0, 0.0f};
      EXPECT_EQ(vornhalite_avx2::density::spline::constant_spline_outside(
                    b.bytes.data(), b.bytes.size(), at + 5, c.knots.size(), c.coordinates.data(),
                    c.coordinates.size(), o2),
                c.applies)
          << c.name;
    }
  }
}

TEST(DensitySplineOutside, RefusesKnotsAndGroupsOutsideTheProgram) {
  ProgramBuilder b;
  b.constant(-2.0);
  const std::size_t at = b.spline_begin({{-0.5f, 0.0f}, {0.5f, 0.0f}});
  b.spline_literal_point(0, 1.0);
  b.spline_literal_point(1, 2.0);
  b.spline_end();
  b.end();
  const double c[1] = {-1.0};
  vornhalite::density::spline::ConstantSplineShortcut out{0, 0.0f};
  ASSERT_TRUE(vornhalite_native::density::spline::constant_spline_outside(
      b.bytes.data(), b.bytes.size(), at + 5, 2, c, 1, out));
  // Every shorter length: the groups or the closing op_spline_end no longer fit.
  for (std::size_t len = 0; len + 1 < b.bytes.size(); ++len) {
    EXPECT_FALSE(vornhalite_native::density::spline::constant_spline_outside(
        b.bytes.data(), len, at + 5, 2, c, 1, out))
        << len;
  }
  // Knots placed past the end of the program.
  EXPECT_FALSE(vornhalite_native::density::spline::constant_spline_outside(
      b.bytes.data(), b.bytes.size(), b.bytes.size() - 8, 2, c, 1, out));
  EXPECT_FALSE(vornhalite_native::density::spline::constant_spline_outside(
      b.bytes.data(), b.bytes.size(), std::size_t{1} << 62, 2, c, 1, out));
}

// --- input channels and the output order ----------------------------------------------------------

TEST(DensityCellLayout, ChannelsAndOutputAreInCellOutputOrder) {
  for (const Shape s : cell_shapes()) {
    const std::size_t n = s.total();
    std::vector<double> inputs(2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i) inputs[i] = static_cast<double>(i);
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
      ProgramBuilder b;
      b.input(slot);
      b.end();
      const CellRun r = run_route(&vornhalite_native::density::program::evaluate_density_cell,
                                  b.bytes, 0, 0, 0, s, inputs);
      if (slot == 2) {
        EXPECT_EQ(r.result, CellResult::failed) << s.name();
        EXPECT_TRUE(r.untouched());
        continue;
      }
      ASSERT_EQ(r.result, CellResult::done) << s.name();
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(r.values[i], inputs[slot * n + i]);
      // The AVX2 cells take no inputs: op_input fails there.
      if (vh_test::avx2_available()) {
        EXPECT_EQ(avx2_inner(b.bytes, s).result, CellResult::failed);
      }
    }
    // A program that reads its lane's y: output index ((H - 1 - y) W + x) W + z holds row y.
    ProgramBuilder g;
    g.y_gradient(0, 2048, 0.0, 2048.0);
    g.end();
    const CellRun r = run_route(&vornhalite_native::density::program::evaluate_density_cell,
                                g.bytes, 0, 0, 0, s);
    ASSERT_EQ(r.result, CellResult::done);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t row = s.height - 1 - i / (s.width * s.width);
      ASSERT_EQ(r.values[i], static_cast<double>(row)) << s.name() << " " << i;
    }
  }
}

// --- stale lanes ---------------------------------------------------------------------------------

// Fills the stack below the caller with one bit pattern, where the next call's lane stack will
// lie. Lanes from the lane count up to the capacity keep whatever is there.
__attribute__((noinline)) void paint_stack(std::uint64_t pattern) {
  volatile std::uint64_t area[110000];
  for (std::size_t i = 0; i < sizeof area / sizeof area[0]; ++i) area[i] = pattern;
}

// Patterns that would flip a decision if a stale lane took part in it: NaN (outside every range,
// never qualifies for a guard, needs the last spline point), zeros of both signs (a kind-1 guard
// qualifies), values inside typical ranges and beyond every knot.
template <class Unit>
using DensityCellStaleLanes = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(DensityCellStaleLanes, vh_test::PortableUnit, vh_test::Avx2Unit);

TYPED_TEST(DensityCellStaleLanes, StaleStackContentsNeverSteerADecision) {
  using K = typename TestFixture::K;
  const std::uint64_t patterns[] = {0x7ff8000000000000ull, 0x0000000000000000ull,
                                    0x8000000000000000ull, 0x3fe0000000000000ull,
                                    0xc0f0000000000000ull, 0x7e37e43c8800759cull};
  const Shape shapes[] = {{1, 1}, {3, 5}, {2, 3}, {5, 5}};
  ProgramGenerator gen(fixture(), GeneratorOptions::cell(0), 0x57a1e);
  for (int n = 0; n < 150; ++n) {
    const GeneratedProgram p = gen.next();
    for (const Shape s : shapes) {
      for (const bool large : {false, true}) {
        const auto fn = large ? K::density_cell::lanes_1024 : K::density_cell::lanes_128;
        std::vector<double> first;
        CellResult first_result = CellResult::failed;
        for (std::size_t k = 0; k < sizeof patterns / sizeof patterns[0]; ++k) {
          std::vector<double> out(s.total(), ref::from_bits(untouched_bits));
          paint_stack(patterns[k]);
          const CellResult r = fn(p.bytes.data(), p.bytes.size(), 11, -3, 70, s.width, s.height,
                                  out.data(), nullptr, 0);
          if (k == 0) {
            first = out;
            first_result = r;
            continue;
          }
          ASSERT_EQ(r, first_result) << s.name() << " program " << n;
          ASSERT_TRUE(same_values(out, first)) << s.name() << " program " << n;
        }
      }
    }
  }
}

}  // namespace
