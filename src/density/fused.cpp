// The fused evaluators, written once against the four-lane group of density/quad.hpp: one z
// column of a row of a 4-wide cell, across its four x positions, is computed together (two SSE2
// registers in the portable unit, one AVX2 register in the AVX2 unit), with the operations of the
// program bytes in their order, so both units give the interpreter's bits.
//
// Value of a fused terrain point (the order is part of the result):
//   raw = interp(terrain_corners) * terrain_scale; c = raw clamped to [-1, 1];
//   terrain = c * 0.5 + ((c * c) * c) / -24;
//   O = (max(abs interp(ridge_a), abs interp(ridge_b)) * ridge_scale) + interp(thickness_corners);
//   noodle = minimum <= interp(choice_corners) < maximum ? inside_value : O;
//   value = min(terrain, noodle) + c4.
#include "density/fused.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/options.hpp"
#include "backend/unit.hpp"
#include "density/bounds.hpp"
#include "density/interpolation.hpp"
#include "density/min4.hpp"
#include "density/quad.hpp"
#include "density/shapes.hpp"
#include "density/terrain_rows.hpp"
#if VH_UNIT_AVX2
#include "vornhalite/exports.hpp"
#else
#include "jni/buffers.hpp"
#endif

namespace VH_UNIT::density::fused {
namespace {

using vornhalite::density::bounds::squeezed_negative;
using vornhalite::density::bounds::squeezed_positive;
using vornhalite::density::bounds::TerrainChoice;

constexpr bool shortcuts = backend::options::is_simd_backend;

// ---- terrain prefix ----

template <bool Eight>
void prefix_rows(const TerrainOperands& t, std::size_t height, double* terrain, double* noodle) {
  const std::size_t rows = Eight ? 8 : height;
  const Quad scale = quad::set1(t.terrain_scale);
  // The H = 8 form keeps its rows and writes each column's 8 values with transposes at the end.
  Quad kept_terrain[Eight ? 8 : 1][4];
  Quad kept_noodle[Eight ? 8 : 1][4];
  for (std::size_t i = 0; i < rows; ++i) {
    const double fy = row_fraction(i, rows, Eight);
    const RowSamples terrain_row = interpolation::row_samples(t.terrain, fy);
    const RowSamples choice_row = interpolation::row_samples(t.choice, fy);
    OutsideSamples outside;
    bool outside_ready = false;
    for (int k = 0; k < 4; ++k) {
      const Quad terrain_value = squeeze(quad::mul(terrain_row.z[k], scale));
      const quad::Mask inside = inside_mask(t, choice_row.z[k]);
      Quad noodle_value = quad::set1(t.inside_value);
      if (quad::bits(inside) != 0xF) {
        if (!outside_ready) {
          outside = outside_samples<0>(t, fy);
          outside_ready = true;
        }
        noodle_value = quad::select(inside, noodle_value, outside_value<0>(t, outside, k));
      }
      if (Eight) {
        kept_terrain[i][k] = terrain_value;
        kept_noodle[i][k] = noodle_value;
        continue;
      }
      // Group k is column z = k across x: lane x goes to (x * 4 + k) * rows + i.
      double tv[4];
      double nv[4];
      quad::store(tv, terrain_value);
      quad::store(nv, noodle_value);
      for (std::size_t x = 0; x < 4; ++x) {
        const std::size_t index = (x * 4 + static_cast<std::size_t>(k)) * rows + i;
        terrain[index] = tv[x];
        noodle[index] = nv[x];
      }
    }
  }
  if (Eight) {
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t first = 0; first < 8; first += 4) {
        const Quad t4[4] = {kept_terrain[first][k], kept_terrain[first + 1][k],
                            kept_terrain[first + 2][k], kept_terrain[first + 3][k]};
        const Quad n4[4] = {kept_noodle[first][k], kept_noodle[first + 1][k],
                            kept_noodle[first + 2][k], kept_noodle[first + 3][k]};
        Quad t_by_x[4];
        Quad n_by_x[4];
        quad::transpose(t4, t_by_x);
        quad::transpose(n4, n_by_x);
        for (std::size_t x = 0; x < 4; ++x) {
          quad::store(terrain + (x * 4 + k) * 8 + first, t_by_x[x]);
          quad::store(noodle + (x * 4 + k) * 8 + first, n_by_x[x]);
        }
      }
    }
  }
}

// ---- fused terrain rows ----

struct TerrainCell {
  TerrainOperands operands;
  double c4;
};

