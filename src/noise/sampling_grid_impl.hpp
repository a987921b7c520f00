#pragma once
// Sampling forms of the mixed-y grid octave, AVX2 unit: permutation pairs and four lanes of
// improved noise whose corner hashes come from per-x tables.
#include <cstddef>
#include <cstdint>

#include "noise/lanes_impl.hpp"
#include "noise/sampling_impl.hpp"

#if VH_UNIT_AVX2
#include <immintrin.h>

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
inline __m256d blended_gradient(__m128i hash, __m256d x, __m256d y, __m256d z) {
  return gradient_vector_inline(hash, x, y, z);
}

// Improved noise at four points that share x0 = fx, x1 = fx + (-1.0), z0 = fz, z1 = fz + (-1.0),
// sx and sz, with per-lane y0 = fy, y1 = fy + (-1.0) and sy. hashes[c][j] is the hash of corner c
// (GradientCell order) of lane j.
inline __m256d blended_sample(const std::int32_t (&hashes)[8][4], double fx, const double* fy,
                              double fz, double sx, const double* sy, double sz) {
  using L = lanes::Avx2;
  const __m256d x0 = L::set1(fx);
  const __m256d x1 = L::set1(fx + -1.0);
  const __m256d z0 = L::set1(fz);
  const __m256d z1 = L::set1(fz + -1.0);
  const __m256d y0 = L::load(fy);
  const __m256d y1 = L::add(y0, L::set1(-1.0));
  auto h = [&](std::size_t c) { return L::load_i32(hashes[c]); };
  const __m256d value000 = blended_gradient(h(0), x0, y0, z0);
  const __m256d value100 = blended_gradient(h(1), x1, y0, z0);
  const __m256d value010 = blended_gradient(h(2), x0, y1, z0);
  const __m256d value110 = blended_gradient(h(3), x1, y1, z0);
  const __m256d value001 = blended_gradient(h(4), x0, y0, z1);
  const __m256d value101 = blended_gradient(h(5), x1, y0, z1);
  const __m256d value011 = blended_gradient(h(6), x0, y1, z1);
  const __m256d value111 = blended_gradient(h(7), x1, y1, z1);
  return core::math::lerp3_4(L::set1(sx), L::load(sy), L::set1(sz), value000, value100, value010,
                             value110, value001, value101, value011, value111);
}

}  // namespace VH_UNIT::noise::sampling
#endif
