/*
 * Checks the f32 approximate-noise grids bit for bit against a slow scalar evaluation, and the
 * portable and AVX2 forms against each other. A Request describes two slot lists and a sampling
 * box; run passes it to a grid function, ref::normal computes the same box sample by sample, and
 * first_difference compares the two results. The f64 forms are held to the exact widening of the
 * f32 values. Random requests come from generators with fixed seeds, so adding, removing or
 * reordering a draw changes the requests that follow it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vornhalite/exports.hpp"
#include "support/octave_lists.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
using vh_test::OctaveListBuilder;
namespace portable = vornhalite_native::noise::approximate;
namespace avx2 = vornhalite_avx2::noise::approximate;

// Coordinate scale of the second list, already rounded to f32. Scaling with the longer double
// constant would round differently and break the bit comparison.
constexpr float second_scale_f32 = 1.0181268453598022f;

// ---------------------------------------------------------------------------------------------
// A plain reading of the approximate noise, one sample at a time, from the definition: the seed
// of a slot, the integer hash of a lattice corner, the gradient table and the f32 operations in
// their order. It reads the slot records of the builder, not the bytes.
namespace ref {

// Unsigned products wrap modulo 2^32, which the mixing relies on. Zero maps to zero.
std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// XORs the raw bits of the three origins, folds the 64 bits to 32 and mixes in the slot index. The
// order of the origins has no effect, and two equal origins cancel: (1.5, 1.5, z) seeds like (0.0,
// 0.0, z). Index 0 contributes nothing to the XOR.
std::uint32_t seed(const OctaveListBuilder::Slot& slot, std::size_t k) {
  const std::uint64_t b =
      bits_of(slot.origin[0]) ^ bits_of(slot.origin[1]) ^ bits_of(slot.origin[2]);
  const std::uint32_t low = static_cast<std::uint32_t>(b & 0xFFFFFFFFu);
  const std::uint32_t high = static_cast<std::uint32_t>(b >> 32);
  return lowbias32((static_cast<std::uint32_t>(k) * 0x9E3779B9u) ^ low ^ high);
}

std::int32_t floor_to_int(float v) {
  const float f = std::floor(v);
  // The negated test also catches NaN, since every comparison with NaN is false. Casting a NaN or
  // a value outside the int range would be undefined, so both give INT32_MIN, the value the x86
  // conversion instructions return.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

// Position on one axis: the lattice cell, the offset inside it and the faded offset used as
// interpolation weight.
struct AxisSample {
  std::int32_t integer;
  float fraction, smooth;
};

// The product with the index comes first, then the base, the scale and the input factor, each
// rounded to f32. Regrouping them, for instance by multiplying scale and input factor beforehand,
// can change the last bits.
AxisSample axis_sample(float base, float step, std::size_t i, float scale, float input_factor) {
  const float sample = (((static_cast<float>(i) * step) + base) * scale) * input_factor;
  // Subtracts the nearest multiple of 2^25, keeping ordinary samples within 2^24 of zero: 40000000
  // becomes 6445568, and 2^24 itself becomes -2^24. An infinite sample becomes NaN here, as
  // infinity minus infinity.
  const float shifted = sample + std::floor(sample * 0x1p-25f + 0.5f) * -33554432.0f;
  const std::int32_t integer = floor_to_int(shifted);
  const float f = shifted - static_cast<float>(integer);
  // The fade curve 6f^5 - 15f^4 + 10f^3 in nested form. At f = 0.5 the bracket is 4 and the cube
  // 0.125, giving 0.5; at f = 0 the weight is 0.
  return {integer, f, ((f * 6.0f + -15.0f) * f + 10.0f) * ((f * f) * f)};
}

// Dot product of the corner's gradient with the offset to the corner, for g from 0 to 15. Twelve
// directions fill sixteen values, so 0/12, 1/14, 9/13 and 11/15 share one. The y offset arrives in
// two parts, added one after the other because fy + y_offset computed first could round
// differently. With g = 2, xp = 0.25, fy = 0.75 and y_offset = -1 the result is 0.25 - 0.75 + 1 =
// 0.5.
float corner_term(std::uint32_t g, float xp, float zp, float fy, float y_offset) {
  switch (g) {
    case 0: case 12: return (xp + fy) + y_offset;
    case 1: case 14: return (-xp + fy) + y_offset;
    case 2: return (xp - fy) - y_offset;
    case 3: return (-xp - fy) - y_offset;
    case 4: return xp + zp;
    case 5: return zp - xp;
    case 6: return xp - zp;
    case 7: return -xp - zp;
    case 8: return (zp + fy) + y_offset;
    case 9: case 13: return (zp - fy) - y_offset;
    case 10: return (-zp + fy) + y_offset;
    default: return (-zp - fy) - y_offset;
  }
}

// Weight 0 returns a for finite inputs. Weight 1 need not return b exactly, because b - a is
// rounded.
float lerp(float t, float a, float b) { return (b - a) * t + a; }

float noise(std::uint32_t s, AxisSample x, AxisSample y, AxisSample z) {
  float t[8];
  for (int c = 0; c < 8; ++c) {
    // The bits of c select the corner: bit 0 is x, bit 1 is y, bit 2 is z. Corner 6 is therefore
    // (0, 1, 1).
    const int dx = c & 1, dy = (c >> 1) & 1, dz = c >> 2;
    // The cell numbers are made unsigned before the corner step is added, so the step past
    // INT32_MAX wraps instead of overflowing a signed integer.
    const std::uint32_t h =
        s ^ ((static_cast<std::uint32_t>(x.integer) + dx) * 0x85EBCA6Bu) ^
        ((static_cast<std::uint32_t>(y.integer) + dy) * 0xC2B2AE35u) ^
        ((static_cast<std::uint32_t>(z.integer) + dz) * 0x27D4EB2Fu);
    const float xp = dx ? x.fraction + -1.0f : x.fraction;
    const float zp = dz ? z.fraction + -1.0f : z.fraction;
    // The low four hash bits pick the gradient. The y fraction is passed unshifted, with the upper
    // corner's -1 kept apart for corner_term to add last.
    t[c] = corner_term(lowbias32(h) & 15u, xp, zp, y.fraction, dy ? -1.0f : 0.0f);
  }
  // Interpolates along x, then y, then z. Another axis order is equal in exact arithmetic but not
  // in f32 bits.
  const float b0 = lerp(y.smooth, lerp(x.smooth, t[0], t[1]), lerp(x.smooth, t[2], t[3]));
  const float b1 = lerp(y.smooth, lerp(x.smooth, t[4], t[5]), lerp(x.smooth, t[6], t[7]));
  return lerp(z.smooth, b0, b1);
}

struct Grid {
  float x, y, z, x_step, y_step, z_step;
  std::size_t nx, ny, nz;
  std::size_t total() const { return nx * ny * nz; }
  // Samples along y are contiguous, then z, with x outermost. In a 2 by 3 by 4 grid (nx, ny, nz)
  // the sample (1, 2, 3) lies at (1 * 4 + 3) * 3 + 2 = 23, the last of 24.
  std::size_t index(std::size_t ix, std::size_t iy, std::size_t iz) const {
    return (ix * nz + iz) * ny + iy;
  }
};

// The terms of `octaves` slots of the list at sample (ix, iy, iz), added onto `value`.
float add_terms(const OctaveListBuilder& list, std::size_t octaves, float scale, const Grid& g,
                std::size_t ix, std::size_t iy, std::size_t iz, float value) {
  if (octaves == 0) return value;
  float vf = static_cast<float>(list.initial_value_factor);
  float xf = static_cast<float>(list.initial_input_factor);
  for (std::size_t k = 0; k < octaves; ++k) {
    const auto& slot = list.slots[k];
    if (slot.active != 0) {
      // The seed uses the slot's position in the list, counting inactive slots too.
      const float n = noise(seed(slot, k), axis_sample(g.x, g.x_step, ix, scale, xf),
                            axis_sample(g.y, g.y_step, iy, scale, xf),
                            axis_sample(g.z, g.z_step, iz, scale, xf));
      // The amplitude is narrowed to f32 first and multiplied before the value factor. The sum
      // grows in slot order, which matters because f32 addition is not associative.
      value = value + (n * static_cast<float>(slot.amplitude)) * vf;
    }
    // Runs for inactive slots as well, so slot 2 has a quarter of the initial value factor and
    // four times the initial input factor whether or not slots 0 and 1 are active.
    vf = vf * 0.5f;
    xf = xf * 2.0f;
  }
  return value;
}

std::vector<float> normal(const OctaveListBuilder& first, std::size_t first_count,
                          const OctaveListBuilder& second, std::size_t second_count,
                          double value_factor, const Grid& g) {
  std::vector<float> out(g.total());
  for (std::size_t ix = 0; ix < g.nx; ++ix)
    for (std::size_t iy = 0; iy < g.ny; ++iy)
      for (std::size_t iz = 0; iz < g.nz; ++iz) {
        float v = add_terms(first, first_count, 1.0f, g, ix, iy, iz, 0.0f);
        // The second list continues from the first list's sum. Summing the lists separately and
        // adding the totals could round differently.
        v = add_terms(second, second_count, second_scale_f32, g, ix, iy, iz, v);
        // The factor is narrowed to f32 and applied once, after both lists.
        out[g.index(ix, iy, iz)] = v * static_cast<float>(value_factor);
      }
  return out;
}

}  // namespace ref

// ---------------------------------------------------------------------------------------------

struct Request {
  OctaveListBuilder first, second;
  // Number of slots passed to the functions, held apart from the builders. It must not exceed the
  // slots the builder holds.
  std::size_t first_count = 0, second_count = 0;
  double value_factor = 1.0;
  double x = 0, y = 0, z = 0, x_step = 1, y_step = 1, z_step = 1;
  std::size_t nx = 1, ny = 1, nz = 1;
  std::size_t offset = 0;  // misalignment of both blocks

  // Narrows each coordinate and step to f32 before any arithmetic. The reference then starts from
  // rounded inputs instead of carrying double precision further.
  ref::Grid grid() const {
    return {static_cast<float>(x),      static_cast<float>(y),      static_cast<float>(z),
            static_cast<float>(x_step), static_cast<float>(y_step), static_cast<float>(z_step),
            nx,                         ny,                         nz};
  }
};

using FloatGrid = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                           double, double, double, double, double, double, double, std::size_t,
                           std::size_t, std::size_t, float*);
using DoubleGrid = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                            double, double, double, double, double, double, double, std::size_t,
                            std::size_t, std::size_t, double*);

// Runs one form on a buffer prefilled with garbage, so that a value it does not write shows.
template <class T, class Fn>
std::vector<T> run(Fn fn, const Request& r) {
  const auto a = r.first.bytes(r.offset), b = r.second.bytes(r.offset);
  // The extra last element is a guard: its bits must survive the call. It is removed before
  // returning, so the result has exactly the grid's size.
  std::vector<T> out(r.nx * r.ny * r.nz + 1, static_cast<T>(12345.0));
  fn(a.data() + r.offset, r.first_count, b.data() + r.offset, r.second_count, r.value_factor, r.x,
     r.y, r.z, r.x_step, r.y_step, r.z_step, r.nx, r.ny, r.nz, out.data());
  EXPECT_EQ(bits_of(out.back()), bits_of(static_cast<T>(12345.0))) << "wrote past the grid";
  out.pop_back();
  return out;
}

// Index of the first element whose bits differ, or the size of a when none does, so callers test
// for equality with that size. Comparing bits tells +0.0 from -0.0 and lets identical NaNs match.
// b must be at least as long as a.
template <class T>
std::size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (bits_of(a[i]) != bits_of(b[i])) return i;
  }
  return a.size();
}

// Every float is exactly representable as a double, so a f64 form that computed in higher
// precision would not match this.
std::vector<double> widened(const std::vector<float>& v) {
  return std::vector<double>(v.begin(), v.end());
}

std::string describe(const Request& r) {
  std::ostringstream s;
  s << "counts " << r.first_count << "+" << r.second_count << " grid " << r.nx << "x" << r.ny
    << "x" << r.nz << " at (" << r.x << ", " << r.y << ", " << r.z << ") step (" << r.x_step
    << ", " << r.y_step << ", " << r.z_step << ") factor " << r.value_factor;
  return s.str();
}

// A list for the approximate noise: random origins (they only seed), mixed amplitudes, some slots
// inactive, and an input factor between 2^-9 and 2^2.
OctaveListBuilder approx_list(std::mt19937_64& rng, std::size_t n) {
  OctaveListBuilder b = vh_test::random_octave_list(rng, n, 0.25);
  b.initial_input_factor = std::ldexp(1.0, -static_cast<int>(rng() % 12) + 2);
  for (auto& s : b.slots) {
    // In about a quarter of the slots one origin component becomes a negated, million-fold copy of
    // a component of the same slot, which varies the sign and exponent bits entering the seed.
    if (rng() % 4 == 0) s.origin[rng() % 3] = -s.origin[rng() % 3] * 1e6;
  }
  return b;
}

double coordinate(std::mt19937_64& rng, bool finite_only) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // With finite_only the first draw is skipped altogether, so the flag also changes which random
  // numbers the later draws receive. Otherwise about one coordinate in twelve is NaN or too large
  // for f32.
  switch (!finite_only && rng() % 12 == 0 ? 6 + rng() % 2 : rng() % 6) {
    case 0: return unit(rng) * 8.0;
    case 1: return unit(rng) * 3000.0;
    case 2: return std::floor(unit(rng) * 50.0);  // integer lattice points at input factor 1
    case 3: return unit(rng) * 4.0e7;             // beyond 2^25: the f32 wrap
    // Magnitudes below 2^99. A finite scaled sample of 2^49 or more is a multiple of 2^25 in f32,
    // so the wrap takes it to 0.
    case 4: return std::ldexp(unit(rng), static_cast<int>(rng() % 100));
    // Exactly on the wrap boundary when scale and input factor are 1: both signs end at -2^24.
    case 5: return (rng() % 2 ? 1.0 : -1.0) * 16777216.0;
    case 6: return std::numeric_limits<double>::quiet_NaN();
    default: return (rng() % 2 ? 1.0 : -1.0) * 1e300;  // f32 infinity
  }
}

double step(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (rng() % 5) {
    // Every sample along the axis shares one coordinate.
    case 0: return 0.0;
    case 1: return unit(rng) * 0.05;  // many samples per cell: long y runs
    case 2: return std::floor(unit(rng) * 8.0);
    case 3: return unit(rng) * 4.0;
    default: return unit(rng) * 300.0;
  }
}

Request random_request(std::mt19937_64& rng, bool finite_only) {
  Request r;
  // Up to 32 slots, with empty lists made more frequent than an even draw would give.
  r.first_count = rng() % 7 == 0 ? 0 : rng() % 33;
  r.second_count = rng() % 7 == 0 ? 0 : rng() % 33;
  r.first = approx_list(rng, r.first_count);
  r.second = approx_list(rng, r.second_count);
  // 1 + 2^-30 rounds to 1 in f32, so a form that multiplied by the unrounded double factor would
  // show in the f64 comparison.
  const double factors[] = {1.0, 1.0 / 6.0, -0.75, 1.0 + 0x1p-30, 3.5e-3};
  r.value_factor = factors[rng() % 5];
  r.x = coordinate(rng, finite_only);
  r.y = coordinate(rng, finite_only);
  r.z = coordinate(rng, finite_only);
  r.x_step = step(rng);
  r.y_step = step(rng);
  r.z_step = step(rng);
  switch (rng() % 4) {
    case 0: r.nx = r.ny = r.nz = 1; break;
    case 1:  // y counts around the vector widths
      r.nx = 1 + rng() % 3, r.ny = 1 + rng() % 40, r.nz = 1 + rng() % 3;
      break;
    case 2: r.nx = 1 + rng() % 9, r.ny = 1 + rng() % 9, r.nz = 1 + rng() % 9; break;
    default: r.nx = 1 + rng() % 5, r.ny = 1 + rng() % 150, r.nz = 1 + rng() % 5; break;
  }
  // Moves the list bytes off their natural alignment by up to seven bytes.
  r.offset = rng() % 8;
  return r;
}

template <class Unit>
using ApproximateUnits = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(ApproximateUnits, vh_test::PortableUnit, vh_test::Avx2Unit);

// Each unit's f32 and f64 forms equal the plain reference on seeded random requests.
TYPED_TEST(ApproximateUnits, MatchesThePlainReference) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(8101);
  for (int i = 0; i < 150; ++i) {
    // Only finite coordinates are drawn here, since the comparison also covers the bits of a NaN.
    // NaN and overflowing coordinates are used where the forms are compared with each other.
    const Request r = random_request(rng, true);
    const auto expected = ref::normal(r.first, r.first_count, r.second, r.second_count,
                                      r.value_factor, r.grid());
    const auto got = run<float>(K::approximate::normal_grid_f32, r);
    const std::size_t d = first_difference(got, expected);
    // The message is evaluated only on failure, when d is a valid index; on success d equals the
    // size and got[d] would be out of range.
    ASSERT_EQ(d, got.size()) << describe(r) << " element " << d << ": " << got[d] << " vs "
                             << expected[d];
    ASSERT_EQ(first_difference(run<double>(K::approximate::normal_grid, r), widened(expected)),
              got.size())
        << describe(r);
  }
}

TEST(ApproximateGrid, AvxAndPortableGiveIdenticalBitsAndTheDoubleFormIsTheWidenedFloat) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(8102);
  int nonzero_grids = 0;
  for (int i = 0; i < 600; ++i) {
    const Request r = random_request(rng, false);
    const auto p = run<float>(&portable::normal_noise_grid_approx_float, r);
    ASSERT_EQ(first_difference(run<float>(&avx2::normal_noise_grid_approx_float, r), p), p.size())
        << describe(r);
    ASSERT_EQ(first_difference(run<float>(&vornhalite_normal_noise_grid_approx_float_avx2, r), p),
              p.size())
        << describe(r);
    const auto wide = widened(p);
    ASSERT_EQ(first_difference(run<double>(&portable::normal_noise_grid_approx, r), wide),
              p.size())
        << describe(r);
    ASSERT_EQ(first_difference(run<double>(&vornhalite_normal_noise_grid_approx_avx2, r), wide),
              p.size())
        << describe(r);
    for (float v : p) {
      if (v != 0.0f && !std::isnan(v)) {
        // Counted once per grid, at its first value that is neither zero nor NaN.
        ++nonzero_grids;
        break;
      }
    }
  }
  // Guards against a hollow pass: forms that wrote nothing but zeros or NaN would agree with each
  // other all the same.
  EXPECT_GT(nonzero_grids, 300);
}

// The kernel adds into its output, slot by slot, for any coordinate scale.
TEST(ApproximateGrid, KernelAddsOntoTheValuesAlreadyThere) {
  std::mt19937_64 rng(8103);
  for (int i = 0; i < 120; ++i) {
    // Even rounds have finite coordinates and are also checked against the reference. Odd rounds
    // may hold NaN or infinity and compare only the two kernels.
    Request r = random_request(rng, i % 2 == 0);
    const float scale = i % 3 == 0 ? 1.0f : static_cast<float>(0.5 + (rng() % 1000) / 250.0);
    const ref::Grid g = r.grid();
    std::vector<float> before(g.total());
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (float& v : before) v = d(rng);
    const auto bytes = r.first.bytes(r.offset);
    auto call = [&](auto kernel) {
      // Each kernel starts from its own copy, so the second does not add onto the first one's
      // output.
      std::vector<float> out = before;
      kernel(bytes.data() + r.offset, r.first_count, g.x, g.y, g.z, g.x_step, g.y_step, g.z_step,
             scale, g.nx, g.ny, g.nz, out.data());
      return out;
    };
    const auto p = call(&portable::perlin_value_grid_approx);
    if (i % 2 == 0) {
      std::vector<float> expected(g.total());
      for (std::size_t ix = 0; ix < g.nx; ++ix)
        for (std::size_t iy = 0; iy < g.ny; ++iy)
          for (std::size_t iz = 0; iz < g.nz; ++iz) {
            const std::size_t e = g.index(ix, iy, iz);
            // The reference starts from the earlier value too. Adding a separately computed sum to
            // it afterwards could round differently.
            expected[e] = ref::add_terms(r.first, r.first_count, scale, g, ix, iy, iz, before[e]);
          }
      ASSERT_EQ(first_difference(p, expected), p.size()) << describe(r) << " scale " << scale;
    }
    if (vh_test::avx2_available()) {
      ASSERT_EQ(first_difference(call(&avx2::perlin_value_grid_approx), p), p.size())
          << describe(r) << " scale " << scale;
    }
  }
}

// An axis of more than 256 samples is walked in pieces; every sample keeps its absolute index in
// the coordinate, so the grid is the one a single pass gives.
TEST(ApproximateGrid, AxesLongerThan256AreComputedInFull) {
  std::mt19937_64 rng(8104);
  struct Shape {
    std::size_t nx, ny, nz;
    int long_axis;  // 0 = x, 1 = y, 2 = z
  };
  const Shape shapes[] = {{300, 3, 4, 0}, {2, 300, 5, 1}, {3, 4, 300, 2}, {1, 4096, 1, 1},
                          {4096, 1, 1, 0}, {1, 1, 513, 2}};
  for (const Shape& s : shapes) {
    Request r;
    r.first_count = 9;
    r.second_count = 7;
    r.first = approx_list(rng, r.first_count);
    r.second = approx_list(rng, r.second_count);
    // Makes sure the first list contributes; the test later requires nonzero values beyond sample
    // 256.
    for (auto& slot : r.first.slots) slot.active = 1;
    // Nine octaves from 1/64 reach an input factor of 4. The low ones put many samples between
    // lattice points, where the noise need not vanish.
    r.first.initial_input_factor = 1.0 / 64.0;
    r.value_factor = 0.625;
    // Exact steps and bases, so that a piece requested at its own base has the same coordinates.
    r.x = -37.5, r.y = 12.25, r.z = 1000.0;
    r.x_step = 0.25, r.y_step = -0.5, r.z_step = 1.75;
    r.nx = s.nx, r.ny = s.ny, r.nz = s.nz;
    const auto whole = run<float>(&portable::normal_noise_grid_approx_float, r);

    // Every sample against the plain reference, which indexes the axis directly.
    const auto expected = ref::normal(r.first, r.first_count, r.second, r.second_count,
                                      r.value_factor, r.grid());
    ASSERT_EQ(first_difference(whole, expected), whole.size()) << describe(r);

    // Against pieces of at most 256 requested one by one at their first sample's coordinate.
    const std::size_t n = s.long_axis == 0 ? s.nx : s.long_axis == 1 ? s.ny : s.nz;
    std::size_t nonzero_beyond_256 = 0;
    // An axis of 300 splits into 256 and 44, one of 513 into 256, 256 and 1.
    for (std::size_t first = 0; first < n; first += 256) {
      Request piece = r;
      const std::size_t count = std::min<std::size_t>(256, n - first);
      // Points into piece, not r, so the shift of the base leaves the whole request unchanged for
      // the next piece.
      double* base = s.long_axis == 0 ? &piece.x : s.long_axis == 1 ? &piece.y : &piece.z;
      const double st = s.long_axis == 0 ? r.x_step : s.long_axis == 1 ? r.y_step : r.z_step;
      *base += static_cast<double>(first) * st;
      (s.long_axis == 0 ? piece.nx : s.long_axis == 1 ? piece.ny : piece.nz) = count;
      const auto part = run<float>(&portable::normal_noise_grid_approx_float, piece);
      // Two layouts are needed: shortening y or z changes the strides, so the same sample has
      // different flat indices in whole and part.
      const ref::Grid gw = r.grid(), gp = piece.grid();
      for (std::size_t ix = 0; ix < gp.nx; ++ix)
        for (std::size_t iy = 0; iy < gp.ny; ++iy)
          for (std::size_t iz = 0; iz < gp.nz; ++iz) {
            const std::size_t wx = ix + (s.long_axis == 0 ? first : 0);
            const std::size_t wy = iy + (s.long_axis == 1 ? first : 0);
            const std::size_t wz = iz + (s.long_axis == 2 ? first : 0);
            const float w = whole[gw.index(wx, wy, wz)];
            ASSERT_EQ(bits_of(w), bits_of(part[gp.index(ix, iy, iz)]))
                << describe(r) << " sample " << wx << "," << wy << "," << wz;
            // Adds 1 for a nonzero sample outside the first piece. Without this count, a tail of
            // zeros in both results would pass the comparison.
            nonzero_beyond_256 += first > 0 && w != 0.0f;
          }
    }
    EXPECT_GT(nonzero_beyond_256, 0u) << describe(r);

    if (vh_test::avx2_available()) {
      ASSERT_EQ(first_difference(run<float>(&avx2::normal_noise_grid_approx_float, r), whole),
                whole.size())
          << describe(r);
      ASSERT_EQ(first_difference(run<double>(&vornhalite_normal_noise_grid_approx_avx2, r),
                                 widened(whole)),
                whole.size())
          << describe(r);
    }
  }
}

// With no slots the sum is +0.0, multiplied by the factor narrowed to f32. So -2 gives -0.0,
// 1e-300 narrows to 0, and 1e300 narrows to infinity, which times zero is NaN.
TEST(ApproximateGrid, NoOctavesGiveZeroTimesTheRoundedFactor) {
  struct Case {
    double factor;
    std::uint32_t bits;
  };
  // A NaN result is always the processor's default NaN, whatever NaN came in.
  const Case cases[] = {{1.0, 0x00000000u},          {-2.0, 0x80000000u},
                        {1e300, 0xFFC00000u},        {std::nan(""), 0xFFC00000u},
                        {-std::nan(""), 0xFFC00000u}, {1e-300, 0x00000000u}};
  for (const Case& c : cases) {
    Request r;
    r.value_factor = c.factor;
    r.nx = 3, r.ny = 11, r.nz = 2;
    r.x = 0.3, r.y = -5.5, r.z = 7.0;
    for (float v : run<float>(&portable::normal_noise_grid_approx_float, r)) {
      ASSERT_EQ(bits_of(v), c.bits) << c.factor;
    }
  }
}

// The noise depends on the slot's index, origin bits, amplitude and factors only.
TEST(ApproximateGrid, SeedComesFromTheSlotIndexAndOriginBitsOnly) {
  std::mt19937_64 rng(8105);
  Request r;
  r.first_count = 3;
  r.first = approx_list(rng, 3);
  for (auto& s : r.first.slots) s.active = 1;
  r.first.initial_input_factor = 1.0 / 8.0;
  r.second_count = 0;
  r.x = 3.3, r.y = -17.1, r.z = 101.9;
  r.x_step = 1.7, r.y_step = 0.9, r.z_step = -2.3;
  r.nx = 5, r.ny = 12, r.nz = 5;
  const auto base = run<float>(&portable::normal_noise_grid_approx_float, r);

  // Other permutation tables: the same noise.
  Request other_tables = r;
  for (auto& s : other_tables.first.slots) {
    // Fills the table with values from 0 to 4, which is not even a permutation; any read of it
    // would be likely to change the noise.
    for (int i = 0; i < 256; ++i) s.permutation[i] = static_cast<std::uint8_t>(i * 7 % 5);
  }
  EXPECT_EQ(first_difference(run<float>(&portable::normal_noise_grid_approx_float, other_tables),
                             base),
            base.size());

  // Origins permuted within each slot: the XOR of their bits, hence the seed, is unchanged.
  Request permuted = r;
  for (auto& s : permuted.first.slots) std::swap(s.origin[0], s.origin[1]);
  // Together the two swaps rotate (a, b, c) to (b, c, a), so each component changes its place.
  for (auto& s : permuted.first.slots) std::swap(s.origin[1], s.origin[2]);
  EXPECT_EQ(first_difference(run<float>(&portable::normal_noise_grid_approx_float, permuted),
                             base),
            base.size());

  // One origin changed, or the slots moved to other indices (with factors that give each slot
  // the same value and input factor as before): the seeds change, and the noise with them.
  Request moved = r;
  // An inactive copy goes in front, moving the real slots from indices 0 to 2 to indices 1 to 3.
  moved.first.slots.insert(moved.first.slots.begin(), r.first.slots[0]);
  moved.first.slots[0].active = 0;
  moved.first_count = 4;
  // Passing the inserted slot halves the value factor and doubles the input factor. Starting at
  // twice and half the old values restores them at index 1: an input factor of 1/16 becomes 1/8
  // there. What remains different is the index in the seed.
  moved.first.initial_value_factor = r.first.initial_value_factor * 2.0;
  moved.first.initial_input_factor = r.first.initial_input_factor * 0.5;
  Request shifted_origin = r;
  shifted_origin.first.slots[1].origin[2] += 1.0;
  for (const Request* changed : {&moved, &shifted_origin}) {
    const auto v = run<float>(&portable::normal_noise_grid_approx_float, *changed);
    // At least one value must change; the reference check below then confirms the new values.
    EXPECT_LT(first_difference(v, base), base.size());
    const auto expected = ref::normal(changed->first, changed->first_count, changed->second, 0,
                                      changed->value_factor, changed->grid());
    EXPECT_EQ(first_difference(v, expected), v.size());
  }

  // An inactive slot adds nothing, and the slot after it still sees the halved value factor and
  // doubled input factor.
  Request inactive = r;
  inactive.first.slots[1].active = 0;
  const auto without = run<float>(&portable::normal_noise_grid_approx_float, inactive);
  EXPECT_EQ(first_difference(without, ref::normal(inactive.first, 3, inactive.second, 0, 1.0,
                                                  inactive.grid())),
            without.size());
  EXPECT_LT(first_difference(without, base), base.size());
}

TYPED_TEST(ApproximateUnits, IntegerSamplesGiveZeroTerms) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(8106);
  OctaveListBuilder list = approx_list(rng, 6);
  // With input factor 1, doubled per slot, integer bases and steps stay integers in all six slots.
  list.initial_input_factor = 1.0;
  const auto bytes = list.bytes();
  // Starts at zero because the kernel adds to its output.
  std::vector<float> out(4 * 9 * 3, 0.0f);
  K::approximate::perlin_value_grid(bytes.data(), 6, -2.0f, 5.0f, 40.0f, 1.0f, -3.0f, 2.0f, 1.0f,
                                    4, 9, 3, out.data());
  // All fractions are zero, so every interpolation keeps its lower corner, whose offset and term
  // are zero. EXPECT_EQ compares by value here, so -0.0 passes as well.
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

template <class Unit>
using ScaleF32Units = vh_test::EveryUnit<Unit>;
VH_TEST_EVERY_UNIT(ScaleF32Units);

TYPED_TEST(ScaleF32Units, MultipliesEachValueOnce) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(8107);
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(), 3.4e38f};
  // Counts on both sides of 4 and 8 cover full vectors, leftovers and the empty call.
  for (std::size_t count : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 17u, 40u}) {
    // The extra element lies past the count. It stays unscaled in expected and is compared with
    // the rest, so a write beyond the count shows.
    std::vector<float> in(count + 1);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    for (float& v : in) v = rng() % 4 == 0 ? specials[rng() % 6] : d(rng);
    // Multiples of 3 use -1.5. The others give 0.75, infinity at count 8 and about 3.4e38 at 17.
    // Entry 3, the NaN, is not reached, since a count with remainder 3 modulo 6 is a multiple of
    // 3.
    const float factor = count % 3 == 0 ? -1.5f : specials[count % 6] + 0.75f;
    std::vector<float> expected = in;
    for (std::size_t i = 0; i < count; ++i) expected[i] = in[i] * factor;
    std::vector<float> v = in;
    K::scale::f32(v.data(), count, factor);
    EXPECT_EQ(first_difference(v, expected), v.size()) << count;
  }
}

}  // namespace
