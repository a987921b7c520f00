#pragma once
// Inline bodies of the column batch (noise/batch.hpp) for the kernels of one build unit. One
// sample loop, written against lane types, is instantiated per unit: four lanes (AVX2) in the
// AVX2 units, two SSE2 lanes in the portable unit.
//
// Per chunk of up to chunk_capacity samples, the samples' y * coordinate_scale is computed once
// for all octaves; then per present octave:
//  1. the y axis of every sample (lattice integer, offsets y0 = fraction + 0.0 and
//     y1 = fraction - 1, fade) is prepared, several lanes at a time;
//  2. the gradient terms are decoded into a table, per corner a base (the x/z part of the
//     gradient) and the coefficient of its y part (1, -1, or 0 for a gradient without y): where
//     the chunk's cells lie within a short range (the cells of a column without the y wrap run
//     one way, so the end samples bound them), once per lattice plane of the range, neighbouring
//     cells sharing their common plane; otherwise once per sample;
//  3. each block of lanes reads its terms from the table (broadcast, plain load, one load and one
//     permute, or per-lane reads) and runs eight additions and seven lerps per sample, without
//     branches.
// The block kinds and the table forms are named by BatchRow. The grid cells instance and the
// portable blended sums build on the run-scan table (scan_runs, build_table, sample_chunk).
// Every term is the gradient of scalar::improved_noise: base + 1 * y and base + (-1) * y are the
// rule's single rounded sum, and base + 0 * y is base, except that a zero base may come out as
// +0.0 where the rule gives -0.0. Such a zero changes no other bit, and added to a sum that starts
// at +0.0 it leaves no trace.
#include <cstddef>
#include <cstdint>

#include "backend/options.hpp"
#include "core/math.hpp"
#include "noise/batch.hpp"
#include "noise/gradients_impl.hpp"
#include "noise/lanes_impl.hpp"
#include "noise/octave_list.hpp"
#include "noise/scale.hpp"

