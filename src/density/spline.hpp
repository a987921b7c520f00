// Splines of density programs: the knot search, the child-need and store rules, the spline value
// and the constant-children shortcut.
//
// Knot j of a spline whose knots start at `knots` has an f32 location at knots + 8j and an f32
// derivative at knots + 8j + 4. The interval of a coordinate is (number of leading knots whose
// location is not greater than it) - 1, from -1 to count - 1.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only. Every kernel
// unit defines them.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#if VH_UNIT_KERNEL
namespace VH_UNIT::density::spline {

// When every knot location and derivative is finite and the `count` (at most 8) point groups
// after the knots are exactly [op_spline_point j, end = offset after the group][op_constant with a
// finite literal][op_spline_point_end] for j = 0 .. count - 1, directly followed by an
// op_spline_end, all inside the program: fills children[j] with the literals rounded to f32, sets
// `end` to the offset after the op_spline_end and returns true. Otherwise returns false and
// writes nothing. Only reads; the knots and groups are checked to lie inside the program.
bool constant_spline_children(const std::uint8_t* program, std::size_t length, std::size_t knots,
                              std::size_t count, float* children, std::size_t& end) noexcept;

}  // namespace VH_UNIT::density::spline
#endif
