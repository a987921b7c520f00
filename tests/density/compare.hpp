#pragma once
// Shared pieces of the reference comparisons: value comparison, random points and inputs.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vh_density_test {

// Raw bits, any NaN equal to any NaN.
inline bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

struct BlockPoint {
  std::int32_t x, y, z;
};

// a + b with 32-bit wrapping, as a scan near the ends of the int range needs it.
inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Block positions a world generator uses, with now and then the far edges of the int range.
inline BlockPoint random_point(std::mt19937_64& rng) {
  auto in = [&](std::int64_t lo, std::int64_t hi) {
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1)));
  };
  const int kind = static_cast<int>(rng() % 10);
  if (kind == 0) {
    const std::int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    return {edges[rng() % 7], edges[rng() % 7], edges[rng() % 7]};
  }
  if (kind == 1) return {in(-30000000, 30000000), in(-64, 320), in(-30000000, 30000000)};
  return {in(-2000, 2000), in(-80, 330), in(-2000, 2000)};
}

// Inputs for one point: values of every kind, and optional-input flags that are mostly exactly 1.0
// or 0.0 with a few near misses.
inline std::vector<double> random_inputs(std::mt19937_64& rng, std::size_t length) {
  std::vector<double> v(length);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  const double flags[] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                          std::nextafter(1.0, 2.0), -1.0};
  for (std::size_t i = 0; i < length; ++i) {
    v[i] = (i % 2 == 1 && rng() % 2 == 0) ? flags[rng() % 9] : u(rng);
  }
  return v;
}

}  // namespace vh_density_test
