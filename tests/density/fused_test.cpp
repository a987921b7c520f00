// The fused evaluators against point-by-point values written from the shapes' definitions, in raw
// bits: the terrain prefix, the fused terrain program (every variant and shortcut) and the fused
// ridge program, in both units and through the exports, at every height 1..64.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "vornhalite/exports.hpp"
#include "reference/fused.hpp"
#include "support/every_unit.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

#include "support/portable_unit_begin.hpp"
#include "backend/dispatch.hpp"
#include "jni/buffers.hpp"
#include "support/portable_unit_end.hpp"

namespace {

namespace portable = vornhalite_native::density::fused;
namespace avx2 = vornhalite_avx2::density::fused;
namespace ref = vh_test::fused_ref;
namespace shaped = vh_test::shaped;
using vornhalite::density::bounds::TerrainChoice;
using Path = portable::TerrainPath;

// Finite and not NaN, so plain == finds it again. A slot that an evaluator leaves alone still
// holds it, and the bit comparison then fails there.
constexpr double kSentinel = -7.25e33;

// Realistic cells come first and adversarial ones are appended, so the program index in a failure
// message also tells which kind of cell failed.
std::vector<shaped::TerrainOperands> terrain_set(std::uint64_t seed, std::size_t realistic,
                                                 std::size_t adversarial) {
  std::vector<shaped::TerrainOperands> set = shaped::realistic_terrain(seed, realistic);
  // The xor with a nonzero constant gives the adversary a seed that differs from the one used for
  // the realistic cells.
  shaped::Adversary a(seed ^ 0x9E3779B97F4A7C15ull);
  for (std::size_t i = 0; i < adversarial; ++i) set.push_back(a.terrain());
  return set;
}

// Built like terrain_set, realistic first, with the adversary's seed shifted by 17 instead.
std::vector<shaped::RidgeOperands> ridge_set(std::uint64_t seed, std::size_t realistic,
                                             std::size_t adversarial) {
  std::vector<shaped::RidgeOperands> set = shaped::realistic_ridges(seed, realistic);
  shaped::Adversary a(seed + 17);
  for (std::size_t i = 0; i < adversarial; ++i) set.push_back(a.ridge());
  return set;
}

// Comparing doubles with == would reject a NaN against the identical NaN and accept -0 for +0.
// Comparing integer vectors does neither, so ASSERT_EQ on the results means the same bits in every
// lane.
std::vector<std::uint64_t> bits(const std::vector<double>& v) { return ref::bits_of(v); }

// An exactly sized output (so that the sanitizer catches an overrun) prefilled with a sentinel.
std::vector<double> out_of(std::size_t n) { return std::vector<double>(n, kSentinel); }

// ---- terrain prefix ----

TEST(TerrainPrefix, EveryFormMatchesDefinitionAtEveryHeight) {
  const auto set = terrain_set(101, 40, 40);
  for (std::size_t p = 0; p < set.size(); ++p) {
    const std::vector<std::uint8_t> program = shaped::prefix_bytes(set[p]);
    // The evaluators get a bare pointer without a length, so the test first makes sure that the
    // bytes form a valid 376-byte prefix.
    ASSERT_TRUE(vornhalite_native::density::validation::is_terrain_prefix(program.data(), 376));
    for (std::size_t h = 1; h <= 64; ++h) {
      // Two arrays come back, each in column order. At height 8, point x = 1, z = 2, y = 3 sits in
      // lane (1 * 4 + 2) * 8 + 3 = 51. The evaluator must use the same layout, since whole arrays
      // are compared.
      const ref::PrefixValues expected = ref::prefix_cell(set[p], h);
      std::vector<double> t = out_of(16 * h), n = out_of(16 * h);
      portable::evaluate_terrain_prefix(program.data(), h, t.data(), n.data());
      ASSERT_EQ(bits(t), bits(expected.terrain)) << "program " << p << " height " << h;
      ASSERT_EQ(bits(n), bits(expected.noodle)) << "program " << p << " height " << h;
      // Checked at run time, because AVX2 instructions fault on a processor that lacks them. The
      // portable half of the test runs either way.
      if (vh_test::avx2_available()) {
        std::vector<double> t2 = out_of(16 * h), n2 = out_of(16 * h);
        vornhalite_terrain_prefix_avx2(program.data(), h, t2.data(), n2.data());
        ASSERT_EQ(bits(t2), bits(expected.terrain)) << "program " << p << " height " << h;
        ASSERT_EQ(bits(n2), bits(expected.noodle)) << "program " << p << " height " << h;
      }
    }
  }
}

// The fused evaluators of each unit.
template <class Unit>
using FusedInstances = vh_test::EveryUnit<Unit>;
// The typed tests below reach a unit's kernels through TestFixture::K, so one test body covers
// both the portable and the AVX2 code.
VH_TEST_UNITS(FusedInstances, vh_test::PortableUnit, vh_test::Avx2Unit);

// This kernel takes no height argument. It has to fill exactly 16 columns of 8 rows, 128 lanes, in
// both arrays.
TYPED_TEST(FusedInstances, TerrainPrefixOfHeightEightEqualsTheDefinition) {
  const auto set = terrain_set(202, 300, 300);
  for (std::size_t p = 0; p < set.size(); ++p) {
    const std::vector<std::uint8_t> program = shaped::prefix_bytes(set[p]);
    const ref::PrefixValues expected = ref::prefix_cell(set[p], 8);
    std::vector<double> t = out_of(128), n = out_of(128);
    TestFixture::K::fused::terrain_prefix_8(program.data(), t.data(), n.data());
    ASSERT_EQ(bits(t), bits(expected.terrain)) << p;
    ASSERT_EQ(bits(n), bits(expected.noodle)) << p;
  }
}

// The buffers have room for one row of 16 points, so a loop that runs once before testing its
// count would show up. Both forms write to the same pair of buffers, and one check at the end
// covers them.
TEST(TerrainPrefix, HeightZeroWritesNothing) {
  const std::vector<std::uint8_t> program = shaped::prefix_bytes(shaped::realistic_terrain(3, 1)[0]);
  std::vector<double> t = out_of(16), n = out_of(16);
  portable::evaluate_terrain_prefix(program.data(), 0, t.data(), n.data());
  if (vh_test::avx2_available()) vornhalite_terrain_prefix_avx2(program.data(), 0, t.data(), n.data());
  EXPECT_EQ(bits(t), bits(out_of(16)));
  EXPECT_EQ(bits(n), bits(out_of(16)));
}

TEST(TerrainPrefix, RangeEdgesAndSaturation) {
  // Choice corners all equal to `minimum` are inside; equal to `maximum`, outside. NaN bounds make
  // every lane outside. Products beyond -1 and 1 give -11/24 and 11/24.
  shaped::TerrainOperands t;
  // Corners 0 to 3 lie at y fraction 0 and corners 4 to 7 at 1, so at height 8 row y interpolates
  // to -3 + 8 * (y / 8) = y - 3. Row 0 gives -3, row 3 gives 0 and row 7 gives 4: each column runs
  // through the lower clamp, the middle and the upper clamp.
  t.terrain = {-3, -3, -3, -3, 5, 5, 5, 5};
  t.terrain_scale = 1.0;
  t.thickness = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  t.ridge_a = {1, -1, 2, -2, 0.5, -0.5, 0, 0};
  t.ridge_b = {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
  t.ridge_scale = 1.5;
  // Out of reach for the other branch: thickness is at most 0.8 and the larger ridge at most 2, so
  // the out-of-range value stays at or below about 0.8 + 2 * 1.5 = 3.8. A lane holding 9.0
  // therefore took the inside branch.
  t.inside_value = 9.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The last two rows are ranges that hold nothing: with bounds 1.0 and 0.5 no value satisfies
  // both tests, and with both bounds at 0.7 the corner 0.7 passes minimum <= s but fails s <
  // maximum.
  struct Case {
    double corner, minimum, maximum;
    bool inside;
  } cases[] = {{0.5, 0.5, 1.0, true}, {1.0, 0.5, 1.0, false}, {0.7, nan, 1.0, false},
               {0.7, 0.5, nan, false}, {0.7, 1.0, 0.5, false}, {0.7, 0.7, 0.7, false}};
  for (const Case& c : cases) {
    // With eight equal corners each step of the interpolation adds (b - a) * t = 0, so every lane
    // sees exactly this value and the edge comparison is not blurred by rounding.
    t.choice.fill(c.corner);
    t.minimum = c.minimum;
    t.maximum = c.maximum;
    const std::vector<std::uint8_t> program = shaped::prefix_bytes(t);
    std::vector<double> tv = out_of(128), nv = out_of(128);
    portable::evaluate_terrain_prefix(program.data(), 8, tv.data(), nv.data());
    const ref::PrefixValues expected = ref::prefix_cell(t, 8);
    EXPECT_EQ(bits(nv), bits(expected.noodle));
    // Checks the branch against a literal as well, so the test does not rest on the reference's
    // own range test alone.
    for (std::size_t lane = 0; lane < 128; ++lane) {
      if (c.inside) EXPECT_EQ(nv[lane], 9.0);
      else EXPECT_NE(nv[lane], 9.0);
    }
    // Row 0 of every column saturates low, row 7 high (the y fraction 7/8 lies above 3/8).
    EXPECT_EQ(shaped::bits(tv[0]), shaped::bits(shaped::kNegativeSqueeze));
    // The first column, x = 0 and z = 0, occupies lanes 0 to 7, so tv[0] and tv[7] are its lowest
    // and highest rows.
    EXPECT_EQ(shaped::bits(tv[7]), shaped::bits(shaped::kPositiveSqueeze));
  }
}

// ---- fused terrain ----

struct TerrainForms {
  std::vector<double> portable_into, portable_staged, avx2_into, avx2_export;
};

TEST(FusedTerrain, EveryFormMatchesDefinitionAtEveryHeight) {
  const auto set = terrain_set(303, 60, 60);
  // The staged form has no output argument and leaves its result in this buffer, so the test reads
  // it from there.
  auto& staging = vornhalite_native::jni::density_output().values;
  for (std::size_t p = 0; p < set.size(); ++p) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(set[p]);
    // The full program is 388 bytes, 12 more than the prefix checked above.
    ASSERT_TRUE(vornhalite_native::density::validation::is_fused_terrain_program(program.data(), 388));
    for (std::size_t h = 1; h <= 64; ++h) {
      const std::vector<std::uint64_t> expected = bits(ref::fused_terrain_cell(set[p], h));
      std::vector<double> out = out_of(16 * h);
      portable::evaluate_fused_terrain_into(program.data(), h, out.data());
      ASSERT_EQ(bits(out), expected) << "program " << p << " height " << h;
      // Refilled before each call. Otherwise values left by the previous height could pass for
      // output of this one, and the check of the tail would mean nothing.
      for (double& v : staging) v = kSentinel;
      portable::evaluate_fused_terrain(program.data(), h);
      ASSERT_EQ(ref::bits_of(staging, 16 * h), expected) << "program " << p << " height " << h;
      // The rest of the buffer must stay untouched. At height 64 the cell takes 1024 values and
      // 256 sentinels remain.
      for (std::size_t k = 16 * h; k < 1280; ++k) ASSERT_EQ(staging[k], kSentinel);
      if (vh_test::avx2_available()) {
        std::vector<double> a = out_of(16 * h), e = out_of(16 * h);
        // Two ways into the AVX2 code, the unit's own function and the exported one. Each gets its
        // own buffer, so neither can hide behind the other's output.
        avx2::evaluate_fused_terrain_into(program.data(), h, a.data());
        vornhalite_fused_terrain_avx2(program.data(), h, e.data());
        ASSERT_EQ(bits(a), expected) << "program " << p << " height " << h;
        ASSERT_EQ(bits(e), expected) << "program " << p << " height " << h;
      }
    }
  }
}

TEST(FusedTerrain, ManyCellsOfHeightEightTakeEveryPathWithTheSameBits) {
  VH_REQUIRE_AVX2();
  // Realistic columns at H = 8, where the AVX2 shortcuts live; every path must be reached.
  const auto set = terrain_set(404, 3000, 3000);
  // Cells counted by the path that the AVX2 evaluator reports. Looking up a missing key with
  // operator[] inserts 0, so a path never taken fails the check below and is still printed with 0
  // cells.
  std::map<int, int> paths;
  for (std::size_t p = 0; p < set.size(); ++p) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(set[p]);
    const std::vector<std::uint64_t> expected = bits(ref::fused_terrain_cell(set[p], 8));
    std::vector<double> a = out_of(128), b = out_of(128);
    const auto run = avx2::evaluate_fused_terrain_into(program.data(), 8, a.data());
    portable::evaluate_fused_terrain_into(program.data(), 8, b.data());
    ASSERT_EQ(bits(a), expected) << p;
    ASSERT_EQ(bits(b), expected) << p;
    ++paths[static_cast<int>(run.path)];
  }
  // Relies on the seven paths being numbered 1 to 7. A new path needs a wider range here and a
  // crafted cell further down.
  for (int path = 1; path <= 7; ++path) EXPECT_GT(paths[path], 0) << "path " << path;
  for (const auto& [path, n] : paths) std::printf("path %d: %d cells\n", path, n);
}

