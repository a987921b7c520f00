#pragma once
// Inline body of blended noise (noise/blended.hpp): one generic octave sum and one generic driver,
// whose instances differ in compile-time flags, compiled per build unit.
//
// Exactness: every form computes a point's octave term with the same corner hashes, the same
// gradient arithmetic (descriptor table or the arithmetic u/v selection, equal bit for bit) and the
// same interpolation order (x, then y, then z); the term is added as out + value * 2^level, which
// equals out + value / 2^-level. A zero term may differ in sign between forms; on an output that
// starts at +0.0 that difference never shows. Floors are exact, so the platform's floor and the
// rounding instruction agree, and every unit converts with the processor's truncation (INT_MIN
// for NaN and values out of range).
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/blended.hpp"
#include "noise/gradients_grid_impl.hpp"
#include "noise/gradients_impl.hpp"
#include "noise/lanes_impl.hpp"
#include "noise/octave_list.hpp"
#include "noise/types.hpp"
#if !VH_UNIT_AVX2
#include "noise/batch_impl.hpp"
#endif
#if VH_UNIT_AVX2
#include "noise/column_tile.hpp"
#include "noise/column_tile_impl.hpp"
#include "noise/grid_impl.hpp"
#include "noise/sampling_grid_impl.hpp"
#endif

