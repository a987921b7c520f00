#pragma once
// The column kernels an entry point can choose between.
#include <cstdint>

namespace vornhalite::backend::noise_dispatch {

enum class ColumnKernel : std::uint8_t { portable = 0, avx2 = 1, avx2_small = 2 };

}  // namespace vornhalite::backend::noise_dispatch
