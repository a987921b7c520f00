// Fluid mathematics of the aquifer model: similarity of two distances, pressure between two
// aquifers, the fluid of one aquifer and of the global fluid at a height, and the maximum fluid
// level around a grid cell.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only.
#include <cstdint>

#include "aquifer/types.hpp"
#include "backend/unit.hpp"

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::aquifer::material {

double aquifer_similarity(std::int32_t first_distance, std::int32_t second_distance) noexcept;
double aquifer_pressure(std::int32_t y, std::int32_t first_level, std::uint8_t first_type,
                        std::int32_t second_level, std::uint8_t second_type,
                        double barrier) noexcept;
bool aquifer_pressure_uses_barrier(std::int32_t y, std::int32_t first_level,
                                   std::uint8_t first_type, std::int32_t second_level,
                                   std::uint8_t second_type) noexcept;
// The fluid of one aquifer at height y; false for a type other than 2 or 3.
bool aquifer_type_at(std::int8_t fluid_type, std::int32_t level, std::int32_t y,
                     std::uint8_t& out) noexcept;
// The global fluid at height y; false for a type other than 2, 3 or 4.
bool global_aquifer_material(std::int32_t y, std::int32_t fluid_level, std::int8_t fluid_type,
                             std::uint8_t& out) noexcept;
// False for an incomplete neighbourhood (location count = the smaller of the two lengths).
bool aquifer_maximum_fluid_level(const std::int32_t* levels, std::uint64_t level_count,
                                 const std::int8_t* types, std::uint64_t type_count,
                                 const vornhalite::aquifer::GridRegion& grid, std::int32_t grid_x,
                                 std::int32_t grid_y, std::int32_t grid_z,
                                 vornhalite::aquifer::FluidLevelInfo& out) noexcept;

}  // namespace VH_UNIT::aquifer::material
#endif