namespace VH_UNIT::noise::batch {

// The lanes of the sample blocks, and those of the y preparation with and without the wrap.
#if VH_UNIT_AVX2
using BlockLanes = lanes::Avx2;
using AxisLanes = lanes::Avx2;
using WrappedAxisLanes = lanes::Avx2;
#else
using BlockLanes = lanes::Sse2;
using AxisLanes = lanes::Sse2;
using WrappedAxisLanes = lanes::Scalar;
#endif

// Observers of the sample loop: the production instance records nothing.
using NoRowTrace = core::NoPathTrace<BatchRow>;
using RowCounter = core::PathCounter<BatchRowCounts>;

// The state of one present octave over the column.
struct OctaveColumn {
  const std::uint8_t* permutation;
  double amplitude;
  double value_factor;
  double input_factor;
  std::int32_t x_hash;
  std::int32_t next_x_hash;
  std::int32_t integer_z;
  double fraction_x;
  double fraction_z;
  double smooth_x;
  double smooth_z;
  double origin_y;
  bool no_wrap_y;
};

// Samples per chunk: the chunk's y axis and cell table stay in the first-level cache. A multiple
// of every lane width, so blocks never straddle chunks.
inline constexpr std::size_t chunk_capacity = 128;
// A window read may reach three entries past the last run.
inline constexpr std::size_t table_capacity = chunk_capacity + 4;

// The y axis of one chunk: per sample its lattice integer, its run, y0, y1 and fade.
struct ChunkAxis {
  alignas(32) std::int32_t integer[chunk_capacity];
  alignas(32) std::int32_t run[chunk_capacity];
  alignas(32) double y0[chunk_capacity];
  alignas(32) double y1[chunk_capacity];
  alignas(32) double smooth[chunk_capacity];
};

// Corner c of run r: base[c][copies * r] + coef[c][copies * r] * y, corners in the order of
// GradientLine: 000, 100, 010, 110, 001, 101, 011, 111 (digits dx, dy, dz). The two-lane blocks keep every entry twice: lane 0 then reads run r0
// at 2 r0 and lane 1 run r1 (r0 or r0 + 1) at 2 r1 + 1, which is one load at r0 + r1.
inline constexpr std::size_t copies = BlockLanes::width == 2 ? 2 : 1;
struct CellTable {
  alignas(32) double base[8][copies * table_capacity];
  alignas(32) double coef[8][copies * table_capacity];
};

// A row mask of add_terms: every bit set.
inline constexpr double all_bits = __builtin_bit_cast(double, ~0ull);
// Per GradientMode (none, add, subtract): the coefficient of y.
inline constexpr double mode_coef[4] = {0.0, 1.0, -1.0, 0.0};

// Sample i's y: sample_y = (f64)i * y_step + y, scaled = (sample_y * coordinate_scale) *
// input_factor, wrapped unless the column is known small, shifted by the origin, then floor,
// fraction and fade as in scalar::improved_noise; y0 = fraction + 0.0 (a fraction of -0.0 enters
// as +0.0, as in the gradient lines) and y1 = fraction + (-1.0). Indices are 32-bit integers,
// exact in a double.
// `ys` holds the samples' sample_y * coordinate_scale (column_y), shared by all octaves.
template <class L, bool Wrap, class Axis>
inline void fill_y_lanes(const OctaveColumn& o, const double* ys, Axis& a, std::size_t at) {
  using F = typename L::F;
  const F scaled = L::mul(L::load(ys + at), L::set1(o.input_factor));
  F wrapped = scaled;
  if constexpr (Wrap) {
    wrapped = lanes::wrap<L>(scaled);
  }
  const F shifted = L::add(wrapped, L::set1(o.origin_y));
  const typename L::I cell = L::floor_i32(shifted);
  const F frac = L::sub(shifted, L::to_f64(cell));
  L::store_i32(a.integer + at, cell);
  L::store(a.y0 + at, L::add(frac, L::set1(0.0)));
  L::store(a.y1 + at, L::add(frac, L::set1(-1.0)));
  L::store(a.smooth + at, lanes::smoothstep<L>(frac));
}

// The x/z half of one column's lattice work: what every cell of the column shares.
struct CellColumn {
  const std::uint8_t* permutation;
  std::uint32_t x_hash;
  std::uint32_t next_x_hash;
  std::uint32_t integer_z;
  gradients::CornerBases bases;
};

// Per hash & 15: the index of its base among a corner's eight GradientBases, and the masks that
// give its y part (descriptors of noise/gradients.hpp, mode none, add or subtract).
inline constexpr std::uint8_t base_of_hash[16] = {
    vornhalite::noise::gradients::descriptors[0] & 7u,  vornhalite::noise::gradients::descriptors[1] & 7u,
    vornhalite::noise::gradients::descriptors[2] & 7u,  vornhalite::noise::gradients::descriptors[3] & 7u,
    vornhalite::noise::gradients::descriptors[4] & 7u,  vornhalite::noise::gradients::descriptors[5] & 7u,
    vornhalite::noise::gradients::descriptors[6] & 7u,  vornhalite::noise::gradients::descriptors[7] & 7u,
    vornhalite::noise::gradients::descriptors[8] & 7u,  vornhalite::noise::gradients::descriptors[9] & 7u,
    vornhalite::noise::gradients::descriptors[10] & 7u, vornhalite::noise::gradients::descriptors[11] & 7u,
    vornhalite::noise::gradients::descriptors[12] & 7u, vornhalite::noise::gradients::descriptors[13] & 7u,
    vornhalite::noise::gradients::descriptors[14] & 7u, vornhalite::noise::gradients::descriptors[15] & 7u};

// The first-level hashes of lattice plane `level` on the column's two x cells.
struct PlaneHashes {
  std::uint32_t xy;
  std::uint32_t next_xy;
};

inline PlaneHashes plane_hashes(const CellColumn& col, std::uint32_t level) {
  return {core::math::permutation_value(col.permutation, col.x_hash + level),
          core::math::permutation_value(col.permutation, col.next_x_hash + level)};
}

// Decodes the four corners of one lattice plane (corners with the same dy) into table entry r:
// corners first, first + 1, first + 4, first + 5 (dx, dz = 00, 10, 01, 11).
inline void decode_plane(const CellColumn& col, PlaneHashes h, CellTable& t, std::size_t first,
                         std::size_t r) {
  using core::math::permutation_value;
  const std::uint8_t* p = col.permutation;
  const std::uint32_t z = col.integer_z;
  const std::uint32_t hashes[4] = {
      permutation_value(p, h.xy + z), permutation_value(p, h.next_xy + z),
      permutation_value(p, h.xy + z + 1u), permutation_value(p, h.next_xy + z + 1u)};
  const std::size_t corner[4] = {first, first + 1, first + 4, first + 5};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t d = vornhalite::noise::gradients::descriptors[hashes[k] & 15u];
    const double base = col.bases.pairs[k].values[base_of_hash[hashes[k] & 15u]];
    const double coef = mode_coef[(d >> 3) & 3u];
    const std::size_t c = corner[k];
    for (std::size_t e = copies * r; e < copies * (r + 1); ++e) {
      t.base[c][e] = base;
      t.coef[c][e] = coef;
    }
  }
}

// Copies the plane of corners `from` of entry r - 1 into corners `to` of entry r.
inline void share_plane(CellTable& t, std::size_t from, std::size_t to, std::size_t r) {
  const std::size_t src[4] = {from, from + 1, from + 4, from + 5};
  const std::size_t dst[4] = {to, to + 1, to + 4, to + 5};
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t e = copies * r; e < copies * (r + 1); ++e) {
      t.base[dst[k]][e] = t.base[src[k]][e - copies];
      t.coef[dst[k]][e] = t.coef[src[k]][e - copies];
    }
  }
}

// The runs of equal lattice integers of one chunk: run r's integer, and which plane it shares
// with run r - 1 (its lower plane is r - 1's upper one, or its upper plane r - 1's lower one).
enum class PlaneShare : std::uint8_t { none = 0, lower = 1, upper = 2 };
struct ChunkRuns {
  std::int32_t first_of[chunk_capacity];
  PlaneShare share[chunk_capacity];
  std::size_t count;
};

// Groups the chunk's n samples into runs. With `monotonic` (the integers never decrease or never
// increase) equal ends mean one run, and a.run is left unfilled; otherwise a branch-free scan
// fills a.run[j] with the number of changes before j.
inline void scan_runs(ChunkAxis& a, std::size_t n, bool monotonic, ChunkRuns& runs) {
  if (monotonic && a.integer[0] == a.integer[n - 1]) {
    runs.first_of[0] = a.integer[0];
    runs.share[0] = PlaneShare::none;
    runs.count = 1;
    return;
  }
  std::int32_t previous = a.integer[0];
  std::int32_t r = 0;
  runs.first_of[0] = previous;
  a.run[0] = 0;
  for (std::size_t j = 1; j < n; ++j) {
    const std::int32_t cell = a.integer[j];
    r += cell != previous;
    runs.first_of[r] = cell;
    a.run[j] = r;
    previous = cell;
  }
  runs.count = static_cast<std::size_t>(r) + 1;
  runs.share[0] = PlaneShare::none;
  for (std::size_t k = 1; k < runs.count; ++k) {
    const std::uint32_t cell = static_cast<std::uint32_t>(runs.first_of[k]);
    const std::uint32_t last = static_cast<std::uint32_t>(runs.first_of[k - 1]);
    runs.share[k] = cell == last + 1u   ? PlaneShare::lower
                    : cell + 1u == last ? PlaneShare::upper
                                        : PlaneShare::none;
  }
}