namespace VH_UNIT::noise::blended {

static_assert(static_cast<std::size_t>(BlendedPath::lanes_octave) + 1 ==
              vornhalite::noise::blended::blended_path_count);

using vornhalite::noise::blended::limit_list_bytes;
using vornhalite::noise::blended::main_list_bytes;

inline constexpr std::size_t axis_limit = 256;
inline constexpr std::size_t value_limit = 4096;
inline constexpr std::size_t cache_column_limit = 512;
// The single-precision value nearest 1e-7, widened: a quotient this close below an integer counts
// as that integer in the smear offset.
inline constexpr double smear_bias = 1.0000000116860974e-07;
// Inputs below this magnitude stay below it after any input factor, where the 2^25 wrap changes
// nothing.
inline constexpr double in_range_limit = 16777215.0;

using NoTrace = core::NoPathTrace<BlendedPath>;
using PathCounter = core::PathCounter<BlendedPathCounts>;

template <BlendedList List>
inline constexpr std::size_t slots_of = List == BlendedList::main ? 8 : 16;

// Whether a point with blend weight weights[index] needs the list: the minimum list unless
// weight >= 1, the maximum list unless weight <= 0 (NaN needs both), the main list always.
template <BlendedList List>
inline bool blended_active(const double* weights, std::size_t index) {
  if constexpr (List == BlendedList::minimum) {
    return !(weights[index] >= 1.0);
  } else if constexpr (List == BlendedList::maximum) {
    return !(weights[index] <= 0.0);
  } else {
    (void)weights;
    (void)index;
    return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Per-axis arithmetic of one slot.

struct AxisSample {
  std::int32_t cell;
  double fraction;
  double fade;
};

// input * f, wrapped at 2^25 unless the call's inputs are all in range, plus the slot's origin.
template <bool Wrap>
inline AxisSample axis_sample(double input, double f, double origin) {
  double v = input * f;
  if constexpr (Wrap) {
    v = core::math::wrap(v);
  }
  const double shifted = v + origin;
  const std::int32_t cell = core::math::floor_int(shifted);
  const double fraction = shifted - static_cast<double>(cell);
  return {cell, fraction, core::math::smoothstep(fraction)};
}

struct YRow {
  std::int32_t cell;
  double adjusted;  // the fraction less the smear offset: the gradients' y
  double fade;      // the fade of the plain fraction
};

template <bool Wrap>
inline YRow y_row(double input, double f, double origin, double y_scale) {
  const double y_max = input * f;
  const double v = Wrap ? core::math::wrap(y_max) : y_max;
  const double shifted = v + origin;
  const std::int32_t cell = core::math::floor_int(shifted);
  const double fy = shifted - static_cast<double>(cell);
  double offset = 0.0;
  // A NaN scale counts as non-zero.
  if (!(y_scale == 0.0)) {
    const double r = (0.0 <= y_max && y_max < fy) ? y_max : fy;
    offset = static_cast<double>(core::math::floor_int(r / y_scale + smear_bias)) * y_scale;
  }
  return {cell, fy - offset, core::math::smoothstep(fy)};
}

// ---------------------------------------------------------------------------------------------
// Permutation reads: single bytes, or (AVX2 grids of 256 points or more) 16-bit reads of the
// 257-byte pair table. pair(i) is P[i & 255] | P[(i + 1) & 255] << 8 either way.

struct ByteReads {
  const std::uint8_t* p = nullptr;
  void load(const std::uint8_t* permutation) { p = permutation; }
  std::uint32_t pair(std::uint32_t i) const {
    return static_cast<std::uint32_t>(p[i & 255u]) |
           (static_cast<std::uint32_t>(p[(i + 1u) & 255u]) << 8);
  }
};

template <bool Pairs>
struct ReadsFor {
  using type = ByteReads;
};

#if VH_UNIT_AVX2
struct PairReads {
  sampling::PermutationPairs table;
  void load(const std::uint8_t* permutation) {
    sampling::fill_permutation_pairs(table, permutation);
  }
  std::uint32_t pair(std::uint32_t i) const { return sampling::permutation_pair(table, i); }
};

template <>
struct ReadsFor<true> {
  using type = PairReads;
};
#endif

// ---------------------------------------------------------------------------------------------
// The octave sum.

struct OctaveInputs {
  const std::uint8_t* data;
  const double* x;
  std::size_t x_count;
  const double* z;
  std::size_t z_count;
  const double* y;
  double smear;
  std::size_t y_count;
  const double* selector;  // limit lists only
  double* out;
};

// The prepared arrays of one slot.
struct SlotArrays {
  alignas(32) std::int32_t integer_z[axis_limit];
  alignas(32) double fraction_z[axis_limit];
  alignas(32) double fade_z[axis_limit];
  alignas(32) std::int32_t integer_y[axis_limit];
  alignas(32) double adjusted_y[axis_limit];
  alignas(32) double fade_y[axis_limit];
  alignas(32) std::int32_t xy0[axis_limit];
  alignas(32) std::int32_t xy1[axis_limit];
  alignas(32) std::int32_t xn0[axis_limit];
  alignas(32) std::int32_t xn1[axis_limit];
};

// One (x, z) column of one slot: its x and z data, and the line cache (empty at the start).
struct ColumnState {
  const std::uint8_t* p;
  const SlotArrays* a;
  double fx, sx, fz, sz;
  std::int32_t iz;
  double output_factor;
  double* out;
  bool has_line;
  std::int32_t line_y;
  gradients::GradientLine line;
};

inline const gradients::GradientLine& line_for(ColumnState& c, std::size_t row) {
  const std::int32_t iy = c.a->integer_y[row];
  if (!c.has_line || c.line_y != iy) {
    const gradients::GradientCell cell = gradients::init_cell_cached_inline(
        c.p, c.a->xy0[row], c.a->xy1[row], c.a->xn0[row], c.a->xn1[row], c.iz);
    c.line = gradients::line_paired_inline(cell, c.fx, c.fz);
    c.line_y = iy;
    c.has_line = true;
  }
  return c.line;
}

inline void add_value(ColumnState& c, std::size_t row, double value) {
  c.out[row] = c.out[row] + value * c.output_factor;
}

// Rows i and i + 1 in distinct cells, each from its own corner hashes (the line cache stays).
template <class Trace>
inline void pair_rows(ColumnState& c, std::size_t i, Trace& trace) {
  const SlotArrays& a = *c.a;
  for (std::size_t r = i; r < i + 2; ++r) {
    const gradients::GradientCell cell = gradients::init_cell_cached_inline(
        c.p, a.xy0[r], a.xy1[r], a.xn0[r], a.xn1[r], c.iz);
    add_value(c, r,
              gradients::sample_packed_inline(cell, c.fx, a.adjusted_y[r], c.fz, c.sx,
                                              a.fade_y[r], c.sz));
  }
  trace.taken(BlendedPath::pair);
}

// The rows [i, end) of one cell from its line, two at a time and a last one singly.
template <class Trace>
inline void run_rows(ColumnState& c, std::size_t i, std::size_t end, Trace& trace) {
  const SlotArrays& a = *c.a;
  const gradients::GradientLine& line = line_for(c, i);
  for (; i + 1 < end; i += 2) {
    double v[2];
    gradients::sample_smoothed_n_inline<2>(line, a.adjusted_y + i, c.sx, a.fade_y + i, c.sz, v);
    add_value(c, i, v[0]);
    add_value(c, i + 1, v[1]);
    trace.taken(BlendedPath::run_pair);
  }
  if (i < end) {
    add_value(c, i,
              gradients::sample_smoothed_inline(line, a.adjusted_y[i], c.sx, a.fade_y[i], c.sz));
    trace.taken(BlendedPath::run_single);
  }
}

// One column of the plain form: rows tested one by one.
template <BlendedList List, class Trace>
inline void column_by_rows(ColumnState& c, const double* weights, std::size_t y_count,
                           Trace& trace) {
  const std::int32_t* iy = c.a->integer_y;
  std::size_t i = 0;
  while (i < y_count) {
    if (!blended_active<List>(weights, i)) {
      ++i;
      continue;
    }
    if (i + 1 < y_count && blended_active<List>(weights, i + 1) && iy[i] != iy[i + 1]) {
      pair_rows(c, i, trace);
      i += 2;
      continue;
    }
    std::size_t end = i + 1;
    while (end < y_count && iy[end] == iy[i] && blended_active<List>(weights, end)) {
      ++end;
    }
    run_rows(c, i, end, trace);
    i = end;
  }
}

#if VH_AVX2_UNIT  // the column tile is built in the AVX2 unit only
// The largest lattice step per y row the blended octaves give the column tile: one or two planes
// per row still beat the per-column forms (measured on the 5 x 33 x 5 grid).
inline constexpr double tile_max_step = 2.0;

// The whole octave of the main list by the column tile, when its step and fraction tests pass.
template <bool Wrap, class Trace>
inline bool tile_octave(const OctaveInputs& in, const std::uint8_t* permutation,
                        const SlotArrays& a, double f, double origin_x, double output_factor,
                        Trace& trace) {
  const std::size_t x_count = in.x_count;
  const std::size_t y_count = in.y_count;
  const std::size_t z_count = in.z_count;
  if (!(__builtin_fabs((in.y[1] - in.y[0]) * f) <= tile_max_step)) {
    return false;
  }
  if (!grid::grid_fractions_safe_inline(a.adjusted_y, y_count, true)) {
    return false;
  }
  alignas(32) std::int32_t integer_x[axis_limit];
  alignas(32) double fraction_x[axis_limit];
  alignas(32) double fade_x[axis_limit];
  for (std::size_t ix = 0; ix < x_count; ++ix) {
    const AxisSample s = axis_sample<Wrap>(in.x[ix], f, origin_x);
    integer_x[ix] = s.cell;
    fraction_x[ix] = s.fraction;
    fade_x[ix] = s.fade;
  }
  if (!column_tile::all_interior(fraction_x, x_count) ||
      !column_tile::all_interior(a.fraction_z, z_count)) {
    return false;
  }
  const column_tile::Axis xs{{integer_x, x_count}, {fraction_x, x_count}, {fade_x, x_count}};
  const column_tile::Axis ys{
      {a.integer_y, y_count}, {a.adjusted_y, y_count}, {a.fade_y, y_count}};
  const column_tile::Axis zs{{a.integer_z, z_count}, {a.fraction_z, z_count}, {a.fade_z, z_count}};
  column_tile::accumulate(permutation, xs, ys, zs, 1.0, output_factor, in.out);
  trace.taken(BlendedPath::tile_octave);
  return true;
}
#endif

#if !VH_UNIT_AVX2
// One slot of the portable plain form from tables of cell terms (noise/batch_impl.hpp): the y rows
// (lattice integer, adjusted_y + 0.0 and adjusted_y - 1 as the gradients' y, the fade of the plain
// fraction) and their runs once per chunk of rows, per x the runs' first-level hashes, per (x, z)
// column the cells' terms, then the rows in pairs of SSE2 lanes. The limit lists change only the
// rows their selector needs, and skip a column that needs none. Each term is the gradient of the
// per-column form bit for bit, and is added as out + (value * 1.0) * 2^level.
template <BlendedList List, bool Wrap>
inline void cells_octave(const OctaveInputs& in, const std::uint8_t* p, const SlotArrays& a,
                         double f, double origin_x, double output_factor) {
  namespace cells = noise::batch;
  cells::ChunkAxis rows;
  cells::ChunkRuns runs;
  cells::RunHashes hashes;
  cells::CellTable t;
  cells::CellColumn col;
  alignas(16) double active[cells::chunk_capacity];
  std::uint8_t needed[cells::chunk_capacity];
  col.permutation = p;
  const std::size_t y_count = in.y_count;
  const std::size_t z_count = in.z_count;
  for (std::size_t start = 0; start < y_count; start += cells::chunk_capacity) {
    const std::size_t left = y_count - start;
    const std::size_t n = left < cells::chunk_capacity ? left : cells::chunk_capacity;
    for (std::size_t j = 0; j < n; ++j) {
      rows.integer[j] = a.integer_y[start + j];
      rows.y0[j] = a.adjusted_y[start + j] + 0.0;
      rows.y1[j] = a.adjusted_y[start + j] + -1.0;
      rows.smooth[j] = a.fade_y[start + j];
    }
    cells::scan_runs(rows, n, false, runs);
    const bool own = cells::own_cells(runs, n);
    cells::pad_table(runs, t);
    for (std::size_t ix = 0; ix < in.x_count; ++ix) {
      const AxisSample sx = axis_sample<Wrap>(in.x[ix], f, origin_x);
      const std::uint32_t cell_x = static_cast<std::uint32_t>(sx.cell);
      col.x_hash = core::math::permutation_value(p, cell_x);
      col.next_x_hash = core::math::permutation_value(p, cell_x + 1u);
      bool hashed = false;
      for (std::size_t iz = 0; iz < z_count; ++iz) {
        const std::size_t column = ix * z_count + iz;
        double* out = in.out + column * y_count + start;
        const double* mask = nullptr;
        const std::uint8_t* rows_needed = nullptr;
        if constexpr (List != BlendedList::main) {
          const double* weights = in.selector + column * y_count + start;
          bool any = false;
          for (std::size_t j = 0; j < n; ++j) {
            const bool need = blended_active<List>(weights, j);
            active[j] = need ? cells::all_bits : 0.0;
            needed[j] = need ? 1 : 0;
            any |= need;
          }
          if (!any) {
            continue;
          }
          mask = active;
          rows_needed = needed;
        }
        col.integer_z = static_cast<std::uint32_t>(a.integer_z[iz]);
        col.bases = gradients::corner_bases_inline(sx.fraction, a.fraction_z[iz]);
        if (own) {
          cells::sample_chunk_own(col, rows, n, sx.fade, a.fade_z[iz], 1.0, output_factor, out,
                                  [](cells::BatchRow) {}, mask, rows_needed);
          continue;
        }
        if (!hashed) {
          cells::hash_runs(col, runs, hashes);
          hashed = true;
        }
        cells::build_table(col, runs, hashes, t);
        cells::sample_chunk(rows, runs, t, n, sx.fade, a.fade_z[iz], 1.0, output_factor, out,
                            [](cells::BatchRow) {}, mask, rows_needed);
      }
    }
  }
}
#endif

// The rows of each column that a list reaches, in ascending order: column c's rows are
// rows[start[c] .. start[c + 1]). Built once per list and request from the blend weights (every
// row for the main list), so the slots walk only the points that need them. Four zero entries
// follow the last row: lanes that run past a column's end read rows that exist.
template <class Row>
struct RowLists {
  std::uint16_t start[value_limit + 1];
  Row rows[value_limit + 4];
};

// Builds the lists; returns whether any point needs the list.
template <BlendedList List, class Row>
inline bool build_row_lists(const OctaveInputs& in, RowLists<Row>& r) {
  const std::size_t columns = in.x_count * in.z_count;
  const std::size_t y_count = in.y_count;
  std::size_t n = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    r.start[c] = static_cast<std::uint16_t>(n);
    const double* w = List == BlendedList::main ? nullptr : in.selector + c * y_count;
    for (std::size_t j = 0; j < y_count; ++j) {
      // Written for every row, kept by advancing n only where the row is needed (n stays below
      // the point's own index, so the entry lies inside the array).
      r.rows[n] = static_cast<Row>(j);
      n += blended_active<List>(w, j) ? 1u : 0u;
    }
  }
  r.start[columns] = static_cast<std::uint16_t>(n);
  for (std::size_t k = 0; k < 4; ++k) {
    r.rows[n + k] = 0;
  }
  return n != 0;
}

#if !VH_UNIT_AVX2
// Per hash & 15: the y coefficient of its gradient (+1, -1, or 0 where the gradient has no y).
inline constexpr double hash_coef[16] = {1.0, 1.0, -1.0, -1.0, 0.0, 0.0, 0.0,  0.0,
                                         1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};

// Whether every adjusted y of the slot is finite: then coefficient * y is y, -y or a zero for
// every gradient, and base + coefficient * y is the gradient's sum up to the sign of a zero.
inline bool all_finite(const double* values, std::size_t count) {
  bool ok = true;
  for (std::size_t i = 0; i < count; ++i) {
    ok &= core::math::finite(values[i]);
  }
  return ok;
}

// One slot of the portable form over the listed rows of every column, a point at a time: per x
// sample the four first-level hashes of every row; per column and lattice cell the eight corner
// hashes decoded into a base (the x/z part of the gradient) and a y coefficient, reused by the
// column's later rows in the same cell; per point eight products and sums and seven lerps, added
// as out + value * 2^level. Each gradient is the per-column form's sum of the same two terms
// (a zero may differ in sign, which never shows on sums that start at +0.0), so every output bit
// is the same. Callers check all_finite(adjusted_y) first.
template <bool Wrap>
inline void rows_octave(const OctaveInputs& in, const RowLists<std::uint8_t>& lists,
                        const std::uint8_t* p,
                        const SlotArrays& a, double f, double origin_x, double output_factor) {
  using core::math::lerp;
  using core::math::permutation_value;
  using noise::batch::base_of_hash;
  const std::size_t y_count = in.y_count;
  const std::size_t z_count = in.z_count;
  // Per row: P[xh + iy] | P[xh + iy + 1] << 8 | P[nxh + iy] << 16 | P[nxh + iy + 1] << 24.
  alignas(32) std::uint32_t row_hashes[axis_limit];
  for (std::size_t ix = 0; ix < in.x_count; ++ix) {
    const std::size_t first_column = ix * z_count;
    if (lists.start[first_column] == lists.start[first_column + z_count]) {
      continue;
    }
    const AxisSample sx = axis_sample<Wrap>(in.x[ix], f, origin_x);
    const std::uint32_t ux = static_cast<std::uint32_t>(sx.cell);
    const std::uint32_t xh = permutation_value(p, ux);
    const std::uint32_t nxh = permutation_value(p, ux + 1u);
    for (std::size_t j = 0; j < y_count; ++j) {
      const std::uint32_t iy = static_cast<std::uint32_t>(a.integer_y[j]);
      row_hashes[j] = permutation_value(p, xh + iy) | (permutation_value(p, xh + iy + 1u) << 8) |
                      (permutation_value(p, nxh + iy) << 16) |
                      (permutation_value(p, nxh + iy + 1u) << 24);
    }
    for (std::size_t iz = 0; iz < z_count; ++iz) {
      const std::size_t column = first_column + iz;
      const std::size_t begin = lists.start[column];
      const std::size_t end = lists.start[column + 1];
      if (begin == end) {
        continue;
      }
      const gradients::CornerBases bases =
          gradients::corner_bases_inline(sx.fraction, a.fraction_z[iz]);
      const std::uint32_t uz = static_cast<std::uint32_t>(a.integer_z[iz]);
      const double smooth_x = sx.fade;
      const double smooth_z = a.fade_z[iz];
      double* out = in.out + column * y_count;
      double base[8];
      double coef[8];
      const auto decode = [&](std::uint32_t hw) {
        const std::uint32_t xy0 = hw & 255u;
        const std::uint32_t xy1 = (hw >> 8) & 255u;
        const std::uint32_t xn0 = (hw >> 16) & 255u;
        const std::uint32_t xn1 = hw >> 24;
        // Corner c: x offset c & 1, y offset (c >> 1) & 1, z offset c >> 2.
        const std::uint32_t h[8] = {
            permutation_value(p, xy0 + uz),      permutation_value(p, xn0 + uz),
            permutation_value(p, xy1 + uz),      permutation_value(p, xn1 + uz),
            permutation_value(p, xy0 + uz + 1u), permutation_value(p, xn0 + uz + 1u),
            permutation_value(p, xy1 + uz + 1u), permutation_value(p, xn1 + uz + 1u)};
        for (std::size_t c = 0; c < 8; ++c) {
          const std::uint32_t g = h[c] & 15u;
          base[c] = bases.pairs[(c & 1u) | ((c >> 1) & 2u)].values[base_of_hash[g]];
          coef[c] = hash_coef[g];
        }
      };
      std::int32_t cell = a.integer_y[lists.rows[begin]];
      decode(row_hashes[lists.rows[begin]]);
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t j = lists.rows[k];
        if (a.integer_y[j] != cell) {
          cell = a.integer_y[j];
          decode(row_hashes[j]);
        }
        const double y0 = a.adjusted_y[j];
        const double y1 = y0 + -1.0;
        const double smooth_y = a.fade_y[j];
        const double a0 = lerp(smooth_x, base[0] + coef[0] * y0, base[1] + coef[1] * y0);
        const double b0 = lerp(smooth_x, base[2] + coef[2] * y1, base[3] + coef[3] * y1);
        const double a1 = lerp(smooth_x, base[4] + coef[4] * y0, base[5] + coef[5] * y0);
        const double b1 = lerp(smooth_x, base[6] + coef[6] * y1, base[7] + coef[7] * y1);
        const double value = lerp(smooth_z, lerp(smooth_y, a0, b0), lerp(smooth_y, a1, b1));
        out[j] = out[j] + value * output_factor;
      }
    }
  }
}
#endif

#if VH_UNIT_AVX2
// The corner hashes of four lanes, eight per lane as the bytes of one 64-bit word, with the
// byte-wise facts the gradient rule asks of each (h = hash & 15): h >= 8, h >= 4, h = 12 or 14.
struct PackedCorners {
  lanes::Avx2::I64 h;     // every byte & 15
  lanes::Avx2::I64 ge8;   // 0xff bytes where h >= 8
  lanes::Avx2::I64 ge4;   // 0xff bytes where h >= 4
  lanes::Avx2::I64 takes_x;  // 0xff bytes where h is 12 or 14
};

__attribute__((always_inline)) inline PackedCorners packed_corners(lanes::Avx2::I64 bytes) {
  using W = lanes::Avx2;
  PackedCorners c;
  c.h = W::and_i64(bytes, W::set1_i64(0x0f0f0f0f0f0f0f0fll));
  c.ge8 = W::greater_i8(c.h, W::set1_i64(0x0707070707070707ll));
  c.ge4 = W::greater_i8(c.h, W::set1_i64(0x0303030303030303ll));
  // h | 2 is 14 exactly for h = 12 and h = 14.
  c.takes_x = W::equal_i8(W::or_i64(c.h, W::set1_i64(0x0202020202020202ll)),
                          W::set1_i64(0x0e0e0e0e0e0e0e0ell));
  return c;
}

// The gradient of corner byte Byte: u = y where h >= 8 else x, v = y where h < 4, else x where
// h is 12 or 14, else z; u's sign flipped where h & 1, v's where h & 2; then one addition. The
// selections read only bit 63 of their masks, so each fact is its byte moved to the top; the
// same selections and the same addition as gradient_vector_h64.
template <int Byte>
__attribute__((always_inline)) inline lanes::Avx2::F packed_gradient(const PackedCorners& c,
                                                                     lanes::Avx2::F x,
                                                                     lanes::Avx2::F y,
                                                                     lanes::Avx2::F z,
                                                                     lanes::Avx2::F sign) {
  using W = lanes::Avx2;
  constexpr int top = 56 - 8 * Byte;
  const W::F ge8 = W::as_f64(W::shift_left_i64<top>(c.ge8));
  const W::F ge4 = W::as_f64(W::shift_left_i64<top>(c.ge4));
  const W::F takes_x = W::as_f64(W::shift_left_i64<top>(c.takes_x));
  const W::F u_sign = W::and_bits(W::as_f64(W::shift_left_i64<top + 7>(c.h)), sign);
  const W::F v_sign = W::and_bits(W::as_f64(W::shift_left_i64<top + 6>(c.h)), sign);
  const W::F u = W::blend(ge8, y, x);
  const W::F v = W::blend(ge4, W::blend(takes_x, x, z), y);
  return W::add(W::xor_bits(u, u_sign), W::xor_bits(v, v_sign));
}

// One slot of the AVX2 grid form over the listed rows of every column, four points at a time:
// per x sample the four first-level hashes of every row; per listed row of a column its eight
// corner hashes by four 16-bit reads of the doubled permutation (each gives the z and z + 1
// corner), packed into one 64-bit word; per group of four rows the gradients by the arithmetic
// u/v rule on the unpacked hashes, seven lerps, and out + value * 2^level per point. The y data
// of four consecutive rows are plain loads, of other groups per-lane reads. Lanes past a
// column's last row read rows that exist (later columns' or the padding) and are dropped. Every
// value has the bits of the per-column form, for any input. (Scalar reads and one insert per
// lane beat hardware gathers of the hashes here, measured.)
template <bool Wrap, class Reads>
inline void lanes_octave(const OctaveInputs& in, const RowLists<std::int32_t>& lists,
                         const Reads& reads, const std::uint8_t* p, const SlotArrays& a, double f,
                         double origin_x, double output_factor) {
  using W = lanes::Avx2;
  const std::size_t y_count = in.y_count;
  const std::size_t z_count = in.z_count;
  // The permutation twice and its first byte again: doubled[i] = P[i & 255] for i < 513.
  std::uint8_t doubled[513];
  __builtin_memcpy(doubled, p, 256);
  __builtin_memcpy(doubled + 256, p, 256);
  doubled[512] = p[0];
  // Per row: P[xh + iy] | P[xh + iy + 1] << 8 | P[nxh + iy] << 16 | P[nxh + iy + 1] << 24.
  alignas(32) std::uint32_t row_hashes[axis_limit];
  const W::F sign = W::as_f64(W::set1_i64(static_cast<std::int64_t>(lanes::sign_bit)));
  const W::F factor = W::set1(output_factor);
  const W::F minus_one = W::set1(-1.0);
  for (std::size_t ix = 0; ix < in.x_count; ++ix) {
    const std::size_t first_column = ix * z_count;
    if (lists.start[first_column] == lists.start[first_column + z_count]) {
      continue;
    }
    const AxisSample sx = axis_sample<Wrap>(in.x[ix], f, origin_x);
    const std::uint32_t x_pair = reads.pair(static_cast<std::uint32_t>(sx.cell));
    const std::uint32_t xh = x_pair & 255u;
    const std::uint32_t nxh = x_pair >> 8;
    for (std::size_t j = 0; j < y_count; ++j) {
      const std::uint32_t iy = static_cast<std::uint32_t>(a.integer_y[j]);
      row_hashes[j] = reads.pair(xh + iy) | (reads.pair(nxh + iy) << 16);
    }
    const W::F x0 = W::set1(sx.fraction);
    const W::F x1 = W::set1(sx.fraction + -1.0);
    const W::F smooth_x = W::set1(sx.fade);
    for (std::size_t iz = 0; iz < z_count; ++iz) {
      const std::size_t column = first_column + iz;
      const std::size_t begin = lists.start[column];
      const std::size_t end = lists.start[column + 1];
      if (begin == end) {
        continue;
      }
      const W::F z0 = W::set1(a.fraction_z[iz]);
      const W::F z1 = W::set1(a.fraction_z[iz] + -1.0);
      const W::F smooth_z = W::set1(a.fade_z[iz]);
      const std::uint32_t uz = static_cast<std::uint32_t>(a.integer_z[iz]);
      // A first-level hash (0..255) plus uz & 255 stays below 511: a read of the doubled
      // permutation needs no index wrap. Bytes 0-7 of a row's word: the corners (x, y, z) = 000,
      // 001, 100, 101, 010, 011, 110, 111.
      const std::uint32_t uz8 = uz & 255u;
      const auto edge = [&](std::uint32_t i) -> std::uint64_t {
        std::uint16_t v;
        __builtin_memcpy(&v, doubled + i, sizeof v);
        return v;
      };
      const auto packed = [&](std::int32_t row) -> std::uint64_t {
        const std::uint32_t w = row_hashes[row];
        return edge((w & 255u) + uz8) | (edge(((w >> 16) & 255u) + uz8) << 16) |
               (edge(((w >> 8) & 255u) + uz8) << 32) | (edge((w >> 24) + uz8) << 48);
      };
      double* out = in.out + column * y_count;
      for (std::size_t k = begin; k < end; k += 4) {
        const std::int32_t* r = lists.rows + k;
        const W::I64 hashes = W::from_i64(packed(r[0]), packed(r[1]), packed(r[2]), packed(r[3]));
        const bool consecutive = k + 4 <= end && r[3] - r[0] == 3;
        W::F y0, smooth_y;
        if (consecutive) {
          y0 = W::load(a.adjusted_y + r[0]);
          smooth_y = W::load(a.fade_y + r[0]);
        } else {
          const W::I rows = W::load_i32(r);
          y0 = W::gather(a.adjusted_y, rows);
          smooth_y = W::gather(a.fade_y, rows);
        }
        const W::F y1 = W::add(y0, minus_one);
        const PackedCorners c = packed_corners(hashes);
        // The z0 face, then the z1 face, then z (the order of lerp3).
        const W::F a0 = lanes::lerp<W>(smooth_x, packed_gradient<0>(c, x0, y0, z0, sign),
                                       packed_gradient<2>(c, x1, y0, z0, sign));
        const W::F b0 = lanes::lerp<W>(smooth_x, packed_gradient<4>(c, x0, y1, z0, sign),
                                       packed_gradient<6>(c, x1, y1, z0, sign));
        const W::F c0 = lanes::lerp<W>(smooth_y, a0, b0);
        const W::F a1 = lanes::lerp<W>(smooth_x, packed_gradient<1>(c, x0, y0, z1, sign),
                                       packed_gradient<3>(c, x1, y0, z1, sign));
        const W::F b1 = lanes::lerp<W>(smooth_x, packed_gradient<5>(c, x0, y1, z1, sign),
                                       packed_gradient<7>(c, x1, y1, z1, sign));
        const W::F c1 = lanes::lerp<W>(smooth_y, a1, b1);
        const W::F value = lanes::lerp<W>(smooth_z, c0, c1);
        const W::F term = W::mul(value, factor);
        if (consecutive) {
          double* at = out + r[0];
          W::store(at, W::add(W::load(at), term));
        } else {
          alignas(32) double terms[4];
          W::store_aligned(terms, term);
          const std::size_t real = end - k < 4 ? end - k : 4;
          for (std::size_t l = 0; l < real; ++l) {
            out[r[l]] = out[r[l]] + terms[l];
          }
        }
      }
    }
  }
}
#endif

// The octave loop of one list. Grid: the AVX2 grid form (the listed rows four at a time and, for
// the main list, the column tile); Masks: the caller found the activity words of the columns
// (no point without a needed row reaches here); Pairs: first-level permutation reads through the
// pair table; InRange: inputs are not wrapped. The portable unit walks the listed rows point by
// point; the AVX2 unit's plain form walks every column row by row.
template <BlendedList List, bool Grid, bool Masks, bool Pairs, bool InRange, class Trace>
__attribute__((noinline)) void octaves_kernel(const OctaveInputs& in, Trace& trace) {
  static_assert(!Masks || (Grid && List != BlendedList::main));
  constexpr std::size_t n = slots_of<List>;
  constexpr bool wrap = !InRange;
  const std::size_t x_count = in.x_count;
  const std::size_t y_count = in.y_count;
  const std::size_t z_count = in.z_count;
  if (x_count == 0 || y_count == 0 || z_count == 0) {
    return;
  }
  using core::math::read_f64;
  SlotArrays a;
  typename ReadsFor<Pairs>::type reads;
#if VH_UNIT_AVX2
  using RowIndex = std::int32_t;
  constexpr bool uses_rows = Grid;
#else
  using RowIndex = std::uint8_t;
  constexpr bool uses_rows = true;
#endif
  [[maybe_unused]] RowLists<RowIndex> lists;
  if constexpr (uses_rows) {
    if (!build_row_lists<List>(in, lists)) {
      return;
    }
  }
  [[maybe_unused]] const bool tile_candidate =
      Grid && List == BlendedList::main && y_count >= 8 && x_count * z_count >= 4;
  double f = 1.0;
  double output_factor = 1.0;
  for (std::size_t level = 0; level < n; ++level) {
    const std::size_t k = n - 1 - level;
    if (octave_list::active(in.data, n, k)) {
      const std::uint8_t* p = octave_list::permutation(in.data, n, k);
      const std::uint8_t* origin = octave_list::origin(in.data, n, k);
      const double origin_x = read_f64(origin);
      const double origin_y = read_f64(origin + 8);
      const double origin_z = read_f64(origin + 16);
      reads.load(p);
      for (std::size_t iz = 0; iz < z_count; ++iz) {
        const AxisSample s = axis_sample<wrap>(in.z[iz], f, origin_z);
        a.integer_z[iz] = s.cell;
        a.fraction_z[iz] = s.fraction;
        a.fade_z[iz] = s.fade;
      }
      const double y_scale = in.smear * f;
      for (std::size_t j = 0; j < y_count; ++j) {
        const YRow r = y_row<wrap>(in.y[j], f, origin_y, y_scale);
        a.integer_y[j] = r.cell;
        a.adjusted_y[j] = r.adjusted;
        a.fade_y[j] = r.fade;
      }
      bool done = false;
#if !VH_UNIT_AVX2
      if (all_finite(a.adjusted_y, y_count)) {
        rows_octave<wrap>(in, lists, p, a, f, origin_x, output_factor);
        trace.taken(BlendedPath::rows_octave);
      } else {
        cells_octave<List, wrap>(in, p, a, f, origin_x, output_factor);
        trace.taken(BlendedPath::cells_octave);
      }
      done = true;
#else
      if constexpr (Grid) {
        if constexpr (List == BlendedList::main) {
          if (tile_candidate) {
            done = tile_octave<wrap>(in, p, a, f, origin_x, output_factor, trace);
          }
        }
        if (!done) {
          lanes_octave<wrap>(in, lists, reads, p, a, f, origin_x, output_factor);
          trace.taken(BlendedPath::lanes_octave);
          done = true;
        }
      }
#endif
      if (!done) {
        // The line cache is emptied per column (has_line); the value-initialised line is never
        // sampled before a column builds its own.
        ColumnState c{};
        c.p = p;
        c.a = &a;
        c.output_factor = output_factor;
        for (std::size_t ix = 0; ix < x_count; ++ix) {
          const AxisSample sx = axis_sample<wrap>(in.x[ix], f, origin_x);
          const std::uint32_t x_hashes = reads.pair(static_cast<std::uint32_t>(sx.cell));
          const std::uint32_t x_hash = x_hashes & 255u;
          const std::uint32_t next_x_hash = x_hashes >> 8;
          for (std::size_t j = 0; j < y_count; ++j) {
            const std::uint32_t iy = static_cast<std::uint32_t>(a.integer_y[j]);
            const std::uint32_t low = reads.pair(x_hash + iy);
            const std::uint32_t high = reads.pair(next_x_hash + iy);
            a.xy0[j] = static_cast<std::int32_t>(low & 255u);
            a.xy1[j] = static_cast<std::int32_t>(low >> 8);
            a.xn0[j] = static_cast<std::int32_t>(high & 255u);
            a.xn1[j] = static_cast<std::int32_t>(high >> 8);
          }
          for (std::size_t iz = 0; iz < z_count; ++iz) {
            const std::size_t column = ix * z_count + iz;
            c.fx = sx.fraction;
            c.sx = sx.fade;
            c.fz = a.fraction_z[iz];
            c.sz = a.fade_z[iz];
            c.iz = a.integer_z[iz];
            c.out = in.out + column * y_count;
            c.has_line = false;
            const double* weights =
                List == BlendedList::main ? nullptr : in.selector + column * y_count;
            column_by_rows<List>(c, weights, y_count, trace);
          }
        }
        trace.taken(BlendedPath::column_octave);
      }
    }
    f = f * 0.5;
    output_factor = output_factor * 2.0;
  }
}

template <BlendedList List, class Trace>
inline void octaves_plain(const OctaveInputs& in, Trace& trace) {
  octaves_kernel<List, false, false, false, false>(in, trace);
  trace.taken(BlendedPath::plain_kernel);
}

#if VH_UNIT_AVX2
inline bool inputs_in_range(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!(__builtin_fabs(values[i]) < in_range_limit)) {
      return false;
    }
  }
  return true;
}

