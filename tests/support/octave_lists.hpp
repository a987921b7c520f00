#pragma once
// Builders of octave lists and other test inputs, all from seeded generators.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace vh_test {

// The raw bits of a double or float. It converts to the plain integer for arithmetic and compares
// as one; a test assertion prints it as the hexadecimal pattern with the value beside it, so a
// failure shows which bit differs (0x3ff0000000000001 (1.0000000000000002)).
template <class Word, class Value>
struct Bits {
  Word raw;
  constexpr operator Word() const { return raw; }
  friend std::ostream& operator<<(std::ostream& os, Bits b) {
    Value v;
    std::memcpy(&v, &b.raw, sizeof v);
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    os << "0x" << std::hex << std::setw(2 * sizeof(Word)) << std::setfill('0') << b.raw;
    os.flags(flags);
    os.fill(fill);
    return os << " (" << std::setprecision(std::numeric_limits<Value>::max_digits10) << v << ")";
  }
};

inline Bits<std::uint64_t, double> bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return {b};
}
inline Bits<std::uint32_t, float> bits_of(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return {b};
}
inline double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// An octave list in the host's layout, built slot by slot.
struct OctaveListBuilder {
  double initial_value_factor = 1.0;
  double initial_input_factor = 1.0;
  struct Slot {
    double amplitude = 1.0;
    double origin[3] = {0, 0, 0};
    std::uint8_t active = 1;
    std::uint8_t permutation[256];
  };
  std::vector<Slot> slots;

  // The block, placed `offset` bytes into the returned storage so that unaligned reads are
  // exercised; data() + offset is the list.
  std::vector<std::uint8_t> bytes(std::size_t offset = 0) const {
    const std::size_t n = slots.size();
    std::vector<std::uint8_t> out(offset + 16 + 289 * n);
    std::uint8_t* p = out.data() + offset;
    std::memcpy(p, &initial_value_factor, 8);
    std::memcpy(p + 8, &initial_input_factor, 8);
    for (std::size_t k = 0; k < n; ++k) {
      std::memcpy(p + 16 + 8 * k, &slots[k].amplitude, 8);
      std::memcpy(p + 16 + 8 * n + 24 * k, slots[k].origin, 24);
      p[16 + 32 * n + k] = slots[k].active;
      std::memcpy(p + 16 + 33 * n + 256 * k, slots[k].permutation, 256);
    }
    return out;
  }
};

// A list of `n` slots the way a host builds one: shuffled permutations, origins in [0, 256),
// amplitudes of mixed sign, some slots inactive.
inline OctaveListBuilder random_octave_list(std::mt19937_64& rng, std::size_t n,
                                            double inactive_share = 0.2) {
  OctaveListBuilder b;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  b.initial_value_factor = std::ldexp(1.0, static_cast<int>(n) - 1) / (std::ldexp(1.0, static_cast<int>(n)) - 1.0);
  b.initial_input_factor = std::ldexp(1.0, -static_cast<int>(rng() % 8));
  b.slots.resize(n);
  for (auto& s : b.slots) {
    s.amplitude = unit(rng) * 2.0 - 0.5;
    for (double& o : s.origin) o = unit(rng) * 256.0;
    s.active = unit(rng) < inactive_share ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
    for (int i = 0; i < 256; ++i) s.permutation[i] = static_cast<std::uint8_t>(i);
    for (int i = 255; i > 0; --i) {
      const int j = static_cast<int>(rng() % static_cast<std::uint64_t>(i + 1));
      std::swap(s.permutation[i], s.permutation[j]);
    }
  }
  return b;
}

}  // namespace vh_test
