/*
 * Gives the inline point-noise bodies callable entry points, one set per build unit. Most calls
 * pass their arguments straight through; the two normal-noise functions walk a first octave list
 * at the point and a second at the point times k, and differ only in how they accumulate. No state
 * is kept between calls.
 */
#include "noise/scalar.hpp"

#include "noise/scalar_impl.hpp"

namespace VH_UNIT::noise::scalar {

double improved_noise(const std::uint8_t* permutation, double origin_x, double origin_y,
                      double origin_z, double x, double y, double z) noexcept {
  return improved_noise_inline(permutation, origin_x, origin_y, origin_z, x, y, z);
}

double add_perlin_terms(const std::uint8_t* data, std::size_t octaves, double x, double y,
                        double z, double value) noexcept {
  return add_perlin_terms_inline(data, octaves, x, y, z, value);
}

double perlin_value(const std::uint8_t* data, std::size_t octaves, double x, double y,
                    double z) noexcept {
  // The +0.0 seed is also the result for zero octaves, and it turns a lone -0.0 term into +0.0.
  return add_perlin_terms_inline(data, octaves, x, y, z, +0.0);
}

double normal_noise_value(const std::uint8_t* first, std::size_t first_count,
                          const std::uint8_t* second, std::size_t second_count,
                          double value_factor, double x, double y, double z) noexcept {
  constexpr double k = vornhalite::noise::second_coordinate_scale;
  const double s1 = add_perlin_terms_inline(first, first_count, x, y, z, +0.0);
  const double s2 = add_perlin_terms_inline(second, second_count, x * k, y * k, z * k, +0.0);
  return (s1 + s2) * value_factor;
}

double normal_noise_running_sum(const std::uint8_t* first, std::size_t first_count,
                                const std::uint8_t* second, std::size_t second_count,
                                double value_factor, double x, double y, double z) noexcept {
  constexpr double k = vornhalite::noise::second_coordinate_scale;
  double value = add_perlin_terms_inline(first, first_count, x, y, z, +0.0);
  // The first sum seeds the second walk, so each later term is rounded against the running total.
  // With a first sum of 1 and second terms 2^-53 and 2^-53, value stays 1, while
  // normal_noise_value adds the terms up first and gets 1 + 2^-52.
  value = add_perlin_terms_inline(second, second_count, x * k, y * k, z * k, value);
  return value * value_factor;
}

void perlin_grid_point(const std::uint8_t* data, std::size_t octaves, double x, double y,
                       double z, double x_step, double y_step, double z_step,
                       double coordinate_scale, double* result) noexcept {
  perlin_grid_point_inline(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                           result);
}

}  // namespace VH_UNIT::noise::scalar
