#pragma once
// Inline body of the grid noise (noise/grid.hpp): one generic routine whose instances differ in
// compile-time flags (GridFlags), compiled per build unit.
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/batch.hpp"
#include "noise/column_tile.hpp"
#include "noise/column_tile_impl.hpp"
#include "noise/gradients_grid_impl.hpp"
#include "noise/gradients_impl.hpp"
#include "noise/grid.hpp"
#include "noise/grid_cells_impl.hpp"
#include "noise/lanes_impl.hpp"
#include "noise/octave_list.hpp"
#if VH_UNIT_AVX2
#include "noise/gradients_grid.hpp"
#include "noise/sampling_grid_impl.hpp"
#include "noise/sampling_impl.hpp"
#endif

namespace VH_UNIT::noise::grid {

using vornhalite::noise::grid::grid_path_count;
using vornhalite::noise::grid::max_axis_count;

// Variants: column-tile test and y blocks of 8/4/2/1 (else pairs); SparseY: the mixed-y octave,
// distinct-y blocks and single-point one-row runs; ZTile: 4-lane z lines along y runs.
template <bool Variants, bool SparseY, bool ZTile, bool Cells = false>
struct GridFlags {
  static constexpr bool variants = Variants;
  static constexpr bool sparse_y = SparseY;
  static constexpr bool z_tile = ZTile;
  static constexpr bool cells = Cells;
};
using PlainGrid = GridFlags<false, false, false>;
using DenseGrid = GridFlags<true, false, false>;
using DenseZTileGrid = GridFlags<true, false, true>;
using SparseGrid = GridFlags<true, true, false>;
using SparseZTileGrid = GridFlags<true, true, true>;
// Cells: octaves that no column tile takes are sampled from tables of cell terms
// (grid_cells_impl.hpp) instead of lattice runs. Its variants are the column tile alone (no run
// path, so no y blocks or column groups), in both general units.
using CellsGrid = GridFlags<true, false, false, true>;

using NoGridTrace = core::NoPathTrace<GridPath>;
using GridCounter = core::PathCounter<GridPathCounts>;

// The prepared samples of one axis for one slot.
struct AxisArrays {
  alignas(32) std::int32_t integer[max_axis_count];
  alignas(32) double fraction[max_axis_count];
  alignas(32) double smooth[max_axis_count];
};

struct GridAxes {
  AxisArrays x, y, z;
  std::size_t x_count, y_count, z_count;
};

template <class L>
inline void prepare_axis_lanes(double base, double step, std::size_t first,
                               double coordinate_scale, double input_factor, double origin,
                               bool wrapped, std::int32_t* integers, double* fractions,
                               double* fades) {
  using F = typename L::F;
  const F sample = L::add(L::mul(L::to_f64(L::index(static_cast<std::int32_t>(first))),
                                 L::set1(step)),
                          L::set1(base));
  F scaled = L::mul(L::mul(sample, L::set1(coordinate_scale)), L::set1(input_factor));
  if (wrapped) {
    // scaled + floor(scaled * 2^-25 + 0.5) * (-2^25): the bits of core::math::wrap.
    const F turns = L::floor(L::add(L::mul(scaled, L::set1(0x1p-25)), L::set1(0.5)));
    scaled = L::add(scaled, L::mul(turns, L::set1(-33554432.0)));
  }
  const F shifted = L::add(scaled, L::set1(origin));
  const typename L::I integer = L::truncate_i32(L::floor(shifted));
  const F fraction = L::sub(shifted, L::to_f64(integer));
  L::store_i32(integers + first, integer);
  L::store(fractions + first, fraction);
  L::store(fades + first, lanes::smoothstep<L>(fraction));
}

inline void prepare_grid_axis_inline(double base, double step, std::size_t count,
                                     double coordinate_scale, double input_factor, double origin,
                                     std::int32_t* integers, double* fractions, double* fades) {
  if (count == 0) {
    return;
  }
  const double first_scaled = (base * coordinate_scale) * input_factor;
  const double last_scaled =
      ((static_cast<double>(count - 1) * step + base) * coordinate_scale) * input_factor;
  // The samples lie between the two ends; below 2^24 the wrap moves only 2^24 - 2^-29, which an
  // unwrapped axis keeps. NaN fails the comparisons.
  const bool wrapped = !(__builtin_fabs(first_scaled) < 16777216.0 &&
                         __builtin_fabs(last_scaled) < 16777216.0);
  using L = lanes::For<8>;
  std::size_t i = 0;
  for (; i + L::width <= count; i += L::width) {
    prepare_axis_lanes<L>(base, step, i, coordinate_scale, input_factor, origin, wrapped,
                          integers, fractions, fades);
  }
  for (; i < count; ++i) {
    prepare_axis_lanes<lanes::Scalar>(base, step, i, coordinate_scale, input_factor, origin,
                                      wrapped, integers, fractions, fades);
  }
}

inline bool grid_fractions_safe_inline(const double* fractions, std::size_t count,
                                       bool reject_zero) {
  bool ok = true;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = fractions[i];
    // v - v is 0 for finite v and NaN otherwise.
    ok &= (v - v) == 0.0;
    ok &= !(reject_zero && v == 0.0);
  }
  return ok;
}

