#pragma once
// Four doubles handled together: the four z samples of one row of a 4-wide cell. The portable
// unit holds them in two SSE2 registers, the AVX2 unit in one 256-bit register. Every operation is
// the same single IEEE operation per lane in both forms, so a kernel written once against Quad
// gives the same bits in both units.
#include <emmintrin.h>
#if VH_UNIT_AVX2
#include <immintrin.h>
#endif

#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::density::quad {

#if VH_UNIT_AVX2

struct Quad {
  __m256d v;
};
struct Mask {
  __m256d v;
};

inline Quad set1(double a) { return {_mm256_set1_pd(a)}; }
inline Quad set4(double a, double b, double c, double d) { return {_mm256_setr_pd(a, b, c, d)}; }
inline Quad load(const double* p) { return {_mm256_loadu_pd(p)}; }
// Four little-endian f64 at any byte address (the unaligned load may alias any type).
inline Quad load_bytes(const std::uint8_t* p) {
  return {_mm256_loadu_pd(reinterpret_cast<const double*>(p))};
}
inline void store(double* p, Quad a) { _mm256_storeu_pd(p, a.v); }
inline Quad add(Quad a, Quad b) { return {_mm256_add_pd(a.v, b.v)}; }
inline Quad sub(Quad a, Quad b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Quad mul(Quad a, Quad b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline Quad div(Quad a, Quad b) { return {_mm256_div_pd(a.v, b.v)}; }
// The instruction forms: the second operand when the lanes are equal or either is NaN.
inline Quad min_raw(Quad a, Quad b) { return {_mm256_min_pd(a.v, b.v)}; }
inline Quad max_raw(Quad a, Quad b) { return {_mm256_max_pd(a.v, b.v)}; }
inline Quad abs(Quad a) {
  return {_mm256_andnot_pd(_mm256_castsi256_pd(_mm256_set1_epi64x(
                               static_cast<long long>(0x8000000000000000ull))),
                           a.v)};
}
inline Quad bit_or(Quad a, Quad b) { return {_mm256_or_pd(a.v, b.v)}; }
inline Mask less(Quad a, Quad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask less_equal(Quad a, Quad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Mask equal(Quad a, Quad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline Mask unordered(Quad a, Quad b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_UNORD_Q)}; }
inline Mask both(Mask a, Mask b) { return {_mm256_and_pd(a.v, b.v)}; }
// yes where the mask is set, else no.
inline Quad select(Mask m, Quad yes, Quad no) { return {_mm256_blendv_pd(no.v, yes.v, m.v)}; }
// One bit per lane, lane 0 in bit 0.
inline int bits(Mask m) { return _mm256_movemask_pd(m.v); }

// Lanes 2, 3, 0, 1.
inline Quad swap_halves(Quad a) { return {_mm256_permute2f128_pd(a.v, a.v, 1)}; }
// Lane K in every lane.
template <int K>
inline Quad broadcast(Quad a) {
  return {_mm256_permute4x64_pd(a.v, K * 0x55)};
}
// out[j] lane k = in[k] lane j.
inline void transpose(const Quad (&in)[4], Quad (&out)[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(in[0].v, in[1].v);
  const __m256d t1 = _mm256_unpackhi_pd(in[0].v, in[1].v);
  const __m256d t2 = _mm256_unpacklo_pd(in[2].v, in[3].v);
  const __m256d t3 = _mm256_unpackhi_pd(in[2].v, in[3].v);
  out[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
  out[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
  out[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
  out[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The smallest and the largest lane (as the instruction compares them).
inline double lowest(Quad a) {
  __m128d m = _mm_min_pd(_mm256_castpd256_pd128(a.v), _mm256_extractf128_pd(a.v, 1));
  m = _mm_min_sd(m, _mm_unpackhi_pd(m, m));
  return _mm_cvtsd_f64(m);
}
inline double highest(Quad a) {
  __m128d m = _mm_max_pd(_mm256_castpd256_pd128(a.v), _mm256_extractf128_pd(a.v, 1));
  m = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
  return _mm_cvtsd_f64(m);
}

#else

struct Quad {
  __m128d lo, hi;
};
struct Mask {
  __m128d lo, hi;
};

inline Quad set1(double a) { return {_mm_set1_pd(a), _mm_set1_pd(a)}; }
inline Quad set4(double a, double b, double c, double d) {
  return {_mm_setr_pd(a, b), _mm_setr_pd(c, d)};
}
inline Quad load(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
inline Quad load_bytes(const std::uint8_t* p) {
  return {_mm_loadu_pd(reinterpret_cast<const double*>(p)),
          _mm_loadu_pd(reinterpret_cast<const double*>(p + 16))};
}
inline void store(double* p, Quad a) {
  _mm_storeu_pd(p, a.lo);
  _mm_storeu_pd(p + 2, a.hi);
}
inline Quad add(Quad a, Quad b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
inline Quad sub(Quad a, Quad b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
inline Quad mul(Quad a, Quad b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
inline Quad div(Quad a, Quad b) { return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)}; }
inline Quad min_raw(Quad a, Quad b) { return {_mm_min_pd(a.lo, b.lo), _mm_min_pd(a.hi, b.hi)}; }
inline Quad max_raw(Quad a, Quad b) { return {_mm_max_pd(a.lo, b.lo), _mm_max_pd(a.hi, b.hi)}; }
inline Quad abs(Quad a) {
  const __m128d sign = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
  return {_mm_andnot_pd(sign, a.lo), _mm_andnot_pd(sign, a.hi)};
}
inline Quad bit_or(Quad a, Quad b) { return {_mm_or_pd(a.lo, b.lo), _mm_or_pd(a.hi, b.hi)}; }
inline Mask less(Quad a, Quad b) { return {_mm_cmplt_pd(a.lo, b.lo), _mm_cmplt_pd(a.hi, b.hi)}; }
inline Mask less_equal(Quad a, Quad b) {
  return {_mm_cmple_pd(a.lo, b.lo), _mm_cmple_pd(a.hi, b.hi)};
}
inline Mask equal(Quad a, Quad b) { return {_mm_cmpeq_pd(a.lo, b.lo), _mm_cmpeq_pd(a.hi, b.hi)}; }
inline Mask unordered(Quad a, Quad b) {
  return {_mm_cmpunord_pd(a.lo, b.lo), _mm_cmpunord_pd(a.hi, b.hi)};
}
inline Mask both(Mask a, Mask b) { return {_mm_and_pd(a.lo, b.lo), _mm_and_pd(a.hi, b.hi)}; }
inline Quad select(Mask m, Quad yes, Quad no) {
  return {_mm_or_pd(_mm_and_pd(m.lo, yes.lo), _mm_andnot_pd(m.lo, no.lo)),
          _mm_or_pd(_mm_and_pd(m.hi, yes.hi), _mm_andnot_pd(m.hi, no.hi))};
}
inline int bits(Mask m) { return _mm_movemask_pd(m.lo) | (_mm_movemask_pd(m.hi) << 2); }

inline Quad swap_halves(Quad a) { return {a.hi, a.lo}; }
template <int K>
inline Quad broadcast(Quad a) {
  const __m128d half = K < 2 ? a.lo : a.hi;
  const __m128d b = (K & 1) ? _mm_unpackhi_pd(half, half) : _mm_unpacklo_pd(half, half);
  return {b, b};
}
inline void transpose(const Quad (&in)[4], Quad (&out)[4]) {
  out[0] = {_mm_unpacklo_pd(in[0].lo, in[1].lo), _mm_unpacklo_pd(in[2].lo, in[3].lo)};
  out[1] = {_mm_unpackhi_pd(in[0].lo, in[1].lo), _mm_unpackhi_pd(in[2].lo, in[3].lo)};
  out[2] = {_mm_unpacklo_pd(in[0].hi, in[1].hi), _mm_unpacklo_pd(in[2].hi, in[3].hi)};
  out[3] = {_mm_unpackhi_pd(in[0].hi, in[1].hi), _mm_unpackhi_pd(in[2].hi, in[3].hi)};
}

inline double lowest(Quad a) {
  __m128d m = _mm_min_pd(a.lo, a.hi);
  m = _mm_min_sd(m, _mm_unpackhi_pd(m, m));
  return _mm_cvtsd_f64(m);
}
inline double highest(Quad a) {
  __m128d m = _mm_max_pd(a.lo, a.hi);
  m = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
  return _mm_cvtsd_f64(m);
}

#endif

}  // namespace VH_UNIT::density::quad
