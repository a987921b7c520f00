#pragma once
// Plain exports of the AVX2 approximate grids (Linux and macOS; internal on Windows). They are
// the vornhalite_avx2 instances of noise::approximate::normal_noise_grid_approx{,_float}, for
// callers that have checked the processor.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
VH_EXPORT_UNIX void vornhalite_normal_noise_grid_approx_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values);
VH_EXPORT_UNIX void vornhalite_normal_noise_grid_approx_float_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    float* values);
}
