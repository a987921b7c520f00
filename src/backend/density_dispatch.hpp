#pragma once
// Kernel choice of the density entry points: the AVX2 kernels when the processor has AVX2, else
// the portable kernels of the calling (portable) unit.
//
// The fixed shapes with fused evaluators: a cell of width 4 (any height) whose program is exactly
// the fused terrain or the fused ridge program takes the AVX2 evaluator when the processor has
// AVX2, else the portable one. The cell router asks evaluate_fused first (after the overlay
// kernel); when it answers false, interpretation decides the cell.
#include <cstddef>
#include <cstdint>

#include "backend/runtime.hpp"
#include "cpu_features/cpu_features.hpp"
#include "density/cell.hpp"
#include "density/cell_exports.hpp"
#include "density/fused.hpp"
#include "density/fused_exports.hpp"
#include "density/height.hpp"
#include "density/height_exports.hpp"
#include "density/overlay_exports.hpp"
#include "density/validation.hpp"
#include "jni/buffers.hpp"

namespace VH_UNIT::backend::density_dispatch {

// The preliminary surface level of column (x, z) scanned from max_y down by step.
inline std::int32_t preliminary_surface_level(const std::uint8_t* program,
                                              std::size_t program_length, const double* inputs,
                                              std::size_t input_length, std::size_t slots,
                                              std::int32_t x, std::int32_t z, std::int32_t min_y,
                                              std::int32_t max_y, std::int32_t step) {
  if (runtime::supports(options::InstructionSet::avx2)) {
    return vornhalite_preliminary_height_avx2(program, program_length, inputs, input_length,
                                              slots, x, z, min_y, max_y, step);
  }
  return density::height::preliminary_surface_level(program, program_length, inputs,
                                                    input_length, slots, x, z, min_y, max_y,
                                                    step);
}

// True when the cell was evaluated: its 16 x height values are then in the calling thread's
// density staging buffer from element 0, whatever the base coordinates and inputs. The caller has
// checked width x width x height <= 1024, so a width-4 cell has a height of 1..64.
inline bool evaluate_fused(const std::uint8_t* program, std::size_t program_length,
                           std::uint64_t width, std::uint64_t height) {
  if (width != 4) {
    return false;
  }
  double* staging = jni::density_output().values;
  if (density::validation::is_fused_terrain_program(program, program_length)) {
    if (vornhalite_has_avx2() != 0) {
      vornhalite_fused_terrain_avx2(program, height, staging);
    } else {
      density::fused::evaluate_fused_terrain(program, height);
    }
    return true;
  }
  if (density::validation::is_fused_ridge_program(program, program_length)) {
    if (vornhalite_has_avx2() != 0) {
      vornhalite_fused_ridge_avx2(program, height, staging);
    } else {
      density::fused::evaluate_fused_ridge(program, height);
    }
    return true;
  }
  return false;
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
inline bool evaluate(const std::uint8_t* program, std::size_t program_length, std::int32_t base_x,
                     std::int32_t base_y, std::int32_t base_z, std::size_t width,
                     std::size_t height, const double* inputs, std::size_t input_length,
                     double* staging) {
  // The terrain overlay first: a cell it declines has nothing written and goes on below.
  if (width == 4 && height == 8 && program_length >= 576 && program[0] == 15 &&
      program[376] == 2 && runtime::supports(options::InstructionSet::avx2) &&
      vornhalite_terrain_overlay_avx2(program, program_length, base_y, inputs, input_length,
                                      staging) != 0) {
    return true;
  }
  if (evaluate_fused(program, program_length, width, height)) {
    return true;
  }
  if (width == 4 && height == 8 && input_length == 0 &&
      runtime::supports(options::InstructionSet::avx2)) {
    return vornhalite_density_cell_avx2(program, program_length, base_x, base_y, base_z, 4, 8,
                                        staging) != 0;
  }
  return density::program::evaluate_density_cell(program, program_length, base_x, base_y,
                                                 base_z, width, height, staging,
                                                 width * width * height, inputs, input_length) ==
         density::program::CellResult::done;
}

}  // namespace VH_UNIT::backend::density_dispatch
