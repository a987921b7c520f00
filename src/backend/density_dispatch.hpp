#pragma once
// Kernel choice of the density entry points: the AVX2 kernels when the processor has AVX2, else
// the portable kernels of the calling (portable) unit.
#include <cstddef>
#include <cstdint>

#include "backend/runtime.hpp"
#include "density/height.hpp"
#include "density/height_exports.hpp"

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

}  // namespace VH_UNIT::backend::density_dispatch