template <BlendedList List>
inline BlendedKernel choose_kernel(const OctaveInputs& in) {
  BlendedKernel k;
  // y_count in 4..64, as one unsigned test.
  k.masks = List != BlendedList::main && in.y_count - 4u <= 60u;
  k.pairs = in.x_count * in.y_count * in.z_count >= 256;
  k.in_range = inputs_in_range(in.x, in.x_count) && inputs_in_range(in.y, in.y_count) &&
               inputs_in_range(in.z, in.z_count);
  return k;
}

// Whether any point needs the list, from the activity words of the columns (bit r set iff row r
// needs it), four rows per compare.
template <BlendedList List>
inline bool any_active(const OctaveInputs& in) {
  const std::size_t columns = in.x_count * in.z_count;
  const std::size_t y_count = in.y_count;
  using W = lanes::Avx2;
  const W::F bound = W::set1(List == BlendedList::minimum ? 1.0 : 0.0);
  std::uint64_t any = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const double* w = in.selector + c * y_count;
    std::uint64_t mask = 0;
    std::size_t i = 0;
    for (; i + 4 <= y_count; i += 4) {
      const W::F v = W::load(w + i);
      // Not (v >= 1) and not (v <= 0), each true for NaN.
      const W::M needed = List == BlendedList::minimum ? W::not_greater_equal(v, bound)
                                                       : W::not_less_equal(v, bound);
      mask |= static_cast<std::uint64_t>(W::mask_bits(needed)) << i;
    }
    for (; i < y_count; ++i) {
      mask |= static_cast<std::uint64_t>(blended_active<List>(w, i)) << i;
    }
    any |= mask;
  }
  return any != 0;
}

