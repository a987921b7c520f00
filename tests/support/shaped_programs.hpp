#pragma once
// Density programs of the fixed shapes (terrain prefix, fused terrain, fused ridge), built from
// their operands, and seeded generators of such operands:
//  - realistic cells: the corners of consecutive cells of a column, taken from smooth fields with
//    a depth gradient, so deep and high cells saturate, cells near the surface mix, the choice
//    sets straddle [minimum, maximum) and the ridges take both signs, one often dominant;
//  - adversarial cells: operands at +-1e100 and their neighbours, signed zeros, subnormals, equal
//    corners, values an ulp around each threshold of the fused shortcuts, and NaN or infinite
//    `minimum` / `maximum`.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vh_test::shaped {

using Corners = std::array<double, 8>;  // index y * 4 + x * 2 + z

inline double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}
inline std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
inline double up(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()); }
inline double down(double v) { return std::nextafter(v, -std::numeric_limits<double>::infinity()); }

inline constexpr double kBound = 1e100;
inline const double kAboveBound = std::nextafter(1e100, std::numeric_limits<double>::infinity());
inline constexpr double kNegativeSqueeze = -0.4583333333333333;
inline constexpr double kPositiveSqueeze = 0.4583333333333333;

// Opcode numbers of the shapes.
enum Op : std::uint8_t {
  kEnd = 0, kConstant = 2, kAdd = 3, kMul = 4, kAbs = 6, kSqueeze = 11, kMin = 12, kMax = 13,
  kRangeSelect = 14, kInterpolated = 15,
};

struct TerrainOperands {
  Corners terrain{}, choice{}, thickness{}, ridge_a{}, ridge_b{};
  double terrain_scale = 1.0, inside_value = 0.0, ridge_scale = 1.0;
  double minimum = 0.0, maximum = 1.0, c4 = 0.0;
};

struct RidgeOperands {
  Corners first{}, second{};
  double offset = 0.0;
};

