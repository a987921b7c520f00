// Approximate single-precision grid noise: one octave list over a 3-D grid in f32, with lattice
// gradients from an integer hash of the lattice coordinates and a per-slot seed instead of the
// list's permutation tables, and its normal-noise combination.
//
// Declarations for the build unit named by VH_UNIT (no include guard; functions only). The
// portable and AVX2 instances give identical bits for every input.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::noise::approximate {

// Adds the octave terms of `octaves` slots of the list at `data` into `output`, which holds
// x_count x y_count x z_count values in grid output order: sample (ix, iy, iz) is element
// (ix x z_count + iz) x y_count + iy and lies at (x + ix x x_step, y + iy x y_step,
// z + iz x z_step), scaled by coordinate_scale and each slot's input factor. An axis of more than
// 256 samples is walked in pieces of at most 256, every sample at its own index, so the result is
// the one an unsplit pass would give.
void perlin_value_grid_approx(const std::uint8_t* data, std::size_t octaves, float x, float y,
                              float z, float x_step, float y_step, float z_step,
                              float coordinate_scale, std::size_t x_count, std::size_t y_count,
                              std::size_t z_count, float* output) noexcept;

// Normal noise over the grid, f32 results: zeroes the x_count x y_count x z_count values, adds the
// first list at scale 1 and the second at the f32 second-list scale (one running sum), then
// multiplies every value by (f32)value_factor. Coordinates and steps are rounded to f32 first.
// The caller keeps the total at most 4096 and each octave count at most 32.
void normal_noise_grid_approx_float(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double value_factor, double x, double y, double z,
                                    double x_step, double y_step, double z_step,
                                    std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                    float* values) noexcept;

// The same values widened exactly to f64.
void normal_noise_grid_approx(const std::uint8_t* first, std::size_t first_count,
                              const std::uint8_t* second, std::size_t second_count,
                              double value_factor, double x, double y, double z, double x_step,
                              double y_step, double z_step, std::size_t x_count,
                              std::size_t y_count, std::size_t z_count, double* values) noexcept;

}  // namespace VH_UNIT::noise::approximate
#endif