using core::math::run_end;

struct GridOctave {
  const std::uint8_t* permutation;
  double amplitude;
  double value_factor;
};

inline void add_term(double* at, double v, const GridOctave& o) {
  *at = *at + ((v * o.amplitude) * o.value_factor);
}

template <std::size_t N>
inline void add_terms(double* at, const double* v, const GridOctave& o) {
  using L = lanes::For<N>;
  const typename L::F a = L::set1(o.amplitude);
  const typename L::F f = L::set1(o.value_factor);
  for (std::size_t j = 0; j < N; j += L::width) {
    L::store(at + j, L::add(L::load(at + j), L::mul(L::mul(L::load(v + j), a), f)));
  }
}

// --- block strategies ---
//
// run_path walks one slot in lattice runs (maximal runs of equal lattice integers along x, z and
// y) and hands each block of samples to one of the strategies below, chosen by the instance's
// flags with `if constexpr`. Each strategy is written once; those built from four-lane lines exist
// in the AVX2 unit only, whose instances are the only ones with the flags that choose them (a call
// with the trace as argument is looked up where the instance is made).

// One x run and one z run of a slot: samples [xs, xe) x [zs, ze), one x and one z lattice cell.
struct RunPair {
  std::size_t xs, xe, zs, ze;
  std::int32_t x_hash, next_x_hash, iz;
};

// The tile slots waiting for one fused pass (none unless the flags ask for variants).
template <class Flags, bool = Flags::variants>
struct TileBatch {};

// The tables a slot's distinct-y blocks read (none unless the flags ask for sparse y).
template <class Flags, bool = Flags::sparse_y>
struct DistinctYTables {};

// The y rows [ys, ye) of one column from its line: 8, 4, 2 and 1 at a time (pairs and a last
// single in the plain form); the grouping changes no bit.
template <class Flags, class Trace>
inline void sample_column(const gradients::GradientLine& line, const AxisArrays& ay, double sx,
                          double sz, std::size_t ys, std::size_t ye, double* column,
                          const GridOctave& o, Trace& trace) {
  alignas(32) double values[8];
  std::size_t y = ys;
  if constexpr (Flags::variants) {
    for (; y + 8 <= ye; y += 8) {
      gradients::sample_grid_inline<8>(line, ay.fraction + y, sx, ay.smooth + y, sz, values);
      add_terms<8>(column + y, values, o);
      trace.taken(GridPath::block8);
    }
    for (; y + 4 <= ye; y += 4) {
      gradients::sample_grid_inline<4>(line, ay.fraction + y, sx, ay.smooth + y, sz, values);
      add_terms<4>(column + y, values, o);
      trace.taken(GridPath::block4);
    }
  }
  for (; y + 2 <= ye; y += 2) {
    gradients::sample_grid_inline<2>(line, ay.fraction + y, sx, ay.smooth + y, sz, values);
    add_terms<2>(column + y, values, o);
    trace.taken(GridPath::block2);
  }
  if (y < ye) {
    add_term(column + y,
             gradients::sample_smoothed_inline(line, ay.fraction[y], sx, ay.smooth[y], sz), o);
    trace.taken(GridPath::block1);
  }
}

// Single point: a one-row y run sampled at every (x, z) of the run pair from the cell's corner
// hashes, without a line.
template <class Trace>
inline void single_point_run(const GridOctave& o, const GridAxes& a, const RunPair& r,
                             const gradients::GradientCell& cell, std::size_t ys, double* out,
                             Trace& trace) {
  for (std::size_t xi = r.xs; xi < r.xe; ++xi) {
    for (std::size_t zi = r.zs; zi < r.ze; ++zi) {
      const double v = gradients::sample_packed_inline(cell, a.x.fraction[xi], a.y.fraction[ys],
                                                       a.z.fraction[zi], a.x.smooth[xi],
                                                       a.y.smooth[ys], a.z.smooth[zi]);
      add_term(out + (xi * a.z_count + zi) * a.y_count + ys, v, o);
      trace.taken(GridPath::single_point);
    }
  }
}

