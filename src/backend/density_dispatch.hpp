#pragma once
// Kernel choice of the density cell entry points. A 4 x 8 cell without inputs goes to the AVX2
// cell kernel when the processor has AVX2; everything else to the portable cell evaluation. Both
// give the same bits. The AVX2 kernel's refusal is final: the portable evaluation is not tried
// after it (a request it hands over because of a non-finite literal has already been evaluated
// on the portable path inside it).
#include <cstddef>
#include <cstdint>

#include "backend/runtime.hpp"
#include "density/cell.hpp"
#include "density/cell_exports.hpp"

namespace VH_UNIT::backend::density_dispatch {

// True when `staging` holds the width x width x height values in cell output order.
inline bool evaluate(const std::uint8_t* program, std::size_t program_length, std::int32_t base_x,
                     std::int32_t base_y, std::int32_t base_z, std::size_t width,
                     std::size_t height, const double* inputs, std::size_t input_length,
                     double* staging) {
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
