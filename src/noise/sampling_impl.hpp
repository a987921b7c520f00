#pragma once
// Inline bodies of the distinct-y lane sampling (noise/sampling.hpp), AVX2 units only.
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/lanes_impl.hpp"

#if VH_UNIT_AVX2
#include <immintrin.h>

namespace VH_UNIT::noise::sampling {

// Per lane: h = hash & 15; u = x if h < 8 else y; v = y if h < 4, else x if h is 12 or 14, else z;
// result = (h & 1 ? -u : u) + (h & 2 ? -v : v). Case by case this is core::math::gradient with the
// same IEEE result (y - x is y + (-x), -x - y is (-x) + (-y), and addition commutes).
__attribute__((always_inline)) inline __m256d gradient_vector_inline(__m128i hash, __m256d x, __m256d y, __m256d z) {
  const __m128i h = _mm_and_si128(hash, _mm_set1_epi32(15));
  const __m128i below8 = _mm_cmplt_epi32(h, _mm_set1_epi32(8));
  const __m128i below4 = _mm_cmplt_epi32(h, _mm_set1_epi32(4));
  // h | 2 is 14 exactly for h = 12 and h = 14.
  const __m128i takes_x = _mm_cmpeq_epi32(_mm_or_si128(h, _mm_set1_epi32(2)), _mm_set1_epi32(14));
  const __m256d u = _mm256_blendv_pd(y, x, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(below8)));
  __m256d v = _mm256_blendv_pd(z, x, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(takes_x)));
  v = _mm256_blendv_pd(v, y, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(below4)));
  const __m256i h64 = _mm256_cvtepi32_epi64(h);
  const __m256i u_sign = _mm256_slli_epi64(_mm256_and_si256(h64, _mm256_set1_epi64x(1)), 63);
  const __m256i v_sign = _mm256_slli_epi64(_mm256_and_si256(h64, _mm256_set1_epi64x(2)), 62);
  return _mm256_add_pd(_mm256_xor_pd(u, _mm256_castsi256_pd(u_sign)),
                       _mm256_xor_pd(v, _mm256_castsi256_pd(v_sign)));
}

template <std::size_t N>
inline void sample_distinct_y_inline(const std::uint8_t* p, std::int32_t x_hash,
                                     std::int32_t next_x_hash, const std::int32_t* y,
                                     std::int32_t z, double fx, const double* fy, double fz,
                                     double sx, const double* sy, double sz, double* out) {
  static_assert(N % 4 == 0, "lanes come in groups of four");
  using core::math::permutation_value;
  using L = lanes::Avx2;
  // Corner hashes of every lane, gathered one lane at a time (corner order 000, 100, 010, 110,
  // 001, 101, 011, 111).
  alignas(32) std::int32_t hashes[8][N];
  const std::uint32_t xh = static_cast<std::uint32_t>(x_hash);
  const std::uint32_t nxh = static_cast<std::uint32_t>(next_x_hash);
  const std::uint32_t zz = static_cast<std::uint32_t>(z);
  for (std::size_t j = 0; j < N; ++j) {
    const std::uint32_t yy = static_cast<std::uint32_t>(y[j]);
    const std::uint32_t xy = permutation_value(p, xh + yy);
    const std::uint32_t xy_next = permutation_value(p, xh + yy + 1u);
    const std::uint32_t next_xy = permutation_value(p, nxh + yy);
    const std::uint32_t next_xy_next = permutation_value(p, nxh + yy + 1u);
    hashes[0][j] = static_cast<std::int32_t>(permutation_value(p, xy + zz));
    hashes[1][j] = static_cast<std::int32_t>(permutation_value(p, next_xy + zz));
    hashes[2][j] = static_cast<std::int32_t>(permutation_value(p, xy_next + zz));
    hashes[3][j] = static_cast<std::int32_t>(permutation_value(p, next_xy_next + zz));
    hashes[4][j] = static_cast<std::int32_t>(permutation_value(p, xy + zz + 1u));
    hashes[5][j] = static_cast<std::int32_t>(permutation_value(p, next_xy + zz + 1u));
    hashes[6][j] = static_cast<std::int32_t>(permutation_value(p, xy_next + zz + 1u));
    hashes[7][j] = static_cast<std::int32_t>(permutation_value(p, next_xy_next + zz + 1u));
  }
  const __m256d x0 = L::set1(fx);
  const __m256d x1 = L::set1(fx - 1.0);
  const __m256d z0 = L::set1(fz);
  const __m256d z1 = L::set1(fz - 1.0);
  const __m256d smooth_x = L::set1(sx);
  const __m256d smooth_z = L::set1(sz);
  for (std::size_t j = 0; j < N; j += 4) {
    const __m256d y0 = L::load(fy + j);
    const __m256d y1 = L::sub(y0, L::set1(1.0));
    const __m256d value000 = gradient_vector_inline(L::load_i32(hashes[0] + j), x0, y0, z0);
    const __m256d value100 = gradient_vector_inline(L::load_i32(hashes[1] + j), x1, y0, z0);
    const __m256d value010 = gradient_vector_inline(L::load_i32(hashes[2] + j), x0, y1, z0);
    const __m256d value110 = gradient_vector_inline(L::load_i32(hashes[3] + j), x1, y1, z0);
    const __m256d value001 = gradient_vector_inline(L::load_i32(hashes[4] + j), x0, y0, z1);
    const __m256d value101 = gradient_vector_inline(L::load_i32(hashes[5] + j), x1, y0, z1);
    const __m256d value011 = gradient_vector_inline(L::load_i32(hashes[6] + j), x0, y1, z1);
    const __m256d value111 = gradient_vector_inline(L::load_i32(hashes[7] + j), x1, y1, z1);
    const __m256d smooth_y = L::load(sy + j);
    const __m256d a0 = lanes::lerp<L>(smooth_x, value000, value100);
    const __m256d b0 = lanes::lerp<L>(smooth_x, value010, value110);
    const __m256d a1 = lanes::lerp<L>(smooth_x, value001, value101);
    const __m256d b1 = lanes::lerp<L>(smooth_x, value011, value111);
    const __m256d c0 = lanes::lerp<L>(smooth_y, a0, b0);
    const __m256d c1 = lanes::lerp<L>(smooth_y, a1, b1);
    L::store(out + j, lanes::lerp<L>(smooth_z, c0, c1));
  }
}

}  // namespace VH_UNIT::noise::sampling
#endif
