/*
 * Forwards each call to an inline kernel of the same build unit, giving those kernels ordinary
 * functions that can be declared and called by name. A search has to succeed first; its state is
 * then moved in place, ranked, or used as the top row of a column window.
 */
#include "aquifer/selection.hpp"

#include "aquifer/model_impl.hpp"

namespace VH_UNIT::aquifer::selection {

bool aquifer_search(const std::uint16_t* packed_locations, std::uint64_t location_count,
                    const GridRegion& grid, std::int32_t x, std::int32_t y, std::int32_t z,
                    AquiferSearch& out) noexcept {
  return search_inline(packed_locations, location_count, grid, x, y, z, out);
}

// A cache slot records its grid cell but not the location table it was decoded from, so one cache
// must not be reused across different tables or regions.
bool aquifer_search_cached(CenterCache& cache, const std::uint16_t* packed_locations,
                           std::uint64_t location_count, const GridRegion& grid,
                           std::int32_t grid_x, std::int32_t grid_y, std::int32_t grid_z,
                           std::int32_t x, std::int32_t y, std::int32_t z,
                           AquiferSearch& out) noexcept {
  return search_cached_inline(cache, packed_locations, location_count, grid, grid_x, grid_y,
                              grid_z, x, y, z, out);
}

AquiferCandidates candidates(const AquiferSearch& search) noexcept {
  return candidates_inline(search);
}
DistancePair nearest_two_distances(const AquiferSearch& search) noexcept {
  return nearest_two_inline(search);
}
void advance_z(AquiferSearch& search) noexcept { advance_z_inline(search); }
void advance_z_by(AquiferSearch& search, std::int32_t steps) noexcept {
  advance_z_by_inline(search, steps);
}
bool advance_y_down(AquiferSearch& search, std::int32_t y) noexcept {
  return advance_y_down_inline(search, y);
}

// Three 12-bit keys need 36 bits and three 16-bit distances need 48, so each group fits one 64-bit
// word.
bool pack_aquifer_candidates(const AquiferCandidates& candidates, PackedPair& out) noexcept {
  return pack_inline(candidates, out);
}
// Takes the index word alone, so distances are not recovered.
bool unpack_aquifer_candidates(std::int64_t indices_value, std::uint64_t cache_length,
                               LocationKeys& out) noexcept {
  return unpack_inline(indices_value, cache_length, out);
}

ColumnRanks column_ranks_init(const AquiferSearch& top) noexcept {
  return column_ranks_init_inline(top);
}
bool contains(const ColumnRanks& ranks, std::int32_t grid_y, std::int32_t y) noexcept {
  return column_ranks_contains_inline(ranks, grid_y, y);
}
// Unlike a search, the ranks hold no current row, so the caller passes y; check it with contains
// first.
AquiferCandidates candidates(const ColumnRanks& ranks, std::int32_t y) noexcept {
  return column_ranks_candidates_inline(ranks, y);
}
DistancePair nearest_two_distances(const ColumnRanks& ranks, std::int32_t y) noexcept {
  return column_ranks_nearest_two_inline(ranks, y);
}

}  // namespace VH_UNIT::aquifer::selection
