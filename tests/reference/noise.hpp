#pragma once
// An independent, deliberately plain reading of the point noise, written from the definition of
// the octave list and of one improved-noise octave rather than from the library's code. Every
// fast path is compared with the library's point form; this reference checks the point form.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vh_test::reference {

inline double f64_at(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

inline double grad(int h, double x, double y, double z) {
  // The gradient set of improved noise: the 12 cube edges, four of them repeated to fill 16.
  switch (h & 15) {
    case 0: case 12: return x + y;
    case 1: case 14: return y - x;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return z - x;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: case 13: return z - y;
    case 10: return y - z;
    default: return -y - z;
  }
}

inline double fade(double t) { return ((t * 6.0 - 15.0) * t + 10.0) * ((t * t) * t); }
inline double mix(double t, double a, double b) { return a + t * (b - a); }

inline std::int32_t to_int(double f) {
  if (!(f >= -2147483648.0 && f < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

inline double octave(const std::uint8_t* perm, const double origin[3], double x, double y,
                     double z) {
  const double sx0 = x + origin[0], sy0 = y + origin[1], sz0 = z + origin[2];
  const std::int32_t ix = to_int(std::floor(sx0)), iy = to_int(std::floor(sy0)),
                     iz = to_int(std::floor(sz0));
  const double fx = sx0 - ix, fy = sy0 - iy, fz = sz0 - iz;
  auto P = [&](std::uint32_t v) -> std::uint32_t { return perm[v & 255u]; };
  const std::uint32_t X = static_cast<std::uint32_t>(ix), Y = static_cast<std::uint32_t>(iy),
                      Z = static_cast<std::uint32_t>(iz);
  double v[2][2][2];
  for (int dx = 0; dx < 2; ++dx)
    for (int dy = 0; dy < 2; ++dy)
      for (int dz = 0; dz < 2; ++dz) {
        const std::uint32_t h = P(P(P(X + dx) + Y + dy) + Z + dz);
        v[dx][dy][dz] = grad(static_cast<int>(h), dx ? fx - 1.0 : fx, dy ? fy - 1.0 : fy,
                             dz ? fz - 1.0 : fz);
      }
  const double u = fade(fx), w = fade(fy), t = fade(fz);
  const double c0 = mix(w, mix(u, v[0][0][0], v[1][0][0]), mix(u, v[0][1][0], v[1][1][0]));
  const double c1 = mix(w, mix(u, v[0][0][1], v[1][0][1]), mix(u, v[0][1][1], v[1][1][1]));
  return mix(t, c0, c1);
}

inline double wrap(double v) { return v - std::floor(v * 0x1p-25 + 0.5) * 0x1p25; }

// Octave sum of n slots at a point, onto `value`.
inline double add_terms(const std::uint8_t* list, std::size_t n, double x, double y, double z,
                        double value) {
  if (n == 0) return value;
  double vf = f64_at(list), in = f64_at(list + 8);
  for (std::size_t k = 0; k < n; ++k) {
    if (list[16 + 32 * n + k] != 0) {
      const double origin[3] = {f64_at(list + 16 + 8 * n + 24 * k),
                                f64_at(list + 16 + 8 * n + 24 * k + 8),
                                f64_at(list + 16 + 8 * n + 24 * k + 16)};
      const double o = octave(list + 16 + 33 * n + 256 * k, origin, wrap(in * x), wrap(in * y),
                              wrap(in * z));
      value += (f64_at(list + 16 + 8 * k) * o) * vf;
    }
    vf *= 0.5;
    in *= 2.0;
  }
  return value;
}

inline double perlin(const std::uint8_t* list, std::size_t n, double x, double y, double z) {
  return add_terms(list, n, x, y, z, 0.0);
}

}  // namespace vh_test::reference
