/*
 * Decodes the noise reference embedded in a density program and evaluates it as two octave sums,
 * added and scaled by one factor. Decoding comes first, since sampling trusts the addresses and
 * counts in the record without testing them again. The point path computes its value here through
 * the scalar sampler, while the grid paths pass their arguments unchanged to the dispatcher.
 */
#include "density/noise.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/dispatch.hpp"
#include "density/read.hpp"
#include "noise/grid.hpp"
#include "noise/normal.hpp"
#include "noise/octave_list.hpp"
#include "vornhalite/exports.hpp"
#include "noise/scalar.hpp"

namespace VH_UNIT::density::noise {

bool read_density_noise(const std::uint8_t* program, std::size_t length, std::size_t offset,
                        DensityNoise& noise) noexcept {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint32_t first_octaves = 0;
  std::uint32_t second_octaves = 0;
  double factor = 0.0;
  // The operands are packed without padding at 0, 8, 12, 20 and 24, an order that differs from the
  // struct's fields, so each is read separately rather than copied as one block.
  if (!read::read_program_u64(program, length, offset, first) ||
      !read::read_program_u32(program, length, offset + 8, first_octaves) ||
      !read::read_program_u64(program, length, offset + 12, second) ||
      !read::read_program_u32(program, length, offset + 20, second_octaves) ||
      !read::read_program_f64(program, length, offset + 24, factor)) {
    return false;
  }
  // A count of 0 or 32 passes, 33 fails.
  if (first == 0 || second == 0 || first_octaves > 32 || second_octaves > 32) {
    return false;
  }
  // Only the addresses are kept, so the noise data must outlive the record.
  noise.first = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(first));
  noise.second = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(second));
  noise.factor = factor;
  noise.first_octaves = first_octaves;
  noise.second_octaves = second_octaves;
  return true;
}

double sample_density_noise(const DensityNoise& noise, double x, double y, double z) noexcept {
  const double k = vornhalite::noise::second_coordinate_scale;
  const double p1 = VH_UNIT::noise::scalar::perlin_value(noise.first, noise.first_octaves, x, y, z);
  const double p2 =
      VH_UNIT::noise::scalar::perlin_value(noise.second, noise.second_octaves, x * k, y * k, z * k);
  // Each octave sum is complete before this addition, so the last bits can differ from a running
  // sum. With p1 = 0.25, p2 = -0.75 and factor 2 the result is -1.
  return (p2 + p1) * noise.factor;
}

#if VH_SMALL_BATCH_UNIT
void density_normal_noise_grid(const std::uint8_t* first, std::uint32_t first_octaves,
                               const std::uint8_t* second, std::uint32_t second_octaves,
                               double value_factor, double x, double y, double z, double x_step,
                               double y_step, double* destination) noexcept {
  backend::dispatch::density_point_noise(first, first_octaves, second, second_octaves,
                                         value_factor, x, y, z, x_step, y_step, destination);
}
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// For width 4 and height 8, length is 128 and the sample ix = 1, iz = 2, iy = 3 lands at (1 * 4 +
// 2) * 8 + 3 = 51.
void density_normal_noise_grid(const std::uint8_t* first, std::uint32_t first_octaves,
                               const std::uint8_t* second, std::uint32_t second_octaves,
                               double value_factor, double x, double y, double z, double x_step,
                               double y_step, std::size_t width, std::size_t height,
                               double* values, std::size_t length) noexcept {
  backend::dispatch::density_column_noise(first, first_octaves, second, second_octaves,
                                          value_factor, x, y, z, x_step, y_step, width, height,
                                          values, length);
}
#endif

}  // namespace VH_UNIT::density::noise
