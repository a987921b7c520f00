// The terrain overlay kernel (AVX2 unit). Its rows are instances of the fused terrain row kernel
// (density/terrain_rows.hpp) with the overlay's finish: the transformed noodle enters the
// minimum, and each row's values are completed by the cap, the height term and the last value.
//
// Every offset past the fixed part is formed from the u32 guard end `tail` in size arithmetic
// after its range test, and every input index from the slot after its test against the supplied
// channels, so no read leaves the bytes and values the tests have covered.
#include "density/overlay.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/bounds.hpp"
#include "density/interpolation.hpp"
#include "density/math.hpp"
#include "density/min4.hpp"
#include "density/opcodes.hpp"
#include "vornhalite/exports.hpp"
#include "density/quad.hpp"
#include "density/shapes.hpp"
#include "density/spline_outside.hpp"
#include "density/terrain_rows.hpp"
#include "density/validation.hpp"

namespace VH_UNIT::density::overlay {
namespace {

namespace offsets = vornhalite::density::overlay;
using fused::f64_at;
using fused::Noodle;
using fused::TerrainOperands;
using quad::Quad;
using vornhalite::density::DensityOpcode;
using vornhalite::density::bounds::TerrainChoice;

constexpr double two_pow_m40 = 0x1p-40;
constexpr double smallest_normal = 0x1p-1022;

bool byte_is(const std::uint8_t* program, std::size_t offset, DensityOpcode op) {
  return program[offset] == static_cast<std::uint8_t>(op);
}

std::uint32_t u32_at(const std::uint8_t* program, std::size_t offset) {
  std::uint32_t v;
  __builtin_memcpy(&v, program + offset, sizeof v);
  return v;
}

std::int32_t i32_at(const std::uint8_t* program, std::size_t offset) {
  std::int32_t v;
  __builtin_memcpy(&v, program + offset, sizeof v);
  return v;
}

// op_min of two finite groups (every operand the overlay takes it of is finite: the bounded
// literals and corners keep every sum and product in range): the smaller lane, and for two zeros
// the OR of their bits (-0 when either is -0). density_min4_finite without its NaN rule.
Quad min_finite(Quad left, Quad right) {
  using namespace quad;
  const Quad zero = set1(0.0);
  const Mask zeros = both(equal(left, zero), equal(right, zero));
  return select(zeros, bit_or(left, right), min_raw(right, left));
}

// |v| <= 1e100 for every lane (NaN fails).
bool bounded4(Quad v) {
  using namespace quad;
  return bits(less_equal(abs(v), set1(vornhalite::density::shapes::bound))) == 0xF;
}

// The plan of one cell.
struct Overlay {
  double add_before;
  double scale;
  double add_after;
  double cap;
  double height_term;
  double final_literal;  // literal form; 0.0 in the input form
  const double* input;   // input form: the slot's 128 values; null in the literal form
  // extra_corners interpolated in y for each row (fraction i * 0.125), lanes x * 2 + z.
  Quad extra_y[8];

  double transform(double v) const { return ((v + add_before) * scale) + add_after; }
  Quad transform(Quad v) const {
    using namespace quad;
    return add(mul(add(v, set1(add_before)), set1(scale)), set1(add_after));
  }

