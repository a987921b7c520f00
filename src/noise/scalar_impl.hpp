/*
 * Computes gradient noise at one point and sums it over the slots of an octave list.
 * add_perlin_terms_inline wraps every scaled coordinate and goes through improved_noise_inline to
 * the eight-corner blend, while perlin_grid_point_inline wraps only large coordinates and leaves
 * the cell to the gradients helpers. Both start from the caller's sum, so lists can be chained.
 * The octave list is only read.
 */
#pragma once
// Inline bodies of the point noise, shared by the kernels of one build unit.
#include <cstdint>

#include "core/math.hpp"
#include "noise/gradients_grid_impl.hpp"
#include "noise/gradients_impl.hpp"
#include "noise/octave_list.hpp"

namespace VH_UNIT::noise::scalar {

// Corner hashes, gradients and the trilinear blend of one lattice cell, with the fades given.
inline double sample_and_lerp_prepared(const std::uint8_t* p, std::int32_t ix, std::int32_t iy,
                                       std::int32_t iz, double fx, double fy, double fz, double sx,
                                       double sy, double sz) {
  using core::math::gradient;
  using core::math::lerp;
  using core::math::permutation_value;
  // Unsigned, so the + 1u below wraps instead of overflowing a signed integer: cell -1 becomes
  // 4294967295, and its upper neighbour becomes 0.
  const std::uint32_t x = static_cast<std::uint32_t>(ix);
  const std::uint32_t y = static_cast<std::uint32_t>(iy);
  const std::uint32_t z = static_cast<std::uint32_t>(iz);

  // Hashes chain x, then y, then z. Corners share the earlier steps, so the cell takes 2 + 4 + 8 =
  // 14 lookups rather than 24.
  const std::uint32_t x_hash = permutation_value(p, x);
  const std::uint32_t next_x_hash = permutation_value(p, x + 1u);
  const std::uint32_t xy_hash = permutation_value(p, x_hash + y);
  const std::uint32_t xy_next_hash = permutation_value(p, x_hash + y + 1u);
  const std::uint32_t next_xy_hash = permutation_value(p, next_x_hash + y);
  const std::uint32_t next_xy_next_hash = permutation_value(p, next_x_hash + y + 1u);

  // Offsets from the far corner on each axis: fx = 0.25 gives fx1 = -0.75.
  const double fx1 = fx - 1.0;
  const double fy1 = fy - 1.0;
  const double fz1 = fz - 1.0;
  // The digits in each name are the x, y and z corner steps. They must agree with both the hash
  // and the offsets: value100 pairs next_xy_hash with fx1.
  const double value000 = gradient(permutation_value(p, xy_hash + z), fx, fy, fz);
  const double value100 = gradient(permutation_value(p, next_xy_hash + z), fx1, fy, fz);
  const double value010 = gradient(permutation_value(p, xy_next_hash + z), fx, fy1, fz);
  const double value110 = gradient(permutation_value(p, next_xy_next_hash + z), fx1, fy1, fz);
  const double value001 = gradient(permutation_value(p, xy_hash + z + 1u), fx, fy, fz1);
  const double value101 = gradient(permutation_value(p, next_xy_hash + z + 1u), fx1, fy, fz1);
  const double value011 = gradient(permutation_value(p, xy_next_hash + z + 1u), fx, fy1, fz1);
  const double value111 = gradient(permutation_value(p, next_xy_next_hash + z + 1u), fx1, fy1, fz1);

  // Blends along x, then y, then z. Another axis order could round differently and change the last
  // bits.
  const double a0 = lerp(sx, value000, value100);
  const double b0 = lerp(sx, value010, value110);
  const double a1 = lerp(sx, value001, value101);
  const double b1 = lerp(sx, value011, value111);
  const double c0 = lerp(sy, a0, b0);
  const double c1 = lerp(sy, a1, b1);
  return lerp(sz, c0, c1);
}

inline double sample_and_lerp(const std::uint8_t* p, std::int32_t ix, std::int32_t iy,
                              std::int32_t iz, double fx, double fy, double fz) {
  using core::math::smoothstep;
  return sample_and_lerp_prepared(p, ix, iy, iz, fx, fy, fz, smoothstep(fx), smoothstep(fy),
                                  smoothstep(fz));
}

inline double improved_noise_inline(const std::uint8_t* permutation, double origin_x,
                                    double origin_y, double origin_z, double x, double y,
                                    double z) {
  const double shifted_x = x + origin_x;
  const double shifted_y = y + origin_y;
  const double shifted_z = z + origin_z;
  // Cells come from the floor, so negative coordinates work too: a shifted value of -0.25 lies in
  // cell -1 with fraction 0.75.
  const std::int32_t ix = core::math::floor_int(shifted_x);
  const std::int32_t iy = core::math::floor_int(shifted_y);
  const std::int32_t iz = core::math::floor_int(shifted_z);
  // The fraction subtracts the converted integer, not the floored double: they differ only where
  // the integer saturated.
  const double fx = shifted_x - static_cast<double>(ix);
  const double fy = shifted_y - static_cast<double>(iy);
  const double fz = shifted_z - static_cast<double>(iz);
  return sample_and_lerp(permutation, ix, iy, iz, fx, fy, fz);
}

inline double add_perlin_terms_inline(const std::uint8_t* data, std::size_t octaves, double x,
                                      double y, double z, double value) {
  // Leaves before data is used for the starting factors, and returns the seed unchanged.
  if (octaves == 0) {
    return value;
  }
  using core::math::read_f64;
  using core::math::wrap;
  double value_factor = octave_list::initial_value_factor(data);
  double input_factor = octave_list::initial_input_factor(data);
  for (std::size_t k = 0; k < octaves; ++k) {
    if (octave_list::active(data, octaves, k)) {
      const double amplitude = read_f64(octave_list::amplitude(data, k));
      // The origin is three consecutive doubles, x, y and z, at byte offsets 0, 8 and 16.
      const std::uint8_t* origin = octave_list::origin(data, octaves, k);
      const double noise = improved_noise_inline(
          octave_list::permutation(data, octaves, k), read_f64(origin), read_f64(origin + 8),
          read_f64(origin + 16), wrap(input_factor * x), wrap(input_factor * y),
          wrap(input_factor * z));
      value = value + ((amplitude * noise) * value_factor);
    }
    // Both factors advance for inactive slots too, since they depend on the slot's position. From
    // starting factors 0.8 and 0.125, slot 2 uses 0.2 and 0.5 whether or not slots 0 and 1 are
    // active.
    value_factor = value_factor * 0.5;
    input_factor = input_factor * 2.0;
  }
  return value;
}

// One axis of the grid point: the scaled coordinate, unwrapped while it and the first coordinate
// stay below 2^24 in magnitude, shifted by the origin, then lattice integer, fraction and fade.
struct GridPointAxis {
  std::int32_t integer;
  double fraction;
  double fade;
};

inline GridPointAxis grid_point_axis(double base, double step, double coordinate_scale,
                                     double input_factor, double origin) {
  const double first = input_factor * (base * coordinate_scale);
  // The product step * 0.0 is a zero for a finite step but NaN for an infinite or NaN one, which
  // is how a bad step reaches the sample. Dropping it as a no-op would lose that.
  double scaled = input_factor * ((base + step * 0.0) * coordinate_scale);
  // Written as a negated "both below" so that a NaN, which fails every comparison, also takes the
  // wrapping branch.
  if (!(__builtin_fabs(first) < 16777216.0 && __builtin_fabs(scaled) < 16777216.0)) {
    // Subtracts the nearest multiple of 2^25. For 33554437 the floor gives 1 and leaves 5; for
    // 16777216 it also gives 1 and leaves -16777216.
    scaled = scaled + core::math::floor(scaled * 0x1p-25 + 0.5) * -33554432.0;
  }
  const double shifted = scaled + origin;
  GridPointAxis a;
  a.integer = core::math::floor_int(shifted);
  a.fraction = shifted - static_cast<double>(a.integer);
  a.fade = core::math::smoothstep(a.fraction);
  return a;
}

inline void perlin_grid_point_inline(const std::uint8_t* data, std::size_t octaves, double x,
                                     double y, double z, double x_step, double y_step,
                                     double z_step, double coordinate_scale, double* result) {
  // Returns with *result untouched and data unused.
  if (octaves == 0) {
    return;
  }
  using core::math::permutation_value;
  using core::math::read_f64;
  // Continues from the caller's value, so *result must be initialised before the first call. The
  // sum stays local until the single store at the end.
  double value = *result;
  double value_factor = octave_list::initial_value_factor(data);
  double input_factor = octave_list::initial_input_factor(data);
  for (std::size_t k = 0; k < octaves; ++k) {
    if (octave_list::active(data, octaves, k)) {
      const std::uint8_t* p = octave_list::permutation(data, octaves, k);
      const std::uint8_t* origin = octave_list::origin(data, octaves, k);
      const GridPointAxis ax =
          grid_point_axis(x, x_step, coordinate_scale, input_factor, read_f64(origin));
      const GridPointAxis ay =
          grid_point_axis(y, y_step, coordinate_scale, input_factor, read_f64(origin + 8));
      const GridPointAxis az =
          grid_point_axis(z, z_step, coordinate_scale, input_factor, read_f64(origin + 16));
      const std::uint32_t ux = static_cast<std::uint32_t>(ax.integer);
      // The x axis goes in as the hashes of its two planes, y and z as plain lattice integers.
      const gradients::GradientCell cell = gradients::init_cell_inline(
          p, static_cast<std::int32_t>(permutation_value(p, ux)),
          static_cast<std::int32_t>(permutation_value(p, ux + 1u)), ay.integer, az.integer);
      const double sampled = gradients::sample_packed_inline(
          cell, ax.fraction, ay.fraction, az.fraction, ax.fade, ay.fade, az.fade);
      // Same product as in add_perlin_terms_inline with the operands swapped: sample times
      // amplitude is rounded first, then scaled by value_factor.
      value = value + value_factor * (sampled * read_f64(octave_list::amplitude(data, k)));
    }
    value_factor = value_factor * 0.5;
    input_factor = input_factor * 2.0;
  }
  *result = value;
}

}  // namespace VH_UNIT::noise::scalar
