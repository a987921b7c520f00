#pragma once
// Inline body of the column tile (noise/column_tile.hpp), written once against a lane type: four
// AVX2 lanes in the AVX2 unit, two SSE2 lanes in the portable unit. A group is one column per
// lane.
//
// Exactness against the per-run grid: the corner hashes are those of improved noise; a corner's
// base (cx * x + cz * z, see gradient_coefficient) is the run path's base bit for bit, and its
// gradient base + slope * t is base + t, base + (-t) or base + (+-0.0), which equal the run path's
// y + base, base - y and base as long as t is finite and base is not -0.0 (no base is -0.0 when
// every x and z fraction lies strictly inside (0, 1)); the lerps run in x, then y, then z, and the
// scaling is (amplitude * sample) * factor. Every operation is one IEEE operation per lane, so
// the lane count changes no bit; how the hashes are read (per lane, shared by a group, through
// per-slot tables) changes no hash.
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/column_tile.hpp"
#include "noise/lanes_impl.hpp"

namespace VH_UNIT::noise::column_tile {

// 0 < value < 1; false for NaN. The callers' test of x and z fractions before choosing the tile.
inline bool interior(double value) { return value > 0.0 && value < 1.0; }

inline bool all_interior(const double* values, std::size_t count) {
  bool ok = true;
  for (std::size_t i = 0; i < count; ++i) {
    ok &= interior(values[i]);
  }
  return ok;
}

inline constexpr std::size_t max_rows = 256;

// The tile's lanes in this unit.
#if VH_UNIT_AVX2
using TileLanes = lanes::Avx2;
#else
using TileLanes = lanes::Sse2;
#endif

// The x/z data of the lanes of one group: the x hashes P[ix] and P[ix + 1], the lattice z
// values, and the corner offsets x0 = x, x1 = x + (-1.0), z0 = z, z1 = z + (-1.0).
template <class L>
struct GroupLanes {
  alignas(16) std::int32_t hx[L::width];
  alignas(16) std::int32_t hx1[L::width];
  alignas(16) std::int32_t iz[L::width];
  typename L::F x0, x1, z0, z1;
};

template <class L>
inline void group_offsets(GroupLanes<L>& g, typename L::F x, typename L::F z) {
  g.x0 = x;
  g.z0 = z;
  g.x1 = L::add(x, L::set1(-1.0));
  g.z1 = L::add(z, L::set1(-1.0));
}

template <class L>
struct PlaneLanes {
  typename L::F base[4];
  typename L::F slope[4];
};

// A corner's gradient at y fraction t is base + slope * t with base = cx * x + cz * z, where x and
// z are the corner's offsets and cx, cz, slope in {-1, 0, 1} depend on h = hash & 15 alone (the
// coefficients of x, y and z in improved noise's gradient h). The products are exact (x and z, and
// so their sign flips, are never zero inside the cell), so base has the bits of the run path's
// one-addition form: +-x + +-z for 4 <= h < 8, and for the other gradients the one non-zero term
// plus a zero, which leaves it as it is.
constexpr double gradient_coefficient(int h, int axis) {
  const double u_sign = (h & 1) ? -1.0 : 1.0;
  const double v_sign = (h & 2) ? -1.0 : 1.0;
  const int u = h < 8 ? 0 : 1;                                    // x, else y
  const int v = h < 4 ? 1 : (h == 12 || h == 14) ? 0 : 2;         // y, x, else z
  return (u == axis ? u_sign : 0.0) + (v == axis ? v_sign : 0.0);
}

// The coefficients of the gradients of two lanes at once, indexed by h0 | h1 << 4: lane 0 from h0,
// lane 1 from h1, so a pair of lanes reads each of them with one 16-byte load.
struct GradientPairs {
  alignas(16) double cx[256][2];
  alignas(16) double cz[256][2];
  alignas(16) double slope[256][2];
};

constexpr GradientPairs make_gradient_pairs() {
  GradientPairs t{};
  for (int i = 0; i < 256; ++i) {
    for (int lane = 0; lane < 2; ++lane) {
      const int h = lane == 0 ? (i & 15) : (i >> 4);
      t.cx[i][lane] = gradient_coefficient(h, 0);
      t.slope[i][lane] = gradient_coefficient(h, 1);
      t.cz[i][lane] = gradient_coefficient(h, 2);
    }
  }
  return t;
}

inline constexpr GradientPairs gradient_pairs = make_gradient_pairs();

// The lanes of one table of GradientPairs for the lane pairs' indices.
template <class L>
__attribute__((always_inline)) inline typename L::F pair_lanes(const double (&table)[256][2],
                                                              const std::uint32_t* index) {
  if constexpr (L::width == 4) {
    return L::load_pairs(table[index[0]], table[index[1]]);
  } else {
    static_assert(L::width == 2, "a group is four AVX2 or two SSE2 lanes");
    return L::load_aligned(table[index[0]]);
  }
}

// The gradients of the four corners from their hashes c[corner][lane]: lanes 2k and 2k + 1 read
// corner q's coefficients at index (c[q][2k] & 15) | (c[q][2k + 1] & 15) << 4 of GradientPairs.
template <class L>
__attribute__((always_inline)) inline void plane_from_hashes(const std::uint32_t (&c)[4][L::width],
                                                             const GroupLanes<L>& g,
                                                             PlaneLanes<L>& l) {
  constexpr std::size_t pairs = L::width / 2;
  for (std::size_t q = 0; q < 4; ++q) {
    std::uint32_t index[pairs];
    for (std::size_t k = 0; k < pairs; ++k) {
      index[k] = (c[q][2 * k] & 15u) | (c[q][2 * k + 1] & 15u) << 4;
    }
    const typename L::F cx = pair_lanes<L>(gradient_pairs.cx, index);
    const typename L::F cz = pair_lanes<L>(gradient_pairs.cz, index);
    l.base[q] = L::add(L::mul(cx, (q & 1) ? g.x1 : g.x0), L::mul(cz, (q & 2) ? g.z1 : g.z0));
    l.slope[q] = pair_lanes<L>(gradient_pairs.slope, index);
  }
}

// The plane of lattice y value iy: h0 = P[hx + iy] + iz, h1 = P[hx1 + iy] + iz, corners P[h0],
// P[h1], P[h0 + 1], P[h1 + 1] (32-bit sums, indices taken & 255). The hashes are read lane by
// lane (scalar loads beat gathers here) and the gradients formed on the lanes at once.
template <class L>
__attribute__((always_inline)) inline void plane_lanes(const std::uint8_t* p,
                                                       const GroupLanes<L>& g, std::int32_t iy,
                                                       PlaneLanes<L>& l) {
  const std::uint32_t y = static_cast<std::uint32_t>(iy);
  std::uint32_t c[4][L::width];
  for (std::size_t j = 0; j < L::width; ++j) {
    const std::uint32_t z = static_cast<std::uint32_t>(g.iz[j]);
    const std::uint32_t h0 = p[(static_cast<std::uint32_t>(g.hx[j]) + y) & 255u] + z;
    const std::uint32_t h1 = p[(static_cast<std::uint32_t>(g.hx1[j]) + y) & 255u] + z;
    c[0][j] = p[h0 & 255u];
    c[1][j] = p[h1 & 255u];
    c[2][j] = p[(h0 + 1u) & 255u];
    c[3][j] = p[(h1 + 1u) & 255u];
  }
  plane_from_hashes<L>(c, g, l);
}

// The low four bits of P[v & 255] for v in 0 .. 511, as they enter the pair-table indices: for
// the even lane of a pair (low) and shifted by four for the odd one (high). A lane whose lattice z
// is taken & 255 beforehand reads the corner at a + z and a + z + 1 (a < 256) without a mask.
struct CornerNibbles {
  std::uint8_t low[512];
  std::uint8_t high[512];
};

inline void fill_corner_nibbles(const std::uint8_t* p, CornerNibbles& t) {
  for (std::size_t v = 0; v < 512; ++v) {
    const std::uint8_t h = static_cast<std::uint8_t>(p[v & 255u] & 15u);
    t.low[v] = h;
    t.high[v] = static_cast<std::uint8_t>(h << 4);
  }
}

// plane_lanes from the nibble tables: lane j's lattice z is z_low[j] = iz & 255, so the corner
// indices a + z_low and b + z_low (and one more) need no mask, and a pair's table index is one OR
// of two table bytes. The same hashes, so the same plane. SharedX: every lane has the x hashes of
// lane 0, and the first-level hashes are read once; SharedZ (with SharedX): every lane also has the
// lattice z of lane 0, so all lanes have the corner hashes of lane 0, read once.
template <class L, bool SharedX, bool SharedZ = false>
__attribute__((always_inline)) inline void plane_lanes_nibbles(const std::uint8_t* p,
                                                               const CornerNibbles& t,
                                                               const GroupLanes<L>& g,
                                                               const std::uint32_t* z_low,
                                                               std::int32_t iy,
                                                               PlaneLanes<L>& l) {
  constexpr std::size_t pairs = L::width / 2;
  const std::uint32_t y = static_cast<std::uint32_t>(iy);
  std::uint32_t index[4][pairs];
  const auto first_level = [&](const std::int32_t* h, std::size_t j) -> std::uint32_t {
    return p[(static_cast<std::uint32_t>(h[SharedX ? 0 : j]) + y) & 255u];
  };
  [[maybe_unused]] const std::uint32_t a = first_level(g.hx, 0);
  [[maybe_unused]] const std::uint32_t b = first_level(g.hx1, 0);
  if constexpr (SharedZ) {
    static_assert(SharedX, "one cell in x and z");
    const std::uint32_t z = z_low[0];
    const std::uint32_t corner[4] = {
        static_cast<std::uint32_t>(t.low[a + z] | t.high[a + z]),
        static_cast<std::uint32_t>(t.low[b + z] | t.high[b + z]),
        static_cast<std::uint32_t>(t.low[a + z + 1u] | t.high[a + z + 1u]),
        static_cast<std::uint32_t>(t.low[b + z + 1u] | t.high[b + z + 1u])};
    for (std::size_t q = 0; q < 4; ++q) {
      for (std::size_t k = 0; k < pairs; ++k) {
        index[q][k] = corner[q];
      }
    }
  }
  for (std::size_t k = 0; k < pairs && !SharedZ; ++k) {
    const std::uint32_t a0 = SharedX ? a : first_level(g.hx, 2 * k);
    const std::uint32_t b0 = SharedX ? b : first_level(g.hx1, 2 * k);
    const std::uint32_t a1 = SharedX ? a : first_level(g.hx, 2 * k + 1);
    const std::uint32_t b1 = SharedX ? b : first_level(g.hx1, 2 * k + 1);
    const std::uint32_t z0 = z_low[2 * k];
    const std::uint32_t z1 = z_low[2 * k + 1];
    index[0][k] = static_cast<std::uint32_t>(t.low[a0 + z0] | t.high[a1 + z1]);
    index[1][k] = static_cast<std::uint32_t>(t.low[b0 + z0] | t.high[b1 + z1]);
    index[2][k] = static_cast<std::uint32_t>(t.low[a0 + z0 + 1u] | t.high[a1 + z1 + 1u]);
    index[3][k] = static_cast<std::uint32_t>(t.low[b0 + z0 + 1u] | t.high[b1 + z1 + 1u]);
  }
  for (std::size_t q = 0; q < 4; ++q) {
    const typename L::F cx = pair_lanes<L>(gradient_pairs.cx, index[q]);
    const typename L::F cz = pair_lanes<L>(gradient_pairs.cz, index[q]);
    l.base[q] = L::add(L::mul(cx, (q & 1) ? g.x1 : g.x0), L::mul(cz, (q & 2) ? g.z1 : g.z0));
    l.slope[q] = pair_lanes<L>(gradient_pairs.slope, index[q]);
  }
}

// Plane.eval: a = lerp(sx, corner 0, corner 1), b = lerp(sx, corner 2, corner 3) at fraction t.
template <class L>
__attribute__((always_inline)) inline void plane_eval(const PlaneLanes<L>& l, typename L::F t,
                                                      typename L::F sx, typename L::F& a,
                                                      typename L::F& b) {
  const typename L::F g0 = L::add(l.base[0], L::mul(l.slope[0], t));
  const typename L::F g1 = L::add(l.base[1], L::mul(l.slope[1], t));
  const typename L::F g2 = L::add(l.base[2], L::mul(l.slope[2], t));
  const typename L::F g3 = L::add(l.base[3], L::mul(l.slope[3], t));
  a = lanes::lerp<L>(sx, g0, g1);
  b = lanes::lerp<L>(sx, g2, g3);
}

// The noise of one row of a lattice plane pair: lower = low.eval(fy), upper = high.eval(fy1) with
// fy1 = fy + (-1.0) (upper_fractions), then the lerps in y (the row's fade) and z.
template <class L>
__attribute__((always_inline)) inline typename L::F plane_sample(const PlaneLanes<L>& low,
                                                                const PlaneLanes<L>& high,
                                                                double fraction, double fraction1,
                                                                double fade, typename L::F fade_x,
                                                                typename L::F fade_z) {
  using F = typename L::F;
  const F fy = L::set1(fraction);
  const F fy1 = L::set1(fraction1);
  const F fade_y = L::set1(fade);
  F lower_a, lower_b, upper_a, upper_b;
  plane_eval<L>(low, fy, fade_x, lower_a, lower_b);
  plane_eval<L>(high, fy1, fade_x, upper_a, upper_b);
  const F a = lanes::lerp<L>(fade_y, lower_a, upper_a);
  const F b = lanes::lerp<L>(fade_y, lower_b, upper_b);
  return lanes::lerp<L>(fade_z, a, b);
}

// fy + (-1.0) of every row, computed once per slot rather than once per group of columns.
inline void upper_fractions(const Axis& ys, double* out) {
  for (std::size_t i = 0; i < ys.cells.length; ++i) {
    out[i] = ys.fractions.data[i] + -1.0;
  }
}

// The rows of one group as its columns and back: out[j] lane i = in[i] lane j.
template <class L>
__attribute__((always_inline)) inline void transpose_block(const typename L::F (&in)[L::width],
                                                           typename L::F (&out)[L::width]) {
  if constexpr (L::width == 4) {
    L::transpose4(in[0], in[1], in[2], in[3], out);
  } else {
    static_assert(L::width == 2, "a group is four AVX2 or two SSE2 lanes");
    L::transpose2(in[0], in[1], out);
  }
}

// The lanes of one group: lane j holds column start + j of the grid (x index xi[j], z index
// zi[j]); lanes past the last column (real of them are columns) repeat the last one. Returns the
// (x, z) indices of the next group's first column in next_xi, next_zi.
template <class L>
struct GroupColumns {
  std::size_t xi[L::width];
  std::size_t zi[L::width];
  std::size_t real;
};

template <class L>
inline GroupColumns<L> group_columns(std::size_t start, std::size_t columns, std::size_t z_count,
                                     std::size_t& group_xi, std::size_t& group_zi) {
  GroupColumns<L> g;
  g.real = columns - start < L::width ? columns - start : L::width;
  std::size_t x = group_xi;
  std::size_t z = group_zi;
  for (std::size_t j = 0; j < L::width; ++j) {
    g.xi[j] = x;
    g.zi[j] = z;
    if (j + 1 < g.real) {
      if (++z == z_count) {
        z = 0;
        ++x;
      }
    }
  }
  if (g.real == L::width) {
    if (++z == z_count) {
      z = 0;
      ++x;
    }
    group_xi = x;
    group_zi = z;
  }
  return g;
}

// The group's x/z lane data of one slot's axes.
template <class L>
struct GroupSetup {
  GroupLanes<L> g;
  typename L::F fade_x, fade_z;
};

template <class L>
__attribute__((always_inline)) inline GroupSetup<L> group_setup(const std::uint8_t* p,
                                                               const Axis& xs, const Axis& zs,
                                                               const std::size_t (&xi)[L::width],
                                                               const std::size_t (&zi)[L::width]) {
  GroupSetup<L> s;
  alignas(32) double fx[L::width], fz[L::width], sx[L::width], sz[L::width];
  for (std::size_t j = 0; j < L::width; ++j) {
    const std::uint32_t lx = static_cast<std::uint32_t>(xs.cells.data[xi[j]]);
    s.g.hx[j] = p[lx & 255u];
    s.g.hx1[j] = p[(lx + 1u) & 255u];
    s.g.iz[j] = zs.cells.data[zi[j]];
    fx[j] = xs.fractions.data[xi[j]];
    sx[j] = xs.fades.data[xi[j]];
    fz[j] = zs.fractions.data[zi[j]];
    sz[j] = zs.fades.data[zi[j]];
  }
  group_offsets<L>(s.g, L::load_aligned(fx), L::load_aligned(fz));
  s.fade_x = L::load_aligned(sx);
  s.fade_z = L::load_aligned(sz);
  return s;
}

// group_setup for a group of consecutive z samples of one x sample (zi[j] = zi[0] + j): the z
// data are read as vectors, the x data broadcast.
template <class L>
__attribute__((always_inline)) inline GroupSetup<L> group_setup_contiguous(const std::uint8_t* p,
                                                                          const Axis& xs,
                                                                          const Axis& zs,
                                                                          std::size_t xi,
                                                                          std::size_t zi) {
  GroupSetup<L> s;
  const std::uint32_t lx = static_cast<std::uint32_t>(xs.cells.data[xi]);
  const std::int32_t hx = p[lx & 255u];
  const std::int32_t hx1 = p[(lx + 1u) & 255u];
  for (std::size_t j = 0; j < L::width; ++j) {
    s.g.hx[j] = hx;
    s.g.hx1[j] = hx1;
    s.g.iz[j] = zs.cells.data[zi + j];
  }
  group_offsets<L>(s.g, L::set1(xs.fractions.data[xi]), L::load(zs.fractions.data + zi));
  s.fade_x = L::set1(xs.fades.data[xi]);
  s.fade_z = L::load(zs.fades.data + zi);
  return s;
}

// Walks the rows of one group in runs of equal lattice y: the planes of the run's cell are
// decoded by plane(iy, into) into one of two places, and row(low, high, i) is called for each row
// i of the run, with no lattice test inside. One plane up, the old upper plane becomes the lower
// one where it lies, and the new upper plane takes the other place (no plane is copied).
template <class L, class PlaneOf, class Row>
__attribute__((always_inline)) inline void walk_rows(const Axis& ys, PlaneOf plane, Row row) {
  const std::size_t y_count = ys.cells.length;
  const std::int32_t* cells = ys.cells.data;
  PlaneLanes<L> low, high;
  std::uint32_t lattice = static_cast<std::uint32_t>(cells[0]);
  plane(lattice, low);
  plane(lattice + 1u, high);
  for (std::size_t i = 0; i < y_count;) {
    const std::uint32_t next = static_cast<std::uint32_t>(cells[i]);
    if (next != lattice) {
      if (next == lattice + 1u) {
        low = high;
      } else {
        plane(next, low);
      }
      plane(next + 1u, high);
      lattice = next;
    }
    std::size_t end = i + 1;
    while (end < y_count && static_cast<std::uint32_t>(cells[end]) == lattice) {
      ++end;
    }
    for (; i < end; ++i) {
      row(low, high, i);
    }
  }
}

// One slot over the rows of one group: acc[r] = acc[r] + (amplitude * sample) * factor, the
// planes walked as accumulate_inline walks them. Contiguous: the lanes are consecutive z samples
// of one x sample, which also share their first-level hashes; OneCell (with Contiguous): their
// lattice z is one value too, so they share every hash.
template <class L, bool Contiguous, bool OneCell = false>
inline void slot_rows_with(const TileSlot& s, const CornerNibbles& nibbles,
                           const double* fractions1, const GroupColumns<L>& cols,
                           double (*acc)[L::width]) {
  using F = typename L::F;
  const std::uint8_t* p = s.permutation;
  const double* fractions = s.ys.fractions.data;
  const double* fades = s.ys.fades.data;
  GroupSetup<L> gs;
  if constexpr (Contiguous) {
    gs = group_setup_contiguous<L>(p, s.xs, s.zs, cols.xi[0], cols.zi[0]);
  } else {
    gs = group_setup<L>(p, s.xs, s.zs, cols.xi, cols.zi);
  }
  const F amp = L::set1(s.amplitude);
  const F fac = L::set1(s.factor);
  std::uint32_t z_low[L::width];
  for (std::size_t j = 0; j < L::width; ++j) {
    z_low[j] = static_cast<std::uint32_t>(gs.g.iz[j]) & 255u;
  }
  const auto plane = [&](std::uint32_t iy, PlaneLanes<L>& into) {
    plane_lanes_nibbles<L, Contiguous, OneCell>(p, nibbles, gs.g, z_low,
                                                static_cast<std::int32_t>(iy), into);
  };
  walk_rows<L>(s.ys, plane, [&](const PlaneLanes<L>& low, const PlaneLanes<L>& high,
                                std::size_t i) {
    const F sample = plane_sample<L>(low, high, fractions[i], fractions1[i], fades[i], gs.fade_x,
                                     gs.fade_z);
    const F term = L::mul(L::mul(amp, sample), fac);
    L::store_aligned(acc[i], L::add(L::load_aligned(acc[i]), term));
  });
}

template <class L>
inline void slot_rows(const TileSlot& s, const CornerNibbles& nibbles, const double* fractions1,
                      const GroupColumns<L>& cols, double (*acc)[L::width]) {
  if (cols.xi[0] == cols.xi[L::width - 1] && cols.zi[L::width - 1] == cols.zi[0] + L::width - 1) {
    const std::int32_t* iz = s.zs.cells.data + cols.zi[0];
    bool one_cell = true;
    for (std::size_t j = 1; j < L::width; ++j) {
      one_cell &= iz[j] == iz[0];
    }
    if (one_cell) {
      slot_rows_with<L, true, true>(s, nibbles, fractions1, cols, acc);
    } else {
      slot_rows_with<L, true>(s, nibbles, fractions1, cols, acc);
    }
  } else {
    slot_rows_with<L, false>(s, nibbles, fractions1, cols, acc);
  }
}

// The slots of one fused pass whose rows' fy + (-1.0) are held at once; more slots are added in
// further passes over the groups, each element still gaining its terms in slot order.
inline constexpr std::size_t upper_fraction_capacity = 1024;
inline constexpr std::size_t max_pass_slots = 8;

// One fused pass over at most upper_fraction_capacity / y_count slots.
template <class L>
__attribute__((always_inline)) inline void slots_pass(const TileSlot* slots, std::size_t count,
                                                      double* out, double* fractions1,
                                                      CornerNibbles* nibbles,
                                                      double (*acc)[L::width]) {
  using F = typename L::F;
  constexpr std::size_t W = L::width;
  const std::size_t x_count = slots[0].xs.cells.length;
  const std::size_t z_count = slots[0].zs.cells.length;
  const std::size_t y_count = slots[0].ys.cells.length;
  const std::size_t columns = x_count * z_count;
  for (std::size_t k = 0; k < count; ++k) {
    upper_fractions(slots[k].ys, fractions1 + k * y_count);
    fill_corner_nibbles(slots[k].permutation, nibbles[k]);
  }
  std::size_t group_xi = 0;
  std::size_t group_zi = 0;
  for (std::size_t start = 0; start < columns; start += W) {
    const GroupColumns<L> cols = group_columns<L>(start, columns, z_count, group_xi, group_zi);
    const std::size_t real = cols.real;
    double* column[W];
    for (std::size_t j = 0; j < W; ++j) {
      column[j] = out + (start + (j < real ? j : real - 1)) * y_count;
    }
    std::size_t r = 0;
    if (real == W) {
      for (; r + W <= y_count; r += W) {
        F in[W], rows[W];
        for (std::size_t j = 0; j < W; ++j) {
          in[j] = L::load(column[j] + r);
        }
        transpose_block<L>(in, rows);
        for (std::size_t k = 0; k < W; ++k) {
          L::store_aligned(acc[r + k], rows[k]);
        }
      }
    }
    for (; r < y_count; ++r) {
      for (std::size_t j = 0; j < W; ++j) {
        acc[r][j] = j < real ? column[j][r] : 0.0;
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      slot_rows<L>(slots[k], nibbles[k], fractions1 + k * y_count, cols, acc);
    }
    r = 0;
    if (real == W) {
      for (; r + W <= y_count; r += W) {
        F in[W], cols_out[W];
        for (std::size_t k = 0; k < W; ++k) {
          in[k] = L::load_aligned(acc[r + k]);
        }
        transpose_block<L>(in, cols_out);
        for (std::size_t j = 0; j < W; ++j) {
          L::store(column[j] + r, cols_out[j]);
        }
      }
    }
    for (std::size_t j = 0; j < real; ++j) {
      for (std::size_t rr = r; rr < y_count; ++rr) {
        column[j][rr] = acc[rr][j];
      }
    }
  }
}

template <class L>
inline void accumulate_slots_inline(const TileSlot* slots, std::size_t count, double* out) {
  const std::size_t columns = slots[0].xs.cells.length * slots[0].zs.cells.length;
  const std::size_t y_count = slots[0].ys.cells.length;
  if (columns == 0 || y_count == 0) {
    return;
  }
  alignas(32) double fractions1[upper_fraction_capacity];
  alignas(64) CornerNibbles nibbles[max_pass_slots];
  // The group's rows, lane j = column start + j; lanes past the last column start at zero and
  // repeat its samples: computed, never written.
  alignas(32) double acc[max_rows][L::width];
  const std::size_t rows_pass = upper_fraction_capacity / y_count;
  const std::size_t per_pass = rows_pass < max_pass_slots ? rows_pass : max_pass_slots;
  for (std::size_t first = 0; first < count; first += per_pass) {
    slots_pass<L>(slots + first, count - first < per_pass ? count - first : per_pass, out,
                  fractions1, nibbles, acc);
  }
}

// Both forms: Masked adds factor * sample where a row bit is set, the plain form
// (amplitude * sample) * factor everywhere.
template <class L, bool Masked>
inline void accumulate_inline(const std::uint64_t* row_masks, const std::uint8_t* p,
                              const Axis& xs, const Axis& ys, const Axis& zs, double amplitude,
                              double factor, double* out) {
  using F = typename L::F;
  constexpr std::size_t W = L::width;
  const std::size_t x_count = xs.cells.length;
  const std::size_t z_count = zs.cells.length;
  const std::size_t y_count = ys.cells.length;
  const std::size_t columns = x_count * z_count;
  if (columns == 0 || y_count == 0) {
    return;
  }
  const double* fractions = ys.fractions.data;
  const double* fades = ys.fades.data;
  const F amp = L::set1(amplitude);
  const F fac = L::set1(factor);
  alignas(32) double fractions1[max_rows];
  upper_fractions(ys, fractions1);
  alignas(32) double tile[max_rows][W];
  // (x index, z index) of column `start`, advanced by one group of columns per group.
  std::size_t group_xi = 0;
  std::size_t group_zi = 0;
  for (std::size_t start = 0; start < columns; start += W) {
    if constexpr (Masked) {
      const std::size_t real = columns - start < W ? columns - start : W;
      std::uint64_t any = 0;
      for (std::size_t j = 0; j < real; ++j) {
        any |= row_masks[start + j];
      }
      if (any == 0) {
        // Skipped unhashed; the next group starts one group of columns on.
        for (std::size_t j = 0; j < W; ++j) {
          if (++group_zi == z_count) {
            group_zi = 0;
            ++group_xi;
          }
        }
        continue;
      }
    }
    const GroupColumns<L> cols = group_columns<L>(start, columns, z_count, group_xi, group_zi);
    const std::size_t real = cols.real;
    const GroupSetup<L> gs = group_setup<L>(p, xs, zs, cols.xi, cols.zi);
    walk_rows<L>(
        ys,
        [&](std::uint32_t iy, PlaneLanes<L>& into) {
          plane_lanes<L>(p, gs.g, static_cast<std::int32_t>(iy), into);
        },
        [&](const PlaneLanes<L>& low, const PlaneLanes<L>& high, std::size_t i) {
          const F sample =
              plane_sample<L>(low, high, fractions[i], fractions1[i], fades[i], gs.fade_x,
                              gs.fade_z);
          if constexpr (Masked) {
            L::store_aligned(tile[i], L::mul(fac, sample));
          } else {
            L::store_aligned(tile[i], L::mul(L::mul(amp, sample), fac));
          }
        });

    if constexpr (Masked) {
      for (std::size_t j = 0; j < real; ++j) {
        const std::uint64_t mask = row_masks[start + j];
        double* column = out + (start + j) * y_count;
        for (std::size_t r = 0; r < y_count; ++r) {
          if ((mask >> r) & 1u) {
            column[r] = column[r] + tile[r][j];
          }
        }
      }
    } else {
      std::size_t r = 0;
      if (real == W) {
        for (; r + W <= y_count; r += W) {
          F in[W], rows[W];
          for (std::size_t k = 0; k < W; ++k) {
            in[k] = L::load_aligned(tile[r + k]);
          }
          transpose_block<L>(in, rows);
          for (std::size_t j = 0; j < W; ++j) {
            double* at = out + (start + j) * y_count + r;
            L::store(at, L::add(L::load(at), rows[j]));
          }
        }
      }
      for (std::size_t j = 0; j < real; ++j) {
        double* column = out + (start + j) * y_count;
        for (std::size_t rr = r; rr < y_count; ++rr) {
          column[rr] = column[rr] + tile[rr][j];
        }
      }
    }
  }
}

// The plane of lattice y value iy for four columns, one group of lanes at a time.
inline Plane plane_init_inline(const std::uint8_t* p, const std::int32_t hx[4],
                               const std::int32_t hx1[4], std::int32_t iy,
                               const std::int32_t iz[4], const double x[4], const double z[4]) {
  using L = TileLanes;
  Plane plane;
  for (std::size_t first = 0; first < 4; first += L::width) {
    GroupLanes<L> g;
    for (std::size_t j = 0; j < L::width; ++j) {
      g.hx[j] = hx[first + j];
      g.hx1[j] = hx1[first + j];
      g.iz[j] = iz[first + j];
    }
    group_offsets<L>(g, L::load(x + first), L::load(z + first));
    PlaneLanes<L> l;
    plane_lanes<L>(p, g, iy, l);
    for (std::size_t q = 0; q < 4; ++q) {
      L::store(plane.corners[q].base + first, l.base[q]);
      L::store(plane.corners[q].slope + first, l.slope[q]);
    }
  }
  return plane;
}

}  // namespace VH_UNIT::noise::column_tile
