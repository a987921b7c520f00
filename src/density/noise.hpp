// Noise references embedded in density programs (32 bytes: first address u64, first octave count
// u32, second address u64, second octave count u32, value factor f64) and the noise values the
// interpreter takes from them.
//
//   read_density_noise           decodes a reference; fails on a zero address or a count above 32
//   sample_density_noise         separate sums: (S(second at p x k) + S(first at p)) x factor
//   density_normal_noise_grid    running sum of a 1 x 1 x 1 grid (small-batch AVX2 unit): the AVX2
//                                grid export when the processor has AVX2, else the unit's one-point
//                                grid twice on a zeroed value, then the factor
//
// The record is unit-independent (guarded part); functions are declared per build unit (no guard,
// so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_DENSITY_NOISE_TYPES
#define VORNHALITE_DENSITY_NOISE_TYPES
namespace vornhalite::density::noise {

struct DensityNoise {
  const std::uint8_t* first;
  const std::uint8_t* second;
  double factor;
  std::uint32_t first_octaves;
  std::uint32_t second_octaves;
};

}  // namespace vornhalite::density::noise
#endif

namespace VH_UNIT::density::noise {

using vornhalite::density::noise::DensityNoise;

}  // namespace VH_UNIT::density::noise

#if VH_UNIT_KERNEL
namespace VH_UNIT::density::noise {

// The reference at `offset` of a program of `length` bytes into `noise`; false (and `noise`
// untouched) when any of its 32 bytes lies outside the program, an address is 0 or a count
// exceeds 32.
bool read_density_noise(const std::uint8_t* program, std::size_t length, std::size_t offset,
                        DensityNoise& noise) noexcept;

// The normal-noise value in the separate-sums form at (x, y, z).
double sample_density_noise(const DensityNoise& noise, double x, double y, double z) noexcept;

#if VH_SMALL_BATCH_UNIT
// Small-batch AVX2 unit only: the running-sum normal noise of one sample at (x, y, z) into
// *destination (x_step serves as the z step too; with one sample the steps change nothing).
void density_normal_noise_grid(const std::uint8_t* first, std::uint32_t first_octaves,
                               const std::uint8_t* second, std::uint32_t second_octaves,
                               double value_factor, double x, double y, double z, double x_step,
                               double y_step, double* destination) noexcept;
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// Portable and AVX2 units: the running-sum normal noise of a width x height x width block of
// samples (x + ix x_step, y + iy y_step, z + iz x_step) into values[(ix width + iz) height + iy]
// (lane order), `length` = width x width x height entries, every one overwritten. Asks the
// capability test on every call: the AVX2 grid export when it reports AVX2, else the unit's
// portable normal-noise grid (one plane replicated up each column for a zero y step).
void density_normal_noise_grid(const std::uint8_t* first, std::uint32_t first_octaves,
                               const std::uint8_t* second, std::uint32_t second_octaves,
                               double value_factor, double x, double y, double z, double x_step,
                               double y_step, std::size_t width, std::size_t height,
                               double* values, std::size_t length) noexcept;
#endif

}  // namespace VH_UNIT::density::noise
#endif
