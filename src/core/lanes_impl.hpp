#pragma once
// Lane types of the kernels (noise, aquifer, geodes and the density interpreters): the one
// vocabulary in which kernels are written. Noise code reaches it as noise::lanes. A kernel
// written once against a lane type L runs with one element per step (`Scalar`, every unit) or a
// vector of them (`Sse2`: two f64 or four f32 lanes, every unit, SSE2 instructions only; `Avx2`,
// the AVX2 units; `Quad`, four f64 lanes in either, for the density code); all give the same bits
// because every operation here is the same single IEEE operation per lane, in the order the caller
// writes it. Where a kernel needs one particular instruction, the lane type offers it by name;
// kernels hold no raw intrinsic of their own.
//
//   f64    L::F, L::width lanes        load/store (unaligned), load_aligned/store_aligned, set1,
//                                      add, sub, mul, floor, flip_sign, select, blend
//   i32    L::I, L::width lanes        load_i32/store_i32, index, truncate_i32, floor_i32, to_f64
//   masks  L::M, one per f64 lane      less, is_nan, blend(mask, if_set, if_clear)
//   f32    L::F32, L::width_f32 lanes  load_f32/store_f32, set1_f32, add, sub, mul, flip_sign,
//                                      select, blend, is_nan (Scalar, Sse2 and Avx2)
//
// Narrower integer lanes (i16, i8), gathers, permutes and the other single instructions a kernel
// needs are declared, each with its meaning, at the end of the lane type that has them.
//
// Free functions over lanes (wrap, smoothstep, lerp, add_scaled) follow core::math's operation
// order.
#include <emmintrin.h>
#if VH_UNIT_AVX2
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <climits>

#include "core/math.hpp"

namespace VH_UNIT::core::lanes {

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
  static F load_aligned(const double* p) { return *p; }
  static void store_aligned(double* p, F v) { *p = v; }

  // Masks: one bool per lane.
  using M = bool;
  static M less(F a, F b) { return a < b; }
  static M is_nan(F a) { return a != a; }
  // !(a >= b) and !(a <= b): set for NaN.
  static M not_greater_equal(F a, F b) { return !(a >= b); }
  static M not_less_equal(F a, F b) { return !(a <= b); }
  static F blend(M set, F if_set, F if_clear) { return set ? if_set : if_clear; }
  // Bit j of the result is lane j of the mask.
  static unsigned mask_bits(M m) { return m ? 1u : 0u; }
  // Lane j of if_set where bit j of `bits` is set, else lane j of if_clear.
  static F blend_bits(unsigned bits, F if_set, F if_clear) { return (bits & 1u) ? if_set : if_clear; }

  // f32: one float per step.
  using F32 = float;
  static constexpr std::size_t width_f32 = 1;
  static F32 load_f32(const float* p) { return *p; }
  static void store_f32(float* p, F32 v) { *p = v; }
  static F32 set1_f32(float v) { return v; }
  static F32 add(F32 a, F32 b) { return a + b; }
  static F32 sub(F32 a, F32 b) { return a - b; }
  static F32 mul(F32 a, F32 b) { return a * b; }
  // v with its sign bit XORed with `mask` (0 or 0x80000000).
  static F32 flip_sign(F32 v, std::uint32_t mask) {
    std::uint32_t b;
    __builtin_memcpy(&b, &v, sizeof b);
    b ^= mask;
    __builtin_memcpy(&v, &b, sizeof v);
    return v;
  }
  static F32 select(bool first, F32 a, F32 b) { return first ? a : b; }
  // The bits of `kept` where `keep` has them set, else those of `other` (keep is 0 or all ones for
  // a plain choice): a choice made without a branch.
  static F32 select_bits(std::uint32_t keep, F32 kept, F32 other) {
    std::uint32_t a, b;
    __builtin_memcpy(&a, &kept, sizeof a);
    __builtin_memcpy(&b, &other, sizeof b);
    const std::uint32_t r = (a & keep) | (b & ~keep);
    F32 v;
    __builtin_memcpy(&v, &r, sizeof v);
    return v;
  }
  static bool is_nan(F32 a) { return a != a; }
  static F32 blend(bool set, F32 if_set, F32 if_clear) { return set ? if_set : if_clear; }
  // A float of the given bits.
  static F32 bits_f32(std::uint32_t bits) {
    float v;
    __builtin_memcpy(&v, &bits, sizeof v);
    return v;
  }

