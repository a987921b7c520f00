/*
 * Executes a density program as a stack machine: one byte offset walks the program, and a stack of
 * rows, one double per lane, carries the values. An opcode checks its operands and the stack,
 * transforms the top rows and sets the next offset. Ranges, splines and cached calls nest through
 * frame arrays; a frame records the row it began at, so its closing opcode can test that exactly
 * the expected rows are left. The Points object supplies what depends on the request and receives
 * the bottom row when op_end finds one value and no open frame.
 */
#pragma once
// The density program loop, written once: evaluate_density_grid runs a program over the lanes of
// one request and is instantiated per mode with an instance policy.
//
// A policy P supplies, at compile time:
//   P::lanes              lane capacity (the lane stack is 64 slots of P::lanes doubles)
//   P::accepts(op)        whether the instance runs opcode byte op (others fail when executed)
//   P::literals           what a non-finite literal does: accept it, fail the run, or decline
//                         the run (the caller then hands the request to another instance)
//   P::fuse_constant      op_constant directly followed by op_add / op_mul over a non-empty stack
//                         as one step (single point)
//   P::fold_literals      literal chains folded at run time (lane instances)
//   P::constant_splines   whole constant-children splines computed at op_spline_begin
//   P::constant_outside   (optional) the whole-spline shortcut for coordinates that all lie
//                         beyond a flat edge knot, tried before the constant-children one
//   P::counted_intervals  (optional) spline intervals by counting knots (one knot, or four in
//                         order) instead of bisecting: the same interval for such knots
//   P::shared_stack       (optional) the lane stack is storage the Points object owns
//                         (lane_stack() returns its 64 rows of P::lanes doubles), not the frame
//   P::four_lane_children (optional) spline children decided over blocks of four lanes
// and a Points object, at run time, that knows the request's lanes: their count, positions and
// fractions, the noise services of its unit, inputs, the cached-call memo, the start of the run
// and where the result goes. A Points object may also form op_interpolated itself
// (interpolate(corners, slot), for layouts whose rows share work) and take the operand bytes of
// op_noise and op_shifted_noise as a last argument of its noise hooks (a memo key). Every
// instance keeps the structural checks, the frame rules and the value rules here; the policy only
// chooses among the shortcuts, which give the same bits and the same failures as the plain path.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/frames.hpp"
#include "density/math.hpp"
#include "density/noise.hpp"
#include "density/opcodes.hpp"
#include "density/read.hpp"
#include "density/spline.hpp"
#include "density/spline_impl.hpp"
#include "density/spline_outside.hpp"
#include "noise/types.hpp"

namespace vornhalite::density::interpreter {

enum class LiteralRule : std::uint8_t { accept = 0, fail = 1, decline = 2 };

// Declined comes only from the literal checks and is returned before finish, so no result has been
// delivered. Opcodes ahead of the literal have already run, including any memo stores they made.
enum class Outcome : std::uint8_t { success = 0, failure = 1, declined = 2 };

// Opcode sets of the instances.
inline constexpr bool accepts_all(std::uint8_t op) { return op < opcode_count; }
// The test is applied when an opcode is reached, not in a pass over the program beforehand. A byte
// above 31 inside a branch that is jumped over therefore does not fail the run.
inline constexpr bool accepts_lanes(std::uint8_t op) { return op <= 31; }

}  // namespace vornhalite::density::interpreter

