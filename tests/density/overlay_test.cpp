// The terrain overlay kernel against interpretation of the same bytes (the portable 128-lane and
// 4x4x8 cell instances, and the AVX2 cell kernel for the literal form) and against values written
// from the shape's definition, in raw bits; its steps called on their own; declines that write
// nothing, after which the cell router answers as interpretation does.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vornhalite/exports.hpp"
#include "reference/fused.hpp"
#include "reference/overlay.hpp"
#include "support/overlay_programs.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

#include "support/portable_unit_begin.hpp"
#include "backend/dispatch.hpp"
#include "jni/buffers.hpp"
#include "support/portable_unit_end.hpp"

namespace {

namespace shaped = vh_test::shaped;
namespace ov = vh_test::overlay;
namespace ovref = vh_test::overlay_ref;
namespace ref = vh_test::fused_ref;
namespace kernel = vornhalite_avx2::density::overlay;
namespace cells = vornhalite_native::density::cell;
using vornhalite::density::overlay::OverlayPath;

// Output buffers are filled with this before a call, so an element that a route left alone can be
// recognised by its bits.
constexpr double kPoison = -3.5e77;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Comparing integers instead of doubles makes -0.0 differ from 0.0 and lets a NaN equal itself
// when the payload is the same. An empty vector stays empty, so two routes that both failed
// compare equal; a test that needs real values has to check for emptiness separately.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  return v.empty() ? std::vector<std::uint64_t>{} : ref::bits_of(v);
}

// One evaluation: the values, or empty when the route failed or declined.
using Values = std::vector<double>;

// Holds pointers without owning them: the program and the inputs must outlive the request. The
// length is kept apart from program->size() so that a test can pass a shorter program than the
// vector holds.
struct Request {
  const std::vector<std::uint8_t>* program;
  std::size_t length;
  std::int32_t base_x, base_y, base_z;
  const std::vector<double>* inputs;  // may be empty
};

// A null vector and an empty one both give a null pointer, and input_size gives 0 for both, so the
// routes see one form of "no inputs".
const double* input_data(const Request& r) {
  return r.inputs == nullptr || r.inputs->empty() ? nullptr : r.inputs->data();
}
std::size_t input_size(const Request& r) { return r.inputs == nullptr ? 0 : r.inputs->size(); }

// The cell is 4 wide and 8 high, 4 * 8 * 4 = 128 values. Any result but done is turned into an
// empty vector, so a partly written buffer is not compared as if it were an answer.
Values lanes_128(const Request& r) {
  Values out(128, kPoison);
  const auto result = cells::evaluate_cell_lanes_128(r.program->data(), r.length, r.base_x,
                                                     r.base_y, r.base_z, 4, 8, out.data(),
                                                     input_data(r), input_size(r));
  return result == cells::CellResult::done ? out : Values{};
}

// Same contract as lanes_128, through the other portable interpreter: 128 values, or empty when
// the result is not done.
Values small_cell(const Request& r) {
  Values out(128, kPoison);
  const auto result = cells::evaluate_small_cell(r.program->data(), r.length, r.base_x, r.base_y,
                                                 r.base_z, out.data(), input_data(r),
                                                 input_size(r), true);
  return result == cells::CellResult::done ? out : Values{};
}

// This entry point takes no inputs, which is why interpreted() calls it just for the literal form.
// A return of 0 means failure and becomes an empty vector.
Values cell_avx2(const Request& r) {
  Values out(128, kPoison);
  return vornhalite_density_cell_avx2(r.program->data(), r.length, r.base_x, r.base_y, r.base_z,
                                      4, 8, out.data()) != 0
             ? out
             : Values{};
}

// The kernel on a poisoned output: a decline must leave every element as it was.
struct OverlayResult {
  OverlayPath path;
  // 0 when no ridge was found dominant; the crafted cells must produce both 1 and 2.
  std::uint8_t dominance;
  Values values;  // empty when declined
};

// Runs the request through the kernel's own entry and again through the exported function, each on
// its own poisoned buffer, and requires the same bits and a matching accept or decline. Of the
// base coordinates just base_y is passed: the position in x and z is no input to this kernel.
OverlayResult run_overlay(const Request& r) {
  Values out(128, kPoison);
  const auto run = kernel::evaluate(r.program->data(), r.length, r.base_y, input_data(r),
                                    input_size(r), out.data());
  Values again(128, kPoison);
  const int exported = vornhalite_terrain_overlay_avx2(r.program->data(), r.length, r.base_y,
                                                       input_data(r), input_size(r), again.data());
  EXPECT_EQ(exported, run.path == OverlayPath::declined ? 0 : 1);
  // Compared for declines too. Since the two buffers are equal here, the poison check on `out`
  // below covers the exported call's buffer as well.
  EXPECT_EQ(bits(again), bits(out));
  if (run.path == OverlayPath::declined) {
    for (double v : out) EXPECT_EQ(shaped::bits(v), shaped::bits(kPoison)) << "a decline wrote";
    return {run.path, run.dominance, {}};
  }
  return {run.path, run.dominance, out};
}

// The cell router (rule 1 first) into the thread's staging buffer.
Values routed(const Request& r) {
  namespace dispatch = vornhalite_native::backend::dispatch;
  // The staging buffer outlives the call and may still hold the values of an earlier cell.
  // Poisoning it first keeps those from passing as this request's answer.
  auto& staging = vornhalite_native::jni::density_output().values;
  for (double& v : staging) v = kPoison;
  if (!dispatch::density_cell(r.program->data(), r.length, r.base_x, r.base_y, r.base_z, 4, 8,
                          input_data(r), input_size(r), staging)) {
    return {};
  }
  // Copied out, because the next routed() call on this thread overwrites the buffer.
  return Values(staging, staging + 128);
}

// Interpretation of the request by every interpreter form that can run it; all must agree.
Values interpreted(const Request& r, bool literal_form) {
  // The two portable interpreters are the yardstick. Both may fail, in which case both are empty,
  // the comparison holds and the caller gets an empty vector.
  const Values a = lanes_128(r);
  const Values b = small_cell(r);
  EXPECT_EQ(bits(a), bits(b)) << "the interpreters disagree";
  // A request that carries inputs is not sent to the AVX2 cell kernel even in the literal form, as
  // that wrapper has no way to pass them.
  if (literal_form && input_size(r) == 0) {
    EXPECT_EQ(bits(cell_avx2(r)), bits(a)) << "the AVX2 cell kernel disagrees";
  }
  return a;
}