TEST(FusedTerrain, MixedKernelEqualsTheProvenVariant) {
  // The mixed kernel decides per point, so on a cell proven inside or outside it gives the same
  // values as the variant's own kernel, at every height and in both units.
  const auto set = terrain_set(505, 300, 300);
  for (std::size_t p = 0; p < set.size(); ++p) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(set[p]);
    const TerrainChoice choice = vornhalite_native::density::bounds::terrain_choice(program.data());
    // Here both runs would use the mixed kernel, and the comparison would prove nothing.
    if (choice == TerrainChoice::mixed) continue;
    // 8 is the height with whole-cell shortcuts in the AVX2 unit; 7 and 9 sit on either side of
    // it, and 1 is the smallest cell.
    for (std::size_t h : {1u, 7u, 8u, 9u, 33u}) {
      std::vector<double> own = out_of(16 * h), mixed = out_of(16 * h);
      portable::evaluate_terrain_full(choice, program.data(), h, own.data());
      // The variant is an argument, so the test can force the mixed kernel on a cell already
      // classified as inside or outside.
      portable::evaluate_terrain_full(TerrainChoice::mixed, program.data(), h, mixed.data());
      ASSERT_EQ(bits(own), bits(mixed)) << p;
      if (vh_test::avx2_available()) {
        std::vector<double> a = out_of(16 * h), m = out_of(16 * h);
        avx2::evaluate_terrain_full(choice, program.data(), h, a.data());
        avx2::evaluate_terrain_full(TerrainChoice::mixed, program.data(), h, m.data());
        // Both AVX2 results are held against the portable one, not against the reference. The
        // tests above tie the portable evaluator to the definition.
        ASSERT_EQ(bits(a), bits(own)) << p;
        ASSERT_EQ(bits(m), bits(own)) << p;
      }
    }
  }
}

