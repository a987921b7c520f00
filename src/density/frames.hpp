#pragma once
// Frame records of the density interpreter: one per open range choice, spline and cached call.
#include <cstddef>
#include <cstdint>

namespace vornhalite::density::frames {

// An open range choice. `mode`: 0 the lanes disagree (both branches run, the input stays at
// `base`), 1 every lane inside, 2 every lane outside.
struct DensityRangeFrame {
  std::size_t base;     // stack index of the range input's slot
  std::size_t outside;  // offset of the out-of-range branch
  std::size_t end;      // offset after the closing op_range_end
  double minimum;       // inclusive lower bound
  double maximum;       // exclusive upper bound
  std::uint8_t mode;
};

inline constexpr std::uint8_t range_mixed = 0;
inline constexpr std::uint8_t range_inside = 1;
inline constexpr std::uint8_t range_outside = 2;

// An open spline. Its four stack slots from `base`: the coordinate (rounded to f32, held as f64),
// the knot interval (a whole number held as f64), the left and the right child value.
struct DensitySplineFrame {
  std::size_t base;   // stack index of the spline coordinate
  std::size_t knots;  // program offset of the first knot
  std::size_t count;  // number of knots
  std::size_t point;  // knot index of the child being evaluated
};

// An open cached call (single-point instances only).
struct DensityCallFrame {
  std::size_t counter;  // return offset, after the op_cached_call
  std::size_t base;     // stack size at the call
  std::size_t slot;     // cache slot to fill
};

}  // namespace vornhalite::density::frames