  // f64 bit operations, and per-lane table reads: each lane's element table[index[lane]], where
  // the indices of one group never decrease and lie within width of the first (window, then pick).
  static F and_bits(F a, F b) { return _mm_cvtsd_f64(_mm_and_pd(_mm_set_sd(a), _mm_set_sd(b))); }
  static F xor_bits(F a, F b) { return _mm_cvtsd_f64(_mm_xor_pd(_mm_set_sd(a), _mm_set_sd(b))); }
  struct Window {
    std::int32_t first;
  };
  static Window window(const std::int32_t* index) { return {index[0]}; }
  static F pick(const double* table, Window w) { return table[w.first]; }
  // Lane j is table[index[j]], for any indices.
  static F gather(const double* table, const std::int32_t* index) { return table[index[0]]; }

  // Correctly rounded division and square root, and the elements p[0], p[stride], ... as lanes.
  static F div(F a, F b) { return a / b; }
  static F sqrt(F a) { return __builtin_sqrt(a); }
  static F load_strided(const double* p, std::size_t) { return *p; }
};

// f64 in two lanes and f32 in four (SSE2, every unit).
struct Sse2 {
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
  using M = __m128d;
  static M less(F a, F b) { return _mm_cmplt_pd(a, b); }
  static unsigned mask_bits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }

  using F32 = __m128;
  using M32 = __m128;  // all bits set in a lane that is set
  static constexpr std::size_t width_f32 = 4;
  static F32 load_f32(const float* p) { return _mm_loadu_ps(p); }
  static void store_f32(float* p, F32 v) { _mm_storeu_ps(p, v); }
  static F32 set1_f32(float v) { return _mm_set1_ps(v); }
  static F32 add(F32 a, F32 b) { return _mm_add_ps(a, b); }
  static F32 sub(F32 a, F32 b) { return _mm_sub_ps(a, b); }
  static F32 mul(F32 a, F32 b) { return _mm_mul_ps(a, b); }
  static F32 flip_sign(F32 v, std::uint32_t mask) {
    return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(mask))));
  }
  static F32 select(bool first, F32 a, F32 b) { return first ? a : b; }
  static F32 select_bits(std::uint32_t keep, F32 kept, F32 other) {
    const __m128 m = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(keep)));
    return _mm_or_ps(_mm_and_ps(m, kept), _mm_andnot_ps(m, other));
  }
  static M32 is_nan(F32 a) { return _mm_cmpunord_ps(a, a); }
  static F32 blend(M32 set, F32 if_set, F32 if_clear) {
    return _mm_or_ps(_mm_and_ps(set, if_set), _mm_andnot_ps(set, if_clear));
  }
  static F32 bits_f32(std::uint32_t bits) {
    return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(bits)));
  }

  // Two 32-bit integers in the low half. There is no f64 floor (SSE2 has no rounding
  // instruction), so coordinates that need the wrap are prepared on Scalar lanes.
  using I = __m128i;
  static void store_i32(std::int32_t* p, I v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
  static I index(std::int32_t first) {
    return _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 0, 0));
  }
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
  static F and_bits(F a, F b) { return _mm_and_pd(a, b); }
  static F xor_bits(F a, F b) { return _mm_xor_pd(a, b); }
  struct Window {
    std::int32_t first;
    std::int32_t second;
  };
  static Window window(const std::int32_t* index) { return {index[0], index[1]}; }
  static F pick(const double* table, Window w) {
    return _mm_loadh_pd(_mm_load_sd(table + w.first), table + w.second);
  }
  // Lane j is table[index[j]], for any indices.
  static F gather(const double* table, const std::int32_t* index) {
    return load_pair(table + index[0], table + index[1]);
  }
  // Lane 0 from *first, lane 1 from *second.
  static F load_pair(const double* first, const double* second) {
    return _mm_loadh_pd(_mm_load_sd(first), second);
  }

  // Aligned f64 loads and stores (16 bytes).
  static F load_aligned(const double* p) { return _mm_load_pd(p); }
  static void store_aligned(double* p, F v) { _mm_store_pd(p, v); }
  // Rows t0, t1 of a 2 x 2 block as its columns: out[j] lane i = t_i lane j.
  static void transpose2(F t0, F t1, F out[2]) {
    out[0] = _mm_unpacklo_pd(t0, t1);
    out[1] = _mm_unpackhi_pd(t0, t1);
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
  static F load_aligned(const double* p) { return _mm256_load_pd(p); }
  static void store_aligned(double* p, F v) { _mm256_store_pd(p, v); }

  // Masks: all bits set in a lane that is set.
  using M = __m256d;
  static M less(F a, F b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M greater(F a, F b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static M is_nan(F a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  static M not_greater_equal(F a, F b) { return _mm256_cmp_pd(a, b, _CMP_NGE_UQ); }
  static M not_less_equal(F a, F b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
  static F blend(M set, F if_set, F if_clear) { return _mm256_blendv_pd(if_clear, if_set, set); }
  static unsigned mask_bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  // Bitwise forms on f64 lanes (sign flips and masks held as lanes).
  static F xor_bits(F a, F b) { return _mm256_xor_pd(a, b); }
  static F and_not_bits(F clear, F v) { return _mm256_andnot_pd(clear, v); }
  static F or_bits(F a, F b) { return _mm256_or_pd(a, b); }
  static F and_bits(F a, F b) { return _mm256_and_pd(a, b); }
  // Rows t0..t3 of a 4 x 4 block as its columns: out[j] lane i = t_i lane j.
  static void transpose4(F t0, F t1, F t2, F t3, F out[4]) {
    const F u0 = _mm256_unpacklo_pd(t0, t1);
    const F u1 = _mm256_unpackhi_pd(t0, t1);
    const F u2 = _mm256_unpacklo_pd(t2, t3);
    const F u3 = _mm256_unpackhi_pd(t2, t3);
    out[0] = _mm256_permute2f128_pd(u0, u2, 0x20);
    out[1] = _mm256_permute2f128_pd(u1, u3, 0x20);
    out[2] = _mm256_permute2f128_pd(u0, u2, 0x31);
    out[3] = _mm256_permute2f128_pd(u1, u3, 0x31);
  }
  static F zero() { return _mm256_setzero_pd(); }

  // i64 lanes, for per-lane flags and sign masks.
  using I64 = __m256i;
  static I64 set1_i64(std::int64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  static I64 load_i64_aligned(const std::uint64_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  template <int Bits>
  static I64 shift_left_i64(I64 v) {
    return _mm256_slli_epi64(v, Bits);
  }
  static I64 and_i64(I64 a, I64 b) { return _mm256_and_si256(a, b); }
  static I64 or_i64(I64 a, I64 b) { return _mm256_or_si256(a, b); }
  // All bits set in lane j where a[j] < b[j] (signed), or a[j] == b[j].
  static I64 less_i64(I64 a, I64 b) { return _mm256_cmpgt_epi64(b, a); }
  static I64 equal_i64(I64 a, I64 b) { return _mm256_cmpeq_epi64(a, b); }
  // The same 256 bits as f64 lanes.
  static F as_f64(I64 v) { return _mm256_castsi256_pd(v); }

  // i32 lanes (one per f64 lane) and their widening to i64.
  static I set1_i32(std::int32_t v) { return _mm_set1_epi32(v); }
  static I load_i32_aligned(const std::int32_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static I and_i32(I a, I b) { return _mm_and_si128(a, b); }
  static I or_i32(I a, I b) { return _mm_or_si128(a, b); }
  template <int Bits>
  static I shift_right_i32(I v) {
    return _mm_srli_epi32(v, Bits);
  }
  static I less_i32(I a, I b) { return _mm_cmplt_epi32(a, b); }
  static I equal_i32(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  // Sign- and zero-extended to 64 bits per lane.
  static I64 widen_i64(I v) { return _mm256_cvtepi32_epi64(v); }
  static I64 widen_u64(I v) { return _mm256_cvtepu32_epi64(v); }

  // i32 in eight lanes (integer keys and levels).
  using I32x8 = __m256i;
  static I32x8 set1_i32x8(std::int32_t v) { return _mm256_set1_epi32(v); }
  // The lane indices 0 .. 7.
  static I32x8 index_i32x8() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static I32x8 load_i32x8(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store_i32x8(std::int32_t* p, I32x8 v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static I32x8 add_i32x8(I32x8 a, I32x8 b) { return _mm256_add_epi32(a, b); }
  // The low 32 bits of each lane's product (wrapping).
  static I32x8 mul_low_i32x8(I32x8 a, I32x8 b) { return _mm256_mullo_epi32(a, b); }
  static I32x8 min_i32x8(I32x8 a, I32x8 b) { return _mm256_min_epi32(a, b); }
  static I32x8 max_i32x8(I32x8 a, I32x8 b) { return _mm256_max_epi32(a, b); }
  static I32x8 greater_i32x8(I32x8 a, I32x8 b) { return _mm256_cmpgt_epi32(a, b); }
  static I32x8 or_i32x8(I32x8 a, I32x8 b) { return _mm256_or_si256(a, b); }
  static I32x8 zero_i32x8() { return _mm256_setzero_si256(); }
  static bool all_zero_i32x8(I32x8 v) { return _mm256_testz_si256(v, v) != 0; }
  static I32x8 and_i32x8(I32x8 a, I32x8 b) { return _mm256_and_si256(a, b); }
  static I32x8 xor_i32x8(I32x8 a, I32x8 b) { return _mm256_xor_si256(a, b); }
  template <int Bits>
  static I32x8 shift_left_i32x8(I32x8 v) {
    return _mm256_slli_epi32(v, Bits);
  }
  template <int Bits>
  static I32x8 shift_right_i32x8(I32x8 v) {
    return _mm256_srli_epi32(v, Bits);
  }
  // Lanes where the mask lane is set are read (or written); the others read as zero and are left
  // alone, and their memory is not touched.
  static I32x8 load_i32x8_masked(const std::int32_t* p, I32x8 mask) {
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
  }
  // A 16-byte table in both 128-bit halves, and a byte lookup in it per half (the low four bits
  // of each index byte; the table is `table` itself).
  static I32x8 table16(const std::uint8_t* bytes) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
  }
  static I32x8 lookup_bytes(I32x8 table, I32x8 index) { return _mm256_shuffle_epi8(table, index); }
  static F blend_bits(unsigned bits, F if_set, F if_clear) {
    const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
    const __m256i selected = _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(bits)), lane_bits), lane_bits);
    return _mm256_blendv_pd(if_clear, if_set, _mm256_castsi256_pd(selected));
  }

  // f32 in eight lanes.
  using F32 = __m256;
  using M32 = __m256;
  static constexpr std::size_t width_f32 = 8;
  static F32 load_f32(const float* p) { return _mm256_loadu_ps(p); }
  static void store_f32(float* p, F32 v) { _mm256_storeu_ps(p, v); }
  static F32 set1_f32(float v) { return _mm256_set1_ps(v); }
  static F32 add(F32 a, F32 b) { return _mm256_add_ps(a, b); }
  static F32 sub(F32 a, F32 b) { return _mm256_sub_ps(a, b); }
  static F32 mul(F32 a, F32 b) { return _mm256_mul_ps(a, b); }
  static F32 flip_sign(F32 v, std::uint32_t mask) {
    return _mm256_xor_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(mask))));
  }
  static F32 select(bool first, F32 a, F32 b) { return first ? a : b; }
  static F32 select_bits(std::uint32_t keep, F32 kept, F32 other) {
    const __m256 m = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(keep)));
    return _mm256_or_ps(_mm256_and_ps(m, kept), _mm256_andnot_ps(m, other));
  }
  static M32 is_nan(F32 a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  static F32 blend(M32 set, F32 if_set, F32 if_clear) {
    return _mm256_blendv_ps(if_clear, if_set, set);
  }
  static F32 bits_f32(std::uint32_t bits) {
    return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(bits)));
  }
  static F32 zero_f32() { return _mm256_setzero_ps(); }
  static F32 xor_bits(F32 a, F32 b) { return _mm256_xor_ps(a, b); }
  // The same 256 bits as f32 lanes.
  static F32 as_f32(I32x8 v) { return _mm256_castsi256_ps(v); }
  // Lane j of `b` where bit j of Mask is set, else lane j of `a`.
  template <int Mask>
  static F32 blend_const(F32 a, F32 b) {
    return _mm256_blend_ps(a, b, Mask);
  }
  // Lane j is table[index[j] & 7].
  static F32 permute(F32 table, I32x8 index) { return _mm256_permutevar8x32_ps(table, index); }
  static F32 load_f32_masked(const float* p, I32x8 mask) { return _mm256_maskload_ps(p, mask); }
  static void store_f32_masked(float* p, I32x8 mask, F32 v) { _mm256_maskstore_ps(p, mask, v); }

  // One load of the four elements from lane 0's index and one permute that hands each lane its
  // own: index[lane] - index[0] must lie in 0..3.
  struct Window {
    std::int32_t first;
    __m256i order;
  };
  static Window window(const std::int32_t* index) {
    const __m128i offset = _mm_sub_epi32(load_i32(index), _mm_set1_epi32(index[0]));
    // Lane j reads the two 32-bit halves 2d and 2d + 1 of element d = offset[j].
    const __m256i twice = _mm256_slli_epi64(_mm256_cvtepi32_epi64(offset), 1);
    const __m256i high = _mm256_slli_epi64(_mm256_add_epi64(twice, _mm256_set1_epi64x(1)), 32);
    return {index[0], _mm256_or_si256(twice, high)};
  }
  static F pick(const double* table, Window w) {
    const __m256 four = _mm256_castpd_ps(_mm256_loadu_pd(table + w.first));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(four, w.order));
  }
  // Lane j is table[index[j]], for any indices inside the table (one gather).
  static F gather(const double* table, const std::int32_t* index) {
    return gather(table, load_i32(index));
  }

  // Correctly rounded division and square root, and the elements p[0], p[stride], p[2 x stride],
  // p[3 x stride] as lanes 0 .. 3.
  static F div(F a, F b) { return _mm256_div_pd(a, b); }
  static F sqrt(F a) { return _mm256_sqrt_pd(a); }
  static F load_strided(const double* p, std::size_t stride) {
    return _mm256_setr_pd(p[0], p[stride], p[2 * stride], p[3 * stride]);
  }

  // More of the i32 lanes: lanes 0 .. 7 as given, wrapping difference, and bit j of the result
  // the top bit of lane j (all ones in a lane of a comparison).
  static I32x8 setr_i32x8(std::int32_t a0, std::int32_t a1, std::int32_t a2, std::int32_t a3,
                          std::int32_t a4, std::int32_t a5, std::int32_t a6, std::int32_t a7) {
    return _mm256_setr_epi32(a0, a1, a2, a3, a4, a5, a6, a7);
  }
  static I32x8 sub_i32x8(I32x8 a, I32x8 b) { return _mm256_sub_epi32(a, b); }
  static unsigned mask_bits_i32x8(I32x8 m) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
  }
  static void store_i32x8_aligned(std::int32_t* p, I32x8 v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // Eight i16 (or, the _low4 form, four, the upper lanes zero) sign-extended to i32 lanes.
  static I32x8 load_widen_i16(const std::int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static I32x8 load_widen_i16_low4(const std::int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }

  // i16 in sixteen lanes (short squared distances); products and sums wrap.
  using I16x16 = __m256i;
  static I16x16 set1_i16x16(std::int16_t v) { return _mm256_set1_epi16(v); }
  // The lane indices 0 .. 15.
  static I16x16 index_i16x16() {
    return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  static I16x16 load_i16x16_aligned(const std::int16_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  static I16x16 add_i16x16(I16x16 a, I16x16 b) { return _mm256_add_epi16(a, b); }
  static I16x16 sub_i16x16(I16x16 a, I16x16 b) { return _mm256_sub_epi16(a, b); }
  static I16x16 mul_low_i16x16(I16x16 a, I16x16 b) { return _mm256_mullo_epi16(a, b); }
  static I16x16 min_i16x16(I16x16 a, I16x16 b) { return _mm256_min_epi16(a, b); }
  static I16x16 max_i16x16(I16x16 a, I16x16 b) { return _mm256_max_epi16(a, b); }
  static I16x16 greater_i16x16(I16x16 a, I16x16 b) { return _mm256_cmpgt_epi16(a, b); }
  static I16x16 and_i16x16(I16x16 a, I16x16 b) { return _mm256_and_si256(a, b); }
  template <int Bits>
  static I16x16 shift_right_i16x16(I16x16 v) {
    return _mm256_srli_epi16(v, Bits);
  }

  // i8 in sixteen lanes (a row of block materials).
  using I8x16 = __m128i;
  static I8x16 set1_i8x16(std::int8_t v) { return _mm_set1_epi8(v); }
  static I8x16 zero_i8x16() { return _mm_setzero_si128(); }
  static I8x16 and_i8x16(I8x16 a, I8x16 b) { return _mm_and_si128(a, b); }
  static I8x16 or_i8x16(I8x16 a, I8x16 b) { return _mm_or_si128(a, b); }
  // The bits of v where `clear` has none.
  static I8x16 and_not_i8x16(I8x16 clear, I8x16 v) { return _mm_andnot_si128(clear, v); }
  static void store_i8x16(std::int8_t* p, I8x16 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // All ones in byte j where bit j of the 16-bit `bits` is set, else zero.
  static I8x16 mask_i8x16(unsigned bits) {
    const __m128i m = _mm_set1_epi16(static_cast<short>(bits));
    const __m128i spread =
        _mm_shuffle_epi8(m, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i each = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, each), each);
  }
  // Lanes 0 .. 15 narrowed to bytes with signed saturation (a comparison's all ones stay so).
  static I8x16 narrow_i8x16(I16x16 v) {
    return _mm_packs_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }

  // Per-lane reads: lane j is table[index[j]]; every index must lie inside the table.
  // (The masked form with a zero source is the same instruction; the plain one draws a false
  // maybe-uninitialized warning from g++ 12.)
  static F gather(const double* table, I index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, all, 8);
  }
  // i64 lanes from four scalars (lane 0 first), and logical right shifts of them.
  static I64 from_i64(std::uint64_t l0, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3) {
    return _mm256_setr_epi64x(static_cast<long long>(l0), static_cast<long long>(l1),
                              static_cast<long long>(l2), static_cast<long long>(l3));
  }

  template <int Bits>
  static I64 shift_right_i64(I64 v) {
    return _mm256_srli_epi64(v, Bits);
  }
  // Byte-wise compares of the same 256 bits: 0xff in each byte where a > b (signed) or a == b.
  static I64 greater_i8(I64 a, I64 b) { return _mm256_cmpgt_epi8(a, b); }
  static I64 equal_i8(I64 a, I64 b) { return _mm256_cmpeq_epi8(a, b); }
  static F set_f64(double l0, double l1, double l2, double l3) {
    return _mm256_setr_pd(l0, l1, l2, l3);
  }
  // Lane j is table[d] where the low three bits of the two 32-bit halves of index[j] are 2d and
  // 2d + 1 (one permute; the other bits are ignored).
  static F pick_pairs(F table, I64 index) {
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(table), index));
  }

  // Lanes 0, 1 from low[0], low[1] and lanes 2, 3 from high[0], high[1] (two 16-byte loads, each
  // 16-byte aligned).
  static F load_pairs(const double* low, const double* high) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(low)), _mm_load_pd(high), 1);
  }
};
#endif

