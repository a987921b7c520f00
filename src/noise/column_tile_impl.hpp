#pragma once
// Inline body of the column tile (noise/column_tile.hpp), AVX2 unit.
//
// Exactness against the per-run grid: the corner hashes are those of improved noise; a corner's
// gradient base + slope * t is base + t, base + (-t) or base + (+-0.0), which equal the run path's
// y + base, base - y and base as long as t is finite and base is not -0.0 (no base is -0.0 when
// every x and z fraction lies strictly inside (0, 1)); the lerps run in x, then y, then z, and the
// scaling is (amplitude * sample) * factor.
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

}  // namespace VH_UNIT::noise::column_tile

#if VH_UNIT_AVX2
namespace VH_UNIT::noise::column_tile {

inline constexpr std::size_t max_rows = 256;

using W = lanes::Avx2;

// The x/z data of the four lanes of one group: the x hashes P[ix] and P[ix + 1], the lattice z
// values, and the corner offsets x0 = x, x1 = x + (-1.0), z0 = z, z1 = z + (-1.0).
struct GroupLanes {
  std::int32_t hx[4];
  std::int32_t hx1[4];
  std::int32_t iz[4];
  W::F x0, x1, z0, z1;
};

inline void group_offsets(GroupLanes& g, W::F x, W::F z) {
  g.x0 = x;
  g.z0 = z;
  g.x1 = W::add(x, W::set1(-1.0));
  g.z1 = W::add(z, W::set1(-1.0));
}

struct PlaneLanes {
  W::F base[4];
  W::F slope[4];
};

// Gradient.init for four lanes, computed from the hash bits instead of a table: with h = hash & 15,
// u = x with its sign flipped when h & 1, v = (x for h = 12 and 14, else z) with its sign flipped
// when h & 2. Then h < 4: base u, slope +-1 (sign of h & 2); 4 <= h < 8: base u + v (one
// addition: x + z, -x + z, x + (-z), -x + (-z)), slope 0; h >= 8: base v, slope +-1 (sign of h & 1).
// Sign flips are exact, so every base and slope has the bits of the table form.
__attribute__((always_inline)) inline void corner_gradient(W::I hash, W::F x, W::F z, W::F& base,
                                                           W::F& slope) {
  const W::I64 h = W::widen_u64(W::and_i32(hash, W::set1_i32(15)));
  const W::I64 sign = W::set1_i64(static_cast<std::int64_t>(lanes::sign_bit));
  const W::F bit0 = W::as_f64(W::shift_left_i64<63>(h));
  const W::F bit1 = W::as_f64(W::and_i64(W::shift_left_i64<62>(h), sign));
  const W::F below4 = W::as_f64(W::less_i64(h, W::set1_i64(4)));
  const W::F below8 = W::as_f64(W::less_i64(h, W::set1_i64(8)));
  // h | 2 is 14 exactly for h = 12 and h = 14.
  const W::F takes_x = W::as_f64(W::equal_i64(W::or_i64(h, W::set1_i64(2)), W::set1_i64(14)));
  const W::F u = W::xor_bits(x, bit0);
  const W::F v = W::xor_bits(W::blend(takes_x, x, z), bit1);
  base = W::blend(below4, u, W::blend(below8, W::add(u, v), v));
  const W::F unit = W::or_bits(W::blend(below4, bit1, bit0), W::set1(1.0));
  // 4 <= h < 8: below8 without below4.
  slope = W::and_not_bits(W::xor_bits(below8, below4), unit);
}

// The plane of lattice y value iy: h0 = P[hx + iy] + iz, h1 = P[hx1 + iy] + iz, corners P[h0],
// P[h1], P[h0 + 1], P[h1 + 1] (32-bit sums, indices taken & 255). The hashes are read lane by
// lane (scalar loads beat gathers here) and the gradients formed on the four lanes at once.
__attribute__((always_inline)) inline PlaneLanes plane_lanes(const std::uint8_t* p,
                                                            const GroupLanes& g,
                                                            std::int32_t iy) {
  const std::uint32_t y = static_cast<std::uint32_t>(iy);
  alignas(16) std::int32_t c[4][4];  // [corner][lane]
  for (std::size_t j = 0; j < 4; ++j) {
    const std::uint32_t z = static_cast<std::uint32_t>(g.iz[j]);
    const std::uint32_t h0 = p[(static_cast<std::uint32_t>(g.hx[j]) + y) & 255u] + z;
    const std::uint32_t h1 = p[(static_cast<std::uint32_t>(g.hx1[j]) + y) & 255u] + z;
    c[0][j] = p[h0 & 255u];
    c[1][j] = p[h1 & 255u];
    c[2][j] = p[(h0 + 1u) & 255u];
    c[3][j] = p[(h1 + 1u) & 255u];
  }
  PlaneLanes l;
  for (std::size_t q = 0; q < 4; ++q) {
    corner_gradient(W::load_i32_aligned(c[q]), (q & 1) ? g.x1 : g.x0, (q & 2) ? g.z1 : g.z0,
                    l.base[q], l.slope[q]);
  }
  return l;
}

// plane_lanes for a group whose four lanes share one x sample (hx, hx1 equal in every lane): the
// first-level hashes P[hx + iy] and P[hx1 + iy] are read once for the group.
__attribute__((always_inline)) inline PlaneLanes plane_lanes_shared_x(const std::uint8_t* p,
                                                                     const GroupLanes& g,
                                                                     std::int32_t iy) {
  const std::uint32_t y = static_cast<std::uint32_t>(iy);
  const std::uint32_t a = p[(static_cast<std::uint32_t>(g.hx[0]) + y) & 255u];
  const std::uint32_t b = p[(static_cast<std::uint32_t>(g.hx1[0]) + y) & 255u];
  alignas(16) std::int32_t c[4][4];  // [corner][lane]
  for (std::size_t j = 0; j < 4; ++j) {
    const std::uint32_t z = static_cast<std::uint32_t>(g.iz[j]);
    const std::uint32_t h0 = a + z;
    const std::uint32_t h1 = b + z;
    c[0][j] = p[h0 & 255u];
    c[1][j] = p[h1 & 255u];
    c[2][j] = p[(h0 + 1u) & 255u];
    c[3][j] = p[(h1 + 1u) & 255u];
  }
  PlaneLanes l;
  for (std::size_t q = 0; q < 4; ++q) {
    corner_gradient(W::load_i32_aligned(c[q]), (q & 1) ? g.x1 : g.x0, (q & 2) ? g.z1 : g.z0,
                    l.base[q], l.slope[q]);
  }
  return l;
}

inline Plane plane_init_inline(const std::uint8_t* p, const GroupLanes& g, std::int32_t iy) {
  const PlaneLanes l = plane_lanes(p, g, iy);
  Plane plane;
  for (std::size_t q = 0; q < 4; ++q) {
    W::store(plane.corners[q].base, l.base[q]);
    W::store(plane.corners[q].slope, l.slope[q]);
  }
  return plane;
}

// Plane.eval: a = lerp(sx, corner 0, corner 1), b = lerp(sx, corner 2, corner 3) at fraction t.
inline void plane_eval(const PlaneLanes& l, W::F t, W::F sx, W::F& a, W::F& b) {
  const W::F g0 = W::add(l.base[0], W::mul(l.slope[0], t));
  const W::F g1 = W::add(l.base[1], W::mul(l.slope[1], t));
  const W::F g2 = W::add(l.base[2], W::mul(l.slope[2], t));
  const W::F g3 = W::add(l.base[3], W::mul(l.slope[3], t));
  a = lanes::lerp<W>(sx, g0, g1);
  b = lanes::lerp<W>(sx, g2, g3);
}

// One row of a lattice plane pair: lower = low.eval(fy), upper = high.eval(fy + (-1.0)), the
// lerps in y (the row's fade) and z, then (amplitude * sample) * factor, or factor * sample
// (Masked).
template <bool Masked>
__attribute__((always_inline)) inline void plane_row(const PlaneLanes& low,
                                                     const PlaneLanes& high, double fraction,
                                                     double fade, W::F fade_x, W::F fade_z,
                                                     W::F amp, W::F fac, double* row) {
  const W::F fy = W::set1(fraction);
  const W::F fy1 = W::add(fy, W::set1(-1.0));
  const W::F fade_y = W::set1(fade);
  W::F lower_a, lower_b, upper_a, upper_b;
  plane_eval(low, fy, fade_x, lower_a, lower_b);
  plane_eval(high, fy1, fade_x, upper_a, upper_b);
  const W::F a = lanes::lerp<W>(fade_y, lower_a, upper_a);
  const W::F b = lanes::lerp<W>(fade_y, lower_b, upper_b);
  const W::F sample = lanes::lerp<W>(fade_z, a, b);
  if constexpr (Masked) {
    W::store_aligned(row, W::mul(fac, sample));
  } else {
    W::store_aligned(row, W::mul(W::mul(amp, sample), fac));
  }
}

// (amplitude * sample) * factor of one row, as plane_row<false> stores it.
__attribute__((always_inline)) inline W::F plane_term(const PlaneLanes& low,
                                                      const PlaneLanes& high, double fraction,
                                                      double fade, W::F fade_x, W::F fade_z,
                                                      W::F amp, W::F fac) {
  const W::F fy = W::set1(fraction);
  const W::F fy1 = W::add(fy, W::set1(-1.0));
  const W::F fade_y = W::set1(fade);
  W::F lower_a, lower_b, upper_a, upper_b;
  plane_eval(low, fy, fade_x, lower_a, lower_b);
  plane_eval(high, fy1, fade_x, upper_a, upper_b);
  const W::F a = lanes::lerp<W>(fade_y, lower_a, upper_a);
  const W::F b = lanes::lerp<W>(fade_y, lower_b, upper_b);
  const W::F sample = lanes::lerp<W>(fade_z, a, b);
  return W::mul(W::mul(amp, sample), fac);
}

// One slot over the rows of one group of four columns (lane j: x sample xi[j], z sample zi[j]):
// acc[r] = acc[r] + term, the planes walked as accumulate_inline walks them.
template <bool SharedX>
inline void slot_rows_with(const TileSlot& s, const std::size_t xi[4], const std::size_t zi[4],
                           double (*acc)[4]) {
  const std::uint8_t* p = s.permutation;
  const std::size_t y_count = s.ys.cells.length;
  const std::int32_t* cells = s.ys.cells.data;
  const double* fractions = s.ys.fractions.data;
  const double* fades = s.ys.fades.data;
  GroupLanes g;
  alignas(32) double fx[4], fz[4], sx[4], sz[4];
  for (std::size_t j = 0; j < 4; ++j) {
    const std::uint32_t lx = static_cast<std::uint32_t>(s.xs.cells.data[xi[j]]);
    g.hx[j] = p[lx & 255u];
    g.hx1[j] = p[(lx + 1u) & 255u];
    g.iz[j] = s.zs.cells.data[zi[j]];
    fx[j] = s.xs.fractions.data[xi[j]];
    sx[j] = s.xs.fades.data[xi[j]];
    fz[j] = s.zs.fractions.data[zi[j]];
    sz[j] = s.zs.fades.data[zi[j]];
  }
  group_offsets(g, W::load_aligned(fx), W::load_aligned(fz));
  const W::F fade_x = W::load_aligned(sx);
  const W::F fade_z = W::load_aligned(sz);
  const W::F amp = W::set1(s.amplitude);
  const W::F fac = W::set1(s.factor);
  const auto plane = [&](std::uint32_t iy) {
    if constexpr (SharedX) {
      return plane_lanes_shared_x(p, g, static_cast<std::int32_t>(iy));
    } else {
      return plane_lanes(p, g, static_cast<std::int32_t>(iy));
    }
  };
  std::uint32_t lattice = static_cast<std::uint32_t>(cells[0]);
  PlaneLanes low = plane(lattice);
  PlaneLanes high = plane(lattice + 1u);
  for (std::size_t i = 0; i < y_count;) {
    const std::uint32_t next = static_cast<std::uint32_t>(cells[i]);
    if (next != lattice) {
      if (next == lattice + 1u) {
        low = high;
      } else {
        low = plane(next);
      }
      high = plane(next + 1u);
      lattice = next;
    }
    std::size_t end = i + 1;
    while (end < y_count && static_cast<std::uint32_t>(cells[end]) == lattice) {
      ++end;
    }
    for (; i < end; ++i) {
      const W::F term = plane_term(low, high, fractions[i], fades[i], fade_x, fade_z, amp, fac);
      W::store_aligned(acc[i], W::add(W::load_aligned(acc[i]), term));
    }
  }
}

// A group whose lanes share one x sample reads the first-level hashes once per plane.
inline void slot_rows(const TileSlot& s, const std::size_t xi[4], const std::size_t zi[4],
                      double (*acc)[4]) {
  if (xi[0] == xi[3]) {
    slot_rows_with<true>(s, xi, zi, acc);
  } else {
    slot_rows_with<false>(s, xi, zi, acc);
  }
}

inline void accumulate_slots_inline(const TileSlot* slots, std::size_t count, double* out) {
  const std::size_t x_count = slots[0].xs.cells.length;
  const std::size_t z_count = slots[0].zs.cells.length;
  const std::size_t y_count = slots[0].ys.cells.length;
  const std::size_t columns = x_count * z_count;
  if (columns == 0 || y_count == 0) {
    return;
  }
  // The group's rows, lane j = column start + j; lanes past the last column start at zero and
  // repeat its samples: computed, never written.
  alignas(32) double acc[max_rows][4];
  std::size_t group_xi = 0;
  std::size_t group_zi = 0;
  for (std::size_t start = 0; start < columns; start += 4) {
    const std::size_t real = columns - start < 4 ? columns - start : 4;
    std::size_t xi[4], zi[4];
    {
      std::size_t x = group_xi;
      std::size_t z = group_zi;
      for (std::size_t j = 0; j < 4; ++j) {
        xi[j] = x;
        zi[j] = z;
        if (j + 1 < real) {
          if (++z == z_count) {
            z = 0;
            ++x;
          }
        }
      }
      if (real == 4) {
        if (++z == z_count) {
          z = 0;
          ++x;
        }
        group_xi = x;
        group_zi = z;
      }
    }
    double* column[4];
    for (std::size_t j = 0; j < 4; ++j) {
      column[j] = out + (start + (j < real ? j : real - 1)) * y_count;
    }
    std::size_t r = 0;
    if (real == 4) {
      for (; r + 4 <= y_count; r += 4) {
        W::F rows[4];
        W::transpose4(W::load(column[0] + r), W::load(column[1] + r), W::load(column[2] + r),
                      W::load(column[3] + r), rows);
        for (std::size_t k = 0; k < 4; ++k) {
          W::store_aligned(acc[r + k], rows[k]);
        }
      }
    }
    for (; r < y_count; ++r) {
      for (std::size_t j = 0; j < 4; ++j) {
        acc[r][j] = j < real ? column[j][r] : 0.0;
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      slot_rows(slots[k], xi, zi, acc);
    }
    r = 0;
    if (real == 4) {
      for (; r + 4 <= y_count; r += 4) {
        W::F rows[4];
        W::transpose4(W::load_aligned(acc[r]), W::load_aligned(acc[r + 1]),
                      W::load_aligned(acc[r + 2]), W::load_aligned(acc[r + 3]), rows);
        for (std::size_t j = 0; j < 4; ++j) {
          W::store(column[j] + r, rows[j]);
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

// Both forms: Masked adds factor * sample where a row bit is set, the plain form
// (amplitude * sample) * factor everywhere.
template <bool Masked>
inline void accumulate_inline(const std::uint64_t* row_masks, const std::uint8_t* p,
                              const Axis& xs, const Axis& ys, const Axis& zs, double amplitude,
                              double factor, double* out) {
  const std::size_t x_count = xs.cells.length;
  const std::size_t z_count = zs.cells.length;
  const std::size_t y_count = ys.cells.length;
  const std::size_t columns = x_count * z_count;
  if (columns == 0 || y_count == 0) {
    return;
  }
  const std::int32_t* cells = ys.cells.data;
  const double* fractions = ys.fractions.data;
  const double* fades = ys.fades.data;
  const W::F amp = W::set1(amplitude);
  const W::F fac = W::set1(factor);
  alignas(32) double tile[max_rows][4];
  // (x index, z index) of column `start`, advanced by four columns per group.
  std::size_t group_xi = 0;
  std::size_t group_zi = 0;
  for (std::size_t start = 0; start < columns; start += 4) {
    const std::size_t real = columns - start < 4 ? columns - start : 4;
    if constexpr (Masked) {
      std::uint64_t any = 0;
      for (std::size_t j = 0; j < real; ++j) {
        any |= row_masks[start + j];
      }
      if (any == 0) {
        // Skipped unhashed; the next group starts four columns on.
        for (std::size_t j = 0; j < 4; ++j) {
          if (++group_zi == z_count) {
            group_zi = 0;
            ++group_xi;
          }
        }
        continue;
      }
    }
    GroupLanes g;
    alignas(32) double fx[4], fz[4], sx[4], sz[4];
    std::size_t xi = group_xi;
    std::size_t zi = group_zi;
    auto advance = [&] {
      if (++zi == z_count) {
        zi = 0;
        ++xi;
      }
    };
    for (std::size_t j = 0; j < 4; ++j) {
      // Lanes past the last column repeat it: computed, never written.
      if (j != 0 && j < real) {
        advance();
      }
      const std::uint32_t lx = static_cast<std::uint32_t>(xs.cells.data[xi]);
      g.hx[j] = p[lx & 255u];
      g.hx1[j] = p[(lx + 1u) & 255u];
      g.iz[j] = zs.cells.data[zi];
      fx[j] = xs.fractions.data[xi];
      sx[j] = xs.fades.data[xi];
      fz[j] = zs.fractions.data[zi];
      sz[j] = zs.fades.data[zi];
    }
    if (real == 4) {
      advance();
      group_xi = xi;
      group_zi = zi;
    }
    group_offsets(g, W::load_aligned(fx), W::load_aligned(fz));
    const W::F fade_x = W::load_aligned(sx);
    const W::F fade_z = W::load_aligned(sz);

    std::uint32_t lattice = static_cast<std::uint32_t>(cells[0]);
    PlaneLanes low = plane_lanes(p, g, static_cast<std::int32_t>(lattice));
    PlaneLanes high = plane_lanes(p, g, static_cast<std::int32_t>(lattice + 1u));
    for (std::size_t i = 0; i < y_count;) {
      const std::uint32_t next = static_cast<std::uint32_t>(cells[i]);
      if (next != lattice) {
        // One plane up: the old upper plane becomes the lower one.
        if (next == lattice + 1u) {
          low = high;
        } else {
          low = plane_lanes(p, g, static_cast<std::int32_t>(next));
        }
        high = plane_lanes(p, g, static_cast<std::int32_t>(next + 1u));
        lattice = next;
      }
      std::size_t end = i + 1;
      while (end < y_count && static_cast<std::uint32_t>(cells[end]) == lattice) {
        ++end;
      }
      // The rows of the run: no lattice test inside.
      for (; i < end; ++i) {
        plane_row<Masked>(low, high, fractions[i], fades[i], fade_x, fade_z, amp, fac, tile[i]);
      }
    }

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
      if (real == 4) {
        for (; r + 4 <= y_count; r += 4) {
          W::F rows[4];
          W::transpose4(W::load_aligned(tile[r]), W::load_aligned(tile[r + 1]),
                        W::load_aligned(tile[r + 2]), W::load_aligned(tile[r + 3]), rows);
          for (std::size_t j = 0; j < 4; ++j) {
            double* at = out + (start + j) * y_count + r;
            W::store(at, W::add(W::load(at), rows[j]));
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

}  // namespace VH_UNIT::noise::column_tile
#endif