// One row kernel: Noodle says how the noodle term is formed (none: squeeze-only rows, whose
// result is terrain + c4), Fixed that the terrain of the four points (x = 0, row 0) serves every
// point, Dominance which ridges the out-of-range value evaluates, Eight the H = 8 form.
// The fused terrain program's finish: min(terrain, noodle) + c4 (terrain + c4 in squeeze-only
// rows), rows stored top row first in cell output order.
struct FusedFinish {
  Quad c4;
  double* output;
  Quad transform(Quad noodle) const { return noodle; }
  Quad combine(Quad terrain, Quad noodle) const {
    return quad::add(math::density_min4_finite(terrain, noodle), c4);
  }
  Quad terrain_only(Quad terrain) const { return quad::add(terrain, c4); }
  void row(std::size_t i, std::size_t rows, const Quad (&values)[4]) const {
    // Groups are z columns across x; the output runs z fastest within each x.
    Quad by_x[4];
    quad::transpose(values, by_x);
    double* row_out = output + (rows - 1 - i) * 16;
    for (int x = 0; x < 4; ++x) {
      quad::store(row_out + x * 4, by_x[x]);
    }
  }
};

template <Noodle N, bool Fixed, int Dominance, bool Eight>
void fused_rows(const TerrainCell& cell, std::size_t requested_height, double* output) {
  FusedFinish finish{quad::set1(cell.c4), output};
  evaluate_terrain_rows<N, Fixed, Dominance, Eight>(cell.operands, requested_height, finish);
}
template <Noodle N, bool Fixed, int Dominance>
void rows_of_height(const TerrainCell& cell, std::size_t height, double* output) {
  if (height == 8) {
    fused_rows<N, Fixed, Dominance, true>(cell, 8, output);
  } else {
    fused_rows<N, Fixed, Dominance, false>(cell, height, output);
  }
}

template <Noodle N, bool Fixed>
void rows_with_dominance(const TerrainCell& cell, std::size_t height, std::uint8_t dominance,
                         double* output) {
  switch (dominance) {
    case 1:
      rows_of_height<N, Fixed, 1>(cell, height, output);
      break;
    case 2:
      rows_of_height<N, Fixed, 2>(cell, height, output);
      break;
    default:
      rows_of_height<N, Fixed, 0>(cell, height, output);
      break;
  }
}

void fill(double* output, std::size_t count, double value) {
  const Quad v = quad::set1(value);
  for (std::size_t i = 0; i < count; i += 4) {
    quad::store(output + i, v);
  }
}

TerrainCell load_cell(const std::uint8_t* program) {
  return TerrainCell{load_terrain(program), f64_at(program, shapes::c4)};
}

// Constant terrain corners: all 8 equal to a first corner that is not zero (a signed-zero corner
// may interpolate to +0).
bool constant_terrain(const std::uint8_t* program, double first) {
  if (first == 0.0) {
    return false;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    if (!(f64_at(program, shapes::terrain_corners + 8 * k) == first)) {
      return false;
    }
  }
  return true;
}

double constant_terrain_value(const std::uint8_t* program, double first) {
  return squeeze_scalar(f64_at(program, shapes::terrain_scale) * first);
}

// Ridge dominance of the out-of-range value: the AVX2 unit's outside and mixed kernels only.
std::uint8_t terrain_dominance(const std::uint8_t* program) {
  return shortcuts ? bounds::terrain_ridge_dominant(program) : 0;
}

TerrainRun run_rows(TerrainChoice variant, const TerrainCell& cell, const std::uint8_t* program,
                    std::size_t height, double* output, bool fixed) {
  switch (variant) {
    case TerrainChoice::inside:
      rows_of_height<Noodle::inside, false, 0>(cell, height, output);
      return {TerrainPath::rows, 0};
    case TerrainChoice::outside: {
      const std::uint8_t d = terrain_dominance(program);
      if (fixed) {
        rows_with_dominance<Noodle::outside, true>(cell, height, d, output);
      } else {
        rows_with_dominance<Noodle::outside, false>(cell, height, d, output);
      }
      return {TerrainPath::rows, d};
    }
    default: {
      const std::uint8_t d = terrain_dominance(program);
      if (fixed) {
        rows_with_dominance<Noodle::mixed, true>(cell, height, d, output);
      } else {
        rows_with_dominance<Noodle::mixed, false>(cell, height, d, output);
      }
      return {TerrainPath::rows, d};
    }
  }
}

}  // namespace

