#pragma once
// Kernel choice of the geode filter: the AVX2 kernel when the processor has AVX2, else the
// portable one. Both select the same positions; both leave them in `positions`, the calling
// thread's positions buffer (the portable kernel writes that buffer by name).
#include <cstddef>
#include <cstdint>

#include "backend/runtime.hpp"
#include "features/geode.hpp"
#include "features/geode_exports.hpp"

namespace VH_UNIT::backend::geode_dispatch {

// The number of selected indices now in positions[0 ..).
inline std::size_t candidates(const std::uint8_t* first, std::size_t first_count,
                              const std::uint8_t* second, std::size_t second_count,
                              double factor, std::int32_t x, std::int32_t y, std::int32_t z,
                              std::size_t size, double multiplier, double threshold,
                              const std::int32_t* points, std::size_t point_length,
                              std::int32_t* positions) {
  if (runtime::supports(options::InstructionSet::avx2)) {
    return vornhalite_geode_candidates_avx2(first, first_count, second, second_count, factor, x,
                                            y, z, size, multiplier, threshold, points,
                                            point_length, positions);
  }
  return features::geode::candidates(first, first_count, second, second_count, factor, x, y, z,
                                     size, multiplier, threshold, points, point_length);
}

}  // namespace VH_UNIT::backend::geode_dispatch
