#pragma once
// Operand readers of density programs. Each reads one little-endian operand at a program offset,
// at any alignment, and fails (returns false, leaving `value` alone) when fewer bytes than its
// width remain between the offset and the program's length; an offset beyond the length counts
// as no bytes remaining.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::density::read {

// Whether `width` bytes at `offset` lie inside a program of `length` bytes.
inline bool operand_fits(std::size_t length, std::size_t offset, std::size_t width) {
  return offset <= length && length - offset >= width;
}

inline bool read_program_u8(const std::uint8_t* program, std::size_t length, std::size_t offset,
                            std::uint8_t& value) {
  if (!operand_fits(length, offset, 1)) {
    return false;
  }
  value = program[offset];
  return true;
}

inline bool read_program_u32(const std::uint8_t* program, std::size_t length, std::size_t offset,
                             std::uint32_t& value) {
  if (!operand_fits(length, offset, 4)) {
    return false;
  }
  __builtin_memcpy(&value, program + offset, 4);
  return true;
}

// An i32 operand is the u32 read reinterpreted (two's complement).
inline bool read_program_i32(const std::uint8_t* program, std::size_t length, std::size_t offset,
                             std::int32_t& value) {
  if (!operand_fits(length, offset, 4)) {
    return false;
  }
  __builtin_memcpy(&value, program + offset, 4);
  return true;
}

inline bool read_program_u64(const std::uint8_t* program, std::size_t length, std::size_t offset,
                             std::uint64_t& value) {
  if (!operand_fits(length, offset, 8)) {
    return false;
  }
  __builtin_memcpy(&value, program + offset, 8);
  return true;
}

inline bool read_program_f64(const std::uint8_t* program, std::size_t length, std::size_t offset,
                             double& value) {
  if (!operand_fits(length, offset, 8)) {
    return false;
  }
  __builtin_memcpy(&value, program + offset, 8);
  return true;
}

// A literal or bound of an instruction (f64).
inline bool density_program_value(const std::uint8_t* program, std::size_t length,
                                  std::size_t offset, double& value) {
  return read_program_f64(program, length, offset, value);
}

// A spline knot field (f32).
inline bool density_program_float(const std::uint8_t* program, std::size_t length,
                                  std::size_t offset, float& value) {
  if (!operand_fits(length, offset, 4)) {
    return false;
  }
  __builtin_memcpy(&value, program + offset, 4);
  return true;
}

}  // namespace VH_UNIT::density::read
