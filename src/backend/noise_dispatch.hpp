#pragma once
// Kernel choice of the noise entry points: the AVX2 kernels when the processor has AVX2, else the
// portable kernels of the calling (portable) unit.
#include <cstddef>
#include <cstdint>

#include "backend/noise_kernel.hpp"
#include "backend/runtime.hpp"
#include "noise/batch_exports.hpp"
#include "noise/batch_impl.hpp"

namespace VH_UNIT::backend::noise_dispatch {

using vornhalite::backend::noise_dispatch::ColumnKernel;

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
  switch (column_kernel(runtime::supports(options::InstructionSet::avx2), y_step)) {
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

}  // namespace VH_UNIT::backend::noise_dispatch
