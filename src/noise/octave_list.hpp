#pragma once
// The octave list: a host-built block of 16 + 289 x n bytes for n slots, laid out section by
// section: the two f64 factors of slot 0, then n amplitudes, n origin triples, n active bytes and
// n 256-byte permutation tables. The count travels beside the address and is at most 32. Fields
// are little-endian and read unaligned.
#include <cstddef>
#include <cstdint>

namespace vornhalite::noise {

inline constexpr std::size_t octave_list_header_bytes = 16;
inline constexpr std::size_t octave_list_slot_bytes = 289;
inline constexpr std::size_t max_octaves = 32;

// The second list of a normal noise is sampled at the coordinates times this constant (the double
// nearest 337/331), and in single precision at its float form.
inline constexpr double second_coordinate_scale = 1.0181268882175227;
inline constexpr float second_coordinate_scale_f32 = 1.0181268453598022f;

}  // namespace vornhalite::noise

#if defined(VH_UNIT)
#include "core/math.hpp"

namespace VH_UNIT::noise::octave_list {

inline const std::uint8_t* amplitude(const std::uint8_t* data, std::size_t k) {
  return data + 16 + 8 * k;
}
inline const std::uint8_t* origin(const std::uint8_t* data, std::size_t n, std::size_t k) {
  return data + 16 + 8 * n + 24 * k;
}
inline bool active(const std::uint8_t* data, std::size_t n, std::size_t k) {
  return data[16 + 32 * n + k] != 0;
}
inline const std::uint8_t* permutation(const std::uint8_t* data, std::size_t n, std::size_t k) {
  return data + 16 + 33 * n + 256 * k;
}
inline double initial_value_factor(const std::uint8_t* data) { return core::math::read_f64(data); }
inline double initial_input_factor(const std::uint8_t* data) {
  return core::math::read_f64(data + 8);
}

}  // namespace VH_UNIT::noise::octave_list
#endif