// The first-level hashes of every run's two planes on one column's x cells: entry 2k is run k's
// lower plane, 2k + 1 its upper plane. They depend on x alone, so a grid shares them across z.
struct RunHashes {
  PlaneHashes planes[2 * chunk_capacity];
};

inline void hash_runs(const CellColumn& col, const ChunkRuns& runs, RunHashes& h) {
  for (std::size_t k = 0; k < runs.count; ++k) {
    const std::uint32_t cell = static_cast<std::uint32_t>(runs.first_of[k]);
    switch (runs.share[k]) {
      case PlaneShare::lower:
        h.planes[2 * k + 1] = plane_hashes(col, cell + 1u);
        break;
      case PlaneShare::upper:
        h.planes[2 * k] = plane_hashes(col, cell);
        break;
      default:
        h.planes[2 * k] = plane_hashes(col, cell);
        h.planes[2 * k + 1] = plane_hashes(col, cell + 1u);
        break;
    }
  }
}

// Decodes every run's cell of one column into the table, from the runs' first-level hashes.
inline void build_table(const CellColumn& col, const ChunkRuns& runs, const RunHashes& h,
                        CellTable& t) {
  for (std::size_t k = 0; k < runs.count; ++k) {
    switch (runs.share[k]) {
      case PlaneShare::lower:
        share_plane(t, 2, 0, k);  // the old upper plane is the new lower one
        decode_plane(col, h.planes[2 * k + 1], t, 2, k);
        break;
      case PlaneShare::upper:
        share_plane(t, 0, 2, k);  // the old lower plane is the new upper one
        decode_plane(col, h.planes[2 * k], t, 0, k);
        break;
      default:
        decode_plane(col, h.planes[2 * k], t, 0, k);
        decode_plane(col, h.planes[2 * k + 1], t, 2, k);
        break;
    }
  }
}

// The entries a window may read past the last run (AVX2 only): defined values, never used.
// build_table leaves them alone, so one call serves every column of a chunk.
inline void pad_table(const ChunkRuns& runs, CellTable& t) {
  if constexpr (copies == 1) {
    for (std::size_t c = 0; c < 8; ++c) {
      for (std::size_t k = runs.count; k < runs.count + 3; ++k) {
        t.base[c][k] = 0.0;
        t.coef[c][k] = 0.0;
      }
    }
  }
}

// out[j] = out[j] + ((v * amplitude) * value_factor), each product rounded on its own; with
// `active` (all-ones or zero bit patterns per row) only the active rows change.
template <class L>
inline void add_terms(double* out, typename L::F v, double amplitude, double value_factor,
                      const double* active = nullptr) {
  const typename L::F old = L::load(out);
  const typename L::F sum =
      L::add(old, L::mul(L::mul(v, L::set1(amplitude)), L::set1(value_factor)));
  if (active == nullptr) {
    L::store(out, sum);
  } else {
    // old XOR ((sum XOR old) AND active): sum where active, old (its own bits) elsewhere.
    L::store(out, L::xor_bits(old, L::and_bits(L::xor_bits(sum, old), L::load(active))));
  }
}

// The octave's value on L::width lanes from its eight corner values: corner(c, y) gives corner c
// (GradientLine order) at y offset y.
template <class L, class Corner>
inline typename L::F sample_corners(Corner corner, typename L::F y0, typename L::F y1,
                                    typename L::F smooth_x, typename L::F smooth_y,
                                    typename L::F smooth_z) {
  using lanes::lerp;
  const typename L::F a0 = lerp<L>(smooth_x, corner(0, y0), corner(1, y0));
  const typename L::F b0 = lerp<L>(smooth_x, corner(2, y1), corner(3, y1));
  const typename L::F a1 = lerp<L>(smooth_x, corner(4, y0), corner(5, y0));
  const typename L::F b1 = lerp<L>(smooth_x, corner(6, y1), corner(7, y1));
  const typename L::F c0 = lerp<L>(smooth_y, a0, b0);
  const typename L::F c1 = lerp<L>(smooth_y, a1, b1);
  return lerp<L>(smooth_z, c0, c1);
}

// The octave's value on L::width lanes: `get` reads one table column for the lanes.
template <class L, class Table, class Get>
inline typename L::F sample_block(const Table& t, Get get, typename L::F y0,
                                  typename L::F y1, typename L::F smooth_x,
                                  typename L::F smooth_y, typename L::F smooth_z) {
  auto corner = [&](std::size_t c, typename L::F y) {
    return L::add(get(t.base[c]), L::mul(get(t.coef[c]), y));
  };
  return sample_corners<L>(corner, y0, y1, smooth_x, smooth_y, smooth_z);
}