class Writer {
 public:
  Writer() { bytes_.reserve(400); }
  void op(std::uint8_t o) { bytes_.push_back(o); }
  void f64(double v) {
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    bytes_.insert(bytes_.end(), b, b + 8);
  }
  void corners(const Corners& c) {
    op(kInterpolated);
    for (double v : c) f64(v);
  }
  void constant(double v) {
    op(kConstant);
    f64(v);
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Bytes 0-375. Every builder returns a vector of exactly the program's size (capacity included).
inline std::vector<std::uint8_t> prefix_bytes(const TerrainOperands& t) {
  Writer w;
  w.corners(t.terrain);
  w.constant(t.terrain_scale);
  w.op(kMul);
  w.op(kSqueeze);
  w.corners(t.choice);
  w.constant(t.inside_value);
  w.corners(t.thickness);
  w.corners(t.ridge_a);
  w.op(kAbs);
  w.corners(t.ridge_b);
  w.op(kAbs);
  w.op(kMax);
  w.constant(t.ridge_scale);
  w.op(kMul);
  w.op(kAdd);
  w.op(kRangeSelect);
  w.f64(t.minimum);
  w.f64(t.maximum);
  return w.bytes();
}

// The 388-byte fused terrain program.
inline std::vector<std::uint8_t> terrain_bytes(const TerrainOperands& t) {
  std::vector<std::uint8_t> b = prefix_bytes(t);
  Writer w;
  w.op(kMin);
  w.constant(t.c4);
  w.op(kAdd);
  w.op(kEnd);
  b.insert(b.end(), w.bytes().begin(), w.bytes().end());
  // A copy of exactly 388 bytes, so that the sanitizer sees any read past the program.
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// The 144-byte fused ridge program.
inline std::vector<std::uint8_t> ridge_bytes(const RidgeOperands& r) {
  Writer w;
  w.corners(r.first);
  w.op(kAbs);
  w.corners(r.second);
  w.op(kAbs);
  w.op(kMax);
  w.constant(r.offset);
  w.op(kAdd);
  w.op(kEnd);
  return w.bytes();
}

// ---- realistic cells ----

// A smooth field: a few low-frequency waves, deterministic per seed.
struct Field {
  double ax, az, ay, px, pz, py, amplitude, offset, gradient;
  double at(double x, double y, double z) const {
    return offset + gradient * y +
           amplitude * (std::sin(ax * x + px) * std::cos(az * z + pz) + 0.5 * std::sin(ay * y + py));
  }
  static Field random(std::mt19937_64& rng, double amplitude, double offset, double gradient) {
    std::uniform_real_distribution<double> f(0.01, 0.2), p(0.0, 6.283);
    return {f(rng), f(rng), f(rng), p(rng), p(rng), p(rng), amplitude, offset, gradient};
  }
};

inline Corners corners_of(const Field& f, double x0, double y0, double z0, double width,
                          double height) {
  Corners c{};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int z = 0; z < 2; ++z)
        c[y * 4 + x * 2 + z] = f.at(x0 + x * width, y0 + y * height, z0 + z * width);
  return c;
}

// The cells of one column of a world: consecutive cells share their corner planes.
struct Column {
  Field terrain, choice, thickness, ridge_a, ridge_b;
  double terrain_scale, inside_value, ridge_scale, minimum, maximum, c4;
  double x0, z0;

  static Column random(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Column c;
    const double surface = 40.0 + 120.0 * u(rng);
    // Density falls by about 1/64 per block above the surface.
    c.terrain = Field::random(rng, 0.3 + u(rng), surface / 64.0, -1.0 / 64.0);
    c.choice = Field::random(rng, 0.4 + 0.4 * u(rng), u(rng) - 0.5, 0.0);
    c.thickness = Field::random(rng, 0.05, -0.1 + 0.2 * u(rng), 0.0);
    const double a_off = (u(rng) < 0.5 ? -1.0 : 1.0) * 2.0 * u(rng);
    const double b_off = (u(rng) < 0.5 ? -1.0 : 1.0) * 0.3 * u(rng);
    c.ridge_a = Field::random(rng, 0.2 * u(rng), a_off, 0.0);
    c.ridge_b = Field::random(rng, 0.2 * u(rng), b_off, 0.0);
    c.terrain_scale = u(rng) < 0.8 ? 0.5 + 3.0 * u(rng) : -(0.5 + u(rng));
    const double r = u(rng);
    c.inside_value = r < 0.3 ? 64.0 : (r < 0.5 ? 0.5 : -1.0 + 2.0 * u(rng));
    c.ridge_scale = u(rng) < 0.85 ? 0.5 + 1.5 * u(rng) : (u(rng) < 0.5 ? -0.0 : -0.5);
    c.minimum = -0.3 + 0.3 * u(rng);
    c.maximum = c.minimum + (u(rng) < 0.9 ? 0.05 + 0.5 * u(rng) : -0.1);
    c.c4 = -0.2 + 0.3 * u(rng);
    c.x0 = std::floor(u(rng) * 4096.0) * 4.0;
    c.z0 = std::floor(u(rng) * 4096.0) * 4.0;
    return c;
  }

  TerrainOperands cell(int k, double cell_height = 8.0) const {
    const double y0 = -64.0 + k * cell_height;
    TerrainOperands t;
    t.terrain = corners_of(terrain, x0, y0, z0, 4.0, cell_height);
    t.choice = corners_of(choice, x0, y0, z0, 4.0, cell_height);
    t.thickness = corners_of(thickness, x0, y0, z0, 4.0, cell_height);
    t.ridge_a = corners_of(ridge_a, x0, y0, z0, 4.0, cell_height);
    t.ridge_b = corners_of(ridge_b, x0, y0, z0, 4.0, cell_height);
    t.terrain_scale = terrain_scale;
    t.inside_value = inside_value;
    t.ridge_scale = ridge_scale;
    t.minimum = minimum;
    t.maximum = maximum;
    t.c4 = c4;
    return t;
  }
};

// `count` realistic terrain cells: consecutive cells of random columns.
inline std::vector<TerrainOperands> realistic_terrain(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::vector<TerrainOperands> out;
  while (out.size() < count) {
    const Column c = Column::random(rng);
    for (int k = 0; k < 48 && out.size() < count; ++k) out.push_back(c.cell(k));
  }
  return out;
}

inline std::vector<RidgeOperands> realistic_ridges(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<RidgeOperands> out;
  while (out.size() < count) {
    const Field a = Field::random(rng, 0.3 * u(rng), (u(rng) < 0.5 ? -1 : 1) * 2.0 * u(rng), 0.0);
    const Field b = Field::random(rng, 0.3 * u(rng), (u(rng) < 0.5 ? -1 : 1) * 0.6 * u(rng), 0.0);
    const double offset = -0.5 + u(rng);
    const double x0 = std::floor(u(rng) * 1024) * 4, z0 = std::floor(u(rng) * 1024) * 4;
    for (int k = 0; k < 24 && out.size() < count; ++k) {
      RidgeOperands r;
      const bool swap = u(rng) < 0.3;
      r.first = corners_of(swap ? b : a, x0, k * 8.0, z0, 4.0, 8.0);
      r.second = corners_of(swap ? a : b, x0, k * 8.0, z0, 4.0, 8.0);
      r.offset = offset;
      out.push_back(r);
    }
  }
  return out;
}

// ---- adversarial cells ----

class Adversary {
 public:
  explicit Adversary(std::uint64_t seed) : rng_(seed) {}

  double pick(const std::vector<double>& pool) {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng_)];
  }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  // A finite bounded value from the special pool, or an ordinary one.
  double special() {
    static const std::vector<double> pool = {
        kBound, -kBound, std::nextafter(kBound, 0.0), -std::nextafter(kBound, 0.0), 0.0, -0.0,
        4.9406564584124654e-324, -4.9406564584124654e-324, 2.2250738585072014e-308,
        -2.2250738585072009e-308, 1.0, -1.0, up(1.0), down(-1.0), 0.5, down(0.5), -0.4,
        down(-0.4), up(-0.4), kNegativeSqueeze, kPositiveSqueeze, up(kNegativeSqueeze),
        down(kPositiveSqueeze), 1e-300, -1e-300, 1e99, -1e99, 1.5, 2.0, -2.0, 10.0, -10.0};
    return pick(pool);
  }

