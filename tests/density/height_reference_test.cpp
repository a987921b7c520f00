// The preliminary surface level, portable scan and AVX2 export, against a scan written from the
// definition on the plain reference interpreter: random HeightSlide programs (whose levels the
// export computes from the literals) and random programs of every other form, over random
// ranges, steps and slot counts, with subroutines that fail, that ignore or depend on height,
// and memos that fill in the middle of a scan.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "density/compare.hpp"
#include "vornhalite/exports.hpp"
#include "reference/density_reference.hpp"
#include "support/density_programs.hpp"
#include "support/height_scanners.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_density_test;
using namespace vh_test::density;
namespace ref = vh_test::density_reference;

using vh_test::height_scan::Scanner;
using vh_test::height_scan::scanners;

// The function-local static is built on the first call and then shared, so the generators made
// here all draw on one NoiseFixture.
const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

struct Range {
  std::int32_t min_y, max_y, step;
};

// Ranges a host asks for, and now and then the ones the plain export must still answer safely:
// an empty range, a step beyond the range, steps below 1, the ends of the int range.
Range random_range(std::mt19937_64& rng) {
  // Kinds 0 to 6 are the special ranges, each drawn about once in twenty; kinds 7 to 19 reach the
  // ordinary range at the end.
  const int kind = static_cast<int>(rng() % 20);
  const std::int32_t lo = static_cast<std::int32_t>(rng() % 400) - 80;
  // max_y lies 1 to 5 below min_y, so the scan has no level to test.
  if (kind == 0) return {lo, lo - 1 - static_cast<std::int32_t>(rng() % 5), 1};
  if (kind == 1) return {lo, lo, 1 + static_cast<std::int32_t>(rng() % 3)};
  if (kind == 2) return {lo, lo + static_cast<std::int32_t>(rng() % 40), 1000};
  if (kind == 3) return {lo, lo + static_cast<std::int32_t>(rng() % 40), -static_cast<std::int32_t>(rng() % 3)};
  // Starting one above INT32_MIN keeps each level distinct from the INT32_MIN that reports a
  // failed scan. At the other end, a level at INT32_MAX reads the same as no level.
  if (kind == 4) return {INT32_MIN + 1, INT32_MIN + 1 + static_cast<std::int32_t>(rng() % 9), 1};
  if (kind == 5) return {INT32_MAX - static_cast<std::int32_t>(rng() % 9), INT32_MAX, 1};
  if (kind == 6) return {INT32_MAX - 100, INT32_MAX, 7};
  // Kinds 7 to 11 take rng() % 1, which is 0, so their step is 1; kinds 12 to 19 get a step of 1
  // to 8. Braced initializers are evaluated left to right, so the order of the two draws is fixed.
  return {lo, lo + static_cast<std::int32_t>(rng() % 385), 1 + static_cast<std::int32_t>(rng() % (kind < 12 ? 1 : 8))};
}

// Eleven draws in sixteen give exactly the slots the program needs. The others give too few, a few
// spare, or 1024 and 1025, the last count the scan serves and the first it refuses.
std::size_t random_slots(std::mt19937_64& rng, std::size_t needed) {
  switch (rng() % 16) {
    case 0: return 0;
    // The test for zero keeps the unsigned subtraction from wrapping to a huge count.
    case 1: return needed > 0 ? needed - 1 : 0;
    case 2: return 1024;
    case 3: return 1025;
    case 4: return needed + 5;
    default: return needed;
  }
}

// Sorts results by the two sentinels of the scan: INT32_MAX for no level, INT32_MIN for a failure.
// The tests then demand a minimum of each outcome, so that agreement is not reached on one trivial
// result.
struct Tally {
  int levels = 0, none = 0, failed = 0;
  void add(std::int32_t r) {
    if (r == INT32_MAX) ++none;
    else if (r == INT32_MIN) ++failed;
    else ++levels;
  }
};