// Adds the octave's terms of the chunk's n samples onto out[0 .. n), block by block: the lanes
// read their terms from the table (broadcast, load, or load and permute), then the rows after the
// last whole block one at a time. Reports each block kind through `taken`.
// With `active`, only the rows whose entry is all ones change, and `needed` (1 for those rows,
// else 0) lets blocks without such a row be skipped.
template <class Taken>
inline void sample_chunk(const ChunkAxis& a, const ChunkRuns& runs, const CellTable& t,
                         std::size_t n, double smooth_x, double smooth_z, double amplitude,
                         double value_factor, double* out, Taken taken,
                         const double* active = nullptr, const std::uint8_t* needed = nullptr) {
  using L = BlockLanes;
  using S = lanes::Scalar;
  constexpr std::size_t width = L::width;
  const bool one_run = runs.count == 1;
  const typename L::F sx = L::set1(smooth_x);
  const typename L::F sz = L::set1(smooth_z);
  std::size_t j = 0;
  for (; j + width <= n; j += width) {
    if (needed != nullptr) {
      std::uint32_t any = 0;
      for (std::size_t k = 0; k < width; ++k) any |= needed[j + k];
      if (any == 0) {
        continue;
      }
    }
    const typename L::F y0 = L::load(a.y0 + j);
    const typename L::F y1 = L::load(a.y1 + j);
    const typename L::F sy = L::load(a.smooth + j);
    const std::int32_t first = one_run ? 0 : a.run[j];
    const std::int32_t last = one_run ? 0 : a.run[j + width - 1];
    typename L::F v;
    if constexpr (copies == 2) {
      const std::int32_t at = first + last;
      v = sample_block<L>(t, [&](const double* c) { return L::load(c + at); }, y0, y1, sx, sy,
                          sz);
      taken(first == last ? BatchRow::one_cell : BatchRow::cell_per_lane);
    } else if (first == last) {
      v = sample_block<L>(t, [&](const double* c) { return L::set1(c[first]); }, y0, y1, sx, sy,
                          sz);
      taken(BatchRow::one_cell);
    } else if (last - first == static_cast<std::int32_t>(width - 1)) {
      v = sample_block<L>(t, [&](const double* c) { return L::load(c + first); }, y0, y1, sx,
                          sy, sz);
      taken(BatchRow::cell_per_lane);
    } else {
      const typename L::Window w = L::window(a.run + j);
      v = sample_block<L>(t, [&](const double* c) { return L::pick(c, w); }, y0, y1, sx, sy, sz);
      taken(BatchRow::mixed_cells);
    }
    add_terms<L>(out + j, v, amplitude, value_factor, active == nullptr ? nullptr : active + j);
  }
  for (; j < n; ++j) {
    if (needed != nullptr && needed[j] == 0) {
      continue;
    }
    const std::int32_t r = one_run ? 0 : a.run[j];
    const double v = sample_block<S>(t, [&](const double* c) { return c[copies * r]; }, a.y0[j],
                                     a.y1[j], smooth_x, a.smooth[j], smooth_z);
    add_terms<S>(out + j, v, amplitude, value_factor, active == nullptr ? nullptr : active + j);
    taken(BatchRow::single);
  }
}

// Whether every row of the chunk lies in a cell of its own that shares no plane with the cell
// before it: then a table would be written once and read once per cell, and on two lanes the
// rows are better decoded straight into their lanes (measured; on four AVX2 lanes the table
// stays faster).
inline bool own_cells(const ChunkRuns& runs, std::size_t n) {
  if (BlockLanes::width != 2 || runs.count != n) {
    return false;
  }
  bool shared = false;
  for (std::size_t k = 1; k < n; ++k) shared |= runs.share[k] != PlaneShare::none;
  return !shared;
}

// The eight corner terms of one cell for lane `lane` of a block.
template <std::size_t Width>
struct LaneTerms {
  alignas(32) double base[8][Width];
  alignas(32) double coef[8][Width];
};

template <std::size_t Width>
inline void decode_lane(const CellColumn& col, std::uint32_t cell, LaneTerms<Width>& m,
                        std::size_t lane) {
  using core::math::permutation_value;
  const std::uint8_t* p = col.permutation;
  const std::uint32_t z = col.integer_z;
  for (std::size_t dy = 0; dy < 2; ++dy) {
    const PlaneHashes h = plane_hashes(col, cell + static_cast<std::uint32_t>(dy));
    const std::uint32_t hashes[4] = {
        permutation_value(p, h.xy + z), permutation_value(p, h.next_xy + z),
        permutation_value(p, h.xy + z + 1u), permutation_value(p, h.next_xy + z + 1u)};
    const std::size_t corner[4] = {2 * dy, 2 * dy + 1, 2 * dy + 4, 2 * dy + 5};
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t d = vornhalite::noise::gradients::descriptors[hashes[k] & 15u];
      m.base[corner[k]][lane] = col.bases.pairs[k].values[base_of_hash[hashes[k] & 15u]];
      m.coef[corner[k]][lane] = mode_coef[(d >> 3) & 3u];
    }
  }
}

