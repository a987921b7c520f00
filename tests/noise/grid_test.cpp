/*
 * Holds the perlin grid kernels to the scalar point form bit for bit, and checks through path
 * counters which internal form handled which request. A hand-picked and a seeded random corpus
 * feed the exactness tests, and the path tests reuse them to show that the forms were really
 * reached. Further tests cover long axes, accumulation, single samples, the edge at 2^24, axis
 * preparation, the choice of instance, the mixed-y octave and the cell tables. Where a test writes
 * to guarded or pre-filled memory, it also checks that nothing outside the requested range
 * changed. Loops over instances pass over AVX2 entries on a processor without it, while tests that
 * need AVX2 throughout ask for it at their start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "noise/grid_support.hpp"
#include "support/every_unit.hpp"
#include "reference/noise.hpp"

namespace {

using namespace vh_grid_test;
using vh_test::OctaveListBuilder;

// The coordinate scale of the second list in TwoListsOnOneValueAreTheRunningSum. It is no power of
// two, so multiplying by it rounds, which a scale of 1.0 never does.
constexpr double k_scale = 1.0181268882175227;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A host-like list: shuffled permutations, origins in [0, 256), some slots inactive.
OctaveListBuilder list_builder(std::uint64_t seed, std::size_t n, double input_factor,
                               double inactive_share = 0.15) {
  // The seed alone fixes the random draws. The input factor is set after them, so the same seed
  // with another factor gives the same permutations and origins.
  std::mt19937_64 rng(seed);
  OctaveListBuilder b = vh_test::random_octave_list(rng, n, inactive_share);
  b.initial_input_factor = input_factor;
  return b;
}

// The same list with every origin moved to `origin` on each axis.
OctaveListBuilder with_origins(OctaveListBuilder b, double ox, double oy, double oz) {
  // Works on its own copy, so the caller's list can be used again with its random origins.
  for (auto& s : b.slots) {
    s.origin[0] = ox;
    s.origin[1] = oy;
    s.origin[2] = oz;
  }
  return b;
}

// The list stays a builder here and is encoded by make_list where it is used. The hand-picked
// names double as lookup keys in the path tests.
struct Case {
  const char* name;
  OctaveListBuilder list;
  Request request;
};

// In spite of its name this is the next double above 0.25, that is 0.25 + 2^-54. It puts a y step
// just past the quarter.
const double below_quarter_next = std::nextafter(0.25, 1.0);
// 2 + 2^-51, the smallest step that is past the tile's limit of 2 lattice cells per row.
const double above_two = std::nextafter(2.0, 3.0);

// Requests chosen so that every path of every instance is taken somewhere: counts at the lattice
// limit, tile and mixed-y boundaries, zero and just-below-one fractions, lattice values at the top
// of the 32-bit range, axes that reach 2^24 after scaling, non-finite input.
std::vector<Case> hand_corpus() {
  const OctaveListBuilder top_one = list_builder(1, 16, 0x1p-15, 0.0);  // top slot: 1 cell/step
  // The input factor doubles from slot to slot, so these six slots run from 1/8 to 4. One y step
  // of 1.7 thus becomes 0.2125, 0.425, 0.85, 1.7, 3.4 and 6.8 cells per row, and a single request
  // reaches several octave forms.
  const OctaveListBuilder mixed = list_builder(2, 6, 0x1p-3);
  const OctaveListBuilder one = list_builder(3, 1, 1.0, 0.0);
  // Factors 1 and 2: a y step of 0.5 gives lattice steps 0.5 and 1, one on each side of the tile's
  // limit in the sparse instances.
  const OctaveListBuilder two = list_builder(4, 2, 1.0, 0.0);
  // With all origins at zero and factors 1, 2 and 4, whole coordinates stay whole, so their
  // fractions are exactly zero. Random origins would hardly ever give that.
  const OctaveListBuilder lattice = with_origins(list_builder(5, 3, 1.0, 0.0), 0.0, 0.0, 0.0);
  // In slot 0, x sample 15 lands on 2147483632.5 + 15 = 2147483647.5, whose floor is 2^31 - 1.
  // With 20 samples the last one is at 2147483651.5, past the 32-bit range.
  const OctaveListBuilder high_x = with_origins(list_builder(6, 2, 1.0, 0.0), 2147483632.5, 0.375,
                                                0.625);
  // Sixteen rows at step 0.25 end at 2147483643.375 + 3.75 = 2147483647.125, so the last row's
  // cell is 2^31 - 1 and its upper neighbour no longer fits a signed 32-bit value.
  const OctaveListBuilder high_y = with_origins(list_builder(7, 1, 1.0, 0.0), 0.375,
                                                2147483643.375, 0.625);
  const OctaveListBuilder neg_zero_y = with_origins(list_builder(8, 2, 1.0, 0.0), 0.25, -0.0,
                                                    0.75);
  // 1 - 2^-53. Doubled for slot 1 and quadrupled for slot 2 it still lies just under a whole
  // number, so the fraction stays just below one in all three slots.
  const double below_one = std::nextafter(1.0, 0.0);
  // The path tests find entries by name, so a renamed or retuned case has to be matched there.
  // Many cases come in pairs around a limit: 256 samples on an axis against 257, 5 x 51 = 255
  // samples in all against 16 x 16 = 256. For 2^24, x starts at 16777200: 16 unit steps end at
  // 16777215, while 20 end at 16777219 and cross 16777216.
  return {
      {"16^3 unit steps", top_one, {-1234.0, 40.0, 5678.0, 1, 1, 1, 1.0, 16, 16, 16}},
      {"4x64x4 unit steps", top_one, {300.0, -20.0, 77.0, 1, 1, 1, 1.0, 4, 64, 4}},
      {"16^3 second-list scale", top_one, {-1234.0, 40.0, 5678.0, 1, 1, 1, k_scale, 16, 16, 16}},
      {"x 255", mixed, {1.5, 2.5, 3.5, 0.7, 0.3, 0.9, 1.0, 255, 1, 1}},
      {"x 256", mixed, {1.5, 2.5, 3.5, 0.7, 0.3, 0.9, 1.0, 256, 1, 1}},
      {"x 257 fallback", mixed, {1.5, 2.5, 3.5, 0.7, 0.3, 0.9, 1.0, 257, 2, 2}},
      {"y 256", mixed, {1.5, 2.5, 3.5, 0.7, 0.3, 0.9, 1.0, 1, 256, 1}},
      {"y 257 fallback", mixed, {1.5, 2.5, 3.5, 0.7, 0.3, 0.9, 1.0, 2, 257, 1}},
      {"z 257 fallback", mixed, {1.5, 2.5, 3.5, 0.7, 0.3, 0.9, 1.0, 1, 3, 257}},
      {"255 samples", mixed, {-7.25, 1.0, 9.0, 1.1, 0.05, 0.6, 1.0, 5, 51, 1}},
      {"256 samples", mixed, {-7.25, 1.0, 9.0, 1.1, 0.05, 0.6, 1.0, 16, 16, 1}},
      {"256 samples in z", mixed, {-7.25, 1.0, 9.0, 1.1, 0.05, 0.6, 1.0, 2, 2, 64}},
      {"negative steps", mixed, {100.0, 50.0, -20.0, -3.7, -0.3, -1.1, 1.0, 8, 9, 8}},
      {"negative sparse steps", mixed, {100.0, 50.0, -20.0, -3.7, -9.3, -1.1, 1.0, 8, 13, 8}},
      {"zero steps", mixed, {10.5, -3.25, 8.0, 0.0, 0.0, 0.0, 1.0, 4, 8, 4}},
      {"zero y step, y 1", mixed, {10.5, -3.25, 8.0, 1.0, 0.0, 1.0, 1.0, 4, 1, 4}},
      {"y step 0.25", one, {0.0, 0.0, 0.0, 0.7, 0.25, 0.3, 1.0, 2, 8, 2}},
      {"y step above 0.25", one, {0.0, 0.0, 0.0, 0.7, below_quarter_next, 0.3, 1.0, 2, 8, 2}},
      {"y step 2", one, {0.0, 0.0, 0.0, 0.7, 2.0, 0.3, 1.0, 2, 8, 2}},
      {"y step above 2", one, {0.0, 0.0, 0.0, 0.7, above_two, 0.3, 1.0, 2, 8, 2}},
      {"y 7, unit y step", one, {0.0, 0.0, 0.0, 0.7, 1.0, 0.3, 1.0, 2, 7, 2}},
      // Nine rows over about eight cells: most rows in cells of their own, one pair sharing.
      {"y step 0.9, y 9, 3 columns", one, {0.0, 0.0, 0.0, 0.7, 0.9, 0.3, 1.0, 1, 9, 3}},
      {"y step 0.25, y 9", two, {0.0, 0.0, 0.0, 0.7, 0.25, 0.3, 1.0, 8, 9, 4}},
      {"y step above 0.25, y 9", two,
       {0.0, 0.0, 0.0, 0.7, below_quarter_next, 0.3, 1.0, 8, 9, 4}},
      {"y step 0.5, y 9", two, {0.0, 0.0, 0.0, 0.7, 0.5, 0.3, 1.0, 8, 9, 4}},
      {"y step above 0.5, y 9", two, {0.0, 0.0, 0.0, 0.7, std::nextafter(0.5, 1.0), 0.3, 1.0, 8, 9, 4}},
      {"y 7", mixed, {3.0, 4.0, 5.0, 0.3, 0.01, 0.2, 1.0, 4, 7, 4}},
      {"y 8", mixed, {3.0, 4.0, 5.0, 0.3, 0.01, 0.2, 1.0, 4, 8, 4}},
      {"y 9 sparse", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 4, 9, 8}},
      {"y 12 sparse", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 4, 12, 8}},
      {"y 13 sparse", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 4, 13, 5}},
      {"y 17 sparse", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 4, 17, 4}},
      {"y 9 below 256", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 5, 9, 5}},
      {"y 9, z 2", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 16, 9, 2}},
      {"y 1", mixed, {3.0, 4.0, 5.0, 0.3, 1.7, 0.2, 1.0, 8, 1, 8}},
      {"zero fractions", lattice, {3.0, -2.0, 7.0, 1.0, 0.125, 1.0, 1.0, 4, 16, 4}},
      {"zero x fractions, y 9", lattice, {3.0, 0.0625, 0.5, 1.0, 0.25, 0.25, 1.0, 8, 9, 4}},
      {"zero y fractions", lattice, {0.5, 2.0, 0.25, 0.25, 1.0, 0.125, 1.0, 4, 9, 8}},
      {"fractions just below one", lattice,
       {below_one, 0.515625, below_one, 0.0, 0.0625, 0.0, 1.0, 2, 16, 2}},
      {"z runs of 6, y runs of 3", one, {0.0, 0.0, 0.0, 0.5, 1.0 / 3.0, 1.0 / 6.0, 1.0, 2, 7, 12}},
      {"negative zero y fraction", neg_zero_y, {0.5, -0.0, 0.5, 0.25, 0.0, 0.25, 1.0, 4, 8, 4}},
      {"negative zero y fraction, y 1", neg_zero_y,
       {0.5, -0.0, 0.5, 0.25, 0.0, 0.25, 1.0, 4, 1, 4}},
      {"x lattice up to 2^31 - 1", high_x, {0.0, 0.0, 0.0, 1.0, 0.0625, 0.25, 1.0, 16, 8, 2}},
      {"x lattice past 2^31 - 1", high_x, {0.0, 0.0, 0.0, 1.0, 0.0625, 0.25, 1.0, 20, 8, 2}},
      {"y lattice up to 2^31 - 1", high_y, {0.0, 0.0, 0.0, 0.25, 0.25, 0.25, 1.0, 2, 16, 2}},
      {"y lattice up to 2^31 - 1, sparse", high_y,
       {0.0, 0.0, 0.0, 0.25, 1.0, 0.25, 1.0, 4, 13, 5}},
      {"x reaches 2^24", one, {16777200.0, 0.5, 0.5, 1.0, 0.1, 0.1, 1.0, 20, 8, 2}},
      {"x stays below 2^24", one, {16777200.0, 0.5, 0.5, 1.0, 0.1, 0.1, 1.0, 16, 8, 2}},
      {"y reaches 2^24 after scaling", mixed,
       {0.5, 2097150.0, 0.5, 0.1, 0.5, 0.1, 1.0, 2, 16, 2}},
      {"z reaches -2^24", one, {0.5, 0.5, -16777210.0, 0.1, 0.1, -1.0, 1.0, 2, 8, 12}},
      {"coordinates beyond 2^25", mixed, {5e7, -9e7, 3.3e8, 1000.5, 0.3, -77.25, 1.0, 4, 9, 4}},
      {"infinite x step", mixed, {0.5, 0.5, 0.5, inf, 0.1, 0.1, 1.0, 3, 8, 2}},
      {"NaN y", mixed, {0.5, nan, 0.5, 0.1, 0.1, 0.1, 1.0, 3, 8, 2}},
      {"NaN z step", mixed, {0.5, 0.5, 0.5, 0.1, 0.1, nan, 1.0, 2, 9, 4}},
  };
}

// Seeded random requests over the shapes the kernels distinguish.
std::vector<Case> random_corpus(std::uint64_t seed, std::size_t n) {
  // One generator supplies the whole corpus, so within a build the same seed and n give the same
  // cases. The exactness test and the path tests depend on that to see identical requests. Adding
  // a draw anywhere changes the cases after it.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Mostly values around multiples of four and eight, such as 7, 8, 9 and 12, 13, so that rows
  // both fill the blocks and leave some over.
  const std::size_t counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 33};
  auto count = [&] { return counts[rng() % (sizeof counts / sizeof counts[0])]; };
  // One draw in six gives a zero step, one a power of two, one a step between -3 and 0, and the
  // other three a step between 0 and 4. Zero and powers of two are drawn on purpose, as a uniform
  // draw would hardly produce them.
  auto step = [&]() -> double {
    switch (rng() % 6) {
      case 0: return 0.0;
      case 1: return std::ldexp(1.0, static_cast<int>(rng() % 6) - 3);  // 1/8 .. 4
      case 2: return -unit(rng) * 3.0;
      default: return unit(rng) * 4.0;
    }
  };
  std::vector<Case> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t octaves = 1 + rng() % 10;
    // Input factors for slot 0 run from 1 down to 2^-9, so with up to ten slots the lattice steps
    // go from tiny to several cells per sample.
    OctaveListBuilder b = list_builder(rng(), octaves, std::ldexp(1.0, -static_cast<int>(rng() % 10)));
    // The loop that follows halves x_count, rounding up, until the request has at most 4096
    // samples. From 33 x 33 x 33 = 35937, x goes 17, 9, 5, 3 and stops at 3 * 33 * 33 = 3267. It
    // must end, because x_count 1 leaves at most 33 * 33 = 1089.
    Request r{(unit(rng) - 0.5) * 2000.0, (unit(rng) - 0.5) * 200.0, (unit(rng) - 0.5) * 2000.0,
              step(), step(), step(), (rng() % 2) ? 1.0 : k_scale, count(), count(), count()};
    while (r.size() > 4096) r.x_count = (r.x_count + 1) / 2;
    out.push_back({"random", b, r});
  }
  return out;
}

// Takes the expected values once per case from reference_grid and holds all instances to them, so
// they are compared with one scalar result and not with each other. The outputs start at zero;
// running sums with other starting values are tested further down.
void expect_instances_match_point_form(const std::vector<Case>& corpus) {
  for (const Case& c : corpus) {
    const List list = make_list(c.list);
    const Request& r = c.request;
    const std::vector<double> zero(r.size(), 0.0);
    const std::vector<double> expected = reference_grid(list, r, zero);
    for (const Instance& in : instances()) {
      // Passing over the entry keeps the portable instances under test on a processor without
      // AVX2.
      if (in.avx2 && !vh_test::avx2_available()) continue;
      std::vector<double> out(zero);
      in.fn(list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
            r.coordinate_scale, r.x_count, r.y_count, r.z_count, out.data());
      const long at = first_difference(out, expected);
      EXPECT_EQ(at, -1) << c.name << ", " << in.name << ", " << describe(r) << ", element "
                        << at << ": " << (at >= 0 ? out[at] : 0.0) << " vs "
                        << (at >= 0 ? expected[at] : 0.0);
    }
    // The counting forms have to give the same bits as well, since the path tests draw their
    // conclusions from these forms and not from the plain calls above.
    for (const CountingInstance& ci : counting_instances()) {
      if (ci.avx2 && !vh_test::avx2_available()) continue;
      std::vector<double> out(zero);
      GridPathCounts counts{};
      // A false result leaves this helper at once, so the remaining cases of the corpus are not
      // run.
      ASSERT_TRUE(run_counting(ci, list, r, out.data(), counts)) << ci.name;
      EXPECT_EQ(first_difference(out, expected), -1)
          << c.name << ", counting " << ci.name << ", " << describe(r);
    }
  }
}

TEST(GridExactness, HandPickedRequestsEqualThePointFormOnEveryInstance) {
  expect_instances_match_point_form(hand_corpus());
}

// Seed and size are repeated in the path tests, which have to build this same corpus for their
// counts to say anything about this test. Change them together.
TEST(GridExactness, SeededRandomRequestsEqualThePointFormOnEveryInstance) {
  expect_instances_match_point_form(random_corpus(20240611, 160));
}

// Over both corpora, each instance takes each of its paths somewhere, so the exactness tests
// above really exercise them.
TEST(GridPaths, TheCorporaTakeEveryPathOfEveryInstance) {
  // The loop below runs AVX2 counting forms without asking avx2_available(), so this has to stand
  // before it.
  VH_REQUIRE_AVX2();
  std::vector<Case> corpus = hand_corpus();
  for (Case& c : random_corpus(20240611, 160)) corpus.push_back(c);
  // Paths that the named counting instance must take at least once over both corpora. The order
  // within a list has no meaning.
  struct Expect {
    const char* instance;
    std::vector<GridPath> paths;
  };
  using P = GridPath;
  // Shared by the six instances that are not cells instances. The two cells instances share just
  // the fallback column with this list and spell out their own paths.
  const std::vector<P> common = {P::fallback_column, P::run_octave, P::line, P::paired_line,
                                 P::block2, P::block1};
  // Appends to a copy, so common is the same for the next entry.
  auto with = [&](std::vector<P> extra) {
    std::vector<P> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The dense entries add the column tile to the common paths, the sparse ones also the mixed-y
  // form, and each z-tile variant P::z_tile. Between the two cells entries the difference is
  // cell_block_mixed, which is expected of AVX2 alone.
  const std::vector<Expect> expects = {
      {"portable", common},
      {"plain avx2", common},
      {"dense", with({P::tile_octave, P::tile_slots_pass, P::block8, P::block4, P::column_group})},
      {"dense z-tile", with({P::tile_octave, P::tile_slots_pass, P::block8, P::block4, P::z_tile,
                             P::column_group})},
      {"sparse", with({P::tile_octave, P::tile_slots_pass, P::block8, P::block4,
                       P::mixed_y_octave, P::distinct_y_block, P::single_point, P::mixed_line_block,
                       P::mixed_blended_block, P::mixed_tail_row, P::column_group})},
      {"sparse z-tile", with({P::tile_octave, P::tile_slots_pass, P::block8, P::block4, P::z_tile,
                              P::mixed_y_octave, P::distinct_y_block, P::single_point,
                              P::mixed_line_block, P::mixed_blended_block, P::mixed_tail_row,
                              P::column_group})},
      {"portable cells", {P::fallback_column, P::tile_octave, P::tile_slots_pass, P::cells_octave,
                          P::cell_block_one, P::cell_block_per_lane, P::cell_single_row,
                          P::cell_own_rows}},
      {"avx2 cells", {P::fallback_column, P::tile_octave, P::tile_slots_pass, P::cells_octave,
                      P::cell_block_one, P::cell_block_per_lane, P::cell_block_mixed, P::cell_single_row,
                      P::cell_own_rows}},
  };
  for (const CountingInstance& ci : counting_instances()) {
    // Declared outside the case loop so that the counts add up over the corpus: it is enough for a
    // path to be taken by a single request.
    GridPathCounts counts{};
    for (const Case& c : corpus) {
      const List list = make_list(c.list);
      std::vector<double> out(c.request.size(), 0.0);
      run_counting(ci, list, c.request, out.data(), counts);
    }
    // Matched by name. An instance without an entry of the same name would pass this loop with
    // nothing checked, so a new or renamed counting instance needs its entry in expects.
    for (const Expect& e : expects) {
      if (std::string(e.instance) != ci.name) continue;
      for (GridPath p : e.paths) {
        EXPECT_GT(taken(counts, p), 0u) << ci.name << " never took path " << static_cast<int>(p);
      }
    }
    if (ci.instance == GridInstance::cells) {
      // Every octave goes to a column tile or to the cell tables; two lanes never mix cells.
      for (P p : {P::run_octave, P::mixed_y_octave, P::line, P::paired_line, P::block2,
                  P::block1}) {
        EXPECT_EQ(taken(counts, p), 0u) << ci.name << " took path " << static_cast<int>(p);
      }
      // Each unit leaves one of the two block counters at zero: the portable one never counts a
      // mixed block, the AVX2 one never an own block.
      if (!ci.avx2) {
        EXPECT_EQ(taken(counts, P::cell_block_mixed), 0u);
      } else {
        EXPECT_EQ(taken(counts, P::cell_block_own), 0u);
      }
    }
    // Holds for the portable and the AVX2 plain instance alike: neither has a tile, a mixed-y form
    // or the wide blocks, so a count here would mean that the selector reached another kernel.
    if (ci.instance == GridInstance::plain) {
      for (P p : {P::tile_octave, P::mixed_y_octave, P::z_tile, P::distinct_y_block,
                  P::single_point, P::block8, P::block4, P::column_group}) {
        EXPECT_EQ(taken(counts, p), 0u) << ci.name << " took path " << static_cast<int>(p);
      }
    }
  }
}

// The boundaries of the octave forms, request by request.
TEST(GridPaths, OctaveFormsFollowTheirConditions) {
  VH_REQUIRE_AVX2();
  const std::vector<Case> corpus = hand_corpus();
  // Returns a reference into corpus, which therefore has to outlive the rows below.
  auto find = [&](const char* name) -> const Case& {
    for (const Case& c : corpus)
      if (std::string(c.name) == name) return c;
    // Records the failure but does not stop the test. The first case is returned because the
    // lambda must return some case, so after this message the row's own result means nothing.
    ADD_FAILURE() << "no case " << name;
    return corpus[0];
  };
  // taken set to true asks for a count of one or more, false for exactly zero. A form's limit is
  // pinned by a row on each side of it.
  struct Row {
    const char* name;
    GridInstance instance;
    GridPath path;
    bool taken;
  };
  using I = GridInstance;
  using P = GridPath;
  // Some limits follow from sample totals. 4 x 9 x 8 = 288 samples let nine sparse rows into the
  // mixed-y form, 5 x 9 x 5 = 225 do not. 16 x 9 x 2 is 288 as well, yet with two z samples only
  // the z-tile variant takes that form. The tile needs eight rows, hence the cases with y 7 and y
  // 8.
  const Row rows[] = {
      {"x 257 fallback", I::dense, P::fallback_column, true},
      {"x 257 fallback", I::plain, P::fallback_column, true},
      {"y 257 fallback", I::sparse, P::fallback_column, true},
      {"z 257 fallback", I::sparse_z_tile, P::fallback_column, true},
      {"x 256", I::dense, P::fallback_column, false},
      {"y 256", I::sparse, P::fallback_column, false},
      {"255 samples", I::plain, P::line, true},
      {"255 samples", I::plain, P::paired_line, false},
      {"256 samples", I::plain, P::paired_line, true},
      {"256 samples", I::plain, P::line, false},
      {"y step 0.25", I::dense, P::tile_octave, true},
      // Without the mixed-y form (y 8) the tile takes lattice steps up to 2 per row.
      {"y step above 0.25", I::dense, P::tile_octave, true},
      {"y step 2", I::dense, P::tile_octave, true},
      {"y step above 2", I::dense, P::tile_octave, false},
      {"y step above 2", I::dense, P::run_octave, true},
      {"y step 0.25, y 9", I::sparse, P::tile_octave, true},
      // The tile, tried first, takes lattice steps up to 0.5 from the mixed-y form: steps 0.25
      // and 0.5 both go to the tile; just above, slot 1 (just above 0.5) goes to the mixed-y form.
      {"y step 0.25, y 9", I::sparse, P::mixed_y_octave, false},
      {"y step above 0.25, y 9", I::sparse, P::tile_octave, true},
      {"y step above 0.25, y 9", I::sparse, P::mixed_y_octave, true},
      // Where the mixed-y form can take a slot, the tile keeps lattice steps up to 0.5 only: slot
      // 0 (step 0.5) goes to the tile, slot 1 (step 1) to the mixed-y form; just above 0.5 both
      // do. The dense instances keep the tile up to 2.
      {"y step 0.5, y 9", I::sparse, P::tile_octave, true},
      {"y step 0.5, y 9", I::sparse, P::mixed_y_octave, true},
      {"y step above 0.5, y 9", I::sparse, P::tile_octave, false},
      {"y step above 0.5, y 9", I::sparse_z_tile, P::mixed_y_octave, true},
      {"y step above 0.5, y 9", I::dense, P::tile_octave, true},
      {"zero x fractions, y 9", I::sparse, P::tile_octave, false},
      {"zero x fractions, y 9", I::sparse, P::mixed_y_octave, true},
      {"zero x fractions, y 9", I::sparse, P::mixed_line_block, true},
      {"y 7", I::dense, P::tile_octave, false},
      {"y 8", I::dense, P::tile_octave, true},
      {"y 9 sparse", I::sparse, P::mixed_y_octave, true},
      {"y 13 sparse", I::sparse, P::mixed_y_octave, true},
      {"y 17 sparse", I::sparse_z_tile, P::mixed_y_octave, true},
      // Any row count from 8 can take the mixed-y form (a masked block for the last rows).
      {"y 12 sparse", I::sparse, P::mixed_y_octave, true},
      {"y 12 sparse", I::sparse, P::distinct_y_block, false},
      {"y 12 sparse", I::sparse, P::mixed_tail_row, false},
      {"y 13 sparse", I::sparse, P::mixed_tail_row, true},
      {"y 9 below 256", I::sparse, P::mixed_y_octave, false},
      {"y 9, z 2", I::sparse, P::mixed_y_octave, false},
      {"y 9, z 2", I::sparse_z_tile, P::mixed_y_octave, true},
      {"y 1", I::sparse, P::single_point, true},
      {"y 1", I::sparse, P::line, false},
      {"zero fractions", I::dense, P::tile_octave, false},
      {"zero y fractions", I::sparse, P::mixed_y_octave, false},
      {"fractions just below one", I::dense, P::tile_octave, true},
      {"x lattice up to 2^31 - 1", I::dense, P::tile_octave, true},
      {"y lattice up to 2^31 - 1", I::dense, P::tile_octave, true},
      {"z runs of 6, y runs of 3", I::dense_z_tile, P::z_tile, true},
      {"z runs of 6, y runs of 3", I::dense_z_tile, P::line, true},
      {"z runs of 6, y runs of 3", I::dense, P::z_tile, false},
      {"z runs of 6, y runs of 3", I::dense, P::column_group, true},
      {"z runs of 6, y runs of 3", I::dense_z_tile, P::column_group, false},
      // The 16^3 grid's top slot (lattice step 1) goes to the mixed-y form, every other slot to
      // the tile; the dense instances keep the tile up to 2.
      {"16^3 unit steps", I::sparse_z_tile, P::run_octave, false},
      {"16^3 unit steps", I::sparse_z_tile, P::mixed_y_octave, true},
      {"16^3 unit steps", I::sparse, P::mixed_y_octave, true},
      {"16^3 unit steps", I::dense, P::mixed_y_octave, false},
      {"16^3 unit steps", I::sparse, P::tile_octave, true},
      {"16^3 unit steps", I::sparse, P::tile_slots_pass, true},
      {"16^3 unit steps", I::sparse, P::run_octave, false},
      {"16^3 unit steps", I::plain, P::tile_slots_pass, false},
      {"y 7, unit y step", I::sparse, P::distinct_y_block, true},
      {"16^3 unit steps", I::cells, P::tile_octave, true},
      {"16^3 unit steps", I::cells, P::cells_octave, false},
      // A slot whose consecutive rows never share a cell takes the own-cell rows; one shared
      // pair sends it to the cell tables.
      {"y 7, unit y step", I::cells, P::cell_own_rows, true},
      {"y 7, unit y step", I::cells, P::cell_block_per_lane, false},
      {"y step 0.9, y 9, 3 columns", I::cells, P::cell_own_rows, false},
      {"y step 0.9, y 9, 3 columns", I::cells, P::cell_block_per_lane, true},
      {"y step 0.9, y 9, 3 columns", I::cells, P::cell_single_row, true},
      {"y step 0.25", I::cells, P::tile_octave, true},
      {"y step above 0.25", I::cells, P::tile_octave, true},
      {"y step above 2", I::cells, P::tile_octave, false},
      {"y step above 2", I::cells, P::cells_octave, true},
      {"y 9 sparse", I::cells, P::cell_own_rows, true},
      {"x 257 fallback", I::cells, P::fallback_column, true},
      {"x 256", I::cells, P::fallback_column, false},
  };
  for (const Row& row : rows) {
    const Case& c = find(row.name);
    const List list = make_list(c.list);
    std::vector<double> out(c.request.size(), 0.0);
    // Fresh counters for each row, unlike in the test above: a zero has to mean that this one
    // request did not take the path.
    GridPathCounts counts{};
    // The name is left empty because run_counting reads just the instance and the unit flag; the
    // failure text below prints the instance number.
    const CountingInstance ci{"", row.instance, true};
    ASSERT_TRUE(run_counting(ci, list, c.request, out.data(), counts));
    EXPECT_EQ(taken(counts, row.path) > 0, row.taken)
        << row.name << ", instance " << static_cast<int>(row.instance) << ", path "
        << static_cast<int>(row.path);
  }
}

// The portable grid chooses the column tile under the conditions of the AVX2 one: over both
// corpora, request by request, the two cells instances send the same slots to the tile, fuse them
// in the same number of passes and leave the same slots to the cell tables.
TEST(GridPaths, ThePortableGridTakesTheTileWhereTheAvx2GridDoes) {
  VH_REQUIRE_AVX2();
  std::vector<Case> corpus = hand_corpus();
  for (Case& c : random_corpus(20240611, 160)) corpus.push_back(c);
  // Keeps the comparison from passing on zeros alone: two portable and AVX2 counts of 0 are equal
  // too, so at least one slot has to have gone to the tile.
  std::size_t tiled = 0;
  for (const Case& c : corpus) {
    const List list = make_list(c.list);
    GridPathCounts portable{}, avx2{};
    // Both runs write to this buffer, the second on top of what the first left. That does no harm
    // because the values are not looked at, just the counters.
    std::vector<double> out(c.request.size(), 0.0);
    ASSERT_TRUE(run_counting({"", GridInstance::cells, false}, list, c.request, out.data(),
                             portable));
    ASSERT_TRUE(run_counting({"", GridInstance::cells, true}, list, c.request, out.data(), avx2));
    // Just the paths that record how slots are shared out are compared. The block counters inside
    // the cell tables differ by design between the units, as the test of all paths shows.
    for (GridPath p : {GridPath::tile_octave, GridPath::tile_slots_pass, GridPath::cells_octave,
                       GridPath::fallback_column}) {
      EXPECT_EQ(taken(portable, p), taken(avx2, p))
          << c.name << ", " << describe(c.request) << ", path " << static_cast<int>(p);
    }
    tiled += taken(portable, GridPath::tile_octave);
  }
  EXPECT_GT(tiled, 0u);
}

template <class Unit>
using GridFallbackUnits = vh_test::EveryUnit<Unit>;
// The test names K::grid::plain and K::batch outright, so a unit listed here has to provide both.
VH_TEST_UNITS(GridFallbackUnits, vh_test::PortableUnit, vh_test::Avx2Unit);

// Above 256 samples on an axis the grid is the unit's vertical batch, column by column, for every
// grid instance of the unit.
TYPED_TEST(GridFallbackUnits, EqualsTheBatchColumnByColumn) {
  using K = typename TestFixture::K;
  // Seven slots with input factors from 1/4 up to 16.
  const OctaveListBuilder b = list_builder(31, 7, 0x1p-2);
  const List list = make_list(b);
  // In each request a different axis is over the limit of 256: x with 257 samples, y with 300 and
  // z with 260. One long axis is enough to send the whole grid to the batch.
  const Request requests[] = {
      {1.25, -3.5, 7.75, 0.5, 0.75, -1.5, 1.0, 257, 3, 2},
      {1.25, -3.5, 7.75, 0.5, 2.5, -1.5, k_scale, 2, 300, 3},
      {1.25, -3.5, 7.75, 0.5, 0.0625, -1.5, 1.0, 3, 5, 260},
  };
  std::vector<std::pair<GridFn, const char*>> grids = {{K::grid::plain, "plain"}};
  // The condition is settled at compile time. In a unit that has no dense instance the branch is
  // discarded, so the names inside it need not exist there.
  if constexpr (requires { K::grid::dense; }) {
    grids.insert(grids.end(), {{K::grid::dense, "dense"},
                               {K::grid::dense_z_tile, "dense_z_tile"},
                               {K::grid::sparse, "sparse"},
                               {K::grid::sparse_z_tile, "sparse_z_tile"}});
  }
  std::mt19937_64 rng(5);
  for (const Request& r : requests) {
    // Random starting values instead of zeros, so that a grid that overwrites its output, or sums
    // its terms apart and adds them last, can be told from one that adds as the batch does.
    std::vector<double> initial(r.size());
    for (double& v : initial) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    for (const auto& [grid, name] : grids) {
      std::vector<double> out(initial), expected(initial);
      grid(list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
           r.coordinate_scale, r.x_count, r.y_count, r.z_count, out.data());
      for (std::size_t i = 0; i < r.x_count; ++i) {
        for (std::size_t l = 0; l < r.z_count; ++l) {
          // The expected values come from the same unit's batch and not from the scalar form. x
          // and z go in as finished but unscaled positions, while y goes in as base and step. In
          // the request with counts 2, 300, 3 the column x 1, z 2 starts at (1 * 3 + 2) * 300 =
          // 1500.
          K::batch::perlin_value_batch(list.data(), list.octaves,
                                       expected.data() + (i * r.z_count + l) * r.y_count,
                                       r.y_count, static_cast<double>(i) * r.x_step + r.x, r.y,
                                       static_cast<double>(l) * r.z_step + r.z, r.y_step,
                                       r.coordinate_scale);
        }
      }
      EXPECT_EQ(first_difference(out, expected), -1) << name << ": " << describe(r);
    }
  }
}

// The grid adds onto what the output holds, slot by slot: a second call adds the sums again, and
// nothing happens with no slots or an empty axis.
TEST(GridAccumulation, AddsOntoTheOutputAndLeavesItAloneWithoutWork) {
  // An inactive share of 0.3, twice the usual, with nine slots: slots without a term are part of
  // the accumulation as well.
  const OctaveListBuilder b = list_builder(41, 9, 0x1p-4, 0.3);
  const List list = make_list(b);
  std::mt19937_64 rng(6);
  const Request r{-40.5, 12.25, 3.0, 0.75, 0.3, 1.25, 1.0, 6, 12, 5};
  std::vector<double> initial(r.size());
  for (double& v : initial) v = std::uniform_real_distribution<double>(-2, 2)(rng);
  const std::vector<double> once = reference_grid(list, r, initial);
  // Starts from once and is not computed as initial plus twice the noise, because the terms are
  // added slot by slot and each addition rounds.
  const std::vector<double> twice = reference_grid(list, r, once);
  for (const Instance& in : instances()) {
    if (in.avx2 && !vh_test::avx2_available()) continue;
    std::vector<double> out(initial);
    in.fn(list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
          r.coordinate_scale, r.x_count, r.y_count, r.z_count, out.data());
    EXPECT_EQ(first_difference(out, once), -1) << in.name;
    // The same buffer again without a reset: the first call's result is the second call's starting
    // value.
    in.fn(list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
          r.coordinate_scale, r.x_count, r.y_count, r.z_count, out.data());
    EXPECT_EQ(first_difference(out, twice), -1) << in.name;

    // No slots: the list is not read (null) and the output keeps its bits.
    std::vector<double> untouched(initial);
    in.fn(nullptr, 0, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step, r.coordinate_scale,
          r.x_count, r.y_count, r.z_count, untouched.data());
    EXPECT_EQ(first_difference(untouched, initial), -1) << in.name;
    // Empties one axis at a time while the others keep samples. When y or z is the empty one, x
    // still has 300, above the limit of 256, so a long axis and an empty one meet in one request.
    // The four sentinels stand in for an output that must not be touched.
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<double> sentinel(4, -7.0);
      in.fn(list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
            r.coordinate_scale, axis == 0 ? 0 : 300, axis == 1 ? 0 : 2, axis == 2 ? 0 : 2,
            sentinel.data());
      EXPECT_EQ(first_difference(sentinel, std::vector<double>(4, -7.0)), -1)
          << in.name << " axis " << axis;
    }
  }
}

// The one-sample forms: perlin_grid_point on a zeroed value (every unit) and the one-point
// instance of the small-batch unit give the 1 x 1 x 1 grid, which is the point form.
template <class Unit>
using GridPointUnits = vh_test::EveryUnit<Unit>;
VH_TEST_EVERY_UNIT(GridPointUnits);

// Random requests of one sample, with awkward values placed on purpose, run through the point
// forms that the unit has. The expected value comes from the native scalar form whichever unit is
// tested.
TYPED_TEST(GridPointUnits, OneSampleFormsEqualThePointForm) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<OctaveListBuilder, Request>> cases;
  // Both zeros, the last whole number below 2^24, -2^24 itself, a value well beyond it and the
  // largest double below one.
  const double special[] = {0.0, -0.0, 16777215.0, -16777216.0, 3.0e7, 0.999999999999999889};
  for (int i = 0; i < 300; ++i) {
    OctaveListBuilder b = list_builder(rng(), 1 + rng() % 12, std::ldexp(1.0, -static_cast<int>(rng() % 8)));
    // Zero origins in every tenth case, so that a whole special coordinate also has a zero
    // fraction at input factor 1.
    if (i % 10 == 0) b = with_origins(b, 0.0, -0.0, 0.0);
    // At most one axis of a case gets a special value: x when i is a multiple of 7, y when i is 6
    // more than one, z when i is 5 more. For i = 13, y is special because (13 + 1) % 7 = 0.
    auto coord = [&](int j) {
      return (i + j) % 7 == 0 ? special[rng() % 6] : (unit(rng) - 0.5) * 1e4;
    };
    // With one sample per axis a finite step is multiplied by index 0 and adds nothing, so the
    // random steps must not show in the result.
    Request r{coord(0), coord(1), coord(2), (unit(rng) - 0.5) * 8, (unit(rng) - 0.5) * 8,
              (unit(rng) - 0.5) * 8, (rng() % 2) ? 1.0 : k_scale, 1, 1, 1};
    // An infinite step does show: 0 * inf is NaN, so the y coordinate is NaN even at index 0. A
    // point form that skipped the multiplication would give another value.
    if (i == 1) r.y_step = inf;
    if (i == 2) r.x = nan;
    cases.push_back({b, r});
  }
  using PointFn = void (*)(const std::uint8_t*, std::size_t, double, double, double, double,
                           double, double, double, double*) noexcept;
  std::vector<std::pair<PointFn, const char*>> point_forms = {
      {K::scalar::perlin_grid_point, "perlin_grid_point"}};
  // one_point is tested just in the units that have it; elsewhere this branch is discarded when
  // the template is compiled.
  if constexpr (requires { K::grid::one_point; }) {
    point_forms.push_back({K::grid::one_point, "one_point"});
  }
  for (const auto& [b, r] : cases) {
    const List list = make_list(b);
    // A 1 x 1 x 1 grid that starts at zero, the same start that value gets below.
    const double expected = reference_grid(list, r, {0.0})[0];
    for (const auto& [fn, name] : point_forms) {
      double value = 0.0;
      fn(list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
         r.coordinate_scale, &value);
      EXPECT_TRUE(same_value_bits(value, expected)) << name << ", " << describe(r) << ": "
                                                    << value << " vs " << expected;
    }
  }
}

// Two calls of the grid point on one value are the running sum of two lists.
TEST(GridPoint, TwoListsOnOneValueAreTheRunningSum) {
  const List first = make_list(list_builder(90, 5, 0x1p-3));
  const List second = make_list(list_builder(91, 4, 0x1p-2));
  for (double x : {-100.25, 3.5, 12345.0}) {
    // Not reset between the two calls: the second list is added onto the first one's result.
    double value = 0.0;
    vornhalite_native::noise::scalar::perlin_grid_point(first.data(), first.octaves, x, x * 0.5,
                                                        -x, 1.0, 1.0, 1.0, 1.0, &value);
    vornhalite_native::noise::scalar::perlin_grid_point(second.data(), second.octaves, x,
                                                        x * 0.5, -x, 1.0, 1.0, 1.0, k_scale,
                                                        &value);
    // Given both lists at once, and the same x, y and z. No scale for the second list is passed
    // here, so k_scale in the call above has to agree with the one this function applies to it.
    const double expected = vornhalite_native::noise::scalar::normal_noise_running_sum(
        first.data(), first.octaves, second.data(), second.octaves, 1.0, x, x * 0.5, -x);
    // Bits and not a tolerance: adding the lists in the other order, or as two separate sums,
    // could change the last digit.
    EXPECT_EQ(bits_of(value), bits_of(expected));
  }
}

// A scaled coordinate of 2^24 - 2^-29 on an axis whose range stays below 2^24 is not wrapped:
// the grid evaluates it where it is, while the point form moves it to -2^24.
TEST(GridExactness, TheLargestDoubleBelow2To24StaysUnwrappedOnASmallAxis) {
  // Doubles just below 2^24 are 2^-29 apart, so this is the last one before the limit.
  const double edge = 16777216.0 - 0x1p-29;
  // Origin x 0: the unwrapped edge lies in cell 2^24 - 1 at fraction 1 - 2^-29, the wrapped one
  // in cell -2^24 at fraction 0.
  OctaveListBuilder b = with_origins(list_builder(55, 1, 1.0, 0.0), 0.0, 0.625, 0.125);
  // With amplitude and value factor at 1, the slot's term is the bare noise value, so the grid's
  // output can be compared directly with improved_noise, which takes neither.
  b.slots[0].amplitude = 1.0;
  b.initial_value_factor = 1.0;
  const List list = make_list(b);
  const auto& slot = b.slots[0];
  // Point noise at the unwrapped and the wrapped coordinate of the edge sample (x index 1).
  const double unwrapped = vornhalite_native::noise::scalar::improved_noise(
      slot.permutation, slot.origin[0], slot.origin[1], slot.origin[2], edge, 0.5, 0.5);
  // Same position, but through the point form, which wraps the coordinate first.
  const double point = vornhalite_native::noise::scalar::perlin_value(list.data(), 1, edge, 0.5,
                                                                      0.5);
  // Had both cells given the same value, the test could not tell a wrapped sample from an
  // unwrapped one and would prove nothing.
  ASSERT_NE(bits_of(unwrapped), bits_of(point)) << "the two cells should give other values";
  // Two x samples, 2^24 - 2^-28 and the edge itself. Both ends lie below 2^24, which is what keeps
  // this axis unwrapped.
  const Request r{edge - 0x1p-29, 0.5, 0.5, 0x1p-29, 0.25, 0.25, 1.0, 2, 8, 4};
  // Makes sure that base plus step lands on the edge without rounding; one double further would be
  // 2^24 and change the case.
  ASSERT_EQ(coordinate(r.x, r.x_step, 1, 1.0), edge);
  for (const Instance& in : instances()) {
    if (in.avx2 && !vh_test::avx2_available()) continue;
    std::vector<double> out(r.size(), 0.0);
    in.fn(list.data(), 1, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step, 1.0, r.x_count,
          r.y_count, r.z_count, out.data());
    // Element (1, 0, 0): the unwrapped edge; the first column still equals the point form.
    EXPECT_EQ(bits_of(out[(1 * r.z_count + 0) * r.y_count + 0]), bits_of(0.0 + unwrapped))
        << in.name;
    // One spacing below the edge, the grid and the point form agree again, so the difference is
    // confined to the edge sample.
    EXPECT_EQ(bits_of(out[0]), bits_of(vornhalite_native::noise::scalar::perlin_value(
                                   list.data(), 1, r.x, 0.5, 0.5)))
        << in.name;
  }
  // One more sample takes the axis to 2^24: it is wrapped, and the edge sample then equals the
  // point form.
  const Request wide{edge - 0x1p-29, 0.5, 0.5, 0x1p-29, 0.25, 0.25, 1.0, 3, 8, 4};
  // The third x sample is 2^24 - 2^-28 + 2 * 2^-29 = 2^24. Wrapping is decided for the axis as a
  // whole, so this one sample also changes how the edge sample at index 1 is evaluated.
  const std::vector<double> expected = reference_grid(list, wide, std::vector<double>(wide.size(), 0.0));
  for (const Instance& in : instances()) {
    if (in.avx2 && !vh_test::avx2_available()) continue;
    std::vector<double> out(wide.size(), 0.0);
    in.fn(list.data(), 1, wide.x, wide.y, wide.z, wide.x_step, wide.y_step, wide.z_step, 1.0,
          wide.x_count, wide.y_count, wide.z_count, out.data());
    EXPECT_EQ(first_difference(out, expected), -1) << in.name;
  }
}

template <class Unit>
using GridAxisUnits = vh_test::EveryUnit<Unit>;
VH_TEST_EVERY_UNIT(GridAxisUnits);

// Recomputes the cell, fraction and fade of each entry step by step with the reference functions
// and compares them with what prepare_axis wrote to its three arrays.
TYPED_TEST(GridAxisUnits, PreparesWrapsAndWritesOnlyCountEntries) {
  using K = typename TestFixture::K;
  struct Row {
    double base, step;
    std::size_t count;
    double scale, factor, origin;
  };
  // The second row ends at 16777200 + 16 = 2^24 exactly, the smallest end that needs wrapping. The
  // last row runs past 2^31 before wrapping, and the row with a NaN step has no usable coordinate
  // at all.
  const Row rows[] = {
      {1.5, 0.25, 7, 1.0, 1.0, 0.125},          {16777200.0, 1.0, 17, 1.0, 1.0, 0.5},
      {-3.0, -0.5, 256, k_scale, 0x1p-3, 200.0}, {1e9, 12345.5, 9, 1.0, 4.0, 0.0},
      {0.5, nan, 5, 1.0, 1.0, 0.0},             {2147483000.0, 100.0, 13, 1.0, 1.0, 0.0},
  };
  for (const Row& row : rows) {
    {
      // Eight spare entries filled with 99 after the requested count, so that a vector store
      // running past the end shows up.
      std::vector<std::int32_t> ints(row.count + 8, 99);
      std::vector<double> fr(row.count + 8, 99.0), fa(row.count + 8, 99.0);
      K::grid::prepare_axis(row.base, row.step, row.count, row.scale, row.factor, row.origin,
                            ints.data(), fr.data(), fa.data());
      // Just the two ends are examined. The coordinate moves in one direction from sample to
      // sample, so no sample between them can be larger in size than both.
      const double first = (row.base * row.scale) * row.factor;
      const double last =
          ((static_cast<double>(row.count - 1) * row.step + row.base) * row.scale) * row.factor;
      // Written as a negated test so that NaN counts as wrapped: with a NaN step, last is NaN and
      // its comparison is false. An end at exactly 2^24 is wrapped too, as the comparison is
      // strict.
      const bool wrapped = !(std::fabs(first) < 16777216.0 && std::fabs(last) < 16777216.0);
      for (std::size_t i = 0; i < row.count; ++i) {
        double scaled = ((static_cast<double>(i) * row.step + row.base) * row.scale) * row.factor;
        if (wrapped) scaled = vh_test::reference::wrap(scaled);
        const double shifted = scaled + row.origin;
        const std::int32_t integer = vh_test::reference::to_int(std::floor(shifted));
        // Subtracts the converted integer and not the floor, so the two agree just as long as the
        // floor fits 32 bits.
        const double fraction = shifted - integer;
        EXPECT_EQ(ints[i], integer) << i;
        // The row with the NaN step gives NaN here, which same_value_bits accepts with whatever
        // payload.
        EXPECT_TRUE(same_value_bits(fr[i], fraction)) << i;
        EXPECT_TRUE(same_value_bits(fa[i], vh_test::reference::fade(fraction))) << i;
      }
      for (std::size_t i = row.count; i < row.count + 8; ++i) {
        EXPECT_EQ(ints[i], 99);
        EXPECT_EQ(fr[i], 99.0);
        EXPECT_EQ(fa[i], 99.0);
      }
    }
  }
}

// The last argument asks for non-zero values in addition to finite ones. Negative zero counts as
// zero, an empty range passes both ways, and 1e300 and -3.0 pass too, so the range from 0 to 1 is
// not part of the condition.
TEST(GridFractions, SafeMeansFiniteAndOptionallyNonZero) {
  struct Row {
    std::vector<double> values;
    bool safe;
    bool safe_non_zero;
  };
  const Row rows[] = {
      {{0.5, 0.25, 0.999}, true, true}, {{0.5, 0.0}, true, false},  {{-0.0, 0.5}, true, false},
      {{0.5, nan}, false, false},       {{inf, 0.5}, false, false}, {{}, true, true},
      {{1e300, -3.0}, true, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vornhalite_native::noise::grid::grid_fractions_safe(row.values.data(),
                                                                  row.values.size(), false),
              row.safe);
    EXPECT_EQ(vornhalite_native::noise::grid::grid_fractions_safe(row.values.data(),
                                                                  row.values.size(), true),
              row.safe_non_zero);
  }
}

TEST(GridDispatch, ChoosesTheInstanceFromTheTopSlotAndTheZStep) {
  VH_REQUIRE_AVX2();
  // Slot factors are 1/8, 1/4, 1/2 and 1. The top slot's lattice step per row is therefore y_step
  // * scale, and slot 0's step along z is z_step * scale / 8.
  const List four = make_list(list_builder(60, 4, 0x1p-3));  // top slot: input factor 1
  using I = GridInstance;
  struct Row {
    double y_step, z_step, scale;
    std::size_t y_count, z_count;
    I expected;
  };
  // A top step of 1 or more gives a sparse instance, the next double below 1 a dense one. The
  // z-tile variant needs slot 0's z step below 1 and at least four z samples. In the last row 0.99
  // * 1.018 is about 1.008, so the scale alone tips the choice. A NaN y step ends up dense.
  const Row rows[] = {
      {1.0, 1.0, 1.0, 16, 16, I::sparse_z_tile},
      {std::nextafter(1.0, 0.0), 1.0, 1.0, 16, 16, I::dense_z_tile},
      {0.5, 8.0, 1.0, 16, 16, I::dense},            // z step of slot 0 is exactly 1
      {0.5, std::nextafter(8.0, 0.0), 1.0, 16, 16, I::dense_z_tile},
      {0.5, 1.0, 1.0, 16, 3, I::dense},             // z_count below 4
      {2.0, 1.0, 1.0, 16, 3, I::sparse},
      {0.1, 1.0, 1.0, 1, 16, I::sparse},            // one row: sparse whatever the steps
      {nan, 1.0, 1.0, 16, 16, I::dense_z_tile},
      {0.99, 1.0, k_scale, 16, 16, I::sparse_z_tile},  // the scale pushes the top step past 1
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vornhalite_avx2::noise::grid::choose_grid_instance(
                  four.data(), four.octaves, row.y_step, row.z_step, row.scale, row.y_count,
                  row.z_count),
              row.expected)
        << row.y_step << " " << row.z_step << " " << row.y_count << " " << row.z_count;
  }
}

// The mixed-y octave over seeded random prepared axes against the definition of one slot's
// term, sample by sample in raw bits: lattice cells per row from one per block to several per
// row, columns of every length modulo four (the masked last block) and below four rows, lattice
// values across 2^31 - 1 and the out-of-range value, running sums that do not start at zero, and
// guard elements on both sides of the output that must keep their bits.
TEST(GridMixedY, OctaveEqualsTheDefinitionOnRandomAxes) {
  VH_REQUIRE_AVX2();
  namespace ref = vh_test::reference;
  namespace g = vornhalite_avx2::noise::grid;
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Cells per row before the input scale: at 0.05 some twenty rows share a cell, at 16 each row is
  // far from the last, and -5.75 runs downwards.
  const double steps[] = {0.05, 0.3, 1.0, 2.5, 4.0, 8.0, 16.0, -5.75};
  const std::size_t y_counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 33, 34, 35};
  constexpr std::size_t guard = 8;
  // This pattern is a NaN, which is unequal even to itself under ==, so the guards have to be
  // compared as bits.
  constexpr std::uint64_t guard_bits = 0x7ff4dead0000beefull;
  // 256 entries, the longest axis a grid takes without falling back; the counts used here stay at
  // 35 or less.
  struct Axis {
    std::int32_t integer[256];
    double fraction[256], smooth[256];
  };
  // Fills the axis through the unit's own prepare_grid_axis, so the octave gets input of the kind
  // the grid gives it. The index rng() % 8 has to match the number of entries in steps.
  auto prepare = [&](Axis& a, std::size_t n) {
    // Now and then near the top of the 32-bit range, so the lattice values pass 2^31 - 1.
    const double origin = rng() % 5 == 0 ? 2147483600.0 + unit(rng) : unit(rng) * 256.0;
    // Bases reach from -1000 to 1000. On the high origin a scaled base of 100 gives about
    // 2147483700, past 2147483647, while a negative one starts below it and may cross on the way.
    const double base = (unit(rng) - 0.5) * 2000.0;
    g::prepare_grid_axis(base, steps[rng() % 8], n, 1.0, rng() % 2 ? 1.0 : 1.0181268882175227,
                         origin, a.integer, a.fraction, a.smooth);
  };
  std::uint8_t perm[256];
  Axis ax, ay, az;
  for (int trial = 0; trial < 300; ++trial) {
    // Refilled before each shuffle, so the table holds every byte value exactly once, as the
    // lattice hash expects.
    for (int i = 0; i < 256; ++i) perm[i] = static_cast<std::uint8_t>(i);
    std::shuffle(perm, perm + 256, rng);
    const std::size_t xn = 1 + rng() % 6, zn = 1 + rng() % 6;
    const std::size_t yn = y_counts[rng() % (sizeof y_counts / sizeof y_counts[0])];
    prepare(ax, xn);
    prepare(ay, yn);
    prepare(az, zn);
    const double amplitude = unit(rng) + 0.5, factor = std::ldexp(1.0, -static_cast<int>(rng() % 8));
    const std::size_t n = xn * yn * zn;
    std::vector<double> out(n + 2 * guard, vh_test::from_bits(guard_bits));
    // Just the middle gets running sums, from -2 to 2; the eight guard elements on either side
    // keep their pattern.
    for (std::size_t i = 0; i < n; ++i) out[guard + i] = unit(rng) * 4.0 - 2.0;
    // Copied with its guards, so the comparison at the end covers them without a loop of its own.
    std::vector<double> want(out);
    // The mask makes any unsigned value a valid index. Cell -1 becomes 4294967295, which masks to
    // 255, and its neighbour wraps round to 0.
    auto P = [&](std::uint32_t v) -> std::uint32_t { return perm[v & 255u]; };
    for (std::size_t i = 0; i < xn; ++i) {
      for (std::size_t l = 0; l < zn; ++l) {
        for (std::size_t j = 0; j < yn; ++j) {
          // Cells are used as unsigned values because the corner offset is added to them: 2^31 - 1
          // plus 1 would overflow a signed integer, while unsigned arithmetic just carries on.
          const std::uint32_t X = static_cast<std::uint32_t>(ax.integer[i]);
          const std::uint32_t Y = static_cast<std::uint32_t>(ay.integer[j]);
          const std::uint32_t Z = static_cast<std::uint32_t>(az.integer[l]);
          const double fx = ax.fraction[i], fy = ay.fraction[j], fz = az.fraction[l];
          // The gradients of the cell's eight corners, indexed by x, y and z offset. The hash is
          // nested in the same order, x innermost and z outermost, and the far corner of an axis
          // takes the fraction minus 1.
          double v[2][2][2];
          for (std::uint32_t dx = 0; dx < 2; ++dx)
            for (std::uint32_t dy = 0; dy < 2; ++dy)
              for (std::uint32_t dz = 0; dz < 2; ++dz)
                v[dx][dy][dz] = ref::grad(static_cast<int>(P(P(P(X + dx) + Y + dy) + Z + dz)),
                                          dx ? fx - 1.0 : fx, dy ? fy - 1.0 : fy,
                                          dz ? fz - 1.0 : fz);
          // The blend goes along x first, then y, then z. Another order is equal on paper but
          // rounds differently, and the results are compared as bits.
          const double u = ax.smooth[i], w = ay.smooth[j], t = az.smooth[l];
          const double c0 =
              ref::mix(w, ref::mix(u, v[0][0][0], v[1][0][0]), ref::mix(u, v[0][1][0], v[1][1][0]));
          const double c1 =
              ref::mix(w, ref::mix(u, v[0][0][1], v[1][0][1]), ref::mix(u, v[0][1][1], v[1][1][1]));
          double& at = want[guard + (i * zn + l) * yn + j];
          // Amplitude first, then factor, and the finished term is added to the running value
          // last. Multiplying the two constants together beforehand could change the last bit.
          at = at + (ref::mix(t, c0, c1) * amplitude) * factor;
        }
      }
    }
    // The output pointer starts behind the front guard, so a write before element 0 lands in
    // guarded memory.
    g::perlin_mixed_y_octave(perm, ax.integer, ay.integer, az.integer, xn, yn, zn, ax.fraction,
                             ay.fraction, az.fraction, ax.smooth, ay.smooth, az.smooth,
                             out.data() + guard, amplitude, factor);
    // Runs over the guards as well. The printed index is relative to the output, so -8 to -1 means
    // the front guard and n or more the one at the back.
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(bits_of(out[i]), bits_of(want[i]))
          << "trial " << trial << ", " << xn << "x" << yn << "x" << zn << ", element "
          << static_cast<long>(i) - static_cast<long>(guard);
    }
  }
}

// The cell-table instances on coarse seeded random grids, whose top slots put every row in a
// cell of its own (the own-cell rows) and whose low slots do not: raw bits of the point form on
// running sums that do not start at zero, row counts of every parity, chunks of rows past 64, and
// guard elements on both sides that keep their bits. The own-cell rows must have been taken.
TEST(GridCells, OwnCellRowsEqualThePointFormOnRandomCoarseGrids) {
  std::mt19937_64 rng(77031);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Around the chunk size of 64: 65 leaves a single row for a second chunk, and 130 makes two full
  // chunks and two rows.
  const std::size_t y_counts[] = {1, 2, 3, 5, 9, 33, 64, 65, 130};
  constexpr std::size_t guard = 8;
  const double guard_value = vh_test::from_bits(0x7ff4dead0000beefull);
  struct Cells {
    const char* name;
    GridInstance instance;
    bool avx2;
  };
  const Cells units[] = {{"portable cells", GridInstance::cells, false},
                         {"avx2 cells", GridInstance::cells, true}};
  for (const Cells& u : units) {
    // Passes over just the AVX2 entry, so the portable tables are tested on any processor.
    if (u.avx2 && !vh_test::avx2_available()) continue;
    // Collected over all 60 trials of the unit, because the check after the loop asks whether the
    // own-cell rows occurred at all.
    GridPathCounts counts{};
    for (int trial = 0; trial < 60; ++trial) {
      const std::size_t octaves = 1 + rng() % 6;
      const List list = make_list(list_builder(rng(), octaves, std::ldexp(1.0, -static_cast<int>(rng() % 4)), 0.1));
      // The y step is 1 to 16 in size and goes either way. At input factor 1 neighbouring rows are
      // then at least a cell apart, while at factor 1/8 a step of 4 is half a cell and rows share
      // cells. One list can so hold slots of both kinds.
      Request r{(unit(rng) - 0.5) * 4000.0, (unit(rng) - 0.5) * 400.0, (unit(rng) - 0.5) * 4000.0,
                (unit(rng) - 0.5) * 16.0, (rng() % 2 ? -1.0 : 1.0) * (1.0 + unit(rng) * 15.0),
                (unit(rng) - 0.5) * 16.0, (rng() % 2) ? 1.0 : k_scale, 1 + rng() % 5,
                y_counts[rng() % (sizeof y_counts / sizeof y_counts[0])], 1 + rng() % 5};
      std::vector<double> initial(r.size());
      for (double& v : initial) v = unit(rng) * 2.0 - 1.0;
      // Computed without guards, in plain grid order, from the same starting values that are
      // copied into out.
      const std::vector<double> want = reference_grid(list, r, initial);
      std::vector<double> out(r.size() + 2 * guard, guard_value);
      std::copy(initial.begin(), initial.end(), out.begin() + guard);
      const CountingInstance ci{u.name, u.instance, u.avx2};
      ASSERT_TRUE(run_counting(ci, list, r, out.data() + guard, counts));
      // The back guard starts at guard + r.size(), right after the last sample.
      for (std::size_t i = 0; i < guard; ++i) {
        ASSERT_EQ(bits_of(out[i]), bits_of(guard_value)) << u.name << ", guard before";
        ASSERT_EQ(bits_of(out[guard + r.size() + i]), bits_of(guard_value)) << u.name << ", guard after";
      }
      // Cut down to the samples, so that a reported index counts from the grid's first element and
      // matches want.
      const std::vector<double> got(out.begin() + guard, out.end() - guard);
      const long at = first_difference(got, want);
      ASSERT_EQ(at, -1) << u.name << ", trial " << trial << ", " << describe(r) << ", element " << at;
    }
    // Without this the trials could all match while the rows under test had gone through the
    // shared cell tables.
    EXPECT_GT(taken(counts, GridPath::cell_own_rows), 0u) << u.name;
  }
}

}  // namespace
