/*
 * Gives the inline fluid formulas of model_impl.hpp ordinary linkable definitions in the namespace
 * of the build unit, so callers can use them without including the inline bodies. Each function
 * passes its arguments straight on and returns what it gets; no state is kept and no check is
 * added here. The three functions with an `out` parameter leave it untouched when they return
 * false, so a caller must test the result before reading it.
 */
#include "aquifer/material.hpp"

#include "aquifer/model_impl.hpp"

namespace VH_UNIT::aquifer::material {

double aquifer_similarity(std::int32_t first_distance, std::int32_t second_distance) noexcept {
  return similarity_inline(first_distance, second_distance);
}

double aquifer_pressure(std::int32_t y, std::int32_t first_level, std::uint8_t first_type,
                        std::int32_t second_level, std::uint8_t second_type,
                        double barrier) noexcept {
  return pressure_inline(y, first_level, first_type, second_level, second_type, barrier);
}

bool aquifer_pressure_uses_barrier(std::int32_t y, std::int32_t first_level,
                                   std::uint8_t first_type, std::int32_t second_level,
                                   std::uint8_t second_type) noexcept {
  return pressure_uses_barrier_inline(y, first_level, first_type, second_level, second_type);
}

bool aquifer_type_at(std::int8_t fluid_type, std::int32_t level, std::int32_t y,
                     std::uint8_t& out) noexcept {
  return type_at_inline(fluid_type, level, y, out);
}

bool global_aquifer_material(std::int32_t y, std::int32_t fluid_level, std::int8_t fluid_type,
                             std::uint8_t& out) noexcept {
  return global_material_inline(y, fluid_level, fluid_type, out);
}

// GridRegion and FluidLevelInfo can stand unqualified because model_impl.hpp brings them into this
// same namespace with using declarations.
bool aquifer_maximum_fluid_level(const std::int32_t* levels, std::uint64_t level_count,
                                 const std::int8_t* types, std::uint64_t type_count,
                                 const GridRegion& grid, std::int32_t grid_x, std::int32_t grid_y,
                                 std::int32_t grid_z, FluidLevelInfo& out) noexcept {
  return maximum_fluid_level_inline(levels, level_count, types, type_count, grid, grid_x, grid_y,
                                    grid_z, out);
}

}  // namespace VH_UNIT::aquifer::material
