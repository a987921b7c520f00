#pragma once
// Every kernel choice of the library, in one place and one style. Callers (the JNI entry points,
// later the interpreters of the portable unit) ask for an operation here; each operation has one
// signature, and the module decides, after the capability test, whether the exported AVX2 kernel
// or the portable kernel of the calling unit runs. Every pair gives the same bits.
//
// How an operation is written (see `normal_grid`): the portable routine and the AVX2 export take the
// same arguments; the function tests `avx2()` and calls one of them. Nothing else in the library
// calls vornhalite_has_avx2 or an AVX2 export to choose a kernel.
#include <cstddef>
#include <cstdint>

#include "aquifer/cell.hpp"
#include "aquifer/cell_impl.hpp"
#include "backend/kernels.hpp"
#include "backend/unit.hpp"
#include "noise/approximate.hpp"
#include "noise/batch_impl.hpp"
#include "noise/blended.hpp"
#include "noise/normal.hpp"
#include "noise/types.hpp"
#include "vornhalite/exports.hpp"

namespace VH_UNIT::backend::dispatch {

using vornhalite::backend::dispatch::ColumnKernel;

// The one capability question: whether the AVX2 kernels may run on this processor (the cached
// CPUID/XGETBV test).
inline bool avx2() { return vornhalite_has_avx2() != 0; }

// --- normal noise ---

// With AVX2, steps of at most 0.125 in magnitude go to the small-batch unit, whose 16- and
// 8-sample blocks pay off when many samples share a cell; larger steps, and NaN (which fails the
// test), go to the AVX2 unit.
inline ColumnKernel column_kernel(bool has_avx2, double y_step) {
  if (!has_avx2) {
    return ColumnKernel::portable;
  }
  return 0.125 >= __builtin_fabs(y_step) ? ColumnKernel::avx2_small : ColumnKernel::avx2;
}

// The normal-noise column of `count` samples into `values`.
inline void normal_batch(const std::uint8_t* first, std::size_t first_count,
                         const std::uint8_t* second, std::size_t second_count,
                         double value_factor, double x, double y, double z, double y_step,
                         std::size_t count, double* values) {
  switch (column_kernel(avx2(), y_step)) {
    case ColumnKernel::avx2_small:
      vornhalite_normal_noise_batch_small_avx2(first, first_count, second, second_count,
                                               value_factor, x, y, z, y_step, count, values);
      return;
    case ColumnKernel::avx2:
      vornhalite_normal_noise_batch_avx2(first, first_count, second, second_count, value_factor,
                                         x, y, z, y_step, count, values);
      return;
    case ColumnKernel::portable:
      break;
  }
  noise::batch::normal_noise_batch_inline(first, first_count, second, second_count, value_factor,
                                          x, y, z, y_step, values, count);
}

// The exact normal-noise grid of x_count x y_count x z_count samples into `values` (grid output
// order): the AVX2 form with its column caches, or the portable form.
inline void normal_grid(const std::uint8_t* first, std::size_t first_count,
                        const std::uint8_t* second, std::size_t second_count, double value_factor,
                        double x, double y, double z, double x_step, double y_step, double z_step,
                        std::size_t x_count, std::size_t y_count, std::size_t z_count,
                        double* values) {
  if (avx2()) {
    vornhalite_normal_noise_grid_avx2(first, first_count, second, second_count, value_factor, x, y,
                                      z, x_step, y_step, z_step, x_count, y_count, z_count, values);
    return;
  }
  noise::normal::normal_noise_grid(first, first_count, second, second_count, value_factor, x, y,
                                   z, x_step, y_step, z_step, x_count, y_count, z_count, values,
                                   x_count * y_count * z_count);
}

// The approximate (single-precision) normal-noise grid, widened to f64.
inline void approximate_grid(const std::uint8_t* first, std::size_t first_count,
                             const std::uint8_t* second, std::size_t second_count,
                             double value_factor, double x, double y, double z, double x_step,
                             double y_step, double z_step, std::size_t x_count,
                             std::size_t y_count, std::size_t z_count, double* values) {
  if (avx2()) {
    vornhalite_normal_noise_grid_approx_avx2(first, first_count, second, second_count,
                                             value_factor, x, y, z, x_step, y_step, z_step,
                                             x_count, y_count, z_count, values);
    return;
  }
  noise::approximate::normal_noise_grid_approx(first, first_count, second, second_count,
                                               value_factor, x, y, z, x_step, y_step, z_step,
                                               x_count, y_count, z_count, values);
}

// The approximate normal-noise grid in f32.
inline void approximate_grid_f32(const std::uint8_t* first, std::size_t first_count,
                                 const std::uint8_t* second, std::size_t second_count,
                                 double value_factor, double x, double y, double z, double x_step,
                                 double y_step, double z_step, std::size_t x_count,
                                 std::size_t y_count, std::size_t z_count, float* values) {
  if (avx2()) {
    vornhalite_normal_noise_grid_approx_float_avx2(first, first_count, second, second_count,
                                                   value_factor, x, y, z, x_step, y_step, z_step,
                                                   x_count, y_count, z_count, values);
    return;
  }
  noise::approximate::normal_noise_grid_approx_float(first, first_count, second, second_count,
                                                     value_factor, x, y, z, x_step, y_step,
                                                     z_step, x_count, y_count, z_count, values);
}

// --- blended noise ---

// x_count * y_count * z_count blended values in grid output order into values: the AVX2 export
// (with its column cache) or the portable driver.
inline void blended_grid(const std::uint8_t* min, const std::uint8_t* max,
                         const std::uint8_t* main,
                         const vornhalite::noise::types::BlendedNoiseConfig* config,
                         std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                         std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                         std::size_t x_count, std::size_t y_count, std::size_t z_count,
                         double* values) {
  if (avx2()) {
    vornhalite_blended_noise_grid_avx2(min, max, main, config, base_x, base_y, base_z, step_x,
                                       step_y, step_z, x_count, y_count, z_count, values);
    return;
  }
  noise::blended::blended_noise_grid_impl(min, max, main, config, base_x, base_y, base_z, step_x,
                                          step_y, step_z, x_count, y_count, z_count, values,
                                          x_count * y_count * z_count);
}

// --- aquifer cells ---

// The all-solid shortcut of a cell's prepare: true when it applies, that is, on AVX2 machines, when
// every one of the `count` densities is > 0. The portable path has no shortcut (false): its full
// decision gives the same bytes.
inline bool aquifer_all_solid(const double* density, std::uint64_t count) {
  return avx2() && vornhalite_all_solid_avx2(density, count) != 0;
}

// The air shortcut's bounds test (AVX2 machines only; false on the portable path, as above): the
// cell's grid box lies in the location grid and no level in it reaches into the cell.
inline bool aquifer_air_bounds(const std::int32_t* levels, std::uint64_t length,
                               std::int32_t min_grid_x, std::int32_t min_grid_y,
                               std::int32_t min_grid_z, std::int32_t grid_size_x,
                               std::int32_t grid_size_z, std::int32_t base_x, std::int32_t base_y,
                               std::int32_t base_z, std::uint64_t width, std::uint64_t height) {
  return avx2() && vornhalite_aquifer_air_bounds_avx2(levels, length, min_grid_x, min_grid_y,
                                                      min_grid_z, grid_size_x, grid_size_z,
                                                      base_x, base_y, base_z, width, height) != 0;
}

// materials[i] = density[i] > 0 ? 0 : 1 (NaN gives 1) for i below count.
inline void aquifer_fill_air(const double* density, std::int8_t* materials, std::uint64_t count) {
  if (avx2()) {
    vornhalite_fill_air_avx2(density, materials, count);
    return;
  }
  aquifer::cell::fill_air_inline(density, materials, count);
}

// A cell's prepare, with the arguments of the portable form: false on failure, else
// `deferred_count` holds the number of deferred blocks. The AVX2 export takes the cell's
// W x W x H as the room of the density and deferred arrays and the location count as that of the
// fluid levels; a request whose arrays are smaller takes the portable form, which checks the room
// it is given, and a density array that cannot hold the cell is refused before any write.
inline bool aquifer_prepare_cell(
    const double* density, std::uint64_t density_count, std::int64_t* candidates,
    const std::int16_t* packed_locations, std::uint64_t packed_location_count,
    const std::int32_t* fluid_levels, std::uint64_t fluid_level_count,
    const std::int8_t* fluid_types, std::int32_t global_fluid_level,
    std::int8_t global_fluid_type, std::int32_t min_grid_x, std::int32_t min_grid_y,
    std::int32_t min_grid_z, std::int32_t grid_size_x, std::int32_t grid_size_z,
    std::int32_t base_x, std::int32_t base_y, std::int32_t base_z, std::uint64_t width,
    std::uint64_t height, std::int32_t* deferred_indices, std::uint64_t deferred_capacity,
    std::int8_t* materials, std::uint64_t& deferred_count) {
  std::uint64_t total;
  if (!aquifer::cell::cell_total(width, height, total) || density_count < total) {
    return false;
  }
  if (avx2() && fluid_level_count >= packed_location_count && deferred_capacity >= total) {
    const std::uint64_t count = vornhalite_prepare_aquifer_cell_avx2(
        density, candidates, packed_locations, packed_location_count, fluid_levels, fluid_types,
        global_fluid_level, global_fluid_type, min_grid_x, min_grid_y, min_grid_z, grid_size_x,
        grid_size_z, base_x, base_y, base_z, width, height, deferred_indices, materials);
    if (count == ~std::uint64_t{0}) return false;
    deferred_count = count;
    return true;
  }
  return aquifer::cell::prepare_aquifer_cell_impl(
      density, density_count, candidates, packed_locations, packed_location_count, fluid_levels,
      fluid_level_count, fluid_types, global_fluid_level, global_fluid_type, min_grid_x,
      min_grid_y, min_grid_z, grid_size_x, grid_size_z, base_x, base_y, base_z, width, height,
      deferred_indices, deferred_capacity, materials, deferred_count);
}

}  // namespace VH_UNIT::backend::dispatch