// sample_chunk for a chunk of own cells (own_cells): each block decodes its rows' cells into
// its lanes, with the same terms the table would hold.
template <class Taken>
inline void sample_chunk_own(const CellColumn& col, const ChunkAxis& a, std::size_t n,
                             double smooth_x, double smooth_z, double amplitude,
                             double value_factor, double* out, Taken taken,
                             const double* active = nullptr,
                             const std::uint8_t* needed = nullptr) {
  using L = BlockLanes;
  using S = lanes::Scalar;
  constexpr std::size_t width = L::width;
  const typename L::F sx = L::set1(smooth_x);
  const typename L::F sz = L::set1(smooth_z);
  auto load = [](const double* c) { return L::load(c); };
  std::size_t j = 0;
  for (; j + width <= n; j += width) {
    if (needed != nullptr) {
      std::uint32_t any = 0;
      for (std::size_t k = 0; k < width; ++k) any |= needed[j + k];
      if (any == 0) {
        continue;
      }
    }
    LaneTerms<width> m;
    for (std::size_t l = 0; l < width; ++l) {
      decode_lane(col, static_cast<std::uint32_t>(a.integer[j + l]), m, l);
    }
    const typename L::F v = sample_block<L>(m, load, L::load(a.y0 + j), L::load(a.y1 + j), sx,
                                            L::load(a.smooth + j), sz);
    add_terms<L>(out + j, v, amplitude, value_factor, active == nullptr ? nullptr : active + j);
    taken(BatchRow::own_cells);
  }
  for (; j < n; ++j) {
    if (needed != nullptr && needed[j] == 0) {
      continue;
    }
    LaneTerms<1> m;
    decode_lane(col, static_cast<std::uint32_t>(a.integer[j]), m, 0);
    const double v = sample_block<S>(m, [](const double* c) { return *c; }, a.y0[j], a.y1[j],
                                     smooth_x, a.smooth[j], smooth_z);
    add_terms<S>(out + j, v, amplitude, value_factor, active == nullptr ? nullptr : active + j);
    taken(BatchRow::single);
  }
}

// ---------------------------------------------------------------------------------------------
// The column kernel. Without the y wrap the lattice integers of a column never decrease or never
// increase (every step of the y coordinate is monotonic, and a floor below the int range gives
// INT_MIN like the lowest integer in it), so a chunk's cells lie between those of its two end
// samples. (A floor above the range gives INT_MIN too: a chunk that crosses the top of the range
// has end cells about 2^32 apart and never takes the plane table.)
// Where that range is small (at most 1.25 lattice steps per sample), every lattice plane in it is
// decoded once into a table of planes, and a sample reads its lower and upper corners from
// neighbouring entries; otherwise (larger steps, or a column that needs the wrap) each sample's
// cell is decoded into a table with one entry per sample. Neither needs a scan of the cells.

// Per hash & 15: the coefficient of y in its gradient (1, -1, or 0 for a gradient without y).
struct HashCoefs {
  double v[16];
};
inline constexpr HashCoefs make_hash_coefs() {
  HashCoefs c{};
  for (std::size_t h = 0; h < 16; ++h) {
    c.v[h] = mode_coef[(vornhalite::noise::gradients::descriptors[h] >> 3) & 3u];
  }
  return c;
}
inline constexpr HashCoefs hash_coefs = make_hash_coefs();

// Per corner (dx, dz = 00, 10, 01, 11) and hash & 15: the x/z part (base) of its gradient, one
// indexed load per corner where many planes are decoded.
struct HashBases {
  alignas(32) double base[4][16];
};

inline void fill_hash_bases(const gradients::CornerBases& b, HashBases& h) {
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t g = 0; g < 16; ++g) h.base[k][g] = b.pairs[k].values[base_of_hash[g]];
  }
}

// Decodes the four corners of lattice plane `level` (dx, dz = 00, 10, 01, 11) into
// cells[base[k] + e] and cells[coef[k] + e] for e < Copies. base_of(k, hash & 15) is the base.
template <std::size_t Copies, class BaseOf>
inline void decode_level(const CellColumn& col, BaseOf base_of, std::uint32_t level,
                         double* cells, const std::size_t (&base)[4],
                         const std::size_t (&coef)[4]) {
  using core::math::permutation_value;
  const std::uint8_t* p = col.permutation;
  const std::uint32_t xy = permutation_value(p, col.x_hash + level);
  const std::uint32_t next_xy = permutation_value(p, col.next_x_hash + level);
  const std::uint32_t z = col.integer_z;
  const std::uint32_t hashes[4] = {
      permutation_value(p, xy + z), permutation_value(p, next_xy + z),
      permutation_value(p, xy + z + 1u), permutation_value(p, next_xy + z + 1u)};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint32_t g = hashes[k] & 15u;
    const double b = base_of(k, g);
    const double c = hash_coefs.v[g];
    for (std::size_t e = 0; e < Copies; ++e) {
      cells[base[k] + e] = b;
      cells[coef[k] + e] = c;
    }
  }
}

// The y axis of one chunk of the column: per sample its lattice integer, its entry in the plane
// table, y0, y1 and fade.
struct ColumnAxis {
  alignas(32) std::int32_t integer[chunk_capacity];
  alignas(32) std::int32_t index[chunk_capacity];
  alignas(32) double y0[chunk_capacity];
  alignas(32) double y1[chunk_capacity];
  alignas(32) double smooth[chunk_capacity];
};

// The largest range of lattice integers (last - first) a chunk of n samples decodes as planes.
inline constexpr std::size_t plane_span_limit(std::size_t n) { return n + n / 4; }
// The planes of the largest range, and the three entries a window may read past them.
inline constexpr std::size_t plane_capacity = plane_span_limit(chunk_capacity) + 2 + 3;