// Column lines: from column `first` of the run pair on (in (x, z) order), one line per column,
// its y rows [ys, ye) from that line. With z tiles, four z columns of a row of x share one 4-lane
// line where the run is long enough.
template <class Flags, class Trace>
inline void column_lines(const GridOctave& o, const GridAxes& a, const RunPair& r,
                         const gradients::GradientCell& cell, std::size_t first, std::size_t ys,
                         std::size_t ye, bool paired, double* out, Trace& trace) {
  const std::size_t zn = r.ze - r.zs;
  for (std::size_t xi = r.xs + first / zn; xi < r.xe; ++xi) {
    const double fx = a.x.fraction[xi];
    const double sx = a.x.smooth[xi];
    std::size_t zi = xi == r.xs + first / zn ? r.zs + first % zn : r.zs;
    if constexpr (Flags::z_tile) {
      zi = z_tile_blocks(o, a, r, cell, xi, zi, ys, ye, out, trace);
    }
    for (; zi < r.ze; ++zi) {
      const double fz = a.z.fraction[zi];
      gradients::GradientLine line;
      if (paired) {
        line = gradients::line_paired_inline(cell, fx, fz);
        trace.taken(GridPath::paired_line);
      } else {
        line = gradients::line_inline(cell, fx, fz);
        trace.taken(GridPath::line);
      }
      sample_column<Flags>(line, a.y, sx, a.z.smooth[zi], ys, ye,
                           out + (xi * a.z_count + zi) * a.y_count, o, trace);
    }
  }
}

#if VH_AVX2_UNIT
using Wide = lanes::Avx2;

template <class Flags>
struct DistinctYTables<Flags, true> {
  sampling::PermutationPairs pairs;
};

template <class Flags>
inline void fill_distinct_y_tables(DistinctYTables<Flags, true>& tables,
                                   const std::uint8_t* permutation) {
  sampling::fill_permutation_pairs(tables.pairs, permutation);
}

// Distinct y: four rows from ys on, each in a lattice cell of its own. The x hashes and the
// lattice z are those of the run pair, so one set of corner hashes serves every (x, z) sample of
// it. False (and nothing done) unless the four rows exist and lie in four cells.
template <class Flags, class Trace>
inline bool distinct_y_block(const GridOctave& o, const GridAxes& a, const RunPair& r,
                             const DistinctYTables<Flags, true>& tables, std::size_t ys,
                             double* out, Trace& trace) {
  const std::int32_t* iy = a.y.integer + ys;
  if (!(ys + 3 < a.y_count && iy[0] != iy[1] && iy[1] != iy[2] && iy[2] != iy[3])) {
    return false;
  }
  const sampling::DistinctYHashes hashes =
      sampling::distinct_y_hashes4(tables.pairs, r.x_hash, r.next_x_hash, iy, r.iz);
  const Wide::F amplitude = Wide::set1(o.amplitude);
  const Wide::F factor = Wide::set1(o.value_factor);
  for (std::size_t xi = r.xs; xi < r.xe; ++xi) {
    for (std::size_t zi = r.zs; zi < r.ze; ++zi) {
      const Wide::F v = sampling::distinct_y_sample4(
          hashes, a.x.fraction[xi], a.y.fraction + ys, a.z.fraction[zi], a.x.smooth[xi],
          a.y.smooth + ys, a.z.smooth[zi]);
      lanes::add_scaled<Wide>(out + (xi * a.z_count + zi) * a.y_count + ys, v, amplitude,
                              factor);
      trace.taken(GridPath::distinct_y_block);
    }
  }
  return true;
}

// Adds four lane terms, scaled, to the rows `yi` of four columns.
inline void add_lane_terms(double* const column[4], std::size_t yi, Wide::F v,
                           Wide::F amplitude, Wide::F factor) {
  alignas(32) double terms[4];
  Wide::store_aligned(terms, Wide::mul(Wide::mul(v, amplitude), factor));
  for (std::size_t j = 0; j < 4; ++j) {
    double* at = column[j] + yi;
    *at = *at + terms[j];
  }
}

// Column groups: a short y run (2 or 3 rows) where no z tile serves it. The columns of the run
// pair go four at a time, in (x, z) order, from one 4-lane line each; every lane computes the
// one-column line value. Returns the number of columns done (a multiple of four); the rest take
// the column lines.
template <class Flags, class Trace>
inline std::size_t column_groups(const GridOctave& o, const GridAxes& a, const RunPair& r,
                                 const gradients::GradientCell& cell, std::size_t ys,
                                 std::size_t ye, double* out, Trace& trace) {
  const std::size_t zn = r.ze - r.zs;
  const std::size_t yn = ye - ys;
  const bool z_tiled = Flags::z_tile && zn >= 4;
  if (z_tiled || yn < 2 || yn >= 4 || (r.xe - r.xs) * zn < 4) {
    return 0;
  }
  const std::size_t columns = (r.xe - r.xs) * zn;
  const std::size_t grouped = columns - columns % 4;
  const Wide::F amplitude = Wide::set1(o.amplitude);
  const Wide::F factor = Wide::set1(o.value_factor);
  for (std::size_t k = 0; k < grouped; k += 4) {
    alignas(32) double fx4[4], fz4[4], sx4[4], sz4[4];
    double* column[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t xi = r.xs + (k + j) / zn;
      const std::size_t zi = r.zs + (k + j) % zn;
      fx4[j] = a.x.fraction[xi];
      sx4[j] = a.x.smooth[xi];
      fz4[j] = a.z.fraction[zi];
      sz4[j] = a.z.smooth[zi];
      column[j] = out + (xi * a.z_count + zi) * a.y_count;
    }
    const gradients::LineZ4Lanes line4 =
        gradients::line_xz4_lanes(cell, Wide::load_aligned(fx4), Wide::load_aligned(fz4));
    const Wide::F sx = Wide::load_aligned(sx4);
    const Wide::F sz = Wide::load_aligned(sz4);
    for (std::size_t yi = ys; yi < ye; ++yi) {
      const Wide::F v = gradients::sample_line_xz4(line4, a.y.fraction[yi], sx, a.y.smooth[yi], sz);
      add_lane_terms(column, yi, v, amplitude, factor);
    }
    trace.taken(GridPath::column_group);
  }
  return grouped;
}

