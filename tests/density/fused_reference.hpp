#pragma once
// Point-by-point values of the fixed shapes, written from their definitions with plain doubles:
// trilinear interpolation y, then x, then z, each step a + (b - a) * t; the squeeze of the clamped
// product; op_min and op_max on finite values; the range test minimum <= v < maximum.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/shaped_programs.hpp"

namespace vh_test::fused_ref {

using shaped::Corners;

inline double lerp(double a, double b, double t) { return a + (b - a) * t; }

inline double interp(const Corners& c, double fx, double fy, double fz) {
  double yp[4];
  for (int j = 0; j < 4; ++j) yp[j] = lerp(c[j], c[j + 4], fy);
  const double r0 = lerp(yp[0], yp[2], fx);
  const double r1 = lerp(yp[1], yp[3], fx);
  return lerp(r0, r1, fz);
}

inline double op_min(double a, double b) {
  if (a != a) return a;
  if (b != b) return b;
  if (a == 0.0 && b == 0.0) return shaped::from_bits(shaped::bits(a) | shaped::bits(b));
  return b < a ? b : a;
}

inline double op_max(double a, double b) {
  if (a != a) return a;
  if (b != b) return b;
  if (a == 0.0 && b == 0.0) return shaped::from_bits(shaped::bits(a) & shaped::bits(b));
  return b > a ? b : a;
}

inline double op_abs(double v) { return shaped::from_bits(shaped::bits(v) & 0x7FFFFFFFFFFFFFFFull); }

inline double squeeze(double v) {
  const double c = v < -1.0 ? -1.0 : (v != v ? v : (v < 1.0 ? v : 1.0));
  return ((c * c) * c) / -24.0 + c * 0.5;
}

struct Point {
  double fx, fy, fz;
};

inline Point point(int x, std::size_t i, int z, std::size_t height) {
  return {x / 4.0, static_cast<double>(i) / static_cast<double>(height), z / 4.0};
}

inline double terrain_value(const shaped::TerrainOperands& t, Point p) {
  return squeeze(interp(t.terrain, p.fx, p.fy, p.fz) * t.terrain_scale);
}

inline double outside_value(const shaped::TerrainOperands& t, Point p) {
  const double m = op_max(op_abs(interp(t.ridge_a, p.fx, p.fy, p.fz)),
                          op_abs(interp(t.ridge_b, p.fx, p.fy, p.fz)));
  return interp(t.thickness, p.fx, p.fy, p.fz) + m * t.ridge_scale;
}

inline bool inside(const shaped::TerrainOperands& t, Point p) {
  const double s = interp(t.choice, p.fx, p.fy, p.fz);
  return t.minimum <= s && s < t.maximum;
}

inline double noodle_value(const shaped::TerrainOperands& t, Point p) {
  return inside(t, p) ? t.inside_value : outside_value(t, p);
}

inline double fused_terrain_value(const shaped::TerrainOperands& t, Point p) {
  return op_min(terrain_value(t, p), noodle_value(t, p)) + t.c4;
}

inline double ridge_value(const shaped::RidgeOperands& r, Point p) {
  return op_max(op_abs(interp(r.first, p.fx, p.fy, p.fz)),
                op_abs(interp(r.second, p.fx, p.fy, p.fz))) + r.offset;
}

// Cell output order: point (x, i, z) at ((H - 1 - i) * 4 + x) * 4 + z.
inline std::size_t cell_index(int x, std::size_t i, int z, std::size_t height) {
  return ((height - 1 - i) * 4 + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(z);
}

inline std::vector<double> fused_terrain_cell(const shaped::TerrainOperands& t, std::size_t height) {
  std::vector<double> out(16 * height);
  for (std::size_t i = 0; i < height; ++i)
    for (int x = 0; x < 4; ++x)
      for (int z = 0; z < 4; ++z)
        out[cell_index(x, i, z, height)] = fused_terrain_value(t, point(x, i, z, height));
  return out;
}

inline std::vector<double> ridge_cell(const shaped::RidgeOperands& r, std::size_t height) {
  std::vector<double> out(16 * height);
  for (std::size_t i = 0; i < height; ++i)
    for (int x = 0; x < 4; ++x)
      for (int z = 0; z < 4; ++z)
        out[cell_index(x, i, z, height)] = ridge_value(r, point(x, i, z, height));
  return out;
}

// Lane order of the prefix arrays: column (x, z), row y at (x * 4 + z) * H + y.
struct PrefixValues {
  std::vector<double> terrain, noodle;
};

inline PrefixValues prefix_cell(const shaped::TerrainOperands& t, std::size_t height) {
  PrefixValues v{std::vector<double>(16 * height), std::vector<double>(16 * height)};
  for (int x = 0; x < 4; ++x)
    for (int z = 0; z < 4; ++z)
      for (std::size_t y = 0; y < height; ++y) {
        const std::size_t lane = (static_cast<std::size_t>(x) * 4 + z) * height + y;
        v.terrain[lane] = terrain_value(t, point(x, y, z, height));
        v.noodle[lane] = noodle_value(t, point(x, y, z, height));
      }
  return v;
}

// Raw bits of a span, for exact comparisons that also tell -0 from +0 and NaN payloads apart.
inline std::vector<std::uint64_t> bits_of(const double* v, std::size_t n) {
  std::vector<std::uint64_t> b(n);
  std::memcpy(b.data(), v, n * 8);
  return b;
}
inline std::vector<std::uint64_t> bits_of(const std::vector<double>& v) {
  return bits_of(v.data(), v.size());
}

}  // namespace vh_test::fused_ref
