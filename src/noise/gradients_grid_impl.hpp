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
inline double gradient_uv(std::uint32_t hash, double x, double y, double z) {
  const std::uint32_t h = hash & 15u;
  const double u = h < 8u ? x : y;
  const double v = h < 4u ? y : ((h | 2u) == 14u ? x : z);
  return ((h & 1u) ? -u : u) + ((h & 2u) ? -v : v);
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

#if VH_UNIT_AVX2
// Two doubles in one SSE register: the pairs of y samples of the AVX2 grid.
struct PairLanes {
  using F = __m128d;
  static constexpr std::size_t width = 2;
  static F load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, F v) { _mm_storeu_pd(p, v); }
  static F set1(double v) { return _mm_set1_pd(v); }
  static F add(F a, F b) { return _mm_add_pd(a, b); }
  static F sub(F a, F b) { return _mm_sub_pd(a, b); }
  static F mul(F a, F b) { return _mm_mul_pd(a, b); }
  static F flip_sign(F v, std::uint64_t mask) {
    return _mm_xor_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(mask))));
  }
  static F select(bool first, F a, F b) { return first ? a : b; }
};
#endif

// A line sampled at N consecutive y samples (fractions and fades from arrays), with one x and one
// z fade: every lane is the one-sample value of sample_smoothed_shifted.
template <std::size_t N>
inline void sample_grid_inline(const GradientLine& line, const double* fraction_y,
                               double smooth_x, const double* smooth_y, double smooth_z,
                               double* out) {
#if VH_UNIT_AVX2
  if constexpr (N == 2) {
    using L = PairLanes;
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
inline void gradient_term_z4_inline(std::uint32_t hash, __m256d x, __m256d z, double base[4],
                                    GradientMode& mode) {
  const std::uint8_t descriptor = vornhalite::noise::gradients::descriptors[hash & 15u];
  const std::uint32_t kind = descriptor & 7u;
  mode = static_cast<GradientMode>((descriptor >> 3) & 3u);
  const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(lanes::sign_bit)));
  const __m256d xb = (descriptor & 1u) ? _mm256_xor_pd(x, sign) : x;
  const bool negative_z = ((0xB0u >> kind) & 1u) != 0;
  const __m256d zb = negative_z ? _mm256_xor_pd(z, sign) : z;
  const __m256d b = kind < 2u ? xb : (kind >= 6u ? zb : _mm256_add_pd(xb, zb));
  _mm256_storeu_pd(base, b);
}

inline GradientLineZ4 line_z4_inline(const GradientCell& cell, double fraction_x,
                                     const double fraction_z[4]) {
  const __m256d x0 = _mm256_set1_pd(fraction_x);
  const __m256d x1 = _mm256_set1_pd(fraction_x + -1.0);
  const __m256d z0 = _mm256_loadu_pd(fraction_z);
  const __m256d z1 = _mm256_add_pd(z0, _mm256_set1_pd(-1.0));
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
  __m256d bases[8];
  __m256d signs[8];
  __m256d none[8];
};

inline LineZ4Lanes expand_line_z4(const GradientLineZ4& line) {
  LineZ4Lanes l;
  for (std::size_t c = 0; c < 8; ++c) {
    l.bases[c] = _mm256_load_pd(line.bases[c]);
    l.signs[c] = _mm256_castsi256_pd(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(line.signs[c])));
    l.none[c] = _mm256_castsi256_pd(_mm256_set1_epi64x(line.none[c] ? -1ll : 0ll));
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
                                                                __m256d x0, __m256d z0) {
  const __m256d x1 = _mm256_add_pd(x0, _mm256_set1_pd(-1.0));
  const __m256d z1 = _mm256_add_pd(z0, _mm256_set1_pd(-1.0));
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(lanes::sign_bit));
  LineZ4Lanes l;
  for (std::uint32_t c = 0; c < 8; ++c) {
    const __m256d x = (c & 1u) ? x1 : x0;
    const __m256d z = (c & 4u) ? z1 : z0;
    const __m256i h = _mm256_set1_epi64x(static_cast<long long>(cell.values[c] & 15));
    const __m256d bit0 = _mm256_castsi256_pd(_mm256_slli_epi64(h, 63));
    const __m256d bit1 = _mm256_castsi256_pd(_mm256_and_si256(_mm256_slli_epi64(h, 62), sign));
    const __m256d below4 = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(4), h));
    const __m256d below8 = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(8), h));
    // h | 2 is 14 exactly for h = 12 and h = 14.
    const __m256d takes_x = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_or_si256(h, _mm256_set1_epi64x(2)), _mm256_set1_epi64x(14)));
    const __m256d u = _mm256_xor_pd(x, bit0);
    const __m256d v = _mm256_xor_pd(_mm256_blendv_pd(z, x, takes_x), bit1);
    const __m256d none = _mm256_xor_pd(below8, below4);
    l.bases[c] = _mm256_blendv_pd(_mm256_blendv_pd(v, _mm256_add_pd(u, v), below8), u, below4);
    l.signs[c] = _mm256_andnot_pd(none, _mm256_blendv_pd(bit0, bit1, below4));
    l.none[c] = none;
  }
  return l;
}

// The four lanes at y fraction fy: y0 = fy + 0.0, y1 = fy + (-1.0); each corner's term is its
// base where it has no y part, else (y with its sign flipped for `subtract`) + base; then the
// lerps in x (the lanes' x fades), y (sy) and z (the lanes' z fades).
__attribute__((always_inline)) inline __m256d sample_line_xz4(const LineZ4Lanes& l, double fy,
                                                             __m256d sx, double sy,
                                                             __m256d sz) {
  const __m256d y0 = _mm256_add_pd(_mm256_set1_pd(fy), _mm256_set1_pd(0.0));
  const __m256d y1 = _mm256_add_pd(_mm256_set1_pd(fy), _mm256_set1_pd(-1.0));
  __m256d t[8];
  for (std::size_t c = 0; c < 8; ++c) {
    const __m256d adjusted = _mm256_xor_pd((c & 2u) ? y1 : y0, l.signs[c]);
    t[c] = _mm256_blendv_pd(_mm256_add_pd(adjusted, l.bases[c]), l.bases[c], l.none[c]);
  }
  return core::math::lerp3_4(sx, _mm256_set1_pd(sy), sz, t[0], t[1], t[2], t[3], t[4], t[5],
                             t[6], t[7]);
}

// The four z lanes at y fraction fy: y0 = fy + 0.0, y1 = fy + (-1.0); each corner's term is its
// base where it has no y part, else (y with its sign flipped for `subtract`) + base; then the
// lerps in x (sx), y (sy) and z (the lanes' z fades).
inline __m256d sample_line_z4(const LineZ4Lanes& l, double fy, double sx, double sy,
                              __m256d sz) {
  const __m256d y0 = _mm256_add_pd(_mm256_set1_pd(fy), _mm256_set1_pd(0.0));
  const __m256d y1 = _mm256_add_pd(_mm256_set1_pd(fy), _mm256_set1_pd(-1.0));
  __m256d t[8];
  for (std::size_t c = 0; c < 8; ++c) {
    const __m256d adjusted = _mm256_xor_pd((c & 2u) ? y1 : y0, l.signs[c]);
    t[c] = _mm256_blendv_pd(_mm256_add_pd(adjusted, l.bases[c]), l.bases[c], l.none[c]);
  }
  return core::math::lerp3_4(_mm256_set1_pd(sx), _mm256_set1_pd(sy), sz, t[0], t[1], t[2], t[3],
                             t[4], t[5], t[6], t[7]);
}
#endif

}  // namespace VH_UNIT::noise::gradients
