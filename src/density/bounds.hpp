// Conservative range tests over the corner values of one cell of a recognised shape. Each looks
// only at the program's literals and corners, never at a sample point, and proves a fact for
// every sample point of the cell; when it cannot, it answers false (or 0, or a bound that is not
// better) and the evaluator does the full work. Every bound is widened by a rounding margin,
// (M * 2^-40) + 2^-1022 for a set whose largest magnitude is M, so the interpolation's rounding
// can never take a point across it.
//
// The program must already be recognised (terrain prefix or fused ridge program): every corner and
// literal but `minimum` and `maximum` is finite with magnitude at most 1e100.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only.
#include <cstddef>
#include <cstdint>

#include "density/terrain_choice.hpp"

namespace VH_UNIT::density::bounds {

using vornhalite::density::bounds::TerrainChoice;

// How `choice_corners` lies against [minimum, maximum) over the cell.
TerrainChoice terrain_choice(const std::uint8_t* program) noexcept;
// thickness + max(abs ridge_a, abs ridge_b) * ridge_scale > floor at every sample point.
bool outside_above(const std::uint8_t* program, double floor) noexcept;
// A lower bound of the absolute value of the corner set at `offset` (0 when nothing better).
double ridge_min_abs(const std::uint8_t* program, std::size_t offset) noexcept;
// Fused ridge program: 1 when abs first > abs second everywhere, 2 the other way, 0 unproven.
std::uint8_t ridge_dominant(const std::uint8_t* program) noexcept;
// Terrain prefix: the same for ridge_a (1) and ridge_b (2).
std::uint8_t terrain_ridge_dominant(const std::uint8_t* program) noexcept;
// terrain_corners * terrain_scale < -1 (or > 1) at every sample point.
bool terrain_negative_saturated(const std::uint8_t* program) noexcept;
bool terrain_positive_saturated(const std::uint8_t* program) noexcept;
// The out-of-range value exceeds -0.4 at every sample point.
bool terrain_thickness_above_floor(const std::uint8_t* program) noexcept;
// A value strictly greater than `terrain` at every sample point.
double terrain_squeezed_upper_bound(const std::uint8_t* program) noexcept;

}  // namespace VH_UNIT::density::bounds
