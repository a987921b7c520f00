#pragma once
// The AVX2 normal-noise grid as a plain exported function (Linux and macOS; internal in the Windows
// build). Callers reach it only after the AVX2 capability test.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
// noise::normal::normal_noise_grid_avx2 of the AVX2 unit with the length x_count * y_count *
// z_count: writes values[0 .. length).
VH_EXPORT_UNIX void vornhalite_normal_noise_grid_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values);
}
