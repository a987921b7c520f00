// The routines of the surface rules against the plain reference: random floats of both
// generators, the saturating conversion, simplex octaves and sets, the climate temperature and its
// cache, cached noise, and the runs that the tests narrow to (the cold-climate search against a
// linear scan, bands, depth and height tests, first-use order).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "jni/entry_points.hpp"
#include "support/units.hpp"
#include "surface/checks.hpp"

namespace {

using namespace vh_test::surface;
namespace rules = vornhalite_native::surface::rules;
namespace fmt = vornhalite::surface;
using vh_test::bits_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Raw bits, except that every NaN counts as one value: the sign and payload of a NaN depend on
// which operand of a sum or product carries it, and operands may be swapped.
std::uint64_t bits_or_nan(double v) { return std::isnan(v) ? 0x7FF8000000000000u : bits_of(v); }

std::size_t rng_index(Generator& g, std::size_t n) { return static_cast<std::size_t>(g.pick(0, static_cast<int>(n) - 1)); }

RequestSpec plain_request(std::int32_t y) {
  RequestSpec r;
  r.y = y;
  r.below = 100;
  r.reserved = 31;
  r.temperature_y = y;
  return r;
}

RequestSpec plain_request_for_climate() {
  RequestSpec r = plain_request(64);
  r.below = 1000;
  r.reserved = 16;
  return r;
}

// The library's views of a block that passed its header tests.
fmt::Program views(const Block& b) {
  fmt::Program p{};
  EXPECT_TRUE(rules::read_program(b.data(), b.length, p));
  return p;
}

fmt::ColumnCache* as_cache(Cache& c) { return reinterpret_cast<fmt::ColumnCache*>(c.words.data()); }

fmt::Request as_request(const RequestSpec& r) {
  fmt::Request q;
  std::memcpy(&q, &r, sizeof q);
  return q;
}

// ---------------------------------------------------------------------------------------------
// Random floats

TEST(SurfaceRandom, KindOneIsJavaRandomAndOtherKindsXoroshiroFirstOutput) {
  std::mt19937_64 rng(404);
  const std::int32_t edges[] = {0, 1, -1, INT_MAX, INT_MIN, 3129871, -116129781};
  for (int i = 0; i < 20000; ++i) {
    fmt::RandomConfig c{};
    c.low = i % 7 == 0 ? 0 : rng();
    c.high = i % 5 == 0 ? 0 : rng();
    static constexpr std::int32_t kinds[] = {1, 0, 2, -1, INT_MAX};
    c.kind = kinds[i % 5];
    const auto coord = [&] { return i % 11 == 0 ? edges[rng() % 7] : static_cast<std::int32_t>(rng()); };
    const std::int32_t x = coord(), y = coord(), z = coord();
    const RandomSpec spec{c.low, c.high, c.kind};
    const float got = rules::positional_float(c, x, y, z);
    ASSERT_EQ(bits_of(got), bits_of(positional_float(spec, x, y, z))) << i;
    ASSERT_GE(got, 0.0f);
    ASSERT_LT(got, 1.0f);
  }
}

TEST(SurfaceRandom, AZeroXoroshiroStateDrawsFromTheFixedPair) {
  // Find positions whose hashed seed is exactly the config's low word (h >> 16 == 0): then
  // v = 0 with low = 0, and high = 0 leaves both state words zero.
  fmt::RandomConfig c{};
  c.kind = 2;
  const std::int32_t x = 0, y = 0, z = 0;  // seed 0, h = 0
  ASSERT_EQ(positional_seed(0, x, y, z), 0);
  const float got = rules::positional_float(c, x, y, z);
  Xoroshiro128pp fixed(0x9E3779B97F4A7C15ULL, 0x6A09E667F3BCC909ULL);
  EXPECT_EQ(bits_of(got), bits_of(fixed.next_float()));
  // An all-zero state would give rotl(0, 17) + 0 = 0.
  EXPECT_NE(got, 0.0f);
}

TEST(SurfaceRandom, JavaIntegerSaturatesAndTruncates) {
  struct Case {
    double v;
    std::int32_t want;
  };
  for (const Case& c : {Case{2147483647.0, INT_MAX}, Case{2147483646.99, 2147483646},
                        Case{1e300, INT_MAX}, Case{inf, INT_MAX}, Case{-2147483648.0, INT_MIN},
                        Case{-2147483648.5, INT_MIN}, Case{-2147483647.9, -2147483647},
                        Case{-inf, INT_MIN}, Case{-0.9, 0}, Case{0.9, 0}, Case{-5.5, -5},
                        Case{nan, 0}}) {
    EXPECT_EQ(rules::java_integer(c.v), c.want) << c.v;
  }
}

// ---------------------------------------------------------------------------------------------
// Simplex noise

TEST(SurfaceSimplex, OctavesMatchTheReferenceAtAnyInput) {
  std::mt19937_64 rng(77);
  EXPECT_EQ(0.5 * (std::sqrt(3.0) - 1.0), 0.3660254037844386);
  EXPECT_EQ((3.0 - std::sqrt(3.0)) / 6.0, 0.21132486540518713);
  const double specials[] = {0.0, -0.0, 1e9, -1e9, 3e9, 1e300, -1e300, inf, -inf, nan,
                             2147483647.5, -2147483648.5, 0x1p53, 4.5, -4.5};
  for (int i = 0; i < 200000; ++i) {
    const OctaveSpec o = random_octave(rng, 0);
    double x, z;
    switch (i % 6) {
      case 0: x = specials[rng() % 15]; z = specials[rng() % 15]; break;
      case 1: x = std::ldexp(static_cast<double>(rng() % 64) - 32.0, -2); z = std::ldexp(static_cast<double>(rng() % 64) - 32.0, -2); break;
      case 2: x = std::uniform_real_distribution<double>(-1e9, 1e9)(rng); z = std::uniform_real_distribution<double>(-1e9, 1e9)(rng); break;
      default: x = std::uniform_real_distribution<double>(-300, 300)(rng); z = std::uniform_real_distribution<double>(-300, 300)(rng);
    }
    const double want = simplex(o.permutation, x, z);
    const double got = rules::simplex_sample(o.permutation, x, z);
    ASSERT_EQ(bits_or_nan(got), bits_or_nan(want)) << i << " at " << x << ", " << z;
  }
}

TEST(SurfaceSimplex, TheOriginIsZeroForEveryPermutation) {
  std::mt19937_64 rng(8);
  for (int i = 0; i < 200; ++i) {
    const OctaveSpec o = random_octave(rng, 0);
    EXPECT_EQ(rules::simplex_sample(o.permutation, 0.0, 0.0), 0.0);
  }
}

TEST(SurfaceSimplex, AnAbsentOctaveStillHalvesTheInputAndDoublesTheValue) {
  std::mt19937_64 rng(9);
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{0, 1}};
  SimplexSpec s;
  s.octaves = {random_octave(rng, 0), random_octave(rng, 0), random_octave(rng, 0)};
  s.octaves[1].present = 0;
  s.input = 0.7;
  s.value = 0.3;
  p.simplexes = {s};
  const Block b = p.build();
  const fmt::Program v = views(b);
  for (double x : {0.3, 17.25, -1234.5}) {
    const double z = x * 0.37;
    const double want = (0.0 + 0.3 * simplex(s.octaves[0].permutation, x * 0.7, z * 0.7)) +
                        1.2 * simplex(s.octaves[2].permutation, x * 0.175, z * 0.175);
    EXPECT_EQ(bits_of(rules::simplex_value(v, 0, x, z)), bits_of(want)) << x;
  }
  // Sets at inputs far outside the lattice, infinite and NaN.
  const auto ref = Reference::open(b.data(), b.length);
  for (double x : {1e10, -3e9, 1e300, inf, -inf, nan, 0x1p31}) {
    for (double z : {0.0, 5.5, -1e12, inf, nan}) {
      EXPECT_EQ(bits_or_nan(rules::simplex_value(v, 0, x, z)), bits_or_nan(ref->simplex_set(0, x, z)))
          << x << ", " << z;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Temperature

TEST(SurfaceTemperature, MatchesTheReferenceWithFreshAndWarmCaches) {
  Generator g(31);
  Cache warm;
  int frozen = 0;
  for (int round = 0; round < 300; ++round) {
    const ProgramSpec spec = g.program();
    const Block b = spec.build();
    const fmt::Program v = views(b);
    const auto ref = Reference::open(b.data(), b.length);
    for (int k = 0; k < 20; ++k) {
      const std::size_t c = rng_index(g, spec.climates.size());
      const std::int32_t x = k % 4 == 0 ? g.coordinate() : g.pick(-50000, 50000);
      const std::int32_t z = k % 4 == 0 ? g.coordinate() : g.pick(-50000, 50000);
      static constexpr std::int32_t ys[] = {80, 81, 79, INT_MAX, INT_MIN, 320, -64};
      const std::int32_t y = k < 7 ? ys[k] : g.pick(-100, 600);
      fmt::Climate climate;
      std::memcpy(&climate, b.data() + b.get<std::int32_t>(ProgramSpec::climate_offset) + 24 * c, 24);
      const float want = ref->temperature(static_cast<std::int32_t>(c), x, y, z);
      Cache fresh;
      const float got = rules::temperature(v, as_cache(fresh), climate, x, y, z);
      ASSERT_EQ(bits_of(got), bits_of(want)) << round << " " << k;
      ASSERT_EQ(bits_of(rules::temperature(v, as_cache(warm), climate, x, y, z)), bits_of(want));
      // And again from the cache it just filled, at other heights.
      for (std::int32_t dy : {1, 7, 100}) {
        const std::int32_t y2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(dy));
        ASSERT_EQ(bits_of(rules::temperature(v, as_cache(fresh), climate, x, y2, z)),
                  bits_of(ref->temperature(static_cast<std::int32_t>(c), x, y2, z)));
      }
      frozen += want == 0.2f;
    }
  }
  EXPECT_GT(frozen, 0);  // the frozen override was taken
}

TEST(SurfaceTemperature, HostileSetFactorsGiveTheReferencesValues) {
  // Factors a host could pass: inputs that throw the octaves far off the lattice, infinite and NaN
  // inputs and amplitudes. Every conversion stays defined and the result is the reference's.
  std::mt19937_64 rng(13);
  const double inputs[] = {1e300, -1e12, inf, nan, 0x1p40, 0.0};
  const double values[] = {1e300, inf, -inf, nan, 1.0};
  for (double input : inputs) {
    for (double value : values) {
      ProgramSpec p;
      p.entries = {0};
      p.nodes = {{0, 1}};
      SimplexSpec s;
      s.octaves = {random_octave(rng, 0), random_octave(rng, 0)};
      s.input = input;
      s.value = value;
      p.simplexes = {s, s};
      p.climates = {ClimateSpec{0.3f, 1, 0, 1, 0}};
      const Block b = p.build();
      const fmt::Program v = views(b);
      const auto ref = Reference::open(b.data(), b.length);
      fmt::Climate climate;
      std::memcpy(&climate, b.data() + b.get<std::int32_t>(ProgramSpec::climate_offset), 24);
      for (std::int32_t x : {0, 7, INT_MAX, INT_MIN}) {
        for (std::int32_t y : {64, 200, INT_MAX}) {
          Cache cache;
          const std::int32_t z = x ^ 0x55555;
          const float got = rules::temperature(v, as_cache(cache), climate, x, y, z);
          const float want = ref->temperature(0, x, y, z);
          EXPECT_EQ(std::isnan(got) ? 0x7FC00000u : bits_of(got), std::isnan(want) ? 0x7FC00000u : bits_of(want))
              << input << " " << value << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST(SurfaceTemperature, NoisesComeFromTheCacheOfTheTemperaturePosition) {
  std::mt19937_64 rng(12);
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{0, 1}};
  SimplexSpec s;
  s.octaves = {random_octave(rng, 0), random_octave(rng, 0)};
  p.simplexes = {s, s};
  const Block b = p.build();
  const fmt::Program v = views(b);
  const fmt::Climate plain{0.5f, 0, 1, 0, 0, 0};
  Cache cache;
  fmt::ColumnCache* c = as_cache(cache);
  // At and below 80 nothing is computed; above, only the lapse noise (slot 1 x 4 + 0).
  EXPECT_EQ(rules::temperature(v, c, plain, 10, 80, 20), 0.5f);
  EXPECT_EQ(c->simplex_valid, 0u);
  EXPECT_EQ(c->temperature_x, 10);
  EXPECT_EQ(c->temperature_z, 20);
  const float t81 = rules::temperature(v, c, plain, 10, 81, 20);
  EXPECT_NE(t81, 0.5f);
  EXPECT_EQ(c->simplex_valid, std::uint64_t{1} << 4);
  // A later call at the same (x, z) reads the cached value: poison it and see it used.
  c->simplexes[4] = 0.125;  // noise x 8 = 1.0
  const float expected = 0.5f + ((((100.0f + 1.0f) + -80.0f) * -0.05f) / 40.0f);
  EXPECT_EQ(bits_of(rules::temperature(v, c, plain, 10, 100, 20)), bits_of(expected));
  // Another temperature position recomputes.
  const float other = rules::temperature(v, c, plain, 11, 100, 20);
  Cache fresh;
  EXPECT_EQ(bits_of(other), bits_of(rules::temperature(v, as_cache(fresh), plain, 11, 100, 20)));
  EXPECT_EQ(c->simplex_valid, std::uint64_t{1} << 4);
  // The frozen override reads kinds 1 and 2 of its sets, and kind 3 only when the first test
  // holds.
  const fmt::Climate frozen{0.5f, 1, 1, 0, 1, 0};
  Cache f;
  rules::temperature(v, as_cache(f), frozen, 3, 50, 4);
  const std::uint64_t bits = as_cache(f)->simplex_valid;
  EXPECT_EQ(bits & ~(std::uint64_t{1} << 7), (std::uint64_t{1} << 1) | (std::uint64_t{1} << 6));
  const double fz = rules::temperature_noise(v, as_cache(f), 0, 1, 3, 4) * 7.0;
  const double in = rules::temperature_noise(v, as_cache(f), 1, 2, 3, 4);
  EXPECT_EQ((bits >> 7) & 1, (in + fz < 0.3) ? 1u : 0u);
  // A set index past the count gives NaN, uncached, and NaN counts as cold.
  const fmt::Climate missing{0.9f, 0, 2, 0, 0, 0};
  Cache m;
  EXPECT_TRUE(std::isnan(rules::temperature(v, as_cache(m), missing, 1, 200, 1)));
  EXPECT_EQ(as_cache(m)->simplex_valid, 0u);
}

// ---------------------------------------------------------------------------------------------
// Cached noise

TEST(SurfaceNoise, YIndependentValuesAreCachedByTheNodesSlot) {
  std::mt19937_64 rng(21);
  Lists lists;
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{0, 1}};
  for (double ys : {0.0, -0.0, 0.05, nan}) {
    NoiseSpec n;
    n.first = lists.add(vh_test::random_octave_list(rng, 3));
    n.second = lists.add(vh_test::random_octave_list(rng, 2));
    n.first_count = 3;
    n.second_count = 2;
    n.factor = 0.8;
    n.y_scale = ys;
    n.xz_scale = 0.03;
    p.noises.push_back(n);
  }
  const Block b = p.build();
  const fmt::Program v = views(b);
  const auto ref = Reference::open(b.data(), b.length);
  Cache cache;
  fmt::ColumnCache* c = as_cache(cache);
  for (std::int32_t y : {-64, 0, 100, INT_MIN}) {
    for (std::size_t i = 0; i < 4; ++i) {
      const double got = rules::cached_noise(v, c, i, 10 + i, 37, y, -91);
      const double want = Reference::noise_at(ref->noise(static_cast<std::int32_t>(i)), 37, y, -91);
      ASSERT_EQ(bits_or_nan(got), bits_or_nan(want)) << i << " " << y;
    }
  }
  // Scales 0 and -0 are cached (y exactly +0.0, so both give the y = 0 bits); 0.05 and NaN are not.
  EXPECT_EQ(c->noise_valid[0], (std::uint64_t{1} << 10) | (std::uint64_t{1} << 11));
  EXPECT_EQ(bits_of(c->noises[11]), bits_of(rules::noise_value(
      [&] { fmt::Noise n; std::memcpy(&n, b.data() + b.get<std::int32_t>(ProgramSpec::noise_offset) + 64, 64); n.y_scale = 0.0; return n; }(), 37, 0, -91)));
  // A cached slot is served without recomputing, whatever record asks for it.
  c->noises[10] = 42.0;
  EXPECT_EQ(rules::cached_noise(v, c, 1, 10, 37, 5, -91), 42.0);
}

// ---------------------------------------------------------------------------------------------
// Span evaluation: runs against linear scans.

// A one-node program around a cold-climate test: yes gives 1, no gives 2.
ProgramSpec climate_program(Generator& g, float base, int modifier) {
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{11, 0, 0, 0, 0, 1, 2}, {0, 1}, {0, 2}};
  for (int i = 0; i < 2; ++i) {
    SimplexSpec s;
    for (int k = 0; k < 3; ++k) s.octaves.push_back(random_octave(g.rng, 0.1));
    s.input = g.uniform(0.1, 1.0);
    s.value = g.uniform(0.05, 0.8);
    p.simplexes.push_back(s);
  }
  p.climates = {ClimateSpec{base, modifier, 0, 1, 0}};
  return p;
}

TEST(SurfaceSpan, TheColdRunEqualsALinearScanOfTheTemperature) {
  Generator g(55);
  int searched = 0;
  for (int round = 0; round < 300; ++round) {
    const ProgramSpec spec = climate_program(g, static_cast<float>(g.uniform(0.16, 0.7)), g.chance(0.3) ? 1 : 0);
    const Block b = spec.build();
    const fmt::Program v = views(b);
    const auto ref = Reference::open(b.data(), b.length);
    Cache warm;
    for (int k = 0; k < 10; ++k) {
      RequestSpec r;
      r.reserved = 16;
      r.y = g.pick(-64, 320);
      r.below = 1000;
      r.temperature_x = g.pick(-100000, 100000);
      r.temperature_z = g.pick(-100000, 100000);
      r.temperature_y = k == 0 ? INT_MIN + g.pick(0, 3) : k == 1 ? INT_MAX - g.pick(0, 3) : g.pick(40, 700);
      const std::size_t maximum = static_cast<std::size_t>(g.chance(0.2) ? g.pick(1, 5) : g.pick(1, 4096));
      Cache fresh;
      const fmt::Sample s = rules::evaluate_span(v, as_cache(fresh), 0, as_request(r), maximum, 3, 4);
      const fmt::Sample w = rules::evaluate_span(v, as_cache(warm), 0, as_request(r), maximum, 3, 4);
      ASSERT_EQ(s.span, w.span);
      ASSERT_EQ(s.result, w.result);
      // Linear scan: the first position whose coldness differs, within the positions where y,
      // above and below stay in range and, above 80, within the positions above 80.
      const bool cold = ref->cold(0, r.temperature_x, r.temperature_y, r.temperature_z);
      ASSERT_EQ(s.result, cold ? 1 : 2);
      ASSERT_EQ(s.inputs, 16 | (5 << 8));
      std::int64_t limit = static_cast<std::int64_t>(maximum);
      limit = std::min<std::int64_t>(limit, std::int64_t{r.y} + (std::int64_t{1} << 31) + 1);
      if (r.temperature_y > 80) {
        limit = std::min<std::int64_t>(limit, std::int64_t{r.temperature_y} - 80);
      } else {
        limit = std::min<std::int64_t>(limit, std::int64_t{r.temperature_y} + (std::int64_t{1} << 31) + 1);
      }
      std::int64_t span = 1;
      while (span < limit &&
             ref->cold(0, r.temperature_x, static_cast<std::int32_t>(r.temperature_y - span), r.temperature_z) == cold) {
        ++span;
      }
      ASSERT_EQ(static_cast<std::int64_t>(s.span), span) << round << " " << k << " ty " << r.temperature_y;
      searched += cold && span > 1 && span < limit;
      if (cold && span < limit) {
        // The same run when the budget ends just past it, and just at it.
        for (std::size_t m : {static_cast<std::size_t>(span) + 1, static_cast<std::size_t>(span)}) {
          Cache c2;
          const fmt::Sample t = rules::evaluate_span(v, as_cache(c2), 0, as_request(r), m, 3, 4);
          ASSERT_EQ(static_cast<std::int64_t>(t.span), span) << round << " " << k << " maximum " << m;
        }
      }
    }
  }
  EXPECT_GT(searched, 50);  // runs that end inside the limits: the search found their end
}

TEST(SurfaceSpan, AColdClimateRunNearIntMinStopsBeforeTemperatureYWraps) {
  Generator g(56);
  const ProgramSpec spec = climate_program(g, 0.5f, 0);
  const Block b = spec.build();
  const auto ref = Reference::open(b.data(), b.length);
  RequestSpec r = plain_request_for_climate();
  r.temperature_y = INT_MIN + 2;
  Cache cache;
  Output out;
  const std::int32_t ret = Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
      nullptr, nullptr, b.address(), b.length, Request64(r).address(), out.address(),
      cache.address(), -10, 0, 0);
  // Three warm positions down to INT_MIN, then temperature_y wraps to INT_MAX, far above 80 and cold.
  ASSERT_EQ(ret, 2);
  EXPECT_EQ(out.field(0, 0), 2);
  EXPECT_EQ(out.field(0, 2), r.y - 2);
  EXPECT_EQ(out.field(1, 0), 1);
  EXPECT_EQ(out.field(1, 2), r.y - 9);
  check_against_reference(*ref, r, 10, 0, 0, ret, out, "near INT_MIN");
}

// ---------------------------------------------------------------------------------------------
// Runs of single tests, through the column call, against the reference at every position.

struct Rec {
  std::int32_t state, inputs, bottom;
  bool operator==(const Rec&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rec& r) {
  return o << "{" << r.state << ", " << r.inputs << ", " << r.bottom << "}";
}

struct Column {
  Block block;
  std::unique_ptr<Reference> ref;
  explicit Column(const ProgramSpec& p) : block(p.build()), ref(Reference::open(block.data(), block.length)) {}
  // Calls, checks every covered position against the reference, and returns the records.
  std::vector<Rec> run(const RequestSpec& r, std::int32_t count, std::int32_t x = 0,
                               std::int32_t z = 0) {
    Cache cache;
    Output out;
    const std::int32_t ret = Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
        nullptr, nullptr, block.address(), block.length, Request64(r).address(), out.address(),
        cache.address(), count, x, z);
    check_against_reference(*ref, r, static_cast<std::uint32_t>(count < 0 ? -count : count), x, z, ret, out, "column");
    std::vector<Rec> records;
    for (int i = 0; i < ret; ++i) records.push_back({out.field(i, 0), out.field(i, 1), out.field(i, 2)});
    return records;
  }
};

using Records = std::vector<Rec>;

ProgramSpec one_test(NodeSpec n) {
  n.yes = 1;
  n.no = 2;
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {n, {0, 1}, {0, 2}};
  return p;
}

TEST(SurfaceSpan, AnEmptyBandFailsAboveItsLowerEdgeAndPassesAtIt) {
  // a >= b: y <= a passes, anything above fails; from y 20 the failing run ends at a + 1, not at
  // b, so the records split at 10 / 11.
  for (std::uint32_t op : {6u, 9u}) {
    ProgramSpec p = one_test({op, 10, 5, 0});
    p.randoms = {RandomSpec{1, 2, 1}};
    Column c(p);
    EXPECT_EQ(c.run(plain_request(20), -30), (Records{{2, 0, 11}, {1, 0, -9}})) << op;
    EXPECT_EQ(c.run(plain_request(10), -30), (Records{{1, 0, -19}})) << op;
  }
  // a < b: fails down to b, then -2 inside the band.
  Column c(one_test({6, 5, 10, 0}));
  EXPECT_EQ(c.run(plain_request(20), -30), (Records{{2, 0, 10}, {-2, 0, 9}}));
}

TEST(SurfaceSpan, WaterAtIntMinPassesBothFormsForTheWholeBudget) {
  for (std::int32_t form : {0, 1}) {
    Column c(one_test({3, 1000, 5, form}));
    RequestSpec r = plain_request(100);
    r.water = INT_MIN;
    r.depth = 3;
    EXPECT_EQ(c.run(r, -4096), (Records{{1, 0, 100 - 4095}})) << form;
    r.water = 50;  // rhs = 1000 + 50 + 15: fails everywhere
    EXPECT_EQ(c.run(r, -300), (Records{{2, 0, 100 - 299}})) << form;
    r.water = -900;  // rhs = 115: the height form splits at 115, the sum form never (y + above)
    c.run(plain_request(0), -5);
    r.y = 130;
    const Records got = c.run(r, -40);
    if (form == 0) {
      EXPECT_EQ(got, (Records{{1, 0, 115}, {2, 0, 91}}));
    } else {
      EXPECT_EQ(got, (Records{{1, 0, 91}}));
    }
  }
}

TEST(SurfaceSpan, AMissingInputEndsTheWalkAndKeepsTheInputsUsedBefore) {
  // steep (bit 3), then the minimum (bit 1), which is absent: -4 with the steep input recorded.
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{13, 0, 0, 0, 0, 1, 1}, {5, 0, 0, 0, 0, 2, 2}, {0, 3}};
  Column c(p);
  RequestSpec r = plain_request(50);
  r.reserved = 1 << 3;
  EXPECT_EQ(c.run(r, -20), (Records{{-4, 8 | (4 << 8), 50}}));
  // Both present: steep then minimum in first-use order.
  r.reserved = 31;
  r.minimum = 40;
  EXPECT_EQ(c.run(r, -20), (Records{{3, 8 | 2 | ((4 | (2 << 3)) << 8), 31}}));
  // Each missing input has its own code.
  struct Case {
    std::uint32_t op;
    std::int32_t c;
    std::int32_t code;
  };
  for (const Case& k : {Case{1, 1, -5}, Case{7, 0, -6}, Case{13, 0, -7}, Case{11, 0, -8}, Case{5, 0, -4}}) {
    ProgramSpec q = one_test({k.op, 0, 0, k.c});
    q.climates = {ClimateSpec{}};
    Column col(q);
    RequestSpec rr = plain_request(50);
    rr.reserved = 0;
    EXPECT_EQ(col.run(rr, -20), (Records{{k.code, 0, 50}})) << k.op;
  }
}

TEST(SurfaceSpan, DepthTestsRunUntilTheirCountCrossesTheLimit) {
  // d == 0 compares above (rising): passes while above <= a + 1 (+ depth when b != 0).
  Column up(one_test({1, 4, 1, 0, 0}));
  RequestSpec r = plain_request(100);
  r.above = 2;
  r.depth = 3;  // limit 8
  EXPECT_EQ(up.run(r, -20), (Records{{1, 0, 94}, {2, 0, 81}}));
  // d != 0 compares below (falling): fails while below > limit.
  Column down(one_test({1, 4, 0, 0, 1}));
  r.below = 9;  // limit 5: fails at 9, 8, 7, 6
  EXPECT_EQ(down.run(r, -20), (Records{{2, 0, 97}, {1, 0, 81}}));
  // The secondary term: c x ((s + 1) x 0.5) truncated, input bit 2 recorded; NaN falls back.
  Column sec(one_test({1, 0, 0, 10, 0}));
  r.above = 0;
  r.secondary = 0.5;  // term 7, limit 8
  EXPECT_EQ(sec.run(r, -20), (Records{{1, 4 | (3 << 8), 92}, {2, 4 | (3 << 8), 81}}));
  r.secondary = nan;
  EXPECT_EQ(sec.run(r, -20), (Records{{-2, 4 | (3 << 8), 100}}));
  // Near INT_MAX the run stops at one position rather than let above wrap.
  Column edge(one_test({1, INT_MAX - 1, 0, 0, 0}));
  r.above = INT_MAX - 3;
  const Records near = edge.run(r, -20);
  ASSERT_FALSE(near.empty());
}

Generator& band_lists() {
  static Generator g(1);
  return g;
}

// A band program over a noise whose value at every position is 0.5 x amplitude (one slot with the
// identity permutation and origin (0.5, 0, 0), sampled at x = z = 0).
ProgramSpec band_program(double amplitude, std::vector<std::int32_t> states) {
  vh_test::OctaveListBuilder l;
  l.slots.resize(1);
  l.slots[0].amplitude = amplitude;
  l.slots[0].origin[0] = 0.5;
  for (int i = 0; i < 256; ++i) l.slots[0].permutation[i] = static_cast<std::uint8_t>(i);
  NoiseSpec n;
  n.first = band_lists().lists.add(l);
  n.second = band_lists().lists.add(vh_test::OctaveListBuilder{});
  n.first_count = 1;
  n.xz_scale = 0.0;
  ProgramSpec p;
  p.entries = {0};
  p.noises = {n};
  p.indices = std::move(states);
  p.nodes = {{12, 0, 0, static_cast<std::int32_t>(p.indices.size()), 0}};
  return p;
}

TEST(SurfaceSpan, BandsRoundTheNoiseAndRunDownTheirStates) {
  // v = -0.3 rounds to 0 (floor(0.2)): at y 7, sum = 0 + 3 + 7 = 10, index 1.
  Column c(band_program(-0.15, {10, 11, 12}));
  EXPECT_EQ(c.run(plain_request(7), 1), (Records{{11, 0, 7}}));
  // Runs of equal neighbours merge; a band of one state covers the whole budget.
  Column same(band_program(0.0, {5, 5, 5}));
  EXPECT_EQ(same.run(plain_request(100), -50), (Records{{5, 0, 51}}));
  Column pairs(band_program(0.0, {5, 5, 6, 6}));
  // y 100: sum 104, index 0, then 3, 2 (6, 6), 1, 0 (5, 5) ...
  EXPECT_EQ(pairs.run(plain_request(100), -5), (Records{{5, 0, 100}, {6, 0, 98}, {5, 0, 96}}));
  // v = 2^30 + 1 falls back; 2^30 does not.
  Column huge(band_program((0x1p30 + 1.0) / 2.0, {1, 2}));
  EXPECT_EQ(huge.run(plain_request(0), -5), (Records{{-2, 0, 0}}));
  Column edge(band_program(0x1p30 / 2.0, {1, 2}));
  EXPECT_EQ(edge.run(plain_request(0), 1).size(), 1u);
  // A negative sum that is a multiple of c: index 0, one position; below it -2.
  Column neg(band_program(0.0, {8, 9, 9}));
  EXPECT_EQ(neg.run(plain_request(-9), -5), (Records{{8, 0, -9}, {-2, 0, -10}}));
  // Near INT_MAX the sum wraps negative and falls back instead of indexing past the band.
  EXPECT_EQ(neg.run(plain_request(INT_MAX - 1), 1), (Records{{-2, 0, INT_MAX - 1}}));
}

}  // namespace

namespace {

// Tests at the exact edges of their comparisons, where an off-by-one or a comparison that lets a
// NaN through would change the state.
TEST(SurfaceSpan, TestsDecideExactlyAtTheirEdges) {
  struct Case {
    NodeSpec node;
    std::int32_t y, above, water;
    std::int32_t state;  // 1 pass, 2 fail
    const char* what;
  };
  const Case cases[] = {
      // y_above, sum form: y + above against a + b x depth (depth 0 here).
      {{2, 100, 0, 1}, 60, 40, 0, 1, "height sum equal to its bound passes"},
      {{2, 100, 0, 1}, 60, 39, 0, 2, "height sum one below fails"},
      {{2, 100, 0, 0}, 100, 0, 0, 1, "height equal to its bound passes"},
      {{2, 100, 0, 0}, 99, 0, 0, 2, "height one below fails"},
      // water_test, sum form: above + y against (a + water) + b x depth.
      {{3, 10, 0, 1}, 30, 30, 50, 1, "water sum equal to its bound passes"},
      {{3, 10, 0, 1}, 30, 29, 50, 2, "water sum one below fails"},
  };
  for (const Case& k : cases) {
    Column c(one_test(k.node));
    RequestSpec r = plain_request(k.y);
    r.above = k.above;
    r.water = k.water;
    const Records got = c.run(r, 1);
    ASSERT_EQ(got.size(), 1u) << k.what;
    EXPECT_EQ(got[0].state, k.state) << k.what;
  }
}

// noise_range passes for minimum <= v <= maximum, the edges included, and never for NaN.
TEST(SurfaceSpan, ANoiseRangeTakesItsEdgesAndRejectsNaN) {
  std::mt19937_64 rng(77);
  Lists lists;
  const std::uint8_t* first = lists.add(vh_test::random_octave_list(rng, 2));
  const std::uint8_t* second = lists.add(vh_test::random_octave_list(rng, 2));
  struct Case {
    double factor, minimum, maximum;
    std::int32_t state;
    const char* what;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, 1, "a zero value on both edges"},
      {0.0, 0.0, 1.0, 1, "a zero value on the lower edge"},
      {0.0, -1.0, 0.0, 1, "a zero value on the upper edge"},
      {0.0, 0x1p-1074, 1.0, 2, "a zero value just below the range"},
      {nan, -inf, inf, 2, "a NaN value inside an unbounded range"},
      {1.0, -inf, inf, 1, "a finite value inside an unbounded range"},
  };
  for (const Case& k : cases) {
    for (double y_scale : {0.0, 0.5}) {
      ProgramSpec p = one_test({10, 0, 0, 0});
      NoiseSpec n;
      n.first = first;
      n.second = second;
      n.first_count = 2;
      n.second_count = 2;
      n.factor = k.factor;
      n.minimum = k.minimum;
      n.maximum = k.maximum;
      n.y_scale = y_scale;
      n.xz_scale = 0.07;
      p.noises = {n};
      Column c(p);
      const Records got = c.run(plain_request(40), -3, 13, -29);
      ASSERT_FALSE(got.empty()) << k.what;
      EXPECT_EQ(got[0].state, k.state) << k.what << ", y scale " << y_scale;
    }
  }
}

// A column switch counts as a step of the walk, so switches that lead back to themselves end the
// walk as invalid instead of running for ever.
TEST(SurfaceSpan, ColumnSwitchesThatCycleFailTheWalk) {
  {
    ProgramSpec p;
    p.entries = {0};
    p.nodes = {{14, 0}, {0, 1}};
    p.indices.assign(256, 0);  // every column selects the switch itself
    Column c(p);
    EXPECT_TRUE(c.run(plain_request(10), -5, 3, 4).empty());
  }
  {
    ProgramSpec p;
    p.entries = {0};
    p.nodes = {{14, 0}, {14, 256}, {0, 1}};
    p.indices.assign(512, 0);
    for (int i = 0; i < 256; ++i) p.indices[static_cast<std::size_t>(i)] = 1;  // 0 -> 1 -> 0
    Column c(p);
    EXPECT_TRUE(c.run(plain_request(10), -5, -7, 12).empty());
  }
}

}  // namespace
