#pragma once
// The spline rules every interpreter instance shares, inline. The caller has checked that the
// `count` knots from `knots` lie inside the program.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::density::spline {

inline float knot_location(const std::uint8_t* program, std::size_t knots, std::size_t j) {
  float v;
  __builtin_memcpy(&v, program + knots + 8 * j, sizeof v);
  return v;
}

inline float knot_derivative(const std::uint8_t* program, std::size_t knots, std::size_t j) {
  float v;
  __builtin_memcpy(&v, program + knots + 8 * j + 4, sizeof v);
  return v;
}

// Bisection for the number of leading knots whose location is not greater than c (a NaN
// coordinate or location compares as not greater), minus one.
inline std::ptrdiff_t spline_search(const std::uint8_t* program, std::size_t knots,
                                    std::size_t count, float c) {
  std::size_t lo = 0;
  std::size_t hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (knot_location(program, knots, mid) > c) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<std::ptrdiff_t>(lo) - 1;
}

// The interval as the handlers use it, from the f64 held in the spline's interval slot. The slot
// is an ordinary stack slot that child code can overwrite with any value, so the f64 is compared
// before it is converted: NaN or >= count gives count, <= -1 gives -1, anything else truncates.
// Every whole number the search can put there keeps its meaning, and no value can make a handler
// read a knot outside the spline.
inline std::ptrdiff_t spline_interval(double slot, std::size_t count) {
  const double n = static_cast<double>(count);
  if (!(slot < n)) {
    return static_cast<std::ptrdiff_t>(count);
  }
  if (slot <= -1.0) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(slot);
}

// Whether the child of knot `point` is needed at an interval.
inline bool spline_needs_point(std::ptrdiff_t interval, std::size_t count, std::size_t point) {
  const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(point);
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(count) - 1;
  if (interval < 0) {
    return p == 0;
  }
  if (interval >= last) {
    return p == last;
  }
  return p == interval || p == interval + 1;
}

// Whether the child of knot `point` is stored as the left value (1), the right value (2) or not
// at all (0) at an interval.
inline int spline_store_side(std::ptrdiff_t interval, std::size_t point) {
  const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(point);
  if (p == interval || (interval < 0 && p == 0)) {
    return 1;
  }
  if (interval >= 0 && p == interval + 1) {
    return 2;
  }
  return 0;
}

// The spline value at coordinate c with the interval's left and right child values, every step
// rounded to f32 in the order written.
inline float density_spline_value(const std::uint8_t* program, std::size_t knots,
                                  std::size_t count, std::ptrdiff_t interval, float c, float left,
                                  float right) {
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(count) - 1;
  if (interval >= 0 && interval < last) {
    const std::size_t i = static_cast<std::size_t>(interval);
    const float x0 = knot_location(program, knots, i);
    const float x1 = knot_location(program, knots, i + 1);
    const float d0 = knot_derivative(program, knots, i);
    const float d1 = knot_derivative(program, knots, i + 1);
    const float w = x1 - x0;
    const float t = (c - x0) / w;
    const float d = right - left;
    const float a = d0 * w - d;
    const float b = d - w * d1;
    const float p = d * t + left;
    const float q = (1.0f - t) * t;
    return ((b - a) * t + a) * q + p;
  }
  const std::size_t e = interval < 0 ? 0 : count - 1;
  const float derivative = knot_derivative(program, knots, e);
  if (derivative == 0.0f) {
    return left;
  }
  return (c - knot_location(program, knots, e)) * derivative + left;
}

}  // namespace VH_UNIT::density::spline
