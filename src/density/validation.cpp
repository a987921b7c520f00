/*
 * Matches program bytes against fixed layouts and accepts a program only if the opcodes sit at the
 * expected offsets and the tested numbers are bounded. Each recogniser checks the length first,
 * because the helpers that read opcodes and doubles do no bounds checks themselves. The full
 * terrain test checks its own tail and then hands the rest to the prefix test.
 */
#include "density/validation.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/opcodes.hpp"
#include "density/shapes.hpp"

namespace VH_UNIT::density::validation {
namespace {

namespace shapes = vornhalite::density::shapes;
using vornhalite::density::DensityOpcode;

// An opcode expected at a fixed byte offset from the program start.
struct OpcodeAt {
  std::uint16_t offset;
  DensityOpcode op;
};

// The gaps are operands: op_interpolated is followed by eight doubles (0 + 1 + 64 = 65) and
// op_constant by one (65 + 1 + 8 = 74). The two doubles after op_range_select at 359 end the
// prefix at 376.
constexpr OpcodeAt prefix_opcodes[] = {
    {0, DensityOpcode::op_interpolated},   {65, DensityOpcode::op_constant},
    {74, DensityOpcode::op_mul},           {75, DensityOpcode::op_squeeze},
    {76, DensityOpcode::op_interpolated},  {141, DensityOpcode::op_constant},
    {150, DensityOpcode::op_interpolated}, {215, DensityOpcode::op_interpolated},
    {280, DensityOpcode::op_abs},          {281, DensityOpcode::op_interpolated},
    {346, DensityOpcode::op_abs},          {347, DensityOpcode::op_max},
    {348, DensityOpcode::op_constant},     {357, DensityOpcode::op_mul},
    {358, DensityOpcode::op_add},          {359, DensityOpcode::op_range_select},
};

// Bounded corner sets (8 values each) and literals of the prefix; `minimum` and `maximum` (360,
// 368) are never tested.
constexpr std::uint16_t prefix_corner_sets[] = {shapes::terrain_corners, shapes::choice_corners,
                                                shapes::thickness_corners, shapes::ridge_a,
                                                shapes::ridge_b};
// The row kernel multiplies or adds these three, whereas it only compares `minimum` and `maximum`
// with the choice value.
constexpr std::uint16_t prefix_literals[] = {shapes::terrain_scale, shapes::inside_value,
                                             shapes::ridge_scale};

constexpr OpcodeAt ridge_opcodes[] = {
    {0, DensityOpcode::op_interpolated}, {65, DensityOpcode::op_abs},
    {66, DensityOpcode::op_interpolated}, {131, DensityOpcode::op_abs},
    {132, DensityOpcode::op_max},        {133, DensityOpcode::op_constant},
    {142, DensityOpcode::op_add},        {143, DensityOpcode::op_end},
};

// Copies the bytes because operands follow one-byte opcodes and so need not be aligned; the first
// literal starts at offset 66.
double f64_at(const std::uint8_t* program, std::size_t offset) {
  double v;
  __builtin_memcpy(&v, program + offset, sizeof v);
  return v;
}

// The table size is deduced, so a new entry is tested without further change, but the caller's
// length check must cover its offset.
template <std::size_t N>
bool opcodes_match(const std::uint8_t* program, const OpcodeAt (&table)[N]) {
  for (const OpcodeAt& o : table) {
    if (program[o.offset] != static_cast<std::uint8_t>(o.op)) {
      return false;
    }
  }
  return true;
}

// Reads 64 bytes from offset, which the caller must know to be inside the program.
bool corners_bounded(const std::uint8_t* program, std::size_t offset) {
  for (std::size_t i = 0; i < 8; ++i) {
    if (!is_bounded(f64_at(program, offset + 8 * i))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_bounded(double v) noexcept {
  // The comparison on the absolute value: false for NaN.
  const double magnitude = v < 0.0 ? -v : v;
  // Keeps fused arithmetic finite: the product of two values at the 1e100 limit is 1e200, well
  // within the range of a double. The row kernel's ridge maximum relies on finite operands.
  return magnitude <= shapes::bound;
}

// Accepts longer programs, since other code may follow the prefix.
bool is_terrain_prefix(const std::uint8_t* program, std::size_t length) noexcept {
  if (program == nullptr || length < shapes::prefix_length) {
    return false;
  }
  if (!opcodes_match(program, prefix_opcodes)) {
    return false;
  }
  for (std::uint16_t offset : prefix_corner_sets) {
    if (!corners_bounded(program, offset)) {
      return false;
    }
  }
  for (std::uint16_t offset : prefix_literals) {
    if (!is_bounded(f64_at(program, offset))) {
      return false;
    }
  }
  return true;
}

// The length must match exactly, which also puts the tail bytes 376 to 387 in range before they
// are read. The few tail tests run before the longer prefix scan.
bool is_fused_terrain_program(const std::uint8_t* program, std::size_t length) noexcept {
  if (program == nullptr || length != shapes::fused_terrain_length) {
    return false;
  }
  if (program[376] != static_cast<std::uint8_t>(DensityOpcode::op_min) ||
      program[377] != static_cast<std::uint8_t>(DensityOpcode::op_constant) ||
      program[386] != static_cast<std::uint8_t>(DensityOpcode::op_add) ||
      program[387] != static_cast<std::uint8_t>(DensityOpcode::op_end)) {
    return false;
  }
  if (!is_bounded(f64_at(program, shapes::c4))) {
    return false;
  }
  return is_terrain_prefix(program, length);
}

// The last table entry is op_end at 143, the final byte of the required length, so nothing can
// follow the matched code.
bool is_fused_ridge_program(const std::uint8_t* program, std::size_t length) noexcept {
  if (program == nullptr || length != shapes::fused_ridge_length) {
    return false;
  }
  if (!opcodes_match(program, ridge_opcodes)) {
    return false;
  }
  return corners_bounded(program, shapes::ridge_first) &&
         corners_bounded(program, shapes::ridge_second) &&
         is_bounded(f64_at(program, shapes::ridge_offset));
}

}  // namespace VH_UNIT::density::validation
