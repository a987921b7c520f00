#pragma once
// The size rule of the grid noise requests: every count in 1..4096 and the product at most 4096,
// the capacity of the per-thread noise staging buffer.
#include <jni.h>

#include <cstdint>

#include "backend/unit.hpp"
#include "jni/buffers.hpp"

namespace VH_UNIT::jni::noise {

// The number of samples of an x_count x y_count x z_count grid, or 0 when the grid is rejected.
inline std::uint32_t grid_size(jint x_count, jint y_count, jint z_count) {
  constexpr std::uint32_t limit = noise_output_capacity;
  const std::uint32_t x = static_cast<std::uint32_t>(x_count);
  const std::uint32_t y = static_cast<std::uint32_t>(y_count);
  const std::uint32_t z = static_cast<std::uint32_t>(z_count);
  // Unsigned, so zero and negative counts both fail the range test.
  if (x - 1u >= limit || y - 1u >= limit || z - 1u >= limit) {
    return 0;
  }
  const std::uint64_t total = static_cast<std::uint64_t>(y * x) * z;
  return total <= limit ? static_cast<std::uint32_t>(total) : 0;
}

}  // namespace VH_UNIT::jni::noise
