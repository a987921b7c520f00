#pragma once
#include <cstdint>

namespace vornhalite::density::bounds {

// How a cell's `choice_corners` lie against [minimum, maximum).
enum class TerrainChoice : std::uint8_t {
  mixed = 0,        // nothing proven: each sample point decides for itself
  inside = 1,       // minimum <= choice < maximum at every sample point
  outside = 2,      // that test is false at every sample point
  inside_high = 3,  // part of the enumeration; no test produces it
};

// The squeeze of -1 and of 1: -11/24 and 11/24 rounded (bits 0xBFDD555555555555 and
// 0x3FDD555555555555).
inline constexpr double squeezed_negative = -0.4583333333333333;
inline constexpr double squeezed_positive = 0.4583333333333333;

}  // namespace vornhalite::density::bounds
