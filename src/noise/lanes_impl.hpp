#pragma once
// Lane types of the noise kernels. A kernel written once against a lane type L runs with one
// double per step (`Scalar`, every unit) or four (`Avx2`, the AVX2 units); both give the same bits
// because every operation here is the same single IEEE operation per lane, in the order the caller
// writes it.
//
//   L::F           a group of L::width doubles;     L::I  the same number of 32-bit integers
//   L::load/store  unaligned access to L::width consecutive elements
#include <emmintrin.h>
#if VH_UNIT_AVX2
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <climits>

#include "core/math.hpp"

namespace VH_UNIT::noise::lanes {

inline constexpr std::uint64_t sign_bit = 0x8000000000000000ull;

struct Scalar {
  using F = double;
  using I = std::int32_t;
  static constexpr std::size_t width = 1;

  static F load(const double* p) { return *p; }
  static void store(double* p, F v) { *p = v; }
  static I load_i32(const std::int32_t* p) { return *p; }
  static void store_i32(std::int32_t* p, I v) { *p = v; }
  static F set1(double v) { return v; }
  // The lane indices first, first + 1, ... as 32-bit integers.
  static I index(std::int32_t first) { return first; }
  static F add(F a, F b) { return a + b; }
  static F sub(F a, F b) { return a - b; }
  static F mul(F a, F b) { return a * b; }
  static F floor(F a) { return core::math::floor(a); }
  static I truncate_i32(F a) { return core::math::truncate_i32(a); }
  static F to_f64(I a) { return static_cast<double>(a); }
  // core::math::floor_int without a floor call: truncation rounds toward zero, so a negative
  // non-integer needs one less. INT_MIN stands for NaN and every value out of range, as there
  // (a value in (-2^31 - 1, -2^31] truncates to INT_MIN and floors out of range or to INT_MIN).
  static I floor_i32(F v) {
    const std::int32_t t = core::math::truncate_i32(v);
    return (t != INT32_MIN && static_cast<double>(t) > v) ? t - 1 : t;
  }
  // v with its sign bit XORed with `mask` (0 or sign_bit): an exact negation or nothing.
  static F flip_sign(F v, std::uint64_t mask) {
    return _mm_cvtsd_f64(_mm_xor_pd(_mm_set_sd(v), _mm_castsi128_pd(_mm_cvtsi64_si128(
                                                       static_cast<long long>(mask)))));
  }
  static F select(bool first, F a, F b) { return first ? a : b; }
  // Bitwise AND and XOR of the two doubles' bit patterns.
  static F bits_and(F a, F b) { return _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(a), _mm_set_sd(b))); }
  static F bits_xor(F a, F b) { return _mm_cvtsd_f64(_mm_xor_pd(_mm_set_sd(a), _mm_set_sd(b))); }
  // Per-lane table reads: each lane's element table[index[lane]], where the indices of one group
  // never decrease and lie within width of the first (window, then pick).
  struct Window {
    std::int32_t first;
  };
  static Window window(const std::int32_t* index) { return {index[0]}; }
  static F pick(const double* table, Window w) { return table[w.first]; }
};

// Two doubles per step in SSE2 registers: the portable unit's wide lanes. I holds the two 32-bit
// integers in its low half. There is no floor of doubles (SSE2 has no rounding instruction), so
// coordinates that need the wrap are prepared on Scalar lanes.
struct Sse2 {
  using F = __m128d;
  using I = __m128i;
  static constexpr std::size_t width = 2;

  static F load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, F v) { _mm_storeu_pd(p, v); }
  static void store_i32(std::int32_t* p, I v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
  static F set1(double v) { return _mm_set1_pd(v); }
  static I index(std::int32_t first) {
    return _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 0, 0));
  }
  static F add(F a, F b) { return _mm_add_pd(a, b); }
  static F sub(F a, F b) { return _mm_sub_pd(a, b); }
  static F mul(F a, F b) { return _mm_mul_pd(a, b); }
  // cvttpd2dq gives INT_MIN for NaN and out-of-range lanes, like the scalar conversion.
  static I truncate_i32(F a) { return _mm_cvttpd_epi32(a); }
  static F to_f64(I a) { return _mm_cvtepi32_pd(a); }
  // Scalar::floor_i32 on both lanes: one less where truncation rounded a negative value up,
  // except where the truncation gave INT_MIN.
  static I floor_i32(F v) {
    const I t = truncate_i32(v);
    const I above = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(to_f64(t), v)),
                                      _MM_SHUFFLE(3, 3, 2, 0));
    const I in_range = _mm_xor_si128(_mm_cmpeq_epi32(t, _mm_set1_epi32(INT32_MIN)),
                                     _mm_set1_epi32(-1));
    return _mm_add_epi32(t, _mm_and_si128(above, in_range));
  }
  static F bits_and(F a, F b) { return _mm_and_pd(a, b); }
  static F bits_xor(F a, F b) { return _mm_xor_pd(a, b); }
  struct Window {
    std::int32_t first;
    std::int32_t second;
  };
  static Window window(const std::int32_t* index) { return {index[0], index[1]}; }
  static F pick(const double* table, Window w) {
    return _mm_loadh_pd(_mm_load_sd(table + w.first), table + w.second);
  }
};

