#pragma once
// Kernel choice of the noise entry points: the AVX2 kernels when the processor has AVX2, else the
// portable kernels of the calling (portable) unit.
#include <cstddef>
#include <cstdint>

#include "backend/noise_kernel.hpp"
#include "backend/runtime.hpp"
#include "noise/approximate.hpp"
#include "vornhalite/exports.hpp"
#include "vornhalite/exports.hpp"
#include "noise/batch_impl.hpp"
#include "noise/normal.hpp"
#include "vornhalite/exports.hpp"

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

// The exact normal-noise grid of x_count x y_count x z_count samples into `values` (grid output
// order): the AVX2 form with its column caches, or the portable form.
inline void normal_grid(const std::uint8_t* first, std::size_t first_count,
                        const std::uint8_t* second, std::size_t second_count, double value_factor,
                        double x, double y, double z, double x_step, double y_step, double z_step,
                        std::size_t x_count, std::size_t y_count, std::size_t z_count,
                        double* values) {
  if (runtime::supports(options::InstructionSet::avx2)) {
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
  if (runtime::supports(options::InstructionSet::avx2)) {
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
  if (runtime::supports(options::InstructionSet::avx2)) {
    vornhalite_normal_noise_grid_approx_float_avx2(first, first_count, second, second_count,
                                                   value_factor, x, y, z, x_step, y_step, z_step,
                                                   x_count, y_count, z_count, values);
    return;
  }
  noise::approximate::normal_noise_grid_approx_float(first, first_count, second, second_count,
                                                     value_factor, x, y, z, x_step, y_step,
                                                     z_step, x_count, y_count, z_count, values);
}

}  // namespace VH_UNIT::backend::noise_dispatch
