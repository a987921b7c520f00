/*
 * Runs the gradient functions of three builds, reached through tables of function pointers,
 * against the reference noise. Data follows the route of the functions themselves: a permutation
 * and a lattice cell give eight corner hashes, the hashes with the x and z fractions give a line
 * of eight terms, and the samplers evaluate that line at y fractions. The tests take these stages
 * in turn, then compare the whole chain with improved noise, and end with the form that goes from
 * corner hashes to a value without a line. Builds that need AVX2 are passed over where the machine
 * lacks it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/octave_lists.hpp"
#include "reference/noise.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
namespace ref = vh_test::reference;
using vornhalite::noise::gradients::GradientBases;
using vornhalite::noise::gradients::GradientCell;
using vornhalite::noise::gradients::GradientLine;
using vornhalite::noise::gradients::GradientMode;
using vornhalite::noise::gradients::GradientTerm;

// The gradient functions of one build unit.
struct GradientUnit {
  const char* name;
  bool needs_avx2;
  // Takes the permutation, the hashes of x and x + 1 already looked up, then y and z of the cell
  // still unhashed.
  GradientCell (*init_cell)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t) noexcept;
  // Arguments are the corner hash and the x and z offsets. y is left out, so one term serves many
  // y values through the sample_shifted functions.
  GradientTerm (*gradient_term)(std::uint32_t, double, double) noexcept;
  GradientBases (*gradient_bases)(double, double) noexcept;
  // Both hashes share one set of bases, made from a single x and z. The output needs room for two
  // terms, written in the order of the hashes.
  void (*gradient_terms_pair)(std::uint32_t, std::uint32_t, const GradientBases&,
                              GradientTerm*) noexcept;
  // line and line_paired are two ways to build the same eight terms, so their results must be
  // interchangeable for the samplers below.
  GradientLine (*line)(const GradientCell&, double, double) noexcept;
  GradientLine (*line_paired)(const GradientCell&, double, double) noexcept;
  double (*sample_shifted)(const GradientTerm&, double) noexcept;
  void (*sample_shifted4)(const GradientTerm&, const double*, double*) noexcept;
  void (*sample_shifted8)(const GradientTerm&, const double*, double*) noexcept;
  void (*sample_shifted16)(const GradientTerm&, const double*, double*) noexcept;
  // After the line come the y fraction and the fades of x, y and z, in that order. All four are
  // doubles, so the compiler won't catch a swap.
  double (*sample_smoothed)(const GradientLine&, double, double, double, double) noexcept;
  // The lane forms vary only y: they read one y fraction and one y fade per lane, while the x and
  // z fades are single values shared by the lanes.
  void (*sample_smoothed4)(const GradientLine&, const double*, double, const double*, double,
                           double*) noexcept;
  void (*sample_smoothed8)(const GradientLine&, const double*, double, const double*, double,
                           double*) noexcept;
  void (*sample_smoothed16)(const GradientLine&, const double*, double, const double*, double,
                            double*) noexcept;
  double (*sample_smoothed_shifted)(const GradientLine&, double, double, double, double) noexcept;
  double (*improved_noise)(const std::uint8_t*, double, double, double, double, double,
                           double) noexcept;
};

// The initializer is positional, so its order must follow the fields of GradientUnit. Some
// neighbours have the same type, such as line and line_paired, and swapping them would still
// compile. #ns turns the namespace into the name printed with failures.
#define VH_GRADIENT_UNIT(ns, avx2)                                                          \
  GradientUnit {                                                                            \
    #ns, avx2, &ns::noise::gradients::init_cell, &ns::noise::gradients::gradient_term,      \
        &ns::noise::gradients::gradient_bases, &ns::noise::gradients::gradient_terms_pair,  \
        &ns::noise::gradients::line, &ns::noise::gradients::line_paired,                    \
        &ns::noise::gradients::sample_shifted, &ns::noise::gradients::sample_shifted4,      \
        &ns::noise::gradients::sample_shifted8, &ns::noise::gradients::sample_shifted16,    \
        &ns::noise::gradients::sample_smoothed, &ns::noise::gradients::sample_smoothed4,    \
        &ns::noise::gradients::sample_smoothed8, &ns::noise::gradients::sample_smoothed16,  \
        &ns::noise::gradients::sample_smoothed_shifted, &ns::noise::scalar::improved_noise \
  }

const GradientUnit units[] = {VH_GRADIENT_UNIT(vornhalite_native, false),
                              VH_GRADIENT_UNIT(vornhalite_avx2, true),
                              VH_GRADIENT_UNIT(vornhalite_avx2_small, true)};

// Must be asked before calling through a unit's pointers, since AVX2 instructions fault on a
// processor without them. A skipped unit doesn't fail the test.
bool runnable(const GradientUnit& u) { return !u.needs_avx2 || vh_test::avx2_available(); }

// Offsets a corner can see: fractions in [0, 1), fractions minus one, zeros of both signs.
std::vector<double> corner_offsets(std::mt19937_64& rng) {
  // The last entry is -2^-53, the offset from the far corner for the largest fraction below 1.
  std::vector<double> v = {0.0, -0.0, -1.0, 0.5, -0.5, std::nextafter(1.0, 0.0),
                           std::nextafter(1.0, 0.0) - 1.0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 6; ++i) {
    // Each fraction goes in with its partner f - 1.0, the offsets of one point from the near and
    // the far corner. Six pairs and the seven fixed values make 19 offsets.
    const double f = unit(rng);
    v.push_back(f);
    v.push_back(f - 1.0);
  }
  return v;
}

TEST(GradientTerms, EveryFormGivesTheGradientOfEveryHash) {
  std::mt19937_64 rng(41);
  const std::vector<double> offsets = corner_offsets(rng);
  for (const GradientUnit& u : units) {
    if (!runnable(u)) continue;
    SCOPED_TRACE(u.name);
    for (std::uint32_t h = 0; h < 256; ++h) {
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        // 7 has no common factor with the 19 offsets, so z also runs through all of them, in
        // another order than x: i = 0 takes entry 3, i = 1 entry 10.
        const double x = offsets[i], z = offsets[(i * 7 + 3) % offsets.size()];
        const GradientTerm selected = u.gradient_term(h, x, z);
        GradientTerm paired[2];
        // 37 is odd, so h * 37 + 11 modulo 256 is a permutation of the hashes, and the second slot
        // sees every hash too. For example, h = 7 is paired with 270 & 255 = 14.
        u.gradient_terms_pair(h, (h * 37u + 11u) & 255u, u.gradient_bases(x, z), paired);
        // The descriptor read gives the same term as the selection.
        ASSERT_EQ(bits_of(paired[0].base), bits_of(selected.base)) << "hash " << h;
        ASSERT_EQ(paired[0].mode, selected.mode) << "hash " << h;
        const GradientTerm second = u.gradient_term((h * 37u + 11u) & 255u, x, z);
        ASSERT_EQ(bits_of(paired[1].base), bits_of(second.base));
        ASSERT_EQ(paired[1].mode, second.mode);

        double ys[16], lanes4[4], lanes8[8], lanes16[16];
        // A stride of 5 over 19 offsets gives the 16 lanes distinct entries, so a sampler that
        // mixes up its lanes can be noticed.
        for (int j = 0; j < 16; ++j) ys[j] = offsets[(i + 5 * j) % offsets.size()];
        u.sample_shifted4(selected, ys, lanes4);
        u.sample_shifted8(selected, ys, lanes8);
        u.sample_shifted16(selected, ys, lanes16);
        for (int j = 0; j < 16; ++j) {
          // The reference takes x, y and z together, while the term was built from x and z alone,
          // so this also checks that y enters correctly afterwards.
          const std::uint64_t expected = bits_of(ref::grad(static_cast<int>(h), x, ys[j], z));
          ASSERT_EQ(bits_of(u.sample_shifted(selected, ys[j])), expected)
              << "hash " << h << " at " << x << "," << ys[j] << "," << z;
          if (j < 4) ASSERT_EQ(bits_of(lanes4[j]), expected) << "hash " << h;
          if (j < 8) ASSERT_EQ(bits_of(lanes8[j]), expected) << "hash " << h;
          ASSERT_EQ(bits_of(lanes16[j]), expected) << "hash " << h;
        }
      }
    }
  }
}

TEST(GradientTerms, DescriptorTableEncodesTheSixteenGradients) {
  // h = 12..15 repeat 0, 9, 1 and 11.
  const auto& d = vornhalite::noise::gradients::descriptors;
  // With these four tied to earlier entries, the mode list below needs only the first twelve.
  EXPECT_EQ(d[12], d[0]);
  EXPECT_EQ(d[13], d[9]);
  EXPECT_EQ(d[14], d[1]);
  EXPECT_EQ(d[15], d[11]);
  // Modes: y is added in 0, 1, 8, 10, subtracted in 2, 3, 9, 11, absent in 4..7.
  const GradientMode modes[12] = {GradientMode::add,  GradientMode::add,
                                  GradientMode::subtract, GradientMode::subtract,
                                  GradientMode::none, GradientMode::none,
                                  GradientMode::none, GradientMode::none,
                                  GradientMode::add,  GradientMode::subtract,
                                  GradientMode::add,  GradientMode::subtract};
  // The mode sits in bits 3 and 4 of a descriptor, and its number there must match the
  // GradientMode enumerator.
  for (int h = 0; h < 12; ++h) EXPECT_EQ(static_cast<GradientMode>((d[h] >> 3) & 3), modes[h]);
}

// A random lattice cell with its hashes and a random fraction pair.
struct CellCase {
  std::uint8_t permutation[256];
  std::int32_t x, y, z;
  // Permutation entries for x and x + 1, kept because init_cell wants them in place of x. Whoever
  // changes the x of a cell must recompute both.
  std::int32_t x_hash, next_x_hash;
};

CellCase random_cell(std::mt19937_64& rng) {
  CellCase c;
  // Only the permutation of the single slot is used. It is copied because the list goes away when
  // this function returns.
  const vh_test::OctaveListBuilder list = vh_test::random_octave_list(rng, 1, 0.0);
  std::copy(std::begin(list.slots[0].permutation), std::end(list.slots[0].permutation),
            c.permutation);
  // From cells near the origin to nearly the whole int32 range, where adding a corner offset or a
  // hash can wrap.
  const std::int32_t spans[] = {4, 300, 1 << 20, 2147483647};
  const std::int32_t span = spans[rng() % 4];
  auto draw = [&] {
    // Gives -span to span - 1. The 64-bit arithmetic matters for the largest span: 2 * 2147483647
    // doesn't fit in an int32, but the difference, at most 2147483646, does.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % (2ull * span)) - span);
  };
  c.x = draw();
  c.y = draw();
  c.z = draw();
  c.x_hash = c.permutation[static_cast<std::uint32_t>(c.x) & 255u];
  // Adding 1 after the cast to unsigned wraps instead of overflowing. For x = -1 the sum is 0, so
  // entry 0 follows entry 255.
  c.next_x_hash = c.permutation[(static_cast<std::uint32_t>(c.x) + 1u) & 255u];
  return c;
}

TEST(GradientCells, CornerHashesFollowTheHashChain) {
  std::mt19937_64 rng(8);
  for (const GradientUnit& u : units) {
    if (!runnable(u)) continue;
    for (int n = 0; n < 300; ++n) {
      const CellCase c = random_cell(rng);
      const GradientCell cell = u.init_cell(c.permutation, c.x_hash, c.next_x_hash, c.y, c.z);
      auto P = [&](std::uint32_t v) -> std::uint32_t { return c.permutation[v & 255u]; };
      for (int corner = 0; corner < 8; ++corner) {
        // The corner number holds dx in bit 0, dy in bit 1 and dz in bit 2. Corner 5 is thus dx =
        // 1, dy = 0, dz = 1.
        const std::uint32_t dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
        const std::uint32_t expected =
            P(P(P(static_cast<std::uint32_t>(c.x) + dx) + static_cast<std::uint32_t>(c.y) + dy) +
              static_cast<std::uint32_t>(c.z) + dz);
        ASSERT_EQ(static_cast<std::uint32_t>(cell.values[corner]), expected) << u.name;
      }
    }
  }
}

TEST(GradientLines, BothBuildersGiveIdenticalLines) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // 1e-300 is lost when 1 is subtracted, so its far offset is exactly -1.0 while its near offset
  // stays nonzero.
  const double fractions[] = {0.0, std::nextafter(1.0, 0.0), 0.5, 1e-300};
  for (const GradientUnit& u : units) {
    if (!runnable(u)) continue;
    for (int n = 0; n < 2000; ++n) {
      const CellCase c = random_cell(rng);
      const GradientCell cell = u.init_cell(c.permutation, c.x_hash, c.next_x_hash, c.y, c.z);
      // The special fractions come every 5th time for x and every 7th for z, so they meet ordinary
      // values and, when n is a multiple of 35, each other.
      const double fx = n % 5 == 0 ? fractions[rng() % 4] : unit(rng);
      const double fz = n % 7 == 0 ? fractions[rng() % 4] : unit(rng);
      const GradientLine a = u.line(cell, fx, fz);
      const GradientLine b = u.line_paired(cell, fx, fz);
      for (int t = 0; t < 8; ++t) {
        ASSERT_EQ(bits_of(a.values[t].base), bits_of(b.values[t].base)) << u.name << " term " << t;
        ASSERT_EQ(a.values[t].mode, b.values[t].mode) << u.name << " term " << t;
      }
    }
  }
}

// Same bits, or both zero: a line turns a y fraction of -0.0 into +0.0, which can only change
// the sign of a zero result.
::testing::AssertionResult same_or_both_zero(double expected, double got) {
  // The first comparison accepts identical bits, the second adds only the pair +0.0 and -0.0.
  // Other differences, even in the last bit, fail.
  if (bits_of(expected) == bits_of(got) || (expected == 0.0 && got == 0.0)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected << " (0x" << std::hex
                                       << bits_of(expected) << ") but got " << got << " (0x"
                                       << bits_of(got) << ")";
}

TEST(GradientLines, SamplersEqualTheImprovedNoiseOctave) {
  std::mt19937_64 rng(10);
  std::uniform_real_distribution<double> coord(-300.0, 300.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const GradientUnit& u : units) {
    if (!runnable(u)) continue;
    SCOPED_TRACE(u.name);
    for (int n = 0; n < 1500; ++n) {
      // Only the permutation of this cell is kept. The position comes from the point drawn below,
      // and the x hashes are replaced to match it.
      CellCase c = random_cell(rng);
      // A point of the cell at (x + fx, y + fy_j, z + fz), with the fractions improved noise
      // derives from it.
      const double px = coord(rng), pz = coord(rng);
      const double base_y = std::floor(coord(rng));
      // Floor comes before the cast because a cast alone truncates toward zero: -2.5 must land in
      // cell -3 with fraction 0.5, not in cell -2.
      const std::int32_t ix = static_cast<std::int32_t>(std::floor(px));
      const std::int32_t iz = static_cast<std::int32_t>(std::floor(pz));
      const std::int32_t iy = static_cast<std::int32_t>(base_y);
      const double fx = px - ix, fz = pz - iz;
      c.x_hash = c.permutation[static_cast<std::uint32_t>(ix) & 255u];
      c.next_x_hash = c.permutation[(static_cast<std::uint32_t>(ix) + 1u) & 255u];
      const GradientCell cell = u.init_cell(c.permutation, c.x_hash, c.next_x_hash, iy, iz);
      // Odd rounds use one builder and even rounds the other, so the samplers are tried on lines
      // from both.
      const GradientLine line = (n & 1) ? u.line(cell, fx, fz) : u.line_paired(cell, fx, fz);
      double fy[16], sy[16], py[16];
      for (int j = 0; j < 16; ++j) {
        const double r = j == 0 ? 0.0 : (j == 1 ? std::nextafter(1.0, 0.0) : unit(rng));
        py[j] = base_y + r;
        // The sum can round up into the next cell: 100 + (1 - 2^-53) becomes 101. Stepping back to
        // the double just below 101 keeps floor(py) equal to base_y, the cell the line was built
        // for.
        if (py[j] >= base_y + 1.0) py[j] = std::nextafter(base_y + 1.0, base_y);
        // Taken from the rounded py, not from r, because improved noise sees only py. Using r
        // would give a slightly different fraction and break the bit comparison.
        fy[j] = py[j] - base_y;
        sy[j] = ref::fade(fy[j]);
      }
      const double sx = ref::fade(fx), sz = ref::fade(fz);
      double lanes4[4], lanes8[8], lanes16[16];
      u.sample_smoothed4(line, fy, sx, sy, sz, lanes4);
      u.sample_smoothed8(line, fy, sx, sy, sz, lanes8);
      u.sample_smoothed16(line, fy, sx, sy, sz, lanes16);
      for (int j = 0; j < 16; ++j) {
        // The expected value comes from the same unit's improved_noise, which does its own floor,
        // hashing and fades from the point, so the whole chain is compared.
        const double expected = u.improved_noise(c.permutation, 0, 0, 0, px, py[j], pz);
        ASSERT_TRUE(same_or_both_zero(expected, u.sample_smoothed(line, fy[j], sx, sy[j], sz)));
        ASSERT_TRUE(
            same_or_both_zero(expected, u.sample_smoothed_shifted(line, fy[j], sx, sy[j], sz)));
        if (j < 4) ASSERT_TRUE(same_or_both_zero(expected, lanes4[j]));
        if (j < 8) ASSERT_TRUE(same_or_both_zero(expected, lanes8[j]));
        ASSERT_TRUE(same_or_both_zero(expected, lanes16[j]));
      }
    }
  }
}

TEST(GradientLines, FaceSamplesAndNegativeZeroFraction) {
  std::mt19937_64 rng(12);
  const CellCase c = random_cell(rng);
  for (const GradientUnit& u : units) {
    if (!runnable(u)) continue;
    const GradientCell cell = u.init_cell(c.permutation, c.x_hash, c.next_x_hash, c.y, c.z);
    const double fx = 0.375, fz = 0.8125;
    const GradientLine line = u.line(cell, fx, fz);
    const double sx = ref::fade(fx), sz = ref::fade(fz);
    // At fraction_y 0 (fade 0) only the y0 face counts: its corners blended in x and z.
    auto corner = [&](int i, double y) {
      // Bit 0 of the corner selects the x side and bit 2 the z side. The y side, bit 1, isn't read
      // here: the caller passes the matching y offset.
      return ref::grad(cell.values[i], (i & 1) ? fx - 1.0 : fx, y, (i & 4) ? fz - 1.0 : fz);
    };
    // Corners 0, 1, 4 and 5 are those with bit 1 clear, the y0 face.
    const double face0 = ref::mix(sz, ref::mix(sx, corner(0, 0.0), corner(1, 0.0)),
                                  ref::mix(sx, corner(4, 0.0), corner(5, 0.0)));
    EXPECT_EQ(bits_of(u.sample_smoothed(line, 0.0, sx, 0.0, sz)), bits_of(face0)) << u.name;
    // -0.0 enters the y0 corners as +0.0.
    EXPECT_EQ(bits_of(u.sample_smoothed(line, -0.0, sx, 0.0, sz)),
              bits_of(u.sample_smoothed(line, 0.0, sx, 0.0, sz)))
        << u.name;
    // Just below 1 the blend approaches the y1 face.
    const double below = std::nextafter(1.0, 0.0);
    // Corners 2, 3, 6 and 7 form the y1 face. Their y offset is the fraction minus one, here
    // -2^-53.
    const double face1 = ref::mix(sz, ref::mix(sx, corner(2, below - 1.0), corner(3, below - 1.0)),
                                  ref::mix(sx, corner(6, below - 1.0), corner(7, below - 1.0)));
    // A tolerance replaces the bit comparison because the sampler still blends both faces with a
    // fade that need not be exactly 1, and that blend rounds.
    EXPECT_NEAR(u.sample_smoothed(line, below, sx, ref::fade(below), sz), face1, 1e-12) << u.name;
  }
}

}  // namespace

namespace {

using PackedFn = double (*)(const GradientCell&, double, double, double, double, double,
                            double) noexcept;

struct PackedUnit {
  const char* name;
  bool needs_avx2;
  // Takes the cell, the three fractions, then their three fades, so no line has to be built first.
  PackedFn sample_packed;
};

const PackedUnit packed_units[] = {
    {"vornhalite_native", false, &vornhalite_native::noise::gradients::sample_packed},
    {"vornhalite_avx2", true, &vornhalite_avx2::noise::gradients::sample_packed},
    {"vornhalite_avx2_small", true, &vornhalite_avx2_small::noise::gradients::sample_packed},
};

// One point straight from a cell's eight corner hashes: every hash at every corner, offsets with
// zeros of both signs and the ends of the unit interval, against the definition (gradients of
// the 16 hash classes, lerps in x, y, z).
TEST(GradientCells, PackedSampleIsTheDefinitionForEveryHashAndCorner) {
  std::mt19937_64 rng(43);
  const std::vector<double> offsets = corner_offsets(rng);
  std::vector<double> fractions;
  for (double v : offsets) {
    // Drops the negative offsets, since the fractions of a point lie in [0, 1); the far offsets
    // are derived again for each corner below.
    if (v >= 0.0 && v < 1.0) fractions.push_back(v);  // 0.0 and -0.0 both kept
  }
  for (const PackedUnit& u : packed_units) {
    if (u.needs_avx2 && !vh_test::avx2_available()) continue;
    SCOPED_TRACE(u.name);
    for (std::uint32_t h = 0; h < 256; ++h) {
      // Repeated trials set the same hash among different neighbours and fractions.
      for (int trial = 0; trial < 24; ++trial) {
        GradientCell cell;
        int hash[8];
        for (int c = 0; c < 8; ++c) {
          // Corner h % 8 takes the hash under test, the others random ones.
          hash[c] = c == static_cast<int>(h % 8) ? static_cast<int>(h)
                                                  : static_cast<int>(rng() & 255u);
          cell.values[c] = hash[c];
        }
        const double fx = fractions[rng() % fractions.size()];
        const double fy = fractions[rng() % fractions.size()];
        const double fz = fractions[rng() % fractions.size()];
        const double sx = ref::fade(fx), sy = ref::fade(fy), sz = ref::fade(fz);
        // GradientCell order: x fastest, then y, then z.
        double g[8];
        for (int c = 0; c < 8; ++c) {
          // Corner 6, for example, has bits 1 and 2 set and gets the offsets fx, fy - 1 and fz -
          // 1.
          g[c] = ref::grad(hash[c], (c & 1) ? fx + -1.0 : fx, (c & 2) ? fy + -1.0 : fy,
                           (c & 4) ? fz + -1.0 : fz);
        }
        const double want =
            ref::mix(sz, ref::mix(sy, ref::mix(sx, g[0], g[1]), ref::mix(sx, g[2], g[3])),
                     ref::mix(sy, ref::mix(sx, g[4], g[5]), ref::mix(sx, g[6], g[7])));
        // Full bit equality, stricter than same_or_both_zero: a zero of the wrong sign fails here,
        // even for a fraction of -0.0.
        ASSERT_EQ(bits_of(u.sample_packed(cell, fx, fy, fz, sx, sy, sz)), bits_of(want))
            << "hash " << h << " at " << fx << "," << fy << "," << fz;
      }
    }
  }
}

}  // namespace
