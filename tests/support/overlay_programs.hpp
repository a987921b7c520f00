#pragma once
// Overlay programs: the terrain prefix followed by the overlay tail, built from their operands,
// and seeded generators of such operands.
//
//   376 const add_before, add, const scale, mul, const add_after, add, min
//   407 const cap, interpolated extra, min
//   482 const left, guard (kind 2, bound height_threshold, end tail)
//   505 guarded height term: y gradient + (first * second shift), a spline of 2..8 knots, min
//       (or any filler bytes, for a guard that is always taken)
//  tail const height_multiplier, mul, add, add, then input slot or const final_literal, add, end
//
// The generators give realistic cells (consecutive cells of a column from the shaped-program
// fields, with a height spline whose edge knots are flat and a y gradient that saturates or
// straddles them) and the boundary values of every test of the tail.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "shaped_programs.hpp"

namespace vh_test::overlay {

using shaped::Corners;

enum Op : std::uint8_t {
  kGuard = 19, kYGradient = 21, kSplineBegin = 25, kSplinePoint = 26, kSplinePointEnd = 27,
  kSplineEnd = 28, kInput = 29,
};

struct Knot {
  float location, derivative;
};

// One spline point's child: a literal, or (not flat-edge material) literal + literal.
struct Child {
  double literal = 0.0;
  bool pair = false;
  double second = 0.0;
};

struct Operands {
  shaped::TerrainOperands prefix;
  double add_before = 0.0, scale = 1.0, add_after = 0.0, cap = 1.0;
  Corners extra{};
  double left = 1.0, height_threshold = 0.0;
  // Guarded height term; `filler` non-empty replaces it by those bytes.
  std::vector<std::uint8_t> filler;
  std::int32_t from_y = -64, to_y = 320;
  double from = 1.5, to = -1.5, first_shift = 1.0, second_shift = 0.0;
  std::vector<Knot> knots{{-1.0f, 0.0f}, {1.0f, 0.0f}};
  std::vector<Child> children{{0.5}, {-0.5}};
  double height_multiplier = 1.0;
  bool input_form = false;
  std::uint32_t slot = 0;
  double final_literal = 0.0;
};

// The tail's offsets in a built program.
struct Layout {
  std::size_t tail;
  std::size_t length;
};

inline void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  unsigned char c[4];
  std::memcpy(c, &v, 4);
  b.insert(b.end(), c, c + 4);
}
inline void put_f32(std::vector<std::uint8_t>& b, float v) {
  unsigned char c[4];
  std::memcpy(c, &v, 4);
  b.insert(b.end(), c, c + 4);
}
inline void put_f64(std::vector<std::uint8_t>& b, double v) {
  unsigned char c[8];
  std::memcpy(c, &v, 8);
  b.insert(b.end(), c, c + 8);
}
inline void set_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
inline void set_f64(std::vector<std::uint8_t>& b, std::size_t at, double v) {
  std::memcpy(b.data() + at, &v, 8);
}

inline std::vector<std::uint8_t> bytes(const Operands& o, Layout* layout = nullptr) {
  std::vector<std::uint8_t> b = shaped::prefix_bytes(o.prefix);
  auto constant = [&](double v) {
    b.push_back(shaped::kConstant);
    put_f64(b, v);
  };
  constant(o.add_before);
  b.push_back(shaped::kAdd);
  constant(o.scale);
  b.push_back(shaped::kMul);
  constant(o.add_after);
  b.push_back(shaped::kAdd);
  b.push_back(shaped::kMin);
  constant(o.cap);
  b.push_back(shaped::kInterpolated);
  for (double v : o.extra) put_f64(b, v);
  b.push_back(shaped::kMin);
  constant(o.left);
  b.push_back(kGuard);
  b.push_back(2);
  put_f64(b, o.height_threshold);
  const std::size_t end_at = b.size();
  put_u32(b, 0);
  if (!o.filler.empty()) {
    b.insert(b.end(), o.filler.begin(), o.filler.end());
  } else {
    b.push_back(kYGradient);
    put_u32(b, static_cast<std::uint32_t>(o.from_y));
    put_u32(b, static_cast<std::uint32_t>(o.to_y));
    put_f64(b, o.from);
    put_f64(b, o.to);
    constant(o.first_shift);
    constant(o.second_shift);
    b.push_back(shaped::kMul);
    b.push_back(shaped::kAdd);
    b.push_back(kSplineBegin);
    put_u32(b, static_cast<std::uint32_t>(o.knots.size()));
    for (const Knot& k : o.knots) {
      put_f32(b, k.location);
      put_f32(b, k.derivative);
    }
    for (std::size_t j = 0; j < o.knots.size(); ++j) {
      const Child c = j < o.children.size() ? o.children[j] : Child{};
      b.push_back(kSplinePoint);
      put_u32(b, static_cast<std::uint32_t>(j));
      const std::size_t point_end = b.size();
      put_u32(b, 0);
      constant(c.literal);
      if (c.pair) {
        constant(c.second);
        b.push_back(shaped::kAdd);
      }
      b.push_back(kSplinePointEnd);
      set_u32(b, point_end, static_cast<std::uint32_t>(b.size()));
    }
    b.push_back(kSplineEnd);
    b.push_back(shaped::kMin);
  }
  const std::size_t tail = b.size();
  set_u32(b, end_at, static_cast<std::uint32_t>(tail));
  constant(o.height_multiplier);
  b.push_back(shaped::kMul);
  b.push_back(shaped::kAdd);
  b.push_back(shaped::kAdd);
  if (o.input_form) {
    b.push_back(kInput);
    put_u32(b, o.slot);
  } else {
    constant(o.final_literal);
  }
  b.push_back(shaped::kAdd);
  b.push_back(shaped::kEnd);
  if (layout != nullptr) *layout = {tail, b.size()};
  return b;
}

