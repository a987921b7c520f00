// Aquifer cell kernels: the per-block fluid decision over a cell of W x W x H blocks (at most
// 1,024), in cell output order (top layer first). prepare decides every block it can and lists the
// blocks that need the host's barrier value; evaluate decides those once the values exist; locate
// packs the three nearest centres of every open block; classify reports what each block needs.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only. The portable
// kernels are defined in the portable unit, fill_aquifer_materials_avx2 and
// prepare_aquifer_cell_avx2 in the AVX2 unit. A failing kernel may have written part of its output.
#include <cstdint>

#include "backend/unit.hpp"

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::aquifer::cell {

#if VH_PORTABLE_UNIT
// False on failure; on success `deferred_count` is the number of deferred blocks.
bool prepare_aquifer_cell_impl(const double* density, std::uint64_t density_count,
                               std::int64_t* candidates, const std::int16_t* packed_locations,
                               std::uint64_t packed_location_count,
                               const std::int32_t* fluid_levels, std::uint64_t fluid_level_count,
                               const std::int8_t* fluid_types, std::int32_t global_fluid_level,
                               std::int8_t global_fluid_type, std::int32_t min_grid_x,
                               std::int32_t min_grid_y, std::int32_t min_grid_z,
                               std::int32_t grid_size_x, std::int32_t grid_size_z,
                               std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                               std::uint64_t width, std::uint64_t height,
                               std::int32_t* deferred_indices, std::uint64_t deferred_capacity,
                               std::int8_t* materials, std::uint64_t& deferred_count) noexcept;

bool evaluate_aquifer_cell(const double* density, std::uint64_t density_count,
                           const double* barrier_values, const std::int64_t* candidates,
                           const std::int32_t* fluid_levels, std::uint64_t fluid_level_count,
                           const std::int8_t* fluid_types, std::uint64_t fluid_type_count,
                           std::int32_t global_fluid_level, std::int8_t global_fluid_type,
                           std::int32_t base_y, std::uint64_t width, std::uint64_t height,
                           const std::int32_t* deferred_indices, std::uint64_t deferred_count,
                           std::int8_t* output) noexcept;

bool locate_aquifer_cell(const double* density, const std::int8_t* global_materials,
                         std::int64_t* candidates, const std::int16_t* packed_locations,
                         std::uint64_t packed_location_count, std::int32_t min_grid_x,
                         std::int32_t min_grid_y, std::int32_t min_grid_z,
                         std::int32_t grid_size_x, std::int32_t grid_size_z, std::int32_t base_x,
                         std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
                         std::uint64_t height) noexcept;

bool classify_aquifer_cell(const double* density, const std::int8_t* global_materials,
                           const std::int64_t* candidates, const std::int32_t* fluid_levels,
                           std::uint64_t fluid_level_count, const std::int8_t* fluid_types,
                           std::uint64_t fluid_type_count, std::int32_t base_y,
                           std::uint64_t width, std::uint64_t height,
                           std::int8_t* output) noexcept;
#endif

#if VH_AVX2_UNIT
// materials[i] = density[i] > 0 ? 0 : 1 (NaN gives 1). AVX2 unit.
void fill_aquifer_materials_avx2(const double* density, std::int8_t* materials,
                                 std::uint64_t count) noexcept;

// The AVX2 prepare behind vornhalite_prepare_aquifer_cell_avx2: the deferred count, or all ones
// on failure. AVX2 unit.
std::uint64_t prepare_aquifer_cell_avx2(
    const double* density, std::int64_t* candidates, const std::int16_t* packed_locations,
    std::uint64_t packed_location_count, const std::int32_t* fluid_levels,
    const std::int8_t* fluid_types, std::int32_t global_fluid_level,
    std::int8_t global_fluid_type, std::int32_t min_grid_x, std::int32_t min_grid_y,
    std::int32_t min_grid_z, std::int32_t grid_size_x, std::int32_t grid_size_z,
    std::int32_t base_x, std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
    std::uint64_t height, std::int32_t* deferred_indices, std::int8_t* materials) noexcept;
#endif

}  // namespace VH_UNIT::aquifer::cell
#endif