namespace VH_UNIT::density::interpreter {

using vornhalite::density::DensityOpcode;
using vornhalite::density::frame_depth;
using vornhalite::density::stack_slots;
using vornhalite::density::frames::DensityCallFrame;
using vornhalite::density::frames::DensityRangeFrame;
using vornhalite::density::frames::DensitySplineFrame;
using vornhalite::density::interpreter::LiteralRule;
using vornhalite::density::interpreter::Outcome;

// Where the lane stack of a run lives: in the run's own frame, or (a policy with shared_stack) in
// storage the Points object hands over at the start (the lattice's per-thread stack).
template <std::size_t Lanes, bool Shared>
struct DensityStackStorage {
  // Rows are left uninitialised; a row holds a value only while its index is below stack_size.
  double stack[stack_slots][Lanes];
};
template <std::size_t Lanes>
struct DensityStackStorage<Lanes, true> {
  // A pointer to rows, so stack[row][lane] reads the same in both forms. It has to be set before
  // anything indexes it.
  double (*stack)[Lanes];
};

// The evaluation state of one run.
template <std::size_t Lanes, bool SharedStack = false>
struct DensityState : DensityStackStorage<Lanes, SharedStack> {
  // The number of live rows, which is also the index of the next free one. Opcodes that push write
  // that row first and raise the count afterwards.
  std::size_t stack_size;
  std::size_t pc;
  std::size_t range_count;
  std::size_t spline_count;
  std::size_t call_count;
  // The three frame arrays work as stacks whose counts are the only record of what is live.
  // Opening opcodes compare the count with frame_depth before they push, and closing opcodes look
  // only at the innermost frame, so constructs of one kind must close in reverse order.
  DensityRangeFrame ranges[frame_depth];
  DensitySplineFrame splines[frame_depth];
  DensityCallFrame calls[frame_depth];
};

namespace detail {

// A float is infinite or NaN exactly when all its exponent bits are set. 1.0f has the bits
// 0x3F800000 and passes; infinity has 0x7F800000 and is refused.
inline bool finite_f32(float v) {
  std::uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return (b & 0x7F800000u) != 0x7F800000u;
}

// Optional parts of a policy and of a Points object; instances without them take the plain path.
template <class P>
inline constexpr bool constant_outside() {
  // A policy that does not declare the member compiles unchanged and gets false. The helpers for
  // the other optional members work the same way.
  if constexpr (requires { P::constant_outside; }) {
    return P::constant_outside;
  } else {
    return false;
  }
}

template <class P>
inline constexpr bool counted_intervals() {
  if constexpr (requires { P::counted_intervals; }) {
    return P::counted_intervals;
  } else {
    return false;
  }
}

// The interval of c among `count` knots whose locations never decrease: -1 plus the number of
// knots whose location is not greater than c (a NaN c counts every knot), which is what the
// bisection finds for such knots; written without branches so that lanes go four at a time.
inline std::ptrdiff_t counted_interval(const std::uint8_t* program, std::size_t knots,
                                       std::size_t count, float c) {
  // With knots at 0, 10, 20 and 30, c = 15 counts two of them and gives 1, c = -5 gives -1 and c =
  // 30 gives 3. The comparison is written as "greater than" so that a NaN c, for which it is
  // false, adds 1 at each knot.
  std::ptrdiff_t n = -1;
  for (std::size_t j = 0; j < count; ++j) {
    n += spline::knot_location(program, knots, j) > c ? 0 : 1;
  }
  return n;
}

// Whether a spline may take the counted interval: one knot, or four knots in order (ordered
// comparisons, so a NaN location refuses).
inline bool counted_knots(const std::uint8_t* program, std::size_t knots, std::size_t count) {
  // Two or three knots take the bisection even when they are in order; only the shapes with one or
  // four knots are counted. A single knot needs no order test.
  if (count == 1) return true;
  if (count != 4) return false;
  const float a = spline::knot_location(program, knots, 0);
  const float b = spline::knot_location(program, knots, 1);
  const float c = spline::knot_location(program, knots, 2);
  const float d = spline::knot_location(program, knots, 3);
  return a <= b && b <= c && c <= d;
}

template <class P>
inline constexpr bool shared_stack() {
  if constexpr (requires { P::shared_stack; }) {
    return P::shared_stack;
  } else {
    return false;
  }
}

// Spline children decided four lanes at a time (the AVX2 slices and lattices); the same rule.
template <class P>
inline constexpr bool four_lane_children() {
  if constexpr (requires { P::four_lane_children; }) {
    return P::four_lane_children;
  } else {
    return false;
  }
}

// Tests only that the call compiles, so a Points object opts in by having the member. A changed
// signature would silently send it back to the generic lerps.
template <class Points>
concept has_interpolate = requires(Points& p, const double* c, double* slot) {
  p.interpolate(c, slot);
};

// The noise hooks may take the instruction's operand bytes (the small cell's memo key).
template <class Points>
inline void noise_hook(Points& points, const noise::DensityNoise& ref, double xz_scale,
                       double y_scale, double* slot, const std::uint8_t* operands) {
  // The longer overload wins where it exists. The operand pointer addresses the byte after the
  // opcode, so it covers the noise reference and both scales and points into the program itself.
  if constexpr (requires { points.noise(ref, xz_scale, y_scale, slot, operands); }) {
    points.noise(ref, xz_scale, y_scale, slot, operands);
  } else {
    points.noise(ref, xz_scale, y_scale, slot);
  }
}

// Here the operand bytes begin with the height-independence flag. The three rows are passed as
// writable, and the result is expected in sx.
template <class Points>
inline void shifted_noise_hook(Points& points, bool height_independent,
                               const noise::DensityNoise& ref, double xz_scale, double y_scale,
                               double* sx, double* sy, double* sz,
                               const std::uint8_t* operands) {
  if constexpr (requires {
                  points.shifted_noise(height_independent, ref, xz_scale, y_scale, sx, sy, sz,
                                       operands);
                }) {
    points.shifted_noise(height_independent, ref, xz_scale, y_scale, sx, sy, sz, operands);
  } else {
    points.shifted_noise(height_independent, ref, xz_scale, y_scale, sx, sy, sz);
  }
}

// Called only where the policy does not accept non-finite literals; an accepting policy would come
// out as failure here.
template <class P>
inline Outcome literal_outcome() {
  return P::literals == LiteralRule::decline ? Outcome::declined : Outcome::failure;
}

}  // namespace detail

// Runs `program` over the lanes of `points`. Success only through op_end under the end rule (or a
// Points object that finishes the run itself); the Points object writes the result.
template <class P, class Points>
Outcome evaluate_density_grid(const std::uint8_t* program, std::size_t length, Points& points) {
  using namespace read;
  // The row width, fixed at compile time. The lane loops run to n instead, the number of lanes the
  // request really has.
  constexpr std::size_t lanes = P::lanes;
  if (length == 0) {
    return Outcome::failure;
  }
  DensityState<lanes, detail::shared_stack<P>()> s;
  // Has to precede start, which receives the whole state and may already use the stack.
  if constexpr (detail::shared_stack<P>()) {
    s.stack = points.lane_stack();
  }
  s.stack_size = 0;
  s.pc = 0;
  s.range_count = 0;
  s.spline_count = 0;
  s.call_count = 0;
  // The counters are zeroed first because start gets the state by reference and may change it. The
  // lane count is asked for only after start has succeeded.
  if (!points.start(program, length, s)) {
    return Outcome::failure;
  }
  const std::size_t n = points.total();

  // A case either returns or leaves the switch with s.pc set to the next opcode. A new opcode must
  // do the same: without a new s.pc the loop would execute the same byte again.
  for (;;) {
    const std::size_t pc = s.pc;
    if (pc >= length) {
      return Outcome::failure;
    }
    const std::uint8_t op = program[pc];
    if (!P::accepts(op)) {
      return Outcome::failure;
    }
    switch (static_cast<DensityOpcode>(op)) {
      // One value and no open frame are required, so an op_end met inside a range, a spline or a
      // cached body fails instead of delivering a partial result.
      case DensityOpcode::op_end: {
        if (s.stack_size != 1 || s.range_count != 0 || s.spline_count != 0 ||
            s.call_count != 0) {
          return Outcome::failure;
        }
        if (pc + 1 != length && !points.allows_trailing_bytes()) {
          return Outcome::failure;
        }
        points.finish(s.stack[0]);
        return Outcome::success;
      }

      // The full-stack test comes before the shortcuts, although a fused literal needs no row. On
      // the plain path the literal is pushed first, so with 64 rows in use it must fail here as
      // well.
      case DensityOpcode::op_constant: {
        double literal;
        if (!density_program_value(program, length, pc + 1, literal) || s.stack_size >= 64) {
          return Outcome::failure;
        }
        if constexpr (P::literals != LiteralRule::accept) {
          if (!math::is_finite(literal)) return detail::literal_outcome<P>();
        }
        std::size_t next = pc + 9;
        double acc = literal;
        if constexpr (P::fold_literals) {
          // A chain [op_constant a][op_constant b][op_add or op_mul] ... of finite literals folds
          // into one value; the size conditions leave overflowing chains to the plain handlers.
          if (s.stack_size <= 62) {
            // Each round consumes 10 bytes, a 9-byte op_constant and its operator, in program
            // order. Literals 2, 3, add, 4, mul fold to (2 + 3) * 4 = 20 and move next from pc + 9
            // to pc + 29. The length test comes first because it covers the read of program[next +
            // 9].
            while (next + 10 <= length &&
                   program[next] == static_cast<std::uint8_t>(DensityOpcode::op_constant) &&
                   math::is_finite(acc) &&
                   (program[next + 9] == static_cast<std::uint8_t>(DensityOpcode::op_add) ||
                    program[next + 9] == static_cast<std::uint8_t>(DensityOpcode::op_mul))) {
              double b;
              density_program_value(program, length, next + 1, b);
              if (!math::is_finite(b)) break;
              acc = program[next + 9] == static_cast<std::uint8_t>(DensityOpcode::op_add)
                        ? acc + b
                        : acc * b;
              next += 10;
            }
          }
          // Finite literals can still overflow while folding, so the folded value faces the same
          // rule as a single literal.
          if constexpr (P::literals != LiteralRule::accept) {
            if (!math::is_finite(acc)) return detail::literal_outcome<P>();
          }
          // Applies the folded value to the row below without pushing it, with that row as the
          // left operand just as op_add and op_mul have it. A NaN takes the ordinary push and
          // leaves the operator to its own handler, and so does a literal on an empty stack.
          if (!math::is_nan(acc) && s.stack_size >= 1 && next < length &&
              (program[next] == static_cast<std::uint8_t>(DensityOpcode::op_add) ||
               program[next] == static_cast<std::uint8_t>(DensityOpcode::op_mul))) {
            double* top = s.stack[s.stack_size - 1];
            if (program[next] == static_cast<std::uint8_t>(DensityOpcode::op_add)) {
              for (std::size_t i = 0; i < n; ++i) top[i] = top[i] + acc;
            } else {
              for (std::size_t i = 0; i < n; ++i) top[i] = top[i] * acc;
            }
            s.pc = next + 1;
            break;
          }
        } else if constexpr (P::fuse_constant) {
          // The same step for a single literal, with no chain and no test for NaN. The operator
          // byte is consumed too, hence next + 1.
          if (s.stack_size >= 1 && next < length &&
              (program[next] == static_cast<std::uint8_t>(DensityOpcode::op_add) ||
               program[next] == static_cast<std::uint8_t>(DensityOpcode::op_mul))) {
            double* top = s.stack[s.stack_size - 1];
            if (program[next] == static_cast<std::uint8_t>(DensityOpcode::op_add)) {
              for (std::size_t i = 0; i < n; ++i) top[i] = top[i] + acc;
            } else {
              for (std::size_t i = 0; i < n; ++i) top[i] = top[i] * acc;
            }
            s.pc = next + 1;
            break;
          }
        }
        // No shortcut applied: the literal, or the folded chain, becomes a new row and the
        // following operator runs by itself.
        double* slot = s.stack[s.stack_size];
        for (std::size_t i = 0; i < n; ++i) slot[i] = acc;
        ++s.stack_size;
        s.pc = next;
        break;
      }

      case DensityOpcode::op_add:
      case DensityOpcode::op_mul:
      case DensityOpcode::op_min:
      case DensityOpcode::op_max:
      case DensityOpcode::op_mul_or_zero: {
        // The lower row is the left operand and receives the result, and the upper one is dropped
        // by lowering the count. The order matters to whatever emits programs, since the helpers
        // for min, max and mul_or_zero get left and right as distinct arguments.
        if (s.stack_size < 2) {
          return Outcome::failure;
        }
        double* left = s.stack[s.stack_size - 2];
        const double* right = s.stack[s.stack_size - 1];
        switch (static_cast<DensityOpcode>(op)) {
          case DensityOpcode::op_add:
            for (std::size_t i = 0; i < n; ++i) left[i] = left[i] + right[i];
            break;
          case DensityOpcode::op_mul:
            for (std::size_t i = 0; i < n; ++i) left[i] = left[i] * right[i];
            break;
          case DensityOpcode::op_min:
            for (std::size_t i = 0; i < n; ++i) left[i] = math::density_min(left[i], right[i]);
            break;
          case DensityOpcode::op_max:
            for (std::size_t i = 0; i < n; ++i) left[i] = math::density_max(left[i], right[i]);
            break;
          // Only op_mul_or_zero can arrive here, because the outer labels admit no other opcode.
          // An operator added to those labels needs its own case, or it would be computed as this
          // one.
          default:
            for (std::size_t i = 0; i < n; ++i) {
              left[i] = math::density_mul_or_zero(left[i], right[i]);
            }
            break;
        }
        --s.stack_size;
        s.pc = pc + 1;
        break;
      }

      case DensityOpcode::op_abs:
      case DensityOpcode::op_square:
      case DensityOpcode::op_cube:
      case DensityOpcode::op_half_negative:
      case DensityOpcode::op_quarter_negative:
      case DensityOpcode::op_squeeze:
      case DensityOpcode::op_reciprocal: {
        if (s.stack_size < 1) {
          return Outcome::failure;
        }
        double* v = s.stack[s.stack_size - 1];
        switch (static_cast<DensityOpcode>(op)) {
          case DensityOpcode::op_abs:
            for (std::size_t i = 0; i < n; ++i) v[i] = math::density_abs(v[i]);
            break;
          case DensityOpcode::op_square:
            for (std::size_t i = 0; i < n; ++i) v[i] = v[i] * v[i];
            break;
          case DensityOpcode::op_cube:
            // The grouping fixes the rounding: the square is rounded before the last
            // multiplication.
            for (std::size_t i = 0; i < n; ++i) v[i] = (v[i] * v[i]) * v[i];
            break;
          case DensityOpcode::op_half_negative:
            for (std::size_t i = 0; i < n; ++i) v[i] = math::density_half_negative(v[i]);
            break;
          case DensityOpcode::op_quarter_negative:
            for (std::size_t i = 0; i < n; ++i) v[i] = math::density_quarter_negative(v[i]);
            break;
          case DensityOpcode::op_squeeze:
            for (std::size_t i = 0; i < n; ++i) v[i] = math::density_squeeze(v[i]);
            break;
          // Only op_reciprocal is left. A zero lane is not an error and gives an infinity with the
          // sign of the zero.
          default:
            for (std::size_t i = 0; i < n; ++i) v[i] = 1.0 / v[i];
            break;
        }
        s.pc = pc + 1;
        break;
      }

      case DensityOpcode::op_clamp: {
        double minimum;
        double maximum;
        if (!density_program_value(program, length, pc + 1, minimum) ||
            !density_program_value(program, length, pc + 9, maximum) || s.stack_size < 1) {
          return Outcome::failure;
        }
        double* v = s.stack[s.stack_size - 1];
        for (std::size_t i = 0; i < n; ++i) v[i] = math::density_clamp(v[i], minimum, maximum);
        s.pc = pc + 17;
        break;
      }

      // Both alternatives have already been evaluated as rows, and each lane picks one. From the
      // bottom the rows are input, inside and outside; the choice replaces the input and two rows
      // go away. op_range_begin is the form that can skip an alternative.
      case DensityOpcode::op_range_select: {
        double minimum;
        double maximum;
        if (!density_program_value(program, length, pc + 1, minimum) ||
            !density_program_value(program, length, pc + 9, maximum) || s.stack_size < 3) {
          return Outcome::failure;
        }
        double* input = s.stack[s.stack_size - 3];
        const double* inside = s.stack[s.stack_size - 2];
        const double* outside = s.stack[s.stack_size - 1];
        for (std::size_t i = 0; i < n; ++i) {
          input[i] = math::density_in_range(input[i], minimum, maximum) ? inside[i] : outside[i];
        }
        s.stack_size -= 2;
        s.pc = pc + 17;
        break;
      }

      case DensityOpcode::op_interpolated: {
        double c[8];
        // Eight corners of 8 bytes each follow the opcode, which makes the instruction 65 bytes
        // long. All are read before the stack is touched, so truncated operands fail without a
        // partial row.
        for (std::size_t j = 0; j < 8; ++j) {
          if (!density_program_value(program, length, pc + 1 + 8 * j, c[j])) {
            return Outcome::failure;
          }
        }
        if (s.stack_size >= 64) {
          return Outcome::failure;
        }
        if constexpr (P::literals != LiteralRule::accept) {
          for (std::size_t j = 0; j < 8; ++j) {
            if (!math::is_finite(c[j])) return detail::literal_outcome<P>();
          }
        }
        // The hook must produce the bits of the loop below, including its order of y, x and z and
        // the rounding of each step. The row it is given is the next free one.
        if constexpr (detail::has_interpolate<Points>) {
          // The Points object knows its lane layout and forms the same lerps row by row.
          points.interpolate(c, s.stack[s.stack_size]);
          ++s.stack_size;
          s.pc = pc + 65;
          break;
        }
        // Operands noise000, noise001, noise100, noise101, noise010, noise011, noise110,
        // noise111 (digits x, y, z): y first, then x, then z.
        const double n000 = c[0], n001 = c[1], n100 = c[2], n101 = c[3];
        const double n010 = c[4], n011 = c[5], n110 = c[6], n111 = c[7];
        double* slot = s.stack[s.stack_size];
        for (std::size_t i = 0; i < n; ++i) {
          double fx, fy, fz;
          points.fractions(i, fx, fy, fz);
          // Four lerps along y, two along x and one along z. With n000 = 1, n010 = 3 and fy = 0.5,
          // y00 is (3 - 1) * 0.5 + 1 = 2. Another axis order could round differently and break the
          // match with the fused evaluators.
          const double y00 = (n010 - n000) * fy + n000;
          const double y01 = (n011 - n001) * fy + n001;
          const double y10 = (n110 - n100) * fy + n100;
          const double y11 = (n111 - n101) * fy + n101;
          const double x0 = (y10 - y00) * fx + y00;
          const double x1 = (y11 - y01) * fx + y01;
          slot[i] = (x1 - x0) * fz + x0;
        }
        ++s.stack_size;
        s.pc = pc + 65;
        break;
      }

      // The layout is this 25-byte header, the inside body closed by op_range_inside_end, then the
      // outside body closed by op_range_end. Both operand offsets count from the start of the
      // program and must increase strictly, so neither body is empty and these jumps only go
      // forward.
      case DensityOpcode::op_range_begin: {
        double minimum;
        double maximum;
        std::uint32_t outside;
        std::uint32_t end;
        if (!density_program_value(program, length, pc + 1, minimum) ||
            !density_program_value(program, length, pc + 9, maximum) ||
            !read_program_u32(program, length, pc + 17, outside) ||
            !read_program_u32(program, length, pc + 21, end)) {
          return Outcome::failure;
        }
        if (s.stack_size < 1 || s.range_count >= frame_depth || !(pc + 25 < outside) ||
            !(outside < end) || !(end < length)) {
          return Outcome::failure;
        }
        const double* input = s.stack[s.stack_size - 1];
        bool any_inside = false;
        bool any_outside = false;
        // Stops as soon as both kinds of lane have been seen, since further lanes cannot change
        // the mode.
        for (std::size_t i = 0; i < n && !(any_inside && any_outside); ++i) {
          if (math::density_in_range(input[i], minimum, maximum)) {
            any_inside = true;
          } else {
            any_outside = true;
          }
        }
        DensityRangeFrame& f = s.ranges[s.range_count++];
        f.base = s.stack_size - 1;
        f.outside = outside;
        f.end = end;
        f.minimum = minimum;
        f.maximum = maximum;
        // When the lanes agree, the input row is dropped, so the single body that runs leaves its
        // result in row base. When they differ, both bodies run for all lanes, and the input row
        // stays because op_range_end tests it again to choose per lane.
        if (any_inside && any_outside) {
          f.mode = vornhalite::density::frames::range_mixed;
          s.pc = pc + 25;
        } else if (any_inside) {
          f.mode = vornhalite::density::frames::range_inside;
          --s.stack_size;
          s.pc = pc + 25;
        } else {
          f.mode = vornhalite::density::frames::range_outside;
          --s.stack_size;
          s.pc = outside;
        }
        break;
      }

      case DensityOpcode::op_range_inside_end: {
        if (s.range_count == 0) {
          return Outcome::failure;
        }
        DensityRangeFrame& f = s.ranges[s.range_count - 1];
        // The outside body has to begin right after this opcode, which ties the closing opcode to
        // the header that opened the frame.
        if (f.outside != pc + 1) {
          return Outcome::failure;
        }
        // With every lane inside, the body must have left one row in place of the input. The jump
        // to f.end passes over op_range_end as well, so the frame is popped here.
        if (f.mode == vornhalite::density::frames::range_inside) {
          if (s.stack_size != f.base + 1) return Outcome::failure;
          s.pc = f.end;
          --s.range_count;
        } else if (f.mode == vornhalite::density::frames::range_mixed) {
          // Input and inside rows must both be present; the frame stays open while the outside
          // body adds the third row.
          if (s.stack_size != f.base + 2) return Outcome::failure;
          s.pc = pc + 1;
        } else {
          return Outcome::failure;
        }
        break;
      }

      case DensityOpcode::op_range_end: {
        if (s.range_count == 0) {
          return Outcome::failure;
        }
        // Copied, because the frame is popped below. An inside frame must not arrive here: it has
        // already been closed by op_range_inside_end.
        const DensityRangeFrame f = s.ranges[s.range_count - 1];
        if (f.end != pc + 1) {
          return Outcome::failure;
        }
        if (f.mode == vornhalite::density::frames::range_outside) {
          if (s.stack_size != f.base + 1) return Outcome::failure;
        } else if (f.mode == vornhalite::density::frames::range_mixed) {
          if (s.stack_size != f.base + 3) return Outcome::failure;
          double* input = s.stack[f.base];
          const double* inside = s.stack[f.base + 1];
          const double* outside = s.stack[f.base + 2];
          // Repeats the test of op_range_begin on the kept input with the same bounds, so each
          // lane gets the body that belongs to it.
          for (std::size_t i = 0; i < n; ++i) {
            input[i] = math::density_in_range(input[i], f.minimum, f.maximum) ? inside[i]
                                                                              : outside[i];
          }
          s.stack_size = f.base + 1;
        } else {
          return Outcome::failure;
        }
        --s.range_count;
        s.pc = pc + 1;
        break;
      }

      // Skips the bytes up to end when every lane already meets the condition: equal to 0 for kind
      // 1, below the bound for kind 2, above it for kind 3. With kind 2 and a bound of 0.5, lanes
      // 0.1 and 0.7 run the body for both. A NaN lane meets no condition, so it forces the body.
      case DensityOpcode::op_guard: {
        std::uint8_t kind;
        double bound;
        std::uint32_t end;
        if (!read_program_u8(program, length, pc + 1, kind) ||
            !density_program_value(program, length, pc + 2, bound) ||
            !read_program_u32(program, length, pc + 10, end)) {
          return Outcome::failure;
        }
        if (s.stack_size < 1 || kind < 1 || kind > 3 || !(pc + 14 < end) || !(end < length)) {
          return Outcome::failure;
        }
        double* v = s.stack[s.stack_size - 1];
        bool all = true;
        for (std::size_t i = 0; i < n && all; ++i) {
          all = kind == 1 ? v[i] == 0.0 : (kind == 2 ? v[i] < bound : v[i] > bound);
        }
        if (all) {
          // A -0.0 lane also compares equal to 0, so the row is rewritten to +0.0 in every lane
          // before the jump.
          if (kind == 1) {
            for (std::size_t i = 0; i < n; ++i) v[i] = 0.0;
          }
          s.pc = end;
        } else {
          s.pc = pc + 14;
        }
        break;
      }

      case DensityOpcode::op_y_gradient: {
        std::int32_t from_y;
        std::int32_t to_y;
        double from;
        double to;
        if (!read_program_i32(program, length, pc + 1, from_y) ||
            !read_program_i32(program, length, pc + 5, to_y) ||
            !density_program_value(program, length, pc + 9, from) ||
            !density_program_value(program, length, pc + 17, to) || s.stack_size >= 64) {
          return Outcome::failure;
        }
        if constexpr (P::literals != LiteralRule::accept) {
          if (!math::is_finite(from) || !math::is_finite(to)) return detail::literal_outcome<P>();
        }
        double* slot = s.stack[s.stack_size];
        // Every 32-bit integer is exact as a double, so the conversion loses nothing.
        const double fy = static_cast<double>(from_y);
        const double ty = static_cast<double>(to_y);
        for (std::size_t i = 0; i < n; ++i) {
          slot[i] = math::density_y_gradient(points.lane_y(i), fy, ty, from, to);
        }
        ++s.stack_size;
        s.pc = pc + 25;
        break;
      }

      case DensityOpcode::op_noise: {
        noise::DensityNoise ref;
        double xz_scale;
        double y_scale;
        if (!noise::read_density_noise(program, length, pc + 1, ref) ||
            !density_program_value(program, length, pc + 33, xz_scale) ||
            !density_program_value(program, length, pc + 41, y_scale) || s.stack_size >= 64) {
          return Outcome::failure;
        }
        // The row is written by the hook before the count rises. The instruction is 49 bytes: the
        // opcode, a 32-byte noise reference and two scales.
        detail::noise_hook(points, ref, xz_scale, y_scale, s.stack[s.stack_size], program + pc + 1);
        ++s.stack_size;
        s.pc = pc + 49;
        break;
      }

      case DensityOpcode::op_shift_noise: {
        std::uint8_t kind;
        noise::DensityNoise ref;
        if (!read_program_u8(program, length, pc + 1, kind) ||
            !noise::read_density_noise(program, length, pc + 2, ref) || kind > 2 ||
            s.stack_size >= 64) {
          return Outcome::failure;
        }
        points.shift_noise(kind, ref, s.stack[s.stack_size]);
        ++s.stack_size;
        s.pc = pc + 34;
        break;
      }

      case DensityOpcode::op_shifted_noise: {
        std::uint8_t height_independent;
        noise::DensityNoise ref;
        double xz_scale;
        double y_scale;
        if (!read_program_u8(program, length, pc + 1, height_independent) ||
            !noise::read_density_noise(program, length, pc + 2, ref) ||
            !density_program_value(program, length, pc + 34, xz_scale) ||
            !density_program_value(program, length, pc + 42, y_scale) ||
            height_independent > 1 || s.stack_size < 3) {
          return Outcome::failure;
        }
        // The three offset rows are consumed as x, y and z from the bottom up. The result replaces
        // the lowest, so the net effect is two rows fewer.
        detail::shifted_noise_hook(points, height_independent != 0, ref, xz_scale, y_scale,
                                   s.stack[s.stack_size - 3], s.stack[s.stack_size - 2],
                                   s.stack[s.stack_size - 1], program + pc + 1);
        s.stack_size -= 2;
        s.pc = pc + 50;
        break;
      }

      case DensityOpcode::op_rarity_noise: {
        std::uint8_t kind;
        noise::DensityNoise ref;
        if (!read_program_u8(program, length, pc + 1, kind) ||
            !noise::read_density_noise(program, length, pc + 2, ref) || kind > 1 ||
            s.stack_size < 1) {
          return Outcome::failure;
        }
        // Works in place: the top row gives the rarity input and receives the noise value, so the
        // stack size does not change.
        points.rarity_noise(kind, ref, s.stack[s.stack_size - 1]);
        s.pc = pc + 34;
        break;
      }

      case DensityOpcode::op_blended_noise: {
        std::uint64_t addresses[3];
        double fields[5];
        for (std::size_t j = 0; j < 3; ++j) {
          if (!read_program_u64(program, length, pc + 1 + 8 * j, addresses[j])) {
            return Outcome::failure;
          }
        }
        for (std::size_t j = 0; j < 5; ++j) {
          if (!density_program_value(program, length, pc + 25 + 8 * j, fields[j])) {
            return Outcome::failure;
          }
        }
        if (addresses[0] == 0 || addresses[1] == 0 || addresses[2] == 0 || s.stack_size >= 64) {
          return Outcome::failure;
        }
        const vornhalite::noise::types::BlendedNoiseConfig config{fields[0], fields[1], fields[2],
                                                                  fields[3], fields[4]};
        // The operands hold addresses in this process, so a program is usable only while the data
        // behind them is alive and in place. Zero is rejected above, before any pointer is formed.
        points.blended_noise(
            reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(addresses[0])),
            reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(addresses[1])),
            reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(addresses[2])),
            config, s.stack[s.stack_size]);
        ++s.stack_size;
        s.pc = pc + 65;
        break;
      }