template <BlendedList List, bool Masks, bool Pairs, bool InRange>
inline constexpr BlendedPath grid_path = static_cast<BlendedPath>(
    static_cast<std::uint8_t>(BlendedPath::grid_wrap_bytes) + (Masks ? 4 : 0) + (Pairs ? 2 : 0) +
    (InRange ? 1 : 0));

template <BlendedList List, bool Masks, bool Pairs, bool InRange, class Trace>
inline void run_grid_kernel(const OctaveInputs& in, Trace& trace) {
  trace.taken(grid_path<List, Masks, Pairs, InRange>);
  octaves_kernel<List, true, Masks, Pairs, InRange>(in, trace);
}

// The AVX2 grid octave sum: the variant for these arguments (or the forced one), masks first.
template <BlendedList List, class Trace>
inline void octaves_grid(const OctaveInputs& in, const BlendedKernel* forced, Trace& trace) {
  if (in.x_count == 0 || in.y_count == 0 || in.z_count == 0) {
    return;
  }
  BlendedKernel k = choose_kernel<List>(in);
  if (forced != nullptr) {
    k.masks = forced->masks && List != BlendedList::main && in.y_count <= 64;
    k.pairs = forced->pairs;
    k.in_range = forced->in_range && k.in_range;
  }
  if constexpr (List == BlendedList::main) {
    const unsigned variant = (k.pairs ? 2u : 0u) + (k.in_range ? 1u : 0u);
    switch (variant) {
      case 0: run_grid_kernel<List, false, false, false>(in, trace); return;
      case 1: run_grid_kernel<List, false, false, true>(in, trace); return;
      case 2: run_grid_kernel<List, false, true, false>(in, trace); return;
      default: run_grid_kernel<List, false, true, true>(in, trace); return;
    }
  } else {
    if (k.masks && !any_active<List>(in)) {
      trace.taken(BlendedPath::no_active);
      return;
    }
    const unsigned variant = (k.masks ? 4u : 0u) + (k.pairs ? 2u : 0u) + (k.in_range ? 1u : 0u);
    switch (variant) {
      case 0: run_grid_kernel<List, false, false, false>(in, trace); return;
      case 1: run_grid_kernel<List, false, false, true>(in, trace); return;
      case 2: run_grid_kernel<List, false, true, false>(in, trace); return;
      case 3: run_grid_kernel<List, false, true, true>(in, trace); return;
      case 4: run_grid_kernel<List, true, false, false>(in, trace); return;
      case 5: run_grid_kernel<List, true, false, true>(in, trace); return;
      case 6: run_grid_kernel<List, true, true, false>(in, trace); return;
      default: run_grid_kernel<List, true, true, true>(in, trace); return;
    }
  }
}
#endif

