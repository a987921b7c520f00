/*
 * Turns the densities of a width x width x height cell into a code per point, from packed aquifer
 * locations and the fluid levels and types that go with them. The portable unit can prepare a cell
 * and settle the points listed as deferred, or run in two stages, where locate_aquifer_cell writes
 * candidate pairs and classify_aquifer_cell reads them. The AVX2 unit instantiates the same
 * prepare_cell template in its other form and adds exports with C linkage. In the portable loops
 * the points run from the top layer down, then along x, then z, and point c owns candidate words
 * 2c and 2c + 1. The stages hand over through the caller's arrays.
 */
#include "aquifer/cell.hpp"

#include "vornhalite/exports.hpp"
#include "aquifer/cell_impl.hpp"

namespace VH_UNIT::aquifer::cell {

#if VH_PORTABLE_UNIT

// The density length is left unnamed and is not passed on, so the caller must supply a density for
// every point of the cell.
bool prepare_aquifer_cell_impl(const double* density, std::uint64_t, std::int64_t* candidates,
                               const std::int16_t* packed_locations,
                               std::uint64_t packed_location_count,
                               const std::int32_t* fluid_levels, std::uint64_t fluid_level_count,
                               const std::int8_t* fluid_types, std::int32_t global_fluid_level,
                               std::int8_t global_fluid_type, std::int32_t min_grid_x,
                               std::int32_t min_grid_y, std::int32_t min_grid_z,
                               std::int32_t grid_size_x, std::int32_t grid_size_z,
                               std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                               std::uint64_t width, std::uint64_t height,
                               std::int32_t* deferred_indices, std::uint64_t deferred_capacity,
                               std::int8_t* materials, std::uint64_t& deferred_count) noexcept {
  const GridRegion grid{min_grid_x, min_grid_y, min_grid_z, grid_size_x, grid_size_z};
  // Reading the packed locations as unsigned keeps a set top bit from spreading when a value is
  // widened: 0x8000 becomes 0x00008000, not 0xFFFF8000. Signed and unsigned forms of one integer
  // type may alias, so the cast is allowed.
  return prepare_cell<false>(density, candidates,
                             reinterpret_cast<const std::uint16_t*>(packed_locations),
                             packed_location_count, fluid_levels, fluid_level_count, fluid_types,
                             global_fluid_level, global_fluid_type, grid, base_x, base_y, base_z,
                             width, height, deferred_indices, deferred_capacity, materials,
                             deferred_count);
}

// Settles only the points named in deferred_indices and leaves every other output entry as it was.
// A false result can come after some entries have already been written, so the output is then
// incomplete.
bool evaluate_aquifer_cell(const double* density, std::uint64_t density_count,
                           const double* barrier_values, const std::int64_t* candidates,
                           const std::int32_t* fluid_levels, std::uint64_t fluid_level_count,
                           const std::int8_t* fluid_types, std::uint64_t fluid_type_count,
                           std::int32_t global_fluid_level, std::int8_t global_fluid_type,
                           std::int32_t base_y, std::uint64_t width, std::uint64_t height,
                           const std::int32_t* deferred_indices, std::uint64_t deferred_count,
                           std::int8_t* output) noexcept {
  // With nothing deferred the call succeeds before any other argument is looked at, even for an
  // empty cell or a global type that would be refused below.
  if (deferred_count == 0) return true;
  if (!material::valid_global_type(global_fluid_type)) return false;
  const std::uint64_t layer = width * width;
  // No index lies inside an empty cell (and no division by zero below).
  if (layer == 0 || height == 0) return false;
  // One location index reads both the levels and the types, so the shorter array sets the limit
  // for the keys.
  const std::uint64_t cache_length = arith::min_u64(fluid_level_count, fluid_type_count);
  // Layer 0 is the highest one. With base_y -64 and height 8, top_y is -57, and y falls by one per
  // layer.
  const std::int32_t top_y =
      arith::add(base_y, static_cast<std::int32_t>(static_cast<std::uint32_t>(height - 1)));
  const GlobalFluid global = global_fluid(global_fluid_level, global_fluid_type);
  for (std::uint64_t i = 0; i < deferred_count; ++i) {
    const std::int32_t index = deferred_indices[i];
    if (index < 0) return false;
    const std::uint64_t c = static_cast<std::uint64_t>(index);
    // The quotient is the number of layers below the top. With width 16 a layer has 256 points, so
    // index 600 lies in layer 2 and, with top_y -57, at y -59. An index past the densities or
    // below the last layer ends the call.
    if (c >= density_count || c / layer >= height) return false;
    const std::int32_t y =
        arith::sub(top_y, static_cast<std::int32_t>(static_cast<std::uint32_t>(c / layer)));
    std::uint8_t g;
    material::global_material_inline(y, global_fluid_level, global_fluid_type, g);
    // Global material 3 is final and is written without reading the candidates.
    // locate_aquifer_cell skips such points too, so their pair may hold stale words.
    if (g == 3) {
      output[c] = 3;
      continue;
    }
    LocationKeys keys;
    if (!selection::unpack_inline(candidates[2 * c], cache_length, keys)) return false;
    const AquiferCandidates nearest = selection::unpacked_candidates(keys, candidates[2 * c + 1]);
    // The barrier argument is a pointer to this point's own entry in barrier_values, while density
    // is passed by value.
    const int r = decide_from_candidates(nearest, fluid_levels, fluid_types, y, density[c], global,
                                         barrier_values + c);
    // The failure code is tested before the result is narrowed to eight bits, so it cannot end up
    // in the output as a material.
    if (r == decided_fail) return false;
    output[c] = static_cast<std::int8_t>(r);
  }
  return true;
}

// Writes a candidate pair for each point whose density is not above zero and whose global material
// is 1 or 2. Pairs of all other points keep their old contents, so a reader has to skip the same
// points. After a false result, the pairs of earlier points may already be written.
bool locate_aquifer_cell(const double* density, const std::int8_t* global_materials,
                         std::int64_t* candidates, const std::int16_t* packed_locations,
                         std::uint64_t packed_location_count, std::int32_t min_grid_x,
                         std::int32_t min_grid_y, std::int32_t min_grid_z,
                         std::int32_t grid_size_x, std::int32_t grid_size_z, std::int32_t base_x,
                         std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
                         std::uint64_t height) noexcept {
  std::uint64_t total;
  // Only the verdict counts here, as total is not read again. The test stands before height - 1 is
  // formed.
  if (!cell_total(width, height, total)) return false;
  const GridRegion grid{min_grid_x, min_grid_y, min_grid_z, grid_size_x, grid_size_z};
  const std::uint16_t* packed = reinterpret_cast<const std::uint16_t*>(packed_locations);
  const std::int32_t top_y =
      arith::add(base_y, static_cast<std::int32_t>(static_cast<std::uint32_t>(height - 1)));
  for (std::uint64_t yi = 0; yi < height; ++yi) {
    const std::int32_t y = arith::sub(top_y, static_cast<std::int32_t>(yi));
    for (std::uint64_t xi = 0; xi < width; ++xi) {
      const std::int32_t x = arith::add(base_x, static_cast<std::int32_t>(xi));
      // One search per row, moved along z while the grid z stays.
      AquiferSearch search;
      // Reset for every row, so a search is never carried over to another x or y.
      bool present = false;
      std::uint64_t last_zi = 0;
      for (std::uint64_t zi = 0; zi < width; ++zi) {
        // The loop order matches the storage order, so c rises steadily. With width 16, layer 1, x
        // 2 and z 3 give (16 + 2) * 16 + 3 = 291.
        const std::uint64_t c = (yi * width + xi) * width + zi;
        // A NaN density fails this comparison and is treated as not solid. Solid points leave
        // before their global material is checked, so that entry may hold anything.
        if (density[c] > 0) continue;
        const std::int8_t g = global_materials[c];
        if (g == 3) continue;
        if (g != 1 && g != 2) return false;
        const std::int32_t z = arith::add(base_z, static_cast<std::int32_t>(zi));
        // An earlier search can be moved only while z stays in the same grid cell; crossing into
        // the next one needs a fresh search. present is tested first because search holds no
        // result until one has succeeded in this row.
        if (present && search.grid_z == selection::grid_z_of(z)) {
          // Skipped points leave gaps. If the last search stood at z offset 3 and offsets 4 and 5
          // were solid, the next point at 6 moves it by 3 steps. The loop only goes forward, so
          // the step is at least 1.
          const std::int32_t steps = static_cast<std::int32_t>(zi - last_zi);
          if (steps == 1) {
            selection::advance_z_inline(search);
          } else {
            selection::advance_z_by_inline(search, steps);
          }
        } else {
          present = selection::search_inline(packed, packed_location_count, grid, x, y, z, search);
          if (!present) return false;
        }
        // Updated after a move and after a fresh search alike, so the next step count starts from
        // where the search now stands. Skipped points must not change it.
        last_zi = zi;
        PackedPair pair;
        if (!selection::pack_inline(selection::candidates_inline(search), pair)) return false;
        // Indices go in the even word and distances in the odd one, the layout that the evaluating
        // and classifying functions unpack.
        candidates[2 * c] = static_cast<std::int64_t>(pair.indices);
        candidates[2 * c + 1] = static_cast<std::int64_t>(pair.distances);
      }
    }
  }
  return true;
}

// Second stage after locate_aquifer_cell, and it needs the same densities and global materials,
// since they decide which candidate pairs were written. On success every point of the cell has an
// output entry; on failure the points after the failing one are left unwritten.
bool classify_aquifer_cell(const double* density, const std::int8_t* global_materials,
                           const std::int64_t* candidates, const std::int32_t* fluid_levels,
                           std::uint64_t fluid_level_count, const std::int8_t* fluid_types,
                           std::uint64_t fluid_type_count, std::int32_t base_y,
                           std::uint64_t width, std::uint64_t height,
                           std::int8_t* output) noexcept {
  std::uint64_t total;
  if (!cell_total(width, height, total)) return false;
  const std::uint64_t cache_length = arith::min_u64(fluid_level_count, fluid_type_count);
  const std::int32_t top_y =
      arith::add(base_y, static_cast<std::int32_t>(static_cast<std::uint32_t>(height - 1)));
  for (std::uint64_t yi = 0; yi < height; ++yi) {
    const std::int32_t y = arith::sub(top_y, static_cast<std::int32_t>(yi));
    // x and z share one counter because only y enters the classification directly; the horizontal
    // position is already contained in the candidate distances.
    for (std::uint64_t xz = 0; xz < width * width; ++xz) {
      const std::uint64_t c = yi * width * width + xz;
      // Stored first so that solid points and points of global material 3 keep 0 when the loop
      // moves on early. evaluate_aquifer_cell differs here, as it writes 3 for the latter.
      output[c] = 0;
      const double d = density[c];
      if (d > 0) continue;
      const std::int8_t g = global_materials[c];
      if (g != 1 && g != 2 && g != 3) return false;
      if (g == 3) continue;
      LocationKeys keys;
      if (!selection::unpack_inline(candidates[2 * c], cache_length, keys)) return false;
      const AquiferCandidates nearest = selection::unpacked_candidates(keys, candidates[2 * c + 1]);
      const int r = classify_from_candidates(nearest, fluid_levels, fluid_types, y, d);
      if (r == decided_fail) return false;
      output[c] = static_cast<std::int8_t>(r);
    }
  }
  return true;
}

#endif  // VH_PORTABLE_UNIT

#if VH_AVX2_UNIT

void fill_aquifer_materials_avx2(const double* density, std::int8_t* materials,
                                 std::uint64_t count) noexcept {
  fill_air_inline(density, materials, count);
}

// Folds success and count into one return value, with all ones meaning failure. The caller must
// compare with that value before using the result as a count.
std::uint64_t prepare_aquifer_cell_avx2(
    const double* density, std::int64_t* candidates, const std::int16_t* packed_locations,
    std::uint64_t packed_location_count, const std::int32_t* fluid_levels,
    const std::int8_t* fluid_types, std::int32_t global_fluid_level,
    std::int8_t global_fluid_type, std::int32_t min_grid_x, std::int32_t min_grid_y,
    std::int32_t min_grid_z, std::int32_t grid_size_x, std::int32_t grid_size_z,
    std::int32_t base_x, std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
    std::uint64_t height, std::int32_t* deferred_indices, std::int8_t* materials) noexcept {
  const GridRegion grid{min_grid_x, min_grid_y, min_grid_z, grid_size_x, grid_size_z};
  std::uint64_t total;
  if (!cell_total(width, height, total)) return ~std::uint64_t{0};
  std::uint64_t count;
  // The location count also serves as the length of the fluid levels, so levels and types need an
  // entry for each packed location. The deferred capacity is the whole cell, so deferred_indices
  // needs room for total entries, 2048 for width 16 and height 8.
  if (!prepare_cell<true>(density, candidates,
                          reinterpret_cast<const std::uint16_t*>(packed_locations),
                          packed_location_count, fluid_levels, packed_location_count, fluid_types,
                          global_fluid_level, global_fluid_type, grid, base_x, base_y, base_z,
                          width, height, deferred_indices, total, materials, count)) {
    return ~std::uint64_t{0};
  }
  return count;
}

#endif

}  // namespace VH_UNIT::aquifer::cell

