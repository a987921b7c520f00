#pragma once
// The normal-noise column of the AVX2 units as plain exported functions (Linux and macOS; internal
// in the Windows build). Callers reach them only after the AVX2 capability test.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
// The AVX2 unit's column (distinct-y blocks for steps of a lattice unit or more).
VH_EXPORT_UNIX void vornhalite_normal_noise_batch_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double y_step,
    std::size_t count, double* values);
// The small-batch AVX2 unit's column (blocks of 16 and 8 samples in one cell, for small steps).
VH_EXPORT_UNIX void vornhalite_normal_noise_batch_small_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double y_step,
    std::size_t count, double* values);
}