// A plain cell to edit: terrain near the surface, choice corners straddling [0, 0.5), one ridge
// larger than the other.
shaped::TerrainOperands base_cell() {
  shaped::TerrainOperands t;
  t.terrain = {0.1, 0.15, 0.2, 0.12, -0.1, -0.05, 0.0, -0.2};
  t.terrain_scale = 1.0;
  // Corner 4 (-0.1) lies below minimum and corner 6 (0.6) above maximum, while the others are in
  // range, so the cell is mixed until an edit fills the choice corners.
  t.choice = {0.1, 0.2, 0.3, 0.4, -0.1, 0.45, 0.6, 0.2};
  t.minimum = 0.0;
  t.maximum = 0.5;
  // Above the terrain of this cell, whose largest corner 0.2 squeezes to about 0.0997, but below
  // 11/24, about 0.458, the largest value squeeze can give.
  t.inside_value = 0.2;
  // With ridge_a between 0.28 and 0.35 as the larger ridge, the out-of-range value lies roughly
  // between -0.05 and 0.08. That overlaps the squeezed terrain, about -0.1 to 0.1, so neither side
  // of op_min wins throughout the cell.
  t.thickness = {-0.3, -0.29, -0.28, -0.27, -0.3, -0.31, -0.32, -0.33};
  t.ridge_a = {0.3, 0.35, 0.32, 0.31, 0.28, 0.3, 0.33, 0.34};
  t.ridge_b = {-0.1, 0.1, 0.05, -0.05, 0.0, 0.02, -0.03, 0.04};
  t.ridge_scale = 1.0;
  // Added after op_min. Being nonzero, it exposes a path that forgets this last addition.
  t.c4 = -0.0625;
  return t;
}

