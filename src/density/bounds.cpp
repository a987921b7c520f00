/*
 * Proves comparisons about interpolated values from the eight corner doubles of each set stored in
 * the program bytes. extent reduces a set to its extremes and sign flags, margin_of gives the
 * allowance for rounding, and the exported tests compare the widened ends with literals, another
 * set or fixed limits. An interpolated value lies between its corners, so what holds for the
 * widened ends holds across the cell. Several tests look at corner 0 first and give up early when
 * it speaks against a proof.
 */
#include "density/bounds.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/math.hpp"
#include "density/quad.hpp"
#include "density/shapes.hpp"

namespace VH_UNIT::density::bounds {
namespace {

namespace shapes = vornhalite::density::shapes;

// Relative part of the margin: 2^-40 is 4096 times the spacing of doubles just above 1, which
// leaves room for many rounding steps.
constexpr double two_pow_m40 = 0x1p-40;
constexpr double smallest_normal = 0x1p-1022;

// Copies the bytes, so the offset need not be aligned; the caller must ensure that offset + 8
// stays inside the program.
double f64_at(const std::uint8_t* program, std::size_t offset) {
  double v;
  __builtin_memcpy(&v, program + offset, sizeof v);
  return v;
}

double magnitude(double v) { return v < 0.0 ? -v : v; }

// Reductions over the 8 corners of a set; NaN is ignored (none occurs in a recognised shape).
struct Extent {
  double min;
  double max;
  double largest;      // the largest absolute value
  double least_abs;    // the smallest absolute value
  bool non_negative;   // every corner >= 0
  bool non_positive;   // every corner <= 0
};

// Two 4-lane halves; the reductions select values, so their order cannot change a comparison
// (only the sign of a zero minimum may differ, which no comparison or margin here sees).
Extent extent(const std::uint8_t* program, std::size_t offset) {
  using namespace quad;
  const Quad lo = load_bytes(program + offset);
  const Quad hi = load_bytes(program + offset + 32);
  const Quad zero = set1(0.0);
  const Quad abs_lo = abs(lo);
  const Quad abs_hi = abs(hi);
  Extent e;
  e.min = lowest(min_raw(lo, hi));
  e.max = highest(max_raw(lo, hi));
  e.largest = highest(max_raw(abs_lo, abs_hi));
  e.least_abs = lowest(min_raw(abs_lo, abs_hi));
  // Both halves must have all four lane bits set. A zero passes both sign tests, so a set of zeros
  // is non_negative and non_positive at once.
  e.non_negative = (bits(less_equal(zero, lo)) & bits(less_equal(zero, hi))) == 0xF;
  e.non_positive = (bits(less_equal(lo, zero)) & bits(less_equal(hi, zero))) == 0xF;
  return e;
}

double margin_of(double largest) { return (largest * two_pow_m40) + smallest_normal; }

// P dominates Q (answer 1), Q dominates P (answer 2), or neither is proven (0).
std::uint8_t dominance(const std::uint8_t* program, std::size_t p_offset, std::size_t q_offset) {
  const double first0 = magnitude(f64_at(program, p_offset));
  const double second0 = magnitude(f64_at(program, q_offset));
  // Skips the full reductions when the first corners are within a factor of 1.5: 2 against 3 stops
  // here, 2 against 4 goes on. Giving up is allowed because 0 claims nothing.
  if (first0 * 1.5 >= second0 && second0 * 1.5 >= first0) {
    return 0;
  }
  const Extent p = extent(program, p_offset);
  const Extent q = extent(program, q_offset);
  const double margin = margin_of(p.largest > q.largest ? p.largest : q.largest);
  // Corners of both signs would let the interpolation pass through zero, so least_abs is a lower
  // bound only when one sign holds. With p in 4..6 and q in -1..2, 4 exceeds 2 by more than the
  // margins and the answer is 1.
  if ((p.non_negative || p.non_positive) && p.least_abs - margin > q.largest + margin) {
    return 1;
  }
  if ((q.non_negative || q.non_positive) && q.least_abs - margin > p.largest + margin) {
    return 2;
  }
  return 0;
}

}  // namespace

TerrainChoice terrain_choice(const std::uint8_t* program) noexcept {
  const double minimum = f64_at(program, shapes::minimum);
  const double maximum = f64_at(program, shapes::maximum);
  if (minimum >= maximum) {
    return TerrainChoice::outside;
  }
  const Extent c = extent(program, shapes::choice_corners);
  // Interpolating zeros gives exactly zero, so no margin is needed; with one, a minimum of 0 would
  // turn an inside cell into mixed.
  const double margin = c.largest == 0.0 ? 0.0 : margin_of(c.largest);
  const double lower = c.min - margin;
  const double upper = c.max + margin;
  // The interval is half-open: touching minimum is inside, touching maximum is not.
  if (minimum <= lower && upper < maximum) {
    return TerrainChoice::inside;
  }
  if (upper < minimum || lower >= maximum) {
    return TerrainChoice::outside;
  }
  return TerrainChoice::mixed;
}

double ridge_min_abs(const std::uint8_t* program, std::size_t offset) noexcept {
  const Extent e = extent(program, offset);
  if (!(e.non_negative || e.non_positive)) {
    return 0.0;
  }
  const double difference = e.least_abs - margin_of(e.largest);
  // The larger of the difference and 0; a NaN difference gives 0.
  return difference > 0.0 ? difference : 0.0;
}

bool outside_above(const std::uint8_t* program, double floor) noexcept {
  const double scale = f64_at(program, shapes::ridge_scale);
  if (!(scale >= 0.0)) {
    return false;
  }
  const double d0 = magnitude(f64_at(program, shapes::ridge_a));
  const double e0 = magnitude(f64_at(program, shapes::ridge_b));
  const double c0 = f64_at(program, shapes::thickness_corners);
  const double estimate = (scale * (d0 > e0 ? d0 : e0)) + c0;
  // Corner 0 is itself a point of the cell, so the lower bound below cannot beat this estimate and
  // failing here is final.
  if (!(estimate > floor)) {
    return false;
  }
  const Extent c = extent(program, shapes::thickness_corners);
  const double thickness = c.min - margin_of(c.largest);
  const double a = ridge_min_abs(program, shapes::ridge_a);
  const double b = ridge_min_abs(program, shapes::ridge_b);
  // The larger absolute value is at least each set's own minimum, so the larger of the two
  // minimums is a valid lower bound. The scale must not be negative, or the product would become
  // an upper bound.
  const double ridge = scale * (a > b ? a : b);
  const double sum = thickness + ridge;
  double largest = magnitude(thickness);
  if (magnitude(ridge) > largest) largest = magnitude(ridge);
  if (magnitude(floor) > largest) largest = magnitude(floor);
  // The product and the sum round as well, so they get a margin of their own, sized by the largest
  // of the three terms compared.
  const double rounding = (largest * two_pow_m40) + smallest_normal;
  return (sum - rounding) > floor;
}

std::uint8_t ridge_dominant(const std::uint8_t* program) noexcept {
  return dominance(program, shapes::ridge_first, shapes::ridge_second);
}

std::uint8_t terrain_ridge_dominant(const std::uint8_t* program) noexcept {
  return dominance(program, shapes::ridge_a, shapes::ridge_b);
}

bool terrain_negative_saturated(const std::uint8_t* program) noexcept {
  const double scale = f64_at(program, shapes::terrain_scale);
  if (!(scale * f64_at(program, shapes::terrain_corners) < -1.0)) {
    return false;
  }
  const Extent a = extent(program, shapes::terrain_corners);
  const double margin = margin_of(a.largest);
  // Picks the corner end that gives the largest product. Scale 2 with corners -3..-1 uses -1 and
  // gives about -2; scale -2 with corners 1..3 uses 1 and also gives about -2.
  const double bound = scale > 0.0 ? scale * (a.max + margin) : scale * (a.min - margin);
  return bound < -1.0;
}

bool terrain_positive_saturated(const std::uint8_t* program) noexcept {
  const double scale = f64_at(program, shapes::terrain_scale);
  if (!(scale * f64_at(program, shapes::terrain_corners) > 1.0)) {
    return false;
  }
  const Extent a = extent(program, shapes::terrain_corners);
  const double margin = margin_of(a.largest);
  const double lower = scale >= 0.0 ? scale * (a.min - margin) : scale * (a.max + margin);
  return lower > 1.0;
}

bool terrain_thickness_above_floor(const std::uint8_t* program) noexcept {
  // With a scale of at least 0 the ridge term can only add to the thickness, so the thickness
  // alone decides the bound.
  if (!(f64_at(program, shapes::ridge_scale) >= 0.0)) {
    return false;
  }
  const Extent c = extent(program, shapes::thickness_corners);
  return (c.min - margin_of(c.largest)) > -0.4;
}

double terrain_squeezed_upper_bound(const std::uint8_t* program) noexcept {
  const double scale = f64_at(program, shapes::terrain_scale);
  const Extent a = extent(program, shapes::terrain_corners);
  const double margin = margin_of(a.largest);
  const double bound = scale >= 0.0 ? scale * (a.max + margin) : scale * (a.min - margin);
  const double upper = (bound + magnitude(bound) * two_pow_m40) + smallest_normal;
  // x / 2 - x^3 / 24 rises throughout [-1, 1], so squeezing an upper bound gives an upper bound.
  // An upper value of 1.5 clamps to 1 and yields about 0.4583.
  const double clamped = math::density_clamp(upper, -1.0, 1.0);
  const double squeezed = clamped * 0.5 + ((clamped * clamped) * clamped) / -24.0;
  return (squeezed + magnitude(squeezed) * two_pow_m40) + smallest_normal;
}

}  // namespace VH_UNIT::density::bounds