// The chunk's terms, as one of two tables:
//  - planes: entry p of corner k (dx, dz = 00, 10, 01, 11) is base_k[copies * p] +
//    coef_k[copies * p] * y, base_k at k * plane_stride and coef_k at (4 + k) * plane_stride (the
//    two-lane blocks keep every entry twice, as CellTable does). With the cells going up, entry p
//    is lattice plane lo + p, and a sample of cell c reads its lower plane at c - lo, its upper
//    one at c - lo + 1; going down, entry p is plane hi + 1 - p, and the sample reads its lower
//    plane at hi - c + 1, its upper one at hi - c;
//  - samples: corner c (GradientLine order) of sample j's cell is base_c[j] + coef_c[j] * y,
//    base_c at c * chunk_capacity and coef_c at (8 + c) * chunk_capacity.
inline constexpr std::size_t plane_stride = copies * plane_capacity;
inline constexpr std::size_t column_table_size =
    8 * plane_stride > 16 * chunk_capacity ? 8 * plane_stride : 16 * chunk_capacity;
struct ColumnTables {
  alignas(32) double cells[column_table_size];
};

// Adds the octave's terms of the chunk's n samples from the plane table onto out[0 .. n): each
// block of lanes reads its terms by broadcast (one cell), plain load (consecutive cells), one load
// and one permute (cells within four planes, AVX2) or per-lane reads; then the samples after the
// last whole block one at a time.
template <bool Up, class Taken>
inline void sample_planes(const ColumnAxis& a, const ColumnTables& t, std::size_t n,
                          double smooth_x, double smooth_z, double amplitude,
                          double value_factor, double* out, Taken taken) {
  using L = BlockLanes;
  using S = lanes::Scalar;
  constexpr std::size_t width = L::width;
  constexpr std::size_t lower = Up ? 0 : copies;
  constexpr std::size_t upper = Up ? copies : 0;
  // The entries of corner c (digits dx, dy, dz) relative to a sample's index: its base (part 0)
  // or its coefficient (part 4).
  auto column = [&](std::size_t part, std::size_t c) -> const double* {
    return t.cells + (part + ((c & 1u) | ((c >> 1) & 2u))) * plane_stride +
           (((c >> 1) & 1u) != 0 ? upper : lower);
  };
  const typename L::F sx = L::set1(smooth_x);
  const typename L::F sz = L::set1(smooth_z);
  std::size_t j = 0;
  for (; j + width <= n; j += width) {
    const typename L::F y0 = L::load(a.y0 + j);
    const typename L::F y1 = L::load(a.y1 + j);
    const typename L::F sy = L::load(a.smooth + j);
    auto sample = [&](auto get) {
      return sample_corners<L>(
          [&](std::size_t c, typename L::F y) {
            return L::add(get(column(0, c)), L::mul(get(column(4, c)), y));
          },
          y0, y1, sx, sy, sz);
    };
    const std::int32_t first = a.index[j];
    const std::int32_t last = a.index[j + width - 1];
    typename L::F v;
    if constexpr (copies == 2) {
      if (last - first <= 1) {
        // Lane 0 reads entry first at 2 first, lane 1 entry last at 2 last + 1.
        const std::int32_t at = first + last;
        v = sample([&](const double* c) { return L::load(c + at); });
        taken(first == last ? BatchRow::one_cell : BatchRow::cell_per_lane);
      } else {
        const std::int32_t at[2] = {2 * first, 2 * last + 1};
        v = sample([&](const double* c) { return L::gather(c, at); });
        taken(BatchRow::spread_cells);
      }
    } else if (first == last) {
      v = sample([&](const double* c) { return L::set1(c[first]); });
      taken(BatchRow::one_cell);
    } else if (last - first == static_cast<std::int32_t>(width - 1) &&
               a.index[j + 1] - first == 1 && a.index[j + 2] - first == 2) {
      v = sample([&](const double* c) { return L::load(c + first); });
      taken(BatchRow::cell_per_lane);
    } else if (last - first < static_cast<std::int32_t>(width)) {
      const typename L::Window w = L::window(a.index + j);
      v = sample([&](const double* c) { return L::pick(c, w); });
      taken(BatchRow::mixed_cells);
    } else {
      v = sample([&](const double* c) { return L::gather(c, a.index + j); });
      taken(BatchRow::spread_cells);
    }
    add_terms<L>(out + j, v, amplitude, value_factor);
  }
  for (; j < n; ++j) {
    const std::size_t at = copies * static_cast<std::size_t>(a.index[j]);
    const double v = sample_corners<S>(
        [&](std::size_t c, double y) {
          return S::add(column(0, c)[at], S::mul(column(4, c)[at], y));
        },
        a.y0[j], a.y1[j], smooth_x, a.smooth[j], smooth_z);
    add_terms<S>(out + j, v, amplitude, value_factor);
    taken(BatchRow::single);
  }
}

// The same from the table of one cell per sample: plain loads.
template <class Taken>
inline void sample_own(const ColumnAxis& a, const ColumnTables& t, std::size_t n,
                       double smooth_x, double smooth_z, double amplitude, double value_factor,
                       double* out, Taken taken) {
  using L = BlockLanes;
  using S = lanes::Scalar;
  constexpr std::size_t width = L::width;
  constexpr std::size_t cap = chunk_capacity;
  const typename L::F sx = L::set1(smooth_x);
  const typename L::F sz = L::set1(smooth_z);
  std::size_t j = 0;
  for (; j + width <= n; j += width) {
    const typename L::F v = sample_corners<L>(
        [&](std::size_t c, typename L::F y) {
          return L::add(L::load(t.cells + c * cap + j), L::mul(L::load(t.cells + (8 + c) * cap + j), y));
        },
        L::load(a.y0 + j), L::load(a.y1 + j), sx, L::load(a.smooth + j), sz);
    add_terms<L>(out + j, v, amplitude, value_factor);
    taken(BatchRow::own_cells);
  }
  for (; j < n; ++j) {
    const double v = sample_corners<S>(
        [&](std::size_t c, double y) {
          return S::add(t.cells[c * cap + j], S::mul(t.cells[(8 + c) * cap + j], y));
        },
        a.y0[j], a.y1[j], smooth_x, a.smooth[j], smooth_z);
    add_terms<S>(out + j, v, amplitude, value_factor);
    taken(BatchRow::single);
  }
}

