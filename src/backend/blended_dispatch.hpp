#pragma once
// Kernel choice of the blended grid: the AVX2 export (with its column cache) when the processor
// has AVX2, else the portable driver of the calling (portable) unit.
#include <cstddef>
#include <cstdint>

#include "backend/runtime.hpp"
#include "noise/blended.hpp"
#include "vornhalite/exports.hpp"
#include "noise/types.hpp"

namespace VH_UNIT::backend::noise_dispatch {

// x_count * y_count * z_count blended values in grid output order into values.
inline void blended_grid(const std::uint8_t* min, const std::uint8_t* max,
                         const std::uint8_t* main,
                         const vornhalite::noise::types::BlendedNoiseConfig* config,
                         std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                         std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                         std::size_t x_count, std::size_t y_count, std::size_t z_count,
                         double* values) {
  if (runtime::supports(options::InstructionSet::avx2)) {
    vornhalite_blended_noise_grid_avx2(min, max, main, config, base_x, base_y, base_z, step_x,
                                       step_y, step_z, x_count, y_count, z_count, values);
    return;
  }
  noise::blended::blended_noise_grid_impl(min, max, main, config, base_x, base_y, base_z, step_x,
                                          step_y, step_z, x_count, y_count, z_count, values,
                                          x_count * y_count * z_count);
}

}  // namespace VH_UNIT::backend::noise_dispatch
