#pragma once
// The AVX2 blended grid as a plain exported function (Linux and macOS; internal in the Windows
// build). Callers reach it only after the AVX2 capability test.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"
#include "noise/types.hpp"

extern "C" {
// x_count * y_count * z_count blended values in grid output order into values; the first and last
// x column may come from the calling thread's column cache (bit-identical to computing them).
VH_EXPORT_UNIX void vornhalite_blended_noise_grid_avx2(
    const std::uint8_t* min, const std::uint8_t* max, const std::uint8_t* main,
    const vornhalite::noise::types::BlendedNoiseConfig* config, std::int32_t base_x,
    std::int32_t base_y, std::int32_t base_z, std::int32_t step_x, std::int32_t step_y,
    std::int32_t step_z, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values);
}
