/*
 * Decides from the knots and coordinates whether a whole batch falls on one flat side of a spline,
 * then walks the point groups to fetch that side's literal. The walk follows each group's stored
 * end offset, so the other children may be code of any length and are skipped unexamined. The
 * result is written only after the closing opcode has been found.
 */
#include "density/spline_outside.hpp"

#include <cstddef>
#include <cstdint>

#include "density/math.hpp"
#include "density/opcodes.hpp"
#include "density/read.hpp"
#include "density/spline_impl.hpp"

namespace VH_UNIT::density::spline {

namespace {
using vornhalite::density::DensityOpcode;
constexpr std::size_t group_bytes = 19;
}  // namespace

bool constant_spline_outside(const std::uint8_t* program, std::size_t length, std::size_t knots,
                             std::size_t count, const double* coordinates,
                             std::size_t coordinate_count,
                             ConstantSplineShortcut& shortcut) noexcept {
  if (count <= 1 || count > 8) {
    return false;
  }
  // The knots themselves must lie inside the program: a caller other than op_spline_begin may
  // pass any offset.
  if (knots > length || length - knots < 8 * count) {
    return false;
  }
  // Sorted knots make the two edge comparisons below agree with the bisection in spline_search; a
  // NaN location fails the test.
  for (std::size_t p = 1; p < count; ++p) {
    if (!(knot_location(program, knots, p) >= knot_location(program, knots, p - 1))) {
      return false;
    }
  }
  const float first = knot_location(program, knots, 0);
  const float last = knot_location(program, knots, count - 1);
  bool below = knot_derivative(program, knots, 0) == 0.0f;
  bool above = knot_derivative(program, knots, count - 1) == 0.0f;
  // A NaN coordinate clears both flags. Since first <= last, both can survive only when there are
  // no coordinates, and then the first knot is taken.
  for (std::size_t i = 0; i < coordinate_count && (below || above); ++i) {
    const float c = static_cast<float>(coordinates[i]);
    below = below && c < first;
    above = above && c >= last;
  }
  if (!below && !above) {
    return false;
  }
  const std::size_t target = below ? 0 : count - 1;
  std::size_t pc = knots + 8 * count;
  float value = 0.0f;
  for (std::size_t p = 0; p < count; ++p) {
    if (pc > length || length - pc < 9 ||
        program[pc] != static_cast<std::uint8_t>(DensityOpcode::op_spline_point)) {
      return false;
    }
    std::uint32_t point = 0;
    std::uint32_t end = 0;
    read::read_program_u32(program, length, pc + 1, point);
    read::read_program_u32(program, length, pc + 5, end);
    // The end must lie past this 9-byte header, so the walk moves forward, and before length, so
    // an opcode byte remains to be read there.
    if (point != p || !(pc + 9 < end) || !(end < length)) {
      return false;
    }
    if (p == target) {
      double literal = 0.0;
      // The size is tested first: with end = pc + 19 already below length, the bytes up to pc + 18
      // can be read.
      if (end != pc + group_bytes ||
          program[pc + 9] != static_cast<std::uint8_t>(DensityOpcode::op_constant) ||
          program[pc + 18] != static_cast<std::uint8_t>(DensityOpcode::op_spline_point_end)) {
        return false;
      }
      read::density_program_value(program, length, pc + 10, literal);
      if (!math::is_finite(literal)) {
        return false;
      }
      value = static_cast<float>(literal);
    }
    pc = end;
  }
  if (pc >= length || program[pc] != static_cast<std::uint8_t>(DensityOpcode::op_spline_end)) {
    return false;
  }
  shortcut.end = pc + 1;
  shortcut.value = value;
  return true;
}

}  // namespace VH_UNIT::density::spline
