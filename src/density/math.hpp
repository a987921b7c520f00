#pragma once
// The value rules of the density opcodes that are more than one IEEE operation, shared by every
// interpreter instance and by the bounds of the fused evaluators. Each fixes its operation order
// and its handling of NaN and signed zeros.
#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::density::math {

inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double v;
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

inline bool is_nan(double v) { return v != v; }

// Neither infinite nor NaN.
inline bool is_finite(double v) { return (bits_of(v) & 0x7FF0000000000000ull) != 0x7FF0000000000000ull; }

// op_min: a NaN operand wins (the left one first); two zeros give the OR of their bits (-0 if
// either is -0); else the smaller.
inline double density_min(double left, double right) {
  if (is_nan(left)) {
    return left;
  }
  if (is_nan(right)) {
    return right;
  }
  if (left == 0.0 && right == 0.0) {
    return from_bits(bits_of(left) | bits_of(right));
  }
  return right < left ? right : left;
}

// op_max: a NaN operand wins (the left one first); two zeros give the AND of their bits (+0 if
// either is +0); else the larger.
inline double density_max(double left, double right) {
  if (is_nan(left)) {
    return left;
  }
  if (is_nan(right)) {
    return right;
  }
  if (left == 0.0 && right == 0.0) {
    return from_bits(bits_of(left) & bits_of(right));
  }
  return right > left ? right : left;
}

// op_clamp: `minimum` when it exceeds the value, else the op_min rule on (value, maximum). A NaN
// minimum is therefore ignored, and a NaN maximum makes every result NaN that is not below the
// minimum.
inline double density_clamp(double value, double minimum, double maximum) {
  if (minimum > value) {
    return minimum;
  }
  return density_min(value, maximum);
}

// op_abs: the sign bit cleared (a NaN keeps its payload).
inline double density_abs(double v) { return from_bits(bits_of(v) & 0x7FFFFFFFFFFFFFFFull); }

// op_half_negative and op_quarter_negative: non-positive values scaled (-0 stays -0, NaN passes).
inline double density_half_negative(double v) { return v <= 0.0 ? v * 0.5 : v; }
inline double density_quarter_negative(double v) { return v <= 0.0 ? v * 0.25 : v; }

// op_squeeze: c = v clamped to [-1, 1] (NaN passes), then ((c * c) * c) / -24 + 0.5 * c.
inline double density_squeeze(double v) {
  const double c = v < -1.0 ? -1.0 : (is_nan(v) ? v : (v < 1.0 ? v : 1.0));
  return ((c * c) * c) / -24.0 + 0.5 * c;
}

// op_mul_or_zero: +0 when the left factor is zero (either sign), whatever the right one is.
inline double density_mul_or_zero(double left, double right) {
  return left == 0.0 ? 0.0 : left * right;
}

// op_range_select and the range choice test: minimum <= v < maximum, NaN outside.
inline bool density_in_range(double v, double minimum, double maximum) {
  return minimum <= v && v < maximum;
}

// op_y_gradient at y: t = (y - from_y) / (to_y - from_y); below 0 `from`, above 1 `to`, else
// (to - from) * t + from. A NaN t passes both tests.
inline double density_y_gradient(double y, double from_y, double to_y, double from, double to) {
  const double t = (y - from_y) / (to_y - from_y);
  if (t < 0.0) {
    return from;
  }
  if (t > 1.0) {
    return to;
  }
  return (to - from) * t + from;
}

// The rarity factor of op_rarity_noise for kind 0 or 1; the first true test wins, NaN falls
// through to the last column.
inline double density_rarity(std::uint8_t kind, double v) {
  if (kind == 0) {
    if (v < -0.5) return 0.75;
    if (v < 0.0) return 1.0;
    if (v < 0.5) return 1.5;
    return 2.0;
  }
  if (v < -0.75) return 0.5;
  if (v < -0.5) return 0.75;
  if (v < 0.5) return 1.0;
  if (v < 0.75) return 2.0;
  return 3.0;
}

}  // namespace VH_UNIT::density::math