      case DensityOpcode::op_spline_begin: {
        std::uint32_t count;
        if (!read_program_u32(program, length, pc + 1, count)) {
          return Outcome::failure;
        }
        // The plain path adds three rows, so 61 rows on entry is the highest count that still fits
        // in 64.
        if (s.stack_size < 1 || s.stack_size > 61 || s.spline_count >= frame_depth ||
            count < 1 || count > vornhalite::density::max_spline_knots) {
          return Outcome::failure;
        }
        // Each knot takes 8 bytes. With 3 knots the table runs from pc + 5 to pc + 29, where the
        // children begin; the length test must come before the knot reads below.
        const std::size_t knots = pc + 5;
        const std::size_t after = knots + 8 * static_cast<std::size_t>(count);
        if (after > length) {
          return Outcome::failure;
        }
        if constexpr (P::literals != LiteralRule::accept) {
          for (std::size_t j = 0; j < count; ++j) {
            if (!detail::finite_f32(spline::knot_location(program, knots, j)) ||
                !detail::finite_f32(spline::knot_derivative(program, knots, j))) {
              return detail::literal_outcome<P>();
            }
          }
        }
        double* coordinate = s.stack[s.stack_size - 1];
        // The 4 x 4 x 8 AVX2 cell counts knots instead of bisecting where that gives the same
        // interval.
        bool counted = false;
        if constexpr (detail::counted_intervals<P>()) {
          counted = detail::counted_knots(program, knots, count);
        }
        if constexpr (detail::constant_outside<P>()) {
          spline::ConstantSplineShortcut outside;
          // At 61 rows the three spline rows would fill the stack and leave no room for a child,
          // so the shortcut stands aside and the plain path produces its own failure.
          if (count <= 8 && s.stack_size <= 60 &&
              spline::constant_spline_outside(program, length, knots, count, coordinate, n,
                                              outside)) {
            // One value serves all lanes and replaces the coordinate, and execution resumes behind
            // the whole spline, just as op_spline_end would leave things.
            const double value = static_cast<double>(outside.value);
            for (std::size_t i = 0; i < n; ++i) coordinate[i] = value;
            s.pc = outside.end;
            break;
          }
        }
        if constexpr (P::constant_splines) {
          float children[8];
          std::size_t end;
          // At most 8 knots, the size of the children array. The children are read directly from
          // the program, so neither a frame nor the extra rows are needed.
          if (count <= 8 && s.stack_size <= 60 &&
              spline::constant_spline_children(program, length, knots, count, children, end)) {
            for (std::size_t i = 0; i < n; ++i) {
              const float c = static_cast<float>(coordinate[i]);
              const std::ptrdiff_t interval =
                  counted ? detail::counted_interval(program, knots, count, c)
                          : spline::spline_search(program, knots, count, c);
              const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(count) - 1;
              // The interval runs from -1, before the first knot, to count - 1, at or after the
              // last. Clamping keeps both reads inside the array: with 4 knots, interval -1 uses
              // child 0 twice, 1 uses children 1 and 2, and 3 uses child 3 twice.
              const float left = children[interval < 0 ? 0 : interval];
              const float right = children[interval + 1 > last ? last : interval + 1];
              coordinate[i] = static_cast<double>(
                  spline::density_spline_value(program, knots, count, interval, c, left, right));
            }
            s.pc = end;
            break;
          }
        }
        // Opens the general form, which takes four rows from base: coordinate, interval, left
        // value and right value. Each child is then computed in a fifth row at base + 4.
        DensitySplineFrame& f = s.splines[s.spline_count++];
        f.base = s.stack_size - 1;
        f.knots = knots;
        f.count = count;
        f.point = 0;
        double* interval_slot = s.stack[f.base + 1];
        double* left = s.stack[f.base + 2];
        double* right = s.stack[f.base + 3];
        for (std::size_t i = 0; i < n; ++i) {
          const float c = static_cast<float>(coordinate[i]);
          // Stored back after rounding to float, so that op_spline_end, which narrows it again,
          // evaluates at the coordinate the interval was searched with. The interval is a small
          // integer and is exact as a double.
          coordinate[i] = static_cast<double>(c);
          interval_slot[i] = static_cast<double>(
              counted ? detail::counted_interval(program, knots, count, c)
                      : spline::spline_search(program, knots, count, c));
          left[i] = 0.0;
          right[i] = 0.0;
        }
        s.stack_size += 3;
        s.pc = after;
        break;
      }

