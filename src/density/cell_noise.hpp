#pragma once
// The cell-noise memo of the 4 x 4 x 8 cell: height-independent noise columns kept for the length
// of one evaluation. An op_noise with a zero y scale gives every lane of a column the same value,
// and so does a height-independent op_shifted_noise; a later instruction with the same operand
// bytes (and, for op_shifted_noise, the same bottom-lane shifts, compared as raw bits) takes the
// remembered 16 column values instead of calling the noise again. Up to four op_noise columns are
// kept (never replaced) and one op_shifted_noise column (always the latest).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::density::cell_noise {

inline constexpr std::size_t columns = 16;
inline constexpr std::size_t rows = 8;
inline constexpr std::size_t plain_entries = 4;
inline constexpr std::size_t noise_key_bytes = 48;    // the operands after an op_noise opcode
inline constexpr std::size_t shifted_key_bytes = 49;  // the operands after an op_shifted_noise

struct CellNoise {
  struct Entry {
    const std::uint8_t* operands;  // the key: a span of the program, which outlives the call
    std::size_t length;
    double column[columns];
  };

  Entry plain[plain_entries];
  std::size_t count;
  Entry shifted;
  bool has_shifted;
  std::uint64_t shifts[3][columns];

  void clear() {
    count = 0;
    has_shifted = false;
    for (auto& row : shifts) {
      for (std::uint64_t& w : row) w = 0;
    }
  }

  static bool same_key(const Entry& e, const std::uint8_t* operands, std::size_t length) {
    if (e.length != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (e.operands[i] != operands[i]) return false;
    }
    return true;
  }

  static std::uint64_t bits(double v) {
    std::uint64_t b;
    __builtin_memcpy(&b, &v, sizeof b);
    return b;
  }

  static void expand(const double* column, double* slot) {
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t j = 0; j < rows; ++j) slot[c * rows + j] = column[c];
    }
  }

  static Entry capture(const std::uint8_t* operands, std::size_t length, const double* slot) {
    Entry e;
    e.operands = operands;
    e.length = length;
    for (std::size_t c = 0; c < columns; ++c) e.column[c] = slot[c * rows];
    return e;
  }

  bool find(const std::uint8_t* operands, double* destination) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (same_key(plain[i], operands, noise_key_bytes)) {
        expand(plain[i].column, destination);
        return true;
      }
    }
    return false;
  }

  void remember(const std::uint8_t* operands, const double* slot) {
    if (count < plain_entries) {
      plain[count] = capture(operands, noise_key_bytes, slot);
      ++count;
    }
  }

  // A hit needs the same operands and the same bit pattern of every shift input at the bottom
  // lane of every column; any miss leaves the current patterns in `shifts`.
  bool find_shifted(const std::uint8_t* operands, const double* sx, const double* sy,
                    const double* sz, double* destination) {
    const double* inputs[3] = {sx, sy, sz};
    bool same = has_shifted && same_key(shifted, operands, shifted_key_bytes);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < columns; ++c) {
        const std::uint64_t b = bits(inputs[k][c * rows]);
        same = same && shifts[k][c] == b;
      }
    }
    if (same) {
      expand(shifted.column, destination);
      return true;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < columns; ++c) shifts[k][c] = bits(inputs[k][c * rows]);
    }
    return false;
  }

  void remember_shifted(const std::uint8_t* operands, const double* slot) {
    shifted = capture(operands, shifted_key_bytes, slot);
    has_shifted = true;
  }
};

}  // namespace VH_UNIT::density::cell_noise
