#pragma once
// Sampling forms of the mixed-y grid octave, AVX2 unit: permutation pairs and four lanes of
// improved noise whose corner hashes come from per-x tables.
#include <cstddef>
#include <cstdint>

#include "noise/lanes_impl.hpp"
#include "noise/sampling_impl.hpp"

#if VH_UNIT_AVX2
namespace VH_UNIT::noise::sampling {

// A permutation with its first byte appended (pairs[256] = permutation[0]), so that one 16-bit
// read at i & 255 gives P[i] (low byte) and P[i + 1] (high byte) without a second index wrap.
struct PermutationPairs {
  std::uint8_t bytes[257];
};

inline void fill_permutation_pairs(PermutationPairs& pairs, const std::uint8_t* permutation) {
  __builtin_memcpy(pairs.bytes, permutation, 256);
  pairs.bytes[256] = permutation[0];
}

inline std::uint32_t permutation_pair(const PermutationPairs& pairs, std::uint32_t i) {
  std::uint16_t v;
  __builtin_memcpy(&v, pairs.bytes + (i & 255u), sizeof v);
  return v;
}

// The improved-noise gradient of four lanes (u, v rule on hash & 15); the same values as
// gradient_vector.
__attribute__((always_inline)) inline lanes::Avx2::F blended_gradient(lanes::Avx2::I hash,
                                                                      lanes::Avx2::F x,
                                                                      lanes::Avx2::F y,
                                                                      lanes::Avx2::F z) {
  return gradient_vector_inline(hash, x, y, z);
}

// Improved noise at four points that share x0 = fx, x1 = fx + (-1.0), z0 = fz, z1 = fz + (-1.0),
// sx and sz, with per-lane y0 = fy, y1 = fy + (-1.0) and sy. hashes[c][j] is the hash of corner c
// (GradientCell order) of lane j.
// Inlined into its callers: as a call, it and its eight gradients passed every vector through
// memory (measured).
__attribute__((always_inline)) inline lanes::Avx2::F blended_sample(
    const std::int32_t (&hashes)[8][4], double fx, const double* fy, double fz, double sx,
    const double* sy, double sz) {
  using L = lanes::Avx2;
  const L::F x0 = L::set1(fx);
  const L::F x1 = L::set1(fx + -1.0);
  const L::F z0 = L::set1(fz);
  const L::F z1 = L::set1(fz + -1.0);
  const L::F y0 = L::load(fy);
  const L::F y1 = L::add(y0, L::set1(-1.0));
  auto h = [&](std::size_t c) { return L::load_i32(hashes[c]); };
  const L::F value000 = blended_gradient(h(0), x0, y0, z0);
  const L::F value100 = blended_gradient(h(1), x1, y0, z0);
  const L::F value010 = blended_gradient(h(2), x0, y1, z0);
  const L::F value110 = blended_gradient(h(3), x1, y1, z0);
  const L::F value001 = blended_gradient(h(4), x0, y0, z1);
  const L::F value101 = blended_gradient(h(5), x1, y0, z1);
  const L::F value011 = blended_gradient(h(6), x0, y1, z1);
  const L::F value111 = blended_gradient(h(7), x1, y1, z1);
  return lanes::lerp3<L>(L::set1(sx), L::load(sy), L::set1(sz), value000, value100, value010,
                             value110, value001, value101, value011, value111);
}

// The corner hashes (& 15) of four lanes that share the x cell (x_hash = P[ix], next_x_hash =
// P[ix + 1]) and the z cell z and have their own y cells: the chain of sample_distinct_y, read
// lane by lane two neighbouring entries at a time (permutation_pair: the y and y + 1 hashes, then
// the z and z + 1 corners). corners[c] holds corner c of the four lanes, in corner order.
struct DistinctYHashes {
  lanes::Avx2::I corners[8];
};

__attribute__((always_inline)) inline DistinctYHashes distinct_y_hashes4(
    const PermutationPairs& pairs, std::int32_t x_hash, std::int32_t next_x_hash,
    const std::int32_t* y, std::int32_t z) {
  const std::uint32_t xh = static_cast<std::uint32_t>(x_hash);
  const std::uint32_t nxh = static_cast<std::uint32_t>(next_x_hash);
  const std::uint32_t zz = static_cast<std::uint32_t>(z);
  // Per lane the (z, z + 1) corner pairs of the x0 y0, x1 y0, x0 y1 and x1 y1 edges.
  alignas(16) std::int32_t edge[4][4];
  for (std::size_t j = 0; j < 4; ++j) {
    const std::uint32_t yy = static_cast<std::uint32_t>(y[j]);
    const std::uint32_t xy = permutation_pair(pairs, xh + yy);    // xy, xy_next
    const std::uint32_t nxy = permutation_pair(pairs, nxh + yy);  // next_xy, next_xy_next
    edge[0][j] = static_cast<std::int32_t>(permutation_pair(pairs, (xy & 255u) + zz));
    edge[1][j] = static_cast<std::int32_t>(permutation_pair(pairs, (nxy & 255u) + zz));
    edge[2][j] = static_cast<std::int32_t>(permutation_pair(pairs, (xy >> 8) + zz));
    edge[3][j] = static_cast<std::int32_t>(permutation_pair(pairs, (nxy >> 8) + zz));
  }
  using W = lanes::Avx2;
  const W::I fifteen = W::set1_i32(15);
  DistinctYHashes h;
  for (std::size_t e = 0; e < 4; ++e) {
    const W::I v = W::load_i32_aligned(edge[e]);
    h.corners[e] = W::and_i32(v, fifteen);
    h.corners[e + 4] = W::and_i32(W::shift_right_i32<8>(v), fifteen);
  }
  return h;
}

// gradient_vector_inline for hashes already taken & 15 and widened to 64-bit lanes; the same
// selections and the same one addition.
__attribute__((always_inline)) inline lanes::Avx2::F gradient_vector_h64(lanes::Avx2::I64 h,
                                                                        lanes::Avx2::F x,
                                                                        lanes::Avx2::F y,
                                                                        lanes::Avx2::F z) {
  using W = lanes::Avx2;
  const W::I64 sign = W::set1_i64(static_cast<std::int64_t>(lanes::sign_bit));
  const W::F u_sign = W::as_f64(W::shift_left_i64<63>(h));
  const W::F v_sign = W::as_f64(W::and_i64(W::shift_left_i64<62>(h), sign));
  const W::F below8 = W::as_f64(W::less_i64(h, W::set1_i64(8)));
  const W::F below4 = W::as_f64(W::less_i64(h, W::set1_i64(4)));
  // h | 2 is 14 exactly for h = 12 and h = 14.
  const W::F takes_x =
      W::as_f64(W::equal_i64(W::or_i64(h, W::set1_i64(2)), W::set1_i64(14)));
  const W::F u = W::blend(below8, x, y);
  const W::F v = W::blend(below4, y, W::blend(takes_x, x, z));
  return W::add(W::xor_bits(u, u_sign), W::xor_bits(v, v_sign));
}

// One octave at four lanes from their corner hashes, with the offsets, gradients and lerps of
// sample_distinct_y (x1 = fx - 1, y1 = fy - 1, z1 = fz - 1; x, then y, then z).
__attribute__((always_inline)) inline lanes::Avx2::F distinct_y_sample4(const DistinctYHashes& h,
                                                                double fx, const double* fy,
                                                                double fz, double sx,
                                                                const double* sy, double sz) {
  using L = lanes::Avx2;
  const L::F x0 = L::set1(fx);
  const L::F x1 = L::set1(fx - 1.0);
  const L::F z0 = L::set1(fz);
  const L::F z1 = L::set1(fz - 1.0);
  const L::F y0 = L::load(fy);
  const L::F y1 = L::sub(y0, L::set1(1.0));
  auto w = [&](std::size_t c) { return L::widen_u64(h.corners[c]); };
  const L::F value000 = gradient_vector_h64(w(0), x0, y0, z0);
  const L::F value100 = gradient_vector_h64(w(1), x1, y0, z0);
  const L::F value010 = gradient_vector_h64(w(2), x0, y1, z0);
  const L::F value110 = gradient_vector_h64(w(3), x1, y1, z0);
  const L::F value001 = gradient_vector_h64(w(4), x0, y0, z1);
  const L::F value101 = gradient_vector_h64(w(5), x1, y0, z1);
  const L::F value011 = gradient_vector_h64(w(6), x0, y1, z1);
  const L::F value111 = gradient_vector_h64(w(7), x1, y1, z1);
  const L::F smooth_x = L::set1(sx);
  const L::F smooth_y = L::load(sy);
  const L::F smooth_z = L::set1(sz);
  const L::F a0 = lanes::lerp<L>(smooth_x, value000, value100);
  const L::F b0 = lanes::lerp<L>(smooth_x, value010, value110);
  const L::F a1 = lanes::lerp<L>(smooth_x, value001, value101);
  const L::F b1 = lanes::lerp<L>(smooth_x, value011, value111);
  const L::F c0 = lanes::lerp<L>(smooth_y, a0, b0);
  const L::F c1 = lanes::lerp<L>(smooth_y, a1, b1);
  return lanes::lerp<L>(smooth_z, c0, c1);
}

// The permutation twice over and then its first eight bytes again: bytes[i] = P[i & 255] for
// every i < 520, so the eight bytes read at any i < 512 start with P[i & 255] and
// P[(i + 1) & 255]. An index (h & 255) + (z & 255) needs no further wrap.
struct WidePermutation {
  alignas(32) std::uint8_t bytes[520];
};

inline void fill_wide_permutation(WidePermutation& wide, const std::uint8_t* permutation) {
  __builtin_memcpy(wide.bytes, permutation, 256);
  __builtin_memcpy(wide.bytes + 256, permutation, 256);
  __builtin_memcpy(wide.bytes + 512, permutation, 8);
}

// The corner hashes (& 15, one per 64-bit lane, GradientCell corner order) of four lanes with
// their own x/y cells and one z cell: lane j's first-level hashes are xy[j] = P[P[ix] + iy],
// xy_next[j] = P[P[ix] + iy + 1], next_xy[j] = P[P[ix + 1] + iy] and next_xy_next[j]; z8 is
// iz & 255. One 8-byte read per lane and cell edge holds both of its z corners. (Four scalar
// reads per edge measured faster than one gather of four.)
struct CornerHashes4 {
  lanes::Avx2::I64 corners[8];
};

__attribute__((always_inline)) inline CornerHashes4 corner_hashes4(
    const WidePermutation& wide, const std::int32_t* xy, const std::int32_t* xy_next,
    const std::int32_t* next_xy, const std::int32_t* next_xy_next, std::uint32_t z8) {
  using W = lanes::Avx2;
  const W::I64 fifteen = W::set1_i64(15);
  auto edge = [&](const std::int32_t* first_level, std::size_t low, CornerHashes4& h) {
    auto at = [&](std::size_t j) {
      std::uint64_t v;
      __builtin_memcpy(&v, wide.bytes + (static_cast<std::uint32_t>(first_level[j]) + z8), 8);
      return v;
    };
    const W::I64 pair = W::set_i64(at(0), at(1), at(2), at(3));
    h.corners[low] = W::and_i64(pair, fifteen);
    h.corners[low + 4] = W::and_i64(W::shift_right_i64<8>(pair), fifteen);
  };
  CornerHashes4 h;
  edge(xy, 0, h);
  edge(next_xy, 1, h);
  edge(xy_next, 2, h);
  edge(next_xy_next, 3, h);
  return h;
}

// Improved noise at four lanes from their corner hashes, sharing x and z (fx, sx, fz, sz) with
// per-lane y (fy[j], sy[j]): the offsets, gradients and lerps of the point form (x1 = fx + -1.0,
// y1 = fy + -1.0, z1 = fz + -1.0; x, then y, then z).
__attribute__((always_inline)) inline lanes::Avx2::F corner_sample4(const CornerHashes4& h,
                                                                   double fx, lanes::Avx2::F y0,
                                                                   double fz, double sx,
                                                                   lanes::Avx2::F sy, double sz) {
  using L = lanes::Avx2;
  const L::F x0 = L::set1(fx);
  const L::F x1 = L::set1(fx + -1.0);
  const L::F z0 = L::set1(fz);
  const L::F z1 = L::set1(fz + -1.0);
  const L::F y1 = L::add(y0, L::set1(-1.0));
  const L::F value000 = gradient_vector_h64(h.corners[0], x0, y0, z0);
  const L::F value100 = gradient_vector_h64(h.corners[1], x1, y0, z0);
  const L::F value010 = gradient_vector_h64(h.corners[2], x0, y1, z0);
  const L::F value110 = gradient_vector_h64(h.corners[3], x1, y1, z0);
  const L::F value001 = gradient_vector_h64(h.corners[4], x0, y0, z1);
  const L::F value101 = gradient_vector_h64(h.corners[5], x1, y0, z1);
  const L::F value011 = gradient_vector_h64(h.corners[6], x0, y1, z1);
  const L::F value111 = gradient_vector_h64(h.corners[7], x1, y1, z1);
  return lanes::lerp3<L>(L::set1(sx), sy, L::set1(sz), value000, value100, value010, value110,
                         value001, value101, value011, value111);
}

}  // namespace VH_UNIT::noise::sampling
#endif