      case DensityOpcode::op_spline_point: {
        std::uint32_t point;
        std::uint32_t end;
        if (!read_program_u32(program, length, pc + 1, point) ||
            !read_program_u32(program, length, pc + 5, end) || s.spline_count == 0) {
          return Outcome::failure;
        }
        DensitySplineFrame& f = s.splines[s.spline_count - 1];
        // Between children the stack must hold just the four spline rows. The end offset has to
        // lie ahead of the child body, so a skip moves forward.
        if (point >= f.count || s.stack_size != f.base + 4 || !(pc + 9 < end) ||
            !(end < length)) {
          return Outcome::failure;
        }
        // Remembered for op_spline_point_end, which carries no knot index of its own.
        f.point = point;
        const double* interval_slot = s.stack[f.base + 1];
        bool needed = false;
        // Gives the same answer as the loop below, but tests whole blocks without an early exit
        // inside them. With 6 lanes the blocks are lanes 0 to 3 and 4 to 5.
        if constexpr (detail::four_lane_children<P>()) {
          // Blocks of four lanes; the last block stops at lane n - 1.
          for (std::size_t i = 0; i < n && !needed; i += 4) {
            const std::size_t e = n - i < 4 ? n : i + 4;
            bool any = false;
            for (std::size_t j = i; j < e; ++j) {
              any = any | spline::spline_needs_point(
                              spline::spline_interval(interval_slot[j], f.count), f.count, point);
            }
            needed = any;
          }
        } else {
          for (std::size_t i = 0; i < n && !needed; ++i) {
            needed = spline::spline_needs_point(
                spline::spline_interval(interval_slot[i], f.count), f.count, point);
          }
        }
        // One lane that needs the knot is enough to run the child for all lanes; only if none does
        // is the body skipped.
        s.pc = needed ? pc + 9 : end;
        break;
      }

