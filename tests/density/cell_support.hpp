#pragma once
// Cells for the density tests: the instances of every unit behind one signature, runs that show
// whether the output was touched, and the plain reference evaluated lane by lane with the cell's
// op_interpolated fractions, grid-noise coordinates and input channels.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "density/compare.hpp"
#include "reference/density_reference.hpp"
#include "support/units.hpp"

namespace vh_cell_test {

namespace ref = vh_test::density_reference;
using vornhalite::density::cell::CellResult;

// An output value no evaluation writes by chance: a NaN with a payload of its own.
constexpr std::uint64_t untouched_bits = 0x7ff4dead0000beefull;

struct Shape {
  std::size_t width;
  std::size_t height;
  std::size_t total() const { return width * width * height; }
  std::string name() const { return std::to_string(width) + "x" + std::to_string(width) + "x" +
                                    std::to_string(height); }
};

// The shapes of the routing rules: one lane, odd sizes, the 4 x 4 x 8 cell, 128 lanes of either
// form, 129 .. 1024 lanes, one layer of 1024.
inline const std::vector<Shape>& cell_shapes() {
  static const std::vector<Shape> s = {{1, 1},  {3, 5},  {4, 8},  {8, 2},
                                       {2, 32}, {4, 9}, {8, 16}, {32, 1}};
  return s;
}

struct CellRun {
  CellResult result = CellResult::failed;
  std::vector<double> values;  // total values in cell output order
  bool untouched() const {
    for (double v : values) {
      if (ref::bits(v) != untouched_bits) return false;
    }
    return true;
  }
};

using RouteFn = CellResult (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                               std::int32_t, std::size_t, std::size_t, double*, std::size_t,
                               const double*, std::size_t) noexcept;

inline CellRun run_route(RouteFn fn, const std::vector<std::uint8_t>& program, std::int32_t x,
                         std::int32_t y, std::int32_t z, Shape s,
                         const std::vector<double>& inputs = {}) {
  CellRun r;
  r.values.assign(s.total(), ref::from_bits(untouched_bits));
  r.result = fn(program.data(), program.size(), x, y, z, s.width, s.height, r.values.data(),
                s.total(), inputs.empty() ? nullptr : inputs.data(), inputs.size());
  return r;
}

using ExportFn = int (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                         std::int32_t, std::size_t, std::size_t, double*);

struct ExportRun {
  int result = 0;
  std::vector<double> values;
};

inline ExportRun run_export(ExportFn fn, const std::vector<std::uint8_t>& program, std::int32_t x,
                            std::int32_t y, std::int32_t z, Shape s) {
  ExportRun r;
  r.values.assign(s.total(), ref::from_bits(untouched_bits));
  r.result = fn(program.data(), program.size(), x, y, z, s.width, s.height, r.values.data());
  return r;
}

// Index of lane (xi, zi, yi) in cell output order.
inline std::size_t output_index(Shape s, std::size_t xi, std::size_t zi, std::size_t yi) {
  return ((s.height - 1 - yi) * s.width + xi) * s.width + zi;
}

struct ReferenceCell {
  bool all_ok = true;   // every lane succeeded
  bool any_ok = false;  // some lane succeeded
  std::vector<double> values;
};

// The reference at every lane: block position base + index, fractions index / W and index / H,
// grid-noise coordinates base x scale + index x scale, and the lane's value of each channel.
inline ReferenceCell reference_cell(const std::vector<std::uint8_t>& program, std::int32_t x,
                                    std::int32_t y, std::int32_t z, Shape s,
                                    const std::vector<double>& inputs, const ref::Mode& mode) {
  ReferenceCell c;
  c.values.assign(s.total(), 0.0);
  const std::size_t channels = inputs.size() / s.total();
  std::vector<double> lane_inputs(channels);
  for (std::size_t xi = 0; xi < s.width; ++xi) {
    for (std::size_t zi = 0; zi < s.width; ++zi) {
      for (std::size_t yi = 0; yi < s.height; ++yi) {
        ref::Point p;
        p.x = static_cast<std::int32_t>(x + static_cast<std::int64_t>(xi));
        p.y = static_cast<std::int32_t>(y + static_cast<std::int64_t>(yi));
        p.z = static_cast<std::int32_t>(z + static_cast<std::int64_t>(zi));
        p.fraction_x = static_cast<double>(xi) / static_cast<double>(s.width);
        p.fraction_y = static_cast<double>(yi) / static_cast<double>(s.height);
        p.fraction_z = static_cast<double>(zi) / static_cast<double>(s.width);
        p.grid_lane = true;
        p.base_x = x;
        p.base_y = y;
        p.base_z = z;
        p.xi = static_cast<std::uint32_t>(xi);
        p.yi = static_cast<std::uint32_t>(yi);
        p.zi = static_cast<std::uint32_t>(zi);
        const std::size_t o = output_index(s, xi, zi, yi);
        for (std::size_t k = 0; k < channels; ++k) lane_inputs[k] = inputs[k * s.total() + o];
        ref::Inputs in;
        in.values = lane_inputs.data();
        in.length = channels;
        const ref::Outcome r = ref::evaluate(program.data(), program.size(), p, in, {}, mode);
        c.all_ok = c.all_ok && r.ok;
        c.any_ok = c.any_ok || r.ok;
        c.values[o] = r.value;
      }
    }
  }
  return c;
}

// Block origins a generator uses, kept far enough from the int limits that every lane's block
// position is an int (the reference takes int positions).
inline void random_origin(std::mt19937_64& rng, std::int32_t& x, std::int32_t& y,
                          std::int32_t& z) {
  const vh_density_test::BlockPoint p = vh_density_test::random_point(rng);
  auto keep = [](std::int32_t v) { return v > INT32_MAX - 1024 ? v - 1024 : v; };
  x = keep(p.x);
  y = keep(p.y);
  z = keep(p.z);
}

// Values of every kind for input channels.
inline std::vector<double> random_channels(std::mt19937_64& rng, std::size_t channels,
                                           std::size_t total) {
  return vh_density_test::random_inputs(rng, channels * total);
}

}  // namespace vh_cell_test