// These names serve as map keys and in failure messages. The realistic test searches for them as
// prefixes, so a change here must be repeated in its list of paths.
const char* path_name(OverlayPath p) {
  switch (p) {
    case OverlayPath::declined: return "declined";
    case OverlayPath::fixed: return "fixed";
    case OverlayPath::squeeze_only: return "squeeze-only";
    case OverlayPath::inside: return "inside";
    case OverlayPath::outside: return "outside";
    default: return "mixed";
  }
}

// ---- realistic cells ----

TEST(Overlay, RealisticCellsEqualInterpretationAndTheDefinition) {
  VH_REQUIRE_AVX2();
  // Three channels of 128 doubles each; an operand's slot picks the channel.
  const std::vector<double> inputs = ov::inputs(91, 3);
  std::mt19937_64 rng(92);
  std::map<std::string, int> seen;
  for (const ov::OverlayCell& c : ov::realistic(93, 1500)) {
    const std::vector<std::uint8_t> program = ov::bytes(c.operands);
    const bool input_form = c.operands.input_form;
    // Multiples of 4 from -16384 to 16380: the largest draw is 8191 * 4 - 16384 = 16380.
    const std::int32_t bx = static_cast<std::int32_t>(rng() % 8192) * 4 - 16384;
    const std::int32_t bz = static_cast<std::int32_t>(rng() % 8192) * 4 - 16384;
    const Request r{&program, program.size(), bx, c.base_y, bz, input_form ? &inputs : nullptr};
    const OverlayResult o = run_overlay(r);
    double h = 0.0;
    const bool flat = ovref::flat_height(c.operands, c.base_y, h);
    // Acceptance is tested in both directions: the kernel must take a cell exactly when the
    // reference finds one height value for all of its rows, so a needless decline fails here just
    // as a wrong accept does.
    ASSERT_EQ(o.path != OverlayPath::declined, flat) << "base y " << c.base_y;
    std::string key = path_name(o.path);
    // Gives keys such as "outside dominance 1", so the paths are counted per dominance code.
    if (o.dominance != 0) key += " dominance " + std::to_string(o.dominance);
    ++seen[key];
    const Values expected = interpreted(r, !input_form);
    // Without this, two empty vectors would compare equal further down and the cell would pass
    // untested.
    ASSERT_FALSE(expected.empty());
    if (flat) {
      ASSERT_EQ(bits(o.values), bits(expected)) << path_name(o.path);
      // Channel `slot` starts at 128 * slot, so slot 2 begins at element 256. The literal form has
      // no channel and passes null.
      const Values defined =
          ovref::cell(c.operands, h, input_form ? inputs.data() + 128 * c.operands.slot : nullptr);
      ASSERT_EQ(bits(o.values), bits(defined)) << path_name(o.path);
    }
    // The router: the overlay, or the routes after it; the interpreted values either way.
    ASSERT_EQ(bits(routed(r)), bits(expected));
  }
  for (const char* p : {"declined", "fixed", "squeeze-only", "inside", "outside", "mixed"}) {
    bool any = false;
    // rfind with position 0 matches at the start of the key alone. That accepts the dominance
    // suffix and keeps "inside" from being found within "outside".
    for (const auto& [k, n] : seen) any = any || k.rfind(p, 0) == 0;
    EXPECT_TRUE(any) << "no realistic cell took the " << p << " path";
  }
}

// ---- crafted cells: every path, boundary values ----

ov::Operands base_operands() {
  // A cell the kernel accepts, which each crafted case then edits. With the guard not taken, the
  // coordinate is 1.25 + 0.5 * -0.5 = 1.0, beyond the last knot at 0.75. That knot's derivative is
  // 0 and its child a plain literal, so the spline gives 0.625 at every row.
  ov::Operands o;
  o.prefix = shaped::realistic_terrain(5, 20)[12];
  o.extra = {0.3, 0.5, 0.2, 0.6, 0.4, 0.1, 0.7, 0.35};
  o.cap = 0.45;
  o.left = 1.0;
  o.height_threshold = 0.0;  // the guard is not taken: the spline decides
  o.from_y = 100;
  o.to_y = 164;  // far above the cell: the gradient is `from` at every row
  o.from = 1.25;
  o.to = -1.0;
  o.first_shift = 0.5;
  o.second_shift = -0.5;  // shift -0.25, coordinate 1.0 at every row
  // One child per knot. The first and last derivatives are 0 and their children are literals,
  // which lets the spline be flat beyond both ends; the inner knot is free to have a slope and a
  // child that is not a literal.
  o.knots = {{-0.5f, 0.0f}, {0.0f, 0.3f}, {0.75f, 0.0f}};
  o.children = {{0.2}, {0.1, true, 0.05}, {0.625}};
  o.height_multiplier = 0.75;
  o.final_literal = 0.125;
  return o;
}

struct Case {
  std::string name;
  ov::Operands operands;
  std::int32_t base_y = 0;
};

