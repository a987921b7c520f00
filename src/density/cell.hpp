// Cell evaluation of density programs: one program run once over the W x W x H block positions of
// a cell, every instruction applied to all lanes before the next. Three instances of the one
// interpreter loop serve it, differing by policy only:
//
//   evaluate_cell_lanes_128    up to 128 lanes, any shape (about 80 KB of stack)
//   evaluate_cell_lanes_1024   up to 1024 lanes, any shape (about 600 KB of stack)
//   evaluate_small_cell        exactly 4 x 4 x 8, with the terrain-prefix start and the
//                              cell-noise memo (about 75 KB of stack)
//
// In the portable unit they accept opcodes 0 to 31 (op_input reads channels of `inputs`) and
// compute with non-finite literals like any other value. In the AVX2 unit op_input fails, the
// spline shortcut for coordinates beyond a flat edge knot is added, and an executed non-finite
// literal (op_constant and folded chains, op_interpolated corners, op_y_gradient values, spline
// knots) ends the run with `nonfinite`: the caller then evaluates the request again on the
// portable path, after this frame has returned, so the two frames are never on the stack at once.
//
// Lane (xi, zi, yi) is lane (xi W + zi) H + yi and stands for the block position
// (base_x + xi, base_y + yi, base_z + zi); outputs and input channels are in cell output order,
// index ((H - 1 - yi) W + xi) W + zi. The output is written only when the result is `done`.
//
// The result type is unit-independent (guarded part); functions are declared per build unit (no
// guard, so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_DENSITY_CELL_TYPES
#define VORNHALITE_DENSITY_CELL_TYPES
namespace vornhalite::density::cell {

enum class CellResult : std::uint8_t { done = 0, failed = 1, nonfinite = 2 };

inline constexpr std::size_t small_capacity = 128;
inline constexpr std::size_t large_capacity = 1024;

}  // namespace vornhalite::density::cell
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::density::cell {

using vornhalite::density::cell::CellResult;

// The lane instances. Preconditions (the routing below tests them): width >= 1, height >= 1,
// width x width x height <= the capacity, input_length a multiple of the lane count or 0.
CellResult evaluate_cell_lanes_128(const std::uint8_t* program, std::size_t program_length,
                                   std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                   std::size_t width, std::size_t height, double* output,
                                   const double* inputs, std::size_t input_length) noexcept;
CellResult evaluate_cell_lanes_1024(const std::uint8_t* program, std::size_t program_length,
                                    std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                    std::size_t width, std::size_t height, double* output,
                                    const double* inputs, std::size_t input_length) noexcept;

// The 4 x 4 x 8 instance; `memo` false turns the cell-noise memo off (the same values, for
// comparison).
CellResult evaluate_small_cell(const std::uint8_t* program, std::size_t program_length,
                               std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                               double* output, const double* inputs, std::size_t input_length,
                               bool memo) noexcept;

}  // namespace VH_UNIT::density::cell
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::density::program {

using vornhalite::density::cell::CellResult;

// Routes a cell: width 4 and height 8 to the small cell, at most 128 lanes to the 128-lane
// instance, else the 1024-lane instance. `total` must be width x width x height; a width or height
// of 0, either above 1024, or a total above 1024 or different from the product is refused
// (`failed`, nothing written).
CellResult evaluate_density_cell(const std::uint8_t* program, std::size_t program_length,
                                 std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                 std::size_t width, std::size_t height, double* output,
                                 std::size_t total, const double* inputs,
                                 std::size_t input_length) noexcept;

}  // namespace VH_UNIT::density::program
#endif
