#pragma once
// Records of the aquifer model, shared by every build unit. Plain data only: the functions that
// work on them live in the unit namespaces (aquifer/selection.hpp, aquifer/material.hpp).
#include <cstdint>

namespace vornhalite::aquifer {

// An aquifer grid cell spans 16 x 12 x 16 blocks; every block competes for the centres of the
// 2 x 3 x 2 grid cells around its own.
inline constexpr int center_count = 12;
inline constexpr int center_cache_slots = 16;
// Rows of one column ranking window.
inline constexpr int column_rows = 8;
// Location keys fit in 12 bits and packed distances in 16.
inline constexpr std::uint64_t max_packed_key = 4095;
inline constexpr std::uint32_t max_packed_distance = 65535;
// Material codes (AquiferMaterial): keep, air, water, lava, plus the update flag.
inline constexpr std::int8_t material_keep = 0;
inline constexpr std::int8_t material_air = 1;
inline constexpr std::int8_t material_water = 2;
inline constexpr std::int8_t material_lava = 3;
inline constexpr std::int8_t material_update = 4;
// Requirement bits (AquiferRequirement).
inline constexpr std::int8_t requirement_barrier = 1;
inline constexpr std::int8_t requirement_water = 2;
// Global fluid types: water, lava, and water without the deep lava band.
inline constexpr std::int8_t global_water = 2;
inline constexpr std::int8_t global_lava = 3;
inline constexpr std::int8_t global_water_only = 4;
// Top of the deep lava band of global type 2.
inline constexpr std::int32_t deep_lava_level = -54;

// The host's rectangular region of aquifer grid cells: the grid cell of location key 0 and the
// extent in x and z (the extent in y follows from the length of the per-location arrays).
struct GridRegion {
  std::int32_t min_x;
  std::int32_t min_y;
  std::int32_t min_z;
  std::int32_t size_x;
  std::int32_t size_z;
};

// The three nearest centres of a block.
struct AquiferCandidates {
  std::uint64_t nearest_index;
  std::uint64_t second_index;
  std::uint64_t third_index;
  std::int32_t nearest_distance;
  std::int32_t second_distance;
  std::int32_t third_distance;
};

// Search state for one block position; moved along z or down along y inside one grid cell.
struct AquiferSearch {
  std::uint64_t indices[center_count];
  std::int32_t grid_z;
  std::int32_t grid_y;
  std::int32_t y;
  std::int32_t distances[center_count];
  std::int32_t delta_z[center_count];
  std::int32_t delta_y[center_count];
};

// One slot of the per-call centre cache: the decoded centres of one grid cell.
struct AquiferCenters {
  std::uint64_t indices[center_count];
  std::int32_t grid_x;
  std::int32_t grid_y;
  std::int32_t grid_z;
  std::int32_t x[center_count];
  std::int32_t y[center_count];
  std::int32_t z[center_count];
};

struct CenterCache {
  AquiferCenters slots[center_cache_slots];
  std::uint16_t valid;  // bit s set when slot s is filled; 0 at the start of every call
};

// Nearest-three ranking of one column over 8 rows below `top`. Rank key of a centre in row r:
// ((d_r - r^2) << 4) | (11 - site); keys are unique and order by distance, then site descending.
struct ColumnRanks {
  std::uint64_t indices[center_count];
  std::int32_t grid_y;
  std::int32_t top;
  std::int32_t keys[3][column_rows];
};

// Highest fluid level of the 12 centres around a grid cell, and their common type when all 12
// agree in level and type (else 0).
struct FluidLevelInfo {
  std::int32_t maximum;
  std::int8_t uniform_type;
};

struct DistancePair {
  std::int32_t first;
  std::int32_t second;
};

struct PackedPair {
  std::uint64_t indices;
  std::uint64_t distances;
};

struct LocationKeys {
  std::uint64_t nearest;
  std::uint64_t second;
  std::uint64_t third;
};

}  // namespace vornhalite::aquifer