// One cell with its expected classification and the step that the AVX2 evaluator should end in at
// height 8. The two fill tests also use path to decide whether a fill must be accepted or refused.
struct Crafted {
  const char* name;
  TerrainChoice variant;
  Path path;
  shaped::TerrainOperands cell;
};

// The digit in a name is the shortcut step the cell aims at, tried in rising order, with 5 for the
// plain rows. "failed" marks a cell whose terrain suits the step while its other operand does not,
// so the rows must run.
std::vector<Crafted> crafted_cells() {
  std::vector<Crafted> v;
  // Each cell starts from a fresh base_cell, so no edit leaks into the next one. Edits within one
  // lambda run in order, and a later one overrides an earlier one on the same field.
  auto with = [](auto edit) {
    shaped::TerrainOperands t = base_cell();
    edit(t);
    return t;
  };
  // 0.25 lies in [0, 0.5) at all eight corners and thus at every point; 0.75 in the next lambda
  // lies above the range in the same way.
  auto inside = [](shaped::TerrainOperands& t) { t.choice.fill(0.25); };
  auto outside = [](shaped::TerrainOperands& t) { t.choice.fill(0.75); };
  // At scale 1 every point is -2.5 or lower, so the clamp gives -1 and squeeze gives -11/24. The
  // one different corner keeps this from being a constant cell as well; the next lambda does the
  // same on the positive side.
  auto low = [](shaped::TerrainOperands& t) { t.terrain.fill(-3.0); t.terrain[5] = -2.5; };
  auto high = [](shaped::TerrainOperands& t) { t.terrain.fill(3.0); t.terrain[2] = 2.5; };
  // Each point interpolates to 0.3 and squeezes to 0.15 - 0.027 / 24 = 0.148875.
  auto constant = [](shaped::TerrainOperands& t) { t.terrain.fill(0.3); };
  // Out-of-range value far above every terrain, or near -0.4 and below.
  auto ridge_high = [](shaped::TerrainOperands& t) { t.ridge_a.fill(2.0); };
  // ridge_high puts the out-of-range value at about 2 - 0.33 = 1.67 or more, above the squeeze
  // maximum 0.458. thin puts it at -0.5, just under the squeeze minimum of about -0.458, so even
  // fully saturated terrain is not the smaller operand.
  auto thin = [](shaped::TerrainOperands& t) { t.thickness.fill(-0.5); t.ridge_a.fill(0.0); t.ridge_b.fill(0.0); };

  // op_min takes -11/24 over inside_value 0.2, so every point is -11/24 - 0.0625, about -0.5208.
  v.push_back({"inside 1", TerrainChoice::inside, Path::fill_negative, with([&](auto& t) { inside(t); low(t); })});
  v.push_back({"inside 2", TerrainChoice::inside, Path::fill_positive, with([&](auto& t) { inside(t); high(t); })});
  v.push_back({"inside 3", TerrainChoice::inside, Path::fill_constant, with([&](auto& t) { inside(t); constant(t); })});
  // 0.5 exceeds 11/24, so the terrain is the smaller operand at each point whatever its corners
  // are, and no minimum is needed.
  v.push_back({"inside 4", TerrainChoice::inside, Path::squeeze_only, with([&](auto& t) { inside(t); t.inside_value = 0.5; })});
  // inside_value 0.2 is larger than all terrain in this cell, yet the rows are expected: it does
  // not clear the general maximum 11/24.
  v.push_back({"inside 5", TerrainChoice::inside, Path::rows, with([&](auto& t) { inside(t); })});

  v.push_back({"outside 1", TerrainChoice::outside, Path::fill_negative, with([&](auto& t) { outside(t); low(t); })});
  v.push_back({"outside 1 failed", TerrainChoice::outside, Path::rows, with([&](auto& t) { outside(t); low(t); thin(t); })});
  v.push_back({"outside 2 fill", TerrainChoice::outside, Path::fill_positive, with([&](auto& t) { outside(t); high(t); ridge_high(t); })});
  // The terrain is known to be 11/24 everywhere, but the out-of-range value, at most about 0.08,
  // is smaller and varies. Only the terrain can be skipped, not the per-point work.
  v.push_back({"outside 2 fixed", TerrainChoice::outside, Path::fixed_positive, with([&](auto& t) { outside(t); high(t); })});
  v.push_back({"outside 3 fill", TerrainChoice::outside, Path::fill_constant, with([&](auto& t) { outside(t); constant(t); ridge_high(t); })});
  v.push_back({"outside 3 fixed", TerrainChoice::outside, Path::fixed_constant, with([&](auto& t) { outside(t); constant(t); })});
  v.push_back({"outside 4", TerrainChoice::outside, Path::squeeze_only, with([&](auto& t) { outside(t); ridge_high(t); })});
  v.push_back({"outside 5", TerrainChoice::outside, Path::rows, with([&](auto& t) { outside(t); })});

  v.push_back({"mixed 1", TerrainChoice::mixed, Path::fill_negative, with([&](auto& t) { low(t); })});
  // The out-of-range value would allow the fill, but points inside the range take -0.5, which is
  // below -11/24. A mixed cell needs both branches to stay above the terrain.
  v.push_back({"mixed 1 failed", TerrainChoice::mixed, Path::rows, with([&](auto& t) { low(t); t.inside_value = -0.5; })});
  v.push_back({"mixed 2 fill", TerrainChoice::mixed, Path::fill_positive, with([&](auto& t) { high(t); ridge_high(t); t.inside_value = 0.5; })});
  v.push_back({"mixed 2 fixed", TerrainChoice::mixed, Path::fixed_positive, with([&](auto& t) { high(t); })});
  v.push_back({"mixed 3 fill", TerrainChoice::mixed, Path::fill_constant, with([&](auto& t) { constant(t); ridge_high(t); t.inside_value = 0.5; })});
  // inside_value equal to s0: step 3 needs inside_value > s0, so the fixed-terrain rows run.
  v.push_back({"mixed 3 fixed", TerrainChoice::mixed, Path::fixed_constant, with([&](auto& t) {
                 constant(t); ridge_high(t); t.inside_value = ref::squeeze(0.3 * t.terrain_scale); })});
  // Both alternatives exceed 11/24, so it no longer matters which branch a point takes.
  v.push_back({"mixed 4", TerrainChoice::mixed, Path::squeeze_only, with([&](auto& t) { ridge_high(t); t.inside_value = 0.5; })});
  v.push_back({"mixed 5", TerrainChoice::mixed, Path::rows, with([&](auto&) {})});
  return v;
}

