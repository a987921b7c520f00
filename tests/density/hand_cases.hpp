/*
 * Builds a table of small bytecode programs, each paired with whether it must evaluate and, if so,
 * with what result. The helpers assemble bytes through ProgramBuilder, and hand_cases hands them
 * to its local add, which appends a HandCase and returns a pointer through which the call site
 * sets coordinates, inputs or memo slots. Forward jump targets are filled in once the code they
 * skip has been emitted, so the order of builder calls is part of each case. Programs with noise
 * carry raw addresses of octave lists, so the fixture must outlive every run of the returned
 * cases.
 */
#pragma once
// Small programs whose outcome is worked out by hand from the meaning of each opcode: the checks
// that fail an evaluation at their boundary, the value rules at signed zeros, NaN and infinities,
// spline edges, memo and optional inputs, and spline interval slots overwritten by child code.
// Every interpreter of one point must give exactly these outcomes.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/density_programs.hpp"
#include "support/units.hpp"

namespace vh_density_test {

using namespace vh_test::density;

// One program with the full state it runs against and its expected outcome. The defaults describe
// a run at the origin with no inputs and no memo slots, so a case sets only what it depends on.
struct HandCase {
  std::string name;
  std::vector<std::uint8_t> program;
  std::int32_t x = 0, y = 0, z = 0;
  // A plain input reads one element by its slot. An optional input reads a pair: slot s has its
  // value at 2s and its flag at 2s + 1.
  std::vector<double> inputs;
  // Number of memo slots for cached calls. It also changes what a valid program is: with zero
  // slots a byte after op_end is an error, with at least one it is accepted, since subroutine
  // bodies are placed there.
  std::size_t slots = 0;
  std::vector<std::uint8_t> ready;  // preset ready flags (values preset to `memo_value`)
  double memo_value = 0.0;
  bool ok = false;
  // Because the comparison is on bits, the sign of an expected zero matters: 0.0 and -0.0 are
  // different results here.
  double value = 0.0;  // compared in raw bits, any NaN equal to any NaN
  // Cleared where only acceptance matters and the number is not worked out.
  bool check_value = true;
};

inline constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf_v = std::numeric_limits<double>::infinity();

inline std::vector<std::uint8_t> constant_program(double v) {
  ProgramBuilder b;
  b.constant(v);
  b.end();
  return b.bytes;
}

// v, then one one-byte operation, then op_end.
inline std::vector<std::uint8_t> unary_program(double v, Op op) {
  ProgramBuilder b;
  b.constant(v);
  b.simple(op);
  b.end();
  return b.bytes;
}
inline std::vector<std::uint8_t> binary_program(double l, double r, Op op) {
  ProgramBuilder b;
  b.constant(l);
  b.constant(r);
  b.simple(op);
  b.end();
  return b.bytes;
}
inline std::vector<std::uint8_t> clamp_program(double v, double lo, double hi) {
  ProgramBuilder b;
  b.constant(v);
  b.clamp(lo, hi);
  b.end();
  return b.bytes;
}
// Pushes n ones before the first addition, so the stack peaks at exactly n values and n - 1
// additions fold them to the single result n. This makes n a direct probe of the stack limit.
inline std::vector<std::uint8_t> pushes(int n) {
  ProgramBuilder b;
  for (int i = 0; i < n; ++i) b.constant(1.0);
  for (int i = 1; i < n; ++i) b.simple(op_add);
  b.end();
  return b.bytes;
}

// A spline with literal children over knots at `locs` with derivatives `ders`, coordinate c.
inline std::vector<std::uint8_t> literal_spline(double c, const std::vector<Knot>& knots,
                                                const std::vector<double>& children) {
  ProgramBuilder b;
  b.constant(c);
  b.spline_begin(knots);
  // Child j goes to point j in ascending order. Cases that need a missing, repeated or reordered
  // group build their program by hand instead.
  for (std::size_t j = 0; j < children.size(); ++j) {
    b.spline_literal_point(static_cast<std::uint32_t>(j), children[j]);
  }
  b.spline_end();
  b.end();
  return b.bytes;
}

// Three knots at 0, 1, 2 (derivative `edge` at both ends, 0 in the middle), coordinate 0.5 (interval
// 0). Point 0's child overwrites the interval slot with v, then pushes left 3, right 4 and the child
// 5; points 1 and 2 push 6 and 7.
inline std::vector<std::uint8_t> interval_overwrite(double v, float edge) {
  ProgramBuilder b;
  b.constant(0.5);
  b.spline_begin({{0.0f, edge}, {1.0f, 0.0f}, {2.0f, edge}});
  // Coordinate 0.5 puts the spline in interval 0, so point 0 is needed and its child code really
  // runs. At this moment the stack top holds the spline's four slots: coordinate, interval, left,
  // right.
  std::size_t e = b.spline_point(0);
  // The two additions fold right and left into the interval slot and leave the coordinate beneath
  // untouched. Multiplying by 0 then clears the sum, so adding v leaves exactly v where the
  // interval was.
  b.simple(op_add);
  b.simple(op_add);
  b.constant(0.0);
  b.simple(op_mul);
  b.constant(v);
  b.simple(op_add);
  // These restore the left and right slots that the additions consumed, and 5 is the child's own
  // value on top. Without all three the depth at the end of the point would not match the
  // spline's.
  b.constant(3.0);
  b.constant(4.0);
  b.constant(5.0);
  b.spline_point_end(e);
  b.spline_literal_point(1, 6.0);
  b.spline_literal_point(2, 7.0);
  b.spline_end();
  b.end();
  return b.bytes;
}

// Expected squeeze for an input already within -1 to 1; it does not clamp, so a case outside that
// range passes the clamped number. The grouping of the products matters because results are
// compared bit for bit.
inline double squeeze_of(double c) { return ((c * c) * c) / -24.0 + 0.5 * c; }

// Returns the cases in a fixed order, structure first and cached calls last. Program bytes refer
// to f's octave lists by address, so f must stay alive and in place while the cases are used.
inline std::vector<HandCase> hand_cases(const NoiseFixture& f) {
  std::vector<HandCase> t;
  // Takes the program by value, so a caller can go on editing its own copy. The returned pointer
  // is good only until the next add, because push_back may move the vector's elements; call sites
  // use it at once.
  auto add = [&](std::string name, std::vector<std::uint8_t> p, bool ok, double v = 0.0) {
    HandCase c;
    c.name = std::move(name);
    c.program = std::move(p);
    c.ok = ok;
    c.value = v;
    t.push_back(std::move(c));
    return &t.back();
  };

  // --- structure ---
  add("empty program", {}, false);
  add("only op_end", {op_end}, false);
  add("constant", constant_program(2.5), true, 2.5);
  {
    // The program is ten bytes: one opcode, eight for the double, one op_end. The same buffer is
    // then edited in place for the cases that follow.
    auto p = constant_program(2.5);
    p.push_back(0);
    add("trailing byte", p, false);
    // The same bytes as the case above, now accepted only because a memo slot exists.
    add("trailing byte with cache slots", p, true, 2.5)->slots = 1;
    // The first pop removes the stray byte and the second removes op_end, leaving a bare constant
    // that runs off the end of the program.
    p.pop_back();
    p.pop_back();
    add("no op_end", p, false);
  }
  // The stack holds 64 values: the 64th push succeeds and the 65th fails, even though the later
  // additions would have brought the depth back to one.
  add("64 pushes", pushes(64), true, 64.0);
  add("65 pushes", pushes(65), false);
  add("op_add on one value", unary_program(1.0, op_add), false);
  // op_end wants exactly one value on the stack, so a leftover second value is a failure and not
  // silently dropped.
  add("two values at op_end", [] {
    ProgramBuilder b;
    b.constant(1.0);
    b.constant(2.0);
    b.end();
    return b.bytes;
  }(), false);
  add("opcode 35", {35}, false);
  add("opcode 255", {2, 0, 0, 0, 0, 0, 0, 0, 0, 255}, false);

  // Each instruction cut short by one byte fails, at the end of a program of one such instruction.
  {
    const NoiseRef r = f.reference(1, 1, 1.0);
    const double corners[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    struct Whole {
      std::string name;
      std::vector<std::uint8_t> bytes;
      std::vector<std::uint8_t> tail;  // what completes the program after the instruction
    };
    // Collected first and turned into cases below, so every instruction gets the same pair of
    // tests from one loop.
    std::vector<Whole> whole;
    // The emitter pushes whatever operands the instruction needs, so the tail has only to finish
    // the program. For nearly all of them op_end is enough.
    auto one = [&](std::string name, auto emit, std::vector<std::uint8_t> tail = {op_end}) {
      ProgramBuilder b;
      emit(b);
      whole.push_back({std::move(name), b.bytes, std::move(tail)});
    };
    one("op_noise", [&](ProgramBuilder& b) { b.noise(r, 1.0, 1.0); });
    one("op_constant", [&](ProgramBuilder& b) { b.constant(1.0); });
    one("op_clamp", [&](ProgramBuilder& b) { b.constant(1.0); b.clamp(0, 1); });
    one("op_range_select", [&](ProgramBuilder& b) {
      b.constant(1.0); b.constant(1.0); b.constant(1.0); b.range_select(0, 1);
    });
    one("op_interpolated", [&](ProgramBuilder& b) { b.interpolated(corners); });
    one("op_y_gradient", [&](ProgramBuilder& b) { b.y_gradient(0, 10, 1, 0); });
    one("op_shift_noise", [&](ProgramBuilder& b) { b.shift_noise(0, r); });
    one("op_shifted_noise", [&](ProgramBuilder& b) {
      b.constant(1.0); b.constant(1.0); b.constant(1.0); b.shifted_noise(0, r, 1, 1);
    });
    one("op_rarity_noise", [&](ProgramBuilder& b) { b.constant(1.0); b.rarity_noise(0, r); });
    // An opened spline has to be closed before op_end, hence the longer tail. No point group is
    // emitted, so both children stay 0 and the program is still accepted.
    one("op_spline_begin", [&](ProgramBuilder& b) { b.constant(1.0); b.spline_begin({{0, 0}, {1, 0}}); },
        {op_spline_end, op_end});
    one("op_input", [&](ProgramBuilder& b) { b.input(0); });
    one("op_blended_noise", [&](ProgramBuilder& b) { b.blended_noise(f.blended()); });
    for (auto& w : whole) {
      std::vector<std::uint8_t> p = w.bytes;
      p.insert(p.end(), w.tail.begin(), w.tail.end());
      // The whole instruction works (with one input given) ...
      HandCase* c = add(w.name + " whole", p, true);
      // op_input reads slot 0 and needs this element; the other instructions here run with it as
      // well.
      c->inputs = {1.0};
      c->check_value = false;
      // ... and one byte less does not.
      std::vector<std::uint8_t> cut(w.bytes.begin(), w.bytes.end() - 1);
      add(w.name + " cut short", cut, false)->inputs = {1.0};
    }
    // The control instructions, cut short by one byte where they stand.
    auto cut_last = [&](std::string name, ProgramBuilder& b, std::size_t slots = 0) {
      std::vector<std::uint8_t> p = b.bytes;
      p.pop_back();
      HandCase* c = add(name + " cut short", p, false);
      // The slot count and the two inputs make slot 0 valid for op_cached_call and
      // op_optional_input, so the missing byte is the only reason left for the failure.
      c->slots = slots;
      c->inputs = {1.0, 1.0};
    };
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.range_begin(0.0, 1.0);
      cut_last("op_range_begin", b);
    }
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.guard(1, 0.0);
      cut_last("op_guard", b);
    }
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin({{0.0f, 0.0f}, {1.0f, 0.0f}});
      b.spline_point(0);
      cut_last("op_spline_point", b);
    }
    {
      ProgramBuilder b;
      b.cached_call(0);
      cut_last("op_cached_call", b, 1);
    }
    {
      ProgramBuilder b;
      b.optional_input(0);
      cut_last("op_optional_input", b);
    }
  }

  // --- values: min, max, clamp, the shaping opcodes ---
  add("min(+0, -0)", binary_program(0.0, -0.0, op_min), true, -0.0);
  add("min(-0, +0)", binary_program(-0.0, 0.0, op_min), true, -0.0);
  add("max(+0, -0)", binary_program(0.0, -0.0, op_max), true, 0.0);
  add("max(-0, +0)", binary_program(-0.0, 0.0, op_max), true, 0.0);
  add("min(NaN, 1)", binary_program(nan_v, 1.0, op_min), true, nan_v);
  add("min(1, NaN)", binary_program(1.0, nan_v, op_min), true, nan_v);
  add("max(1, NaN)", binary_program(1.0, nan_v, op_max), true, nan_v);
  add("min(2, -3)", binary_program(2.0, -3.0, op_min), true, -3.0);
  add("max(2, -3)", binary_program(2.0, -3.0, op_max), true, 2.0);
  add("clamp NaN", clamp_program(nan_v, -1.0, 1.0), true, nan_v);
  // The minimum is tested first with a less-than that NaN makes false, so 3 goes on to the maximum
  // and becomes 1.
  add("clamp with NaN minimum", clamp_program(3.0, nan_v, 1.0), true, 1.0);
  // A value not below the minimum is combined with the maximum by the min rule, which passes NaN
  // on: 0.5 becomes NaN.
  add("clamp with NaN maximum", clamp_program(0.5, -1.0, nan_v), true, nan_v);
  // A value below the minimum returns the minimum directly, so the NaN maximum is never consulted.
  add("clamp below NaN maximum", clamp_program(-2.0, -1.0, nan_v), true, -1.0);
  add("clamp -0 to maximum +0", clamp_program(-0.0, -1.0, 0.0), true, -0.0);
  add("clamp +0 to maximum -0", clamp_program(0.0, -1.0, -0.0), true, -0.0);
  add("clamp below minimum -0", clamp_program(-1.0, -0.0, 1.0), true, -0.0);
  // -0 is not less than +0, so the minimum does not apply, and min(-0, 1) keeps the negative zero.
  add("clamp -0 against minimum +0", clamp_program(-0.0, 0.0, 1.0), true, -0.0);
  // The input is clamped to 1 first, which gives 1/2 - 1/24. Minus infinity in the next case is
  // clamped to -1 in the same way.
  add("squeeze 2", unary_program(2.0, op_squeeze), true, 0.5 - 1.0 / 24.0);
  add("squeeze -inf", unary_program(-inf_v, op_squeeze), true, squeeze_of(-1.0));
  add("squeeze NaN", unary_program(nan_v, op_squeeze), true, nan_v);
  add("squeeze 0.5", unary_program(0.5, op_squeeze), true, squeeze_of(0.5));
  add("half_negative -0", unary_program(-0.0, op_half_negative), true, -0.0);
  add("half_negative -3", unary_program(-3.0, op_half_negative), true, -1.5);
  add("half_negative NaN", unary_program(nan_v, op_half_negative), true, nan_v);
  add("half_negative 3", unary_program(3.0, op_half_negative), true, 3.0);
  add("quarter_negative -4", unary_program(-4.0, op_quarter_negative), true, -1.0);
  add("abs -0", unary_program(-0.0, op_abs), true, 0.0);
  add("abs -inf", unary_program(-inf_v, op_abs), true, inf_v);
  add("cube 1e300", unary_program(1e300, op_cube), true, inf_v);
  add("square -3", unary_program(-3.0, op_square), true, 9.0);
  add("reciprocal +0", unary_program(0.0, op_reciprocal), true, inf_v);
  add("reciprocal -0", unary_program(-0.0, op_reciprocal), true, -inf_v);
  // The smallest subnormal is about 4.9e-324, so its reciprocal exceeds the double range and
  // overflows to infinity.
  add("reciprocal of a subnormal", unary_program(std::numeric_limits<double>::denorm_min(), op_reciprocal),
      true, inf_v);
  // Only the left operand is tested for zero. A left zero of either sign gives +0 without using
  // the right one, so NaN there is ignored.
  add("mul_or_zero(-0, NaN)", binary_program(-0.0, nan_v, op_mul_or_zero), true, 0.0);
  add("mul_or_zero(NaN, 0)", binary_program(nan_v, 0.0, op_mul_or_zero), true, nan_v);
  // With a nonzero left operand this is an ordinary product, so 2 times -0 keeps the negative
  // sign.
  add("mul_or_zero(2, -0)", binary_program(2.0, -0.0, op_mul_or_zero), true, -0.0);
  add("1e300 * 1e300", binary_program(1e300, 1e300, op_mul), true, inf_v);
  add("inf + -inf", binary_program(inf_v, -inf_v, op_add), true, nan_v);
  {
    // The input selects 10 when it lies in the half-open range from lo up to but not including hi,
    // and 20 otherwise. NaN fails the comparisons and therefore selects 20.
    auto sel = [](double in, double lo, double hi) {
      ProgramBuilder b;
      b.constant(in);
      b.constant(10.0);
      b.constant(20.0);
      b.range_select(lo, hi);
      b.end();
      return b.bytes;
    };
    add("range_select at maximum", sel(1.0, 0.0, 1.0), true, 20.0);
    add("range_select at minimum", sel(0.0, 0.0, 1.0), true, 10.0);
    add("range_select -0 at minimum +0", sel(-0.0, 0.0, 1.0), true, 10.0);
    add("range_select NaN", sel(nan_v, 0.0, 1.0), true, 20.0);
  }

  // --- y gradient ---
  {
    auto grad = [](std::int32_t from_y, std::int32_t to_y, double from, double to) {
      ProgramBuilder b;
      b.y_gradient(from_y, to_y, from, to);
      b.end();
      return b.bytes;
    };
    // Halfway between y 0 and 10 the result is 1 + 0.5 * (0 - 1) = 0.5. Heights outside the span
    // give the value of the nearer end, not an extrapolation.
    add("gradient y 5", grad(0, 10, 1.0, 0.0), true, 0.5)->y = 5;
    add("gradient y -1", grad(0, 10, 1.0, 0.0), true, 1.0)->y = -1;
    add("gradient y 11", grad(0, 10, 1.0, 0.0), true, 0.0)->y = 11;
    add("gradient y on from_y", grad(0, 10, 1.0, 0.0), true, 1.0)->y = 0;
    add("gradient y on to_y", grad(0, 10, 1.0, 0.0), true, 0.0)->y = 10;
    // With an empty span the fraction is divided by zero. At y = 7 it is 0/0, so NaN; at y = 8 it
    // is plus infinity, which clamps to the end value 2; at y = 6 it is minus infinity, which
    // clamps to the start value 1.
    add("gradient from_y = to_y = y", grad(7, 7, 1.0, 2.0), true, nan_v)->y = 7;
    add("gradient from_y = to_y below y", grad(7, 7, 1.0, 2.0), true, 2.0)->y = 8;
    add("gradient from_y = to_y above y", grad(7, 7, 1.0, 2.0), true, 1.0)->y = 6;
    // The span does not fit in 32 bits, so the subtractions must be done in double: 2147483648 /
    // 4294967295, slightly over one half. The expression is spelled out in evaluation order to
    // match bit for bit.
    add("gradient wide span", grad(INT32_MIN, INT32_MAX, 0.0, 1.0), true,
        (1.0 - 0.0) * ((0.0 - -2147483648.0) / (2147483647.0 - -2147483648.0)) + 0.0);
  }

  // --- range choices ---
  {
    auto range = [](double in, bool empty_inside, bool outside_at_next, bool end_at_length) {
      ProgramBuilder b;
      b.constant(in);
      auto r = b.range_begin(0.0, 1.0);
      // Leaving this out gives an in-range branch that pushes no result. It fails only if the
      // input selects that branch: 0.5 fails, while 2.0 takes the other one and gives 20.
      if (!empty_inside) b.constant(10.0);
      b.range_inside_end(r);
      b.constant(20.0);
      b.range_end(r);
      b.end();
      // The constant takes 9 bytes and op_range_begin 25 (opcode, two doubles, two 32-bit
      // targets), so 34 is the first byte after the instruction. Patching comes after
      // range_inside_end and range_end, so that it overrides the targets they set.
      if (outside_at_next) b.patch_u32(r.outside_at, static_cast<std::uint32_t>(9 + 25));
      // The offset one past the last byte is not a valid place to continue, so this target is
      // refused.
      if (end_at_length) b.patch_u32(r.end_at, static_cast<std::uint32_t>(b.size()));
      return b.bytes;
    };
    add("range inside", range(0.5, false, false, false), true, 10.0);
    add("range outside", range(1.0, false, false, false), true, 20.0);
    add("range NaN input", range(nan_v, false, false, false), true, 20.0);
    add("range empty in-range branch, inside", range(0.5, true, false, false), false);
    add("range empty in-range branch, outside", range(2.0, true, false, false), true, 20.0);
    add("range outside = pc + 25", range(0.5, false, true, false), false);
    add("range end = length", range(0.5, false, false, true), false);
  }

  // --- guards ---
  {
    // The guard either jumps to op_end with the value as it stands, or falls through and
    // multiplies it by 3. A result of v means the code was skipped, 3v that it ran.
    auto guard = [](double v, std::uint8_t kind, double bound) {
      ProgramBuilder b;
      b.constant(v);
      const std::size_t e = b.guard(kind, bound);
      b.constant(3.0);
      b.simple(op_mul_or_zero);
      b.land(e);
      b.end();
      return b.bytes;
    };
    // Kind 1 skips on zero and normalises it: the input is -0 but the result is +0, the same as
    // mul_or_zero would have given.
    add("guard kind 1 on -0 (skips, gives +0)", guard(-0.0, 1, 0.0), true, 0.0);
    add("guard kind 1 on 2", guard(2.0, 1, 0.0), true, 6.0);
    add("guard kind 2 below", guard(-1.0, 2, 0.0), true, -1.0);
    add("guard kind 2 on bound", guard(0.0, 2, 0.0), true, 0.0);
    add("guard kind 3 above", guard(5.0, 3, 1.0), true, 5.0);
    add("guard kind 3 NaN", guard(nan_v, 3, 1.0), true, nan_v);
    // The comparison with a NaN bound is false, so the guard does not skip and -1 becomes -3.
    add("guard kind 2 NaN bound", guard(-1.0, 2, nan_v), true, -3.0);
    add("guard kind 0", guard(1.0, 0, 0.0), false);
    add("guard kind 4", guard(1.0, 4, 0.0), false);
  }

  // --- splines ---
  {
    const std::vector<Knot> two = {{0.0f, 0.0f}, {1.0f, 0.0f}};
    add("spline on first knot", literal_spline(0.0, two, {3.0, 5.0}), true, 3.0);
    add("spline on last knot", literal_spline(1.0, two, {3.0, 5.0}), true, 5.0);
    add("spline middle", literal_spline(0.5, two, {0.0, 1.0}), true, 0.5);
    // With slope 1 at the start, the cubic term is 0.5 * 0.25 = 0.125 on top of the linear 0.5.
    // With flat knots, as in the case before, the term vanishes at the midpoint.
    add("spline middle, slope at start", literal_spline(0.5, {{0.0f, 1.0f}, {1.0f, 0.0f}}, {0.0, 1.0}),
        true, 0.625);
    add("spline below first knot, flat", literal_spline(-7.0, two, {3.0, 5.0}), true, 3.0);
    // Outside the knots the end is extended along its derivative: (-1 - 0) * 2 + 3 = 1. Above the
    // last knot it is (3 - 1) * -0.5 + 5 = 4.
    add("spline below first knot, slope", literal_spline(-1.0, {{0.0f, 2.0f}, {1.0f, 0.0f}}, {3.0, 5.0}),
        true, 1.0);
    add("spline above last knot, slope", literal_spline(3.0, {{0.0f, 0.0f}, {1.0f, -0.5f}}, {3.0, 5.0}),
        true, 4.0);
    // A NaN coordinate counts as lying past the last knot. A flat end returns the child's value
    // without touching the coordinate, so the result is 5; with a slope the NaN enters the
    // product.
    add("spline NaN coordinate, flat last knot", literal_spline(nan_v, two, {3.0, 5.0}), true, 5.0);
    add("spline NaN coordinate, sloped last knot",
        literal_spline(nan_v, {{0.0f, 0.0f}, {1.0f, 1.0f}}, {3.0, 5.0}), true, nan_v);
    add("spline one knot flat", literal_spline(9.0, {{0.5f, -0.0f}}, {4.0}), true, 4.0);
    add("spline one knot sloped", literal_spline(1.5, {{0.5f, 2.0f}}, {4.0}), true, 6.0);
    add("spline child rounded to f32", literal_spline(0.0, two, {0.1, 5.0}), true,
        static_cast<double>(0.1f));
    // As an f32 the coordinate is exactly 1, so the distance to the knot is 0. Kept in double, the
    // slope would give about 1e-12.
    add("spline coordinate rounded to f32",
        literal_spline(1.0 + 1e-12, {{1.0f, 1.0f}}, {0.0}), true, 0.0);
    {
      // The needed child (point 1) has no group: it stays 0.
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin(two);
      b.spline_literal_point(0, 2.0);
      b.spline_end();
      b.end();
      add("spline missing child", b.bytes, true, 1.0);
    }
    {
      // Groups out of order and a group visited twice: the later store wins.
      ProgramBuilder b;
      b.constant(0.0);
      b.spline_begin(two);
      b.spline_literal_point(1, 9.0);
      b.spline_literal_point(0, 2.0);
      b.spline_literal_point(0, 4.0);
      b.spline_end();
      b.end();
      add("spline groups out of order, repeated", b.bytes, true, 4.0);
    }
    {
      // A child that is not needed is skipped: its code would fail.
      ProgramBuilder b;
      b.constant(0.0);
      b.spline_begin({{0.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}});
      b.spline_literal_point(0, 2.0);
      b.spline_literal_point(1, 3.0);
      const std::size_t e = b.spline_point(2);
      b.simple(op_add);  // underflows if run
      b.spline_point_end(e);
      b.spline_end();
      b.end();
      add("spline unneeded failing child", b.bytes, true, 2.0);
    }
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin({});
      b.spline_end();
      b.end();
      add("spline count 0", b.bytes, false);
    }
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.op(op_spline_begin);
      // The count and the knots are written field by field, each knot as location then derivative.
      // All 8193 are really present, so the count itself is what fails and not a short program.
      b.u32(8193, Field::count);
      for (int i = 0; i < 8193; ++i) {
        b.f32(static_cast<float>(i));
        b.f32(0.0f);
      }
      b.spline_end();
      b.end();
      add("spline count 8193", b.bytes, false);
    }
    {
      // 8192 knots are accepted.
      ProgramBuilder b;
      b.constant(5000.5);
      std::vector<Knot> k(8192);
      // Locations equal the index, so 5000.5 falls midway between knots 5000 and 5001, and
      // children 1 and 3 average to 2. The other points need no group.
      for (int i = 0; i < 8192; ++i) k[static_cast<std::size_t>(i)] = {static_cast<float>(i), 0.0f};
      b.spline_begin(k);
      b.spline_literal_point(5000, 1.0);
      b.spline_literal_point(5001, 3.0);
      b.spline_end();
      b.end();
      add("spline count 8192", b.bytes, true, 2.0);
    }
    {
      // Knots that run past the end by one byte.
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin(two);
      std::vector<std::uint8_t> p = b.bytes;
      p.pop_back();
      add("spline knots cut short", p, false);
    }
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin(two);
      // With two knots the valid points are 0 and 1. An index equal to the count fails, and is not
      // skipped as an unneeded child would be.
      b.spline_literal_point(2, 1.0);
      b.spline_end();
      b.end();
      add("spline point = count", b.bytes, false);
    }
    // 61 values before op_spline_begin: the four slots fill the stack; 62 fail.
    for (int below : {60, 61}) {
      for (bool child : {false, true}) {
        ProgramBuilder b;
        for (int i = 0; i < below - 1; ++i) b.constant(1.0);
        b.constant(0.5);
        b.spline_begin({{0.0f, 0.0f}});
        if (child) b.spline_literal_point(0, 2.0);
        b.spline_end();
        for (int i = 0; i < below - 1; ++i) b.simple(op_add);
        b.end();
        // The flat single knot returns its child, or 0 when it has none, and the ones underneath
        // are added: over 60 values with a child this is 2 + 59 = 61.
        const double v = (child ? 2.0 : 0.0) + (below - 1);
        add("spline over " + std::to_string(below) + " values" + (child ? " with child" : ""),
            b.bytes, below == 60 || !child, v);
      }
    }
    {
      ProgramBuilder b;
      for (int i = 0; i < 61; ++i) b.constant(1.0);
      b.constant(0.5);
      b.spline_begin({{0.0f, 0.0f}});
      b.spline_end();
      for (int i = 0; i < 61; ++i) b.simple(op_add);
      b.end();
      add("spline over 62 values", b.bytes, false);
    }
    {
      // Point groups whose stack is not the spline's: op_spline_point above a stray value.
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin(two);
      b.constant(1.0);
      b.spline_literal_point(0, 2.0);
      b.spline_end();
      b.end();
      add("spline point over a stray value", b.bytes, false);
    }
    {
      ProgramBuilder b;
      b.constant(0.5);
      b.spline_begin(two);
      // The child must leave exactly one value above the spline's four slots; the second push
      // makes the depth wrong at op_spline_point_end.
      const std::size_t e = b.spline_point(0);
      b.constant(1.0);
      b.constant(2.0);
      b.spline_point_end(e);
      b.spline_end();
      b.end();
      add("spline child of two values", b.bytes, false);
    }
    add("op_spline_end without a spline", unary_program(1.0, op_spline_end), false);
    add("op_spline_point_end without a spline", unary_program(1.0, op_spline_point_end), false);
    // Interval slot overwritten by child code: NaN and values at or above the count stand for the
    // count (nothing more is stored, the end extends from the last knot with the pushed left 3);
    // values at or below -1 for -1 (point 0's child 5 becomes left, the end extends from knot 0).
    for (float edge : {0.0f, 1.0f}) {
      const std::string e = edge == 0.0f ? " flat" : " sloped";
      // With slope 1 the far end gives (0.5 - 2) + 3 = 1.5 and the near end (0.5 - 0) + 5 = 5.5.
      // The flat variants return 3 and 5 unchanged.
      const double high = edge == 0.0f ? 3.0 : (0.5 - 2.0) * 1.0 + 3.0;
      const double low = edge == 0.0f ? 5.0 : (0.5 - 0.0) * 1.0 + 5.0;
      add("interval NaN" + e, interval_overwrite(nan_v, edge), true, high);
      add("interval 1e300" + e, interval_overwrite(1e300, edge), true, high);
      add("interval inf" + e, interval_overwrite(inf_v, edge), true, high);
      add("interval count" + e, interval_overwrite(3.0, edge), true, high);
      add("interval count + 3" + e, interval_overwrite(6.0, edge), true, high);
      add("interval -1e300" + e, interval_overwrite(-1e300, edge), true, low);
      add("interval -5" + e, interval_overwrite(-5.0, edge), true, low);
      add("interval -1" + e, interval_overwrite(-1.0, edge), true, low);
    }
    // Inside values: -0.5 truncates to 0 (point 0 stores 5 as left, point 1 6 as right), 1.5 to
    // 1 (left 6 from point 1, right 7 from point 2; the coordinate 0.5 lies before knot 1).
    add("interval -0.5", interval_overwrite(-0.5, 0.0f), true, [] {
      const float c = 0.5f, x0 = 0.0f, x1 = 1.0f, l = 5.0f, r = 6.0f, d0 = 0.0f, d1 = 0.0f;
      const float w = x1 - x0, t = (c - x0) / w, d = r - l, a = d0 * w - d, bb = d - w * d1;
      return static_cast<double>(((bb - a) * t + a) * ((1.0f - t) * t) + (d * t + l));
    }());
    // The position is not clamped to the interval: t = (0.5 - 1) / 1 = -0.5, the linear part is
    // 5.5 and the cubic term is -2 * -0.75 = 1.5, so the result is 7.
    add("interval 1.5", interval_overwrite(1.5, 0.0f), true, [] {
      const float c = 0.5f, x0 = 1.0f, x1 = 2.0f, l = 6.0f, r = 7.0f, d0 = 0.0f, d1 = 0.0f;
      const float w = x1 - x0, t = (c - x0) / w, d = r - l, a = d0 * w - d, bb = d - w * d1;
      return static_cast<double>(((bb - a) * t + a) * ((1.0f - t) * t) + (d * t + l));
    }());
  }

  // --- noise references ---
  {
    auto noise = [&](std::uint32_t a, std::uint32_t b) {
      ProgramBuilder p;
      NoiseRef r = f.reference(1, 1, 1.0);
      // Only the counts are changed; the reference was built for one octave per list. A count of
      // 33 therefore has to be refused before any octave is read.
      r.first_octaves = a;
      r.second_octaves = b;
      if (a == 0) r.first = f.lists[0].address();
      if (b == 0) r.second = f.lists[0].address();
      p.noise(r, 1.0, 1.0);
      p.end();
      return p.bytes;
    };
    add("noise 0 and 0 octaves", noise(0, 0), true, 0.0);
    {
      // 32 octaves in both lists are accepted.
      static const std::vector<std::uint8_t> list32 = [] {
        std::mt19937_64 rng(32);
        return vh_test::random_octave_list(rng, 32).bytes();
      }();
      ProgramBuilder p;
      NoiseRef r;
      r.first = r.second = address_of(list32.data());
      r.first_octaves = r.second_octaves = 32;
      r.factor = 0.5;
      p.noise(r, 0.01, 0.02);
      p.end();
      // The expected value comes from the scalar routine, not from hand arithmetic. Its arguments
      // are the block position times the scales, 0.01 for x and z and 0.02 for y, which matches
      // the coordinates set below.
      HandCase* c = add("noise 32 and 32 octaves", p.bytes, true,
                        vornhalite_native::noise::scalar::normal_noise_running_sum(
                            list32.data(), 32, list32.data(), 32, 0.5, 100 * 0.01, 7 * 0.02,
                            -3 * 0.01));
      c->x = 100;
      c->y = 7;
      c->z = -3;
    }
    {
      // Rarity kind 0 at v = 0.25 samples at p / 1.5 and scales the absolute value by 1.5.
      const NoiseRef r = f.reference(3, 2, -1.25);
      ProgramBuilder p;
      p.constant(0.25);
      p.rarity_noise(0, r);
      p.end();
      const double n = vornhalite_native::noise::scalar::normal_noise_value(
          f.lists[3].data(), 3, f.lists[2].data(), 2, -1.25, 31.0 / 1.5, 64.0 / 1.5, -9.0 / 1.5);
      HandCase* c = add("rarity kind 0 at 0.25", p.bytes, true, std::fabs(n) * 1.5);
      c->x = 31;
      c->y = 64;
      c->z = -9;
    }
    add("noise 33 octaves first", noise(33, 1), false);
    add("noise 33 octaves second", noise(1, 33), false);
    {
      ProgramBuilder p;
      NoiseRef r = f.reference(1, 1, 1.0);
      r.second = 0;
      p.noise(r, 1.0, 1.0);
      p.end();
      add("noise zero address", p.bytes, false);
    }
    {
      ProgramBuilder p;
      p.shift_noise(3, f.reference(1, 1, 1.0));
      p.end();
      add("shift_noise kind 3", p.bytes, false);
    }
    {
      ProgramBuilder p;
      p.constant(0.0);
      p.rarity_noise(2, f.reference(1, 1, 1.0));
      p.end();
      add("rarity_noise kind 2", p.bytes, false);
    }
    {
      ProgramBuilder p;
      p.constant(0.0);
      p.constant(0.0);
      p.constant(0.0);
      p.shifted_noise(2, f.reference(1, 1, 1.0), 1.0, 1.0);
      p.end();
      add("shifted_noise height_independent 2", p.bytes, false);
    }
    {
      ProgramBuilder p;
      BlendedRef b = f.blended();
      b.main = 0;
      p.blended_noise(b);
      p.end();
      add("blended zero address", p.bytes, false);
    }
  }

  // --- inputs ---
  {
    auto optional = [](std::uint32_t slot) {
      ProgramBuilder b;
      const std::size_t e = b.optional_input(slot);
      b.constant(-7.0);
      b.land(e);
      b.end();
      return b.bytes;
    };
    // The flag has to equal 1.0 exactly: even the next double above it counts as absent and runs
    // the fallback that pushes -7. When present, the value is pushed and the jump passes over the
    // fallback.
    const double next_above_one = std::nextafter(1.0, 2.0);
    for (double flag : {1.0, 0.5, nan_v, next_above_one, 0.0, -1.0}) {
      HandCase* c = add("optional input flag " + std::to_string(flag), optional(1), true,
                        flag == 1.0 ? 42.0 : -7.0);
      c->inputs = {0.0, 0.0, 42.0, flag};
    }
    // Slot 1 would need its flag at index 3, but there are only three inputs, so a value without
    // its flag is refused.
    add("optional input slot = half the length", optional(1), false)->inputs = {0.0, 0.0, 42.0};
    add("optional input without inputs", optional(0), false);
    {
      ProgramBuilder b;
      b.input(2);
      b.end();
      // The same bytes serve both cases; only the input length decides whether slot 2 exists.
      add("input slot = length", b.bytes, false)->inputs = {1.0, 2.0};
      add("input last slot", b.bytes, true, 3.0)->inputs = {1.0, 2.0, 3.0};
    }
  }

  // --- cached calls ---
  {
    auto call = [](bool failing_body) {
      ProgramBuilder b;
      const std::size_t c = b.cached_call(0);
      b.constant(1.0);
      b.simple(op_add);
      b.end();
      // The body is placed after op_end and is reached only through the call, whose entry is set
      // here. It pushes 5 and returns, then the main code adds 1, giving 6.
      b.land(c);
      if (failing_body) b.simple(op_add);  // underflows
      b.constant(5.0);
      b.cached_return();
      return b.bytes;
    };
    add("cached call", call(false), true, 6.0)->slots = 1;
    add("cached call without slots", call(false), false);
    {
      // A ready slot supplies its stored value in place of the call: 2.5 + 1 = 3.5. The body would
      // underflow, so success shows that it did not run.
      HandCase* c = add("cached call of a ready slot over a failing body", call(true), true, 3.5);
      c->slots = 1;
      c->ready = {1};
      c->memo_value = 2.5;
    }
    add("cached call of a failing body", call(true), false)->slots = 1;
    {
      ProgramBuilder b;
      b.cached_call(1);
      b.end();
      add("cached call slot = slots", b.bytes, false)->slots = 1;
    }
    {
      ProgramBuilder b;
      const std::size_t c = b.cached_call(0);
      b.end();
      // Replaces the entry with the offset one past the last byte, which is not a place where code
      // can start.
      b.patch_u32(c, static_cast<std::uint32_t>(b.size()));
      add("cached call entry = length", b.bytes, false)->slots = 1;
    }
    {
      // A subroutine that leaves two values.
      ProgramBuilder b;
      const std::size_t c = b.cached_call(0);
      b.end();
      b.land(c);
      b.constant(1.0);
      b.constant(2.0);
      b.cached_return();
      add("cached return over two values", b.bytes, false)->slots = 1;
    }
    // One value is on the stack and a memo slot exists, so the lack of a calling frame is the only
    // cause of failure.
    add("cached return without a call", unary_program(1.0, op_cached_return), false)->slots = 1;
    {
      // A subroutine that calls itself: 64 frames, then the 65th call fails.
      ProgramBuilder b;
      const std::size_t c = b.cached_call(0);
      b.end();
      b.land(c);
      const std::size_t sub = b.size();
      const std::size_t again = b.cached_call(0);
      // Points the inner call back at its own first byte. The slot never becomes ready, because no
      // return is reached before the depth limit.
      b.patch_u32(again, static_cast<std::uint32_t>(sub));
      b.cached_return();
      add("cached call recursion", b.bytes, false)->slots = 1;
    }
  }
  return t;
}

}  // namespace vh_density_test