#if VH_UNIT_AVX2
struct Avx2 {
  using F = __m256d;
  using I = __m128i;
  static constexpr std::size_t width = 4;

  static F load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, F v) { _mm256_storeu_pd(p, v); }
  static I load_i32(const std::int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store_i32(std::int32_t* p, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static F set1(double v) { return _mm256_set1_pd(v); }
  static I index(std::int32_t first) {
    return _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
  }
  static F add(F a, F b) { return _mm256_add_pd(a, b); }
  static F sub(F a, F b) { return _mm256_sub_pd(a, b); }
  static F mul(F a, F b) { return _mm256_mul_pd(a, b); }
  static F floor(F a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  // cvttpd2dq gives INT_MIN for NaN and out-of-range lanes, like the scalar conversion.
  static I truncate_i32(F a) { return _mm256_cvttpd_epi32(a); }
  static F to_f64(I a) { return _mm256_cvtepi32_pd(a); }
  static I floor_i32(F v) { return truncate_i32(floor(v)); }
  static F flip_sign(F v, std::uint64_t mask) {
    return _mm256_xor_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(mask))));
  }
  static F select(bool first, F a, F b) { return first ? a : b; }
  static F bits_and(F a, F b) { return _mm256_and_pd(a, b); }
  static F bits_xor(F a, F b) { return _mm256_xor_pd(a, b); }
  // One load of the four elements from lane 0's index and one permute that hands each lane its
  // own: index[lane] - index[0] must lie in 0..3.
  struct Window {
    std::int32_t first;
    __m256i order;
  };
  static Window window(const std::int32_t* index) {
    const __m128i at = load_i32(index);
    const __m128i offset = _mm_sub_epi32(at, _mm_set1_epi32(index[0]));
    // Lane j reads the two 32-bit halves 2d and 2d + 1 of element d = offset[j].
    const __m256i twice = _mm256_slli_epi64(_mm256_cvtepi32_epi64(offset), 1);
    const __m256i high = _mm256_slli_epi64(_mm256_add_epi64(twice, _mm256_set1_epi64x(1)), 32);
    return {index[0], _mm256_or_si256(twice, high)};
  }
  static F pick(const double* table, Window w) {
    const __m256 four = _mm256_castpd_ps(_mm256_loadu_pd(table + w.first));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(four, w.order));
  }
};
#endif

// The widest lane type that divides N lanes evenly in this unit.
template <std::size_t N>
struct ForCount {
#if VH_UNIT_AVX2
  using type = Avx2;
#else
  using type = Scalar;
#endif
};
template <>
struct ForCount<1> {
  using type = Scalar;
};
template <>
struct ForCount<2> {
  using type = Scalar;
};
template <std::size_t N>
using For = typename ForCount<N>::type;

// core::math routines over lanes, in the same operation order.
template <class L>
inline typename L::F wrap(typename L::F v) {
  typename L::F w = L::mul(v, L::set1(0x1p-25));
  w = L::add(w, L::set1(0.5));
  w = L::floor(w);
  w = L::mul(w, L::set1(33554432.0));
  return L::sub(v, w);
}

template <class L>
inline typename L::F smoothstep(typename L::F t) {
  const typename L::F polynomial =
      L::add(L::mul(L::sub(L::mul(t, L::set1(6.0)), L::set1(15.0)), t), L::set1(10.0));
  return L::mul(polynomial, L::mul(L::mul(t, t), t));
}

template <class L>
inline typename L::F lerp(typename L::F delta, typename L::F start, typename L::F end) {
  return L::add(start, L::mul(delta, L::sub(end, start)));
}

}  // namespace VH_UNIT::noise::lanes
