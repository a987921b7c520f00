#pragma once
// Noise handlers shared by the lane layouts of the density loop (the cells and the slices and
// lattices). Both hold W x W columns of H lanes, lane (xi W + zi) H + yi; they differ only in how
// an index becomes a block coordinate, which the caller passes in as x_of, y_of and z_of.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/math.hpp"
#include "density/noise.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"

namespace VH_UNIT::density::lane_columns {

// op_shift_noise of kind 2: one value per column, from the quarter-scale (z, x) of the column at
// height 0, times 4, copied down all H lanes. The two octave sums are finite (the coordinates
// are), so the order of their sum does not matter.
template <class XOf, class ZOf>
inline void shift_noise_columns(const noise::DensityNoise& ref, std::size_t w, std::size_t h,
                                XOf x_of, ZOf z_of, double* slot) {
  const double k = vornhalite::noise::second_coordinate_scale;
  for (std::size_t xi = 0; xi < w; ++xi) {
    const double xq = x_of(xi) * 0.25;
    for (std::size_t zi = 0; zi < w; ++zi) {
      const double zq = z_of(zi) * 0.25;
      const double p1 =
          VH_UNIT::noise::scalar::perlin_value(ref.first, ref.first_octaves, zq, xq, 0.0);
      const double p2 = VH_UNIT::noise::scalar::perlin_value(ref.second, ref.second_octaves,
                                                             zq * k, xq * k, 0.0);
      const double v = ((p1 + p2) * ref.factor) * 4.0;
      double* column = slot + (xi * w + zi) * h;
      for (std::size_t yi = 0; yi < h; ++yi) column[yi] = v;
    }
  }
}

// op_rarity_noise over the lanes: each lane's value picks the rarity r, and the lane becomes
// |noise at (x / r, y / r, z / r)| x r.
template <class XOf, class YOf, class ZOf>
inline void rarity_noise_columns(std::uint8_t kind, const noise::DensityNoise& ref, std::size_t w,
                                 std::size_t h, XOf x_of, YOf y_of, ZOf z_of, double* slot) {
  for (std::size_t xi = 0; xi < w; ++xi) {
    const double x = x_of(xi);
    for (std::size_t zi = 0; zi < w; ++zi) {
      const double z = z_of(zi);
      double* column = slot + (xi * w + zi) * h;
      for (std::size_t yi = 0; yi < h; ++yi) {
        const double y = y_of(yi);
        const double r = math::density_rarity(kind, column[yi]);
        const double v = noise::sample_density_noise(ref, x / r, y / r, z / r);
        column[yi] = math::density_abs(v) * r;
      }
    }
  }
}

// The hooks of opcodes 32 to 34 for the lane layouts whose policies refuse those opcodes: never
// reached, present so the loop compiles.
struct NoOptionalInputsOrCaches {
  static bool optional_input_in_range(std::uint32_t) { return false; }
  static bool optional_input(std::uint32_t, double&) { return false; }
  static bool cache_slot_in_range(std::uint32_t) { return false; }
  static bool cache_lookup(std::uint32_t, double&) { return false; }
  static void cache_store(std::size_t, const double*) {}
};

}  // namespace VH_UNIT::density::lane_columns
