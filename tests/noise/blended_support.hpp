#pragma once
// Blended-noise test inputs, and the reference of reference/blended.hpp over them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "reference/blended.hpp"
#include "support/octave_lists.hpp"
#include "support/units.hpp"

namespace vh_blended_test {

using vornhalite::noise::blended::BlendedList;
using vornhalite::noise::blended::BlendedPath;
using vornhalite::noise::blended::BlendedPathCounts;
using vornhalite::noise::types::BlendedNoiseConfig;

inline constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// A list's bytes placed a few bytes into its storage, so that reads are unaligned.
struct List {
  std::vector<std::uint8_t> storage;
  std::size_t slots = 0;
  std::size_t offset = 0;
  const std::uint8_t* data() const { return storage.data() + offset; }
  std::uint8_t* data() { return storage.data() + offset; }
};

inline List make_list(const vh_test::OctaveListBuilder& b, std::size_t offset) {
  List l;
  l.storage = b.bytes(offset);
  l.slots = b.slots.size();
  l.offset = offset;
  return l;
}

// Random lists with origins spread over [-512, 512) and some absent slots.
inline List random_list(std::mt19937_64& rng, std::size_t slots, std::size_t offset) {
  vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, slots, 0.15);
  for (auto& s : b.slots) {
    for (double& o : s.origin) o = o * 4.0 - 512.0;
  }
  return make_list(b, offset);
}

struct Lists {
  List min, max, main;
};

inline Lists random_lists(std::mt19937_64& rng) {
  return {random_list(rng, 16, 3), random_list(rng, 16, 5), random_list(rng, 8, 1)};
}

namespace ref {

inline double blended(const Lists& l, const BlendedNoiseConfig& c, std::int32_t x, std::int32_t y,
                      std::int32_t z) {
  return blended(l.min.data(), l.max.data(), l.main.data(), c, x, y, z);
}

}  // namespace ref

inline std::int32_t wrapped(std::int32_t base, std::size_t i, std::int32_t step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                   static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(step));
}

struct Request {
  BlendedNoiseConfig config;
  std::int32_t base[3];
  std::int32_t step[3];
  std::size_t count[3];
  std::size_t size() const { return count[0] * count[1] * count[2]; }
};

// The usual blended configuration of a world generator, with scales varied by the caller.
inline BlendedNoiseConfig usual_config(double xz_scale = 1.0, double y_scale = 1.0,
                                       double smear = 8.0) {
  return {684.412 * xz_scale, 684.412 * y_scale, 80.0, 160.0, smear};
}

// Raw-bit equality, any NaN equal to any NaN.
inline bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return vh_test::bits_of(a) == vh_test::bits_of(b);
}

inline std::uint64_t taken(const BlendedPathCounts& c, BlendedPath p) {
  return c.taken[static_cast<std::size_t>(p)];
}

}  // namespace vh_blended_test