// ---- generators ----

// The cells of one column: the shaped-program column's prefixes, with one overlay tail for the
// column; cell k has base y -64 + 8 k. The height band of the y gradient sits somewhere in the
// column, so cells below and above it see a saturated gradient (a flat H when the edge knot is
// beyond it) and cells inside it straddle knots.
struct OverlayCell {
  Operands operands;
  std::int32_t base_y;
};

inline std::vector<OverlayCell> realistic(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<OverlayCell> out;
  while (out.size() < count) {
    const shaped::Column column = shaped::Column::random(rng);
    Operands o;
    o.add_before = -0.1 + 0.2 * u(rng);
    o.scale = u(rng) < 0.85 ? 0.5 + 1.5 * u(rng) : -(0.5 + u(rng));
    o.add_after = -0.1 + 0.4 * u(rng);
    o.cap = u(rng) < 0.5 ? 0.4 + u(rng) : 64.0;
    const shaped::Field extra = shaped::Field::random(rng, 0.1 + 0.5 * u(rng), 0.5 + 2.0 * u(rng), 0.0);
    const bool constant_extra = u(rng) < 0.15;
    o.left = u(rng) < 0.5 ? 1.0 : 0.2 + u(rng);
    o.height_threshold = u(rng) < 0.25 ? o.left + 1.0 : -1.0 + u(rng);
    const std::int32_t band = static_cast<std::int32_t>(-64 + 8 * std::floor(u(rng) * 48.0));
    o.from_y = band;
    o.to_y = band + 8 + static_cast<std::int32_t>(8 * std::floor(u(rng) * 6.0));
    o.from = 1.0 + u(rng);
    o.to = -1.0 - u(rng);
    o.first_shift = u(rng) < 0.5 ? 0.0 : -0.2 + 0.4 * u(rng);
    o.second_shift = 0.5 + u(rng);
    const std::size_t count_knots = 2 + static_cast<std::size_t>(u(rng) * 7.0);
    std::vector<float> locations;
    for (std::size_t j = 0; j < count_knots; ++j) locations.push_back(static_cast<float>(-0.9 + 1.8 * u(rng)));
    std::sort(locations.begin(), locations.end());
    o.knots.clear();
    o.children.clear();
    for (std::size_t j = 0; j < count_knots; ++j) {
      const bool edge = j == 0 || j + 1 == count_knots;
      o.knots.push_back({locations[j], edge && u(rng) < 0.9 ? 0.0f : static_cast<float>(u(rng) - 0.5)});
      Child c;
      c.literal = -0.5 + 1.5 * u(rng);
      c.pair = !edge && u(rng) < 0.5;
      c.second = 0.1;
      o.children.push_back(c);
    }
    o.height_multiplier = 0.5 + 1.5 * u(rng);
    o.input_form = u(rng) < 0.4;
    o.slot = static_cast<std::uint32_t>(u(rng) * 3.0);
    o.final_literal = -0.5 + u(rng);
    for (int k = 0; k < 48 && out.size() < count; ++k) {
      OverlayCell cell{o, -64 + 8 * k};
      cell.operands.prefix = column.cell(k);
      cell.operands.extra = shaped::corners_of(extra, column.x0, cell.base_y, column.z0, 4.0, 8.0);
      if (constant_extra) cell.operands.extra.fill(cell.operands.extra[0]);
      out.push_back(cell);
    }
  }
  return out;
}

// `count` values for `channels` input channels of a 4 x 8 cell, channel after channel.
inline std::vector<double> inputs(std::uint64_t seed, std::size_t channels) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(channels * 128);
  for (double& x : v) x = u(rng);
  return v;
}

}  // namespace vh_test::overlay