// The widest f32 lanes of this unit.
#if VH_UNIT_AVX2
using WideF32 = Avx2;
#else
using WideF32 = Sse2;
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

// Trilinear: x first, then y, then z, as core::math::lerp3.
template <class L>
inline typename L::F lerp3(typename L::F dx, typename L::F dy, typename L::F dz,
                           typename L::F v000, typename L::F v100, typename L::F v010,
                           typename L::F v110, typename L::F v001, typename L::F v101,
                           typename L::F v011, typename L::F v111) {
  return lerp<L>(dz, lerp<L>(dy, lerp<L>(dx, v000, v100), lerp<L>(dx, v010, v110)),
                 lerp<L>(dy, lerp<L>(dx, v001, v101), lerp<L>(dx, v011, v111)));
}

// at[0 .. L::width) += (v * amplitude) * factor: a term added onto the running sums.
template <class L>
inline void add_scaled(double* at, typename L::F v, typename L::F amplitude,
                       typename L::F factor) {
  L::store(at, L::add(L::load(at), L::mul(L::mul(v, amplitude), factor)));
}

}  // namespace VH_UNIT::core::lanes

// Four doubles handled together (the four z samples of one row of a 4-wide density cell): two
// SSE2 registers in the portable unit, one 256-bit register in the AVX2 units. Every operation is
// the same single IEEE operation per lane in both forms, so a kernel written once against Quad
// gives the same bits in every unit. Density code names it density::quad.
namespace VH_UNIT::core::lanes::quad {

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

}  // namespace VH_UNIT::core::lanes::quad
