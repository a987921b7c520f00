#pragma once
// Opcode numbers and instruction sizes of a density program. A program is a byte string of
// instructions: one opcode byte followed by its operands (little-endian, any alignment), with
// absolute u32 jump offsets from byte 0.
#include <cstddef>
#include <cstdint>

namespace vornhalite::density {

enum class DensityOpcode : std::uint8_t {
  op_end = 0,
  op_noise = 1,
  op_constant = 2,
  op_add = 3,
  op_mul = 4,
  op_clamp = 5,
  op_abs = 6,
  op_square = 7,
  op_cube = 8,
  op_half_negative = 9,
  op_quarter_negative = 10,
  op_squeeze = 11,
  op_min = 12,
  op_max = 13,
  op_range_select = 14,
  op_interpolated = 15,
  op_range_begin = 16,
  op_range_inside_end = 17,
  op_range_end = 18,
  op_guard = 19,
  op_mul_or_zero = 20,
  op_y_gradient = 21,
  op_shift_noise = 22,
  op_shifted_noise = 23,
  op_rarity_noise = 24,
  op_spline_begin = 25,
  op_spline_point = 26,
  op_spline_point_end = 27,
  op_spline_end = 28,
  op_input = 29,
  op_blended_noise = 30,
  op_reciprocal = 31,
  op_cached_call = 32,
  op_cached_return = 33,
  op_optional_input = 34,
};

// The number of opcodes; bytes from here on fail in every instance.
inline constexpr std::uint8_t opcode_count = 35;

// Instruction sizes in bytes, opcode included. op_spline_begin is 5 + 8 * count.
namespace size {
inline constexpr std::size_t end = 1;
inline constexpr std::size_t noise = 49;
inline constexpr std::size_t constant = 9;
inline constexpr std::size_t clamp = 17;
inline constexpr std::size_t range_select = 17;
inline constexpr std::size_t interpolated = 65;
inline constexpr std::size_t range_begin = 25;
inline constexpr std::size_t guard = 14;
inline constexpr std::size_t y_gradient = 25;
inline constexpr std::size_t shift_noise = 34;
inline constexpr std::size_t shifted_noise = 50;
inline constexpr std::size_t rarity_noise = 34;
inline constexpr std::size_t spline_begin_head = 5;
inline constexpr std::size_t spline_knot = 8;
inline constexpr std::size_t spline_point = 9;
inline constexpr std::size_t input = 5;
inline constexpr std::size_t blended_noise = 65;
inline constexpr std::size_t cached_call = 9;
inline constexpr std::size_t optional_input = 9;
}  // namespace size

// The embedded noise reference: first address (u64), first octave count (u32), second address
// (u64), second octave count (u32), value factor (f64).
inline constexpr std::size_t noise_reference_bytes = 32;
inline constexpr std::uint32_t max_noise_octaves = 32;

// Fixed depths of the evaluation state.
inline constexpr std::size_t stack_slots = 64;
inline constexpr std::size_t frame_depth = 64;
inline constexpr std::uint32_t max_spline_knots = 8192;

}  // namespace vornhalite::density