// Z tiles: from z sample zi of x sample xi on, four z columns at a time share one 4-lane line
// along the y rows [ys, ye), where the z run has four columns and the y run two rows. Returns
// the first z sample left for the column lines.
template <class Trace>
inline std::size_t z_tile_blocks(const GridOctave& o, const GridAxes& a, const RunPair& r,
                                 const gradients::GradientCell& cell, std::size_t xi,
                                 std::size_t zi, std::size_t ys, std::size_t ye, double* out,
                                 Trace& trace) {
  if (r.ze - r.zs < 4 || ye - ys < 2) {
    return zi;
  }
  const double fx = a.x.fraction[xi];
  const double sx = a.x.smooth[xi];
  for (; zi + 4 <= r.ze; zi += 4) {
    const gradients::LineZ4Lanes line4 =
        gradients::expand_line_z4(gradients::line_z4(cell, fx, a.z.fraction + zi));
    const Wide::F sz4 = Wide::load(a.z.smooth + zi);
    const Wide::F amplitude = Wide::set1(o.amplitude);
    const Wide::F factor = Wide::set1(o.value_factor);
    double* base = out + (xi * a.z_count + zi) * a.y_count;
    double* const column[4] = {base, base + a.y_count, base + 2 * a.y_count,
                               base + 3 * a.y_count};
    for (std::size_t yi = ys; yi < ye; ++yi) {
      const Wide::F v =
          gradients::sample_line_z4(line4, a.y.fraction[yi], sx, a.y.smooth[yi], sz4);
      add_lane_terms(column, yi, v, amplitude, factor);
    }
    trace.taken(GridPath::z_tile);
  }
  return zi;
}
#endif

// One slot walked in lattice runs along x, z and y; every block goes to the strategy the flags
// and the run choose.
template <class Flags, class Trace>
inline void run_path(const GridOctave& o, const GridAxes& a, double* out, Trace& trace) {
  using core::math::permutation_value;
  const std::uint8_t* p = o.permutation;
  // From 256 samples on, lines are built by corner pairs; both builders give the same line.
  const bool paired = a.x_count * a.y_count * a.z_count > 255;
  [[maybe_unused]] DistinctYTables<Flags> tables;
  if constexpr (Flags::sparse_y) {
    fill_distinct_y_tables(tables, p);
  }
  for (std::size_t xs = 0, xe = 0; xs < a.x_count; xs = xe) {
    xe = run_end(a.x.integer, xs, a.x_count);
    const std::uint32_t ix = static_cast<std::uint32_t>(a.x.integer[xs]);
    const std::int32_t x_hash = static_cast<std::int32_t>(permutation_value(p, ix));
    const std::int32_t next_x_hash = static_cast<std::int32_t>(permutation_value(p, ix + 1u));
    for (std::size_t zs = 0, ze = 0; zs < a.z_count; zs = ze) {
      ze = run_end(a.z.integer, zs, a.z_count);
      const RunPair r{xs, xe, zs, ze, x_hash, next_x_hash, a.z.integer[zs]};
      std::size_t ys = 0;
      while (ys < a.y_count) {
        if constexpr (Flags::sparse_y) {
          if (distinct_y_block(o, a, r, tables, ys, out, trace)) {
            ys += 4;
            continue;
          }
        }
        const std::size_t ye = run_end(a.y.integer, ys, a.y_count);
        const gradients::GradientCell cell =
            gradients::init_cell_inline(p, x_hash, next_x_hash, a.y.integer[ys], r.iz);
        if constexpr (Flags::sparse_y) {
          if (ye - ys == 1) {
            single_point_run(o, a, r, cell, ys, out, trace);
            ys = ye;
            continue;
          }
        }
        std::size_t grouped = 0;
        if constexpr (Flags::variants) {
          grouped = column_groups<Flags>(o, a, r, cell, ys, ye, out, trace);
        }
        column_lines<Flags>(o, a, r, cell, grouped, ys, ye, paired, out, trace);
        ys = ye;
      }
    }
  }
}

// What the octave-level strategies ask of a call and a slot: whether the grid could take the column
// tile or the mixed-y octave (decided once per call), and the slot's lattice step per y sample.
struct OctaveShape {
  bool tile_candidate;
  bool mixed_candidate;
  double lattice_step;
};