// One list by the form of the driver instance.
template <BlendedList List, bool Variants, class Trace>
inline void octave_sum(const OctaveInputs& in, Trace& trace) {
#if VH_UNIT_AVX2
  if constexpr (Variants) {
    octaves_grid<List>(in, nullptr, trace);
    return;
  }
#endif
  octaves_plain<List>(in, trace);
}

// ---------------------------------------------------------------------------------------------
// The driver.

inline std::int32_t wrapping_coordinate(std::int32_t base, std::size_t index, std::int32_t step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                   static_cast<std::uint32_t>(index) *
                                       static_cast<std::uint32_t>(step));
}

inline double blend_value(double q, double low, double high) {
  const double start = low * 0.001953125;
  const double end = high * 0.001953125;
  const double v = q < 0.0 ? start : (q > 1.0 ? end : core::math::lerp(q, start, end));
  return v * 0.0078125;
}

// One direct computation of a grid of at most 256 per axis and 4096 points. Kept out of line so
// that a split request holds one set of working arrays at a time.
template <bool Variants, class Trace>
__attribute__((noinline)) void blended_direct(const std::uint8_t* min, const std::uint8_t* max,
                                              const std::uint8_t* main,
                                              const BlendedNoiseConfig& config,
                                              std::int32_t base_x, std::int32_t base_y,
                                              std::int32_t base_z, std::int32_t step_x,
                                              std::int32_t step_y, std::int32_t step_z,
                                              std::size_t x_count, std::size_t y_count,
                                              std::size_t z_count, double* values,
                                              Trace& trace) {
  alignas(32) double selector[value_limit];
  alignas(32) double low[value_limit];
  alignas(32) double high[value_limit];
  alignas(32) double limit_x[axis_limit];
  alignas(32) double limit_y[axis_limit];
  alignas(32) double limit_z[axis_limit];
  alignas(32) double main_x[axis_limit];
  alignas(32) double main_y[axis_limit];
  alignas(32) double main_z[axis_limit];
  const std::size_t total = x_count * y_count * z_count;
  for (std::size_t i = 0; i < y_count; ++i) {
    limit_y[i] = static_cast<double>(wrapping_coordinate(base_y, i, step_y)) * config.y_multiplier;
    main_y[i] = limit_y[i] / config.y_factor;
  }
  for (std::size_t i = 0; i < x_count; ++i) {
    limit_x[i] = static_cast<double>(wrapping_coordinate(base_x, i, step_x)) * config.xz_multiplier;
    main_x[i] = limit_x[i] / config.xz_factor;
  }
  for (std::size_t i = 0; i < z_count; ++i) {
    limit_z[i] = static_cast<double>(wrapping_coordinate(base_z, i, step_z)) * config.xz_multiplier;
    main_z[i] = limit_z[i] / config.xz_factor;
  }
  const double smear = config.y_multiplier * config.smear_scale_multiplier;
  for (std::size_t i = 0; i < total; ++i) {
    selector[i] = 0.0;
  }
  octave_sum<BlendedList::main, Variants>(
      {main, main_x, x_count, main_z, z_count, main_y, smear / config.y_factor, y_count, nullptr,
       selector},
      trace);
  for (std::size_t i = 0; i < total; ++i) {
    selector[i] = (selector[i] / 10.0 + 1.0) * 0.5;
    low[i] = 0.0;
    high[i] = 0.0;
  }
  octave_sum<BlendedList::minimum, Variants>(
      {min, limit_x, x_count, limit_z, z_count, limit_y, smear, y_count, selector, low}, trace);
  octave_sum<BlendedList::maximum, Variants>(
      {max, limit_x, x_count, limit_z, z_count, limit_y, smear, y_count, selector, high}, trace);
  for (std::size_t i = 0; i < total; ++i) {
    values[i] = blend_value(selector[i], low[i], high[i]);
  }
  trace.taken(BlendedPath::direct);
}