TEST(FusedTerrain, EveryHeightEightStepOfEveryVariantIsReachedAndExact) {
  VH_REQUIRE_AVX2();
  for (const Crafted& c : crafted_cells()) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(c.cell);
    // The variant is passed by hand below, so this confirms that the cell really is of that kind
    // before its kernel runs.
    ASSERT_EQ(vornhalite_avx2::density::bounds::terrain_choice(program.data()), c.variant) << c.name;
    const std::vector<std::uint64_t> expected = bits(ref::fused_terrain_cell(c.cell, 8));
    std::vector<double> out = out_of(128);
    const auto run = avx2::evaluate_terrain_full(c.variant, program.data(), 8, out.data());
    EXPECT_EQ(run.path, c.path) << c.name;
    EXPECT_EQ(bits(out), expected) << c.name;
    // Off height 8 no whole-cell shortcut exists; the rows still give the same bits.
    for (std::size_t h : {7u, 9u}) {
      std::vector<double> o = out_of(16 * h);
      EXPECT_EQ(avx2::evaluate_terrain_full(c.variant, program.data(), h, o.data()).path, Path::rows);
      EXPECT_EQ(bits(o), bits(ref::fused_terrain_cell(c.cell, h))) << c.name << " height " << h;
    }
    // The portable evaluator takes no shortcut.
    std::vector<double> p = out_of(128);
    EXPECT_EQ(portable::evaluate_terrain_full(c.variant, program.data(), 8, p.data()).path, Path::rows);
    EXPECT_EQ(bits(p), expected) << c.name;
  }
}

// The two fill steps called on their own: a refused fill writes nothing. The saturated fill in
// each unit:
TYPED_TEST(FusedInstances, SaturatedTerrainFillsAndTheirRefusals) {
  for (const Crafted& c : crafted_cells()) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(c.cell);
    std::vector<double> out = out_of(128);
    const bool filled =
        TestFixture::K::fused::try_fill_saturated_terrain(c.variant, program.data(), out.data());
    // Accepted for negative saturation alone: the cells saturated at +1, whose path is
    // fill_positive, must be refused too.
    EXPECT_EQ(filled, c.path == Path::fill_negative) << c.name;
    EXPECT_EQ(bits(out), filled ? bits(ref::fused_terrain_cell(c.cell, 8)) : bits(out_of(128))) << c.name;
  }
}