#if VH_AVX2_UNIT
inline column_tile::Axis tile_axis(const AxisArrays& a, std::size_t count) {
  return {{a.integer, count}, {a.fraction, count}, {a.smooth, count}};
}

// Mixed y: every (x, z) column of the slot in blocks of four rows. The first-level hashes
// P[P[ix] + iy] and P[P[ix + 1] + iy] (and those of iy + 1) are read once per (x, row) and serve
// every z; a block whose rows share one cell takes one line, any other block reads its corner
// codes (sampling::CornerCodes) with one read per lane and cell edge, both z corners at once,
// and takes each corner value from the column's offset tables without decoding a hash.
// Rows after the last whole block are the last lanes of a block of the column's last four rows,
// added under a lane mask, so the other lanes keep their bits (a column of fewer than four rows
// goes row by row).
template <class Trace>
inline void mixed_y_octave_inline(const std::uint8_t* permutation, const std::int32_t* integer_x,
                                  const std::int32_t* integer_y, const std::int32_t* integer_z,
                                  std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                  const double* fraction_x, const double* fraction_y,
                                  const double* fraction_z, const double* smooth_x,
                                  const double* smooth_y, const double* smooth_z, double* out,
                                  double amplitude, double factor, Trace& trace) {
  using sampling::permutation_pair;
  sampling::PermutationPairs pairs;
  sampling::fill_permutation_pairs(pairs, permutation);
  sampling::CornerCodes codes;
  sampling::fill_corner_codes(codes, permutation);
  alignas(32) std::int32_t xy0[max_axis_count], xy1[max_axis_count], xn0[max_axis_count],
      xn1[max_axis_count];
  const Wide::F amp = Wide::set1(amplitude);
  const Wide::F octave_factor = Wide::set1(factor);
  const std::size_t whole = y_count - y_count % 4;
  // Whether no block of four rows (the last one included) lies in one cell.
  bool own_cells = y_count >= 4;
  for (std::size_t yi = 0; yi + 4 <= y_count; ++yi) {
    const std::int32_t* iy = integer_y + yi;
    own_cells &= !(iy[0] == iy[1] && iy[0] == iy[2] && iy[0] == iy[3]);
  }
  const unsigned tail_lanes = (0xFu << (4 - y_count % 4)) & 0xFu;
  for (std::size_t xi = 0; xi < x_count; ++xi) {
    const std::uint32_t hxs = permutation_pair(pairs, static_cast<std::uint32_t>(integer_x[xi]));
    const std::uint32_t hx = hxs & 255u;
    const std::uint32_t hx1 = hxs >> 8;
    for (std::size_t yi = 0; yi < y_count; ++yi) {
      const std::uint32_t iy = static_cast<std::uint32_t>(integer_y[yi]);
      const std::uint32_t a = permutation_pair(pairs, hx + iy);
      const std::uint32_t b = permutation_pair(pairs, hx1 + iy);
      xy0[yi] = static_cast<std::int32_t>(a & 255u);
      xy1[yi] = static_cast<std::int32_t>(a >> 8);
      xn0[yi] = static_cast<std::int32_t>(b & 255u);
      xn1[yi] = static_cast<std::int32_t>(b >> 8);
    }
    const double fx = fraction_x[xi];
    const double sx = smooth_x[xi];
    for (std::size_t zi = 0; zi < z_count; ++zi) {
      const std::int32_t iz = integer_z[zi];
      const std::uint32_t z8 = static_cast<std::uint32_t>(iz) & 255u;
      const double fz = fraction_z[zi];
      const double sz = smooth_z[zi];
      double* column = out + (xi * z_count + zi) * y_count;
      const sampling::CornerTables tables = sampling::corner_tables(fx, fz);
      const std::uint64_t* codes_z = codes.pairs + z8;
      const Wide::F sx4 = Wide::set1(sx);
      const Wide::F sz4 = Wide::set1(sz);
      // The four rows from yi on, sampled.
      auto block = [&](std::size_t yi) __attribute__((always_inline)) -> Wide::F {
        const std::int32_t* iy = integer_y + yi;
        if (!own_cells && iy[0] == iy[1] && iy[0] == iy[2] && iy[0] == iy[3]) {
          alignas(32) double values[4];
          const gradients::GradientCell cell = gradients::init_cell_cached_inline(
              permutation, xy0[yi], xy1[yi], xn0[yi], xn1[yi], iz);
          const gradients::GradientLine line = gradients::line_paired_inline(cell, fx, fz);
          gradients::sample_grid_inline<4>(line, fraction_y + yi, sx, smooth_y + yi, sz, values);
          trace.taken(GridPath::mixed_line_block);
          return Wide::load_aligned(values);
        }
        const Wide::I64 edges[4] = {sampling::edge_codes4(codes_z, xy0 + yi),
                                    sampling::edge_codes4(codes_z, xn0 + yi),
                                    sampling::edge_codes4(codes_z, xy1 + yi),
                                    sampling::edge_codes4(codes_z, xn1 + yi)};
        trace.taken(GridPath::mixed_blended_block);
        return sampling::coded_sample4(tables, edges, Wide::load(fraction_y + yi), sx4,
                                       Wide::load(smooth_y + yi), sz4);
      };
      std::size_t yi = 0;
      if (own_cells) {
        // No branch between blocks: two at a time, so the second one's reads start while the
        // first one's lerps run.
        for (; yi + 8 <= whole; yi += 8) {
          const Wide::F first = block(yi);
          const Wide::F second = block(yi + 4);
          lanes::add_scaled<Wide>(column + yi, first, amp, octave_factor);
          lanes::add_scaled<Wide>(column + yi + 4, second, amp, octave_factor);
        }
      }
      for (; yi < whole; yi += 4) {
        lanes::add_scaled<Wide>(column + yi, block(yi), amp, octave_factor);
      }
      if (y_count < 4) {
        for (std::size_t row = 0; row < y_count; ++row) {
          const gradients::GradientCell cell = gradients::init_cell_cached_inline(
              permutation, xy0[row], xy1[row], xn0[row], xn1[row], iz);
          const double v = gradients::sample_packed_inline(cell, fx, fraction_y[row], fz, sx,
                                                           smooth_y[row], sz);
          column[row] = column[row] + (amplitude * v) * factor;
          trace.taken(GridPath::mixed_tail_row);
        }
      } else if (whole != y_count) {
        const std::size_t last = y_count - 4;
        const Wide::F old = Wide::load(column + last);
        const Wide::F sum =
            Wide::add(old, Wide::mul(Wide::mul(block(last), amp), octave_factor));
        Wide::store(column + last, Wide::blend_bits(tail_lanes, sum, old));
        trace.taken(GridPath::mixed_tail_row);
      }
    }
  }
}

