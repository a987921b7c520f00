#pragma once
// The geode filter written plainly from its definition, position by position: the running-sum
// normal noise of the independent reference noise at each world position, the sum over the point
// records in record order, and the limit in the form threshold - max(1, n |m| + |t|) x 2^-36.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../support/octave_lists.hpp"
#include "noise.hpp"

namespace vh_geode_test {

constexpr double second_scale = 1.0181268882175227;

// Two octave lists of a normal noise, with their bytes.
struct Noise {
  std::vector<std::uint8_t> first, second;
  std::size_t first_count = 0, second_count = 0;
  double factor = 1.0;

  static Noise random(std::mt19937_64& rng, std::size_t first_count, std::size_t second_count,
                      double factor) {
    Noise n;
    n.first = vh_test::random_octave_list(rng, first_count).bytes();
    n.second = vh_test::random_octave_list(rng, second_count).bytes();
    n.first_count = first_count;
    n.second_count = second_count;
    n.factor = factor;
    return n;
  }
  static Noise of(const vh_test::OctaveListBuilder& a, const vh_test::OctaveListBuilder& b,
                  double factor) {
    Noise n;
    n.first = a.bytes();
    n.second = b.bytes();
    n.first_count = a.slots.size();
    n.second_count = b.slots.size();
    n.factor = factor;
    return n;
  }
};

// A box and what is asked of it; points are (px, py, pz, w) records in box-local blocks.
struct Box {
  std::int32_t x = 0, y = 0, z = 0;
  std::size_t size = 1;
  double multiplier = 1.0;
  double threshold = 1.0;
  std::vector<std::int32_t> points;

  std::size_t positions() const { return size * size * size; }
  std::size_t records() const { return points.size() / 4; }
};

inline double noise_at(const Noise& n, double wx, double wy, double wz) {
  namespace ref = vh_test::reference;
  double v = ref::add_terms(n.first.data(), n.first_count, wx, wy, wz, 0.0);
  v = ref::add_terms(n.second.data(), n.second_count, wx * second_scale, wy * second_scale,
                     wz * second_scale, v);
  return v * n.factor;
}

inline double limit_of(const Box& b) {
  const double sum = static_cast<double>(b.records()) * std::fabs(b.multiplier) +
                     std::fabs(b.threshold);
  return b.threshold - std::fmax(1.0, sum) * 0x1p-36;
}

// The density of box index (ix, iy, iz).
inline double density_at(const Noise& n, const Box& b, std::int64_t ix, std::int64_t iy,
                         std::int64_t iz) {
  const double noise = noise_at(n, static_cast<double>(b.x + ix), static_cast<double>(b.y + iy),
                                static_cast<double>(b.z + iz));
  const double scaled = noise * b.multiplier;
  double density = 0.0;
  for (std::size_t p = 0; p < b.records(); ++p) {
    const double dx = static_cast<double>(ix) - static_cast<double>(b.points[4 * p]);
    const double dy = static_cast<double>(iy) - static_cast<double>(b.points[4 * p + 1]);
    const double dz = static_cast<double>(iz) - static_cast<double>(b.points[4 * p + 2]);
    const double squared = dx * dx + dy * dy + dz * dz;
    density += 1.0 / std::sqrt(squared + static_cast<double>(b.points[4 * p + 3])) + scaled;
  }
  return density;
}

// Every position's density, indexed by its box index ix + size (iy + size iz).
inline std::vector<double> densities(const Noise& n, const Box& b) {
  const std::int64_t s = static_cast<std::int64_t>(b.size);
  std::vector<double> out(b.positions());
  for (std::int64_t iz = 0; iz < s; ++iz)
    for (std::int64_t iy = 0; iy < s; ++iy)
      for (std::int64_t ix = 0; ix < s; ++ix) out[ix + s * (iy + s * iz)] = density_at(n, b, ix, iy, iz);
  return out;
}

inline bool selected(double density, double limit) { return !(density < limit); }

// The selected indices in ascending order, from precomputed densities.
inline std::vector<std::int32_t> selection(const std::vector<double>& density, double limit) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < density.size(); ++i) {
    if (selected(density[i], limit)) out.push_back(static_cast<std::int32_t>(i));
  }
  return out;
}

inline std::vector<std::int32_t> reference_selection(const Noise& n, const Box& b) {
  return selection(densities(n, b), limit_of(b));
}

// 1 to 64 records, most near the box, some far outside, weights from 0 up. Far points (all of
// them when `far` is set) lie anywhere in the int range, where the squared distance is no longer
// an exact integer and the order of its sums shows in the result.
inline std::vector<std::int32_t> random_points(std::mt19937_64& rng, std::size_t size,
                                               std::size_t records, bool far = false) {
  std::vector<std::int32_t> p;
  const std::int32_t s = static_cast<std::int32_t>(size);
  for (std::size_t i = 0; i < records; ++i) {
    const int kind = far ? 1 : static_cast<int>(rng() % 8);
    for (int a = 0; a < 3; ++a) {
      std::int32_t c = static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(s + 6)) - 3;
      if (kind == 0) c = static_cast<std::int32_t>(rng() % 2001) - 1000;
      if (kind == 1) c = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()));
      p.push_back(c);
    }
    const int w = static_cast<int>(rng() % 5);
    p.push_back(w == 0 ? 0 : w == 1 ? static_cast<std::int32_t>(rng() % 8)
                : w == 2 ? static_cast<std::int32_t>(rng() % 100000)
                         : static_cast<std::int32_t>(rng() >> 33));
  }
  return p;
}

}  // namespace vh_geode_test
