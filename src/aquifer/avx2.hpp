#pragma once
// The AVX2 aquifer kernels, exported by plain name (Linux and macOS; internal on Windows). The
// portable unit calls them only after vornhalite_has_avx2() has reported AVX2.
#include <cstdint>

#include "backend/export.hpp"

extern "C" {

// Deferred count of the cell, or all ones on failure.
VH_EXPORT_UNIX std::uint64_t vornhalite_prepare_aquifer_cell_avx2(
    const double* density, std::int64_t* candidates, const std::int16_t* packed_locations,
    std::uint64_t packed_location_count, const std::int32_t* fluid_levels,
    const std::int8_t* fluid_types, int global_fluid_level, std::int8_t global_fluid_type,
    int min_grid_x, int min_grid_y, int min_grid_z, int grid_size_x, int grid_size_z, int base_x,
    int base_y, int base_z, std::uint64_t width, std::uint64_t height,
    std::int32_t* deferred_indices, std::int8_t* materials);

// 1 when every one of the `count` values is > 0 (1 for count 0), else 0.
VH_EXPORT_UNIX int vornhalite_all_solid_avx2(const double* density, std::uint64_t count);

// 1 when the cell's grid box lies in the location grid and no level in it reaches into the cell.
VH_EXPORT_UNIX int vornhalite_aquifer_air_bounds_avx2(
    const std::int32_t* levels, std::uint64_t length, std::int32_t min_grid_x,
    std::int32_t min_grid_y, std::int32_t min_grid_z, std::int32_t grid_size_x,
    std::int32_t grid_size_z, std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
    std::uint64_t width, std::uint64_t height);

// materials[i] = density[i] > 0 ? 0 : 1 for i below count.
VH_EXPORT_UNIX void vornhalite_fill_air_avx2(const double* density, std::int8_t* materials,
                                             std::uint64_t count);
}