#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// Tile slots waiting for one fused pass (column_tile::accumulate_slots): the instances with
// variants collect consecutive tile slots and add them group by group of columns, so each output
// element is loaded and stored once per run of tile slots instead of once per slot.
template <class Flags>
struct TileBatch<Flags, true> {
  static constexpr std::size_t max_slots = 24;
  static constexpr std::size_t max_samples = 1024;  // x + y + z samples of all waiting slots
  static_assert(max_samples >= 3 * max_axis_count, "one slot of any grid fits");
  column_tile::TileSlot slots[max_slots];
  alignas(32) double fractions[max_samples];
  alignas(32) double fades[max_samples];
  alignas(32) std::int32_t integers[max_samples];
  std::size_t count = 0;
  std::size_t used = 0;
};

template <class Flags, class Trace>
inline void flush_tile_batch(TileBatch<Flags, true>& batch, double* out, Trace& trace) {
  if (batch.count == 0) {
    return;
  }
  column_tile::accumulate_slots(batch.slots, batch.count, out);
  trace.taken(GridPath::tile_slots_pass);
  batch.count = 0;
  batch.used = 0;
}

// Copies one prepared axis into the batch's storage.
template <class Flags>
inline column_tile::Axis batch_axis(TileBatch<Flags, true>& batch, const AxisArrays& a,
                                    std::size_t count) {
  std::int32_t* integers = batch.integers + batch.used;
  double* fractions = batch.fractions + batch.used;
  double* fades = batch.fades + batch.used;
  for (std::size_t i = 0; i < count; ++i) {
    integers[i] = a.integer[i];
    fractions[i] = a.fraction[i];
    fades[i] = a.smooth[i];
  }
  batch.used += count;
  return {{integers, count}, {fractions, count}, {fades, count}};
}

// The largest lattice step per y row the column tile takes: one or two planes per row still beat
// the lattice runs and the mixed-y form (measured); beyond, they lose.
inline constexpr double tile_max_step = 2.0;
// Where the mixed-y form can take the slot instead (sparse instances, mixed-y grid shapes), it
// beats the tile above half a lattice step per row (measured on 5 x 33 x 5 at steps (4, 8, 4):
// one slot at step 1 takes ~0.55 of the tile's time there, at step 0.5 about the same; a bound of
// 1 was ~5 % slower on the 9 + 9 grid, 0.25 no better; on 16 x 16 x 16 at unit steps 0.25 and
// 0.5 measured the same).
inline constexpr double tile_max_step_before_mixed = 0.5;