// and the constant fill, portable unit only:
TEST(FusedTerrain, ConstantFillsAndTheirRefusals) {
  for (const Crafted& c : crafted_cells()) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(c.cell);
    std::vector<double> out = out_of(128);
    // The first corner is offered as the constant even for cells whose corners differ, and those
    // must be refused. So must the fixed_constant cells, where the terrain is constant but another
    // operand can be as small or smaller.
    const bool filled = portable::try_fill_constant_terrain(c.variant, program.data(), c.cell.terrain[0], out.data());
    EXPECT_EQ(filled, c.path == Path::fill_constant) << c.name;
    EXPECT_EQ(bits(out), filled ? bits(ref::fused_terrain_cell(c.cell, 8)) : bits(out_of(128))) << c.name;
  }
}

TEST(FusedTerrain, RidgeDominanceAnswersAtHeightsSevenEightNine) {
  VH_REQUIRE_AVX2();
  struct Case {
    const char* name;
    double a, b;
    std::uint8_t dominance;
  } cases[] = {{"a dominates", 2.0, 0.1, 1}, {"b dominates", -0.05, -3.0, 2}, {"neither", 0.3, 0.35, 0}};
  for (const Case& c : cases) {
    for (TerrainChoice variant : {TerrainChoice::outside, TerrainChoice::mixed}) {
      shaped::TerrainOperands t = base_cell();
      if (variant == TerrainChoice::outside) t.choice.fill(0.75);
      for (int k = 0; k < 8; ++k) {
        // Spreads the corners by up to 7 percent without changing a sign. In "neither" the last
        // corners are 0.321 and 0.3255, so the second ridge is larger at each corner and the
        // expected answer is still 0: being slightly larger does not count as dominance.
        t.ridge_a[k] = c.a * (1.0 + 0.01 * k);
        t.ridge_b[k] = c.b * (1.0 - 0.01 * k);
      }
      // Keep the out-of-range value below the terrain so no step-4 shortcut hides the rows.
      t.thickness.fill(-5.0);
      const std::vector<std::uint8_t> program = shaped::terrain_bytes(t);
      ASSERT_EQ(vornhalite_avx2::density::bounds::terrain_choice(program.data()), variant);
      for (std::size_t h : {7u, 8u, 9u}) {
        std::vector<double> out = out_of(16 * h);
        const auto run = avx2::evaluate_terrain_full(variant, program.data(), h, out.data());
        EXPECT_EQ(run.path, Path::rows) << c.name;
        // Unlike the whole-cell shortcuts, the dominance answer is expected at heights 7 and 9 as
        // well as 8.
        EXPECT_EQ(run.dominance, c.dominance) << c.name << " height " << h;
        EXPECT_EQ(bits(out), bits(ref::fused_terrain_cell(t, h))) << c.name << " height " << h;
      }
    }
  }
}

TEST(FusedTerrain, EdgeCells) {
  // Saturated inside cell: every value is inside_value + c4.
  shaped::TerrainOperands t = base_cell();
  t.terrain.fill(0.5);
  // 0.5 * 4 = 2 is clamped to 1 and squeezes to 11/24. inside_value 0.3 is smaller, so each point
  // is 0.3 - 0.0625 = 0.2375.
  t.terrain_scale = 4.0;
  t.choice.fill(0.25);
  t.inside_value = 0.3;
  std::vector<std::uint8_t> program = shaped::terrain_bytes(t);
  std::vector<double> out = out_of(128);
  portable::evaluate_fused_terrain_into(program.data(), 8, out.data());
  for (double v : out) EXPECT_EQ(v, 0.3 + t.c4);
  if (vh_test::avx2_available()) {
    std::vector<double> a = out_of(128);
    avx2::evaluate_fused_terrain_into(program.data(), 8, a.data());
    EXPECT_EQ(bits(a), bits(out));
  }

  // All terrain corners -0.0: no constant fill (the interpolation may give +0), same bits as the
  // definition, signs of zero included.
  t = base_cell();
  // In the first interpolation step b - a is -0 - (-0) = +0, and -0 + (+0) = +0, so the sign of
  // the corners does not survive.
  t.terrain.fill(-0.0);
  t.choice.fill(0.75);
  // Lifts the out-of-range value above 3, so that op_min returns the terrain and its zero reaches
  // the output.
  t.thickness.fill(3.0);
  // Adding -0.0 leaves either zero as it is, whereas +0.0 would turn -0 into +0 and hide a wrong
  // sign.
  t.c4 = -0.0;
  program = shaped::terrain_bytes(t);
  if (vh_test::avx2_available()) {
    std::vector<double> a = out_of(128);
    const auto run = avx2::evaluate_fused_terrain_into(program.data(), 8, a.data());
    EXPECT_NE(run.path, Path::fill_constant);
    EXPECT_EQ(bits(a), bits(ref::fused_terrain_cell(t, 8)));
  }

  // minimum >= maximum: outside for any corners.
  t = base_cell();
  // The range [0.5, 0.5) holds nothing, so the cell is outside although its choice corners still
  // lie on both sides of 0.5.
  t.minimum = 0.5;
  t.maximum = 0.5;
  program = shaped::terrain_bytes(t);
  EXPECT_EQ(vornhalite_native::density::bounds::terrain_choice(program.data()), TerrainChoice::outside);
}

