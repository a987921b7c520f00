// Slices and lattices of density programs: one program run once over the points of a vertical
// column (x, y + i step, z), or of a W x W x H lattice (x + xi step_xz, y + yi step_y,
// z + zi step_xz). Both are instances of the one interpreter loop:
//
//   evaluate_slice_lanes_64    columns of 1 .. 64 points (32 KiB lane stack in the frame)
//   evaluate_slice_lanes_256   columns of 65 .. 256 points (128 KiB lane stack in the frame)
//   evaluate_density_lattice   up to 1280 points on the unit's per-thread lane stack of
//                              64 x 1280 doubles, so its frame stays small
//
// Lane (xi, zi, yi) is lane (xi W + zi) H + yi; a slice is the lattice of width 1. Outputs and
// input channels are in lane order (point index for slices, grid output order for lattices).
// op_interpolated fails when it executes and opcodes above 31 fail. In the portable unit a
// non-finite literal is computed with like any other value; in the AVX2 unit an executed
// non-finite literal (op_constant and folded chains, op_y_gradient values, spline knots) fails the
// run, the spline shortcut for coordinates beyond a flat edge knot is tried and spline children
// are decided four lanes at a time. The output is written only by a successful run.
//
// Functions are declared per build unit (no guard, so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "density/noise.hpp"

namespace VH_UNIT::density::noise {

// The column form of normal noise: values[i], i < count, is the normal noise of `noise` at
// (x xz_scale, (y + i step) y_scale, z xz_scale). A y_scale of zero (either sign) or of magnitude
// 2^e, -64 <= e <= 64, takes the running-sum grid of one column with origin
// (x xz_scale, y y_scale, z xz_scale) and y step step y_scale (the samples are then exactly the
// points above); every other y_scale (NaN, infinities and subnormals included) sums each point
// separately. Cannot fail.
void density_normal_noise_slice(const DensityNoise& noise, std::int32_t x, std::int32_t y,
                                std::int32_t z, std::int32_t step, double* values,
                                std::size_t count, double xz_scale, double y_scale) noexcept;

// Whether a y_scale takes the grid form above.
bool slice_grid_scale(double y_scale) noexcept;

}  // namespace VH_UNIT::density::noise

namespace VH_UNIT::density::interpreter {

// The two slice instances. Preconditions (the wrapper tests them): 1 <= count <= the capacity.
bool evaluate_slice_lanes_64(const std::uint8_t* program, std::size_t program_length,
                             std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                             std::size_t count, const double* inputs, std::size_t input_length,
                             double* output) noexcept;
bool evaluate_slice_lanes_256(const std::uint8_t* program, std::size_t program_length,
                              std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                              std::size_t count, const double* inputs, std::size_t input_length,
                              double* output) noexcept;

// The slice: the 64-lane instance for count <= 64, else the 256-lane one. Refuses (false, nothing
// written) a count of 0 or above 256 and a column whose last y leaves the int range.
bool evaluate_density_slice(const std::uint8_t* program, std::size_t program_length,
                            std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                            std::size_t count, const double* inputs, std::size_t input_length,
                            double* output) noexcept;

// The lattice on the unit's per-thread lane stack. Refuses (false, nothing written) a width or
// height of 0, a count other than width x width x height or above 1280, and a lattice whose last
// x, y or z leaves the int range.
bool evaluate_density_lattice(const std::uint8_t* program, std::size_t program_length,
                              std::int32_t x, std::int32_t y, std::int32_t z, std::size_t width,
                              std::size_t height, std::int32_t step_xz, std::int32_t step_y,
                              std::size_t count, const double* inputs, std::size_t input_length,
                              double* output) noexcept;

}  // namespace VH_UNIT::density::interpreter

#if !VH_UNIT_AVX2
namespace VH_UNIT::density::program {

// The portable slice and lattice of the entry points: the same evaluations, written into the
// calling thread's density output buffer from element 0.
bool evaluate_density_slice(const std::uint8_t* program, std::size_t program_length,
                            std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                            std::size_t count, const double* inputs,
                            std::size_t input_length) noexcept;
bool evaluate_density_lattice(const std::uint8_t* program, std::size_t program_length,
                              std::int32_t x, std::int32_t y, std::int32_t z, std::size_t width,
                              std::size_t height, std::int32_t step_xz, std::int32_t step_y,
                              std::size_t count, const double* inputs,
                              std::size_t input_length) noexcept;

}  // namespace VH_UNIT::density::program
#endif
