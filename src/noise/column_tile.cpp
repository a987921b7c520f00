/*
 * Instantiates the inline tile templates for this build unit's lane type, TileLanes, behind plain
 * functions.
 */
#include "noise/column_tile.hpp"

#include "noise/column_tile_impl.hpp"

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::noise::column_tile {

void accumulate(const std::uint8_t* permutation, const Axis& xs, const Axis& ys, const Axis& zs,
                double amplitude, double factor, double* out) noexcept {
  // Null masks are fine here: row_masks is read only in branches that Masked = false compiles out.
  accumulate_inline<TileLanes, false>(nullptr, permutation, xs, ys, zs, amplitude, factor, out);
}

void accumulate(const std::uint64_t* row_masks, const std::uint8_t* permutation, const Axis& xs,
                const Axis& ys, const Axis& zs, double* out, double factor) noexcept {
  // The 1.0 never reaches a sample, since the masked branch multiplies by factor alone.
  accumulate_inline<TileLanes, true>(row_masks, permutation, xs, ys, zs, 1.0, factor, out);
}

void accumulate_slots(const TileSlot* slots, std::size_t count, double* out) noexcept {
  // Runs in passes of min(1024 / rows, 8) slots: 256 rows give 4 per pass, 100 rows give 8.
  accumulate_slots_inline<TileLanes>(slots, count, out);
}

Plane plane_init(const std::uint8_t* permutation, const std::int32_t hx[4],
                 const std::int32_t hx1[4], std::int32_t iy, const std::int32_t iz[4],
                 const double x[4], const double z[4]) noexcept {
  return plane_init_inline(permutation, hx, hx1, iy, iz, x, z);
}

}  // namespace VH_UNIT::noise::column_tile
#endif
