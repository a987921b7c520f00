#pragma once
// Slices and lattices for the density tests: the instances of every unit behind one signature,
// runs that show whether the output was touched (one element past the count included), and the
// plain reference evaluated lane by lane with the column and lattice forms of the noise opcodes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "density/slice_exports.hpp"
#include "density/compare.hpp"
#include "reference/density_reference.hpp"
#include "support/units.hpp"

namespace vh_slice_test {

namespace ref = vh_test::density_reference;

// An output value no evaluation writes by chance: a NaN with a payload of its own.
constexpr std::uint64_t untouched_bits = 0x7ff4dead0000beefull;

struct Lattice {
  std::int32_t x = 0, y = 0, z = 0;
  std::size_t width = 1, height = 1;
  std::int32_t step_xz = 1, step_y = 1;
  std::size_t count() const { return width * width * height; }
  std::string name() const {
    return std::to_string(width) + "x" + std::to_string(width) + "x" + std::to_string(height) +
           " at (" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
           ") steps " + std::to_string(step_xz) + "," + std::to_string(step_y);
  }
};

struct LaneRun {
  bool ok = false;
  std::vector<double> values;  // count values, then one guard element
  bool untouched() const {
    for (double v : values) {
      if (ref::bits(v) != untouched_bits) return false;
    }
    return true;
  }
  bool guard_intact() const { return ref::bits(values.back()) == untouched_bits; }
  std::vector<double> result() const { return {values.begin(), values.end() - 1}; }
};

using SliceFn = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t, std::size_t, const double*, std::size_t,
                         double*) noexcept;
using LatticeFn = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                           std::int32_t, std::size_t, std::size_t, std::int32_t, std::int32_t,
                           std::size_t, const double*, std::size_t, double*) noexcept;

inline LaneRun run_slice(SliceFn fn, const std::vector<std::uint8_t>& program, std::int32_t x,
                     std::int32_t y, std::int32_t z, std::int32_t step, std::size_t count,
                     const std::vector<double>& inputs = {}) {
  LaneRun r;
  r.values.assign(count + 1, ref::from_bits(untouched_bits));
  r.ok = fn(program.data(), program.size(), x, y, z, step, count,
            inputs.empty() ? nullptr : inputs.data(), inputs.size(), r.values.data());
  return r;
}

inline LaneRun run_lattice(LatticeFn fn, const std::vector<std::uint8_t>& program, const Lattice& l,
                       const std::vector<double>& inputs = {}) {
  LaneRun r;
  r.values.assign(l.count() + 1, ref::from_bits(untouched_bits));
  r.ok = fn(program.data(), program.size(), l.x, l.y, l.z, l.width, l.height, l.step_xz,
            l.step_y, l.count(), inputs.empty() ? nullptr : inputs.data(), inputs.size(),
            r.values.data());
  return r;
}

// The AVX2 exports behind the same run shapes.
inline LaneRun run_slice_export(const std::vector<std::uint8_t>& program, std::int32_t x,
                            std::int32_t y, std::int32_t z, std::int32_t step, std::size_t count,
                            const std::vector<double>& inputs = {}) {
  LaneRun r;
  r.values.assign(count + 1, ref::from_bits(untouched_bits));
  r.ok = vornhalite_density_slice_avx2(program.data(), program.size(), x, y, z, step, count,
                                       inputs.empty() ? nullptr : inputs.data(), inputs.size(),
                                       r.values.data()) == 1;
  return r;
}

inline LaneRun run_lattice_export(const std::vector<std::uint8_t>& program, const Lattice& l,
                              const std::vector<double>& inputs = {}) {
  LaneRun r;
  r.values.assign(l.count() + 1, ref::from_bits(untouched_bits));
  r.ok = vornhalite_density_lattice_avx2(program.data(), program.size(), l.x, l.y, l.z, l.width,
                                         l.height, l.step_xz, l.step_y,
                                         inputs.empty() ? nullptr : inputs.data(), inputs.size(),
                                         r.values.data()) == 1;
  return r;
}

struct Reference {
  bool all_ok = true;
  bool any_ok = false;
  std::vector<double> values;
};

// The reference at every lattice point (x + xi step_xz, y + yi step_y, z + zi step_xz), lane
// (xi W + zi) H + yi: grid noise coordinates origin + index (scale step), and for a lattice of
// width 1 the column form of op_noise; each lane reads its own value of every channel.
inline Reference reference_lattice(const std::vector<std::uint8_t>& program, const Lattice& l,
                                   const std::vector<double>& inputs) {
  Reference c;
  const std::size_t n = l.count();
  c.values.assign(n, 0.0);
  const std::size_t channels = inputs.size() / n;
  std::vector<double> lane_inputs(channels);
  for (std::size_t xi = 0; xi < l.width; ++xi) {
    for (std::size_t zi = 0; zi < l.width; ++zi) {
      for (std::size_t yi = 0; yi < l.height; ++yi) {
        ref::Point p;
        p.x = static_cast<std::int32_t>(l.x + static_cast<std::int64_t>(xi) * l.step_xz);
        p.y = static_cast<std::int32_t>(l.y + static_cast<std::int64_t>(yi) * l.step_y);
        p.z = static_cast<std::int32_t>(l.z + static_cast<std::int64_t>(zi) * l.step_xz);
        p.grid_lane = true;
        p.base_x = l.x;
        p.base_y = l.y;
        p.base_z = l.z;
        p.xi = static_cast<std::uint32_t>(xi);
        p.yi = static_cast<std::uint32_t>(yi);
        p.zi = static_cast<std::uint32_t>(zi);
        p.step_x = static_cast<double>(l.step_xz);
        p.step_y = static_cast<double>(l.step_y);
        p.step_z = static_cast<double>(l.step_xz);
        p.column_noise = l.width == 1;
        const std::size_t lane = (xi * l.width + zi) * l.height + yi;
        for (std::size_t k = 0; k < channels; ++k) lane_inputs[k] = inputs[k * n + lane];
        ref::Inputs in;
        in.values = lane_inputs.data();
        in.length = channels;
        const ref::Outcome r =
            ref::evaluate(program.data(), program.size(), p, in, {}, ref::Mode::slice());
        c.all_ok = c.all_ok && r.ok;
        c.any_ok = c.any_ok || r.ok;
        c.values[lane] = r.value;
      }
    }
  }
  return c;
}

// A slice is the lattice of width 1.
inline Lattice column(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                      std::size_t count) {
  Lattice l;
  l.x = x;
  l.y = y;
  l.z = z;
  l.step_y = step;
  l.height = count;
  return l;
}

// Origins a generator uses, kept far enough from the int limits that every point of a lattice
// of up to 256 rows with steps up to 8 is an int.
inline void random_origin(std::mt19937_64& rng, Lattice& l) {
  const vh_density_test::BlockPoint p = vh_density_test::random_point(rng);
  auto keep = [](std::int32_t v) {
    if (v > INT32_MAX - 4096) return v - 4096;
    return v;
  };
  l.x = keep(p.x);
  l.y = keep(p.y);
  l.z = keep(p.z);
}

// First index where two value arrays differ in bits (NaNs equal), or -1.
inline long first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!vh_density_test::same_value(a[i], b[i])) return static_cast<long>(i);
  }
  return -1;
}

inline std::string hex(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(ref::bits(v)));
  return b;
}

}  // namespace vh_slice_test
