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