// Crafted operands: the terrain choice and the bounds of the prefix decide the path.
std::vector<Case> path_cases() {
  std::vector<Case> cases;
  // Each case starts from a fresh base_operands(), so an edit in one case can't leak into the
  // next. What an edit doesn't touch keeps the base values, such as the cap of 0.45 and extra
  // corners from 0.1 to 0.7.
  auto with_prefix = [](std::string name, auto edit) {
    Case c{std::move(name), base_operands(), 0};
    edit(c.operands);
    return c;
  };
  // Eight equal corners interpolate to one value, which is what allows a fixed squeeze; the ramp
  // below changes sign between corners and has to be worked out row by row.
  const shaped::Corners flat_terrain{0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
  const shaped::Corners ramp{-0.4, 0.2, -0.1, 0.3, 0.5, -0.2, 0.1, 0.4};
  // Inside everywhere: choice corners inside [min, max).
  auto inside = [&](ov::Operands& o) {
    o.prefix.choice.fill(0.1);
    o.prefix.minimum = 0.0;
    o.prefix.maximum = 1.0;
    o.prefix.terrain = ramp;
    o.prefix.terrain_scale = 1.5;
  };
  // Every choice corner is 2.0, above the maximum of 1.0, so no position in the cell can fall
  // inside the range.
  auto outside = [&](ov::Operands& o) {
    o.prefix.choice.fill(2.0);
    o.prefix.minimum = 0.0;
    o.prefix.maximum = 1.0;
    o.prefix.terrain = ramp;
    o.prefix.terrain_scale = 1.5;
  };
  // The corners -0.5, 1.5 and -0.2 lie outside [0, 1) and the other five inside, so the bounds
  // taken from the corners can't settle the choice for the whole cell.
  auto mixed = [&](ov::Operands& o) {
    o.prefix.choice = {-0.5, 0.5, 0.2, 1.5, 0.1, -0.2, 0.9, 0.3};
    o.prefix.minimum = 0.0;
    o.prefix.maximum = 1.0;
    o.prefix.terrain = ramp;
    o.prefix.terrain_scale = 1.5;
  };
  cases.push_back(with_prefix("inside rows", [&](ov::Operands& o) {
    inside(o);
    o.prefix.inside_value = 0.1;
  }));
  // Sits exactly on the limit: (0.25 + 0) * 2 + 0 = 0.5 is expected to stay on the row path, and
  // the next case, a little above it, to leave that path.
  cases.push_back(with_prefix("inside, transform exactly 0.5: rows", [&](ov::Operands& o) {
    inside(o);
    o.prefix.inside_value = 0.25;
    o.add_before = 0.0;
    o.scale = 2.0;
    o.add_after = 0.0;  // T = 0.5
  }));
  cases.push_back(with_prefix("inside, transform above 0.5: squeeze-only", [&](ov::Operands& o) {
    inside(o);
    o.prefix.inside_value = 0.25;
    o.scale = 2.0;
    o.add_after = 0x1p-40;
  }));
  // Both halves become constants. The cap 0.05 is below the smallest extra corner, 0.1, so the
  // minimum is the cap everywhere; the terrain is 0.6 * 1.5 = 0.9 at every point, so its squeeze
  // is one value.
  cases.push_back(with_prefix("inside squeeze-only, fixed cap and squeeze: fixed",
                              [&](ov::Operands& o) {
                                inside(o);
                                o.prefix.inside_value = 3.0;
                                o.prefix.terrain = flat_terrain;
                                o.cap = 0.05;  // below every extra corner
                              }));
  // The terrain scales to -2 * 1.5 = -3, where the squeeze is saturated, and the extra corners are
  // all 0.25, below the cap of 0.45, so the minimum is 0.25 throughout.
  cases.push_back(with_prefix("fixed, saturated negative terrain, constant extra",
                              [&](ov::Operands& o) {
                                inside(o);
                                o.prefix.inside_value = 3.0;
                                o.prefix.terrain.fill(-2.0);
                                o.extra.fill(0.25);
                              }));
  // The terrain corners differ, but scaled by 1.5 they run from 3 to 8.25 and all saturate, so the
  // squeeze is still a constant. Unequal corners alone don't rule out the fixed path.
  cases.push_back(with_prefix("fixed, saturated positive terrain, input form",
                              [&](ov::Operands& o) {
                                inside(o);
                                o.prefix.inside_value = 3.0;
                                o.prefix.terrain = {2, 3, 4, 5, 2.5, 3.5, 4.5, 5.5};
                                o.cap = -1.0;
                                o.input_form = true;
                                o.slot = 1;
                              }));
  // The corners are all zero in value but not in sign. Results are compared in raw bits, so a zero
  // whose sign may differ can't be treated as one fixed value, and the rows must be computed.
  cases.push_back(with_prefix("zero extra corners, cap above: squeeze-only rows",
                              [&](ov::Operands& o) {
                                inside(o);
                                o.prefix.inside_value = 3.0;
                                o.prefix.terrain = flat_terrain;
                                o.extra = {0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0};
                                o.cap = 0.5;
                              }));
  // With the cap at -0.5 the minimum is the cap itself, whatever sign the interpolated zero has,
  // so the same zero corners now allow the fixed path.
  cases.push_back(with_prefix("zero extra corners, cap below: fixed", [&](ov::Operands& o) {
    inside(o);
    o.prefix.inside_value = 3.0;
    o.prefix.terrain = flat_terrain;
    o.extra.fill(0.0);
    o.cap = -0.5;
  }));
  // Ridge a is at least 3.0 at each corner while ridge b stays within 0.3 of zero, so a wins at
  // every point of the cell.
  cases.push_back(with_prefix("outside rows, ridge a dominant", [&](ov::Operands& o) {
    outside(o);
    o.prefix.ridge_a.fill(3.0);
    o.prefix.ridge_a[5] = 3.5;
    o.prefix.ridge_b = {0.1, -0.2, 0.3, 0.0, 0.2, -0.1, 0.05, 0.15};
    o.prefix.ridge_scale = 0.1;
    o.prefix.thickness = {-0.1, 0.0, 0.1, -0.05, 0.02, -0.02, 0.0, 0.05};
  }));
  // The dominant ridge is negative here: -3.0 wins by magnitude although it is the smaller signed
  // value.
  cases.push_back(with_prefix("outside rows, ridge b dominant", [&](ov::Operands& o) {
    outside(o);
    o.prefix.ridge_b.fill(-3.0);
    o.prefix.ridge_a = {0.1, -0.2, 0.3, 0.0, 0.2, -0.1, 0.05, 0.15};
    o.prefix.ridge_scale = 0.1;
  }));
  // Neither ridge wins everywhere: at the first corner a has 0.4 against 0.1, at the second b has
  // 0.5 against 0.2.
  cases.push_back(with_prefix("outside rows, no dominance", [&](ov::Operands& o) {
    outside(o);
    o.prefix.ridge_a = {0.4, -0.2, 0.3, 0.0, 0.2, -0.1, 0.05, 0.15};
    o.prefix.ridge_b = {-0.1, 0.5, 0.1, -0.3, 0.0, 0.25, -0.2, 0.1};
    o.prefix.ridge_scale = 0.2;
  }));
  cases.push_back(with_prefix("outside, noodle high: squeeze-only", [&](ov::Operands& o) {
    outside(o);
    o.prefix.thickness.fill(2.0);
    o.prefix.ridge_scale = 0.5;
  }));
  // Same noodle as the case before, but a scale of -1 turns the transform around: a larger noodle
  // now gives a smaller result, so a lower bound on the noodle no longer bounds the result from
  // below and the rows are needed.
  cases.push_back(with_prefix("outside, noodle high, scale below 0: rows", [&](ov::Operands& o) {
    outside(o);
    o.prefix.thickness.fill(2.0);
    o.scale = -1.0;
    o.add_after = 4.0;
  }));
  cases.push_back(with_prefix("outside, floor 1.0 needed", [&](ov::Operands& o) {
    outside(o);
    o.prefix.thickness.fill(2.0);
    o.add_before = -0.5;
    o.scale = 1.0;
    o.add_after = 0.0;  // T(0.5) = 0, T(1.0) = 0.5
  }));
  cases.push_back(with_prefix("mixed rows, dominance", [&](ov::Operands& o) {
    mixed(o);
    o.prefix.ridge_a.fill(-2.0);
    o.prefix.ridge_b.fill(0.5);
    o.prefix.inside_value = -0.2;
  }));
  cases.push_back(with_prefix("mixed rows", [&](ov::Operands& o) {
    mixed(o);
    o.prefix.inside_value = -0.2;
  }));
  // The choice still varies over the cell, yet it stops mattering once the inside value of 5.0 and
  // the noodle with thickness 2.0 are both high enough.
  cases.push_back(with_prefix("mixed, both sides high: squeeze-only", [&](ov::Operands& o) {
    mixed(o);
    o.prefix.inside_value = 5.0;
    o.prefix.thickness.fill(2.0);
  }));
  // Adds the two constants to the case above: equal terrain corners, and a cap of -3.0 that lies
  // below every extra corner.
  cases.push_back(with_prefix("mixed, both high, constant terrain: fixed", [&](ov::Operands& o) {
    mixed(o);
    o.prefix.inside_value = 5.0;
    o.prefix.thickness.fill(2.0);
    o.prefix.terrain = flat_terrain;
    o.cap = -3.0;
  }));
  // Terrain, cap and extra are all zeros of mixed sign, so the bits of the result depend on which
  // zero each minimum and each interpolation returns.
  cases.push_back(with_prefix("signed zeros in the terrain corners", [&](ov::Operands& o) {
    inside(o);
    o.prefix.inside_value = 3.0;
    o.prefix.terrain = {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};
    o.cap = -0.0;
    o.extra.fill(0.0);
    o.add_after = 0.0;
  }));
  // Height terms.
  cases.push_back(with_prefix("guard taken, filler bytes", [&](ov::Operands& o) {
    // Anything between 505 and the tail, here opcode-like junk (a truncated spline, op_end).
    o.height_threshold = 2.0;
    // The guard is taken because left, 1.0, is below the threshold of 2.0. These bytes are jumped
    // over and the height is left itself, so their content must have no effect on acceptance or on
    // values.
    o.filler = {0x19, 0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x1C, 0x0C};
    for (int k = 0; k < 48; ++k) o.filler.push_back(static_cast<std::uint8_t>(k * 37));
  }));
  // A comparison with NaN is false, so the guard is not taken and the spline is evaluated as in
  // the base cell.
  cases.push_back(with_prefix("NaN threshold: the spline decides", [&](ov::Operands& o) {
    o.height_threshold = kNaN;
  }));
  // The guard asks for left strictly below the threshold; equality must go to the spline.
  cases.push_back(with_prefix("left equal to the threshold: the spline decides",
                              [&](ov::Operands& o) { o.height_threshold = o.left; }));
  // The coordinate is -3.0 - 0.25 = -3.25, below the first knot at -0.5, so the first child's 0.2
  // applies. The last derivative of 0.2 is harmless, since no row reaches that end.
  cases.push_back(with_prefix("below the first flat knot", [&](ov::Operands& o) {
    o.from = -3.0;
    o.knots = {{-0.5f, 0.0f}, {0.0f, 0.3f}, {0.75f, 0.2f}};
  }));
  // With first_shift at 0 the coordinate is exactly 1.0, the location of the last knot. Equality
  // belongs to the last flat piece, so the height comes from the literal 0.625.
  cases.push_back(with_prefix("exactly at the last knot", [&](ov::Operands& o) {
    o.from = 1.0;
    o.first_shift = 0.0;
    o.knots = {{-0.5f, 0.0f}, {1.0f, 0.0f}};
    o.children = {{0.2}, {0.625}};
  }));
  // Eight is the largest knot count the kernel takes; nine is declined in the decline test. The
  // locations run from -0.7 to 0.7, so the coordinate 1.0 lies beyond the last one, and the child
  // at index 3 that isn't a literal is not reached.
  cases.push_back(with_prefix("eight knots", [&](ov::Operands& o) {
    o.knots.clear();
    o.children.clear();
    for (int j = 0; j < 8; ++j) {
      o.knots.push_back({-0.7f + 0.2f * j, j == 0 || j == 7 ? 0.0f : 0.1f});
      o.children.push_back({0.1 * j, j == 3, 0.01});
    }
  }));
  // The band runs downwards. At y = 0, t = (0 + 100) / -100 = -1 clamps to `from`, while at
  // INT_MIN t is large and the gradient clamps to `to`.
  cases.push_back(with_prefix("saturated gradient below its band", [&](ov::Operands& o) {
    o.from_y = -100;
    o.to_y = -200;
  }));
  return cases;
}

TEST(Overlay, CraftedCellsReachEveryPathWithTheInterpretedBits) {
  VH_REQUIRE_AVX2();
  const std::vector<double> inputs = ov::inputs(94, 2);
  std::map<OverlayPath, int> paths;
  std::map<int, int> dominance;
  for (const Case& c : path_cases()) {
    // In the base cell, whose band is 100 to 164, the rows of 0, -64 and INT_MIN lie below the
    // band and use `from`; those of 312 and the INT_MAX bases lie above it and use `to`, giving
    // coordinate -1.0 - 0.25 = -1.25, below the first knot. INT_MAX - 7 is the last base whose
    // eight rows all fit in 32 bits; from INT_MAX the upper rows do not.
    for (std::int32_t y : {0, -64, 312, INT_MAX - 7, INT_MAX, INT_MIN, INT_MIN + 3}) {
      const std::vector<std::uint8_t> program = ov::bytes(c.operands);
      const Request r{&program, program.size(), 7, y, -9, c.operands.input_form ? &inputs : nullptr};
      const OverlayResult o = run_overlay(r);
      ASSERT_NE(o.path, OverlayPath::declined) << c.name << " y " << y;
      ++paths[o.path];
      ++dominance[o.dominance];
      const Values expected = interpreted(r, !c.operands.input_form);
      ASSERT_EQ(bits(o.values), bits(expected)) << c.name << " y " << y;
      // Written by flat_height, whose success is asserted before the value is used.
      double h;
      ASSERT_TRUE(ovref::flat_height(c.operands, y, h)) << c.name;
      const Values defined = ovref::cell(c.operands, h,
                                         c.operands.input_form ? inputs.data() + 128 * c.operands.slot
                                                               : nullptr);
      ASSERT_EQ(bits(o.values), bits(defined)) << c.name << " y " << y;
      ASSERT_EQ(bits(routed(r)), bits(expected)) << c.name;
    }
  }
  for (OverlayPath p : {OverlayPath::fixed, OverlayPath::squeeze_only, OverlayPath::inside,
                        OverlayPath::outside, OverlayPath::mixed}) {
    EXPECT_GT(paths[p], 0) << path_name(p);
  }
  // Counted over the whole table, so the crafted cases must yield each of the two dominance codes
  // at least once.
  EXPECT_GT(dominance[1], 0);
  EXPECT_GT(dominance[2], 0);
}

TEST(Overlay, PathsOfCraftedCells) {
  VH_REQUIRE_AVX2();
  // Pins single cases to a path, where the test above just asks that each path be reached by some
  // case. Keys must repeat the case names letter for letter, because the lookup goes by name and a
  // case not listed here is skipped.
  const std::map<std::string, OverlayPath> want = {
      {"inside rows", OverlayPath::inside},
      {"inside, transform exactly 0.5: rows", OverlayPath::inside},
      {"inside, transform above 0.5: squeeze-only", OverlayPath::squeeze_only},
      {"inside squeeze-only, fixed cap and squeeze: fixed", OverlayPath::fixed},
      {"fixed, saturated negative terrain, constant extra", OverlayPath::fixed},
      {"fixed, saturated positive terrain, input form", OverlayPath::fixed},
      {"zero extra corners, cap above: squeeze-only rows", OverlayPath::squeeze_only},
      {"zero extra corners, cap below: fixed", OverlayPath::fixed},
      {"outside rows, ridge a dominant", OverlayPath::outside},
      {"outside, noodle high: squeeze-only", OverlayPath::squeeze_only},
      {"outside, noodle high, scale below 0: rows", OverlayPath::outside},
      {"outside, floor 1.0 needed", OverlayPath::squeeze_only},
      {"mixed rows", OverlayPath::mixed},
      {"mixed, both sides high: squeeze-only", OverlayPath::squeeze_only},
      {"mixed, both high, constant terrain: fixed", OverlayPath::fixed},
  };
  const std::vector<double> inputs = ov::inputs(95, 2);
  for (const Case& c : path_cases()) {
    const auto it = want.find(c.name);
    if (it == want.end()) continue;
    const std::vector<std::uint8_t> program = ov::bytes(c.operands);
    // The inputs are passed for the literal cases as well, which do not read them; one request
    // form then serves every case.
    const Request r{&program, program.size(), 0, 0, 0, &inputs};
    // Compares the names rather than the enum values, so that a failure prints readable paths.
    EXPECT_EQ(path_name(run_overlay(r).path), std::string(path_name(it->second))) << c.name;
  }
}

// ---- the steps on their own ----

TEST(Overlay, FixedCapTable) {
  struct Row {
    shaped::Corners corners;
    double cap;
    bool present;
    double value;
  };
  // The smallest normal double, 2^-1022, used as the margin: with corners at 0 a cap of -2^-1022
  // is not far enough below to count as the minimum everywhere, while twice that is.
  const double low = 0x1p-1022;
  const Row rows[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0, false, 0},                // zero corners, cap not below
      {{0, 0, 0, 0, 0, 0, 0, 0}, -low * 2, true, -low * 2},      // below the margin
      {{0, 0, 0, 0, 0, 0, 0, 0}, -low, false, 0},                // inside the margin
      {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.7, true, 0.5},  // constant: min(first, cap)
      {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.2, true, 0.2},  // cap below the bound
      {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.5, true, 0.5},
      {{0.1, 0.9, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0.5, false, 0},  // straddles the cap
      {{0.1, 0.9, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0.05, true, 0.05},
      {{1e100, 1e100, 1e100, 1e100, 1e100, 1e100, 1e100, 1e100}, 1e100, true, 1e100},
  };
  for (const Row& r : rows) {
    double corners[8];
    std::memcpy(corners, r.corners.data(), sizeof corners);
    double v = kPoison;
    // When no fixed value exists the output argument must stay as it was, which the poison
    // comparison below checks.
    ASSERT_EQ(kernel::fixedCap(corners, r.cap, v), r.present) << r.cap;
    if (r.present) EXPECT_EQ(shaped::bits(v), shaped::bits(r.value)) << r.cap;
    if (!r.present) EXPECT_EQ(shaped::bits(v), shaped::bits(kPoison));
  }
}

TEST(Overlay, FixedSqueezeTable) {
  VH_REQUIRE_AVX2();
  struct Row {
    shaped::Corners terrain;
    double scale;
    bool present;
    double value;
  };
  // Two ways to a constant squeeze: equal corners, as in 0.5 * 1, or all corners saturated on the
  // same side, as with 2 to 6. A scale of -1 moves the latter to the negative side. Corners of
  // -0.0 are equal but have no fixed result, and 0.1 with 0.2 is neither equal nor saturated. The
  // value in an absent row is not read.
  const Row rows[] = {
      {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 1.0, true, ref::squeeze(0.5)},
      {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 4.0, true, shaped::kPositiveSqueeze},
      {{-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0}, 1.0, false, 0},
      {{-3, -2, -4, -5, -2, -3, -2.5, -6}, 1.0, true, shaped::kNegativeSqueeze},
      {{3, 2, 4, 5, 2, 3, 2.5, 6}, 1.0, true, shaped::kPositiveSqueeze},
      {{3, 2, 4, 5, 2, 3, 2.5, 6}, -1.0, true, shaped::kNegativeSqueeze},
      {{0.1, 0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0, false, 0},
  };
  for (const Row& r : rows) {
    // The other operands come from a realistic cell, so only the corners and the scale decide the
    // outcome; the bytes hold the prefix alone.
    shaped::TerrainOperands t = shaped::realistic_terrain(3, 1)[0];
    t.terrain = r.terrain;
    t.terrain_scale = r.scale;
    const std::vector<std::uint8_t> program = shaped::prefix_bytes(t);
    double v = kPoison;
    ASSERT_EQ(kernel::fixedSqueeze(program.data(), v), r.present) << r.scale;
    if (r.present) EXPECT_EQ(shaped::bits(v), shaped::bits(r.value));
  }
}

TEST(Overlay, FlatHeightTermFormsRowsInDoubleAtTheIntLimits) {
  VH_REQUIRE_AVX2();
  // A band [INT_MAX - 3, INT_MAX + ...): a 32-bit y + dy would wrap for the top rows of the cell.
  ov::Operands o = base_operands();
  o.from_y = INT_MAX - 3;
  o.to_y = INT_MAX;
  o.from = -1.0;
  o.to = 1.0;
  // Makes the shift zero, so the spline's coordinate is the gradient itself and the values in the
  // notes below can be compared with the knots directly.
  o.first_shift = 0.0;
  o.knots = {{-2.0f, 0.0f}, {0.5f, 0.0f}};
  o.children = {{0.2}, {0.7}};
  ov::Layout layout;
  const std::vector<std::uint8_t> program = ov::bytes(o, &layout);
  double h = kPoison;
  // Rows INT_MAX - 7 .. INT_MAX: t runs from -4/3 to 1, so the coordinates straddle.
  EXPECT_FALSE(kernel::flatHeightTerm(program.data(), program.size(), INT_MAX - 7, layout.tail, h));
  // Rows INT_MAX .. INT_MAX + 7 (as doubles): t = 1 .. 8/3, the gradient is `to` = 1 > 0.5.
  ASSERT_TRUE(kernel::flatHeightTerm(program.data(), program.size(), INT_MAX, layout.tail, h));
  // The literal 0.7 passes through a float: 0.7f widened to double has other bits than the double
  // 0.7, and the raw comparison tells them apart.
  EXPECT_EQ(shaped::bits(h), shaped::bits(static_cast<double>(0.7f)));
  // Far below: `from` = -1 < 0.5, not below -2, straddles nothing but is no edge: declined.
  EXPECT_FALSE(kernel::flatHeightTerm(program.data(), program.size(), INT_MIN, layout.tail, h));
  const std::vector<double> none;
  // The same three bases through the whole kernel. It may decline, but what it accepts must match,
  // and the router must give the interpreted bits either way.
  for (std::int32_t y : {INT_MAX - 7, INT_MAX, INT_MIN}) {
    const Request r{&program, program.size(), 0, y, 0, nullptr};
    const OverlayResult res = run_overlay(r);
    const Values expected = interpreted(r, true);
    if (res.path != OverlayPath::declined) {
      EXPECT_EQ(bits(res.values), bits(expected)) << y;
    }
    EXPECT_EQ(bits(routed(r)), bits(expected)) << y;
  }
}

// ---- declines ----

struct Mutation {
  // One edit of an accepted program. The layout describes the bytes before the edit; the two
  // lengths come in at full size and may be lowered to cut the program or the inputs short.
  std::string name;
  // Edits the program bytes (and may change the length or the inputs passed).
  std::function<void(std::vector<std::uint8_t>&, const ov::Layout&, std::size_t& length,
                     std::size_t& input_length)>
      edit;
};

void set_byte(std::vector<std::uint8_t>& b, std::size_t at, std::uint8_t v) { b[at] = v; }

TEST(Overlay, DeclinesWriteNothingAndTheRouterInterprets) {
  VH_REQUIRE_AVX2();
  const std::vector<double> inputs = ov::inputs(96, 3);
  std::vector<Mutation> mutations;
  // Every opcode byte the kernel tests, and the guard kind.
  for (std::size_t at : {376, 385, 386, 395, 396, 405, 406, 407, 416, 481, 482, 491, 492, 505, 530,
                         539, 548, 549, 550}) {
    // (No noise opcode: interpretation would read octave lists at addresses made of operand bytes.)
    for (std::uint8_t v : {0, 3, 12, 19, 255}) {
      mutations.push_back({"byte " + std::to_string(at) + " = " + std::to_string(v),
                           [at, v](auto& b, const ov::Layout&, std::size_t&, std::size_t&) {
                             // A byte that already holds v gets v ^ 0x80 instead (12 becomes 140),
                             // so each of these mutations really changes the program.
                             set_byte(b, at, b[at] != v ? v : static_cast<std::uint8_t>(v ^ 0x80));
                           }});
    }
  }
  // Offsets 1 to 8 of the tail are missing because they hold the height multiplier, an 8-byte
  // operand that has its own mutations below.
  for (std::size_t from_tail : {0, 9, 10, 11, 12}) {
    mutations.push_back({"tail + " + std::to_string(from_tail),
                         [from_tail](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                           b[l.tail + from_tail] ^= 0x40;
                         }});
  }
  mutations.push_back({"byte L - 2", [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         b[l.length - 2] = 4;
                       }});
  mutations.push_back({"byte L - 1", [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         b[l.length - 1] = 3;
                       }});
  // The spline's point groups and the bytes after it (three knots: groups from byte 579).
  mutations.push_back({"byte tail - 1 (op_min)", [](auto& b, const ov::Layout& l, std::size_t&,
                                                    std::size_t&) { b[l.tail - 1] = 13; }});
  mutations.push_back({"byte tail - 2 (op_spline_end)", [](auto& b, const ov::Layout& l,
                                                           std::size_t&, std::size_t&) {
                         b[l.tail - 2] = 27;
                       }});
  // The offset follows from the base cell's three knots: the count is at 551 and takes 4 bytes,
  // the knots take 3 * 8 = 24, and 551 + 4 + 24 = 579. Changing the number of knots in
  // base_operands moves it.
  mutations.push_back({"first point group opcode", [](auto& b, const ov::Layout&, std::size_t&,
                                                      std::size_t&) { b[579] = 27; }});
  mutations.push_back({"first point group index", [](auto& b, const ov::Layout&, std::size_t&,
                                                     std::size_t&) { ov::set_u32(b, 580, 1); }});
  mutations.push_back({"first point group end", [](auto& b, const ov::Layout&, std::size_t&,
                                                   std::size_t&) { ov::set_u32(b, 584, 0xFFFFFFF0u); }});
  // The last group is the 19 bytes before the two at tail - 2 and tail - 1. Its opcode, index and
  // end take 1 + 4 + 4 = 9 bytes, so the literal's opcode is at + 9 and its value at + 10.
  mutations.push_back({"edge group's literal opcode", [](auto& b, const ov::Layout& l,
                                                         std::size_t&, std::size_t&) {
                         b[l.tail - 2 - 19 + 9] = 3;
                       }});
  mutations.push_back({"edge group's literal NaN", [](auto& b, const ov::Layout& l, std::size_t&,
                                                      std::size_t&) {
                         ov::set_f64(b, l.tail - 2 - 19 + 10, kNaN);
                       }});
  // Eight is an accepted count, but eight knots would fill 64 bytes and put the first group at 555
  // + 64 = 619, which doesn't agree with the three groups present.
  mutations.push_back({"knot count 8 over three groups",
                       [](auto& b, const ov::Layout&, std::size_t&, std::size_t&) {
                         ov::set_u32(b, 551, 8u);
                       }});
  // The guard end.
  for (std::uint32_t t : {0u, 505u, 0xFFFFFFFFu, 0x80000000u}) {
    mutations.push_back({"tail " + std::to_string(t),
                         [t](auto& b, const ov::Layout&, std::size_t&, std::size_t&) {
                           ov::set_u32(b, 501, t);
                         }});
  }
  // The input form's tail is 13 + 4 + 2 = 19 bytes, so moving its start back by one gives 20. In
  // the literal form the same edit turns 23 into 24. Neither is an accepted tail length.
  mutations.push_back({"L - tail = 20", [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         ov::set_u32(b, 501, static_cast<std::uint32_t>(l.tail - 1));
                       }});
  mutations.push_back({"tail = L", [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         ov::set_u32(b, 501, static_cast<std::uint32_t>(l.length));
                       }});
  // Lowers the length alone; the vector keeps its last byte.
  mutations.push_back({"length one short", [](auto&, const ov::Layout&, std::size_t& length,
                                              std::size_t&) { --length; }});
  // Operands.
  for (std::size_t at : {377, 387, 397, 408, 417, 417 + 56, 483}) {
    for (double v : {kNaN, kInf, -kInf, shaped::kAboveBound}) {
      if (at == 483 && v == shaped::kAboveBound) continue;  // `left` needs only to be finite
      mutations.push_back({"operand " + std::to_string(at) + " = " + std::to_string(v),
                           [at, v](auto& b, const ov::Layout&, std::size_t&, std::size_t&) {
                             ov::set_f64(b, at, v);
                           }});
    }
  }
  mutations.push_back({"prefix corner NaN", [](auto& b, const ov::Layout&, std::size_t&,
                                               std::size_t&) { ov::set_f64(b, 1 + 8 * 3, kNaN); }});
  // The guarded height term.
  mutations.push_back({"from_y = to_y", [](auto& b, const ov::Layout&, std::size_t&, std::size_t&) {
                         std::memcpy(b.data() + 510, b.data() + 506, 4);
                       }});
  // Both ends are finite, but their difference of 2e308 is beyond the largest double, about
  // 1.8e308, and becomes infinite.
  mutations.push_back({"to - from overflows", [](auto& b, const ov::Layout&, std::size_t&,
                                                 std::size_t&) {
                         ov::set_f64(b, 514, -1e308);
                         ov::set_f64(b, 522, 1e308);
                       }});
  // The product of the two factors is 1e400, which overflows although each factor is finite.
  mutations.push_back({"shift overflows", [](auto& b, const ov::Layout&, std::size_t&,
                                             std::size_t&) {
                         ov::set_f64(b, 531, 1e200);
                         ov::set_f64(b, 540, 1e200);
                       }});
  // The values on either side of the accepted range of 2 to 8, and the largest unsigned count.
  for (std::uint32_t n : {0u, 1u, 9u, 0xFFFFFFFFu}) {
    mutations.push_back({"knot count " + std::to_string(n),
                         [n](auto& b, const ov::Layout&, std::size_t&, std::size_t&) {
                           ov::set_u32(b, 551, n);
                         }});
  }
  // Input form.
  mutations.push_back({"input form without inputs",
                       [](auto&, const ov::Layout&, std::size_t&, std::size_t& n) { n = 0; }});
  // With three channels the slot becomes 384 / 128 = 3, one past the last valid slot 2. The
  // literal form has no slot, so its final literal is made NaN to keep the mutation meaningful
  // there.
  mutations.push_back({"slot = input_length / 128",
                       [](auto& b, const ov::Layout& l, std::size_t&, std::size_t& n) {
                         if (b[l.tail + 12] == 29) ov::set_u32(b, l.tail + 13, static_cast<std::uint32_t>(n / 128));
                         else ov::set_f64(b, l.tail + 13, kNaN);
                       }});
  // A slot this large would wrap if its channel offset were worked out in 32 bits; it must be
  // declined, not read from a wrapped position.
  mutations.push_back({"slot 2^32 - 1",
                       [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         if (b[l.tail + 12] == 29) ov::set_u32(b, l.tail + 13, 0xFFFFFFFFu);
                         else ov::set_f64(b, l.tail + 13, kInf);
                       }});
  // Each operand is finite and in order by itself: 1e300 is below the threshold of 1e301, so the
  // guard is taken and H = 1e300. The product with 1e10 is what overflows.
  mutations.push_back({"height term overflows",
                       [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         ov::set_f64(b, 483, 1e300);  // the guard taken: H = left
                         ov::set_f64(b, 493, 1e301);
                         ov::set_f64(b, l.tail + 1, 1e10);
                       }});
  mutations.push_back({"height multiplier NaN",
                       [](auto& b, const ov::Layout& l, std::size_t&, std::size_t&) {
                         ov::set_f64(b, l.tail + 1, kNaN);
                       }});

  // Operand edits that make the height term not flat (they are whole-program changes).
  struct Variant {
    std::string name;
    std::function<void(ov::Operands&)> edit;
  };
  // At the tested base y of 8 an unchanged band leaves the coordinate at 1.0, past the last knot,
  // hence the edits to back(). The first variant runs from -1 - 0.25 = -1.25 at row 8 to 2 - 0.25
  // = 1.75 at row 14, crossing all knots. In the last one 1e300 exceeds the float range of about
  // 3.4e38.
  const std::vector<Variant> variants = {
      {"straddles a knot", [](ov::Operands& o) { o.from_y = 6; o.to_y = 14; o.from = -2.0; o.to = 2.0; }},
      {"edge derivative not 0", [](ov::Operands& o) { o.knots.back().derivative = 0.1f; }},
      {"edge child not a literal", [](ov::Operands& o) { o.children.back().pair = true; }},
      {"knots decreasing", [](ov::Operands& o) { o.knots = {{0.5f, 0.0f}, {0.1f, 0.0f}}; o.children.resize(2); }},
      {"NaN knot", [](ov::Operands& o) { o.knots[1].location = std::nanf(""); }},
      {"edge literal NaN", [](ov::Operands& o) { o.children.back().literal = kNaN; }},
      {"edge literal too large for f32", [](ov::Operands& o) { o.children.back().literal = 1e300; }},
  };

  int checked = 0;
  for (bool input_form : {false, true}) {
    ov::Operands base = base_operands();
    base.input_form = input_form;
    // The last of the three channels, so any loss of input length makes the slot invalid.
    base.slot = 2;
    ov::Layout layout;
    const std::vector<std::uint8_t> good = ov::bytes(base, &layout);
    {
      const Request r{&good, good.size(), 1, 8, 2, &inputs};
      // The unedited program must be accepted, otherwise the declines below would prove nothing
      // about the edits.
      ASSERT_NE(run_overlay(r).path, OverlayPath::declined);
    }
    auto check = [&](const std::string& name, std::vector<std::uint8_t> program, std::size_t length,
                     std::size_t input_length) {
      SCOPED_TRACE(name + (input_form ? " (input form)" : " (literal form)"));
      // A copy cut to the requested length. The request points at this copy and at the by-value
      // program, both of which live until the check ends.
      std::vector<double> channel(inputs.begin(), inputs.begin() + input_length);
      const Request r{&program, length, 1, 8, 2, &channel};
      const OverlayResult o = run_overlay(r);
      EXPECT_EQ(o.path, OverlayPath::declined);
      // May be empty when the edit broke the program for interpretation too; the router must then
      // fail as well.
      const Values expected = interpreted(r, !input_form);
      EXPECT_EQ(bits(routed(r)), bits(expected));
      ++checked;
    };
    for (const Mutation& m : mutations) {
      std::vector<std::uint8_t> program = good;
      std::size_t length = program.size();
      std::size_t input_length = inputs.size();
      m.edit(program, layout, length, input_length);
      // An edit that changed neither bytes nor lengths would leave an acceptable program and fail
      // the check for a wrong reason.
      if (program == good && length == good.size() && input_length == inputs.size()) continue;
      // The literal form doesn't need inputs, so taking them away is no ground for it to decline.
      if (m.name == "input form without inputs" && !input_form) continue;
      check(m.name, program, length, input_length);
    }
    for (const Variant& v : variants) {
      ov::Operands o = base;
      v.edit(o);
      check(v.name, ov::bytes(o), ov::bytes(o).size(), inputs.size());
    }
    // The last accepted slot.
    if (input_form) {
      std::vector<std::uint8_t> program = good;
      ov::set_u32(program, layout.tail + 13, 2);
      std::vector<double> channel(inputs.begin(), inputs.begin() + 3 * 128);
      const Request r{&program, program.size(), 1, 8, 2, &channel};
      const OverlayResult o = run_overlay(r);
      ASSERT_NE(o.path, OverlayPath::declined);
      EXPECT_EQ(bits(o.values), bits(interpreted(r, false)));
      // 383 values hold two whole channels, so slot 2, which needs elements 256 to 383, must be
      // declined over a single missing value.
      channel.resize(2 * 128 + 127);  // no longer a whole third channel
      const Request shorter{&program, program.size(), 1, 8, 2, &channel};
      EXPECT_EQ(run_overlay(shorter).path, OverlayPath::declined);
    }
  }
  // Keeps the skips above from quietly emptying the test. The opcode bytes alone give 19 * 5 = 95
  // mutations in each form.
  EXPECT_GT(checked, 100);
}

TEST(Overlay, MinimumLengthAndTheRouterThreshold) {
  VH_REQUIRE_AVX2();
  // The guard taken: filler bytes set the length.
  for (std::size_t length : {574u, 575u, 576u, 577u}) {
    ov::Operands o = base_operands();
    o.height_threshold = 2.0;
    // 505 bytes precede the filler and the literal form's tail takes 23, so length 575 needs 47
    // filler bytes. The guard is taken, so they are jumped over and just set the length.
    o.filler.assign(length - 505 - 23, 0x5A);
    const std::vector<std::uint8_t> program = ov::bytes(o);
    ASSERT_EQ(program.size(), length);
    const Request r{&program, program.size(), 0, 16, 0, nullptr};
    const OverlayResult res = run_overlay(r);
    // 575 is the shortest program the kernel takes. The one of 574 bytes is still valid for
    // interpretation, so the router must answer it by another route.
    EXPECT_EQ(res.path != OverlayPath::declined, length >= 575) << length;
    const Values expected = interpreted(r, true);
    ASSERT_FALSE(expected.empty());
    if (!res.values.empty()) EXPECT_EQ(bits(res.values), bits(expected)) << length;
    EXPECT_EQ(bits(routed(r)), bits(expected)) << length;
  }
}

TEST(Overlay, ResultsDoNotDependOnThreadOrEarlierCalls) {
  VH_REQUIRE_AVX2();
  const std::vector<double> inputs = ov::inputs(97, 3);
  const std::vector<ov::OverlayCell> set = ov::realistic(98, 400);
  std::vector<std::vector<std::uint8_t>> programs;
  for (const auto& c : set) programs.push_back(ov::bytes(c.operands));
  // Runs the whole set forwards or backwards but stores each result under its own index, so both
  // orders can be compared element by element. A declined cell keeps its poison and must do so in
  // every run.
  auto run_all = [&](bool reversed) {
    std::vector<Values> out(set.size());
    for (std::size_t k = 0; k < set.size(); ++k) {
      const std::size_t i = reversed ? set.size() - 1 - k : k;
      Values v(128, kPoison);
      vornhalite_terrain_overlay_avx2(programs[i].data(), programs[i].size(), set[i].base_y,
                                      inputs.data(), inputs.size(), v.data());
      out[i] = v;
    }
    return out;
  };
  const std::vector<Values> first = run_all(false);
  // Sized before the threads start, so each writes to its own element and the outer vector isn't
  // reallocated under them.
  std::vector<std::vector<Values>> threads(4);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads.size(); ++t) {
    // Odd threads run backwards, so cells follow different predecessors than in the first run;
    // state left over from an earlier call would show up as different bits.
    pool.emplace_back([&, t] { threads[t] = run_all(t % 2 == 1); });
  }
  // All threads must finish before their results are read below, where the assertions run on the
  // main thread.
  for (auto& th : pool) th.join();
  for (const auto& r : threads) {
    for (std::size_t i = 0; i < set.size(); ++i) ASSERT_EQ(bits(r[i]), bits(first[i])) << i;
  }
}

}  // namespace
