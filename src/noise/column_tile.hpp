// Column tiles: one improved-noise octave over blocks of four vertical columns of a grid, added
// into an output in grid output order (column c, row r at c * y_count + r).
//
// For each lattice y plane the tile forms the eight corner gradients of four columns once, as
// linear functions base + slope * t of the y fraction, and evaluates every row of that plane with
// a few products and sums. It validates nothing: callers guarantee 1..256 rows (at most 64 in the
// masked form), axis arrays of the lengths given, and, for agreement with the per-run grid, every
// x and z fraction strictly inside (0, 1) and every y fraction finite (see interior and
// grid::grid_fractions_safe).
//
// Types are unit-independent (guarded part); the functions are declared per build unit (no guard,
// so tests can include this file once per unit) and built in the AVX2 unit (groups of four
// columns on AVX2 lanes) and the portable unit (groups of two on SSE2 lanes), with the same bits.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_NOISE_COLUMN_TILE_TYPES
#define VORNHALITE_NOISE_COLUMN_TILE_TYPES
namespace vornhalite::noise::column_tile {

template <class T>
struct View {
  const T* data;
  std::size_t length;
};

// The prepared samples of one axis: lattice integer, fraction and fade of each sample. The tile
// reads an axis's sample count from cells.length.
struct Axis {
  View<std::int32_t> cells;
  View<double> fractions;
  View<double> fades;
};

// One corner's gradient for four columns: base + slope * t at y fraction t; slope is +1, -1 or 0.
struct Gradient {
  double base[4];
  double slope[4];
};

// The four corners of one lattice y plane for four columns, in the order (x0, z0), (x1, z0),
// (x0, z1), (x1, z1).
struct Plane {
  Gradient corners[4];
};

// One slot of a fused tile: its permutation, its prepared axes (every slot of one call has the
// same sample counts) and its scaling.
struct TileSlot {
  const std::uint8_t* permutation;
  Axis xs, ys, zs;
  double amplitude, factor;
};

}  // namespace vornhalite::noise::column_tile
#endif

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::column_tile {

using vornhalite::noise::column_tile::Axis;
using vornhalite::noise::column_tile::Gradient;
using vornhalite::noise::column_tile::Plane;
using vornhalite::noise::column_tile::TileSlot;

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// Adds (amplitude * noise) * factor to out[c * y_count + r] for every column
// c = x index * z_count + z index and every row r.
void accumulate(const std::uint8_t* permutation, const Axis& xs, const Axis& ys, const Axis& zs,
                double amplitude, double factor, double* out) noexcept;

// The row-masked form: adds factor * noise only where bit r of row_masks[c] is set (one word per
// column, at most 64 rows); groups of columns without any bit set are skipped unhashed.
void accumulate(const std::uint64_t* row_masks, const std::uint8_t* permutation, const Axis& xs,
                const Axis& ys, const Axis& zs, double* out, double factor) noexcept;

// Several slots at once: for each group of four columns, every slot's terms are added, in slot
// order, to the group's rows before one store, so each element gets the additions (and bits) of
// one accumulate call per slot in that order. count >= 1.
void accumulate_slots(const TileSlot* slots, std::size_t count, double* out) noexcept;

// The plane of lattice y value iy for four columns with x hashes hx = P[ix], hx1 = P[ix + 1],
// lattice z values iz and fractions x, z.
Plane plane_init(const std::uint8_t* permutation, const std::int32_t hx[4],
                 const std::int32_t hx1[4], std::int32_t iy, const std::int32_t iz[4],
                 const double x[4], const double z[4]) noexcept;

#endif

}  // namespace VH_UNIT::noise::column_tile
#endif
