#pragma once
// Kernel choice of the density slice and lattice entry points: the AVX2 export when the processor
// has AVX2, else the portable evaluation into the same per-thread buffer. The AVX2 export's
// refusal is final: a request it fails (a non-finite literal among them) is not evaluated again on
// the portable path.
#include <cstddef>
#include <cstdint>

#include "backend/runtime.hpp"
#include "density/slice.hpp"
#include "density/slice_exports.hpp"

namespace VH_UNIT::backend::density_dispatch {

// True when `staging` holds the count values of the column in point order.
inline bool evaluate_slice(const std::uint8_t* program, std::size_t program_length,
                           std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                           std::size_t count, const double* inputs, std::size_t input_length,
                           double* staging) {
  if (runtime::supports(options::InstructionSet::avx2)) {
    return vornhalite_density_slice_avx2(program, program_length, x, y, z, step, count, inputs,
                                         input_length, staging) != 0;
  }
  return density::interpreter::evaluate_density_slice(program, program_length, x, y, z, step,
                                                      count, inputs, input_length, staging);
}

// True when `staging` holds the width x width x height values in grid output order.
inline bool evaluate_lattice(const std::uint8_t* program, std::size_t program_length,
                             std::int32_t x, std::int32_t y, std::int32_t z, std::size_t width,
                             std::size_t height, std::int32_t step_xz, std::int32_t step_y,
                             const double* inputs, std::size_t input_length, double* staging) {
  if (runtime::supports(options::InstructionSet::avx2)) {
    return vornhalite_density_lattice_avx2(program, program_length, x, y, z, width, height,
                                           step_xz, step_y, inputs, input_length, staging) != 0;
  }
  return density::interpreter::evaluate_density_lattice(program, program_length, x, y, z, width,
                                                        height, step_xz, step_y,
                                                        width * width * height, inputs,
                                                        input_length, staging);
}

}  // namespace VH_UNIT::backend::density_dispatch