TEST(FusedTerrain, PortableEvaluatorWritesNothingOutsideHeightsOneToSixtyFour) {
  // The staging buffer holds 1280 values: 16 x 80. Heights the router never sends (0, above 64)
  // leave it untouched instead of writing past it.
  const std::vector<std::uint8_t> terrain = shaped::terrain_bytes(shaped::realistic_terrain(9, 1)[0]);
  const std::vector<std::uint8_t> ridge = shaped::ridge_bytes(shaped::realistic_ridges(9, 1)[0]);
  auto& staging = vornhalite_native::jni::density_output().values;
  for (std::size_t h : {std::size_t{0}, std::size_t{65}, std::size_t{80}, std::size_t{81},
                        std::size_t{1024}, ~std::size_t{0}}) {
    // Both evaluators run before the scan, so one pass over the buffer checks the pair. Height 80
    // would just fit its 1280 values and is refused all the same, while for the largest size_t the
    // product 16 * h wraps around.
    for (double& v : staging) v = kSentinel;
    portable::evaluate_fused_terrain(terrain.data(), h);
    portable::evaluate_fused_ridge(ridge.data(), h);
    for (double v : staging) ASSERT_EQ(v, kSentinel) << "height " << h;
  }
  // The counterpart to the refusals: height 64 is accepted and writes 16 * 64 = 1024 values, so
  // index 1023 changes and 1024 does not.
  portable::evaluate_fused_terrain(terrain.data(), 64);
  EXPECT_NE(staging[1023], kSentinel);
  EXPECT_EQ(staging[1024], kSentinel);
}

