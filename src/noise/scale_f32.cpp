#include "noise/scale_f32.hpp"

#include <emmintrin.h>
#if VH_UNIT_AVX2
#include <immintrin.h>
#endif

#include "backend/unit.hpp"

namespace VH_UNIT::noise::scale {

// Every element is one independent product, so the vector widths give the same bits as the scalar
// tail.
void scale_f32_values(float* values, std::size_t count, float factor) noexcept {
  std::size_t i = 0;
#if VH_UNIT_AVX2
  const __m256 f8 = _mm256_set1_ps(factor);
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_ps(values + i, _mm256_mul_ps(_mm256_loadu_ps(values + i), f8));
  }
#endif
  const __m128 f4 = _mm_set1_ps(factor);
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(values + i, _mm_mul_ps(_mm_loadu_ps(values + i), f4));
  }
  for (; i < count; ++i) {
    values[i] = values[i] * factor;
  }
}

}  // namespace VH_UNIT::noise::scale
