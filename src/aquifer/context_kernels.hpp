// Aquifer context kernels: building and checking a context block, and whole-cell preparation
// from one. AVX2 code of the unit aquifer_context_avx2.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only. The tests
// include it under the context unit's name to reach the tiles and the lookups directly.
#include <cstdint>

#include "aquifer/context.hpp"
#include "aquifer/types.hpp"

namespace VH_UNIT::aquifer::context {

std::uint64_t aquifer_context_size(std::uint64_t count) noexcept;

bool aquifer_context_init(void* memory, std::uint64_t capacity, const std::int16_t* locations,
                          std::uint64_t count, const std::int32_t* levels,
                          const std::int8_t* types, std::int32_t min_x, std::int32_t min_y,
                          std::int32_t min_z, std::int32_t sx, std::int32_t sz) noexcept;

// Validation; on success `view` holds the header as it was read (once).
bool aquifer_context_view(const void* memory, std::uint64_t capacity,
                          vornhalite::aquifer::AquiferContextView& view) noexcept;

// The entry of grid cell (gx, gy, gz) when it lies inside the grid, below the count and is
// marked valid; else null.
const vornhalite::aquifer::AquiferContextEntry* aquifer_context_entry(
    const vornhalite::aquifer::AquiferContextView& ctx, std::int32_t gx, std::int32_t gy,
    std::int32_t gz) noexcept;

// The search state of block (x, y, z) from the entry of its grid cell (grid y `gy`); false when
// one of the entry's keys is not below the count.
bool aquifer_context_search(const vornhalite::aquifer::AquiferContextView& ctx,
                            const vornhalite::aquifer::AquiferContextEntry& entry,
                            std::int32_t gy, std::int32_t x, std::int32_t y, std::int32_t z,
                            vornhalite::aquifer::AquiferSearch& out) noexcept;

// Tile shortcuts of a 4 x 4 x 8 cell: true when all 128 materials are written, false with
// nothing written. The uniform tile picks the 32-bit tile without `short_safe`, else the 16-bit
// tile for a cell in one grid column or the 16-bit boundary tile.
bool try_context_uniform_tile(const vornhalite::aquifer::AquiferContextView& ctx,
                              std::int32_t global_level, std::int8_t global_type,
                              std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                              const double* density, std::int8_t* materials) noexcept;
bool try_context_uniform_tile_wide(const vornhalite::aquifer::AquiferContextView& ctx,
                                   std::int32_t global_level, std::int8_t global_type,
                                   std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                   const double* density, std::int8_t* materials) noexcept;
bool try_context_short_tile(const vornhalite::aquifer::AquiferContextView& ctx,
                            std::int32_t global_level, std::int8_t global_type,
                            std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                            const double* density, std::int8_t* materials) noexcept;
bool try_context_short_boundary_tile(const vornhalite::aquifer::AquiferContextView& ctx,
                                     std::int32_t global_level, std::int8_t global_type,
                                     std::int32_t base_x, std::int32_t base_y,
                                     std::int32_t base_z, const double* density,
                                     std::int8_t* materials) noexcept;

// Whole-cell preparation from a validated view (the cell arguments are checked by the caller):
// false on failure, else `deferred_count` blocks were deferred.
bool prepare_aquifer_context(const vornhalite::aquifer::AquiferContextView& ctx,
                             const double* density, std::int64_t* candidates,
                             std::int32_t global_level, std::int8_t global_type,
                             std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                             std::uint64_t width, std::uint64_t height, std::int32_t* deferred,
                             std::int8_t* materials, std::uint64_t& deferred_count) noexcept;

// The general per-block loop alone (no whole-cell exit, no tile), for the tests.
bool prepare_aquifer_context_general(const vornhalite::aquifer::AquiferContextView& ctx,
                                     const double* density, std::int64_t* candidates,
                                     std::int32_t global_level, std::int8_t global_type,
                                     std::int32_t base_x, std::int32_t base_y,
                                     std::int32_t base_z, std::uint64_t width,
                                     std::uint64_t height, std::int32_t* deferred,
                                     std::int8_t* materials,
                                     std::uint64_t& deferred_count) noexcept;

}  // namespace VH_UNIT::aquifer::context