// Column tile: the whole octave from the tile of four columns, where the lattice step is at most
// tile_max_step (tile_max_step_before_mixed where the mixed-y form could take the slot), the y
// fractions are safe and every x and z fraction is interior. False otherwise.
template <class Flags, class Trace>
inline bool tile_octave(const GridOctave& o, const GridAxes& a, const OctaveShape& shape,
                        TileBatch<Flags, true>& batch, double* out, Trace& trace) {
  const double max_step =
      Flags::sparse_y && shape.mixed_candidate ? tile_max_step_before_mixed : tile_max_step;
  if (!(shape.tile_candidate && shape.lattice_step <= max_step &&
        column_tile::all_interior(a.x.fraction, a.x_count) &&
        grid_fractions_safe_inline(a.y.fraction, a.y_count, true) &&
        column_tile::all_interior(a.z.fraction, a.z_count))) {
    return false;
  }
  // The slot waits in the batch; the caller flushes it before any other form adds to out.
  const std::size_t samples = a.x_count + a.y_count + a.z_count;
  if (batch.count == batch.max_slots || batch.used + samples > batch.max_samples) {
    flush_tile_batch(batch, out, trace);
  }
  column_tile::TileSlot& slot = batch.slots[batch.count++];
  slot.permutation = o.permutation;
  slot.xs = batch_axis(batch, a.x, a.x_count);
  slot.ys = batch_axis(batch, a.y, a.y_count);
  slot.zs = batch_axis(batch, a.z, a.z_count);
  slot.amplitude = o.amplitude;
  slot.factor = o.value_factor;
  trace.taken(GridPath::tile_octave);
  return true;
}
#endif

#if VH_AVX2_UNIT

// Mixed y: the whole octave by the mixed-y form, where the lattice step is a quarter or more and
// every fraction is safe (the tile, tried first, takes steps up to tile_max_step where it can).
// False otherwise.
template <class Trace>
inline bool mixed_y_octave(const GridOctave& o, const GridAxes& a, const OctaveShape& shape,
                           double* out, Trace& trace) {
  if (!(shape.mixed_candidate && shape.lattice_step >= 0.25 &&
        grid_fractions_safe_inline(a.x.fraction, a.x_count, false) &&
        grid_fractions_safe_inline(a.y.fraction, a.y_count, true) &&
        grid_fractions_safe_inline(a.z.fraction, a.z_count, false))) {
    return false;
  }
  mixed_y_octave_inline(o.permutation, a.x.integer, a.y.integer, a.z.integer, a.x_count,
                        a.y_count, a.z_count, a.x.fraction, a.y.fraction, a.z.fraction,
                        a.x.smooth, a.y.smooth, a.z.smooth, out, o.amplitude, o.value_factor,
                        trace);
  trace.taken(GridPath::mixed_y_octave);
  return true;
}
#endif

// Counts above 256 on any axis: one vertical batch per (x, z) column, x outer, z inner.
template <class Trace>
inline void grid_fallback(const std::uint8_t* data, std::size_t octaves, double x, double y,
                          double z, double x_step, double y_step, double z_step,
                          double coordinate_scale, std::size_t x_count, std::size_t y_count,
                          std::size_t z_count, double* out, Trace& trace) {
  for (std::size_t ix = 0; ix < x_count; ++ix) {
    const double sample_x = static_cast<double>(ix) * x_step + x;
    for (std::size_t iz = 0; iz < z_count; ++iz) {
      const double sample_z = static_cast<double>(iz) * z_step + z;
      batch::perlin_value_batch(data, octaves, out + (ix * z_count + iz) * y_count, y_count,
                                sample_x, y, sample_z, y_step, coordinate_scale);
      trace.taken(GridPath::fallback_column);
    }
  }
}

template <class Flags, class Trace>
inline void perlin_value_grid_generic(const std::uint8_t* data, std::size_t octaves, double x,
                                      double y, double z, double x_step, double y_step,
                                      double z_step, double coordinate_scale,
                                      std::size_t x_count, std::size_t y_count,
                                      std::size_t z_count, double* out, Trace& trace) {
  if (x_count > max_axis_count || y_count > max_axis_count || z_count > max_axis_count) {
    grid_fallback(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale, x_count,
                  y_count, z_count, out, trace);
    return;
  }
  if (octaves == 0 || x_count == 0 || y_count == 0 || z_count == 0) {
    return;
  }
  using core::math::read_f64;
  GridAxes a;
  a.x_count = x_count;
  a.y_count = y_count;
  a.z_count = z_count;
  // Decided once per call. The mixed-y form takes any row count from 8 (rows past the last
  // block of four are added under a lane mask); on 16 x 16 x 16 at unit steps its top slot (a new
  // cell every row) runs faster there than in the tile (measured).
  [[maybe_unused]] const bool tile_candidate = x_count * z_count >= 4 && y_count >= 8;
  [[maybe_unused]] const bool mixed_candidate =
      y_count >= 8 && x_count * y_count * z_count >= 256 &&
      (Flags::z_tile || z_count >= 3);
  [[maybe_unused]] const double y_step_cs = y_step * coordinate_scale;
  [[maybe_unused]] TileBatch<Flags> tile_batch;
  double value_factor = octave_list::initial_value_factor(data);
  double input_factor = octave_list::initial_input_factor(data);
  for (std::size_t k = 0; k < octaves; ++k) {
    if (octave_list::active(data, octaves, k)) {
      GridOctave o;
      o.permutation = octave_list::permutation(data, octaves, k);
      o.amplitude = read_f64(octave_list::amplitude(data, k));
      o.value_factor = value_factor;
      const std::uint8_t* origin = octave_list::origin(data, octaves, k);
      prepare_grid_axis_inline(x, x_step, x_count, coordinate_scale, input_factor,
                               read_f64(origin), a.x.integer, a.x.fraction, a.x.smooth);
      prepare_grid_axis_inline(y, y_step, y_count, coordinate_scale, input_factor,
                               read_f64(origin + 8), a.y.integer, a.y.fraction, a.y.smooth);
      prepare_grid_axis_inline(z, z_step, z_count, coordinate_scale, input_factor,
                               read_f64(origin + 16), a.z.integer, a.z.fraction, a.z.smooth);
      bool done = false;
      if constexpr (Flags::variants) {
        const OctaveShape shape{tile_candidate, mixed_candidate,
                                __builtin_fabs(input_factor * y_step_cs)};
        done = tile_octave(o, a, shape, tile_batch, out, trace);
        if (!done) {
          flush_tile_batch(tile_batch, out, trace);
        }
        if constexpr (Flags::sparse_y) {
          done = done || mixed_y_octave(o, a, shape, out, trace);
        }
      }
      if (!done) {
        if constexpr (Flags::cells) {
          cells_octave(o.permutation, o.amplitude, o.value_factor, a.x.integer, a.x.fraction,
                       a.x.smooth, x_count, a.y.integer, a.y.fraction, a.y.smooth, y_count,
                       a.z.integer, a.z.fraction, a.z.smooth, z_count, out, trace);
          trace.taken(GridPath::cells_octave);
        } else {
          run_path<Flags>(o, a, out, trace);
          trace.taken(GridPath::run_octave);
        }
      }
    }
    value_factor = value_factor * 0.5;
    input_factor = input_factor * 2.0;
  }
  if constexpr (Flags::variants) {
    flush_tile_batch(tile_batch, out, trace);
  }
}

