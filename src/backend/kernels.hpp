#pragma once
// The kernels a dispatch can choose between, where a caller or a test needs to name the choice.
#include <cstdint>

namespace vornhalite::backend::dispatch {

// The normal-noise column: the portable batch, the AVX2 unit's or the small-batch AVX2 unit's.
enum class ColumnKernel : std::uint8_t { portable = 0, avx2 = 1, avx2_small = 2 };

}  // namespace vornhalite::backend::dispatch
