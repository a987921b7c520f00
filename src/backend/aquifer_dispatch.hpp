#pragma once
// Kernel choice of the aquifer prepare entry point: the AVX2 kernel when the processor has AVX2,
// else the portable one. Both give the same materials, deferred list and candidates.
#include <cstdint>

#include "vornhalite/exports.hpp"
#include "aquifer/cell.hpp"
#include "backend/unit.hpp"
#include "cpu_features/cpu_features.hpp"

namespace VH_UNIT::backend::aquifer_dispatch {

// False on failure; else `deferred_count` holds the number of deferred blocks (at most the total,
// which is also the capacity of `deferred_indices`).
inline bool prepare_cell(const double* density, std::uint64_t total, std::int64_t* candidates,
                         const std::int16_t* packed_locations, std::uint64_t location_count,
                         const std::int32_t* fluid_levels, const std::int8_t* fluid_types,
                         std::int32_t global_fluid_level, std::int8_t global_fluid_type,
                         std::int32_t min_grid_x, std::int32_t min_grid_y, std::int32_t min_grid_z,
                         std::int32_t grid_size_x, std::int32_t grid_size_z, std::int32_t base_x,
                         std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
                         std::uint64_t height, std::int32_t* deferred_indices,
                         std::int8_t* materials, std::uint64_t& deferred_count) {
  if (vornhalite_has_avx2() != 0) {
    const std::uint64_t count = vornhalite_prepare_aquifer_cell_avx2(
        density, candidates, packed_locations, location_count, fluid_levels, fluid_types,
        global_fluid_level, global_fluid_type, min_grid_x, min_grid_y, min_grid_z, grid_size_x,
        grid_size_z, base_x, base_y, base_z, width, height, deferred_indices, materials);
    if (count == ~std::uint64_t{0}) return false;
    deferred_count = count;
    return true;
  }
  return aquifer::cell::prepare_aquifer_cell_impl(
      density, total, candidates, packed_locations, location_count, fluid_levels, location_count,
      fluid_types, global_fluid_level, global_fluid_type, min_grid_x, min_grid_y, min_grid_z,
      grid_size_x, grid_size_z, base_x, base_y, base_z, width, height, deferred_indices, total,
      materials, deferred_count);
}

}  // namespace VH_UNIT::backend::aquifer_dispatch