// Runs the reference and then each scanner on the same program, inputs, slots, column and range.
// The generator seed is fixed, so a call with the same programs repeats the same requests.
void compare_scans(const char* what, const std::vector<GeneratedProgram>& programs, int ranges,
                   Tally& tally) {
  const std::vector<Scanner> all = scanners();
  std::mt19937_64 rng(4711);
  int reported = 0;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const GeneratedProgram& p = programs[i];
    const std::vector<double> in = random_inputs(rng, p.input_length);
    for (int r = 0; r < ranges; ++r) {
      const Range g = random_range(rng);
      const std::size_t slots = random_slots(rng, p.cache_slots);
      const std::int32_t x = static_cast<std::int32_t>(rng() % 4000) - 2000;
      const std::int32_t z = static_cast<std::int32_t>(rng() % 4000) - 2000;
      const std::int32_t want = ref::surface_level(p.bytes.data(), p.bytes.size(), in.data(),
                                                   in.size(), slots, x, z, g.min_y, g.max_y, g.step);
      // Only the reference result is counted, once per request, so the totals do not depend on how
      // many scanners this machine offers.
      tally.add(want);
      for (const Scanner& s : all) {
        const std::int32_t got = s.scan(p.bytes.data(), p.bytes.size(),
                                        in.empty() ? nullptr : in.data(), in.size(), slots, x, z,
                                        g.min_y, g.max_y, g.step);
        // The increment is reached only on a mismatch. Five mismatches are printed in full, later
        // ones are just counted, and the check after the loops shows the total.
        if (got != want && reported++ < 5) {
          std::string bytes;
          for (std::uint8_t b : p.bytes) bytes += " " + std::to_string(b);
          ADD_FAILURE() << what << ", " << s.name << ", program " << i << ": " << got << ", want "
                        << want << " (x " << x << ", z " << z << ", y " << g.min_y << ".."
                        << g.max_y << " step " << g.step << ", slots " << slots << ", "
                        << in.size() << " inputs)\n" << bytes;
        }
      }
    }
  }
  EXPECT_EQ(reported, 0) << what;
}

std::vector<GeneratedProgram> slides(GeneratorOptions o, int n, std::uint64_t seed) {
  ProgramGenerator gen(fixture(), o, seed);
  std::vector<GeneratedProgram> v;
  for (int i = 0; i < n; ++i) v.push_back(gen.next_height_slide());
  return v;
}

TEST(SurfaceLevelReference, GeneratedHeightSlidesHaveTheShape) {
  GeneratorOptions o = GeneratorOptions::single_point();
  o.y_free_subroutines = true;
  int parsed = 0;
  for (const GeneratedProgram& p : slides(o, 300, 1)) {
    ASSERT_EQ(p.bytes[217], op_end);
    vornhalite::density::height::HeightSlide s;
    // Each successful parse adds 1. Requiring 300 shows that the generator really yields the
    // shape, which a comparison of results alone would not reveal.
    parsed += vornhalite_native::density::height::parse_height_slide(p.bytes.data(), p.bytes.size(),
                                                                      p.cache_slots, s);
  }
  EXPECT_EQ(parsed, 300);
}

TEST(SurfaceLevelReference, HeightSlidePrograms) {
  GeneratorOptions o = GeneratorOptions::single_point();
  o.y_free_subroutines = true;
  Tally t;
  compare_scans("height-independent subroutines", slides(o, 1500, 2), 4, t);
  GeneratorOptions dependent = GeneratorOptions::single_point();
  // The same tally goes on counting, so the minimums below cover both calls: 1500 * 4 + 600 * 4 =
  // 8400 requests.
  compare_scans("height-dependent subroutines", slides(dependent, 600, 3), 4, t);
  EXPECT_GT(t.levels, 500);
  EXPECT_GT(t.none, 500);
  EXPECT_GT(t.failed, 300);
}

TEST(SurfaceLevelReference, OtherPrograms) {
  GeneratorOptions o = GeneratorOptions::single_point();
  o.y_free_subroutines = true;
  o.max_depth = 4;
  ProgramGenerator gen(fixture(), o, 5);
  std::vector<GeneratedProgram> v;
  for (int i = 0; i < 600; ++i) {
    GeneratedProgram p = gen.next();
    v.push_back(p);
  }
  Tally t;
  compare_scans("generated programs", v, 2, t);
  EXPECT_GT(t.levels, 100);
  EXPECT_GT(t.none, 100);
  EXPECT_GT(t.failed, 50);
}

}  // namespace
