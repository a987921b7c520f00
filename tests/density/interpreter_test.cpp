// The single-point density interpreter, both instances, on a table of hand-built programs: the
// structural checks of the format (stack and frame bounds, operand truncation, jump windows,
// operand value sets, the end rule), the value rules of the opcodes at their edges (signed zeros,
// NaN, infinities), splines whose interval slot was overwritten by child code, the memo and the
// inputs. Every case runs on each instance with the program in a buffer of exactly its length; a
// failed case must leave the output untouched, and the instances must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/density_builder.hpp"
#include "density/support.hpp"
#include "support/octave_lists.hpp"
#include "support/units.hpp"

namespace {

using vh_test::density::bits;
using vh_test::density::Builder;
using vh_test::density::Call;
using vh_test::density::instances;
using vh_test::density::run;
using vh_test::density::same_value;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One program with its inputs, memo and position, and the outcome expected from every instance.
// value means nothing when ok is false.
struct Case {
  std::string name;
  Call call;
  bool ok;
  double value;  // when ok; compared in raw bits (any NaN matches any NaN)
};

// Sets only the program; the rest of the Call keeps its defaults, and cases that need inputs,
// slots or a y set them on the returned copy.
Call program_of(const Builder& b) {
  Call c;
  c.program = b.bytes;
  return c;
}

Case value_case(std::string name, const Builder& b, double value) {
  return {std::move(name), program_of(b), true, value};
}
Case fail_case(std::string name, const Builder& b) {
  return {std::move(name), program_of(b), false, 0.0};
}

// [const a][const b][op][end]
Builder binary(double a, double b, std::uint8_t op) {
  Builder p;
  p.constant(a);
  p.constant(b);
  p.op(op);
  p.end();
  return p;
}
Builder unary(double a, std::uint8_t op) {
  Builder p;
  p.constant(a);
  p.op(op);
  p.end();
  return p;
}
Builder clamp_of(double v, double minimum, double maximum) {
  Builder p;
  p.constant(v);
  p.clamp(minimum, maximum);
  p.end();
  return p;
}

// n literals 1.0 and n - 1 additions.
Builder pushes(std::size_t n) {
  // All literals are pushed before the first addition, so the stack really reaches depth n. The
  // additions then reduce it to the single value op_end demands, which is n.
  Builder p;
  for (std::size_t i = 0; i < n; ++i) p.constant(1.0);
  for (std::size_t i = 1; i < n; ++i) p.add();
  p.end();
  return p;
}

// `below` literals, then a spline on a coordinate of 0.5 with the given children, then one add
// per literal below.
Builder spline_over(std::size_t below, const std::vector<Builder::Knot>& knots,
                    const std::vector<double>& children) {
  Builder p;
  // The literals are zeros, so they fill the stack without changing the sum at the end. With the
  // coordinate on top, the spline begins on below + 1 values.
  for (std::size_t i = 0; i < below; ++i) p.constant(0.0);
  p.constant(0.5);
  p.literal_spline(knots, children);
  for (std::size_t i = 0; i < below; ++i) p.add();
  p.end();
  return p;
}

// A range choice on `input` with literal branches.
Builder range_of(double input, double minimum, double maximum, double inside, double outside) {
  Builder p;
  p.constant(input);
  // Both jump targets are unknown when the instruction is written. They are patched once the
  // branches stand: outside to the first byte behind op_range_inside_end, end to the byte behind
  // op_range_end.
  const std::size_t r = p.range_begin(minimum, maximum);
  p.constant(inside);
  p.range_inside_end();
  const std::size_t out = p.size();
  p.constant(outside);
  p.range_end();
  p.patch_range(r, static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(p.size()));
  p.end();
  return p;
}

Builder y_gradient_at(std::int32_t from_y, std::int32_t to_y, double from, double to) {
  Builder p;
  // The value depends on the y of the call, which the caller has to set.
  p.y_gradient(from_y, to_y, from, to);
  p.end();
  return p;
}

// [const v][guard kind bound -> after the op_mul_or_zero][const other][op_mul_or_zero][end]
Builder guarded_product(double v, std::uint8_t kind, double bound, double other) {
  Builder p;
  p.constant(v);
  const std::size_t g = p.guard(kind, bound);
  p.constant(other);
  p.mul_or_zero();
  // The end lies behind op_mul_or_zero, so a taken guard skips both the second literal and the
  // product, and one value is left on either path.
  p.patch_guard(g, static_cast<std::uint32_t>(p.size()));
  p.end();
  return p;
}

// The spline value of the format's definition, every step in f32.
float spline_value(const std::vector<Builder::Knot>& k, std::ptrdiff_t interval, float c,
                   float left, float right) {
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(k.size()) - 1;
  // Inside the knots the value is a cubic through both children. At t = 0 the terms d * t and q
  // vanish and left remains; at t = 1 q is 0 again and the result is right up to rounding. Both
  // derivatives are scaled by the width w of the interval.
  if (interval >= 0 && interval < last) {
    const auto& a = k[static_cast<std::size_t>(interval)];
    const auto& b = k[static_cast<std::size_t>(interval) + 1];
    const float w = b.location - a.location;
    const float t = (c - a.location) / w;
    const float d = right - left;
    const float aa = a.derivative * w - d;
    const float bb = d - w * b.derivative;
    const float p = d * t + left;
    const float q = (1.0f - t) * t;
    // The order of operations is part of the expected value, because the cases compare bits.
    // Rearranging this line or widening it to double would change the rounding.
    return ((bb - aa) * t + aa) * q + p;
  }
  // Interval -1 uses the first knot, and an interval at or beyond the last knot uses the last one.
  // In both cases left is the value of that knot.
  const auto& e = k[interval < 0 ? 0 : static_cast<std::size_t>(last)];
  // A derivative of zero returns left without any multiplication, so a NaN or infinite coordinate
  // does not reach the result.
  return e.derivative == 0.0f ? left : (c - e.location) * e.derivative + left;
}

// Locations 0, 1 and 2. The last derivative is 0, which makes the spline flat above 2 and gives a
// finite value there even for a NaN coordinate.
const std::vector<Builder::Knot> three_knots{{0.0f, 1.0f}, {1.0f, 0.5f}, {2.0f, 0.0f}};

// A spline at 1.5 (interval 1) whose child of knot 1 pops down to the interval slot, multiplies
// it by x (it held 1) and pushes a, b, d, so that the frame's stack test passes with the interval
// slot holding x; knot 2's child is e.
Builder interval_overwrite(double x, double a, double b, double d, double e) {
  Builder p;
  p.constant(1.5);
  p.spline_begin(three_knots);
  const std::size_t p1 = p.spline_point(1);
  // The slots above the coordinate are the interval 1, then left and right, both still 0. The
  // first op_add joins left and right, the second adds that 0 to the interval, which leaves 1 on
  // top.
  p.add();
  p.add();
  p.constant(x);
  // 1 * x is x, so the interval slot now holds exactly the value under test.
  p.mul();
  // a and b take the places of left and right, and d on top is the child's result. The depth is
  // again what a regular child leaves, so op_spline_point_end accepts it.
  p.constant(a);
  p.constant(b);
  p.constant(d);
  p.spline_point_end();
  p.patch_point(p1, static_cast<std::uint32_t>(p.size()));
  // Whether this child runs, and where its value goes, depends on the overwritten interval and no
  // longer on the coordinate.
  const std::size_t p2 = p.spline_point(2);
  p.constant(e);
  p.spline_point_end();
  p.patch_point(p2, static_cast<std::uint32_t>(p.size()));
  p.spline_end();
  p.end();
  return p;
}

std::vector<Case> structural_cases() {
  std::vector<Case> cases;
  cases.push_back({"empty program", Call{}, false, 0.0});
  {
    // op_end accepts exactly one value on the stack; this program has none, and a later one has
    // two.
    Builder p;
    p.end();
    cases.push_back(fail_case("only op_end", p));
  }
  {
    Builder p;
    p.constant(2.5);
    p.end();
    cases.push_back(value_case("constant", p, 2.5));
    // Bytes behind the final op_end are accepted only when the call has cache slots, since
    // subroutines live there. The added byte is never executed, so the value stays 2.5.
    Builder q = p;
    q.op(0);
    cases.push_back(fail_case("trailing byte without cache slots", q));
    Case with = value_case("trailing byte with a cache slot", q, 2.5);
    with.call.slots = 1;
    cases.push_back(with);
  }
  // The stack holds 64 values. The first program fills it completely, the second needs one place
  // more.
  cases.push_back(value_case("64 pushes", pushes(64), 64.0));
  cases.push_back(fail_case("65 pushes", pushes(65)));
  {
    Builder p;
    p.constant(1.0);
    p.constant(1.0);
    p.end();
    cases.push_back(fail_case("two values at op_end", p));
  }
  {
    // Without op_end the code runs past its last byte, and one value on the stack does not make up
    // for that.
    Builder p;
    p.constant(1.0);
    cases.push_back(fail_case("running off the end", p));
  }
  // The literal and op_end around the opcode form a valid program by themselves, so an instance
  // that skipped an unknown opcode would succeed and be noticed.
  for (int op : {35, 36, 200, 255}) {
    Builder p;
    p.constant(1.0);
    p.op(static_cast<std::uint8_t>(op));
    p.end();
    cases.push_back(fail_case("opcode " + std::to_string(op), p));
  }
  for (std::uint8_t op : {3, 4, 12, 13, 20}) {
    Builder p;
    p.constant(1.0);
    p.op(op);
    p.end();
    cases.push_back(fail_case("binary opcode " + std::to_string(op) + " on one value", p));
  }
  // The literal comes after the opcode. If the check for an operand were missing, the stack could
  // still end with one value and hide it.
  for (std::uint8_t op : {6, 7, 8, 9, 10, 11, 31}) {
    Builder p;
    p.op(op);
    p.constant(1.0);
    p.end();
    cases.push_back(fail_case("unary opcode " + std::to_string(op) + " on an empty stack", p));
  }
  {
    Builder p;
    p.constant(1.0);
    p.constant(2.0);
    p.range_select(0.0, 1.0);
    p.end();
    cases.push_back(fail_case("op_range_select on two values", p));
  }
  // Range choices.
  cases.push_back(value_case("range inside", range_of(0.5, 0.0, 1.0, 7.0, 9.0), 7.0));
  // The range is half open: the minimum is inside and takes 7, the maximum is outside and takes 9.
  // NaN passes neither comparison and goes outside as well.
  cases.push_back(value_case("range at its minimum", range_of(0.0, 0.0, 1.0, 7.0, 9.0), 7.0));
  cases.push_back(value_case("range at its maximum", range_of(1.0, 0.0, 1.0, 7.0, 9.0), 9.0));
  cases.push_back(value_case("range of NaN", range_of(nan, 0.0, 1.0, 7.0, 9.0), 9.0));
  {
    Builder p = range_of(0.5, 0.0, 1.0, 7.0, 9.0);
    // The literal takes 9 bytes, so the range instruction starts at 9. It has an opcode, two
    // doubles and two offsets, 25 bytes in all, with outside at 17 and end at 21. A target of pc +
    // 25 leaves no room for op_range_inside_end.
    p.patch(9 + 17, static_cast<std::uint32_t>(9 + 25));  // outside = pc + 25
    cases.push_back(fail_case("range outside at pc + 25", p));
    Builder q = range_of(0.5, 0.0, 1.0, 7.0, 9.0);
    // An end equal to the length points behind the last byte, where no instruction can follow.
    q.patch(9 + 21, static_cast<std::uint32_t>(q.size()));  // end = program length
    cases.push_back(fail_case("range end at the program length", q));
    Builder r = range_of(0.5, 0.0, 1.0, 7.0, 9.0);
    // The correct value is 9 + 25 + 10: nine bytes of literal and one of op_range_inside_end. One
    // more byte means that the in-range branch does not end directly before outside.
    r.patch(9 + 17, static_cast<std::uint32_t>(9 + 25 + 11));
    cases.push_back(fail_case("range inside end at the wrong offset", r));
  }
  {
    // outside = pc + 25 is the first out-of-range byte: with an empty in-range branch the 17 sits
    // at pc + 25 and outside at pc + 26.
    Builder p;
    // 0.5 lies inside the range, so the empty branch is the one that runs. The jump targets are
    // valid here, and the failure comes from the missing value.
    p.constant(0.5);
    const std::size_t r = p.range_begin(0.0, 1.0);
    p.range_inside_end();
    const std::size_t out = p.size();
    p.constant(9.0);
    p.range_end();
    p.patch_range(r, static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(p.size()));
    p.end();
    cases.push_back(fail_case("in-range branch without a value", p));
  }
  {
    // The counterpart with the other branch empty: 5.0 is outside 0 to 1, so control goes straight
    // to op_range_end with nothing pushed.
    Builder p;
    p.constant(5.0);
    const std::size_t r = p.range_begin(0.0, 1.0);
    p.constant(7.0);
    p.range_inside_end();
    const std::size_t out = p.size();
    p.range_end();
    p.patch_range(r, static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(p.size()));
    p.end();
    cases.push_back(fail_case("out-of-range branch without a value", p));
  }
  {
    Builder p;
    p.range_inside_end();
    p.end();
    cases.push_back(fail_case("op_range_inside_end without a frame", p));
    Builder q;
    q.constant(1.0);
    q.range_end();
    q.end();
    cases.push_back(fail_case("op_range_end without a frame", q));
  }
  // Guards.
  cases.push_back(value_case("guard kind 1 on -0 gives +0", guarded_product(-0.0, 1, 0.0, 5.0), 0.0));
  // 3.0 is not zero, so the guard does not jump and the product 3 * 5 = 15 is formed. NaN does not
  // count as zero either and stays NaN in the product.
  cases.push_back(value_case("guard kind 1 on 3 runs the code", guarded_product(3.0, 1, 0.0, 5.0), 15.0));
  cases.push_back(value_case("guard kind 1 on NaN runs the code", guarded_product(nan, 1, 0.0, 5.0), nan));
  cases.push_back(value_case("guard kind 2 below", guarded_product(-2.0, 2, -1.0, 5.0), -2.0));
  // Kind 2 jumps only strictly below the bound. -2 keeps its value, while -1 equals the bound and
  // goes on to -1 * 5 = -5.
  cases.push_back(value_case("guard kind 2 at the bound", guarded_product(-1.0, 2, -1.0, 5.0), -5.0));
  cases.push_back(value_case("guard kind 3 above", guarded_product(4.0, 3, 1.0, 5.0), 4.0));
  // A comparison with a NaN bound is false, so kind 3 does not jump and 4 * 5 = 20 results.
  cases.push_back(value_case("guard kind 3 NaN bound", guarded_product(4.0, 3, nan, 5.0), 20.0));
  cases.push_back(fail_case("guard kind 0", guarded_product(0.0, 0, 0.0, 5.0)));
  cases.push_back(fail_case("guard kind 4", guarded_product(0.0, 4, 0.0, 5.0)));
  {
    Builder p = guarded_product(0.0, 1, 0.0, 5.0);
    // The guard starts at 9 and takes 14 bytes: opcode, kind, bound and, at offset 10, its end. An
    // end at pc + 14 would skip nothing and is refused.
    p.patch(9 + 10, static_cast<std::uint32_t>(9 + 14));
    cases.push_back(fail_case("guard end at pc + 14", p));
    Builder q = guarded_product(0.0, 1, 0.0, 5.0);
    q.patch(9 + 10, static_cast<std::uint32_t>(q.size()));
    cases.push_back(fail_case("guard end at the program length", q));
    Builder e;
    // The program has 24 bytes, so an end of 20 lies inside it and beyond the guard. What is left
    // to fail is the missing value.
    e.guard(1, 0.0, 20);
    e.constant(1.0);
    e.end();
    cases.push_back(fail_case("guard on an empty stack", e));
  }
  // Splines: counts, knot bounds, stack room.
  {
    Builder p;
    p.constant(0.5);
    p.spline_begin(0, {});
    p.spline_end();
    p.end();
    cases.push_back(fail_case("spline of 0 knots", p));
    Builder q;
    q.constant(0.5);
    // All 8193 knots are present in the bytes, so the program is refused for its count and not for
    // a truncated operand.
    q.spline_begin(8193, std::vector<Builder::Knot>(8193, {0.0f, 0.0f}));
    q.spline_end();
    q.end();
    cases.push_back(fail_case("spline of 8193 knots", q));
    Builder r;
    r.constant(0.5);
    // The largest count allowed. Coordinate 0.5 lies beyond every knot at 0, the last knot is
    // flat, and without children its value is 0.
    r.spline_begin(8192, std::vector<Builder::Knot>(8192, {0.0f, 0.0f}));
    r.spline_end();
    r.end();
    cases.push_back(value_case("spline of 8192 knots, no children", r, 0.0));
    Builder s;
    s.constant(0.5);
    s.spline_begin(2, {{0.0f, 0.0f}});
    // Two knots need 16 bytes, since a knot is two f32. One knot and 7 bytes give 15.
    s.bytes.resize(s.bytes.size() + 7);
    cases.push_back(fail_case("knots short by one byte", s));
  }
  // 59 literals and the coordinate make 60 values. The spline adds three slots, for the interval,
  // left and right, and the running child one more, which fills the stack exactly to 64.
  cases.push_back(value_case("spline on 60 values, literal children",
                             spline_over(59, three_knots, {1.0, 2.0, 3.0}),
                             static_cast<double>(spline_value(three_knots, 0, 0.5f, 1.0f, 2.0f))));
  {
    Builder p;
    // 60 literals and the coordinate make 61 values, and the three slots of the spline bring them
    // to 64. That works only because no child needs another place.
    for (int i = 0; i < 60; ++i) p.constant(0.0);
    p.constant(0.5);
    p.spline_begin(three_knots);
    p.spline_end();
    for (int i = 0; i < 60; ++i) p.add();
    p.end();
    cases.push_back(value_case("spline on 61 values without children", p,
                               static_cast<double>(spline_value(three_knots, 0, 0.5f, 0.0f, 0.0f))));
  }
  // The same 61 values with children: the first literal of a child would be the 65th value.
  cases.push_back(fail_case("spline on 61 values with a literal child",
                            spline_over(60, three_knots, {1.0, 2.0, 3.0})));
  {
    Builder p;
    // 62 values and three slots exceed 64 already at the start of the spline, even without
    // children.
    for (int i = 0; i < 61; ++i) p.constant(0.0);
    p.constant(0.5);
    p.spline_begin(three_knots);
    p.spline_end();
    for (int i = 0; i < 61; ++i) p.add();
    p.end();
    cases.push_back(fail_case("spline on 62 values", p));
  }
  {
    Builder p;
    p.spline_begin(three_knots);
    p.spline_end();
    p.end();
    cases.push_back(fail_case("spline without a coordinate", p));
  }
  {
    Builder p;
    p.constant(0.5);
    p.spline_begin(three_knots);
    // Three knots have the indices 0 to 2, so 3 is the first index out of range.
    const std::size_t at = p.spline_point(3);
    p.constant(1.0);
    p.spline_point_end();
    p.patch_point(at, static_cast<std::uint32_t>(p.size()));
    p.spline_end();
    p.end();
    cases.push_back(fail_case("spline point equal to the knot count", p));
  }
  {
    Builder p;
    p.constant(0.5);
    p.spline_begin(three_knots);
    const std::size_t at = p.spline_point(0);
    p.constant(1.0);
    p.spline_point_end();
    // The instruction has an opcode, a knot index and an end, 9 bytes together. An end directly
    // behind it leaves no room for op_spline_point_end.
    p.patch_point(at, static_cast<std::uint32_t>(at + 9));
    p.spline_end();
    p.end();
    cases.push_back(fail_case("spline point end at pc + 9", p));
    Builder q;
    q.constant(0.5);
    q.spline_point(0, 20);
    q.end();
    cases.push_back(fail_case("spline point without a frame", q));
    Builder r;
    r.constant(0.5);
    r.spline_point_end();
    r.end();
    cases.push_back(fail_case("spline point end without a frame", r));
    Builder s;
    s.constant(0.5);
    s.spline_end();
    s.end();
    cases.push_back(fail_case("spline end without a frame", s));
    Builder t;
    t.constant(0.5);
    t.spline_begin(three_knots);
    // Between the start and the end of a spline, values may appear only inside a point group. This
    // one changes the depth that op_spline_end expects.
    t.constant(1.0);
    t.spline_end();
    t.end();
    cases.push_back(fail_case("spline end with a stray value", t));
    Builder u;
    u.constant(0.5);
    u.spline_begin(three_knots);
    const std::size_t a = u.spline_point(0);
    // A child has to leave exactly one value. Here it leaves two, and op_spline_point_end must not
    // simply take the top one.
    u.constant(1.0);
    u.constant(1.0);
    u.spline_point_end();
    u.patch_point(a, static_cast<std::uint32_t>(u.size()));
    u.spline_end();
    u.end();
    cases.push_back(fail_case("child with two values", u));
  }
  // Noise operand value sets are in the noise table; inputs and memo here.
  {
    Builder p;
    // Slot 2 is the last of three inputs. The same bytes then run with two inputs and with none,
    // so the outcome depends on the input length alone.
    p.input(2);
    p.end();
    Case in = value_case("op_input at the last slot", p, 30.0);
    in.call.inputs = {10.0, 20.0, 30.0};
    cases.push_back(in);
    Case out = fail_case("op_input at the input length", p);
    out.call.inputs = {10.0, 20.0};
    cases.push_back(out);
    Case none = fail_case("op_input without inputs", p);
    cases.push_back(none);
  }
  return cases;
}

// [optional input slot -> fallback: const fallback][end]
Builder optional_of(std::uint32_t slot, double fallback) {
  Builder p;
  // The instruction either pushes the input and jumps behind the fallback, or falls through to it.
  // One value is left on both paths.
  const std::size_t o = p.optional_input(slot);
  p.constant(fallback);
  p.patch_optional(o, static_cast<std::uint32_t>(p.size()));
  p.end();
  return p;
}

std::vector<Case> input_and_memo_cases() {
  std::vector<Case> cases;
  // The flag is tested for equality with 1.0, so even the next larger double selects the fallback.
  const double above_one = std::nextafter(1.0, 2.0);
  struct Flag {
    const char* name;
    double flag;
    double expected;
  };
  for (const Flag& f : {Flag{"flag 1.0 pushes the input", 1.0, 42.0},
                        Flag{"flag 0.5 runs the fallback", 0.5, -1.0},
                        Flag{"flag NaN runs the fallback", nan, -1.0},
                        Flag{"flag next above 1.0 runs the fallback", above_one, -1.0},
                        Flag{"flag 0 runs the fallback", 0.0, -1.0}}) {
    Case c = value_case(std::string("optional input: ") + f.name, optional_of(1, -1.0), f.expected);
    // Slot s keeps its value at index 2 * s and its flag at 2 * s + 1. Slot 1 therefore reads 42
    // at index 2 and the flag at index 3.
    c.call.inputs = {0.0, 0.0, 42.0, f.flag};
    cases.push_back(c);
  }
  {
    Case c = fail_case("optional input slot at half the input length", optional_of(2, -1.0));
    // Five inputs hold only two full pairs, as 5 / 2 is 2. Slot 2 would find its value 7 at index
    // 4 but no flag behind it.
    c.call.inputs = {0.0, 1.0, 42.0, 1.0, 7.0};  // length 5: slots 0 and 1
    cases.push_back(c);
    Case d = fail_case("optional input without inputs", optional_of(0, -1.0));
    cases.push_back(d);
    Builder p;
    const std::size_t o = p.optional_input(0);
    p.constant(1.0);
    p.patch_optional(o, static_cast<std::uint32_t>(o + 9));
    p.end();
    Case e = fail_case("optional input end at pc + 9", p);
    // The inputs are valid and the flag is set, so the end of the instruction is the one thing
    // left to be refused.
    e.call.inputs = {1.0, 1.0};
    cases.push_back(e);
  }
  // Cached calls: [call slot -> sub][end][sub: const 6][return].
  auto memo_program = [](std::uint32_t slot, bool failing_subroutine) {
    Builder p;
    const std::size_t call = p.cached_call(slot);
    p.end();
    // The subroutine begins directly behind op_end, so the main code can reach it only through the
    // call.
    p.patch_call(call, static_cast<std::uint32_t>(p.size()));
    if (failing_subroutine) {
      p.add();  // underflow
    } else {
      p.constant(6.0);
    }
    p.cached_return();
    return p;
  };
  {
    Case c = value_case("cached call runs its subroutine", memo_program(1, false), 6.0);
    c.call.slots = 2;
    cases.push_back(c);
    // The result -3 comes from the memo. The subroutine would fail if it were run, so success
    // shows that a ready slot skips it.
    Case ready = value_case("ready slot over a failing subroutine", memo_program(1, true), -3.0);
    ready.call.slots = 2;
    ready.call.cache_values = {0.0, -3.0};
    ready.call.cache_ready = {0, 1};
    cases.push_back(ready);
    Case unready = fail_case("unready slot over a failing subroutine", memo_program(1, true));
    unready.call.slots = 2;
    unready.call.cache_ready = {0, 2};  // only exactly 1 means ready
    cases.push_back(unready);
    // With two slots, index 2 is the first one out of range, although the subroutine itself is
    // sound.
    Case at = fail_case("cached call slot at the slot count", memo_program(2, false));
    at.call.slots = 2;
    cases.push_back(at);
    Case none = fail_case("cached call without slots", memo_program(0, false));
    cases.push_back(none);
    Builder p;
    p.cached_call(0, 20);
    p.end();
    Case entry = fail_case("cached call entry at the program length", p);
    entry.call.slots = 1;
    cases.push_back(entry);
    Builder q;
    q.constant(1.0);
    q.cached_return();
    q.end();
    Case ret = fail_case("cached return without a call", q);
    ret.call.slots = 1;
    cases.push_back(ret);
    Builder r;
    const std::size_t call = r.cached_call(0);
    r.end();
    r.patch_call(call, static_cast<std::uint32_t>(r.size()));
    // op_cached_return demands exactly one new value, as the end of a range branch or a spline
    // child does.
    r.constant(1.0);
    r.constant(2.0);
    r.cached_return();
    Case two = fail_case("cached return over two values", r);
    two.call.slots = 1;
    cases.push_back(two);
    // A subroutine that calls itself: 64 open calls fit, the 65th fails.
    Builder s;
    const std::size_t first = s.cached_call(0);
    s.end();
    const std::size_t sub = s.size();
    s.patch_call(first, static_cast<std::uint32_t>(sub));
    // The subroutine calls its own first byte. Slot 0 never becomes ready, because no call gets as
    // far as its return, so the calls pile up until the limit on open frames stops them.
    s.cached_call(0, static_cast<std::uint32_t>(sub));
    s.cached_return();
    Case deep = fail_case("recursive cached call", s);
    deep.call.slots = 1;
    cases.push_back(deep);
  }
  return cases;
}

std::vector<Case> value_cases() {
  std::vector<Case> cases;
  // squeeze limits its operand to -1 to 1 and then forms x / 2 - x^3 / 24. For 1 that is 0.5 - 1 /
  // 24, about 0.4583, written here in the order of operations that gives the expected bits.
  const double squeeze_one = (1.0 * 1.0 * 1.0) / -24.0 + 0.5 * 1.0;
  // Opcode 12 is the minimum and 13 the maximum. -0 ranks below +0 whichever operand comes first,
  // and a NaN on either side gives NaN.
  cases.push_back(value_case("min(+0, -0)", binary(0.0, -0.0, 12), -0.0));
  cases.push_back(value_case("min(-0, +0)", binary(-0.0, 0.0, 12), -0.0));
  cases.push_back(value_case("max(+0, -0)", binary(0.0, -0.0, 13), 0.0));
  cases.push_back(value_case("max(-0, -0)", binary(-0.0, -0.0, 13), -0.0));
  cases.push_back(value_case("min(NaN, 1)", binary(nan, 1.0, 12), nan));
  cases.push_back(value_case("min(1, NaN)", binary(1.0, nan, 12), nan));
  cases.push_back(value_case("max(NaN, 1)", binary(nan, 1.0, 13), nan));
  cases.push_back(value_case("max(1, NaN)", binary(1.0, nan, 13), nan));
  cases.push_back(value_case("min(-inf, 3)", binary(-inf, 3.0, 12), -inf));
  cases.push_back(value_case("max(2, 3)", binary(2.0, 3.0, 13), 3.0));
  cases.push_back(value_case("clamp of NaN", clamp_of(nan, -1.0, 1.0), nan));
  // No comparison with a NaN minimum is true, so the lower limit has no effect and the maximum of
  // 3 still applies.
  cases.push_back(value_case("clamp with NaN minimum", clamp_of(5.0, nan, 3.0), 3.0));
  cases.push_back(value_case("clamp with NaN maximum", clamp_of(0.5, -1.0, nan), nan));
  // The minimum is tested first and settles the result, so the NaN maximum is not looked at. In
  // the case above, 0.5 passes the minimum and meets the NaN.
  cases.push_back(value_case("clamp below minimum with NaN maximum", clamp_of(-2.0, -1.0, nan), -1.0));
  cases.push_back(value_case("clamp of -0 with maximum +0", clamp_of(-0.0, -1.0, 0.0), -0.0));
  cases.push_back(value_case("clamp of +0 with maximum -0", clamp_of(0.0, -1.0, -0.0), -0.0));
  // -0 is not less than +0, so the lower limit does not replace it and the sign survives. At the
  // upper limit the zeros are told apart as in the minimum opcode, so +0 becomes -0.
  cases.push_back(value_case("clamp of -0 with minimum +0", clamp_of(-0.0, 0.0, 1.0), -0.0));
  cases.push_back(value_case("squeeze(2)", unary(2.0, 11), squeeze_one));
  cases.push_back(value_case("squeeze(-inf)", unary(-inf, 11), -squeeze_one));
  cases.push_back(value_case("squeeze(NaN)", unary(nan, 11), nan));
  cases.push_back(value_case("squeeze(0.5)", unary(0.5, 11), (0.5 * 0.5 * 0.5) / -24.0 + 0.25));
  cases.push_back(value_case("half negative(-0)", unary(-0.0, 9), -0.0));
  cases.push_back(value_case("half negative(-3)", unary(-3.0, 9), -1.5));
  cases.push_back(value_case("half negative(NaN)", unary(nan, 9), nan));
  cases.push_back(value_case("half negative(3)", unary(3.0, 9), 3.0));
  cases.push_back(value_case("quarter negative(-4)", unary(-4.0, 10), -1.0));
  // Only a zero in the first operand forces +0, even against NaN. The second operand gets no such
  // treatment: NaN * 0 stays NaN and 2 * -0 is -0.
  cases.push_back(value_case("mul or zero(-0, NaN)", binary(-0.0, nan, 20), 0.0));
  cases.push_back(value_case("mul or zero(NaN, 0)", binary(nan, 0.0, 20), nan));
  cases.push_back(value_case("mul or zero(2, -0)", binary(2.0, -0.0, 20), -0.0));
  cases.push_back(value_case("reciprocal(+0)", unary(0.0, 31), inf));
  cases.push_back(value_case("reciprocal(-0)", unary(-0.0, 31), -inf));
  cases.push_back(value_case("abs(-0)", unary(-0.0, 6), 0.0));
  cases.push_back(value_case("abs(-inf)", unary(-inf, 6), inf));
  cases.push_back(value_case("cube(-3)", unary(-3.0, 8), -27.0));
  cases.push_back(value_case("square(-0)", unary(-0.0, 7), 0.0));
  cases.push_back(value_case("add(inf, -inf)", binary(inf, -inf, 3), nan));
  cases.push_back(value_case("mul(1e300, 1e300)", binary(1e300, 1e300, 4), inf));
  // The smallest subnormal halved lies midway between 0 and itself, and rounding to even gives 0.
  cases.push_back(value_case("subnormal product", binary(0x1p-1074, 0.5, 4), 0.0));
  {
    Builder p;
    // The instruction takes three values: the input, the result for inside and the result for
    // outside. The maximum is excluded as in the branching form, so 1.0 selects 9.
    p.constant(1.0);  // input = maximum
    p.constant(7.0);
    p.constant(9.0);
    p.range_select(0.0, 1.0);
    p.end();
    cases.push_back(value_case("range select at its maximum", p, 9.0));
    Builder q;
    q.constant(0.0);
    q.constant(7.0);
    q.constant(9.0);
    q.range_select(0.0, 1.0);
    q.end();
    cases.push_back(value_case("range select at its minimum", q, 7.0));
    Builder r;
    r.constant(nan);
    r.constant(7.0);
    r.constant(9.0);
    // Even a range from -inf to inf does not contain NaN, so the outside value is chosen.
    r.range_select(-inf, inf);
    r.end();
    cases.push_back(value_case("range select of NaN", r, 9.0));
  }
  // Vertical gradients.
  {
    Case at5 = value_case("gradient at y 5", y_gradient_at(0, 10, 1.0, 0.0), 0.5);
    at5.call.y = 5;
    cases.push_back(at5);
    Case below = value_case("gradient below", y_gradient_at(0, 10, 1.0, 0.0), 1.0);
    below.call.y = -1;
    cases.push_back(below);
    Case above = value_case("gradient above", y_gradient_at(0, 10, 1.0, 0.0), 0.0);
    above.call.y = 11;
    cases.push_back(above);
    // y is neither below nor above the single row, so the general formula runs and divides 0 by 0.
    // One level higher or lower the end value is returned without a division.
    Case flat = value_case("gradient from_y = to_y = y", y_gradient_at(7, 7, 1.0, 2.0), nan);
    flat.call.y = 7;
    cases.push_back(flat);
    Case flat_above = value_case("gradient from_y = to_y below y", y_gradient_at(7, 7, 1.0, 2.0), 2.0);
    flat_above.call.y = 8;
    cases.push_back(flat_above);
    Case flat_below = value_case("gradient from_y = to_y above y", y_gradient_at(7, 7, 1.0, 2.0), 1.0);
    flat_below.call.y = 6;
    cases.push_back(flat_below);
    // The height of this gradient, 4294967295, does not fit a 32-bit integer. The expected value
    // takes the differences in double, where they are exact.
    Case wide = value_case("gradient over the whole int range",
                           y_gradient_at(INT32_MIN, INT32_MAX, -1.0, 1.0),
                           (1.0 - -1.0) * ((3.0 - -2147483648.0) / (2147483647.0 - -2147483648.0)) + -1.0);
    wide.call.y = 3;
    cases.push_back(wide);
    // With from_y above to_y the same formula applies: (4 - 10) / (0 - 10) is 0.6, and -1 * 0.6 +
    // 1 gives about 0.4.
    Case down = value_case("descending gradient", y_gradient_at(10, 0, 1.0, 0.0),
                           (0.0 - 1.0) * ((4.0 - 10.0) / (0.0 - 10.0)) + 1.0);
    down.call.y = 4;
    cases.push_back(down);
  }
  // Interpolated corners at one point.
  {
    Builder p;
    // A single point has the fractions 0, 0, 0, so the interpolation returns the first corner.
    p.interpolated({3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0});
    p.end();
    cases.push_back(value_case("interpolated gives noise000", p, 3.0));
    Builder q;
    // The other corners are still computed, not skipped: the difference to the infinite corner
    // times a fraction of 0 is NaN.
    q.interpolated({1.0, 4.0, 5.0, 6.0, inf, 8.0, 9.0, 10.0});
    q.end();
    cases.push_back(value_case("interpolated with an infinite corner", q, nan));
    Builder r;
    // -0 - -0 is +0, and +0 plus -0 is +0, so the sign of the corners is lost in the
    // interpolation.
    r.interpolated({-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0});
    r.end();
    cases.push_back(value_case("interpolated of -0 corners", r, (-0.0 - -0.0) * 0.0 + ((-0.0 - -0.0) * 0.0 + -0.0)));
  }
  // Splines: coordinates on, beyond and NaN; missing children; a single knot.
  {
    auto spline_at = [](double coordinate, const std::vector<Builder::Knot>& knots,
                        const std::vector<double>& children) {
      Builder p;
      p.constant(coordinate);
      p.literal_spline(knots, children);
      p.end();
      return p;
    };
    const std::vector<double> kids{10.0, 20.0, 30.0};
    // A coordinate on a knot belongs to the interval that starts there, so t is 0 and the result
    // is exactly the child of knot 1.
    cases.push_back(value_case("spline coordinate on knot 1", spline_at(1.0, three_knots, kids), 20.0));
    cases.push_back(value_case("spline inside", spline_at(0.25, three_knots, kids),
                               static_cast<double>(spline_value(three_knots, 0, 0.25f, 10.0f, 20.0f))));
    // Below the first knot its derivative continues the line: -2 * 1 + 10 = 8.
    cases.push_back(value_case("spline below the first knot", spline_at(-2.0, three_knots, kids),
                               static_cast<double>((-2.0f - 0.0f) * 1.0f + 10.0f)));
    cases.push_back(value_case("spline above the last knot (flat)", spline_at(7.0, three_knots, kids), 30.0));
    cases.push_back(value_case("spline of NaN, flat last knot", spline_at(nan, three_knots, kids), 30.0));
    const std::vector<Builder::Knot> sloped{{0.0f, 1.0f}, {1.0f, 0.5f}, {2.0f, 2.0f}};
    // NaN is placed at the last knot. With the flat knot above the child's value returned
    // unchanged, but a slope of 2 brings the coordinate into the arithmetic and gives NaN.
    cases.push_back(value_case("spline of NaN, sloped last knot", spline_at(nan, sloped, kids), nan));
    cases.push_back(value_case("spline coordinate rounded to f32",
                               spline_at(0.1, three_knots, kids),
                               static_cast<double>(spline_value(three_knots, 0, 0.1f, 10.0f, 20.0f))));
    // The child 0.1 is rounded to f32 before it is used, so the result differs from the double
    // 0.1.
    cases.push_back(value_case("one flat knot", spline_at(-5.0, {{0.0f, 0.0f}}, {0.1}),
                               static_cast<double>(0.1f)));
    cases.push_back(value_case("one sloped knot", spline_at(-5.0, {{1.0f, 2.0f}}, {0.1}),
                               static_cast<double>((-5.0f - 1.0f) * 2.0f + 0.1f)));
    // 1e300 is beyond the range of f32, so the conversion gives infinity, and the flat last knot
    // returns it.
    cases.push_back(value_case("spline child of 1e300 overflows f32",
                               spline_at(5.0, three_knots, {0.0, 0.0, 1e300}), inf));
    Builder missing;
    missing.constant(0.5);
    missing.spline_begin(three_knots);
    const std::size_t a = missing.spline_point(0);
    missing.constant(10.0);
    missing.spline_point_end();
    missing.patch_point(a, static_cast<std::uint32_t>(missing.size()));
    missing.spline_end();
    missing.end();
    cases.push_back(value_case("missing right child counts as 0", missing,
                               static_cast<double>(spline_value(three_knots, 0, 0.5f, 10.0f, 0.0f))));
    // Groups in any order, with a non-literal child, nested spline inside a child.
    Builder mixed;
    mixed.constant(1.5);
    mixed.spline_begin(three_knots);
    // The group of knot 2 comes before that of knot 1. At coordinate 1.5 both are needed, so their
    // values must be stored by index and not by order of arrival.
    const std::size_t g2 = mixed.spline_point(2);
    mixed.constant(0.5);
    mixed.literal_spline(three_knots, {1.0, 2.0, 3.0});
    mixed.spline_point_end();
    mixed.patch_point(g2, static_cast<std::uint32_t>(mixed.size()));
    const std::size_t g1 = mixed.spline_point(1);
    mixed.constant(2.0);
    mixed.square();
    mixed.spline_point_end();
    mixed.patch_point(g1, static_cast<std::uint32_t>(mixed.size()));
    mixed.spline_end();
    mixed.end();
    // The nested spline runs at 0.5 and becomes the right value, while 2 squared, 4, is the left
    // one. The nested frame must not disturb the slots of the outer spline.
    const float inner = spline_value(three_knots, 0, 0.5f, 1.0f, 2.0f);
    cases.push_back(value_case("groups out of order with a nested spline", mixed,
                               static_cast<double>(spline_value(three_knots, 1, 1.5f, 4.0f, inner))));
  }
  // A spline's interval slot overwritten by its child: every value keeps the handlers inside the
  // knots (these run under the sanitizers too).
  {
    // Four different values that f32 holds exactly, so the result shows which of them ended up as
    // left and right.
    const double a = 0.25, b = 0.75, d = 0.5, e = 2.0;
    // x is written into the slot and interval is what the handlers must read from it: the fraction
    // is cut off, the result is limited to -1 to 3, and NaN counts as 3. So -0.5 becomes 0 and 1.5
    // becomes 1.
    struct Overwrite {
      const char* name;
      double x;
      std::ptrdiff_t interval;
    };
    for (const Overwrite& o : {Overwrite{"NaN", nan, 3}, Overwrite{"+1e300", 1e300, 3},
                               Overwrite{"-1e300", -1e300, -1}, Overwrite{"-5", -5.0, -1},
                               Overwrite{"count + 3", 6.0, 3}, Overwrite{"count", 3.0, 3},
                               Overwrite{"+inf", inf, 3}, Overwrite{"-inf", -inf, -1},
                               Overwrite{"-0.5", -0.5, 0}, Overwrite{"1.5", 1.5, 1},
                               Overwrite{"-1", -1.0, -1}}) {
      // The slots after the child: left = a, right = b; the child d then goes where the stored
      // interval says for knot 1, and e for knot 2 when that knot is needed there.
      float left = static_cast<float>(a);
      float right = static_cast<float>(b);
      const std::ptrdiff_t i = o.interval;
      if (1 == i || (i < 0 && false)) left = static_cast<float>(d);
      else if (i >= 0 && 1 == i + 1) right = static_cast<float>(d);
      // Knot 2 is wanted from interval 1 upward. For 1 its value e becomes the right end; for 3
      // the group runs but its value matches neither end and is dropped.
      const bool needs2 = i < 0 ? false : (i >= 2 ? true : (i == 2 || i + 1 == 2));
      if (needs2) {
        if (2 == i) left = static_cast<float>(e);
        else if (i >= 0 && 2 == i + 1) right = static_cast<float>(e);
      }
      // For interval 3 the flat last knot gives left, which is 0.25. For -1 the first knot gives
      // 1.5 * 1 + 0.25 = 1.75.
      cases.push_back(value_case(std::string("interval overwritten with ") + o.name,
                                 interval_overwrite(o.x, a, b, d, e),
                                 static_cast<double>(spline_value(three_knots, i, 1.5f, left, right))));
    }
  }
  return cases;
}

// Every instance is held to the same expected bits, which also makes the instances agree with each
// other.
void check_cases(const std::vector<Case>& cases) {
  for (const auto& instance : instances()) {
    for (const Case& c : cases) {
      // The call is copied for each run, so nothing a run does to it carries over to the next
      // instance.
      Call call = c.call;
      const auto r = run(instance, call);
      EXPECT_EQ(r.ok, c.ok) << instance.name << ": " << c.name;
      // When the outcome itself differs, the check above has already reported it, and a value
      // exists on one side at most.
      if (r.ok && c.ok) {
        EXPECT_TRUE(same_value(r.value, c.value))
            << instance.name << ": " << c.name << " gave " << r.value << " (bits " << std::hex
            << bits(r.value) << "), expected " << c.value << " (bits " << bits(c.value) << ")";
      }
    }
  }
}

TEST(DensityInterpreter, StructuralChecks) { check_cases(structural_cases()); }
TEST(DensityInterpreter, InputsAndMemo) { check_cases(input_and_memo_cases()); }
TEST(DensityInterpreter, ValueRules) { check_cases(value_cases()); }

}  // namespace