// The chunk's sample_y * coordinate_scale, sample_y = (f64)i * y_step + y for the chunk's samples
// i = start + j, j < n (and up to the next multiple of the lane width).
inline void column_y(double y, double y_step, double coordinate_scale, std::size_t start,
                     std::size_t n, double* ys) {
  using L = AxisLanes;
  for (std::size_t j = 0; j < n; j += L::width) {
    const typename L::F sample_y =
        L::add(L::mul(L::to_f64(L::index(static_cast<std::int32_t>(start + j))), L::set1(y_step)),
               L::set1(y));
    L::store(ys + j, L::mul(sample_y, L::set1(coordinate_scale)));
  }
}

// Decodes every plane of the chunk's cells into the plane table: entry q is plane from + q going
// up, from - q going down (m planes), then the three entries a window may read past them.
template <class BaseOf>
inline void decode_planes(const CellColumn& col, BaseOf base_of, std::uint32_t from, bool up,
                          std::size_t m, ColumnTables& t) {
  for (std::size_t q = 0; q < m; ++q) {
    const std::uint32_t level =
        up ? from + static_cast<std::uint32_t>(q) : from - static_cast<std::uint32_t>(q);
    const std::size_t e = copies * q;
    const std::size_t base[4] = {e, plane_stride + e, 2 * plane_stride + e, 3 * plane_stride + e};
    const std::size_t coef[4] = {4 * plane_stride + e, 5 * plane_stride + e,
                                 6 * plane_stride + e, 7 * plane_stride + e};
    decode_level<copies>(col, base_of, level, t.cells, base, coef);
  }
  if constexpr (copies == 1) {
    for (std::size_t k = 0; k < 8; ++k) {
      for (std::size_t q = m; q < m + 3; ++q) t.cells[k * plane_stride + q] = 0.0;
    }
  }
}

// Decodes each of the chunk's n sample cells into the sample table.
template <class BaseOf>
inline void decode_samples(const CellColumn& col, BaseOf base_of, const ColumnAxis& a,
                           std::size_t n, ColumnTables& t) {
  constexpr std::size_t cap = chunk_capacity;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint32_t cell = static_cast<std::uint32_t>(a.integer[j]);
    // Corners 000, 100, 001, 101 from the lower plane, 010, 110, 011, 111 from the upper.
    const std::size_t lower[4] = {j, cap + j, 4 * cap + j, 5 * cap + j};
    const std::size_t upper[4] = {2 * cap + j, 3 * cap + j, 6 * cap + j, 7 * cap + j};
    const std::size_t lower_coef[4] = {8 * cap + j, 9 * cap + j, 12 * cap + j, 13 * cap + j};
    const std::size_t upper_coef[4] = {10 * cap + j, 11 * cap + j, 14 * cap + j, 15 * cap + j};
    decode_level<1>(col, base_of, cell, t.cells, lower, lower_coef);
    decode_level<1>(col, base_of, cell + 1u, t.cells, upper, upper_coef);
  }
}

// The terms of one present octave at the chunk's n samples (ys: column_y), added onto
// out[0 .. n).
template <class Trace>
inline void sample_octave(const OctaveColumn& o, const double* ys, double* out, std::size_t n,
                          Trace& trace) {
  CellColumn col;
  col.permutation = o.permutation;
  col.x_hash = static_cast<std::uint32_t>(o.x_hash);
  col.next_x_hash = static_cast<std::uint32_t>(o.next_x_hash);
  col.integer_z = static_cast<std::uint32_t>(o.integer_z);
  col.bases = gradients::corner_bases_inline(o.fraction_x, o.fraction_z);
  ColumnAxis a;
  ColumnTables t;
  auto taken = [&](BatchRow row) { trace.taken(row); };
  bool planes = false;
  bool up = true;
  std::int64_t lo = 0, hi = 0;
  if (o.no_wrap_y) {
    for (std::size_t j = 0; j < n; j += AxisLanes::width) {
      fill_y_lanes<AxisLanes, false>(o, ys, a, j);
    }
    const std::int32_t c0 = a.integer[0];
    const std::int32_t c1 = a.integer[n - 1];
    up = c0 <= c1;
    lo = up ? c0 : c1;
    hi = up ? c1 : c0;
    planes = static_cast<std::uint64_t>(hi - lo) <= plane_span_limit(n);
  } else {
    for (std::size_t j = 0; j < n; j += WrappedAxisLanes::width) {
      fill_y_lanes<WrappedAxisLanes, true>(o, ys, a, j);
    }
  }
  // One or two planes read their bases through the descriptors; more through a table of the
  // bases by hash.
  HashBases hb;
  auto direct = [&](std::size_t k, std::uint32_t g) {
    return col.bases.pairs[k].values[base_of_hash[g]];
  };
  auto by_hash = [&](std::size_t k, std::uint32_t g) { return hb.base[k][g]; };
  if (planes) {
    const std::size_t m = static_cast<std::size_t>(hi - lo) + 2;
    const std::uint32_t from =
        up ? static_cast<std::uint32_t>(lo) : static_cast<std::uint32_t>(hi) + 1u;
    if (m <= 4) {
      decode_planes(col, direct, from, up, m, t);
    } else {
      fill_hash_bases(col.bases, hb);
      decode_planes(col, by_hash, from, up, m, t);
    }
    const std::uint32_t base = static_cast<std::uint32_t>(up ? lo : hi);
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t cell = static_cast<std::uint32_t>(a.integer[j]);
      a.index[j] = static_cast<std::int32_t>(up ? cell - base : base - cell);
    }
    if (up) {
      sample_planes<true>(a, t, n, o.smooth_x, o.smooth_z, o.amplitude, o.value_factor, out,
                          taken);
    } else {
      sample_planes<false>(a, t, n, o.smooth_x, o.smooth_z, o.amplitude, o.value_factor, out,
                           taken);
    }
  } else {
    fill_hash_bases(col.bases, hb);
    decode_samples(col, by_hash, a, n, t);
    sample_own(a, t, n, o.smooth_x, o.smooth_z, o.amplitude, o.value_factor, out, taken);
  }
}

