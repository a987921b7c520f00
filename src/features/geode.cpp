#include "features/geode.hpp"

#include "backend/unit.hpp"
#include "core/lanes_impl.hpp"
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

// The box's noise in grid output order: in the AVX2 unit its grid dispatcher (with the column
// caches), in the portable unit the plain grid; both give the point form's bits.
#if VH_AVX2_UNIT
constexpr auto box_noise_grid = &noise::normal::normal_noise_grid_avx2;
#else
constexpr auto box_noise_grid = &noise::normal::normal_noise_grid;
#endif

// Positions ix = begin, begin + L::width, ... < end of one box row (iy, iz), L::width at a time
// (end - begin a multiple of it), appended to output[count ..]; returns the new count. Per lane
// the sum is the point form's: the terms in record order, each distance ((dx^2 + dy^2) + dz^2)
// + w. dy, dz and the weight are the same for every lane of a step, so they are formed once per
// record, as the point form forms them, and broadcast.
template <class L>
inline std::size_t filter_row(const Request& r, const double* column, std::size_t stride,
                              std::size_t records, double limit, std::size_t row, double fy,
                              double fz, std::size_t begin, std::size_t end, std::int32_t* output,
                              std::size_t count) {
  using F = typename L::F;
  const F limit_lanes = L::set1(limit);
  const F multiplier = L::set1(r.multiplier);
  const F one = L::set1(1.0);
  // The lane offsets 0, 1, ... as f64: (f64)ix + lane is (f64)(ix + lane) exactly.
  const F lane_offsets = L::to_f64(L::index(0));
  constexpr unsigned all = (1u << L::width) - 1u;
  for (std::size_t ix = begin; ix < end; ix += L::width) {
    const F scaled = L::mul(L::load_strided(column + ix * stride, stride), multiplier);
    const F fx = L::add(L::set1(static_cast<double>(ix)), lane_offsets);
    F density = L::set1(0.0);
    for (std::size_t p = 0; p < records; ++p) {
      const std::int32_t* record = r.points + 4 * p;
      const double dy = fy - static_cast<double>(record[1]);
      const double dz = fz - static_cast<double>(record[2]);
      const F dx = L::sub(fx, L::set1(static_cast<double>(record[0])));
      F distance = L::add(L::mul(dx, dx), L::set1(dy * dy));
      distance = L::add(distance, L::set1(dz * dz));
      distance = L::add(distance, L::set1(static_cast<double>(record[3])));
      density = L::add(density, L::add(L::div(one, L::sqrt(distance)), scaled));
    }
    // Lanes where limit > density fails (density >= limit, or NaN) are selected.
    unsigned selected = ~L::mask_bits(L::less(density, limit_lanes)) & all;
    const std::int32_t first_index = static_cast<std::int32_t>(row + ix);
    if (selected == all) {
      L::store_i32(output + count, L::index(first_index));
      count += L::width;
      continue;
    }
    while (selected != 0) {
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(selected));
      selected &= selected - 1;
      output[count] = first_index + static_cast<std::int32_t>(lane);
      ++count;
    }
  }
  return count;
}

// The unit's widest lanes over each row, the rest of the row one position at a time.
std::size_t filter(const Request& r, std::int32_t* output) {
  using L = core::lanes::For<4>;
  const std::size_t size = r.size;
  if (size == 0 || size > max_size) return 0;
  const std::size_t total = size * size * size;
  double* const noise = noise_values.values;
  box_noise_grid(r.first, r.first_count, r.second, r.second_count, r.factor,
                 static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.z), 1.0,
                 1.0, 1.0, size, size, size, noise, total);
  const std::size_t records = r.point_length / 4;
  const double limit = selection_limit(r.multiplier, r.threshold, records);
  const std::size_t stride = size * size;
  const std::size_t lane_end = size - size % L::width;
  std::size_t count = 0;
  for (std::size_t iz = 0; iz < size; ++iz) {
    for (std::size_t iy = 0; iy < size; ++iy) {
      // Noise of (ix, iy, iz) at column[ix x stride].
      const double* const column = noise + iz * size + iy;
      const std::size_t row = size * (iy + size * iz);
      const double fy = static_cast<double>(iy), fz = static_cast<double>(iz);
      count = filter_row<L>(r, column, stride, records, limit, row, fy, fz, 0, lane_end, output,
                            count);
      if constexpr (L::width > 1) {
        count = filter_row<core::lanes::Scalar>(r, column, stride, records, limit, row, fy, fz,
                                                lane_end, size, output, count);
      }
    }
  }
  return count;
}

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
