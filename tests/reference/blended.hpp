#pragma once
// An independent per-point reference of blended noise, written from its definition (octave visit
// order, smear offset, hash chain, gradients, blend), not from the library's code.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "noise/types.hpp"

namespace vh_blended_test {

using vornhalite::noise::types::BlendedNoiseConfig;

namespace ref {

inline double f64_at(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

// The 16 gradient directions of improved noise.
inline double grad(std::uint32_t h, double x, double y, double z) {
  switch (h & 15u) {
    case 0: case 12: return x + y;
    case 1: case 14: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: case 13: return -y + z;
    case 10: return y - z;
    default: return -y - z;
  }
}

inline double fade(double t) { return ((t * 6.0 - 15.0) * t + 10.0) * ((t * t) * t); }
inline double mix(double t, double a, double b) { return a + t * (b - a); }
inline double wrap(double v) { return v - std::floor(v * 0x1p-25 + 0.5) * 33554432.0; }
// The processor's conversion: NaN and out-of-range values give INT_MIN.
inline std::int32_t floor_int(double v) {
  const double f = std::floor(v);
  if (!(f >= -2147483648.0 && f < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

// One slot of a list at one input point, with smear quantum `smear` before scaling.
inline double slot_value(const std::uint8_t* perm, const double origin[3], double f, double x,
                         double y, double z, double smear) {
  auto P = [perm](std::uint32_t i) { return static_cast<std::uint32_t>(perm[i & 255u]); };
  const double sx = wrap(x * f) + origin[0];
  const double sz = wrap(z * f) + origin[2];
  const double y_max = y * f;
  const double sy = wrap(y_max) + origin[1];
  const std::int32_t ix = floor_int(sx), iy = floor_int(sy), iz = floor_int(sz);
  const double fx = sx - ix, fy = sy - iy, fz = sz - iz;
  const double y_scale = smear * f;
  double offset = 0.0;
  if (y_scale != 0.0) {
    const double r = (y_max >= 0.0 && y_max < fy) ? y_max : fy;
    offset = static_cast<double>(floor_int(r / y_scale + 1.0000000116860974e-07)) * y_scale;
  }
  const double ay = fy - offset;
  const std::uint32_t ux = static_cast<std::uint32_t>(ix), uy = static_cast<std::uint32_t>(iy),
                      uz = static_cast<std::uint32_t>(iz);
  const std::uint32_t a = P(ux), b = P(ux + 1);
  const std::uint32_t aa = P(a + uy), ab = P(a + uy + 1), ba = P(b + uy), bb = P(b + uy + 1);
  const double c000 = grad(P(aa + uz), fx, ay, fz);
  const double c100 = grad(P(ba + uz), fx - 1.0, ay, fz);
  const double c010 = grad(P(ab + uz), fx, ay - 1.0, fz);
  const double c110 = grad(P(bb + uz), fx - 1.0, ay - 1.0, fz);
  const double c001 = grad(P(aa + uz + 1), fx, ay, fz - 1.0);
  const double c101 = grad(P(ba + uz + 1), fx - 1.0, ay, fz - 1.0);
  const double c011 = grad(P(ab + uz + 1), fx, ay - 1.0, fz - 1.0);
  const double c111 = grad(P(bb + uz + 1), fx - 1.0, ay - 1.0, fz - 1.0);
  const double wx = fade(fx), wy = fade(fy), wz = fade(fz);
  return mix(wz, mix(wy, mix(wx, c000, c100), mix(wx, c010, c110)),
             mix(wy, mix(wx, c001, c101), mix(wx, c011, c111)));
}

// The octave sum of an n-slot list at one point, top slot first, added onto `start`.
inline double octave_sum(const std::uint8_t* data, std::size_t n, double x, double y, double z,
                         double smear, double start = 0.0) {
  double out = start;
  for (std::size_t level = 0; level < n; ++level) {
    const std::size_t k = n - 1 - level;
    if (data[16 + 32 * n + k] == 0) continue;
    const double origin[3] = {f64_at(data + 16 + 8 * n + 24 * k),
                              f64_at(data + 16 + 8 * n + 24 * k + 8),
                              f64_at(data + 16 + 8 * n + 24 * k + 16)};
    const double f = std::ldexp(1.0, -static_cast<int>(level));
    out = out + slot_value(data + 16 + 33 * n + 256 * k, origin, f, x, y, z, smear) / f;
  }
  return out;
}

// The blended value at an integer point of the lists at min, max (16 slots each) and main (8).
inline double blended(const std::uint8_t* min, const std::uint8_t* max, const std::uint8_t* main,
                      const BlendedNoiseConfig& c, std::int32_t x, std::int32_t y,
                      std::int32_t z) {
  const double lx = x * c.xz_multiplier, ly = y * c.y_multiplier, lz = z * c.xz_multiplier;
  const double smear = c.y_multiplier * c.smear_scale_multiplier;
  const double s = octave_sum(main, 8, lx / c.xz_factor, ly / c.y_factor, lz / c.xz_factor,
                              smear / c.y_factor);
  const double q = (s / 10.0 + 1.0) * 0.5;
  const double low = q >= 1.0 ? 0.0 : octave_sum(min, 16, lx, ly, lz, smear);
  const double high = q <= 0.0 ? 0.0 : octave_sum(max, 16, lx, ly, lz, smear);
  const double start = low / 512.0, end = high / 512.0;
  const double v = q < 0.0 ? start : q > 1.0 ? end : start + q * (end - start);
  return v / 128.0;
}

}  // namespace ref

}  // namespace vh_blended_test
