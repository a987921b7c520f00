#pragma once
// The cell-table octave of the grid (GridPath::cells_octave): the column batch's way of sampling
// (noise/batch_impl.hpp) over the prepared axes of a grid. Per slot and chunk of y rows the rows
// are prepared once for every column (y0, y1, fade, and the runs of equal lattice integers with
// the planes neighbouring runs share); per (x, z) column the cells of those runs are decoded into
// one table, and the rows are evaluated in blocks of lanes with eight additions and seven lerps
// each. Every term is the one GradientCell::line gives for the same cell and fractions, and each
// sample is sampled as GradientLine::sample_smoothed_shifted samples it, so the bits are those of
// the run path (up to the sign of an intermediate zero, which an output that starts at +0.0 never
// shows).
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/batch_impl.hpp"
#include "noise/gradients_impl.hpp"

namespace VH_UNIT::noise::grid {

// Own-cell rows: a slot whose consecutive y rows never share a lattice cell (a new cell at every
// row, as for the top slots of a coarse grid) gains nothing from cell tables. Its samples are
// taken cell by cell, with what is shared hoisted: per chunk of rows the y part of every hash
// (y, -y or -0.0 for the gradients without y) per row and y corner, per (x, row) the first-level
// hashes (shared by every z), per (x, z) column the x/z part of every hash per corner class. A
// corner value is then one addition, R + Y: the gradient's own u + v (addition commutes), or for
// the gradients without y their x/z sum plus -0.0, which keeps every value's bits.
inline constexpr std::size_t own_rows_chunk = 64;

struct OwnRowTables {
  // y_part[row][dy][h]: the y term of hash h at the row's y + (dy ? -1.0 : 0.0).
  alignas(16) double y_part[own_rows_chunk][2][16];
  std::uint32_t xy[own_rows_chunk], xy_next[own_rows_chunk], next_xy[own_rows_chunk],
      next_xy_next[own_rows_chunk];
  // The permutation twice over: twice[i] = P[i & 255] for i < 512.
  std::uint8_t twice[512];
};

// The x/z part of every hash for one corner class (x, z offsets): u + v without its y term.
inline void own_row_offsets(double x, double z, double* r) {
  const double nx = -x, nz = -z;
  const double values[16] = {x,  nx, x,  nx, x + z, nx + z, x + nz, nx + nz,
                             z,  z,  nz, nz, x,     z,      nx,     nz};
  for (std::size_t h = 0; h < 16; ++h) r[h] = values[h];
}

template <class Trace>
inline bool cells_own_rows_octave(const std::uint8_t* permutation, double amplitude,
                                  double value_factor, const std::int32_t* integer_x,
                                  const double* fraction_x, const double* smooth_x,
                                  std::size_t x_count, const std::int32_t* integer_y,
                                  const double* fraction_y, const double* smooth_y,
                                  std::size_t y_count, const std::int32_t* integer_z,
                                  const double* fraction_z, const double* smooth_z,
                                  std::size_t z_count, double* out, Trace& trace) {
  for (std::size_t j = 1; j < y_count; ++j) {
    if (integer_y[j] == integer_y[j - 1]) {
      return false;
    }
  }
  bool finite = true;
  for (std::size_t i = 0; i < x_count; ++i) finite &= (fraction_x[i] - fraction_x[i]) == 0.0;
  for (std::size_t i = 0; i < y_count; ++i) finite &= (fraction_y[i] - fraction_y[i]) == 0.0;
  for (std::size_t i = 0; i < z_count; ++i) finite &= (fraction_z[i] - fraction_z[i]) == 0.0;
  if (!finite) {
    return false;
  }
  using core::math::permutation_value;
  using L = lanes::Sse2;
  using S = lanes::Scalar;
  OwnRowTables t;
  __builtin_memcpy(t.twice, permutation, 256);
  __builtin_memcpy(t.twice + 256, permutation, 256);
  alignas(16) double offsets[4][16];
  for (std::size_t start = 0; start < y_count; start += own_rows_chunk) {
    const std::size_t left = y_count - start;
    const std::size_t n = left < own_rows_chunk ? left : own_rows_chunk;
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t dy = 0; dy < 2; ++dy) {
        const double y = dy ? fraction_y[start + j] + -1.0 : fraction_y[start + j];
        const double ny = -y;
        const double values[16] = {y, y, ny, ny, -0.0, -0.0, -0.0, -0.0,
                                   y, ny, y, ny, y,    ny,   y,    ny};
        for (std::size_t h = 0; h < 16; ++h) t.y_part[j][dy][h] = values[h];
      }
    }
    for (std::size_t x = 0; x < x_count; ++x) {
      const std::uint32_t ix = static_cast<std::uint32_t>(integer_x[x]);
      const std::uint32_t hx = permutation_value(permutation, ix);
      const std::uint32_t hx1 = permutation_value(permutation, ix + 1u);
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t iy = static_cast<std::uint32_t>(integer_y[start + j]);
        t.xy[j] = permutation_value(permutation, hx + iy);
        t.xy_next[j] = permutation_value(permutation, hx + iy + 1u);
        t.next_xy[j] = permutation_value(permutation, hx1 + iy);
        t.next_xy_next[j] = permutation_value(permutation, hx1 + iy + 1u);
      }
      const double fx = fraction_x[x];
      for (std::size_t z = 0; z < z_count; ++z) {
        const double fz = fraction_z[z];
#pragma GCC unroll 4
        for (std::size_t q = 0; q < 4; ++q) {
          own_row_offsets((q & 1u) ? fx + -1.0 : fx, (q & 2u) ? fz + -1.0 : fz, offsets[q]);
        }
        const std::uint8_t* tz = t.twice + (static_cast<std::uint32_t>(integer_z[z]) & 255u);
        double* column = out + (x * z_count + z) * y_count + start;
        // The value of corner c (GradientCell order) at row j, as a pointer pair into the
        // tables: its x/z part and its y part.
        auto corner = [&](std::size_t c, std::size_t j, const double*& r, const double*& y) {
          const std::uint32_t* first = (c & 2u) ? ((c & 1u) ? t.next_xy_next : t.xy_next)
                                                : ((c & 1u) ? t.next_xy : t.xy);
          const std::uint32_t h = tz[first[j] + ((c & 4u) ? 1u : 0u)] & 15u;
          r = offsets[(c & 1u) | ((c >> 1) & 2u)] + h;
          y = t.y_part[j][(c >> 1) & 1u] + h;
        };
        auto rows = [&]<class B>(std::size_t j) {
          typename B::F v[8];
#pragma GCC unroll 8
          for (std::size_t c = 0; c < 8; ++c) {
            if constexpr (B::width == 2) {
              const double *r0, *y0, *r1, *y1;
              corner(c, j, r0, y0);
              corner(c, j + 1, r1, y1);
              v[c] = B::add(B::load_pair(r0, r1), B::load_pair(y0, y1));
            } else {
              const double *r0, *y0;
              corner(c, j, r0, y0);
              v[c] = *r0 + *y0;
            }
          }
          const typename B::F value =
              lanes::lerp3<B>(B::set1(smooth_x[x]), B::load(smooth_y + start + j),
                              B::set1(smooth_z[z]), v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                              v[7]);
          lanes::add_scaled<B>(column + j, value, B::set1(amplitude), B::set1(value_factor));
          trace.taken(GridPath::cell_own_rows);
        };
        std::size_t j = 0;
        for (; j + 2 <= n; j += 2) rows.template operator()<L>(j);
        if (j < n) rows.template operator()<S>(j);
      }
    }
  }
  return true;
}

