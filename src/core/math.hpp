#pragma once
// The arithmetic of every exact noise path. Each routine fixes its operation order: the portable
// and AVX2 paths give the same bits only because every product and sum is rounded on its own, in
// the order written here (the build forbids fused multiply-add).
#include <emmintrin.h>
#if VH_UNIT_AVX2
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::core::math {

// Little-endian f64 at any alignment.
inline double read_f64(const std::uint8_t* bytes) {
  double value;
  __builtin_memcpy(&value, bytes, sizeof value);
  return value;
}

inline std::uint32_t read_u32(const std::uint8_t* bytes) {
  std::uint32_t value;
  __builtin_memcpy(&value, bytes, sizeof value);
  return value;
}

inline std::uint64_t read_u64(const std::uint8_t* bytes) {
  std::uint64_t value;
  __builtin_memcpy(&value, bytes, sizeof value);
  return value;
}

// Rounds toward minus infinity. Exact, so any correct floor gives the same bits; the AVX2 units
// use the rounding instruction inline.
inline double floor(double v) {
#if VH_UNIT_AVX2
  const __m128d x = _mm_set_sd(v);
  return _mm_cvtsd_f64(_mm_round_sd(x, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
  return __builtin_floor(v);
#endif
}

inline float floor(float v) {
#if VH_UNIT_AVX2
  const __m128 x = _mm_set_ss(v);
  return _mm_cvtss_f32(_mm_round_ss(x, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
  return __builtin_floorf(v);
#endif
}

// The processor's truncating conversion: NaN and values outside the int range give INT_MIN.
inline std::int32_t truncate_i32(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
inline std::int32_t truncate_i32(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }

// floor(v) as a signed 32-bit integer, INT_MIN when it does not fit.
inline std::int32_t floor_int(double v) { return truncate_i32(floor(v)); }

// Brings a coordinate into [-2^24, 2^24): v - floor(v * 2^-25 + 0.5) * 2^25, each step rounded.
inline double wrap(double v) {
  double w = v * 0x1p-25;
  w = w + 0.5;
  w = floor(w);
  w = w * 33554432.0;
  return v - w;
}

// Sums of lattice integers and hashes wrap modulo 2^32; only the low 8 bits select the entry.
inline std::uint32_t permutation_value(const std::uint8_t* table, std::uint32_t index) {
  return table[index & 255u];
}

// The 16 gradients of improved noise, selected by hash & 15: each is one rounded sum of two signed
// coordinates, for example y - x as y + (-x) (a sign change is exact, and a - b equals a + (-b)).
// Rows 12 to 15 repeat four of the first twelve. Branch-free, because the hashes are random.
struct GradientRow {
  std::uint8_t first;   // coordinate index 0 = x, 1 = y, 2 = z
  std::uint8_t second;
  std::uint8_t first_negated;
  std::uint8_t second_negated;
};

inline constexpr GradientRow gradient_rows[16] = {
    {0, 1, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 1, 1},  // x+y, y-x, x-y, -x-y
    {0, 2, 0, 0}, {2, 0, 0, 1}, {0, 2, 0, 1}, {0, 2, 1, 1},  // x+z, z-x, x-z, -x-z
    {1, 2, 0, 0}, {2, 1, 0, 1}, {1, 2, 0, 1}, {1, 2, 1, 1},  // y+z, z-y, y-z, -y-z
    {0, 1, 0, 0}, {2, 1, 0, 1}, {1, 0, 0, 1}, {1, 2, 1, 1},  // x+y, z-y, y-x, -y-z
};

inline double negate_if(double v, std::uint8_t negate) {
  std::uint64_t bits;
  __builtin_memcpy(&bits, &v, sizeof bits);
  bits ^= static_cast<std::uint64_t>(negate) << 63;
  __builtin_memcpy(&v, &bits, sizeof v);
  return v;
}

inline double gradient(std::uint32_t hash, double x, double y, double z) {
  const GradientRow row = gradient_rows[hash & 15u];
  const double c[3] = {x, y, z};
  return negate_if(c[row.first], row.first_negated) + negate_if(c[row.second], row.second_negated);
}

inline double smoothstep(double t) { return ((t * 6.0 - 15.0) * t + 10.0) * ((t * t) * t); }

inline double lerp(double delta, double start, double end) { return start + delta * (end - start); }

inline double lerp2(double dx, double dy, double v00, double v10, double v01, double v11) {
  return lerp(dy, lerp(dx, v00, v10), lerp(dx, v01, v11));
}

inline double lerp3(double dx, double dy, double dz, double v000, double v100, double v010,
                    double v110, double v001, double v101, double v011, double v111) {
  return lerp(dz, lerp2(dx, dy, v000, v100, v010, v110), lerp2(dx, dy, v001, v101, v011, v111));
}

// --- helpers shared by the kernels and their caches ---

// Whether v is neither infinite nor NaN.
inline bool finite(double v) { return __builtin_isfinite(v); }

// The IEEE bits of a value.
inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}
inline std::uint32_t bits_of(float v) {
  std::uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}

// Bytewise equality of two blocks of n bytes, eight at a time and without an early exit (no libc
// call: the library imports only memcpy, memmove and memset).
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint64_t diff = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    __builtin_memcpy(&u, a + i, 8);
    __builtin_memcpy(&v, b + i, 8);
    diff |= u ^ v;
  }
  for (; i < n; ++i) {
    diff |= static_cast<std::uint64_t>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The end of the lattice run that starts at `start`: the first index after it whose integer
// differs from integer[start] (or count).
inline std::size_t run_end(const std::int32_t* integer, std::size_t start, std::size_t count) {
  std::size_t end = start + 1;
  while (end < count && integer[end] == integer[start]) ++end;
  return end;
}


}  // namespace VH_UNIT::core::math
