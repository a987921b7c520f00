// Point noise: the octave sum of one octave list at one point, and the normal-noise rule.
//
// Declarations for the build unit named by VH_UNIT. Code that needs the instances of several units
// (the tests) includes this file once per unit, so it declares only functions and has no guard.
#include <cstddef>
#include <cstdint>

#include "noise/octave_list.hpp"
#include "backend/unit.hpp"

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::scalar {

// One improved-noise octave of a slot at coordinates already scaled by the slot's input factor and
// wrapped; `origin` is added here.
double improved_noise(const std::uint8_t* permutation, double origin_x, double origin_y,
                      double origin_z, double x, double y, double z) noexcept;

// The octave sum of `octaves` slots at (x, y, z); +0.0 for no slots, without reading the list.
double perlin_value(const std::uint8_t* data, std::size_t octaves, double x, double y,
                    double z) noexcept;

// Adds the octave terms of the list at (x, y, z) onto `value`, slot by slot, and returns the sum:
// perlin_value is this on +0.0, and two calls on one value give the running-sum normal noise.
double add_perlin_terms(const std::uint8_t* data, std::size_t octaves, double x, double y,
                        double z, double value) noexcept;

// Normal noise, separate sums: (S(first) + S(second at p x k)) x value_factor.
double normal_noise_value(const std::uint8_t* first, std::size_t first_count,
                          const std::uint8_t* second, std::size_t second_count,
                          double value_factor, double x, double y, double z) noexcept;

// Normal noise, running sum: one accumulator takes every term of the first list and then every
// term of the second, and is multiplied by value_factor once. This is the form the column and grid
// kernels compute.
double normal_noise_running_sum(const std::uint8_t* first, std::size_t first_count,
                                const std::uint8_t* second, std::size_t second_count,
                                double value_factor, double x, double y, double z) noexcept;

// Adds the octave terms of the 1 x 1 x 1 grid at (x, y, z) onto *result, coordinates times
// coordinate_scale: per slot, an axis is wrapped only when its scaled coordinate reaches 2^24 in
// magnitude (or is not finite), and the octave comes straight from the cell's corner hashes. A
// non-finite step makes the sample NaN, as in a grid. Two calls on one zeroed value (first list at
// scale 1, second at second_coordinate_scale) give the running-sum normal noise.
void perlin_grid_point(const std::uint8_t* data, std::size_t octaves, double x, double y,
                       double z, double x_step, double y_step, double z_step,
                       double coordinate_scale, double* result) noexcept;

}  // namespace VH_UNIT::noise::scalar
#endif
