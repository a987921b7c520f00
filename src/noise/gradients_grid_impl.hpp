#pragma once
// Inline bodies of the grid forms of gradient cells and lines (noise/gradients_grid.hpp).
//
// Exactness: every form gives the gradient values of scalar::improved_noise bit for bit. The
// arithmetic gradient (u, v) below forms the same IEEE sum as core::math::gradient case by case
// (y - x is (-x) + y, -x - y is (-x) + (-y), and addition commutes); the 4-lane line forms its
// bases exactly as GradientCell line and line_paired do.
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/gradients_grid.hpp"
#include "noise/gradients_impl.hpp"
#include "noise/lanes_impl.hpp"

namespace VH_UNIT::noise::gradients {

inline GradientCell init_cell_cached_inline(const std::uint8_t* p, std::int32_t xy,
                                            std::int32_t xy_next, std::int32_t next_xy,
                                            std::int32_t next_xy_next, std::int32_t z) {
  using core::math::permutation_value;
  const std::uint32_t zz = static_cast<std::uint32_t>(z);
  const std::uint32_t a = static_cast<std::uint32_t>(xy);
  const std::uint32_t b = static_cast<std::uint32_t>(xy_next);
  const std::uint32_t c = static_cast<std::uint32_t>(next_xy);
  const std::uint32_t d = static_cast<std::uint32_t>(next_xy_next);
  GradientCell cell;
  cell.values[0] = static_cast<std::int32_t>(permutation_value(p, a + zz));
  cell.values[1] = static_cast<std::int32_t>(permutation_value(p, c + zz));
  cell.values[2] = static_cast<std::int32_t>(permutation_value(p, b + zz));
  cell.values[3] = static_cast<std::int32_t>(permutation_value(p, d + zz));
  cell.values[4] = static_cast<std::int32_t>(permutation_value(p, a + zz + 1u));
  cell.values[5] = static_cast<std::int32_t>(permutation_value(p, c + zz + 1u));
  cell.values[6] = static_cast<std::int32_t>(permutation_value(p, b + zz + 1u));
  cell.values[7] = static_cast<std::int32_t>(permutation_value(p, d + zz + 1u));
  return cell;
}

// The improved-noise gradient of hash & 15 as a sum of two signed offsets: u = x for h < 8, else
// y; v = y for h < 4, x for h = 12 and 14, else z; u is negated when h & 1, v when h & 2.
// Written on the bits, without a branch on the hash (the hashes of neighbouring samples are
// unrelated, so branches mispredict); a negation is the sign flip either way.
inline double gradient_uv(std::uint32_t hash, double x, double y, double z) {
  const std::uint32_t h = hash & 15u;
  const std::uint64_t xb = __builtin_bit_cast(std::uint64_t, x);
  const std::uint64_t yb = __builtin_bit_cast(std::uint64_t, y);
  const std::uint64_t zb = __builtin_bit_cast(std::uint64_t, z);
  const std::uint64_t u_is_x = 0u - static_cast<std::uint64_t>(h < 8u);
  const std::uint64_t v_is_y = 0u - static_cast<std::uint64_t>(h < 4u);
  const std::uint64_t v_is_x = 0u - static_cast<std::uint64_t>((h | 2u) == 14u);
  const std::uint64_t u = (xb & u_is_x) | (yb & ~u_is_x);
  const std::uint64_t v = (yb & v_is_y) | (~v_is_y & ((xb & v_is_x) | (zb & ~v_is_x)));
  const std::uint64_t u_sign = static_cast<std::uint64_t>(h & 1u) << 63;
  const std::uint64_t v_sign = static_cast<std::uint64_t>(h & 2u) << 62;
  return __builtin_bit_cast(double, u ^ u_sign) + __builtin_bit_cast(double, v ^ v_sign);
}

inline double sample_packed_inline(const GradientCell& cell, double fx, double fy, double fz,
                                   double sx, double sy, double sz) {
  using core::math::lerp;
  const std::uint32_t* h = reinterpret_cast<const std::uint32_t*>(cell.values);
  const double x1 = fx + -1.0;
  const double y1 = fy + -1.0;
  const double z1 = fz + -1.0;
  const double g000 = gradient_uv(h[0], fx, fy, fz);
  const double g100 = gradient_uv(h[1], x1, fy, fz);
  const double g010 = gradient_uv(h[2], fx, y1, fz);
  const double g110 = gradient_uv(h[3], x1, y1, fz);
  const double g001 = gradient_uv(h[4], fx, fy, z1);
  const double g101 = gradient_uv(h[5], x1, fy, z1);
  const double g011 = gradient_uv(h[6], fx, y1, z1);
  const double g111 = gradient_uv(h[7], x1, y1, z1);
  const double l00 = lerp(sx, g000, g100);
  const double l10 = lerp(sx, g010, g110);
  const double l01 = lerp(sx, g001, g101);
  const double l11 = lerp(sx, g011, g111);
  const double m0 = lerp(sy, l00, l10);
  const double m1 = lerp(sy, l01, l11);
  return lerp(sz, m0, m1);
}

// A line sampled at N consecutive y samples (fractions and fades from arrays), with one x and one
// z fade: every lane is the one-sample value of sample_smoothed_shifted.
template <std::size_t N>
inline void sample_grid_inline(const GradientLine& line, const double* fraction_y,
                               double smooth_x, const double* smooth_y, double smooth_z,
                               double* out) {
#if VH_UNIT_AVX2
  // The AVX2 units sample pairs of y in two SSE lanes.
  if constexpr (N == 2) {
    using L = lanes::Sse2;
    L::store(out, sample_smoothed_lanes<L>(line, L::load(fraction_y), L::set1(smooth_x),
                                           L::load(smooth_y), L::set1(smooth_z)));
    return;
  }
#endif
  sample_smoothed_n_inline<N>(line, fraction_y, smooth_x, smooth_y, smooth_z, out);
}

#if VH_UNIT_AVX2
// The term of one corner for four z lanes (`descriptors` kinds: 0 x, 1 -x, 2 x+z, 3 -x+z, 4 x-z,
// 5 -x-z, 6 z, 7 -z).
inline void gradient_term_z4_inline(std::uint32_t hash, lanes::Avx2::F x, lanes::Avx2::F z,
                                    double base[4], GradientMode& mode) {
  using W = lanes::Avx2;
  const std::uint8_t descriptor = vornhalite::noise::gradients::descriptors[hash & 15u];
  const std::uint32_t kind = descriptor & 7u;
  mode = static_cast<GradientMode>((descriptor >> 3) & 3u);
  const W::F xb = W::flip_sign(x, (descriptor & 1u) ? lanes::sign_bit : 0u);
  const bool negative_z = ((0xB0u >> kind) & 1u) != 0;
  const W::F zb = W::flip_sign(z, negative_z ? lanes::sign_bit : 0u);
  const W::F b = kind < 2u ? xb : (kind >= 6u ? zb : W::add(xb, zb));
  W::store(base, b);
}

inline GradientLineZ4 line_z4_inline(const GradientCell& cell, double fraction_x,
                                     const double fraction_z[4]) {
  using W = lanes::Avx2;
  const W::F x0 = W::set1(fraction_x);
  const W::F x1 = W::set1(fraction_x + -1.0);
  const W::F z0 = W::load(fraction_z);
  const W::F z1 = W::add(z0, W::set1(-1.0));
  GradientLineZ4 out;
  for (std::uint32_t c = 0; c < 8; ++c) {
    GradientMode mode;
    gradient_term_z4_inline(static_cast<std::uint32_t>(cell.values[c]), (c & 1u) ? x1 : x0,
                            (c & 4u) ? z1 : z0, out.bases[c], mode);
    const std::uint64_t sign = mode == GradientMode::subtract ? lanes::sign_bit : 0u;
    for (std::size_t j = 0; j < 4; ++j) {
      out.signs[c][j] = sign;
    }
    out.none[c] = mode == GradientMode::none ? 15u : 0u;
  }
  return out;
}

// A 4-lane line with its masks expanded to lane vectors, once per line.
struct LineZ4Lanes {
  lanes::Avx2::F bases[8];
  lanes::Avx2::F signs[8];
  lanes::Avx2::F none[8];
};

inline LineZ4Lanes expand_line_z4(const GradientLineZ4& line) {
  using W = lanes::Avx2;
  LineZ4Lanes l;
  for (std::size_t c = 0; c < 8; ++c) {
    l.bases[c] = W::load_aligned(line.bases[c]);
    l.signs[c] = W::as_f64(W::load_i64_aligned(line.signs[c]));
    l.none[c] = W::as_f64(W::set1_i64(line.none[c] ? -1 : 0));
  }
  return l;
}

// The 4-lane line of one cell for four columns that each have their own x and z fraction, built
// straight into lane form without branches. With h = hash & 15 (the same in all lanes), u = x
// with its sign flipped when h & 1 and v = (x for h = 12 and 14, else z) with its sign flipped
// when h & 2: h < 4 gives base u with y added (h & 2 clear) or subtracted; 4 <= h < 8 base u + v
// (x + z, -x + z, x + (-z), -x + (-z)) with no y; h >= 8 base v with y added (h & 1 clear) or
// subtracted. These are the bases and modes of the `descriptors` table with the same single
// addition, so lane j holds the terms of GradientCell line at (fx[j], fz[j]).
__attribute__((always_inline)) inline LineZ4Lanes line_xz4_lanes(const GradientCell& cell,
                                                                lanes::Avx2::F x0,
                                                                lanes::Avx2::F z0) {
  using W = lanes::Avx2;
  const W::F x1 = W::add(x0, W::set1(-1.0));
  const W::F z1 = W::add(z0, W::set1(-1.0));
  const W::I64 sign = W::set1_i64(static_cast<std::int64_t>(lanes::sign_bit));
  LineZ4Lanes l;
  for (std::uint32_t c = 0; c < 8; ++c) {
    const W::F x = (c & 1u) ? x1 : x0;
    const W::F z = (c & 4u) ? z1 : z0;
    const W::I64 h = W::set1_i64(cell.values[c] & 15);
    const W::F bit0 = W::as_f64(W::shift_left_i64<63>(h));
    const W::F bit1 = W::as_f64(W::and_i64(W::shift_left_i64<62>(h), sign));
    const W::F below4 = W::as_f64(W::less_i64(h, W::set1_i64(4)));
    const W::F below8 = W::as_f64(W::less_i64(h, W::set1_i64(8)));
    // h | 2 is 14 exactly for h = 12 and h = 14.
    const W::F takes_x =
        W::as_f64(W::equal_i64(W::or_i64(h, W::set1_i64(2)), W::set1_i64(14)));
    const W::F u = W::xor_bits(x, bit0);
    const W::F v = W::xor_bits(W::blend(takes_x, x, z), bit1);
    const W::F none = W::xor_bits(below8, below4);
    l.bases[c] = W::blend(below4, u, W::blend(below8, W::add(u, v), v));
    l.signs[c] = W::and_not_bits(none, W::blend(below4, bit1, bit0));
    l.none[c] = none;
  }
  return l;
}

// The four lanes at y fraction fy: y0 = fy + 0.0, y1 = fy + (-1.0); each corner's term is its
// base where it has no y part, else (y with its sign flipped for `subtract`) + base; then the
// lerps in x (the lanes' x fades), y (sy) and z (the lanes' z fades).
__attribute__((always_inline)) inline lanes::Avx2::F sample_line_xz4(const LineZ4Lanes& l,
                                                                    double fy,
                                                                    lanes::Avx2::F sx, double sy,
                                                                    lanes::Avx2::F sz) {
  using W = lanes::Avx2;
  const W::F y0 = W::add(W::set1(fy), W::set1(0.0));
  const W::F y1 = W::add(W::set1(fy), W::set1(-1.0));
  W::F t[8];
  for (std::size_t c = 0; c < 8; ++c) {
    const W::F adjusted = W::xor_bits((c & 2u) ? y1 : y0, l.signs[c]);
    t[c] = W::blend(l.none[c], l.bases[c], W::add(adjusted, l.bases[c]));
  }
  return lanes::lerp3<W>(sx, W::set1(sy), sz, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
                             t[7]);
}

// The four z lanes at y fraction fy: y0 = fy + 0.0, y1 = fy + (-1.0); each corner's term is its
// base where it has no y part, else (y with its sign flipped for `subtract`) + base; then the
// lerps in x (sx), y (sy) and z (the lanes' z fades).
inline lanes::Avx2::F sample_line_z4(const LineZ4Lanes& l, double fy, double sx, double sy,
                                     lanes::Avx2::F sz) {
  using W = lanes::Avx2;
  const W::F y0 = W::add(W::set1(fy), W::set1(0.0));
  const W::F y1 = W::add(W::set1(fy), W::set1(-1.0));
  W::F t[8];
  for (std::size_t c = 0; c < 8; ++c) {
    const W::F adjusted = W::xor_bits((c & 2u) ? y1 : y0, l.signs[c]);
    t[c] = W::blend(l.none[c], l.bases[c], W::add(adjusted, l.bases[c]));
  }
  return lanes::lerp3<W>(W::set1(sx), W::set1(sy), sz, t[0], t[1], t[2], t[3], t[4], t[5],
                             t[6], t[7]);
}
#endif

}  // namespace VH_UNIT::noise::gradients
