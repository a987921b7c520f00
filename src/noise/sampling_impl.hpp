/*
 * Evaluates one improved-noise octave at N points that share an x and z cell, in two stages. A
 * scalar loop walks the permutation chain lane by lane and fills a table of corner hashes, indexed
 * by corner and then lane. A vector loop then takes four lanes at a time, turns each corner's
 * hashes into gradient dot products and blends the eight results down to one value per lane.
 * Results must match the scalar octave bit for bit, so the grouping of the floating-point steps is
 * part of the contract.
 */
#pragma once
// Inline bodies of the distinct-y lane sampling (noise/sampling.hpp), AVX2 units only.
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/lanes_impl.hpp"

#if VH_UNIT_AVX2
namespace VH_UNIT::noise::sampling {

// Per lane: h = hash & 15; u = x if h < 8 else y; v = y if h < 4, else x if h is 12 or 14, else z;
// result = (h & 1 ? -u : u) + (h & 2 ? -v : v). Case by case this is core::math::gradient with the
// same IEEE result (y - x is y + (-x), -x - y is (-x) + (-y), and addition commutes).
__attribute__((always_inline)) inline lanes::Avx2::F gradient_vector_inline(lanes::Avx2::I hash,
                                                                           lanes::Avx2::F x,
                                                                           lanes::Avx2::F y,
                                                                           lanes::Avx2::F z) {
  using W = lanes::Avx2;
  const W::I h = W::and_i32(hash, W::set1_i32(15));
  const W::I below8 = W::less_i32(h, W::set1_i32(8));
  const W::I below4 = W::less_i32(h, W::set1_i32(4));
  // h | 2 is 14 exactly for h = 12 and h = 14.
  const W::I takes_x = W::equal_i32(W::or_i32(h, W::set1_i32(2)), W::set1_i32(14));
  // The comparisons yield 32-bit lanes of all ones or zero; signed widening stretches them to full
  // 64-bit masks, one per double.
  const W::F u = W::blend(W::as_f64(W::widen_i64(below8)), x, y);
  W::F v = W::blend(W::as_f64(W::widen_i64(takes_x)), x, z);
  // Where h < 4 the blend above chose z, since takes_x needs 12 or 14; this one replaces it with
  // y.
  v = W::blend(W::as_f64(W::widen_i64(below4)), y, v);
  const W::I64 h64 = W::widen_i64(h);
  // Bit 0 shifted by 63 and bit 1 shifted by 62 both land on the sign bit of a double, so the XOR
  // negates without rounding. For h = 14 (binary 1110), u = y and v = x, bit 0 is clear and bit 1
  // set, giving y + (-x).
  const W::I64 u_sign = W::shift_left_i64<63>(W::and_i64(h64, W::set1_i64(1)));
  const W::I64 v_sign = W::shift_left_i64<62>(W::and_i64(h64, W::set1_i64(2)));
  return W::add(W::xor_bits(u, W::as_f64(u_sign)), W::xor_bits(v, W::as_f64(v_sign)));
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
  // Unsigned sums wrap modulo 2^32 instead of overflowing, and 256 divides 2^32, so negative cells
  // keep the right low eight bits: x_hash 5 with y = -1 gives 4.
  const std::uint32_t xh = static_cast<std::uint32_t>(x_hash);
  const std::uint32_t nxh = static_cast<std::uint32_t>(next_x_hash);
  const std::uint32_t zz = static_cast<std::uint32_t>(z);
  for (std::size_t j = 0; j < N; ++j) {
    const std::uint32_t yy = static_cast<std::uint32_t>(y[j]);
    const std::uint32_t xy = permutation_value(p, xh + yy);
    // The 1 is added to the index before the lookup: the neighbour's hash is the next table entry,
    // not this hash plus one.
    const std::uint32_t xy_next = permutation_value(p, xh + yy + 1u);
    const std::uint32_t next_xy = permutation_value(p, nxh + yy);
    const std::uint32_t next_xy_next = permutation_value(p, nxh + yy + 1u);
    // Rows are numbered x + 2y + 4z, each term 1 on the far side of the cell, so row 6 is corner
    // 011. The gradient calls below rely on this numbering.
    hashes[0][j] = static_cast<std::int32_t>(permutation_value(p, xy + zz));
    hashes[1][j] = static_cast<std::int32_t>(permutation_value(p, next_xy + zz));
    hashes[2][j] = static_cast<std::int32_t>(permutation_value(p, xy_next + zz));
    hashes[3][j] = static_cast<std::int32_t>(permutation_value(p, next_xy_next + zz));
    // The far z corners reuse the four y-level hashes and move just the last index by one.
    hashes[4][j] = static_cast<std::int32_t>(permutation_value(p, xy + zz + 1u));
    hashes[5][j] = static_cast<std::int32_t>(permutation_value(p, next_xy + zz + 1u));
    hashes[6][j] = static_cast<std::int32_t>(permutation_value(p, xy_next + zz + 1u));
    hashes[7][j] = static_cast<std::int32_t>(permutation_value(p, next_xy_next + zz + 1u));
  }
  const L::F x0 = L::set1(fx);
  // Offset from the far corner: a fraction of 0.25 becomes -0.75.
  const L::F x1 = L::set1(fx - 1.0);
  const L::F z0 = L::set1(fz);
  const L::F z1 = L::set1(fz - 1.0);
  const L::F smooth_x = L::set1(sx);
  const L::F smooth_z = L::set1(sz);
  // Each pass reads fy and sy and writes out at j to j + 3, so all three need N entries; N = 8
  // takes two passes.
  for (std::size_t j = 0; j < N; j += 4) {
    const L::F y0 = L::load(fy + j);
    const L::F y1 = L::sub(y0, L::set1(1.0));
    const L::F value000 = gradient_vector_inline(L::load_i32(hashes[0] + j), x0, y0, z0);
    const L::F value100 = gradient_vector_inline(L::load_i32(hashes[1] + j), x1, y0, z0);
    const L::F value010 = gradient_vector_inline(L::load_i32(hashes[2] + j), x0, y1, z0);
    const L::F value110 = gradient_vector_inline(L::load_i32(hashes[3] + j), x1, y1, z0);
    const L::F value001 = gradient_vector_inline(L::load_i32(hashes[4] + j), x0, y0, z1);
    const L::F value101 = gradient_vector_inline(L::load_i32(hashes[5] + j), x1, y0, z1);
    const L::F value011 = gradient_vector_inline(L::load_i32(hashes[6] + j), x0, y1, z1);
    const L::F value111 = gradient_vector_inline(L::load_i32(hashes[7] + j), x1, y1, z1);
    const L::F smooth_y = L::load(sy + j);
    // Four blends in x, two in y, one in z. Another axis order would round differently and lose
    // the bit-for-bit match.
    const L::F a0 = lanes::lerp<L>(smooth_x, value000, value100);
    const L::F b0 = lanes::lerp<L>(smooth_x, value010, value110);
    const L::F a1 = lanes::lerp<L>(smooth_x, value001, value101);
    const L::F b1 = lanes::lerp<L>(smooth_x, value011, value111);
    const L::F c0 = lanes::lerp<L>(smooth_y, a0, b0);
    const L::F c1 = lanes::lerp<L>(smooth_y, a1, b1);
    L::store(out + j, lanes::lerp<L>(smooth_z, c0, c1));
  }
}

}  // namespace VH_UNIT::noise::sampling
#endif