template <bool Variants, class Trace>
inline void blended_noise_grid_generic(const std::uint8_t* min, const std::uint8_t* max,
                                       const std::uint8_t* main, const BlendedNoiseConfig* config,
                                       std::int32_t base_x, std::int32_t base_y,
                                       std::int32_t base_z, std::int32_t step_x,
                                       std::int32_t step_y, std::int32_t step_z,
                                       std::size_t x_count, std::size_t y_count,
                                       std::size_t z_count, double* values,
                                       std::size_t values_count, Trace& trace) {
  if (x_count == 0 || y_count == 0 || z_count == 0) {
    return;
  }
  // The grid must fit the output: the size of the work, and every choice below, follows from the
  // real product of the counts, never from values_count alone.
  std::size_t columns = 0;
  std::size_t total = 0;
  if (__builtin_mul_overflow(x_count, z_count, &columns) ||
      __builtin_mul_overflow(columns, y_count, &total) || total > values_count) {
    trace.taken(BlendedPath::refused);
    return;
  }
  const BlendedNoiseConfig c = *config;
  if (x_count <= axis_limit && y_count <= axis_limit && z_count <= axis_limit &&
      total <= value_limit) {
    blended_direct<Variants>(min, max, main, c, base_x, base_y, base_z, step_x, step_y, step_z,
                             x_count, y_count, z_count, values, trace);
    return;
  }
  for (std::size_t ix = 0; ix < x_count; ++ix) {
    const std::int32_t x = wrapping_coordinate(base_x, ix, step_x);
    for (std::size_t iz = 0; iz < z_count; ++iz) {
      const std::int32_t z = wrapping_coordinate(base_z, iz, step_z);
      double* column = values + (ix * z_count + iz) * y_count;
      for (std::size_t iy = 0; iy < y_count; iy += axis_limit) {
        const std::size_t chunk = y_count - iy < axis_limit ? y_count - iy : axis_limit;
        blended_direct<Variants>(min, max, main, c, x, wrapping_coordinate(base_y, iy, step_y), z,
                                 step_x, step_y, step_z, 1, chunk, 1, column + iy, trace);
        trace.taken(BlendedPath::split_chunk);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The single-point form.

// One list at one point, one line per present slot; the limit lists test q slot by slot.
template <BlendedList List>
inline double point_sum(const std::uint8_t* data, double x, double y, double z, double smear,
                        double q) {
  constexpr std::size_t n = slots_of<List>;
  using core::math::permutation_value;
  using core::math::read_f64;
  double out = 0.0;
  double f = 1.0;
  double output_factor = 1.0;
  for (std::size_t level = 0; level < n; ++level) {
    const std::size_t k = n - 1 - level;
    if (octave_list::active(data, n, k) && blended_active<List>(&q, 0)) {
      const std::uint8_t* p = octave_list::permutation(data, n, k);
      const std::uint8_t* origin = octave_list::origin(data, n, k);
      const AxisSample sz = axis_sample<true>(z, f, read_f64(origin + 16));
      const YRow ry = y_row<true>(y, f, read_f64(origin + 8), smear * f);
      const AxisSample sx = axis_sample<true>(x, f, read_f64(origin));
      const std::uint32_t ix = static_cast<std::uint32_t>(sx.cell);
      const std::uint32_t x_hash = permutation_value(p, ix);
      const std::uint32_t next_x_hash = permutation_value(p, ix + 1u);
      const std::uint32_t iy = static_cast<std::uint32_t>(ry.cell);
      const gradients::GradientCell cell = gradients::init_cell_cached_inline(
          p, static_cast<std::int32_t>(permutation_value(p, x_hash + iy)),
          static_cast<std::int32_t>(permutation_value(p, x_hash + iy + 1u)),
          static_cast<std::int32_t>(permutation_value(p, next_x_hash + iy)),
          static_cast<std::int32_t>(permutation_value(p, next_x_hash + iy + 1u)), sz.cell);
      const gradients::GradientLine line = gradients::line_paired_inline(cell, sx.fraction, sz.fraction);
      out = out + gradients::sample_smoothed_inline(line, ry.adjusted, sx.fade, ry.fade, sz.fade) *
                      output_factor;
    }
    f = f * 0.5;
    output_factor = output_factor * 2.0;
  }
  return out;
}

inline void blended_noise_point_inline(const std::uint8_t* min, const std::uint8_t* max,
                                       const std::uint8_t* main, const BlendedNoiseConfig* config,
                                       std::int32_t x, std::int32_t y, std::int32_t z,
                                       double* values) {
  const BlendedNoiseConfig c = *config;
  const double limit_y = static_cast<double>(y) * c.y_multiplier;
  const double main_y = limit_y / c.y_factor;
  const double limit_x = static_cast<double>(x) * c.xz_multiplier;
  const double main_x = limit_x / c.xz_factor;
  const double limit_z = static_cast<double>(z) * c.xz_multiplier;
  const double main_z = limit_z / c.xz_factor;
  const double smear = c.y_multiplier * c.smear_scale_multiplier;
  const double s = point_sum<BlendedList::main>(main, main_x, main_y, main_z,
                                                      smear / c.y_factor, 0.0);
  const double q = (s / 10.0 + 1.0) * 0.5;
  const double low = point_sum<BlendedList::minimum>(min, limit_x, limit_y, limit_z, smear, q);
  const double high =
      point_sum<BlendedList::maximum>(max, limit_x, limit_y, limit_z, smear, q);
  values[0] = blend_value(q, low, high);
}

}  // namespace VH_UNIT::noise::blended