TEST(FusedTerrain, ResultsDoNotDependOnThreadOrEarlierCalls) {
  const auto set = terrain_set(606, 40, 40);
  std::vector<std::vector<std::uint64_t>> expected;
  for (const auto& t : set) expected.push_back(bits(ref::fused_terrain_cell(t, 8)));
  // The threads start 7 programs apart and wrap around the set, so at the same step they work on
  // different cells. They write and read density_output() without a lock, which gives right
  // results only if each thread has a buffer of its own.
  auto work = [&](std::size_t shift, bool* ok) {
    *ok = true;
    for (std::size_t k = 0; k < set.size(); ++k) {
      const std::size_t p = (k + shift) % set.size();
      const std::vector<std::uint8_t> program = shaped::terrain_bytes(set[p]);
      portable::evaluate_fused_terrain(program.data(), 8);
      if (ref::bits_of(vornhalite_native::jni::density_output().values, 128) != expected[p]) *ok = false;
      if (vh_test::avx2_available()) {
        double out[128];
        vornhalite_fused_terrain_avx2(program.data(), 8, out);
        if (ref::bits_of(out, 128) != expected[p]) *ok = false;
      }
    }
  };
  // One flag per thread. They are separate objects, so the threads can write them without a lock,
  // and they are read only after all joins.
  bool ok[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work, static_cast<std::size_t>(i * 7), &ok[i]);
  for (auto& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

// ---- fused ridge ----

TEST(FusedRidge, EveryFormMatchesDefinitionAtEveryHeight) {
  const auto set = ridge_set(707, 80, 80);
  auto& staging = vornhalite_native::jni::density_output().values;
  // Counts the AVX2 answers 0 (neither), 1 (first) and 2 (second), at height 8 only, so that each
  // program counts once. The check at the end makes sure the set exercises all three.
  int dominant[3] = {0, 0, 0};
  for (std::size_t p = 0; p < set.size(); ++p) {
    const std::vector<std::uint8_t> program = shaped::ridge_bytes(set[p]);
    ASSERT_TRUE(vornhalite_native::density::validation::is_fused_ridge_program(program.data(), 144));
    for (std::size_t h = 1; h <= 64; ++h) {
      const std::vector<std::uint64_t> expected = bits(ref::ridge_cell(set[p], h));
      std::vector<double> out = out_of(16 * h);
      // The portable evaluator reports 0 for every program, even where the AVX2 one finds a
      // dominant ridge; the values must agree regardless.
      EXPECT_EQ(portable::evaluate_fused_ridge_into(program.data(), h, out.data()), 0);
      ASSERT_EQ(bits(out), expected) << "program " << p << " height " << h;
      for (double& v : staging) v = kSentinel;
      portable::evaluate_fused_ridge(program.data(), h);
      ASSERT_EQ(ref::bits_of(staging, 16 * h), expected);
      if (vh_test::avx2_available()) {
        std::vector<double> a = out_of(16 * h), e = out_of(16 * h);
        const std::uint8_t d = avx2::evaluate_fused_ridge_into(program.data(), h, a.data());
        vornhalite_fused_ridge_avx2(program.data(), h, e.data());
        ASSERT_EQ(bits(a), expected) << "program " << p << " height " << h;
        ASSERT_EQ(bits(e), expected) << "program " << p << " height " << h;
        if (h == 8) ++dominant[d];
      }
    }
  }
  if (vh_test::avx2_available()) {
    for (int d = 0; d < 3; ++d) EXPECT_GT(dominant[d], 0) << "dominance " << d;
  }
}

TEST(FusedRidge, DominantRidgeCells) {
  VH_REQUIRE_AVX2();
  struct Case {
    const char* name;
    shaped::Corners first, second;
    std::uint8_t dominance;
  } cases[] = {
      {"first all 10", {10, 10, 10, 10, 10, 10, 10, 10}, {1, -1, 0.5, -0.5, 0, 0.25, -0.75, 1}, 1},
      {"first 10 and -10", {10, -10, 10, 10, 10, 10, 10, 10}, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"1 against 1.2", {1, 100, 100, 100, 100, 100, 100, 100}, {1.2, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"second dominates", {0.1, -0.1, 0.2, 0, 0, 0, 0, 0.1}, {-4, -5, -4.5, -6, -4, -4, -4, -4}, 2},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, {-0.0, 0, -0.0, 0, 0, 0, 0, 0}, 0},
  };
  // Larger corners alone do not prove dominance. In "first 10 and -10" the first two corners
  // differ in z, so at x = 0, row 0, z = 2 the first ridge interpolates to 10 + (-20) * 0.5 = 0,
  // below the second's 1. In "1 against 1.2" the second wins at corner 0.
  for (const Case& c : cases) {
    const shaped::RidgeOperands r{c.first, c.second, 0.125};
    const std::vector<std::uint8_t> program = shaped::ridge_bytes(r);
    EXPECT_EQ(vornhalite_avx2::density::bounds::ridge_dominant(program.data()), c.dominance) << c.name;
    for (std::size_t h : {1u, 8u, 64u}) {
      std::vector<double> out = out_of(16 * h);
      EXPECT_EQ(avx2::evaluate_fused_ridge_into(program.data(), h, out.data()), c.dominance);
      EXPECT_EQ(bits(out), bits(ref::ridge_cell(r, h))) << c.name << " height " << h;
      if (c.dominance != 0) {
        std::vector<double> d = out_of(16 * h);
        // When one ridge dominates, evaluating it alone must give the same bits as taking the
        // maximum of both.
        avx2::evaluate_dominant_ridge(program.data(), h, c.dominance == 1 ? 1 : 67, d.data());
        EXPECT_EQ(bits(d), bits(out)) << c.name;
      }
    }
  }
  // Both sets zero: +0 + offset everywhere.
  std::vector<double> out = out_of(16);
  // The absolute values and their maximum are +0, and +0 + (-0.0) is +0, whose bits are all zero.
  // A -0 left over from either ridge would add up to -0 and show here.
  const std::vector<std::uint8_t> zero = shaped::ridge_bytes({{}, {}, -0.0});
  avx2::evaluate_fused_ridge_into(zero.data(), 1, out.data());
  for (double v : out) EXPECT_EQ(shaped::bits(v), 0u);
}

// ---- routing of the fixed shapes ----

TEST(FusedRouting, WidthFourCellsOfTheTwoShapesAreEvaluatedHere) {
  namespace dispatch = vornhalite_native::backend::dispatch;
  auto& staging = vornhalite_native::jni::density_output().values;
  const shaped::TerrainOperands t = shaped::realistic_terrain(11, 1)[0];
  const shaped::RidgeOperands r = shaped::realistic_ridges(11, 1)[0];
  const std::vector<std::uint8_t> terrain = shaped::terrain_bytes(t);
  const std::vector<std::uint8_t> ridge = shaped::ridge_bytes(r);
  for (std::size_t h = 1; h <= 64; ++h) {
    // One fill serves both calls. The ridge result overwrites the terrain result in the same 16 *
    // h slots, and the slot after them is checked once for both.
    for (double& v : staging) v = kSentinel;
    ASSERT_TRUE(dispatch::evaluate_fused(terrain.data(), terrain.size(), 4, h));
    ASSERT_EQ(ref::bits_of(staging, 16 * h), bits(ref::fused_terrain_cell(t, h)));
    ASSERT_TRUE(dispatch::evaluate_fused(ridge.data(), ridge.size(), 4, h));
    ASSERT_EQ(ref::bits_of(staging, 16 * h), bits(ref::ridge_cell(r, h)));
    ASSERT_EQ(staging[16 * h], kSentinel);
  }
  // Not handled, nothing written: another width, another length, another program.
  std::vector<std::uint8_t> longer = terrain;
  // One byte too long, while the bytes before it still form a valid program, so the length itself
  // must cause the refusal.
  longer.push_back(0);
  // The first 376 of the 388 terrain bytes: the length of a terrain prefix, which is not one of
  // the two shapes routed here.
  std::vector<std::uint8_t> prefix_only(terrain.begin(), terrain.begin() + 376);
  for (double& v : staging) v = kSentinel;
  EXPECT_FALSE(dispatch::evaluate_fused(terrain.data(), terrain.size(), 2, 8));
  EXPECT_FALSE(dispatch::evaluate_fused(terrain.data(), terrain.size(), 8, 8));
  EXPECT_FALSE(dispatch::evaluate_fused(ridge.data(), ridge.size(), 1, 8));
  EXPECT_FALSE(dispatch::evaluate_fused(longer.data(), longer.size(), 4, 8));
  EXPECT_FALSE(dispatch::evaluate_fused(prefix_only.data(), prefix_only.size(), 4, 8));
  EXPECT_FALSE(dispatch::evaluate_fused(ridge.data(), 143, 4, 8));
  // One scan after all six refusals; a write by any of them would have replaced a sentinel.
  for (double v : staging) ASSERT_EQ(v, kSentinel);
}

}  // namespace
