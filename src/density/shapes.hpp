#pragma once
// Byte offsets of the operands of the fixed program shapes (each follows its opcode byte), and
// the sizes of the shapes.
#include <cstddef>

namespace vornhalite::density::shapes {

inline constexpr std::size_t prefix_length = 376;
inline constexpr std::size_t fused_terrain_length = 388;
inline constexpr std::size_t fused_ridge_length = 144;

// Terrain prefix.
inline constexpr std::size_t terrain_corners = 1;
inline constexpr std::size_t terrain_scale = 66;
inline constexpr std::size_t choice_corners = 77;
inline constexpr std::size_t inside_value = 142;
inline constexpr std::size_t thickness_corners = 151;
inline constexpr std::size_t ridge_a = 216;
inline constexpr std::size_t ridge_b = 282;
inline constexpr std::size_t ridge_scale = 349;
inline constexpr std::size_t minimum = 360;
inline constexpr std::size_t maximum = 368;
// Fused terrain tail.
inline constexpr std::size_t c4 = 378;
// Fused ridge program.
inline constexpr std::size_t ridge_first = 1;
inline constexpr std::size_t ridge_second = 67;
inline constexpr std::size_t ridge_offset = 134;

// 1e100, the largest magnitude a bounded operand may have (bits 0x54B249AD2594C37D).
inline constexpr double bound = 1e100;

}  // namespace vornhalite::density::shapes