      case DensityOpcode::op_spline_point_end: {
        if (s.spline_count == 0) {
          return Outcome::failure;
        }
        const DensitySplineFrame& f = s.splines[s.spline_count - 1];
        if (s.stack_size != f.base + 5) {
          return Outcome::failure;
        }
        const double* interval_slot = s.stack[f.base + 1];
        double* left = s.stack[f.base + 2];
        double* right = s.stack[f.base + 3];
        const double* child = s.stack[f.base + 4];
        // The child was computed for every lane, but a lane keeps it only as its left or right
        // neighbour and otherwise discards it. It is narrowed to float first, as the
        // constant-children shortcut also works with float children.
        for (std::size_t i = 0; i < n; ++i) {
          const int side =
              spline::spline_store_side(spline::spline_interval(interval_slot[i], f.count), f.point);
          const double v = static_cast<double>(static_cast<float>(child[i]));
          if (side == 1) {
            left[i] = v;
          } else if (side == 2) {
            right[i] = v;
          }
        }
        --s.stack_size;
        s.pc = pc + 1;
        break;
      }

      case DensityOpcode::op_spline_end: {
        if (s.spline_count == 0) {
          return Outcome::failure;
        }
        const DensitySplineFrame f = s.splines[s.spline_count - 1];
        if (s.stack_size != f.base + 4) {
          return Outcome::failure;
        }
        double* coordinate = s.stack[f.base];
        const double* interval_slot = s.stack[f.base + 1];
        const double* left = s.stack[f.base + 2];
        const double* right = s.stack[f.base + 3];
        // The result overwrites the coordinate lane by lane, and the three helper rows are
        // dropped, so a finished spline has replaced one row by one row.
        for (std::size_t i = 0; i < n; ++i) {
          const std::ptrdiff_t interval = spline::spline_interval(interval_slot[i], f.count);
          coordinate[i] = static_cast<double>(spline::density_spline_value(
              program, f.knots, f.count, interval, static_cast<float>(coordinate[i]),
              static_cast<float>(left[i]), static_cast<float>(right[i])));
        }
        s.stack_size = f.base + 1;
        --s.spline_count;
        s.pc = pc + 1;
        break;
      }