// Adds one slot's terms over the prepared axes of a grid onto out (grid output order).
template <class Trace>
inline void cells_octave(const std::uint8_t* permutation, double amplitude, double value_factor,
                         const std::int32_t* integer_x, const double* fraction_x,
                         const double* smooth_x, std::size_t x_count,
                         const std::int32_t* integer_y, const double* fraction_y,
                         const double* smooth_y, std::size_t y_count,
                         const std::int32_t* integer_z, const double* fraction_z,
                         const double* smooth_z, std::size_t z_count, double* out,
                         Trace& trace) {
  if (cells_own_rows_octave(permutation, amplitude, value_factor, integer_x, fraction_x,
                            smooth_x, x_count, integer_y, fraction_y, smooth_y, y_count,
                            integer_z, fraction_z, smooth_z, z_count, out, trace)) {
    return;
  }
  using core::math::permutation_value;
  namespace cells = noise::batch;
  cells::ChunkAxis a;
  cells::ChunkRuns runs;
  cells::RunHashes hashes;
  cells::CellTable t;
  cells::CellColumn col;
  col.permutation = permutation;
  auto taken = [&](cells::BatchRow row) {
    switch (row) {
      case cells::BatchRow::one_cell: trace.taken(GridPath::cell_block_one); break;
      case cells::BatchRow::cell_per_lane: trace.taken(GridPath::cell_block_per_lane); break;
      case cells::BatchRow::mixed_cells: trace.taken(GridPath::cell_block_mixed); break;
      case cells::BatchRow::own_cells: trace.taken(GridPath::cell_block_own); break;
      default: trace.taken(GridPath::cell_single_row); break;
    }
  };
  for (std::size_t start = 0; start < y_count; start += cells::chunk_capacity) {
    const std::size_t left = y_count - start;
    const std::size_t n = left < cells::chunk_capacity ? left : cells::chunk_capacity;
    for (std::size_t j = 0; j < n; ++j) {
      a.integer[j] = integer_y[start + j];
      a.y0[j] = fraction_y[start + j] + 0.0;
      a.y1[j] = fraction_y[start + j] + -1.0;
      a.smooth[j] = smooth_y[start + j];
    }
    cells::scan_runs(a, n, false, runs);
    const bool own = cells::own_cells(runs, n);
    cells::pad_table(runs, t);
    for (std::size_t x = 0; x < x_count; ++x) {
      const std::uint32_t ix = static_cast<std::uint32_t>(integer_x[x]);
      col.x_hash = permutation_value(permutation, ix);
      col.next_x_hash = permutation_value(permutation, ix + 1u);
      if (!own) {
        cells::hash_runs(col, runs, hashes);
      }
      for (std::size_t z = 0; z < z_count; ++z) {
        col.integer_z = static_cast<std::uint32_t>(integer_z[z]);
        col.bases = gradients::corner_bases_inline(fraction_x[x], fraction_z[z]);
        if (own) {
          cells::sample_chunk_own(col, a, n, smooth_x[x], smooth_z[z], amplitude, value_factor,
                                  out + (x * z_count + z) * y_count + start, taken);
          continue;
        }
        cells::build_table(col, runs, hashes, t);
        cells::sample_chunk(a, runs, t, n, smooth_x[x], smooth_z[z], amplitude, value_factor,
                            out + (x * z_count + z) * y_count + start, taken);
      }
    }
  }
}

}  // namespace VH_UNIT::noise::grid
