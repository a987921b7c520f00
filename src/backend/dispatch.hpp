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

#include "backend/unit.hpp"
#include "vornhalite/exports.hpp"

namespace VH_UNIT::backend::dispatch {

// The one capability question: whether the AVX2 kernels may run on this processor (the cached
// CPUID/XGETBV test).
inline bool avx2() { return vornhalite_has_avx2() != 0; }

}  // namespace VH_UNIT::backend::dispatch

// The operations of the portable unit (the entry points and its interpreters).
#if VH_PORTABLE_UNIT
#include "aquifer/cell.hpp"
#include "aquifer/cell_impl.hpp"
#include "aquifer/context.hpp"
#include "backend/kernels.hpp"
#include "density/cell.hpp"
#include "density/fused.hpp"
#include "density/height.hpp"
#include "density/slice.hpp"
#include "density/validation.hpp"
#include "features/geode.hpp"
#include "jni/buffers.hpp"
#include "noise/approximate.hpp"
#include "noise/batch_impl.hpp"
#include "noise/blended.hpp"
#include "noise/grid.hpp"
#include "noise/normal.hpp"
#include "noise/octave_list.hpp"
#include "noise/types.hpp"

namespace VH_UNIT::backend::dispatch {

using vornhalite::backend::dispatch::ColumnKernel;

// --- normal noise ---

// With AVX2, steps of at most 0.125 in magnitude go to the small-batch unit and larger steps, and
// NaN (which fails the test), to the AVX2 unit. Both units now compile the same column kernel, so
// the choice decides the unit, not the block kinds; the two give the same bits either way.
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

// The same with the room of `values` given (the portable driver checks it; the AVX2 export writes
// the grid's count). Never inlined: the density loops call it from inside their largest
// functions, once per cell or lattice, and an inlined choice there changes how the compiler
// allocates the loop's registers (a few percent on the portable lattices).
__attribute__((noinline)) inline void blended_grid_into(const std::uint8_t* min, const std::uint8_t* max,
                              const std::uint8_t* main,
                              const vornhalite::noise::types::BlendedNoiseConfig* config,
                              std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                              std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                              std::size_t x_count, std::size_t y_count, std::size_t z_count,
                              double* values, std::size_t length) {
  if (avx2()) {
    vornhalite_blended_noise_grid_avx2(min, max, main, config, base_x, base_y, base_z, step_x,
                                       step_y, step_z, x_count, y_count, z_count, values);
    return;
  }
  noise::blended::blended_noise_grid_impl(min, max, main, config, base_x, base_y, base_z, step_x,
                                          step_y, step_z, x_count, y_count, z_count, values,
                                          length);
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

// --- aquifer contexts ---

// The context kernels exist only as AVX2 code (the aquifer_context_avx2 unit): without AVX2 there
// are no contexts, and each operation below fails without calling into that unit.
inline bool aquifer_contexts() { return avx2(); }

// The size of a block for `count` location keys, or 0.
inline std::uint64_t aquifer_context_size(std::uint64_t count) {
  return avx2() ? vornhalite_aquifer_context_size(count) : 0;
}

// Builds a block in memory; false (nothing written) when a check fails.
inline bool aquifer_context_init(void* memory, std::uint64_t capacity,
                                 const std::int16_t* locations, std::uint64_t count,
                                 const std::int32_t* levels, const std::int8_t* types, int min_x,
                                 int min_y, int min_z, int sx, int sz) {
  return avx2() && vornhalite_aquifer_context_init(memory, capacity, locations, count, levels,
                                                   types, min_x, min_y, min_z, sx, sz) != 0;
}

// Validates a block once, keeping the header it read in `view`.
inline bool aquifer_context_view(const void* memory, std::uint64_t capacity,
                                 vornhalite::aquifer::AquiferContextView* view) {
  return avx2() && vornhalite_aquifer_context_view(memory, capacity, view) != 0;
}

// Prepares one cell from a validated reading: the number of deferred blocks, or all ones.
inline std::uint64_t aquifer_context_prepare(const vornhalite::aquifer::AquiferContextView* view,
                                             const double* density, std::int64_t* candidates,
                                             int global_level, std::int8_t global_type,
                                             int base_x, int base_y, int base_z,
                                             std::uint64_t width, std::uint64_t height,
                                             std::int32_t* deferred, std::int8_t* materials) {
  if (!avx2()) return ~std::uint64_t{0};
  return vornhalite_aquifer_context_prepare_view(view, density, candidates, global_level,
                                                 global_type, base_x, base_y, base_z, width,
                                                 height, deferred, materials);
}

// --- geode filter ---

// The geode filter's candidates: the number of selected indices now in positions[0 ..), the
// calling thread's positions buffer (the portable kernel writes that buffer by name).
inline std::size_t geode_candidates(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double factor, std::int32_t x, std::int32_t y, std::int32_t z,
                                    std::size_t size, double multiplier, double threshold,
                                    const std::int32_t* points, std::size_t point_length,
                                    std::int32_t* positions) {
  if (avx2()) {
    return vornhalite_geode_candidates_avx2(first, first_count, second, second_count, factor, x,
                                            y, z, size, multiplier, threshold, points,
                                            point_length, positions);
  }
  return features::geode::candidates(first, first_count, second, second_count, factor, x, y, z,
                                     size, multiplier, threshold, points, point_length);
}

// --- density ---

// The preliminary surface level of column (x, z) scanned from max_y down by step.
inline std::int32_t preliminary_surface_level(const std::uint8_t* program,
                                              std::size_t program_length, const double* inputs,
                                              std::size_t input_length, std::size_t slots,
                                              std::int32_t x, std::int32_t z, std::int32_t min_y,
                                              std::int32_t max_y, std::int32_t step) {
  if (avx2()) {
    return vornhalite_preliminary_height_avx2(program, program_length, inputs, input_length,
                                              slots, x, z, min_y, max_y, step);
  }
  return density::height::preliminary_surface_level(program, program_length, inputs,
                                                    input_length, slots, x, z, min_y, max_y,
                                                    step);
}

// The fixed shapes with fused evaluators: a cell of width 4 (any height) whose program is exactly
// the fused terrain or the fused ridge program. True when the cell was evaluated: its 16 x height
// values are then in the calling thread's density staging buffer from element 0, whatever the
// base coordinates and inputs. The caller has checked width x width x height <= 1024, so a width-4
// cell has a height of 1..64. When it answers false, interpretation decides the cell.
inline bool evaluate_fused(const std::uint8_t* program, std::size_t program_length,
                           std::uint64_t width, std::uint64_t height) {
  if (width != 4) {
    return false;
  }
  double* staging = jni::density_output().values;
  if (density::validation::is_fused_terrain_program(program, program_length)) {
    if (avx2()) {
      vornhalite_fused_terrain_avx2(program, height, staging);
    } else {
      density::fused::evaluate_fused_terrain(program, height);
    }
    return true;
  }
  if (density::validation::is_fused_ridge_program(program, program_length)) {
    if (avx2()) {
      vornhalite_fused_ridge_avx2(program, height, staging);
    } else {
      density::fused::evaluate_fused_ridge(program, height);
    }
    return true;
  }
  return false;
}

// One running-sum normal-noise sample of the interpreter (first list, then second list into one
// value, then the factor): the AVX2 grid export on a 1 x 1 x 1 grid, or the portable grid kernel.
inline void density_point_noise(const std::uint8_t* first, std::uint32_t first_octaves,
                                const std::uint8_t* second, std::uint32_t second_octaves,
                                double factor, double x, double y, double z, double x_step,
                                double y_step, double* destination) {
  if (avx2()) {
    vornhalite_normal_noise_grid_avx2(first, first_octaves, second, second_octaves, factor, x, y,
                                      z, x_step, y_step, x_step, 1, 1, 1, destination);
    return;
  }
  *destination = 0.0;
  noise::grid::perlin_value_grid_impl(first, first_octaves, x, y, z, x_step, y_step, x_step, 1.0,
                                      1, 1, 1, destination);
  noise::grid::perlin_value_grid_impl(second, second_octaves, x, y, z, x_step, y_step, x_step,
                                      vornhalite::noise::second_coordinate_scale, 1, 1, 1,
                                      destination);
  *destination = factor * *destination;
}

// One blended-noise sample of the single-point interpreter at block (x, y, z) (inlined there, as
// the choice was before; the per-point interpreter feels a call).
inline void density_point_blended(const std::uint8_t* min, const std::uint8_t* max,
                                  const std::uint8_t* main,
                                  const vornhalite::noise::types::BlendedNoiseConfig* config,
                                  std::int32_t x, std::int32_t y, std::int32_t z, double* slot) {
  if (avx2()) {
    vornhalite_blended_noise_grid_avx2(min, max, main, config, x, y, z, 1, 1, 1, 1, 1, 1, slot);
    return;
  }
  noise::blended::blended_noise_grid_impl(min, max, main, config, x, y, z, 1, 1, 1, 1, 1, 1, slot,
                                          1);
}

// The terrain prefix of a 4 x 4 x 8 cell (128 lanes of terrain and noodle, lane order).
inline void terrain_prefix_8(const std::uint8_t* program, double* terrain, double* noodle) {
  if (avx2()) {
    vornhalite_terrain_prefix_avx2(program, 8, terrain, noodle);
    return;
  }
  density::fused::evaluate_terrain_prefix_8(program, terrain, noodle);
}

// True when `staging` (the calling thread's density staging buffer) holds the width x width x
// height values of a cell in cell output order. The routes, first match deciding:
//  1. a 4 x 8 cell of an overlay-like program (576 bytes or more, byte 0 op_interpolated, byte 376
//     op_constant) on an AVX2 machine: the overlay kernel, unless it declines;
//  2, 3. a width-4 cell of the fused terrain or fused ridge program: its fused evaluator;
//  4. a 4 x 8 cell without inputs on an AVX2 machine: the AVX2 cell kernel, whose refusal is
//     final (a request it hands over because of a non-finite literal has already been evaluated
//     on the portable path inside it);
//  5. everything else: the portable cell evaluation.
// Every route gives the bits of interpreting the program.
inline bool density_cell(const std::uint8_t* program, std::size_t program_length,
                         std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                         std::size_t width, std::size_t height, const double* inputs,
                         std::size_t input_length, double* staging) {
  // The terrain overlay first: a cell it declines has nothing written and goes on below.
  if (width == 4 && height == 8 && program_length >= 576 && program[0] == 15 &&
      program[376] == 2 && avx2() &&
      vornhalite_terrain_overlay_avx2(program, program_length, base_y, inputs, input_length,
                                      staging) != 0) {
    return true;
  }
  if (evaluate_fused(program, program_length, width, height)) {
    return true;
  }
  if (width == 4 && height == 8 && input_length == 0 && avx2()) {
    return vornhalite_density_cell_avx2(program, program_length, base_x, base_y, base_z, 4, 8,
                                        staging) != 0;
  }
  return density::program::evaluate_density_cell(program, program_length, base_x, base_y,
                                                 base_z, width, height, staging,
                                                 width * width * height, inputs, input_length) ==
         density::program::CellResult::done;
}

// Slices and lattices: the AVX2 export when the processor has AVX2, else the portable evaluation
// into the same per-thread buffer. The AVX2 export's refusal is final: a request it fails (a
// non-finite literal among them) is not evaluated again on the portable path.

// True when `staging` holds the count values of the column in point order.
inline bool density_slice(const std::uint8_t* program, std::size_t program_length,
                          std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                          std::size_t count, const double* inputs, std::size_t input_length,
                          double* staging) {
  if (avx2()) {
    return vornhalite_density_slice_avx2(program, program_length, x, y, z, step, count, inputs,
                                         input_length, staging) != 0;
  }
  return density::interpreter::evaluate_density_slice(program, program_length, x, y, z, step,
                                                      count, inputs, input_length, staging);
}

// True when `staging` holds the width x width x height values in grid output order.
inline bool density_lattice(const std::uint8_t* program, std::size_t program_length,
                            std::int32_t x, std::int32_t y, std::int32_t z, std::size_t width,
                            std::size_t height, std::int32_t step_xz, std::int32_t step_y,
                            const double* inputs, std::size_t input_length, double* staging) {
  if (avx2()) {
    return vornhalite_density_lattice_avx2(program, program_length, x, y, z, width, height,
                                           step_xz, step_y, inputs, input_length, staging) != 0;
  }
  return density::interpreter::evaluate_density_lattice(program, program_length, x, y, z, width,
                                                        height, step_xz, step_y,
                                                        width * width * height, inputs,
                                                        input_length, staging);
}

}  // namespace VH_UNIT::backend::dispatch
#endif  // VH_PORTABLE_UNIT

// The operations the portable and the AVX2 unit's density kernels share (in the AVX2 unit the
// capability test still decides, so a process whose test answers no AVX2 takes the portable
// branch in both units).
#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
#include "noise/normal.hpp"

namespace VH_UNIT::backend::dispatch {

// The column form of the density loop's normal noise: a width x height x width grid with the x
// step as the z step, into values[0 .. length).
inline void density_column_noise(const std::uint8_t* first, std::uint32_t first_octaves,
                                 const std::uint8_t* second, std::uint32_t second_octaves,
                                 double value_factor, double x, double y, double z, double x_step,
                                 double y_step, std::size_t width, std::size_t height,
                                 double* values, std::size_t length) {
  if (avx2()) {
    vornhalite_normal_noise_grid_avx2(first, first_octaves, second, second_octaves, value_factor,
                                      x, y, z, x_step, y_step, x_step, width, height, width,
                                      values);
    return;
  }
  noise::normal::normal_noise_grid(first, first_octaves, second, second_octaves, value_factor, x,
                                   y, z, x_step, y_step, x_step, width, height, width, values,
                                   length);
}

}  // namespace VH_UNIT::backend::dispatch
#endif  // VH_PORTABLE_UNIT || VH_AVX2_UNIT

// The operations of the small-batch unit's interpreter.
#if VH_SMALL_BATCH_UNIT
#include "noise/grid.hpp"
#include "noise/octave_list.hpp"
#include "noise/types.hpp"

namespace VH_UNIT::backend::dispatch {

// One running-sum normal-noise sample of the interpreter: the AVX2 grid export on a 1 x 1 x 1
// grid, or this unit's one-sample grid.
inline void density_point_noise(const std::uint8_t* first, std::uint32_t first_octaves,
                                const std::uint8_t* second, std::uint32_t second_octaves,
                                double factor, double x, double y, double z, double x_step,
                                double y_step, double* destination) {
  if (avx2()) {
    vornhalite_normal_noise_grid_avx2(first, first_octaves, second, second_octaves, factor, x, y,
                                      z, x_step, y_step, x_step, 1, 1, 1, destination);
    return;
  }
  *destination = 0.0;
  noise::grid::perlin_value_grid_one_point(first, first_octaves, x, y, z, x_step, y_step, x_step,
                                           1.0, destination);
  noise::grid::perlin_value_grid_one_point(second, second_octaves, x, y, z, x_step, y_step,
                                           x_step, vornhalite::noise::second_coordinate_scale,
                                           destination);
  *destination = factor * *destination;
}

}  // namespace VH_UNIT::backend::dispatch
#endif  // VH_SMALL_BATCH_UNIT