      case DensityOpcode::op_input: {
        std::uint32_t slot;
        // The stack test has to come before the hook, which writes straight into the next free
        // row.
        if (!read_program_u32(program, length, pc + 1, slot) || s.stack_size >= 64) {
          return Outcome::failure;
        }
        if (!points.input(slot, s.stack[s.stack_size])) {
          return Outcome::failure;
        }
        ++s.stack_size;
        s.pc = pc + 5;
        break;
      }

      case DensityOpcode::op_optional_input: {
        std::uint32_t slot;
        std::uint32_t end;
        if (!read_program_u32(program, length, pc + 1, slot) ||
            !read_program_u32(program, length, pc + 5, end)) {
          return Outcome::failure;
        }
        // The range test comes first because the lookup reads the inputs without checking. It
        // applies whether or not the value turns out to be present.
        if (!points.optional_input_in_range(slot) || !(pc + 9 < end) || !(end < length)) {
          return Outcome::failure;
        }
        double value;
        // A present value is spread over all lanes and the bytes up to end are skipped. Otherwise
        // execution continues at pc + 9, where the program supplies its replacement.
        if (points.optional_input(slot, value)) {
          if (s.stack_size >= 64) return Outcome::failure;
          double* dst = s.stack[s.stack_size];
          for (std::size_t i = 0; i < n; ++i) dst[i] = value;
          ++s.stack_size;
          s.pc = end;
        } else {
          s.pc = pc + 9;
        }
        break;
      }

