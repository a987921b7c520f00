/*
 * Recognises a spline whose children are all literal constants by matching its bytes against one
 * rigid layout, so the child values can be had without running child code. Each knot adds a fixed
 * number of bytes, so the full extent is computed and checked first and the later reads stay
 * inside it. The literals collect in a local array and reach the caller only after the closing
 * opcode has matched too.
 */
#include "density/spline.hpp"

#include <cstddef>
#include <cstdint>

#include "density/math.hpp"
#include "density/opcodes.hpp"
#include "density/read.hpp"

namespace VH_UNIT::density::spline {

namespace {
using vornhalite::density::DensityOpcode;

// All eight exponent bits set means an infinity or a NaN.
bool is_finite_f32(float v) {
  std::uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return (b & 0x7F800000u) != 0x7F800000u;
}

// Opcode 1, point index 4, end offset 4, op_constant 1, literal 8, op_spline_point_end 1.
constexpr std::size_t group_bytes = 19;
}  // namespace

bool constant_spline_children(const std::uint8_t* program, std::size_t length, std::size_t knots,
                              std::size_t count, float* children, std::size_t& end) noexcept {
  // children holds eight values; longer splines take the plain path.
  if (count == 0 || count > 8) {
    return false;
  }
  // For knots = 10 and count = 2, groups is 26 and closing is 64, so the program needs at least 65
  // bytes.
  const std::size_t groups = knots + 8 * count;
  const std::size_t closing = groups + group_bytes * count;
  // Knots, groups and the closing op_spline_end all inside the program.
  if (knots > length || closing >= length) {
    return false;
  }
  for (std::size_t j = 0; j < count; ++j) {
    float location = 0.0f;
    float derivative = 0.0f;
    read::density_program_float(program, length, knots + 8 * j, location);
    read::density_program_float(program, length, knots + 8 * j + 4, derivative);
    if (!is_finite_f32(location) || !is_finite_f32(derivative)) {
      return false;
    }
  }
  float values[8];
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t g = groups + group_bytes * j;
    std::uint32_t point = 0;
    std::uint32_t group_end = 0;
    double literal = 0.0;
    read::read_program_u32(program, length, g + 1, point);
    read::read_program_u32(program, length, g + 5, group_end);
    read::density_program_value(program, length, g + 10, literal);
    // The end offset must name the very next group; a longer child would shift every later group
    // off its computed position.
    if (program[g] != static_cast<std::uint8_t>(DensityOpcode::op_spline_point) || point != j ||
        group_end != g + group_bytes ||
        program[g + 9] != static_cast<std::uint8_t>(DensityOpcode::op_constant) ||
        !math::is_finite(literal) ||
        program[g + 18] != static_cast<std::uint8_t>(DensityOpcode::op_spline_point_end)) {
      return false;
    }
    values[j] = static_cast<float>(literal);
  }
  if (program[closing] != static_cast<std::uint8_t>(DensityOpcode::op_spline_end)) {
    return false;
  }
  for (std::size_t j = 0; j < count; ++j) {
    children[j] = values[j];
  }
  end = closing + 1;
  return true;
}

}  // namespace VH_UNIT::density::spline