void evaluate_terrain_prefix(const std::uint8_t* program, std::size_t height, double* terrain,
                             double* noodle) noexcept {
  if (height == 0) {
    return;
  }
  const TerrainOperands t = load_terrain(program);
  // Height 8 takes the fixed form (y * 0.125 equals y / 8), which writes whole columns at once.
  if (height == 8) {
    prefix_rows<true>(t, 8, terrain, noodle);
  } else {
    prefix_rows<false>(t, height, terrain, noodle);
  }
}

void evaluate_terrain_prefix_8(const std::uint8_t* program, double* terrain,
                               double* noodle) noexcept {
  const TerrainOperands t = load_terrain(program);
  prefix_rows<true>(t, 8, terrain, noodle);
}

bool try_fill_saturated_terrain(TerrainChoice variant, const std::uint8_t* program,
                                double* output) noexcept {
  if (!bounds::terrain_negative_saturated(program)) {
    return false;
  }
  const double c4 = f64_at(program, shapes::c4);
  const double inside_value = f64_at(program, shapes::inside_value);
  double value;
  switch (variant) {
    case TerrainChoice::inside:
      value = (inside_value < squeezed_negative ? inside_value : squeezed_negative) + c4;
      break;
    case TerrainChoice::outside:
      if (!bounds::terrain_thickness_above_floor(program)) return false;
      value = c4 + squeezed_negative;
      break;
    default:
      if (!(inside_value >= squeezed_negative) || !bounds::terrain_thickness_above_floor(program)) {
        return false;
      }
      value = c4 + squeezed_negative;
      break;
  }
  fill(output, 128, value);
  return true;
}

bool try_fill_constant_terrain(TerrainChoice variant, const std::uint8_t* program, double first,
                               double* output) noexcept {
  if (!constant_terrain(program, first)) {
    return false;
  }
  const double s0 = constant_terrain_value(program, first);
  const double c4 = f64_at(program, shapes::c4);
  const double inside_value = f64_at(program, shapes::inside_value);
  double value;
  switch (variant) {
    case TerrainChoice::inside:
      value = math::density_min_finite(s0, inside_value) + c4;
      break;
    case TerrainChoice::outside:
      if (!bounds::outside_above(program, s0)) return false;
      value = s0 + c4;
      break;
    default:
      if (!(inside_value > s0) || !bounds::outside_above(program, s0)) return false;
      value = s0 + c4;
      break;
  }
  fill(output, 128, value);
  return true;
}

TerrainRun evaluate_terrain_full(TerrainChoice variant, const std::uint8_t* program,
                                 std::size_t height, double* output) noexcept {
  if (height == 0) {
    return {TerrainPath::rows, 0};
  }
  if (!shortcuts || height != 8) {
    return run_rows(variant, load_cell(program), program, height, output, false);
  }
  // The operands are loaded for the rows only: a filled cell needs the bounds alone.
  const double inside_value = f64_at(program, shapes::inside_value);
  const double c4 = f64_at(program, shapes::c4);
  // Step 1.
  if (try_fill_saturated_terrain(variant, program, output)) {
    return {TerrainPath::fill_negative, 0};
  }
  // Step 2.
  if (bounds::terrain_positive_saturated(program)) {
    switch (variant) {
      case TerrainChoice::inside:
        fill(output, 128, (inside_value < squeezed_positive ? inside_value : squeezed_positive) + c4);
        return {TerrainPath::fill_positive, 0};
      case TerrainChoice::outside:
        if (bounds::outside_above(program, squeezed_positive)) {
          fill(output, 128, c4 + squeezed_positive);
          return {TerrainPath::fill_positive, 0};
        }
        break;
      default:
        if (inside_value >= squeezed_positive && bounds::outside_above(program, squeezed_positive)) {
          fill(output, 128, c4 + squeezed_positive);
          return {TerrainPath::fill_positive, 0};
        }
        break;
    }
    const TerrainRun run = run_rows(variant, load_cell(program), program, 8, output, true);
    return {TerrainPath::fixed_positive, run.dominance};
  }
  // Step 3.
  const double first = f64_at(program, shapes::terrain_corners);
  if (constant_terrain(program, first)) {
    if (try_fill_constant_terrain(variant, program, first, output)) {
      return {TerrainPath::fill_constant, 0};
    }
    const TerrainRun run = run_rows(variant, load_cell(program), program, 8, output, true);
    return {TerrainPath::fixed_constant, run.dominance};
  }
  // Step 4.
  if (variant == TerrainChoice::inside) {
    if (inside_value >= 0.5) {
      fused_rows<Noodle::none, false, 0, true>(load_cell(program), 8, output);
      return {TerrainPath::squeeze_only, 0};
    }
  } else {
    const double ceiling = bounds::terrain_squeezed_upper_bound(program);
    if ((variant == TerrainChoice::outside || inside_value >= ceiling) &&
        bounds::outside_above(program, ceiling)) {
      fused_rows<Noodle::none, false, 0, true>(load_cell(program), 8, output);
      return {TerrainPath::squeeze_only, 0};
    }
  }
  // Step 5.
  return run_rows(variant, load_cell(program), program, 8, output, false);
}