  double value() { return chance(0.5) ? special() : uniform(-2.0, 2.0); }

  Corners corners() {
    Corners c{};
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng_);
    const double base = value();
    for (int i = 0; i < 8; ++i) {
      switch (kind) {
        case 0: c[i] = base; break;                              // equal corners
        case 1: c[i] = value(); break;                           // anything
        case 2: c[i] = base + uniform(-1e-12, 1e-12) * std::fabs(base); break;
        case 3: c[i] = i == 0 ? base : (chance(0.5) ? up(base) : down(base)); break;
        case 4: c[i] = chance(0.5) ? 0.0 : -0.0; break;          // signed zeros
        default: c[i] = uniform(-1.0, 1.0) * base; break;        // straddles zero
      }
      if (!(std::fabs(c[i]) <= kBound)) c[i] = base;
    }
    return c;
  }

  // Corners a ulp around -1/scale or 1/scale, where the clamp of the squeeze decides.
  Corners saturation_corners(double scale) {
    const double edge = (chance(0.5) ? 1.0 : -1.0) / scale;
    Corners c{};
    for (int i = 0; i < 8; ++i) {
      const int k = std::uniform_int_distribution<int>(-2, 2)(rng_);
      double v = edge;
      for (int s = 0; s < std::abs(k); ++s) v = k > 0 ? up(v) : down(v);
      c[i] = chance(0.3) ? edge * uniform(1.0, 3.0) : v;
    }
    return c;
  }

  double bound_value() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    static const std::vector<double> pool = {nan, -nan, inf, -inf, 0.0, -0.0, -1.0, 1.0, 0.5};
    return chance(0.3) ? pick(pool) : uniform(-1.5, 1.5);
  }

  TerrainOperands terrain() {
    TerrainOperands t;
    t.terrain_scale = chance(0.2) ? special() : (chance(0.8) ? uniform(0.2, 4.0) : -uniform(0.2, 4.0));
    if (t.terrain_scale == 0.0 || std::fabs(t.terrain_scale) < 1e-200) t.terrain_scale = 1.0;
    t.terrain = chance(0.4) ? saturation_corners(t.terrain_scale) : corners();
    t.choice = corners();
    t.thickness = chance(0.3) ? Corners{-0.4, up(-0.4), down(-0.4), -0.4, -0.39, -0.41, -0.4, -0.4}
                              : corners();
    t.ridge_a = corners();
    t.ridge_b = corners();
    t.inside_value = chance(0.5) ? special() : uniform(-1.0, 1.0);
    t.ridge_scale = chance(0.3) ? special() : uniform(-2.0, 2.0);
    t.minimum = bound_value();
    t.maximum = chance(0.5) ? bound_value() : t.minimum + uniform(0.0, 1.0);
    // Choice corners an ulp around a bound now and then.
    if (chance(0.3) && std::isfinite(t.minimum)) {
      for (double& v : t.choice) v = chance(0.5) ? t.minimum : (chance(0.5) ? up(t.minimum) : down(t.minimum));
    }
    t.c4 = chance(0.3) ? special() : uniform(-1.0, 1.0);
    // Keep products finite: a recognised shape bounds each operand by 1e100, which the
    // evaluators rely on; the corners and scales above stay within that.
    return t;
  }

  RidgeOperands ridge() {
    RidgeOperands r;
    r.first = corners();
    r.second = corners();
    if (chance(0.3)) {
      // First corners at exactly 1.5 times the other, or an ulp around it.
      const double a = uniform(0.1, 3.0);
      double b = a * 1.5;
      if (chance(0.5)) b = chance(0.5) ? up(b) : down(b);
      r.first[0] = chance(0.5) ? a : -a;
      r.second[0] = chance(0.5) ? b : -b;
    }
    r.offset = chance(0.3) ? special() : uniform(-1.0, 1.0);
    return r;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace vh_test::shaped
