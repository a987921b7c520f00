#include "features/geode.hpp"

#if VH_UNIT_AVX2
#include <immintrin.h>
#endif

#include "backend/unit.hpp"
#include "vornhalite/exports.hpp"
#include "noise/normal.hpp"
#if !VH_UNIT_AVX2
#include "jni/buffers.hpp"
#endif

namespace VH_UNIT::features::geode {
namespace {

using vornhalite::features::geode::max_size;
using vornhalite::features::geode::noise_capacity;

struct NoiseValues {
  double values[noise_capacity];
};

// Zero-initialised and trivially destructible, like the entry points' staging buffers: valid in
// threads that existed before the library was loaded. One instance per build unit.
alignas(64) thread_local NoiseValues noise_values;

// threshold + max(n x |multiplier| + |threshold|, 1.0) x (-2^-36): a tolerance that grows with
// the size of the terms, so that a density equal to the threshold up to rounding is selected.
// A NaN sum falls back to 1.0.
inline double selection_limit(double multiplier, double threshold, std::size_t records) {
  const double sum = static_cast<double>(records) * __builtin_fabs(multiplier) +
                     __builtin_fabs(threshold);
  const double widest = sum > 1.0 ? sum : 1.0;
  return threshold + widest * -0x1p-36;
}

// The density of one position, the terms in record order.
inline double position_density(const std::int32_t* points, std::size_t records, double fx,
                               double fy, double fz, double scaled) {
  double density = 0.0;
  for (std::size_t p = 0; p < records; ++p) {
    const std::int32_t* record = points + 4 * p;
    const double dx = fx - static_cast<double>(record[0]);
    const double dy = fy - static_cast<double>(record[1]);
    const double dz = fz - static_cast<double>(record[2]);
    const double distance = (((dx * dx) + (dy * dy)) + (dz * dz)) + static_cast<double>(record[3]);
    density = density + ((1.0 / __builtin_sqrt(distance)) + scaled);
  }
  return density;
}

// A request as the kernels see it.
struct Request {
  const std::uint8_t* first;
  std::size_t first_count;
  const std::uint8_t* second;
  std::size_t second_count;
  double factor;
  std::int32_t x, y, z;
  std::size_t size;
  double multiplier;
  double threshold;
  const std::int32_t* points;
  std::size_t point_length;
};

#if !VH_UNIT_AVX2

std::size_t filter(const Request& r, std::int32_t* output) {
  const std::size_t size = r.size;
  if (size == 0 || size > max_size) return 0;
  const std::size_t total = size * size * size;
  double* const noise = noise_values.values;
  noise::normal::normal_noise_grid(r.first, r.first_count, r.second, r.second_count, r.factor,
                                   static_cast<double>(r.x), static_cast<double>(r.y),
                                   static_cast<double>(r.z), 1.0, 1.0, 1.0, size, size, size,
                                   noise, total);
  const std::size_t records = r.point_length / 4;
  const double limit = selection_limit(r.multiplier, r.threshold, records);
  const std::size_t stride = size * size;
  std::size_t count = 0;
  for (std::size_t iz = 0; iz < size; ++iz) {
    for (std::size_t iy = 0; iy < size; ++iy) {
      // Noise of (ix, iy, iz) at column[ix x stride].
      const double* const column = noise + iz * size + iy;
      const std::size_t row = size * (iy + size * iz);
      const double fy = static_cast<double>(iy), fz = static_cast<double>(iz);
      for (std::size_t ix = 0; ix < size; ++ix) {
        const double scaled = column[ix * stride] * r.multiplier;
        const double density =
            position_density(r.points, records, static_cast<double>(ix), fy, fz, scaled);
        if (!(limit > density)) {
          output[count] = static_cast<std::int32_t>(row + ix);
          ++count;
        }
      }
    }
  }
  return count;
}

#else  // VH_UNIT_AVX2

std::size_t filter(const Request& r, std::int32_t* output) {
  const std::size_t size = r.size;
  if (size == 0 || size > max_size) return 0;
  const std::size_t total = size * size * size;
  double* const noise = noise_values.values;
  noise::normal::normal_noise_grid_avx2(r.first, r.first_count, r.second, r.second_count,
                                        r.factor, static_cast<double>(r.x),
                                        static_cast<double>(r.y), static_cast<double>(r.z), 1.0,
                                        1.0, 1.0, size, size, size, noise, total);
  const std::size_t records = r.point_length / 4;
  const double limit = selection_limit(r.multiplier, r.threshold, records);
  const __m256d limit4 = _mm256_set1_pd(limit);
  const __m256d multiplier4 = _mm256_set1_pd(r.multiplier);
  const __m256d one4 = _mm256_set1_pd(1.0);
  const __m256d lanes = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const __m128i lane_index = _mm_setr_epi32(0, 1, 2, 3);
  const std::size_t stride = size * size;
  const std::size_t vector_end = size & ~std::size_t{3};
  std::size_t count = 0;
  for (std::size_t iz = 0; iz < size; ++iz) {
    for (std::size_t iy = 0; iy < size; ++iy) {
      const double* const column = noise + iz * size + iy;
      const std::size_t row = size * (iy + size * iz);
      const double fy = static_cast<double>(iy), fz = static_cast<double>(iz);
      std::size_t ix = 0;
      for (; ix < vector_end; ix += 4) {
        const double* const at = column + ix * stride;
        const __m256d scaled = _mm256_mul_pd(
            _mm256_setr_pd(at[0], at[stride], at[2 * stride], at[3 * stride]), multiplier4);
        // (f64)ix + lane is exact: the lanes hold (f64)(ix + lane).
        const __m256d fx = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(ix)), lanes);
        __m256d density = _mm256_setzero_pd();
        for (std::size_t p = 0; p < records; ++p) {
          const std::int32_t* record = r.points + 4 * p;
          // dy, dz and the weight are the same for the four lanes: computed once, as the scalar
          // form computes them, and broadcast.
          const double dy = fy - static_cast<double>(record[1]);
          const double dz = fz - static_cast<double>(record[2]);
          const __m256d dy2 = _mm256_set1_pd(dy * dy);
          const __m256d dz2 = _mm256_set1_pd(dz * dz);
          const __m256d w = _mm256_set1_pd(static_cast<double>(record[3]));
          const __m256d dx = _mm256_sub_pd(fx, _mm256_set1_pd(static_cast<double>(record[0])));
          __m256d distance = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
          distance = _mm256_add_pd(distance, dz2);
          distance = _mm256_add_pd(distance, w);
          const __m256d inverse = _mm256_div_pd(one4, _mm256_sqrt_pd(distance));
          density = _mm256_add_pd(density, _mm256_add_pd(inverse, scaled));
        }
        // Lanes where limit > density fails (density >= limit, or NaN) are selected.
        const unsigned rejected =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(limit4, density, _CMP_GT_OQ)));
        unsigned selected = ~rejected & 15u;
        const std::int32_t first_index = static_cast<std::int32_t>(row + ix);
        if (selected == 15u) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(output + count),
                           _mm_add_epi32(_mm_set1_epi32(first_index), lane_index));
          count += 4;
          continue;
        }
        while (selected != 0) {
          const unsigned lane = static_cast<unsigned>(__builtin_ctz(selected));
          selected &= selected - 1;
          output[count] = first_index + static_cast<std::int32_t>(lane);
          ++count;
        }
      }
      for (; ix < size; ++ix) {
        const double scaled = column[ix * stride] * r.multiplier;
        const double density =
            position_density(r.points, records, static_cast<double>(ix), fy, fz, scaled);
        if (!(limit > density)) {
          output[count] = static_cast<std::int32_t>(row + ix);
          ++count;
        }
      }
    }
  }
  return count;
}

#endif

}  // namespace

#if VH_PORTABLE_UNIT
std::size_t candidates(const std::uint8_t* first, std::size_t first_count,
                       const std::uint8_t* second, std::size_t second_count, double factor,
                       std::int32_t x, std::int32_t y, std::int32_t z, std::size_t size,
                       double multiplier, double threshold, const std::int32_t* points,
                       std::size_t point_length) noexcept {
  return filter({first, first_count, second, second_count, factor, x, y, z, size, multiplier,
                 threshold, points, point_length},
                jni::feature_output().positions);
}
#endif

}  // namespace VH_UNIT::features::geode

#if VH_AVX2_UNIT
extern "C" std::size_t vornhalite_geode_candidates_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double factor, std::int32_t x, std::int32_t y, std::int32_t z,
    std::size_t size, double multiplier, double threshold, const std::int32_t* points,
    std::size_t point_length, std::int32_t* output) {
  return VH_UNIT::features::geode::filter({first, first_count, second, second_count, factor, x,
                                           y, z, size, multiplier, threshold, points,
                                           point_length},
                                          output);
}
#endif
