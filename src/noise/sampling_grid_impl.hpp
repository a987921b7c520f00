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

// Corner codes: the gradient of a corner hash h = P[i] & 15 written as R + Y, where R is entry k
// of a table of the corner's x/z offsets and Y its y offset, signed or absent:
//   h = 0..3, 8..15: R from [x, -x, z, -z], Y = y or -y (h = 0: x + y, 1: -x + y, 2: x + -y,
//                    3: -x + -y, 8: z + y, 9: z + -y, 10: -z + y, 11: -z + -y, 12: x + y,
//                    13: z + -y, 14: -x + y, 15: -z + -y);
//   h = 4..7:        R from [x + z, -x + z, x + -z, -x + -z] and no Y.
// The improved-noise gradient is u + v with u, v among these signed offsets, so R + Y is the same
// single IEEE addition (addition commutes) and R alone the same sum for h = 4..7: the bits of
// the point form, zero signs included.
//
// One 64-bit code holds a z-neighbour pair of corners, P[i] (z0) and P[i + 1] (z1), laid out for
// lane operations without any decoding: for the z0 corner the table index as a permute pair (2k in
// bits 0-2, 2k + 1 in bits 32-34), "no Y" in bit 63 and "Y negative" in bit 62; for the z1 corner
// the same four fields 4 bits further down (bits 4-6, 36-38, 59, 58), so one shift brings each
// field where the permute or a blend reads it.
inline constexpr std::uint64_t corner_code(std::uint32_t h, bool z1) {
  constexpr std::uint8_t y_entry[16] = {0, 1, 0, 1, 0, 0, 0, 0, 2, 2, 3, 3, 0, 2, 1, 3};
  const bool no_y = h >= 4 && h <= 7;
  const std::uint64_t k = no_y ? h - 4 : y_entry[h];
  const std::uint64_t negative_y = no_y ? 0 : (h < 4 ? (h >> 1) & 1u : h & 1u);
  const unsigned up = z1 ? 4 : 0;
  return ((2 * k) << up) | ((2 * k + 1) << (32 + up)) |
         (static_cast<std::uint64_t>(no_y) << (63 - up)) | (negative_y << (62 - up));
}

// The codes of the corner pairs (P[i & 255], P[(i + 1) & 255]) for i < 511, so that an index
// P[..] + (iz & 255) needs no wrap.
struct CornerCodes {
  alignas(32) std::uint64_t pairs[511];
};

inline void fill_corner_codes(CornerCodes& codes, const std::uint8_t* permutation) {
  std::uint64_t low[16], high[16];
  for (std::uint32_t h = 0; h < 16; ++h) {
    low[h] = corner_code(h, false);
    high[h] = corner_code(h, true);
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    codes.pairs[i] = low[permutation[i] & 15u] | high[permutation[(i + 1u) & 255u] & 15u];
  }
  __builtin_memcpy(codes.pairs + 256, codes.pairs, 255 * sizeof(std::uint64_t));
}

// The codes of one cell edge for four lanes (one read per lane: both z corners); codes_z is
// CornerCodes::pairs + (iz & 255), first_level the lanes' first-level hashes of the edge.
__attribute__((always_inline)) inline lanes::Avx2::I64 edge_codes4(
    const std::uint64_t* codes_z, const std::int32_t* first_level) {
  return lanes::Avx2::from_i64(codes_z[first_level[0]], codes_z[first_level[1]],
                               codes_z[first_level[2]], codes_z[first_level[3]]);
}

// The R tables of the four x/z corner classes of one column (class = x1 | z1 << 1): a = [x, -x, z,
// -z], b = [x + z, -x + z, x + -z, -x + -z].
struct CornerTables {
  lanes::Avx2::F a[4], b[4];
};

inline CornerTables corner_tables(double fx, double fz) {
  using L = lanes::Avx2;
  CornerTables t;
  for (std::size_t q = 0; q < 4; ++q) {
    const double x = (q & 1u) ? fx + -1.0 : fx;
    const double z = (q & 2u) ? fz + -1.0 : fz;
    t.a[q] = L::set_f64(x, -x, z, -z);
    t.b[q] = L::add(L::set_f64(x, -x, x, -x), L::set_f64(z, z, -z, -z));
  }
  return t;
}

// One corner of four lanes: index and the two masks already in place (bit 63 of each lane for
// the masks), y and -y its y offsets.
__attribute__((always_inline)) inline lanes::Avx2::F corner_value(
    const CornerTables& t, std::size_t q, lanes::Avx2::I64 index, lanes::Avx2::I64 no_y,
    lanes::Avx2::I64 negative_y, lanes::Avx2::F y, lanes::Avx2::F minus_y) {
  using L = lanes::Avx2;
  const L::F with_y = L::add(L::pick_pairs(t.a[q], index),
                             L::blend(L::as_f64(negative_y), minus_y, y));
  return L::blend(L::as_f64(no_y), L::pick_pairs(t.b[q], index), with_y);
}

// Improved noise at four lanes that share x and z (the column's tables, sx, sz) and have their
// own y (y0, sy) and corner pairs: codes[e] holds the codes of cell edge e (0: x0 y0, 1: x1 y0,
// 2: x0 y1, 3: x1 y1) per lane. Lerps in x, then y, then z, as the point form.
__attribute__((always_inline)) inline lanes::Avx2::F coded_sample4(
    const CornerTables& t, const lanes::Avx2::I64 (&codes)[4], lanes::Avx2::F y0,
    lanes::Avx2::F sx, lanes::Avx2::F sy, lanes::Avx2::F sz) {
  using L = lanes::Avx2;
  const L::F y1 = L::add(y0, L::set1(-1.0));
  const L::F minus_y0 = L::flip_sign(y0, lanes::sign_bit);
  const L::F minus_y1 = L::flip_sign(y1, lanes::sign_bit);
  L::F v[8];
  for (std::size_t e = 0; e < 4; ++e) {
    const L::I64 w = codes[e];
    const L::F y = (e & 2u) ? y1 : y0;
    const L::F minus_y = (e & 2u) ? minus_y1 : minus_y0;
    const std::size_t x1 = e & 1u;
    v[e] = corner_value(t, x1, w, w, L::shift_left_i64<1>(w), y, minus_y);
    v[e + 4] = corner_value(t, x1 | 2u, L::shift_right_i64<4>(w), L::shift_left_i64<4>(w),
                            L::shift_left_i64<5>(w), y, minus_y);
  }
  return lanes::lerp3<L>(sx, sy, sz, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

}  // namespace VH_UNIT::noise::sampling
#endif
