#pragma once
// The lane minimum of the fused evaluators. For finite operands it is op_min exactly: two zeros
// give the OR of their bits (-0 when either is -0), any other pair the smaller. It differs from
// op_min only on NaN, which gives way here: one NaN operand yields the other, two yield `right`.
#include <cstdint>

#include "backend/unit.hpp"
#include "density/quad.hpp"

namespace VH_UNIT::density::math {

inline quad::Quad density_min4_finite(quad::Quad left, quad::Quad right) {
  using namespace quad;
  const Quad zero = set1(0.0);
  // The instruction gives its second operand (here `left`) on a tie or a NaN.
  Quad result = min_raw(right, left);
  result = select(unordered(left, left), right, result);
  const Mask zeros = both(equal(left, zero), equal(right, zero));
  return select(zeros, bit_or(left, right), result);
}

// One lane of density_min4_finite, for whole-cell fills.
inline double density_min_finite(double left, double right) {
  if (left != left) {
    return right;
  }
  if (right != right) {
    return left;
  }
  if (left == 0.0 && right == 0.0) {
    std::uint64_t a;
    std::uint64_t b;
    __builtin_memcpy(&a, &left, 8);
    __builtin_memcpy(&b, &right, 8);
    a |= b;
    double r;
    __builtin_memcpy(&r, &a, 8);
    return r;
  }
  return right < left ? right : left;
}

}  // namespace VH_UNIT::density::math