  // Completes row y from the four base groups (group z, lanes x):
  // last + (base + (capped + height_term)), stored z fastest within each x.
  void write(const Quad (&base)[4], std::size_t y, double* output) const {
    using namespace quad;
    const interpolation::RowSamples extra = interpolation::plane_samples(extra_y[y]);
    const Quad c = set1(cap);
    const Quad h = set1(height_term);
    Quad partial[4];
    for (int k = 0; k < 4; ++k) {
      partial[k] = add(base[k], add(min_finite(extra.z[k], c), h));
    }
    Quad by_x[4];
    transpose(partial, by_x);
    double* row = output + (7 - y) * 16;
    for (std::size_t x = 0; x < 4; ++x) {
      const Quad last = input != nullptr ? quad::load(input + (7 - y) * 16 + x * 4)
                                         : set1(final_literal);
      store(row + x * 4, add(last, by_x[x]));
    }
  }
};

// The overlay's finish of the shared row kernel.
struct OverlayFinish {
  const Overlay& plan;
  double* output;
  Quad transform(Quad noodle) const { return plan.transform(noodle); }
  Quad combine(Quad terrain, Quad noodle) const {
    return min_finite(terrain, noodle);
  }
  Quad terrain_only(Quad terrain) const { return terrain; }
  void row(std::size_t i, std::size_t, const Quad (&values)[4]) const {
    plan.write(values, i, output);
  }
};

template <Noodle N, int Dominance>
void overlay_rows(const TerrainOperands& t, const Overlay& plan, double* output) {
  OverlayFinish finish{plan, output};
  fused::evaluate_terrain_rows<N, false, Dominance, true>(t, 8, finish);
}

template <Noodle N>
void overlay_rows_with_dominance(const TerrainOperands& t, const Overlay& plan,
                                 std::uint8_t dominance, double* output) {
  switch (dominance) {
    case 1:
      overlay_rows<N, 1>(t, plan, output);
      break;
    case 2:
      overlay_rows<N, 2>(t, plan, output);
      break;
    default:
      overlay_rows<N, 0>(t, plan, output);
      break;
  }
}

// Opcode bytes of the fixed part of the tail (376 .. 491) and the guard kind.
constexpr struct {
  std::uint16_t offset;
  DensityOpcode op;
} tail_opcodes[] = {
    {376, DensityOpcode::op_constant}, {385, DensityOpcode::op_add},
    {386, DensityOpcode::op_constant}, {395, DensityOpcode::op_mul},
    {396, DensityOpcode::op_constant}, {405, DensityOpcode::op_add},
    {406, DensityOpcode::op_min},      {407, DensityOpcode::op_constant},
    {416, DensityOpcode::op_interpolated}, {481, DensityOpcode::op_min},
    {482, DensityOpcode::op_constant}, {491, DensityOpcode::op_guard},
};
constexpr std::uint8_t guard_below = 2;  // jump when the top is below the bound

}  // namespace

bool flatHeightTerm(const std::uint8_t* program, std::size_t length, std::int32_t y,
                    std::size_t tail, double& h) noexcept {
  const double left = f64_at(program, offsets::left);
  if (!math::is_finite(left)) {
    return false;
  }
  // The guard skips the height spline for every point: H is `left`.
  if (left < f64_at(program, offsets::height_threshold)) {
    h = left;
    return true;
  }
  if (!byte_is(program, 505, DensityOpcode::op_y_gradient) ||
      !byte_is(program, 530, DensityOpcode::op_constant) ||
      !byte_is(program, 539, DensityOpcode::op_constant) ||
      !byte_is(program, 548, DensityOpcode::op_mul) ||
      !byte_is(program, 549, DensityOpcode::op_add) ||
      !byte_is(program, 550, DensityOpcode::op_spline_begin)) {
    return false;
  }
  const std::uint32_t count = u32_at(program, offsets::knot_count);
  if (count < 2 || count > 8 || !(offsets::knots + 8 * std::size_t{count} < tail)) {
    return false;
  }
  const double from_y = static_cast<double>(i32_at(program, offsets::from_y));
  const double to_y = static_cast<double>(i32_at(program, offsets::to_y));
  const double from = f64_at(program, offsets::from_value);
  const double to = f64_at(program, offsets::to_value);
  const double shift = f64_at(program, offsets::first_shift) * f64_at(program, offsets::second_shift);
  if (from_y == to_y || !math::is_finite(to - from) || !math::is_finite(shift)) {
    return false;
  }
  // The row's y in f64, as the interpreters form it: base_y near INT_MAX does not wrap.
  // op_y_gradient of each row, four rows at a time: t below 0 gives `from`, above 1 `to`, else
  // (to - from) * t + from (a NaN t cannot occur: the bounds differ and the rows are finite).
  double coordinates[8];
  {
    using namespace quad;
    const Quad span = set1(to_y - from_y);
    const Quad rise = set1(to - from);
    const Quad low = set1(from);
    const Quad high = set1(to);
    const Quad base = set1(static_cast<double>(y));
    for (int half = 0; half < 2; ++half) {
      const double d = 4.0 * half;
      const Quad row_y = add(base, set4(d, d + 1.0, d + 2.0, d + 3.0));
      const Quad t = quad::div(sub(row_y, set1(from_y)), span);
      Quad g = add(mul(rise, t), low);
      g = select(less(set1(1.0), t), high, g);
      g = select(less(t, set1(0.0)), low, g);
      store(coordinates + 4 * half, add(g, set1(shift)));
    }
  }
  spline::ConstantSplineShortcut edge;
  if (!spline::constant_spline_outside(program, length, offsets::knots, count, coordinates, 8,
                                       edge)) {
    return false;
  }
  if (edge.end + 1 != tail || !byte_is(program, edge.end, DensityOpcode::op_min) ||
      !math::is_finite(static_cast<double>(edge.value))) {
    return false;
  }
  h = math::density_min_finite(left, static_cast<double>(edge.value));
  return true;
}

bool fixedCap(const double (&corners)[8], double cap, double& value) noexcept {
  double lowest = corners[0];
  double largest = 0.0;
  for (const double c : corners) {
    if (c < lowest) lowest = c;
    const double m = c < 0.0 ? -c : c;
    if (m > largest) largest = m;
  }
  const double lower = lowest - ((largest * two_pow_m40) + smallest_normal);
  // Every interpolated value lies above the cap: the minimum is the cap.
  if (lower > cap) {
    value = cap;
    return true;
  }
  // Constant corners interpolate to themselves (a zero corner could turn -0 into +0).
  const double first = corners[0];
  if (first == 0.0) {
    return false;
  }
  for (const double c : corners) {
    if (!(c == first)) return false;
  }
  value = math::density_min_finite(first, cap);
  return true;
}

bool fixedSqueeze(const std::uint8_t* program, double& value) noexcept {
  const double first = f64_at(program, vornhalite::density::shapes::terrain_corners);
  bool constant = first != 0.0;
  for (std::size_t k = 1; k < 8 && constant; ++k) {
    constant = f64_at(program, vornhalite::density::shapes::terrain_corners + 8 * k) == first;
  }
  double c;
  if (constant) {
    c = math::density_clamp(first * f64_at(program, vornhalite::density::shapes::terrain_scale),
                            -1.0, 1.0);
  } else if (bounds::terrain_negative_saturated(program)) {
    c = -1.0;
  } else if (bounds::terrain_positive_saturated(program)) {
    c = 1.0;
  } else {
    return false;
  }
  value = c * 0.5 + ((c * c) * c) / -24.0;
  return true;
}

OverlayRun evaluate(const std::uint8_t* program, std::size_t length, std::int32_t y,
                    const double* inputs, std::size_t input_length, double* output) noexcept {
  constexpr OverlayRun declined{OverlayPath::declined, 0};
  // 1. The tail's bytes.
  if (length < offsets::minimum_length) {
    return declined;
  }
  for (const auto& o : tail_opcodes) {
    if (!byte_is(program, o.offset, o.op)) return declined;
  }
  if (program[offsets::guard_kind] != guard_below) {
    return declined;
  }
  const std::size_t tail = u32_at(program, offsets::tail);
  if (tail < 506 || tail >= length) {
    return declined;
  }
  const std::size_t form = length - tail;
  if (form != offsets::input_form && form != offsets::literal_form) {
    return declined;
  }
  if (!byte_is(program, tail, DensityOpcode::op_constant) ||
      !byte_is(program, tail + 9, DensityOpcode::op_mul) ||
      !byte_is(program, tail + 10, DensityOpcode::op_add) ||
      !byte_is(program, tail + 11, DensityOpcode::op_add) ||
      !byte_is(program, length - 2, DensityOpcode::op_add) ||
      !byte_is(program, length - 1, DensityOpcode::op_end)) {
    return declined;
  }
  Overlay plan;
  plan.final_literal = 0.0;
  plan.input = nullptr;
  if (form == offsets::input_form) {
    if (!byte_is(program, tail + 12, DensityOpcode::op_input)) return declined;
    const std::size_t slot = u32_at(program, tail + 13);
    if (inputs == nullptr || !(slot < input_length / 128)) return declined;
    plan.input = inputs + slot * 128;
  } else {
    if (!byte_is(program, tail + 12, DensityOpcode::op_constant)) return declined;
    plan.final_literal = f64_at(program, tail + 13);
    if (!math::is_finite(plan.final_literal)) return declined;
  }
  // 2. The terrain prefix.
  if (!validation::is_terrain_prefix(program, length)) {
    return declined;
  }
  // 3. The tail's literals and extra corners.
  plan.add_before = f64_at(program, offsets::add_before);
  plan.scale = f64_at(program, offsets::scale);
  plan.add_after = f64_at(program, offsets::add_after);
  plan.cap = f64_at(program, offsets::cap);
  interpolation::DensityCorners extra = interpolation::load(program, offsets::extra_corners);
  const bool bounded =
      bounded4(quad::set4(plan.add_before, plan.scale, plan.add_after, plan.cap)) &&
      bounded4(quad::load(extra.values)) && bounded4(quad::load(extra.values + 4));
  if (!bounded) {
    return declined;
  }
  // 4, 5. The flat height term.
  double h;
  if (!flatHeightTerm(program, length, y, tail, h)) {
    return declined;
  }
  plan.height_term = h * f64_at(program, tail + 1);
  if (!math::is_finite(plan.height_term)) {
    return declined;
  }
  // From here on the cell is written.
  // 6. How the choice corners lie (low two bits: inside_high counts as neither side).
  const auto choice = static_cast<TerrainChoice>(
      static_cast<std::uint8_t>(bounds::terrain_choice(program)) & 3);
  // 7. Squeeze-only: the transformed noodle exceeds 0.46 everywhere, and no squeezed terrain
  // exceeds 11/24, so base is the squeezed terrain.
  const double inside_value = f64_at(program, vornhalite::density::shapes::inside_value);
  bool terrain_only = true;
  if (choice != TerrainChoice::outside) {
    terrain_only = plan.transform(inside_value) > 0.5;
  }
  if (terrain_only && choice != TerrainChoice::inside) {
    const double floor = plan.transform(0.5) > 0.46 ? 0.5 : 1.0;
    terrain_only = plan.scale >= 0.0 && plan.transform(floor) > 0.46 &&
                   bounds::outside_above(program, floor);
  }
  // 8. Capped and squeezed both constant: one addition per value.
  if (terrain_only) {
    double c;
    double s;
    if (fixedCap(extra.values, plan.cap, c) && fixedSqueeze(program, s)) {
      const double constant = (c + plan.height_term) + s;
      if (plan.input == nullptr) {
        const Quad v = quad::set1(constant + plan.final_literal);
        for (std::size_t p = 0; p < 128; p += 4) quad::store(output + p, v);
      } else {
        const Quad k = quad::set1(constant);
        for (std::size_t p = 0; p < 128; p += 4) {
          quad::store(output + p, quad::add(k, quad::load(plan.input + p)));
        }
      }
      return {OverlayPath::fixed, 0};
    }
  }
  // 9. extra_corners in y for every row.
  const interpolation::CornerQuads prepared =
      interpolation::prepare_quads(program, offsets::extra_corners);
  for (std::size_t i = 0; i < 8; ++i) {
    plan.extra_y[i] = interpolation::plane_at(prepared, static_cast<double>(i) * 0.125);
  }
  // 10. The rows.
  const TerrainOperands t = fused::load_terrain(program);
  if (terrain_only) {
    overlay_rows<Noodle::none, 0>(t, plan, output);
    return {OverlayPath::squeeze_only, 0};
  }
  if (choice == TerrainChoice::inside) {
    overlay_rows<Noodle::inside, 0>(t, plan, output);
    return {OverlayPath::inside, 0};
  }
  const std::uint8_t dominance = bounds::terrain_ridge_dominant(program);
  if (choice == TerrainChoice::outside) {
    overlay_rows_with_dominance<Noodle::outside>(t, plan, dominance, output);
    return {OverlayPath::outside, dominance};
  }
  overlay_rows_with_dominance<Noodle::mixed>(t, plan, dominance, output);
  return {OverlayPath::mixed, dominance};
}

}  // namespace VH_UNIT::density::overlay

extern "C" {

// The AVX2 terrain overlay kernel (Linux and macOS; internal on Windows): 1 when the cell was
// written, 0 when it declines (nothing written). The portable unit calls it only after
// vornhalite_has_avx2() has reported AVX2.
int vornhalite_terrain_overlay_avx2(const std::uint8_t* program, std::size_t length,
                                    std::int32_t y, const double* inputs,
                                    std::size_t input_length, double* output) {
  return VH_UNIT::density::overlay::evaluate(program, length, y, inputs, input_length, output)
                     .path == VH_UNIT::density::overlay::OverlayPath::declined
             ? 0
             : 1;
}

}  // extern "C"
