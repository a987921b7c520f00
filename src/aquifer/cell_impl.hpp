#pragma once
// Inline bodies of the aquifer cell kernels: the per-block rule, the whole-cell exits and the
// prepare loop shared by the portable kernel (incremental search) and the AVX2 kernel (column
// ranking windows). Included only by unit sources.
#include <cstdint>

#include "aquifer/model_impl.hpp"

namespace VH_UNIT::aquifer::cell {

using vornhalite::aquifer::AquiferCandidates;
using vornhalite::aquifer::AquiferSearch;
using vornhalite::aquifer::CenterCache;
using vornhalite::aquifer::ColumnRanks;
using vornhalite::aquifer::DistancePair;
using vornhalite::aquifer::FluidLevelInfo;
using vornhalite::aquifer::GridRegion;
using vornhalite::aquifer::LocationKeys;
using vornhalite::aquifer::PackedPair;

// Cells have at most 1,024 blocks; the per-layer tables are sized for that.
inline constexpr std::uint64_t max_cell_blocks = 1024;

// Results of the per-block rule besides a material code.
inline constexpr int decided_fail = -1;
inline constexpr int decided_defer = -2;

// W x W x H when the cell has at most 1,024 blocks, else false.
inline bool cell_total(std::uint64_t width, std::uint64_t height, std::uint64_t& total) {
  if (width > max_cell_blocks || height > max_cell_blocks) return false;
  total = width * width * height;
  return total <= max_cell_blocks;
}

struct GlobalFluid {
  std::int32_t level;
  std::int8_t type;
  bool has_lava_boundary;
  std::int32_t lava_boundary;
};

inline GlobalFluid global_fluid(std::int32_t level, std::int8_t type) {
  GlobalFluid g{level, type, false, 0};
  g.has_lava_boundary = material::lava_boundary(level, type, g.lava_boundary);
  return g;
}

// Whether every block of the cell has x - 5, z - 5 and y + 1 inside the int range, so that the
// 64-bit box arithmetic of the whole-cell exits names the same grid cells as the per-block
// arithmetic on wrapped 32-bit coordinates. Cells that wrap take the per-block path only.
inline bool cell_coordinates_exact(std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                   std::uint64_t width, std::uint64_t height) {
  if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return false;
  const std::int64_t w = static_cast<std::int64_t>(width);
  const std::int64_t h = static_cast<std::int64_t>(height);
  return std::int64_t{base_x} - 5 >= INT32_MIN && std::int64_t{base_x} + w - 6 <= INT32_MAX &&
         std::int64_t{base_z} - 5 >= INT32_MIN && std::int64_t{base_z} + w - 6 <= INT32_MAX &&
         std::int64_t{base_y} + h <= INT32_MAX;
}

// The box of local grid cells whose centres the cell's blocks can reach, when it lies inside the
// location grid of `length` locations (64-bit, the corner key in 128-bit).
struct GridBox {
  std::int64_t min_x, max_x, min_y, max_y, min_z, max_z;
  std::uint64_t last_key;
};

inline bool cell_grid_box(const GridRegion& grid, std::int32_t base_x, std::int32_t base_y,
                          std::int32_t base_z, std::uint64_t width, std::uint64_t height,
                          std::uint64_t length, GridBox& box) {
  if (width == 0 || height == 0 || width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return false;
  const std::int64_t w = static_cast<std::int64_t>(width);
  const std::int64_t h = static_cast<std::int64_t>(height);
  box.min_x = ((std::int64_t{base_x} - 5) >> 4) - grid.min_x;
  box.max_x = ((std::int64_t{base_x} + w - 6) >> 4) - grid.min_x + 1;
  box.min_z = ((std::int64_t{base_z} - 5) >> 4) - grid.min_z;
  box.max_z = ((std::int64_t{base_z} + w - 6) >> 4) - grid.min_z + 1;
  box.min_y = arith::floor_div(std::int64_t{base_y} + 1, std::int64_t{12}) - grid.min_y - 1;
  box.max_y = arith::floor_div(std::int64_t{base_y} + h, std::int64_t{12}) + 1 - grid.min_y;
  if (box.min_x < 0 || !(box.max_x < grid.size_x)) return false;
  if (box.min_z < 0 || !(box.max_z < grid.size_z)) return false;
  if (box.min_y < 0) return false;
  const __int128 key = (static_cast<__int128>(box.max_y) * grid.size_z + box.max_z) *
                           grid.size_x + box.max_x;
  if (!(key < static_cast<__int128>(length))) return false;
  box.last_key = static_cast<std::uint64_t>(key);
  return true;
}

// --- Whole-cell fills -------------------------------------------------------------------------

inline bool all_solid_inline(const double* density, std::uint64_t count) {
  std::uint64_t i = 0;
#if VH_UNIT_AVX2
  using W = core::lanes::Avx2;
  const W::F zero = W::zero();
  for (; i + 16 <= count; i += 16) {
    const W::M a = W::greater(W::load(density + i), zero);
    const W::M b = W::greater(W::load(density + i + 4), zero);
    const W::M c = W::greater(W::load(density + i + 8), zero);
    const W::M d = W::greater(W::load(density + i + 12), zero);
    if (W::mask_bits(W::and_bits(W::and_bits(a, b), W::and_bits(c, d))) != 0xF) {
      return false;
    }
  }
#endif
  for (; i < count; ++i) {
    if (!(density[i] > 0)) return false;
  }
  return true;
}

inline bool none_solid(const double* density, std::uint64_t count) {
  std::uint64_t i = 0;
#if VH_UNIT_AVX2
  using W = core::lanes::Avx2;
  const W::F zero = W::zero();
  for (; i + 8 <= count; i += 8) {
    const W::M a = W::greater(W::load(density + i), zero);
    const W::M b = W::greater(W::load(density + i + 4), zero);
    if (W::mask_bits(W::or_bits(a, b)) != 0) return false;
  }
#endif
  for (; i < count; ++i) {
    if (density[i] > 0) return false;
  }
  return true;
}

// materials[i] = density[i] > 0 ? 0 : `open` (NaN gives `open`).
inline void fill_open_blocks(const double* density, std::int8_t* materials, std::uint64_t count,
                             std::int8_t open) {
  for (std::uint64_t i = 0; i < count; ++i) {
    materials[i] = density[i] > 0 ? std::int8_t{0} : open;
  }
}

inline void fill_air_inline(const double* density, std::int8_t* materials, std::uint64_t count) {
#if VH_UNIT_AVX2
  // A cell without any solid block is one byte fill.
  if (count >= 32 && !(density[0] > 0) && !(density[count - 1] > 0) &&
      none_solid(density, count)) {
    __builtin_memset(materials, 1, count);
    return;
  }
  using W = core::lanes::Avx2;
  const W::F zero = W::zero();
  std::uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const unsigned solid = W::mask_bits(W::greater(W::load(density + i), zero));
    // Bit j of `solid` to bit 0 of byte j: the four shifted copies do not overlap, so the
    // product is their union.
    const std::uint32_t bytes = 0x01010101u ^ ((solid * 0x00204081u) & 0x01010101u);
    __builtin_memcpy(materials + i, &bytes, 4);
  }
  fill_open_blocks(density + i, materials + i, count - i, 1);
#else
  fill_open_blocks(density, materials, count, 1);
#endif
}

// --- The per-block rule -----------------------------------------------------------------------

// Steps 5 to 11 of the rule from the block's three nearest centres: a material, decided_fail for
// a fluid type other than 2 or 3, or decided_defer when a pair needs the barrier value and
// `barrier` is null.
inline int decide_from_candidates(const AquiferCandidates& k, const std::int32_t* levels,
                                  const std::int8_t* types, std::int32_t y, double density,
                                  const GlobalFluid& global, const double* barrier) {
  const std::int32_t l1 = levels[k.nearest_index];
  const std::int32_t l2 = levels[k.second_index];
  const std::int32_t l3 = levels[k.third_index];
  std::uint8_t t1, t2, t3;
  if (!material::type_at_inline(types[k.nearest_index], l1, y, t1)) return decided_fail;
  if (!material::type_at_inline(types[k.second_index], l2, y, t2)) return decided_fail;
  if (!material::type_at_inline(types[k.third_index], l3, y, t3)) return decided_fail;
  const double s12 = material::similarity_inline(k.nearest_distance, k.second_distance);
  // Far from a boundary between aquifers.
  if (!(s12 > 0)) return t1 | material::update_flag(s12);
  // Water directly above the global lava band.
  if (t1 == 2 && global.has_lava_boundary && y == global.lava_boundary) return 6;
  const double b = barrier != nullptr ? *barrier : 0.0;
  if (barrier == nullptr && material::pressure_uses_barrier_inline(y, l1, t1, l2, t2)) {
    return decided_defer;
  }
  const double p12 = material::pressure_inline(y, l1, t1, l2, t2, b);
  if (p12 * s12 + density > 0) return 0;
  const double s13 = material::similarity_inline(k.nearest_distance, k.third_distance);
  if (s13 > 0) {
    if (barrier == nullptr && material::pressure_uses_barrier_inline(y, l1, t1, l3, t3)) {
      return decided_defer;
    }
    const double p13 = material::pressure_inline(y, l1, t1, l3, t3, b);
    if ((s13 * s12) * p13 + density > 0) return 0;
  }
  const double s23 = material::similarity_inline(k.second_distance, k.third_distance);
  if (s23 > 0) {
    if (barrier == nullptr && material::pressure_uses_barrier_inline(y, l2, t2, l3, t3)) {
      return decided_defer;
    }
    const double p23 = material::pressure_inline(y, l2, t2, l3, t3, b);
    if (density + (s12 * s23) * p23 > 0) return 0;
  }
  return t1 | 4;
}

// The requirement of an open block outside the global lava from its three nearest centres, or
// decided_fail for a fluid type other than 2 or 3.
inline int classify_from_candidates(const AquiferCandidates& k, const std::int32_t* levels,
                                    const std::int8_t* types, std::int32_t y, double density) {
  const std::int32_t l1 = levels[k.nearest_index];
  const std::int32_t l2 = levels[k.second_index];
  const std::int32_t l3 = levels[k.third_index];
  std::uint8_t t1, t2, t3;
  if (!material::type_at_inline(types[k.nearest_index], l1, y, t1)) return decided_fail;
  if (!material::type_at_inline(types[k.second_index], l2, y, t2)) return decided_fail;
  if (!material::type_at_inline(types[k.third_index], l3, y, t3)) return decided_fail;
  const double s12 = material::similarity_inline(k.nearest_distance, k.second_distance);
  if (!(s12 > 0)) return 0;
  const int water = t1 == 2 ? vornhalite::aquifer::requirement_water : 0;
  const int barrier = water | vornhalite::aquifer::requirement_barrier;
  if (material::pressure_uses_barrier_inline(y, l1, t1, l2, t2)) return barrier;
  const double p12 = material::pressure_inline(y, l1, t1, l2, t2, 0.0);
  if (p12 * s12 + density > 0) return water;
  const double s13 = material::similarity_inline(k.nearest_distance, k.third_distance);
  if (s13 > 0) {
    if (material::pressure_uses_barrier_inline(y, l1, t1, l3, t3)) return barrier;
    const double p13 = material::pressure_inline(y, l1, t1, l3, t3, 0.0);
    if ((s13 * s12) * p13 + density > 0) return water;
  }
  const double s23 = material::similarity_inline(k.second_distance, k.third_distance);
  if (s23 > 0) {
    if (material::pressure_uses_barrier_inline(y, l2, t2, l3, t3)) return barrier;
    const double p23 = material::pressure_inline(y, l2, t2, l3, t3, 0.0);
    if (density + (s12 * s23) * p23 > 0) return water;
  }
  return water;
}

// --- Prepare ----------------------------------------------------------------------------------

// The portable air box: every open block of the cell lies at least 5 above every level of the
// (at most 1,024) locations and above the global fluid, and every block has a complete
// neighbourhood, so each one is air at the "out of reach" step.
inline bool portable_air_box(const std::int32_t* levels, std::uint64_t level_count,
                             std::int32_t global_level, const GridRegion& grid,
                             std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                             std::uint64_t width, std::uint64_t height) {
  if (!(std::int64_t{base_y} >= std::int64_t{global_level} + 5)) return false;
  if (level_count == 0 || level_count > 1024 || grid.size_x < 2 || grid.size_z < 2) return false;
  std::int32_t highest = levels[0];
  for (std::uint64_t i = 1; i < level_count; ++i) highest = arith::max_i32(highest, levels[i]);
  if (!(std::int64_t{base_y} >= std::int64_t{highest} + 5)) return false;
  if (!cell_coordinates_exact(base_x, base_y, base_z, width, height)) return false;
  GridBox box;
  return cell_grid_box(grid, base_x, base_y, base_z, width, height, level_count, box);
}

// The box test of vornhalite_aquifer_air_bounds_avx2.
inline bool air_bounds_inline(const std::int32_t* levels, std::uint64_t length,
                              const GridRegion& grid, std::int32_t base_x, std::int32_t base_y,
                              std::int32_t base_z, std::uint64_t width, std::uint64_t height) {
  if (!(grid.size_z > 1) || !(grid.size_x > 1) || length == 0 || width == 0 || height == 0) {
    return false;
  }
  GridBox box;
  if (!cell_grid_box(grid, base_x, base_y, base_z, width, height, length, box)) return false;
  const std::int64_t threshold = std::int64_t{base_y} - 5;
  // Every level is at least INT_MIN, so none can lie below a lower threshold.
  if (threshold < INT32_MIN) return false;
  const std::uint64_t sx = static_cast<std::uint64_t>(grid.size_x);
  const std::uint64_t sz = static_cast<std::uint64_t>(grid.size_z);
  const std::uint64_t x0 = static_cast<std::uint64_t>(box.min_x);
  const std::uint64_t x1 = static_cast<std::uint64_t>(box.max_x);
  const std::uint64_t z0 = static_cast<std::uint64_t>(box.min_z);
  const std::uint64_t z1 = static_cast<std::uint64_t>(box.max_z);
  const std::uint64_t y0 = static_cast<std::uint64_t>(box.min_y);
  const std::uint64_t y1 = static_cast<std::uint64_t>(box.max_y);
#if VH_UNIT_AVX2
  // When one layer of the box spans at most 16 consecutive keys, the maximum of 8 or 16
  // consecutive levels per layer (a superset of the box) may already answer.
  const std::uint64_t span = (x1 - x0) + sx * (z1 - z0);
  if (span <= 15 && box.last_key + 7 < length) {
    using W = core::lanes::Avx2;
    const W::I32x8 limit = W::set1_i32x8(static_cast<std::int32_t>(threshold));
    W::I32x8 above = W::zero_i32x8();
    for (std::uint64_t y = y0; y <= y1; ++y) {
      const std::int32_t* first = levels + ((y * sz + z0) * sx + x0);
      W::I32x8 v = W::load_i32x8(first);
      if (span > 7) {
        v = W::max_i32x8(v, W::load_i32x8(first + 8));
      }
      above = W::or_i32x8(above, W::greater_i32x8(v, limit));
    }
    if (W::all_zero_i32x8(above)) return true;
  }
#endif
  for (std::uint64_t y = y0; y <= y1; ++y) {
    for (std::uint64_t z = z0; z <= z1; ++z) {
      for (std::uint64_t x = x0; x <= x1; ++x) {
        if (!(std::int64_t{levels[(y * sz + z) * sx + x]} <= threshold)) return false;
      }
    }
  }
  return true;
}

// The AVX2 kernel's air box: the box test on the levels of the cell's grid box only.
inline bool avx2_air_box(const std::int32_t* levels, std::uint64_t length,
                         std::int32_t global_level, const GridRegion& grid, std::int32_t base_x,
                         std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
                         std::uint64_t height) {
  if (width == 0 || height == 0 || length == 0) return false;
  if (!(std::int64_t{base_y} >= std::int64_t{global_level} + 5)) return false;
  if (grid.size_x < 2 || grid.size_z < 2) return false;
  if (!cell_coordinates_exact(base_x, base_y, base_z, width, height)) return false;
  return air_bounds_inline(levels, length, grid, base_x, base_y, base_z, width, height);
}

// Column search of the two prepare forms: the portable one moves one AquiferSearch down the
// column, the AVX2 one ranks 8 rows at a time.
template <bool Ranks>
struct ColumnSearch;

template <>
struct ColumnSearch<false> {
  AquiferSearch search{};
  bool present = false;
  bool find(CenterCache& cache, const std::uint16_t* packed, std::uint64_t packed_count,
            const GridRegion& grid, std::int32_t gx, std::int32_t gy, std::int32_t gz,
            std::int32_t x, std::int32_t y, std::int32_t z) {
    if (present && search.grid_y == gy && selection::advance_y_down_inline(search, y)) return true;
    present = selection::search_cached_inline(cache, packed, packed_count, grid, gx, gy, gz, x, y,
                                              z, search);
    return present;
  }
  DistancePair nearest_two(std::int32_t) const { return selection::nearest_two_inline(search); }
  AquiferCandidates candidates(std::int32_t) const {
    return selection::candidates_inline(search);
  }
};

template <>
struct ColumnSearch<true> {
  ColumnRanks ranks{};
  bool present = false;
  bool find(CenterCache& cache, const std::uint16_t* packed, std::uint64_t packed_count,
            const GridRegion& grid, std::int32_t gx, std::int32_t gy, std::int32_t gz,
            std::int32_t x, std::int32_t y, std::int32_t z) {
    if (present && selection::column_ranks_contains_inline(ranks, gy, y)) return true;
    AquiferSearch top;
    present = selection::search_cached_inline(cache, packed, packed_count, grid, gx, gy, gz, x, y,
                                              z, top);
    if (present) ranks = selection::column_ranks_init_inline(top);
    return present;
  }
  DistancePair nearest_two(std::int32_t y) const {
    return selection::column_ranks_nearest_two_inline(ranks, y);
  }
  AquiferCandidates candidates(std::int32_t y) const {
    return selection::column_ranks_candidates_inline(ranks, y);
  }
};

// Prepare: decides every block that needs no barrier value, lists the others in processing order
// (x index, z index, layers from the top) with their packed candidates. `Ranks` selects the AVX2
// form. The location count of the searches is `packed_count`, that of the level lookups
// `level_count` (the types array is as long as the levels).
template <bool Ranks>
inline bool prepare_cell(const double* density, std::int64_t* candidates,
                         const std::uint16_t* packed, std::uint64_t packed_count,
                         const std::int32_t* levels, std::uint64_t level_count,
                         const std::int8_t* types, std::int32_t global_level,
                         std::int8_t global_type, const GridRegion& grid, std::int32_t base_x,
                         std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
                         std::uint64_t height, std::int32_t* deferred, std::uint64_t capacity,
                         std::int8_t* materials, std::uint64_t& deferred_count) {
  std::uint64_t total;
  if (!cell_total(width, height, total)) return false;
  if constexpr (Ranks) {
    if (height == 0) {
      deferred_count = 0;
      return true;
    }
  }
  const std::int32_t top_y =
      arith::add(base_y, static_cast<std::int32_t>(static_cast<std::uint32_t>(height - 1)));

  // Top-row lava: every row below is lava too, unless the rows wrap past INT_MAX.
  std::uint8_t top_global;
  if (!material::global_material_inline(top_y, global_level, global_type, top_global)) {
    return false;
  }
  if (top_global == 3 && arith::last_fits(base_y, height)) {
    fill_open_blocks(density, materials, total, 3);
    deferred_count = 0;
    return true;
  }

  if constexpr (Ranks) {
    if (all_solid_inline(density, total)) {
      __builtin_memset(materials, 0, total);
      deferred_count = 0;
      return true;
    }
    if (avx2_air_box(levels, level_count, global_level, grid, base_x, base_y, base_z, width,
                     height)) {
      fill_air_inline(density, materials, total);
      deferred_count = 0;
      return true;
    }
  } else {
    if (portable_air_box(levels, level_count, global_level, grid, base_x, base_y, base_z, width,
                         height)) {
      fill_open_blocks(density, materials, total, 1);
      deferred_count = 0;
      return true;
    }
  }

  const GlobalFluid global = global_fluid(global_level, global_type);
  // Per-layer global fluid (0 = not computed) and grid y (INT_MIN = not computed).
  std::uint8_t layer_global[max_cell_blocks];
  std::int32_t layer_grid_y[max_cell_blocks];
  for (std::uint64_t yi = 0; yi < height; ++yi) {
    layer_global[yi] = 0;
    layer_grid_y[yi] = INT32_MIN;
  }
  CenterCache cache;
  cache.valid = 0;
  std::uint64_t count = 0;

  for (std::uint64_t xi = 0; xi < width; ++xi) {
    const std::int32_t x = arith::add(base_x, static_cast<std::int32_t>(xi));
    const std::int32_t gx = selection::grid_x_of(x);
    for (std::uint64_t zi = 0; zi < width; ++zi) {
      const std::int32_t z = arith::add(base_z, static_cast<std::int32_t>(zi));
      const std::int32_t gz = selection::grid_z_of(z);
      ColumnSearch<Ranks> column;
      bool memo_present = false;
      std::int32_t memo_grid_y = 0;
      FluidLevelInfo memo{0, 0};
      for (std::uint64_t yi = 0; yi < height; ++yi) {
        const std::uint64_t c = (yi * width + xi) * width + zi;
        materials[c] = 0;
        const double d = density[c];
        if (d > 0) continue;
        const std::int32_t y = arith::sub(top_y, static_cast<std::int32_t>(yi));
        std::uint8_t g = layer_global[yi];
        if (g == 0) {
          material::global_material_inline(y, global_level, global_type, g);
          layer_global[yi] = g;
        }
        if (g == 3) {
          materials[c] = 3;
          continue;
        }
        std::int32_t gy = layer_grid_y[yi];
        if (gy == INT32_MIN) {
          gy = selection::grid_y_of(y);
          layer_grid_y[yi] = gy;
        }
        if (!memo_present || memo_grid_y != gy) {
          if (!material::maximum_fluid_level_inline(levels, level_count, types, level_count, grid,
                                                    gx, gy, gz, memo)) {
            return false;
          }
          memo_present = true;
          memo_grid_y = gy;
        }
        // Out of reach of every centre around: plain air.
        if (std::int64_t{y} >= std::int64_t{memo.maximum} + 5) {
          materials[c] = 1;
          continue;
        }
        if (!column.find(cache, packed, packed_count, grid, gx, gy, gz, x, y, z)) return false;
        // A uniform neighbourhood: every fluid agrees and every pressure is 0.
        if (memo.uniform_type == 2 || memo.uniform_type == 3) {
          const DistancePair two = column.nearest_two(y);
          const int fluid = y < memo.maximum ? memo.uniform_type : 1;
          materials[c] = static_cast<std::int8_t>(
              fluid | material::update_flag(material::similarity_inline(two.first, two.second)));
          continue;
        }
        const AquiferCandidates nearest = column.candidates(y);
        const int r = decide_from_candidates(nearest, levels, types, y, d, global, nullptr);
        if (r == decided_fail) return false;
        if (r == decided_defer) {
          if (count >= capacity) return false;
          deferred[count] = static_cast<std::int32_t>(c);
          PackedPair pair;
          if (!selection::pack_inline(nearest, pair)) return false;
          candidates[2 * c] = static_cast<std::int64_t>(pair.indices);
          candidates[2 * c + 1] = static_cast<std::int64_t>(pair.distances);
          ++count;
          continue;
        }
        materials[c] = static_cast<std::int8_t>(r);
      }
    }
  }
  deferred_count = count;
  return true;
}

}  // namespace VH_UNIT::aquifer::cell