// The 1 x 1 x 1 grid: per slot one cell, its line by corner selection, one sample.
inline void perlin_value_grid_one_point_inline(const std::uint8_t* data, std::size_t octaves,
                                               double x, double y, double z, double x_step,
                                               double y_step, double z_step,
                                               double coordinate_scale, double* out) {
  if (octaves == 0) {
    return;
  }
  using core::math::permutation_value;
  using core::math::read_f64;
  double value_factor = octave_list::initial_value_factor(data);
  double input_factor = octave_list::initial_input_factor(data);
  for (std::size_t k = 0; k < octaves; ++k) {
    if (octave_list::active(data, octaves, k)) {
      const std::uint8_t* p = octave_list::permutation(data, octaves, k);
      const double amplitude = read_f64(octave_list::amplitude(data, k));
      const std::uint8_t* origin = octave_list::origin(data, octaves, k);
      std::int32_t ix, iy, iz;
      double fx, fy, fz, sx, sy, sz;
      prepare_grid_axis_inline(x, x_step, 1, coordinate_scale, input_factor, read_f64(origin),
                               &ix, &fx, &sx);
      prepare_grid_axis_inline(y, y_step, 1, coordinate_scale, input_factor,
                               read_f64(origin + 8), &iy, &fy, &sy);
      prepare_grid_axis_inline(z, z_step, 1, coordinate_scale, input_factor,
                               read_f64(origin + 16), &iz, &fz, &sz);
      const std::uint32_t ux = static_cast<std::uint32_t>(ix);
      const gradients::GradientCell cell = gradients::init_cell_inline(
          p, static_cast<std::int32_t>(permutation_value(p, ux)),
          static_cast<std::int32_t>(permutation_value(p, ux + 1u)), iy, iz);
      const gradients::GradientLine line = gradients::line_inline(cell, fx, fz);
      const double v = gradients::sample_smoothed_shifted(line, fy, sx, sy, sz);
      *out = *out + ((v * amplitude) * value_factor);
    }
    value_factor = value_factor * 0.5;
    input_factor = input_factor * 2.0;
  }
}

inline GridInstance choose_grid_instance_inline(const std::uint8_t* data, std::size_t octaves,
                                                double y_step, double z_step,
                                                double coordinate_scale, std::size_t y_count,
                                                std::size_t z_count) {
  if (y_count == 1) {
    return GridInstance::sparse;
  }
  const double f0 = octaves == 0 ? 0.0 : octave_list::initial_input_factor(data);
  double last_factor = f0;
  for (std::size_t k = 1; k < octaves; ++k) {
    last_factor = last_factor * 2.0;
  }
  const bool sparse_y = __builtin_fabs((y_step * coordinate_scale) * last_factor) >= 1.0;
  const bool z_tile = z_count >= 4 && y_count >= 2 &&
                      __builtin_fabs((z_step * coordinate_scale) * f0) < 1.0;
  if (sparse_y) {
    return z_tile ? GridInstance::sparse_z_tile : GridInstance::sparse;
  }
  return z_tile ? GridInstance::dense_z_tile : GridInstance::dense;
}

}  // namespace VH_UNIT::noise::grid
