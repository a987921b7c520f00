// The aquifer grid search: the 12 centres around a block, their nearest three, the incremental
// moves of a search, the column ranking windows and the packed form of the three nearest centres.
//
// Declarations for the build unit named by VH_UNIT; included once per unit by the tests, so no
// include guard and functions only. Absent results are reported as false.
#include <cstdint>

#include "aquifer/types.hpp"
#include "backend/unit.hpp"

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::aquifer::selection {

// The search of block (x, y, z) from scratch; false when its neighbourhood is incomplete.
bool aquifer_search(const std::uint16_t* packed_locations, std::uint64_t location_count,
                    const vornhalite::aquifer::GridRegion& grid, std::int32_t x, std::int32_t y,
                    std::int32_t z, vornhalite::aquifer::AquiferSearch& out) noexcept;

// The same through the call's centre cache; (grid_x, grid_y, grid_z) is the block's grid cell.
bool aquifer_search_cached(vornhalite::aquifer::CenterCache& cache,
                           const std::uint16_t* packed_locations, std::uint64_t location_count,
                           const vornhalite::aquifer::GridRegion& grid, std::int32_t grid_x,
                           std::int32_t grid_y, std::int32_t grid_z, std::int32_t x,
                           std::int32_t y, std::int32_t z,
                           vornhalite::aquifer::AquiferSearch& out) noexcept;

vornhalite::aquifer::AquiferCandidates candidates(
    const vornhalite::aquifer::AquiferSearch& search) noexcept;
vornhalite::aquifer::DistancePair nearest_two_distances(
    const vornhalite::aquifer::AquiferSearch& search) noexcept;
void advance_z(vornhalite::aquifer::AquiferSearch& search) noexcept;
void advance_z_by(vornhalite::aquifer::AquiferSearch& search, std::int32_t steps) noexcept;
// Moves the search down to y when y lies below it; false (and no change) otherwise.
bool advance_y_down(vornhalite::aquifer::AquiferSearch& search, std::int32_t y) noexcept;

bool pack_aquifer_candidates(const vornhalite::aquifer::AquiferCandidates& candidates,
                             vornhalite::aquifer::PackedPair& out) noexcept;
bool unpack_aquifer_candidates(std::int64_t indices_value, std::uint64_t cache_length,
                               vornhalite::aquifer::LocationKeys& out) noexcept;

// Ranking window of 8 rows from the search at its top row.
vornhalite::aquifer::ColumnRanks column_ranks_init(
    const vornhalite::aquifer::AquiferSearch& top) noexcept;
bool contains(const vornhalite::aquifer::ColumnRanks& ranks, std::int32_t grid_y,
              std::int32_t y) noexcept;
vornhalite::aquifer::AquiferCandidates candidates(const vornhalite::aquifer::ColumnRanks& ranks,
                                                  std::int32_t y) noexcept;
vornhalite::aquifer::DistancePair nearest_two_distances(
    const vornhalite::aquifer::ColumnRanks& ranks, std::int32_t y) noexcept;

}  // namespace VH_UNIT::aquifer::selection
#endif