// The column chunk by chunk (each element still takes the octaves' terms in list order), every
// present octave of the list per chunk.
template <class Trace>
inline void perlin_value_batch_impl(const std::uint8_t* data, std::size_t octaves, double* out,
                                    std::size_t count, double x, double y, double z,
                                    double y_step, double coordinate_scale, Trace& trace) {
  using core::math::read_f64;
  using core::math::wrap;
  const double x_cs = x * coordinate_scale;
  const double z_cs = z * coordinate_scale;
  const double y_cs = y * coordinate_scale;
  const double y_last_cs = (static_cast<double>(count - 1) * y_step + y) * coordinate_scale;
  alignas(32) double ys[chunk_capacity];
  for (std::size_t start = 0; start < count; start += chunk_capacity) {
    const std::size_t left = count - start;
    const std::size_t n = left < chunk_capacity ? left : chunk_capacity;
    column_y(y, y_step, coordinate_scale, start, n, ys);
    double value_factor = octave_list::initial_value_factor(data);
    double input_factor = octave_list::initial_input_factor(data);
    for (std::size_t k = 0; k < octaves; ++k) {
      if (octave_list::active(data, octaves, k)) {
        OctaveColumn o;
        o.permutation = octave_list::permutation(data, octaves, k);
        o.amplitude = read_f64(octave_list::amplitude(data, k));
        const std::uint8_t* origin = octave_list::origin(data, octaves, k);
        o.value_factor = value_factor;
        o.input_factor = input_factor;
        const double shifted_x = wrap(x_cs * input_factor) + read_f64(origin);
        const double shifted_z = wrap(z_cs * input_factor) + read_f64(origin + 16);
        const std::int32_t integer_x = core::math::floor_int(shifted_x);
        o.integer_z = core::math::floor_int(shifted_z);
        o.fraction_x = shifted_x - static_cast<double>(integer_x);
        o.fraction_z = shifted_z - static_cast<double>(o.integer_z);
        o.smooth_x = core::math::smoothstep(o.fraction_x);
        o.smooth_z = core::math::smoothstep(o.fraction_z);
        const std::uint32_t ux = static_cast<std::uint32_t>(integer_x);
        o.x_hash = static_cast<std::int32_t>(core::math::permutation_value(o.permutation, ux));
        o.next_x_hash =
            static_cast<std::int32_t>(core::math::permutation_value(o.permutation, ux + 1u));
        o.origin_y = read_f64(origin + 8);
        const double first_y_scaled = y_cs * input_factor;
        const double last_y_scaled = y_last_cs * input_factor;
        // Finite and below 2^24 at both ends of the column (NaN fails the comparisons): the
        // samples lie between them, and wrap leaves all such values unchanged but 2^24 - 2^-29.
        o.no_wrap_y = __builtin_fabs(first_y_scaled) < 16777216.0 &&
                      __builtin_fabs(last_y_scaled) < 16777216.0;
        sample_octave(o, ys, out + start, n, trace);
      }
      value_factor = value_factor * 0.5;
      input_factor = input_factor * 2.0;
    }
  }
}

template <class Trace>
inline void perlin_value_batch_inline(const std::uint8_t* data, std::size_t octaves, double* out,
                                      std::size_t count, double x, double y, double z,
                                      double y_step, double coordinate_scale, Trace& trace) {
  if (count == 0 || octaves == 0) {
    return;
  }
  perlin_value_batch_impl(data, octaves, out, count, x, y, z, y_step, coordinate_scale, trace);
}

inline void normal_noise_batch_inline(const std::uint8_t* first, std::size_t first_count,
                                      const std::uint8_t* second, std::size_t second_count,
                                      double value_factor, double x, double y, double z,
                                      double y_step, double* out, std::size_t count) {
  __builtin_memset(out, 0, sizeof(double) * count);
  perlin_value_batch(first, first_count, out, count, x, y, z, y_step, 1.0);
  perlin_value_batch(second, second_count, out, count, x, y, z, y_step,
                     vornhalite::noise::second_coordinate_scale);
  scale::scale_f64_values(out, count, value_factor);
}

}  // namespace VH_UNIT::noise::batch
