// Gradient-cell forms of the grid and blended kernels.
//
//   init_cell_cached   the corner hashes of a cell whose four y-level hashes are already known
//   sample_packed      one octave at one point of a cell, straight from its eight corner hashes
//   line_z4            the gradient line of one cell for one x sample and four z samples
//
// The 4-lane line is unit-independent data (guarded part below); the functions are declared per
// build unit (no guard, so tests can include this file once per unit). line_z4 is built in the
// AVX2 unit only; the other functions in every kernel unit.
#include <cstddef>
#include <cstdint>

#include "noise/gradients.hpp"
#include "backend/unit.hpp"

#ifndef VORNHALITE_NOISE_GRADIENT_Z4_TYPES
#define VORNHALITE_NOISE_GRADIENT_Z4_TYPES
namespace vornhalite::noise::gradients {

// The term of one corner for four z lanes: the x/z part of the dot product per lane, and how the
// corner's y offset joins it (shared by the lanes).
struct GradientTermZ4 {
  double base[4];
  GradientMode mode;
};

// The gradient line of one cell for one x sample and four z samples, corners in GradientCell
// order. `signs` holds the f64 sign bit alone in every lane of a `subtract` corner (0 otherwise);
// `none` is 15 for a corner without a y part and 0 otherwise (one bit per lane). Only `bases`
// differ from lane to lane.
struct GradientLineZ4 {
  alignas(32) double bases[8][4];
  alignas(32) std::uint64_t signs[8][4];
  std::uint8_t none[8];
};

}  // namespace vornhalite::noise::gradients
#endif

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::gradients {

using vornhalite::noise::gradients::GradientLineZ4;
using vornhalite::noise::gradients::GradientTermZ4;

// The cell of init_cell when the four y-level hashes are known: corners P[xy + z],
// P[next_xy + z], P[xy_next + z], P[next_xy_next + z], then the same four with z + 1.
GradientCell init_cell_cached(const std::uint8_t* permutation, std::int32_t xy,
                              std::int32_t xy_next, std::int32_t next_xy,
                              std::int32_t next_xy_next, std::int32_t z) noexcept;

// One octave at fractions (fx, fy, fz) with fades (sx, sy, sz) of a cell: corner gradients by the
// improved-noise rule at x0 = fx, x1 = fx + (-1.0) (likewise y and z, no + 0.0 on y0), then the
// lerps in x, y, z.
double sample_packed(const GradientCell& cell, double fx, double fy, double fz, double sx,
                     double sy, double sz) noexcept;

#if VH_AVX2_UNIT
// The 4-lane line of a cell at x fraction fraction_x and four z fractions (AVX2 unit only).
GradientLineZ4 line_z4(const GradientCell& cell, double fraction_x,
                       const double fraction_z[4]) noexcept;
#endif

}  // namespace VH_UNIT::noise::gradients
#endif
