#pragma once
// The row kernel of the fused terrain evaluators, written once against the four-lane group of
// density/quad.hpp and shared by every kernel that evaluates the terrain prefix row by row: one
// z column of a row of a 4-wide cell, across its four x positions, is computed together, with the
// operations of the program bytes in their order, so every instance gives the interpreter's bits.
//
// What a kernel does with the two prefix values of a point is its `Finish` policy:
//   transform(noodle)        the term the noodle enters the minimum as (identity for the fused
//                            terrain program);
//   combine(terrain, noodle) the group value from terrain and the transformed noodle;
//   terrain_only(terrain)    the group value of squeeze-only rows, where the noodle cannot win;
//   row(i, rows, values)     takes the four group values of row i (group z, lanes x).
//
// Everything here is inline in the unit's namespace, so each build unit has its own instances.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/interpolation.hpp"
#include "density/min4.hpp"
#include "density/quad.hpp"
#include "density/shapes.hpp"

namespace VH_UNIT::density::fused {

namespace shapes = vornhalite::density::shapes;
using interpolation::CornerQuads;
using interpolation::RowSamples;
using quad::Quad;

inline double f64_at(const std::uint8_t* program, std::size_t offset) {
  double v;
  __builtin_memcpy(&v, program + offset, sizeof v);
  return v;
}

// The operands of the terrain prefix (and c4 of the fused terrain program), corner differences
// formed once per cell.
struct TerrainOperands {
  CornerQuads terrain;
  CornerQuads choice;
  CornerQuads thickness;
  CornerQuads ridge_a;
  CornerQuads ridge_b;
  double terrain_scale;
  double inside_value;
  double ridge_scale;
  double minimum;
  double maximum;
};

inline CornerQuads corners_at(const std::uint8_t* program, std::size_t offset) {
  return interpolation::prepare_quads(program, offset);
}

inline TerrainOperands load_terrain(const std::uint8_t* program) {
  TerrainOperands t;
  t.terrain = corners_at(program, shapes::terrain_corners);
  t.choice = corners_at(program, shapes::choice_corners);
  t.thickness = corners_at(program, shapes::thickness_corners);
  t.ridge_a = corners_at(program, shapes::ridge_a);
  t.ridge_b = corners_at(program, shapes::ridge_b);
  t.terrain_scale = f64_at(program, shapes::terrain_scale);
  t.inside_value = f64_at(program, shapes::inside_value);
  t.ridge_scale = f64_at(program, shapes::ridge_scale);
  t.minimum = f64_at(program, shapes::minimum);
  t.maximum = f64_at(program, shapes::maximum);
  return t;
}

// The squeeze of the clamped product. min(1, raw) passes a NaN raw on (the instruction gives its
// second operand), and so does the max with -1 after it.
inline Quad squeeze(Quad raw) {
  using namespace quad;
  const Quad c = max_raw(set1(-1.0), min_raw(set1(1.0), raw));
  return add(mul(c, set1(0.5)), div(mul(mul(c, c), c), set1(-24.0)));
}

inline double squeeze_scalar(double raw) {
  const double c = raw < -1.0 ? -1.0 : (raw != raw ? raw : (raw < 1.0 ? raw : 1.0));
  return c * 0.5 + ((c * c) * c) / -24.0;
}

// Row samples of the three sets of the out-of-range value; `Dominance` 1 or 2 leaves out the
// ridge that cannot win.
struct OutsideSamples {
  RowSamples thickness;
  RowSamples ridge_a;
  RowSamples ridge_b;
};

template <int Dominance>
inline OutsideSamples outside_samples(const TerrainOperands& t, double fy) {
  OutsideSamples p;
  p.thickness = interpolation::row_samples(t.thickness, fy);
  if (Dominance != 2) p.ridge_a = interpolation::row_samples(t.ridge_a, fy);
  if (Dominance != 1) p.ridge_b = interpolation::row_samples(t.ridge_b, fy);
  return p;
}

// O = (max(abs ridge_a, abs ridge_b) * ridge_scale) + thickness for group k. Both operands of the
// maximum are non-negative and finite in a recognised shape, so the instruction maximum is op_max
// here.
template <int Dominance>
inline Quad outside_value(const TerrainOperands& t, const OutsideSamples& p, int k) {
  using namespace quad;
  Quad ridge;
  if (Dominance == 1) {
    ridge = abs(p.ridge_a.z[k]);
  } else if (Dominance == 2) {
    ridge = abs(p.ridge_b.z[k]);
  } else {
    ridge = max_raw(abs(p.ridge_a.z[k]), abs(p.ridge_b.z[k]));
  }
  return add(mul(ridge, set1(t.ridge_scale)), p.thickness.z[k]);
}

inline quad::Mask inside_mask(const TerrainOperands& t, Quad choice) {
  using namespace quad;
  return both(less_equal(set1(t.minimum), choice), less(choice, set1(t.maximum)));
}

inline double row_fraction(std::size_t i, std::size_t height, bool eight) {
  return eight ? static_cast<double>(i) * 0.125
               : static_cast<double>(i) / static_cast<double>(height);
}


enum class Noodle { inside, outside, mixed, none };

// One row kernel: Noodle says how the noodle term is formed (none: squeeze-only rows), Fixed that
// the terrain of the four points (x = 0, row 0) serves every point, Dominance which ridges the
// out-of-range value evaluates, Eight the H = 8 form (exactly 8 rows, fraction i * 0.125).
template <Noodle N, bool Fixed, int Dominance, bool Eight, class Finish>
void evaluate_terrain_rows(const TerrainOperands& t, std::size_t requested_height,
                           Finish& finish) {
  using namespace quad;
  const std::size_t rows = Eight ? 8 : requested_height;
  const Quad inside_value = set1(t.inside_value);
  // The inside noodle is the same at every point: transformed once per cell.
  const Quad inside_noodle = finish.transform(inside_value);
  const Quad scale = set1(t.terrain_scale);
  // Fixed terrain: the values of the points (x = 0, row 0, z = 0..3) in every lane of group z.
  Quad fixed_terrain[4] = {};
  if (Fixed) {
    const RowSamples bottom = interpolation::row_samples(t.terrain, 0.0);
    for (int k = 0; k < 4; ++k) {
      fixed_terrain[k] = squeeze(mul(broadcast<0>(bottom.z[k]), scale));
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const double fy = row_fraction(i, rows, Eight);
    RowSamples terrain_row;
    if (!Fixed) terrain_row = interpolation::row_samples(t.terrain, fy);
    RowSamples choice_row;
    if (N == Noodle::mixed) choice_row = interpolation::row_samples(t.choice, fy);
    OutsideSamples outside;
    bool outside_ready = false;
    if (N == Noodle::outside) {
      outside = outside_samples<Dominance>(t, fy);
      outside_ready = true;
    }
    Quad values[4];
    for (int k = 0; k < 4; ++k) {
      const Quad terrain_value = Fixed ? fixed_terrain[k] : squeeze(mul(terrain_row.z[k], scale));
      if (N == Noodle::none) {
        values[k] = finish.terrain_only(terrain_value);
        continue;
      }
      Quad noodle_value = inside_noodle;
      if (N == Noodle::outside) {
        noodle_value = finish.transform(outside_value<Dominance>(t, outside, k));
      } else if (N == Noodle::mixed) {
        const Mask inside = inside_mask(t, choice_row.z[k]);
        if (bits(inside) != 0xF) {
          if (!outside_ready) {
            outside = outside_samples<Dominance>(t, fy);
            outside_ready = true;
          }
          noodle_value = select(inside, inside_noodle,
                                finish.transform(outside_value<Dominance>(t, outside, k)));
        }
      }
      values[k] = finish.combine(terrain_value, noodle_value);
    }
    finish.row(i, rows, values);
  }
}

}  // namespace VH_UNIT::density::fused
