/*
 * Makes the grid forms linkable per build unit: a cell from known y-level hashes can be sampled
 * directly or, under AVX2, turned into a four-z line.
 */
#include "noise/gradients_grid.hpp"

#include "noise/gradients_grid_impl.hpp"

namespace VH_UNIT::noise::gradients {

GradientCell init_cell_cached(const std::uint8_t* permutation, std::int32_t xy,
                              std::int32_t xy_next, std::int32_t next_xy,
                              std::int32_t next_xy_next, std::int32_t z) noexcept {
  // Order matters: exchanging xy_next and next_xy would swap corners 100 and 010, and likewise 101
  // and 011.
  return init_cell_cached_inline(permutation, xy, xy_next, next_xy, next_xy_next, z);
}

double sample_packed(const GradientCell& cell, double fx, double fy, double fz, double sx,
                     double sy, double sz) noexcept {
  return sample_packed_inline(cell, fx, fy, fz, sx, sy, sz);
}

#if VH_AVX2_UNIT
GradientLineZ4 line_z4(const GradientCell& cell, double fraction_x,
                       const double fraction_z[4]) noexcept {
  return line_z4_inline(cell, fraction_x, fraction_z);
}
#endif

}  // namespace VH_UNIT::noise::gradients
