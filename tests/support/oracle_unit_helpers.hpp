#pragma once
// The out-of-line helpers of the oracle unit's density loop: include from one source file per
// program.
#include <cstddef>
#include <cstdint>

#include "oracle_unit.hpp"
#include "units.hpp"

// The two out-of-line helpers the loop calls, taken from the portable unit.
namespace vh_fused_oracle::density::noise {
bool read_density_noise(const std::uint8_t* program, std::size_t length, std::size_t offset,
                        DensityNoise& noise) noexcept {
  return vornhalite_native::density::noise::read_density_noise(program, length, offset, noise);
}
}  // namespace vh_fused_oracle::density::noise
namespace vh_fused_oracle::density::spline {
bool constant_spline_children(const std::uint8_t* program, std::size_t length, std::size_t knots,
                              std::size_t count, float* children, std::size_t& end) noexcept {
  return vornhalite_native::density::spline::constant_spline_children(program, length, knots,
                                                                      count, children, end);
}
}  // namespace vh_fused_oracle::density::spline