TerrainRun evaluate_fused_terrain_into(const std::uint8_t* program, std::size_t height,
                                       double* output) noexcept {
  TerrainChoice choice = bounds::terrain_choice(program);
  if (choice == TerrainChoice::inside_high) {
    choice = TerrainChoice::mixed;
  }
  return evaluate_terrain_full(choice, program, height, output);
}

// ---- fused ridge ----

namespace {

template <int Dominance>
void ridge_rows(const std::uint8_t* program, std::size_t height, std::size_t dominant_offset,
                double* output) {
  using namespace quad;
  const CornerQuads first =
      corners_at(program, Dominance == 0 ? shapes::ridge_first : dominant_offset);
  CornerQuads second{};
  if (Dominance == 0) {
    second = corners_at(program, shapes::ridge_second);
  }
  const Quad offset = set1(f64_at(program, shapes::ridge_offset));
  for (std::size_t i = 0; i < height; ++i) {
    const double fy = static_cast<double>(i) / static_cast<double>(height);
    const RowSamples a = interpolation::row_samples(first, fy);
    RowSamples b;
    if (Dominance == 0) b = interpolation::row_samples(second, fy);
    Quad values[4];
    for (int k = 0; k < 4; ++k) {
      Quad ridge = abs(a.z[k]);
      if (Dominance == 0) {
        // Two non-negative finite values: the instruction maximum is op_max here.
        ridge = max_raw(ridge, abs(b.z[k]));
      }
      values[k] = add(ridge, offset);
    }
    Quad by_x[4];
    transpose(values, by_x);
    double* row_out = output + (height - 1 - i) * 16;
    for (int x = 0; x < 4; ++x) {
      store(row_out + x * 4, by_x[x]);
    }
  }
}

}  // namespace

void evaluate_dominant_ridge(const std::uint8_t* program, std::size_t height,
                             std::size_t corner_offset, double* output) noexcept {
  ridge_rows<1>(program, height, corner_offset, output);
}

std::uint8_t evaluate_fused_ridge_into(const std::uint8_t* program, std::size_t height,
                                       double* output) noexcept {
  if (height == 0) {
    return 0;
  }
  const std::uint8_t dominant = shortcuts ? bounds::ridge_dominant(program) : 0;
  if (dominant == 1) {
    evaluate_dominant_ridge(program, height, shapes::ridge_first, output);
  } else if (dominant == 2) {
    evaluate_dominant_ridge(program, height, shapes::ridge_second, output);
  } else {
    ridge_rows<0>(program, height, 0, output);
  }
  return dominant;
}

#if VH_PORTABLE_UNIT

void evaluate_fused_terrain(const std::uint8_t* program, std::size_t height) noexcept {
  if (height < 1 || height > 64) {
    return;
  }
  evaluate_fused_terrain_into(program, height, jni::density_output().values);
}

void evaluate_fused_ridge(const std::uint8_t* program, std::size_t height) noexcept {
  if (height < 1 || height > 64) {
    return;
  }
  evaluate_fused_ridge_into(program, height, jni::density_output().values);
}

#endif

}  // namespace VH_UNIT::density::fused

#if VH_AVX2_UNIT

extern "C" {

void vornhalite_terrain_prefix_avx2(const std::uint8_t* program, std::size_t height,
                                    double* terrain, double* noodle) {
  VH_UNIT::density::fused::evaluate_terrain_prefix(program, height, terrain, noodle);
}

void vornhalite_fused_terrain_avx2(const std::uint8_t* program, std::size_t height,
                                   double* output) {
  VH_UNIT::density::fused::evaluate_fused_terrain_into(program, height, output);
}

void vornhalite_fused_ridge_avx2(const std::uint8_t* program, std::size_t height,
                                 double* output) {
  VH_UNIT::density::fused::evaluate_fused_ridge_into(program, height, output);
}

}  // extern "C"

#endif