#if VH_AVX2_UNIT
extern "C" {

std::uint64_t vornhalite_prepare_aquifer_cell_avx2(
    const double* density, std::int64_t* candidates, const std::int16_t* packed_locations,
    std::uint64_t packed_location_count, const std::int32_t* fluid_levels,
    const std::int8_t* fluid_types, int global_fluid_level, std::int8_t global_fluid_type,
    int min_grid_x, int min_grid_y, int min_grid_z, int grid_size_x, int grid_size_z, int base_x,
    int base_y, int base_z, std::uint64_t width, std::uint64_t height,
    std::int32_t* deferred_indices, std::int8_t* materials) {
  return VH_UNIT::aquifer::cell::prepare_aquifer_cell_avx2(
      density, candidates, packed_locations, packed_location_count, fluid_levels, fluid_types,
      global_fluid_level, global_fluid_type, min_grid_x, min_grid_y, min_grid_z, grid_size_x,
      grid_size_z, base_x, base_y, base_z, width, height, deferred_indices, materials);
}

// The bool becomes exactly 1 or 0, so the C interface does not depend on how bool is passed.
int vornhalite_all_solid_avx2(const double* density, std::uint64_t count) {
  return VH_UNIT::aquifer::cell::all_solid_inline(density, count) ? 1 : 0;
}

int vornhalite_aquifer_air_bounds_avx2(const std::int32_t* levels, std::uint64_t length,
                                       std::int32_t min_grid_x, std::int32_t min_grid_y,
                                       std::int32_t min_grid_z, std::int32_t grid_size_x,
                                       std::int32_t grid_size_z, std::int32_t base_x,
                                       std::int32_t base_y, std::int32_t base_z,
                                       std::uint64_t width, std::uint64_t height) {
  // This function stands outside the unit's namespace, so the grid type is named in full; it comes
  // from vornhalite, not from VH_UNIT.
  const vornhalite::aquifer::GridRegion grid{min_grid_x, min_grid_y, min_grid_z, grid_size_x,
                                             grid_size_z};
  return VH_UNIT::aquifer::cell::air_bounds_inline(levels, length, grid, base_x, base_y, base_z,
                                                   width, height)
             ? 1
             : 0;
}

void vornhalite_fill_air_avx2(const double* density, std::int8_t* materials,
                              std::uint64_t count) {
  VH_UNIT::aquifer::cell::fill_air_inline(density, materials, count);
}

}  // extern "C"
#endif