      case DensityOpcode::op_cached_call: {
        std::uint32_t slot;
        std::uint32_t entry;
        if (!read_program_u32(program, length, pc + 1, slot) ||
            !read_program_u32(program, length, pc + 5, entry)) {
          return Outcome::failure;
        }
        // Unlike the other jump targets, the entry may lie before or after this opcode; it only
        // has to be inside the program.
        if (!points.cache_slot_in_range(slot) || !(entry < length)) {
          return Outcome::failure;
        }
        double value;
        // A hit pushes the stored value and goes on behind the 9-byte call. There is one value per
        // slot, shared by all lanes.
        if (points.cache_lookup(slot, value)) {
          if (s.stack_size >= 64) return Outcome::failure;
          double* dst = s.stack[s.stack_size];
          for (std::size_t i = 0; i < n; ++i) dst[i] = value;
          ++s.stack_size;
          s.pc = pc + 9;
        } else {
          // A body that calls its own slot before returning finds it still empty, so it nests
          // until the frame limit fails the run.
          if (s.call_count >= frame_depth) return Outcome::failure;
          DensityCallFrame& f = s.calls[s.call_count++];
          f.counter = pc + 9;
          // The stack size at the call, which lets op_cached_return insist that the body added
          // exactly one row and removed none of the caller's.
          f.base = s.stack_size;
          f.slot = slot;
          s.pc = entry;
        }
        break;
      }

      case DensityOpcode::op_cached_return: {
        if (s.call_count == 0) {
          return Outcome::failure;
        }
        const DensityCallFrame f = s.calls[s.call_count - 1];
        if (s.stack_size != f.base + 1) {
          return Outcome::failure;
        }
        // The value is stored and also stays on the stack, so the caller continues with the same
        // stack after a miss as after a hit.
        points.cache_store(f.slot, s.stack[f.base]);
        --s.call_count;
        s.pc = f.counter;
        break;
      }

      // Catches a byte that the policy accepts but no case handles.
      default:
        return Outcome::failure;
    }
  }
}

}  // namespace VH_UNIT::density::interpreter
