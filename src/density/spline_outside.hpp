// The whole-spline shortcut for coordinates that all lie beyond a flat edge knot: every lane then
// takes the edge point's child value, so when that child is a single finite literal the spline is
// that literal (rounded to f32) everywhere and no child code needs to run.
//
// The result type is unit-independent (guarded part); the function is declared per build unit (no
// guard, so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_DENSITY_SPLINE_OUTSIDE_TYPES
#define VORNHALITE_DENSITY_SPLINE_OUTSIDE_TYPES
namespace vornhalite::density::spline {

struct ConstantSplineShortcut {
  std::size_t end;  // program offset just after the spline's op_spline_end
  float value;      // the spline's value at every coordinate
};

}  // namespace vornhalite::density::spline
#endif

namespace VH_UNIT::density::spline {

using vornhalite::density::spline::ConstantSplineShortcut;

}  // namespace VH_UNIT::density::spline

#if VH_UNIT_KERNEL
namespace VH_UNIT::density::spline {

// For a spline of 2 .. 8 knots starting at `knots` in a program of `length` bytes: true, with
// `shortcut` filled, when the knot locations never decrease (ordered comparisons), every one of
// the `count` coordinates rounded to f32 lies below the first knot with a zero first derivative
// (tried first) or at or above the last knot with a zero last derivative, the point groups after
// the knots are well formed and in order, the edge knot's group is exactly [op_spline_point]
// [op_constant finite][op_spline_point_end], and op_spline_end follows the last group. With no
// coordinates the edge derivatives alone decide. The knots and every byte examined are checked to
// lie inside the program. Only reads; false writes nothing.
bool constant_spline_outside(const std::uint8_t* program, std::size_t length, std::size_t knots,
                             std::size_t count, const double* coordinates,
                             std::size_t coordinate_count,
                             ConstantSplineShortcut& shortcut) noexcept;

}  // namespace VH_UNIT::density::spline
#endif
