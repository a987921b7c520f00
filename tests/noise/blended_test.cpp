/*
 * Checks the blended-noise octave sums, grid drivers, exported function and column cache by
 * comparing their output with a slower definition or with one another, treating any two NaNs as
 * equal in most places. Portable forms are held against the per-point reference on small shapes,
 * and AVX2 forms against portable results, so large shapes need no slow reference. Grids are
 * stored with x outermost, then z, then y, so a column is a run of consecutive values. Path
 * counters from the counting entry points show that the branches a test aims at really ran. Cache
 * tests run on fresh threads because the cache outlives a call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vornhalite/exports.hpp"
#include "noise/blended_support.hpp"
#include "support/painted_stack.hpp"

namespace {

using namespace vh_blended_test;
using vornhalite::noise::blended::BlendedColumnCache;
using vornhalite::noise::blended::BlendedKernel;
namespace portable = vornhalite_native::noise::blended;
namespace avx2 = vornhalite_avx2::noise::blended;
namespace small = vornhalite_avx2_small::noise::blended;

// The tests also use an enumerator's integer value as an index into their own arrays of lists and
// counters. Those arrays put the 8-slot list first, so they depend on main having the value 0.
constexpr BlendedList all_lists[] = {BlendedList::main, BlendedList::minimum,
                                     BlendedList::maximum};

std::size_t slots_of(BlendedList l) { return l == BlendedList::main ? 8 : 16; }
const char* name_of(BlendedList l) {
  return l == BlendedList::main ? "main" : l == BlendedList::minimum ? "minimum" : "maximum";
}

// ---------------------------------------------------------------------------------------------
// Octave sums.

struct SumCase {
  // Names the kind of input and the shape in failure messages.
  std::string what;
  // The three axes hold one input per grid line. The selector and initial vectors hold one value
  // per point, in the order x, then z, then y innermost.
  std::vector<double> x, z, y, selector, initial;
  double smear;
};

// This is also the length that selector and initial must have.
std::size_t points(const SumCase& c) { return c.x.size() * c.y.size() * c.z.size(); }

// Evenly spaced values with optional noise: base -3, step 1, jitter 0 and n 3 give -3, -2, -1. The
// generator is drawn from even when jitter is 0, so changing a jitter does not shift the random
// numbers that later inputs receive.
std::vector<double> axis(std::mt19937_64& rng, std::size_t n, double base, double step,
                         double jitter) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = base + static_cast<double>(i) * step + u(rng) * jitter;
  return v;
}

// Selectors drawn from the bounds of the activity rule, their neighbours, NaN and ordinary
// weights.
std::vector<double> palette_selectors(std::mt19937_64& rng, std::size_t n) {
  // Both signs of zero and the neighbours on either side of 0 and 1 are here because the rule in
  // needs() changes at exactly those values. An implementation that used a strict comparison in
  // place of an inclusive one would differ at 0.0 or 1.0.
  const double palette[] = {0.0,  -0.0, 1.0,  std::nextafter(0.0, -1.0), std::nextafter(0.0, 1.0),
                            std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), qnan, -3.0, 5.0,
                            0.5,  0.25};
  std::vector<double> v(n);
  for (double& s : v) s = palette[rng() % (sizeof palette / sizeof palette[0])];
  return v;
}

// Magnitudes stay between 0.5 and 4 with either sign, so no start value is zero. A kernel that
// overwrote its output, where it has to add to it, would therefore give a different result.
std::vector<double> initial_values(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(0.5, 4.0);
  std::vector<double> v(n);
  for (double& s : v) s = (rng() & 1) ? u(rng) : -u(rng);
  return v;
}

// Builds 90 cases, 18 shapes times 5 kinds of input. The seed is fixed inside the function, so
// every test that calls it sees the same table and a failing case can be found again by its name.
std::vector<SumCase> sum_cases() {
  std::mt19937_64 rng(0xB1E4D);
  struct Shape {
    std::size_t x, y, z;
  };
  // y counts 3 and 65 (no masks), 4 and 64 (masks), products 255 and 256, tile shapes.
  const Shape shapes[] = {{1, 1, 1}, {1, 3, 1}, {2, 3, 3},  {1, 4, 1},  {3, 4, 2},  {1, 64, 1},
                          {2, 64, 2}, {1, 65, 1}, {2, 65, 2}, {3, 17, 5}, {4, 16, 4}, {5, 33, 5},
                          {1, 7, 3}, {3, 8, 1},  {2, 12, 2}, {1, 256, 1}, {16, 16, 16}, {4, 256, 4}};
  std::vector<SumCase> cases;
  for (const Shape& s : shapes) {
    // Coarse world-like inputs, fine inputs (the tile's step test passes at high levels or at
    // every level), inputs at the unwrapped limit, and inputs with a NaN.
    for (int kind = 0; kind < 5; ++kind) {
      SumCase c;
      // 5475.296 is 684.412 * 8, the y multiplier times the smear of usual_config(). It is divided
      // by 1 to 4 to vary it, and kind 3 sets it to zero to cover sums without smear.
      c.smear = kind == 3 ? 0.0 : 5475.296 / (1 + (rng() % 4));
      switch (kind) {
        case 0:
          c.what = "world-like";
          c.x = axis(rng, s.x, -8000.0 * 684.412, 4 * 684.412, 0.0);
          c.z = axis(rng, s.z, 3000.0 * 684.412, 4 * 684.412, 0.0);
          c.y = axis(rng, s.y, -64 * 684.412, 8 * 684.412, 0.0);
          break;
        case 1:
          c.what = "fine";
          c.x = axis(rng, s.x, 10.3, 0.37, 0.01);
          c.z = axis(rng, s.z, -71.6, 0.41, 0.01);
          c.y = axis(rng, s.y, 3.2, 0.05, 0.0);
          break;
        case 2:
          c.what = "unwrapped limit";
          // The axis starts 3 * n below the limit and climbs by 1, so its generated values stay
          // below 16777215. With four values it starts at 16777203 and the last one before
          // replacement is 16777206.
          c.x = axis(rng, s.x, 16777215.0 - 3.0 * static_cast<double>(s.x), 1.0, 0.0);
          // The last x alone lands on the limit or one representable step below it. The kernel
          // choice test expects the limit itself to count as out of range and its lower neighbour
          // as in range.
          c.x.back() = (rng() & 1) ? 16777215.0 : std::nextafter(16777215.0, 0.0);
          c.z = axis(rng, s.z, -16777214.0, 0.5, 0.0);
          c.y = axis(rng, s.y, 1000.0, 0.125, 0.0);
          // The magnitude is what counts, so the negative limit is out of range as well. The
          // values after it move towards zero in steps of 0.5.
          if (rng() & 1) c.z.front() = -16777215.0;
          break;
        case 3:
          c.what = "no smear, integer steps";
          c.x = axis(rng, s.x, -3.0, 1.0, 0.0);
          c.z = axis(rng, s.z, 5.0, 2.0, 0.0);
          c.y = axis(rng, s.y, -2.0, 1.0, 0.0);
          break;
        default:
          c.what = "NaN input";
          c.x = axis(rng, s.x, 100.0, 3.1, 0.0);
          c.z = axis(rng, s.z, 200.0, 2.9, 0.0);
          c.y = axis(rng, s.y, 0.0, 0.2, 0.0);
          // One row index is chosen, and all columns share the y axis, so the NaN meets each
          // column at the same row.
          c.y[rng() % s.y] = qnan;
          break;
      }
      const std::size_t n = points(c);
      // Drawn for every case first. The two blocks below may then replace these selectors, the
      // second one also replacing what the first wrote.
      c.selector = palette_selectors(rng, n);
      // Some cases with long active and inactive stretches (whole columns, single last rows).
      if (rng() % 3 == 0) {
        for (std::size_t col = 0; col < s.x * s.z; ++col) {
          // The pattern is drawn per column, so one grid mixes them. Neighbouring columns can then
          // need quite different rows, which a kernel working on several columns together has to
          // keep apart.
          const int pattern = static_cast<int>(rng() % 4);
          for (std::size_t r = 0; r < s.y; ++r) {
            // A column's rows are adjacent. Each pattern is tuned to one limit list and looks
            // different to the other: in pattern 1 the minimum list needs just the last row, while
            // the maximum list needs all rows because 0.5 and 2.0 are both above 0.
            double& q = c.selector[col * s.y + r];
            if (pattern == 0) q = 0.5;                                 // every row active
            if (pattern == 1) q = (r + 1 == s.y) ? 0.5 : 2.0;          // min: only the last row
            if (pattern == 2) q = (r % 5 == 0) ? 0.5 : -1.0;           // max: sparse rows
            if (pattern == 3) q = (col % 2) ? 2.0 : -2.0;              // whole columns skipped
          }
        }
      }
      // Some grids where no point needs one of the limit lists.
      if (rng() % 6 == 0) {
        // With 1.0 the minimum list is needed nowhere and the maximum list everywhere; with 0.0 it
        // is the other way round. These grids are what makes the no_active counter of the limit
        // lists move.
        const double q = (rng() & 1) ? 1.0 : 0.0;
        for (double& w : c.selector) w = q;
      }
      c.initial = initial_values(rng, n);
      c.what += " " + std::to_string(s.x) + "x" + std::to_string(s.y) + "x" + std::to_string(s.z);
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Runs the plain octave sum of the portable or the AVX2 unit. The output starts as a copy of the
// initial values because the kernels add to what is there and leave skipped points as they were.
std::vector<double> run_plain(BlendedList list, const List& data, const SumCase& c,
                              bool avx2_unit = false) {
  std::vector<double> out = c.initial;
  auto f = avx2_unit ? &avx2::blended_octaves : &portable::blended_octaves;
  // The axes are passed as x, z, y, matching the storage order of the points, and not as x, y, z.
  f(list, data.data(), c.x.data(), c.x.size(), c.z.data(), c.z.size(), c.y.data(), c.smear,
    c.y.size(), c.selector.data(), out.data());
  return out;
}

bool needs(BlendedList list, double q) {
  if (list == BlendedList::minimum) return !(q >= 1.0);
  if (list == BlendedList::maximum) return !(q <= 0.0);
  return true;
}

// Compares by same_value(), so 0.0 and -0.0 differ while two NaNs of different payload agree. It
// stops at the first mismatch to keep the log short.
void expect_same(const std::vector<double>& want, const std::vector<double>& got,
                 const std::string& what) {
  // A failed assertion leaves this helper but not the calling test. The return still matters here,
  // since the loop below would otherwise read past the end of a shorter vector.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!same_value(want[i], got[i])) {
      ADD_FAILURE() << what << ": index " << i << " want " << want[i] << " got " << got[i];
      return;
    }
  }
}

// Rebuilds the expected output point by point with the reference sum, and compares the whole grid,
// so points that should have been skipped are checked too.
TEST(BlendedOctaves, PortableSumsEqualThePerPointDefinition) {
  std::mt19937_64 rng(11);
  // Offsets 1, 3 and 7 place the list bytes at odd positions in their storage, so the kernels must
  // cope with unaligned reads.
  const List lists[] = {random_list(rng, 8, 1), random_list(rng, 16, 3), random_list(rng, 16, 7)};
  for (const SumCase& c : sum_cases()) {
    // Leaves out 5 x 33 x 5 with 825 points and the two shapes of 4096 points. The largest shape
    // kept is 2 x 65 x 2 with 260 points.
    if (points(c) > 600) continue;  // the plain reference is slow; the table has small shapes too
    for (BlendedList list : all_lists) {
      const List& data = lists[static_cast<int>(list)];
      const std::vector<double> got = run_plain(list, data, c);
      // Points that the list does not need keep this start value, which is what the kernel must
      // leave there.
      std::vector<double> want = c.initial;
      const std::size_t yc = c.y.size(), zc = c.z.size();
      for (std::size_t ix = 0; ix < c.x.size(); ++ix)
        for (std::size_t iz = 0; iz < zc; ++iz)
          for (std::size_t iy = 0; iy < yc; ++iy) {
            const std::size_t p = (ix * zc + iz) * yc + iy;
            // The start value goes into the reference sum as its last argument and is not added
            // afterwards. Floating-point addition is not associative, so adding it at the end
            // could round differently and break the bit comparison.
            if (needs(list, c.selector[p]))
              want[p] = ref::octave_sum(data.data(), slots_of(list), c.x[ix], c.y[iy], c.z[iz],
                                        c.smear, want[p]);
          }
      expect_same(want, got, c.what + " " + name_of(list));
    }
  }
}

// Holds three routes against the portable sum: the plain form of the AVX2 unit, the grid form that
// picks its own variant, and the grid form forced into each of the eight variants. Forcing them
// covers combinations that the automatic choice would not take for a given input.
TEST(BlendedOctaves, EveryAvx2VariantEqualsThePortableSum) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(12);
  const List lists[] = {random_list(rng, 8, 1), random_list(rng, 16, 3), random_list(rng, 16, 7)};
  // One set of counters per list, added up over all cases and variants and examined once at the
  // end.
  BlendedPathCounts counts[3] = {};
  for (const SumCase& c : sum_cases()) {
    for (BlendedList list : all_lists) {
      const List& data = lists[static_cast<int>(list)];
      const std::vector<double> want = run_plain(list, data, c);
      const std::string what = c.what + " " + name_of(list);
      expect_same(want, run_plain(list, data, c, true), what + " density form");
      std::vector<double> got = c.initial;
      avx2::blended_octaves_grid(list, data.data(), c.x.data(), c.x.size(), c.z.data(),
                                 c.z.size(), c.y.data(), c.smear, c.y.size(), c.selector.data(),
                                 got.data());
      expect_same(want, got, what + " chosen variant");
      for (unsigned v = 0; v < 8; ++v) {
        // The three bits of v fill the three flags, so v from 0 to 7 covers all combinations.
        // Results must agree whichever combination is forced, since a variant may change the route
        // but not the bits.
        const BlendedKernel k{(v & 4) != 0, (v & 2) != 0, (v & 1) != 0};
        // Must be reset before each variant because the kernels add to the output. Without it the
        // second variant would add its sum on top of the first one's.
        got = c.initial;
        avx2::blended_octaves_grid_with(list, k, data.data(), c.x.data(), c.x.size(), c.z.data(),
                                        c.z.size(), c.y.data(), c.smear, c.y.size(),
                                        c.selector.data(), got.data(),
                                        counts[static_cast<int>(list)]);
        expect_same(want, got, what + " variant " + std::to_string(v));
      }
    }
  }
  // Every variant and slot form was really taken: the main list's slots by the column tile or
  // the listed-row lanes, the limit lists' slots by the lanes; the per-column walk of the plain
  // form never.
  for (BlendedList list : all_lists) {
    SCOPED_TRACE(name_of(list));
    const BlendedPathCounts& n = counts[static_cast<int>(list)];
    // The first flag has no separate form for the main list, which is needed at every point, so
    // its eight forced runs are expected to fill just four counters.
    const int variants = list == BlendedList::main ? 4 : 8;
    for (int v = 0; v < variants; ++v) {
      // The variants' counters lie next to each other, starting at grid_wrap_bytes. Reordering
      // those enumerators would make this loop look at the wrong ones.
      EXPECT_GT(n.taken[static_cast<std::size_t>(BlendedPath::grid_wrap_bytes) + v], 0u) << v;
    }
    EXPECT_GT(taken(n, BlendedPath::lanes_octave), 0u);
    // Compares two booleans, so it demands the column tile for the main list and forbids it for
    // the limit lists in one line.
    EXPECT_EQ(taken(n, BlendedPath::tile_octave) > 0, list == BlendedList::main);
    for (BlendedPath p : {BlendedPath::column_octave, BlendedPath::pair, BlendedPath::run_pair,
                          BlendedPath::run_single, BlendedPath::plain_kernel}) {
      EXPECT_EQ(taken(n, p), 0u) << static_cast<int>(p);
    }
    // Selectors do not apply to the main list, so it can never find a grid without active points.
    // The limit lists meet such grids in the cases filled with 0.0 or 1.0.
    if (list != BlendedList::main) {
      EXPECT_GT(taken(n, BlendedPath::no_active), 0u);
    } else {
      EXPECT_EQ(taken(n, BlendedPath::no_active), 0u);
    }
  }
}

// The listed-row forms (AVX2 grid lanes, portable point walk) against the AVX2 unit's plain
// per-column form they replace, in raw bits, on seeded random shapes, inputs and activity
// patterns (runs, single rows, gaps, four consecutive rows of one cell, columns of other row
// counts), with guard elements on both sides: nothing outside the grid, and no point a limit
// list skips, changes.
TEST(BlendedOctaves, ListedRowFormsEqualThePerColumnFormAndWriteOnlyTheirPoints) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(31);
  const List lists[] = {random_list(rng, 8, 1), random_list(rng, 16, 3), random_list(rng, 16, 7)};
  // Eight doubles before and after the grid, enough to catch a full vector of eight values written
  // on either side.
  constexpr std::size_t guard = 8;
  for (int n = 0; n < 300; ++n) {
    const std::size_t xc = 1 + rng() % 6, yc = 1 + rng() % 70, zc = 1 + rng() % 6;
    if (xc * yc * zc > 4096) continue;
    const std::size_t total = xc * yc * zc;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Steps from well below one lattice cell per row to many cells per row, at world-like and
    // small coordinates, wrapped or not.
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 16) - 4);
    // The larger range reaches 3.0e7 in magnitude, beyond the limit of 16777215 for unwrapped
    // input, so the rounds fall on both sides of that limit. The z axis starts at the negated
    // value and y at half of it.
    const double base = (rng() & 1) ? 3.0e7 * u(rng) : 2000.0 * u(rng);
    const std::vector<double> x = axis(rng, xc, base, 2.9 * scale, 0.3 * scale);
    const std::vector<double> z = axis(rng, zc, -base, 3.3 * scale, 0.3 * scale);
    const std::vector<double> y = axis(rng, yc, 0.5 * base, 1.7 * scale, 0.0);
    const double smear = (rng() % 4 == 0) ? 0.0 : 5475.296 / (1 + rng() % 8);
    std::vector<double> selector(total);
    const int pattern = static_cast<int>(rng() % 3);
    for (std::size_t i = 0; i < total; ++i) {
      const double r = u(rng);
      // Pattern 0 spreads selectors over -3 to 3. Pattern 1 gives the minimum list long active
      // runs with gaps, since about 85 percent of the points get 0.5. Pattern 2 stays between -0.2
      // and 0.1, where the minimum list needs every point and the maximum list about a quarter.
      selector[i] = pattern == 0 ? r * 3.0 : pattern == 1 ? (r < 0.7 ? 0.5 : 5.0) : r * 0.2 - 0.1;
    }
    for (BlendedList list : all_lists) {
      SCOPED_TRACE(std::to_string(n) + " " + name_of(list) + " " + std::to_string(xc) + "x" +
                   std::to_string(yc) + "x" + std::to_string(zc));
      const List& data = lists[static_cast<int>(list)];
      std::vector<double> initial(total + 2 * guard);
      // These are signalling NaNs: the exponent is all ones and the quiet bit is clear, and the 44
      // random low bits never reach that bit. Arithmetic on such a value sets the quiet bit, so
      // even adding 0.0 to a guard element shows in its raw bits.
      for (double& v : initial) v = vh_test::from_bits(0x7ff4000000000000ull | (rng() >> 20));
      // Replaces the NaNs inside the grid with ordinary start values, which leaves them just in
      // the two guard areas.
      for (std::size_t i = 0; i < total; ++i) initial[guard + i] = u(rng);
      std::vector<double> want = initial;
      // The output pointer starts after the front guard, so a write at a small negative index
      // lands in checked memory.
      avx2::blended_octaves(list, data.data(), x.data(), xc, z.data(), zc, y.data(), smear, yc,
                            selector.data(), want.data() + guard);
      std::vector<double> grid = initial;
      avx2::blended_octaves_grid(list, data.data(), x.data(), xc, z.data(), zc, y.data(), smear,
                                 yc, selector.data(), grid.data() + guard);
      std::vector<double> plain = initial;
      portable::blended_octaves(list, data.data(), x.data(), xc, z.data(), zc, y.data(), smear,
                                yc, selector.data(), plain.data() + guard);
      // First establishes that the per-column form writes no point it should skip and nothing
      // outside the grid. The equality checks in the next loop then carry this over to the other
      // two forms.
      for (std::size_t i = 0; i < initial.size(); ++i) {
        const bool inside = i >= guard && i < guard + total;
        // The test for being inside has to come first. For an element of the front guard, i -
        // guard would wrap to a huge unsigned index.
        if (!inside || !needs(list, selector[i - guard])) {
          ASSERT_EQ(vh_test::bits_of(want[i]), vh_test::bits_of(initial[i])) << i;
        }
      }
      for (std::size_t i = 0; i < initial.size(); ++i) {
        // Compares raw bits without the NaN allowance of same_value(), so the NaN payloads in the
        // guards have to match as well.
        ASSERT_EQ(vh_test::bits_of(grid[i]), vh_test::bits_of(want[i])) << "grid form, " << i;
        ASSERT_EQ(vh_test::bits_of(plain[i]), vh_test::bits_of(want[i])) << "portable, " << i;
      }
    }
  }
}

// Pins the thresholds of the automatic choice for the minimum list: masks at 4 and 64 rows but not
// at 3 or 65, pairs at 256 points but not at 255, and in_range just below a magnitude of 16777215
// but not at it.
TEST(BlendedOctaves, KernelChoiceFollowsRowsPointsAndInputRange) {
  VH_REQUIRE_AVX2();
  struct Case {
    std::size_t x, y, z;
    double edge;  // the last x input
    bool masks, pairs, in_range;
  };
  // Neighbouring entries differ around one threshold: 3 x 17 x 5 holds 255 points and 4 x 16 x 4
  // holds 256. The last entry has pairs without masks, as its 256 points are all rows of one
  // column.
  const Case cases[] = {
      {1, 3, 1, 1.0, false, false, true},   {1, 4, 1, 1.0, true, false, true},
      {1, 64, 1, 1.0, true, false, true},   {1, 65, 1, 1.0, false, false, true},
      {3, 17, 5, 1.0, true, false, true},   {4, 16, 4, 1.0, true, true, true},
      {4, 16, 4, std::nextafter(16777215.0, 0.0), true, true, true},
      {4, 16, 4, 16777215.0, true, true, false},
      {4, 16, 4, -16777215.0, true, true, false},
      {4, 16, 4, qnan, true, true, false},
      {1, 256, 1, 1.0, false, true, true},
  };
  for (const Case& c : cases) {
    std::vector<double> x(c.x, 0.5), y(c.y, 0.25), z(c.z, 0.75);
    // The other inputs stay small, so the range result depends on this single value. It is the
    // last one, so a scan that ended one element early would miss it.
    x.back() = c.edge;
    const BlendedKernel k = avx2::choose_blended_kernel(BlendedList::minimum, x.data(), c.x,
                                                       z.data(), c.z, y.data(), c.y);
    EXPECT_EQ(k.masks, c.masks) << c.x << "x" << c.y << "x" << c.z;
    EXPECT_EQ(k.pairs, c.pairs) << c.x << "x" << c.y << "x" << c.z;
    EXPECT_EQ(k.in_range, c.in_range) << c.edge;
    // The same axes for the main list must not give masks even at 4 to 64 rows, as that list has
    // no rows to leave out.
    const BlendedKernel m = avx2::choose_blended_kernel(BlendedList::main, x.data(), c.x,
                                                       z.data(), c.z, y.data(), c.y);
    EXPECT_FALSE(m.masks);
  }
}

// Uses a list that turns any sum it touches into NaN. Rows that need it must become NaN and all
// others must keep their start bits, which catches a kernel that computes a term for a skipped row
// and stores it.
TEST(BlendedOctaves, AListThatIsNotNeededIsNeverRead) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(13);
  // Every origin NaN: any term computed from this list is NaN, so a single stored term shows.
  vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, 16, 0.0);
  for (auto& s : b.slots) s.origin[0] = s.origin[1] = s.origin[2] = qnan;
  const List poisoned = make_list(b, 2);
  for (const SumCase& c : sum_cases()) {
    for (BlendedList list : {BlendedList::minimum, BlendedList::maximum}) {
      // Mixed weights: the rows that need the list turn NaN, every other row keeps its bits.
      std::vector<double> selector = c.selector;
      // NaN selectors become 0.5, which needs() answers in the same way for both limit lists. The
      // set of needed rows stays as it was.
      for (double& q : selector) {
        if (std::isnan(q)) q = 0.5;
      }
      // The exact bound at which the list stops being needed, so the grid filled with it also
      // tests that the bound itself is excluded.
      const double skip = list == BlendedList::minimum ? 1.0 : 0.0;
      std::vector<double> all_skipped(selector.size(), skip);
      for (const std::vector<double>* sel : {&selector, &all_skipped}) {
        // Values 0 to 7 force the AVX2 variants and 8 stands for the portable sum, so all nine
        // share the same checks.
        for (unsigned v = 0; v < 9; ++v) {
          std::vector<double> out = c.initial;
          BlendedPathCounts counts{};
          if (v == 8) {
            portable::blended_octaves(list, poisoned.data(), c.x.data(), c.x.size(), c.z.data(),
                                      c.z.size(), c.y.data(), c.smear, c.y.size(), sel->data(),
                                      out.data());
          } else {
            avx2::blended_octaves_grid_with(list, {(v & 4) != 0, (v & 2) != 0, (v & 1) != 0},
                                            poisoned.data(), c.x.data(), c.x.size(), c.z.data(),
                                            c.z.size(), c.y.data(), c.smear, c.y.size(),
                                            sel->data(), out.data(), counts);
          }
          for (std::size_t p = 0; p < out.size(); ++p) {
            // The initial values are finite, so a NaN here can only have come in through the list
            // or through a NaN y input.
            if (needs(list, (*sel)[p])) {
              ASSERT_TRUE(std::isnan(out[p])) << c.what << " point " << p;
            } else {
              ASSERT_EQ(vh_test::bits_of(out[p]), vh_test::bits_of(c.initial[p]))
                  << c.what << " " << name_of(list) << " variant " << v << " point " << p;
            }
          }
        }
      }
    }
  }
}

// Covers lists whose last slot or whose slots altogether are absent, where a loop over the slots
// could stop early or read the wrong one.
TEST(BlendedOctaves, TopSlotAbsentAndNoSlotAtAll) {
  std::mt19937_64 rng(14);
  vh_test::OctaveListBuilder b = vh_test::random_octave_list(rng, 16, 0.0);
  std::vector<double> x = {0.3, 1.7}, z = {2.2}, y = {0.1, 0.4, 0.9, 5.5};
  // Two x, one z and four y inputs give eight points, and 0.5 makes the minimum list needed at all
  // of them.
  std::vector<double> sel(8, 0.5);
  auto sum = [&](const vh_test::OctaveListBuilder& lb) {
    const List l = make_list(lb, 0);
    std::vector<double> out(8, 0.0);
    portable::blended_octaves(BlendedList::minimum, l.data(), x.data(), 2, z.data(), 1, y.data(),
                              3.0, 4, sel.data(), out.data());
    return out;
  };
  // Zero permutation-free contribution: a slot whose term is forced to zero is the same as an
  // absent slot only through the weights, so compare against the reference instead.
  vh_test::OctaveListBuilder top_absent = b;
  // Slots count from 0, so 15 is the last of the 16.
  top_absent.slots[15].active = 0;
  const std::vector<double> got = sum(top_absent);
  const List l = make_list(top_absent, 0);
  for (std::size_t ix = 0; ix < 2; ++ix)
    for (std::size_t iy = 0; iy < 4; ++iy)
      EXPECT_EQ(vh_test::bits_of(got[ix * 4 + iy]),
                vh_test::bits_of(ref::octave_sum(l.data(), 16, x[ix], y[iy], z[0], 3.0)));
  vh_test::OctaveListBuilder none = b;
  // With no slot present nothing may be added, so the output has to keep the exact bits of 0.0; a
  // result of -0.0 would fail.
  for (auto& s : none.slots) s.active = 0;
  for (double v : sum(none)) EXPECT_EQ(vh_test::bits_of(v), vh_test::bits_of(0.0));
}

// ---------------------------------------------------------------------------------------------
// Drivers.

struct Drivers {
  // Built from the seed in the constructor and shared by all entry points, so that they read the
  // same bytes.
  Lists lists;
  explicit Drivers(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    lists = random_lists(rng);
  }
  using Grid = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                        const BlendedNoiseConfig*, std::int32_t, std::int32_t, std::int32_t,
                        std::int32_t, std::int32_t, std::int32_t, std::size_t, std::size_t,
                        std::size_t, double*, std::size_t) noexcept;
  // Runs one grid driver. The output starts at -7.5, so an element the driver fails to write
  // stands out in a comparison. The count handed over is r.size() even when extra elements are
  // asked for, so a driver is not told about those.
  std::vector<double> run(Grid f, const Request& r, std::size_t extra = 0) const {
    std::vector<double> out(r.size() + extra, -7.5);
    f(lists.min.data(), lists.max.data(), lists.main.data(), &r.config, r.base[0], r.base[1],
      r.base[2], r.step[0], r.step[1], r.step[2], r.count[0], r.count[1], r.count[2], out.data(),
      r.size());
    return out;
  }
  // The exported function receives no output count, so the vector has to be sized for the full
  // grid before the call.
  std::vector<double> exported(const Request& r) const {
    std::vector<double> out(r.size(), -7.5);
    vornhalite_blended_noise_grid_avx2(lists.min.data(), lists.max.data(), lists.main.data(),
                                       &r.config, r.base[0], r.base[1], r.base[2], r.step[0],
                                       r.step[1], r.step[2], r.count[0], r.count[1], r.count[2],
                                       out.data());
    return out;
  }
  // Computes one point through the small unit, which has no grid, step or count arguments.
  double point(const BlendedNoiseConfig& c, std::int32_t x, std::int32_t y, std::int32_t z) const {
    double v = -7.5;
    small::blended_noise_point(lists.min.data(), lists.max.data(), lists.main.data(), &c, x, y, z,
                               &v);
    return v;
  }
};

// Evaluates the definition at each point and stores it in the drivers' order. In a 5 x 33 x 5 grid
// the point ix 1, iy 2, iz 3 lands at (1 * 5 + 3) * 33 + 2 = 266. Coordinates go through
// wrapped(), so they pass the 32-bit limits as the drivers' must.
std::vector<double> reference_grid(const Lists& l, const Request& r) {
  std::vector<double> out(r.size());
  for (std::size_t ix = 0; ix < r.count[0]; ++ix)
    for (std::size_t iz = 0; iz < r.count[2]; ++iz)
      for (std::size_t iy = 0; iy < r.count[1]; ++iy)
        out[(ix * r.count[2] + iz) * r.count[1] + iy] =
            ref::blended(l, r.config, wrapped(r.base[0], ix, r.step[0]),
                         wrapped(r.base[1], iy, r.step[1]), wrapped(r.base[2], iz, r.step[2]));
  return out;
}

// Gives 30 requests, ten shapes with three configurations each. No shape exceeds 256 along an axis
// or 4096 points in all, so the drivers are expected to handle each one without splitting; a
// larger shape here would break the split_chunk check of the instance test.
std::vector<Request> driver_requests(std::mt19937_64& rng) {
  std::vector<Request> rs;
  const std::size_t shapes[][3] = {{1, 1, 1},  {5, 33, 5},  {4, 256, 4}, {16, 16, 16},
                                   {1, 256, 1}, {256, 16, 1}, {3, 9, 2},   {2, 65, 3},
                                   {4, 8, 4},  {1, 4, 1}};
  std::uniform_int_distribution<std::int32_t> base(-30000000, 30000000);
  for (const auto& s : shapes) {
    for (int k = 0; k < 3; ++k) {
      Request r;
      // The third configuration has small multipliers and no smear. Together with its steps of 1
      // below, it moves the inputs slowly from row to row: 0.0625 per step in y, against 684.412 *
      // 8 for the usual one.
      r.config = k == 0   ? usual_config()
                 : k == 1 ? usual_config(0.25, 0.125, 4.0)
                          : BlendedNoiseConfig{0.75, 0.0625, 2.5, 3.0, 0.0};
      r.base[0] = base(rng);
      // From -256 to 255. The modulo is taken on the unsigned value and shifted afterwards, so it
      // cannot go wrong with a negative operand.
      r.base[1] = static_cast<std::int32_t>(rng() % 512) - 256;
      r.base[2] = base(rng);
      r.step[0] = k == 2 ? 1 : 4;
      r.step[1] = k == 2 ? 1 : 8;
      r.step[2] = k == 2 ? 1 : 4;
      for (int a = 0; a < 3; ++a) r.count[a] = s[a];
      rs.push_back(r);
    }
  }
  return rs;
}

// Compares the portable driver with the definition, then recomputes selectors to show that the
// chosen inputs reach all parts of the blend.
TEST(BlendedDriver, PortableDriverEqualsThePerPointDefinition) {
  Drivers d(21);
  std::mt19937_64 rng(22);
  std::size_t below = 0, above = 0, between = 0;
  for (const Request& r : driver_requests(rng)) {
    // Keeps the slow reference affordable; the largest shape left is 1 x 256 x 1.
    if (r.size() > 300) continue;
    const std::vector<double> want = reference_grid(d.lists, r);
    expect_same(want, d.run(&portable::blended_noise_grid_impl, r), "portable");
    for (std::size_t ix = 0; ix < r.count[0]; ++ix)
      for (std::size_t iz = 0; iz < r.count[2]; ++iz) {
        const BlendedNoiseConfig& c = r.config;
        const double lx = wrapped(r.base[0], ix, r.step[0]) * c.xz_multiplier;
        const double lz = wrapped(r.base[2], iz, r.step[2]) * c.xz_multiplier;
        const double ly = r.base[1] * c.y_multiplier;
        // Repeats the selector formula at the first row of each column: a main sum of -10 gives 0,
        // 0 gives 0.5 and 10 gives 1. Sums beyond 10 in magnitude thus fall outside 0 to 1 and use
        // a single limit list. The main inputs are divided by the factors, and so is the smear.
        const double q = (ref::octave_sum(d.lists.main.data(), 8, lx / c.xz_factor,
                                          ly / c.y_factor, lz / c.xz_factor,
                                          c.y_multiplier * c.smear_scale_multiplier / c.y_factor) /
                              10.0 +
                          1.0) *
                         0.5;
        (q < 0.0 ? below : q > 1.0 ? above : between) += 1;
      }
  }
  // The inputs reach all three arms of the blend.
  EXPECT_GT(below, 0u);
  EXPECT_GT(above, 0u);
  EXPECT_GT(between, 0u);
}

// Holds the AVX2 instances and the export to the portable driver's bits, including the large
// shapes that the reference test leaves out.
TEST(BlendedDriver, EveryInstanceGivesTheSameBits) {
  VH_REQUIRE_AVX2();
  Drivers d(23);
  std::mt19937_64 rng(24);
  BlendedPathCounts counts{};
  for (const Request& r : driver_requests(rng)) {
    const std::vector<double> want = d.run(&portable::blended_noise_grid_impl, r);
    expect_same(want, d.run(&avx2::blended_noise_grid_impl, r), "density instance");
    expect_same(want, d.run(&avx2::blended_noise_grid_variants, r), "grid instance");
    expect_same(want, d.exported(r), "export");
    std::vector<double> out(r.size());
    // The first argument picks the grid variants, as opposed to the plain kernels. The counters
    // add up over all requests.
    avx2::blended_noise_grid_counting(true, d.lists.min.data(), d.lists.max.data(),
                                      d.lists.main.data(), &r.config, r.base[0], r.base[1],
                                      r.base[2], r.step[0], r.step[1], r.step[2], r.count[0],
                                      r.count[1], r.count[2], out.data(), r.size(), counts);
    expect_same(want, out, "grid instance, counting");
  }
  EXPECT_GT(taken(counts, BlendedPath::direct), 0u);
  EXPECT_EQ(taken(counts, BlendedPath::split_chunk), 0u);
  // Stays zero because the variants were asked for; a nonzero count would mean that the driver
  // fell back to the plain kernel.
  EXPECT_EQ(taken(counts, BlendedPath::plain_kernel), 0u);
  // Needs limit-list inputs within the unwrapped range on a masked shape of at least 256 points. A
  // coordinate of 20000000 times the 0.75 of the third configuration is 15000000, below 16777215,
  // while the usual multiplier would put it far above.
  EXPECT_GT(taken(counts, BlendedPath::masked_range_pairs), 0u);
}

TEST(BlendedDriver, EdgeConfigurations) {
  Drivers d(25);
  struct Case {
    const char* what;
    BlendedNoiseConfig config;
    // When false, nothing is claimed about NaN; the result is still compared with the reference.
    bool all_nan;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN xz_factor makes the main inputs NaN. Dividing by a zero y_factor gives an infinity, or
  // NaN at row 5, where y is -40 + 5 * 8 = 0. Both cases must come out as NaN throughout.
  const Case cases[] = {
      {"NaN xz_factor", {684.412, 684.412, qnan, 160.0, 8.0}, true},
      {"zero y_factor", {684.412, 684.412, 80.0, 0.0, 8.0}, true},
      {"infinite y_multiplier", {684.412, inf, 80.0, 160.0, 8.0}, false},
      {"no smear", {684.412, 684.412, 80.0, 160.0, 0.0}, false},
      {"negative zero smear", {684.412, 684.412, 80.0, 160.0, -0.0}, false},
      {"NaN smear", {684.412, 684.412, 80.0, 160.0, qnan}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r{c.config, {12, -40, 77}, {4, 8, 4}, {3, 9, 2}};
    const std::vector<double> got = d.run(&portable::blended_noise_grid_impl, r);
    expect_same(reference_grid(d.lists, r), got, c.what);
    if (c.all_nan) {
      for (double v : got) EXPECT_TRUE(std::isnan(v));
    }
    // Asks at run time and does not skip the test, so the portable part still runs on a machine
    // without AVX2.
    if (vh_test::avx2_available()) {
      expect_same(got, d.run(&avx2::blended_noise_grid_variants, r), "grid instance");
      expect_same(got, d.exported(r), "export");
    }
  }
}

// The portable octave sums walk the rows each column needs, point by point, wherever every
// adjusted y is finite (a gradient without y then adds a zero); an infinite smear makes them NaN
// and the slot goes to the cell tables. Both give the definition's bits.
TEST(BlendedDriver, PortableSlotsTakeTheRowWalkWhereEveryYIsFinite) {
  Drivers d(29);
  struct Case {
    const char* what;
    BlendedNoiseConfig config;
    // True when the row walk is expected to take all slots, false when the cell tables are.
    bool rows;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"usual", usual_config(), true},
      {"fine steps", usual_config(0.01, 0.002), true},
      {"infinite smear", {684.412, 684.412, 80.0, 160.0, inf}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Request r{c.config, {-3000, -64, 9000}, {4, 8, 4}, {3, 11, 4}};
    std::vector<double> got(r.size());
    BlendedPathCounts counts{};
    // The first argument is false because the row walk and the cell tables belong to the plain
    // form.
    portable::blended_noise_grid_counting(false, d.lists.min.data(), d.lists.max.data(),
                                          d.lists.main.data(), &r.config, r.base[0], r.base[1],
                                          r.base[2], r.step[0], r.step[1], r.step[2], r.count[0],
                                          r.count[1], r.count[2], got.data(), r.size(), counts);
    expect_same(reference_grid(d.lists, r), got, c.what);
    // This check and the next together demand that one route was used and the other never, so a
    // driver mixing the two within one request would fail.
    EXPECT_EQ(taken(counts, BlendedPath::rows_octave) > 0, c.rows);
    EXPECT_EQ(taken(counts, BlendedPath::cells_octave) > 0, !c.rows);
  }
}

// Selectors exactly at 0 and 1 are exercised on the octave sums above (their palette); here the
// driver's blend of a selector of 0.5 (no main slot present) and of NaN selectors.
TEST(BlendedDriver, AbsentAndNaNMainListsBlendAsDefined) {
  Drivers d(26);
  Request r{usual_config(), {0, 0, 0}, {4, 8, 4}, {2, 4, 2}};
  // Clears the presence bytes of the eight main slots. They follow a 16-byte head and 32 bytes per
  // slot, so they are bytes 272 to 279. With no slot present the main sum is 0 and the selector (0
  // / 10 + 1) * 0.5 = 0.5.
  for (std::size_t k = 0; k < 8; ++k) d.lists.main.data()[16 + 32 * 8 + k] = 0;
  std::vector<double> got = d.run(&portable::blended_noise_grid_impl, r);
  expect_same(reference_grid(d.lists, r), got, "main list absent");
  // NaN origins in the main list make every selector NaN: both limit lists run, outputs NaN.
  const double n = qnan;
  for (std::size_t k = 0; k < 8; ++k) {
    d.lists.main.data()[16 + 32 * 8 + k] = 1;
    // The origins start after the head and 8 bytes per slot, at byte 80, with three doubles per
    // slot; this sets the first of the three. The copy goes through memcpy because the main list
    // starts one byte into its storage, where a double cannot be written directly.
    std::memcpy(d.lists.main.data() + 16 + 8 * 8 + 24 * k, &n, 8);
  }
  got = d.run(&portable::blended_noise_grid_impl, r);
  for (double v : got) EXPECT_TRUE(std::isnan(v));
}

// Computes one point alone and looks it up in grids of several shapes that contain it, so neither
// the position in a grid nor a split may influence a value.
TEST(BlendedDriver, SinglePointEqualsEveryGridHoldingThePoint) {
  VH_REQUIRE_AVX2();
  Drivers d(27);
  std::mt19937_64 rng(28);
  const BlendedNoiseConfig config = usual_config();
  // A point inside a 5 x 33 x 5 grid, a 16 x 16 x 17 split grid and a 1 x 300 x 1 split column.
  for (int n = 0; n < 12; ++n) {
    const Request grid{config,
                       {static_cast<std::int32_t>(rng() % 100000) - 50000,
                        static_cast<std::int32_t>(rng() % 300) - 150,
                        static_cast<std::int32_t>(rng() % 100000) - 50000},
                       {4, 8, 4},
                       {5, 33, 5}};
    const std::vector<double> small_grid = d.run(&avx2::blended_noise_grid_variants, grid);
    // 16 x 16 x 17 is 4352 points, more than the 4096 that are handled at once, so this request is
    // split.
    const Request split{config, {grid.base[0], grid.base[1], grid.base[2]}, {4, 8, 4},
                        {16, 16, 17}};
    const std::vector<double> big = d.run(&avx2::blended_noise_grid_variants, split);
    const Request column{config, {grid.base[0], grid.base[1], grid.base[2]}, {4, 8, 4},
                         {1, 300, 1}};
    const std::vector<double> tall = d.run(&portable::blended_noise_grid_impl, column);
    // The indices have to fit both grids: x and z stay below the 5 of the first, and y below the
    // 16 rows of the second.
    const std::size_t ix = rng() % 5, iy = rng() % 16, iz = rng() % 5;
    const std::int32_t x = wrapped(grid.base[0], ix, 4), y = wrapped(grid.base[1], iy, 8),
                       z = wrapped(grid.base[2], iz, 4);
    const double p = d.point(config, x, y, z);
    // With one sample per axis the steps do not matter, so an odd value such as 9 must have no
    // effect.
    const Request one{config, {x, y, z}, {9, 9, 9}, {1, 1, 1}};
    EXPECT_TRUE(same_value(p, d.run(&portable::blended_noise_grid_impl, one)[0]));
    EXPECT_TRUE(same_value(p, d.run(&avx2::blended_noise_grid_impl, one)[0]));
    EXPECT_TRUE(same_value(p, ref::blended(d.lists, config, x, y, z)));
    EXPECT_TRUE(same_value(p, small_grid[(ix * 5 + iz) * 33 + iy]));
    // The same point has another index here because this grid has 17 z lines of 16 rows.
    EXPECT_TRUE(same_value(p, big[(ix * 17 + iz) * 16 + iy]));
    // The column's rows 256 and later come from its second chunk.
    const std::size_t row = 256 + rng() % 44;
    EXPECT_TRUE(same_value(d.point(config, grid.base[0], wrapped(grid.base[1], row, 8),
                                   grid.base[2]),
                           tall[row]));
    // The tall column stands at the grid's base x and z, so it holds the point only when both
    // indices are 0.
    if (ix == 0 && iz == 0) EXPECT_TRUE(same_value(p, tall[iy]));
  }
}

// Checks that a split request gives the same values as its columns computed one by one, and that
// it is cut into the expected number of pieces.
TEST(BlendedDriver, SplitRequestsEqualTheirColumns) {
  VH_REQUIRE_AVX2();
  Drivers d(29);
  const BlendedNoiseConfig config = usual_config(0.5, 0.25, 8.0);
  struct Case {
    std::size_t count[3];
    // One piece per column and started block of 256 rows. 2 x 513 x 1 has two columns of 256 + 256
    // + 1 rows, hence 6.
    std::uint64_t chunks;
  };
  // The last shape holds just 600 points, yet its 300 columns along x are enough to make it split.
  const Case cases[] = {{{16, 16, 17}, 272}, {{1, 300, 1}, 2}, {{1, 257, 1}, 2}, {{2, 513, 1}, 6},
                        {{300, 1, 2}, 600}};
  for (const Case& c : cases) {
    const Request r{config, {-1000, 37, 2000}, {3, 5, -7}, {c.count[0], c.count[1], c.count[2]}};
    for (bool variants : {false, true}) {
      std::vector<double> out(r.size(), -7.5);
      BlendedPathCounts counts{};
      (variants ? avx2::blended_noise_grid_counting : portable::blended_noise_grid_counting)(
          variants, d.lists.min.data(), d.lists.max.data(), d.lists.main.data(), &config,
          r.base[0], r.base[1], r.base[2], r.step[0], r.step[1], r.step[2], r.count[0],
          r.count[1], r.count[2], out.data(), r.size(), counts);
      EXPECT_EQ(taken(counts, BlendedPath::split_chunk), c.chunks);
      // Each column on its own, as one direct request.
      for (std::size_t ix = 0; ix < r.count[0]; ++ix)
        for (std::size_t iz = 0; iz < r.count[2]; ++iz) {
          const Request col{config,
                            {wrapped(r.base[0], ix, r.step[0]), r.base[1],
                             wrapped(r.base[2], iz, r.step[2])},
                            {r.step[0], r.step[1], r.step[2]},
                            {1, r.count[1], 1}};
          std::vector<double> want;
          // A column of up to 256 rows is one direct request. A taller one would itself be split,
          // so its values are taken point by point to stay independent of the splitting.
          if (r.count[1] <= 256) {
            want = d.run(&portable::blended_noise_grid_impl, col);
          } else {
            for (std::size_t iy = 0; iy < r.count[1]; ++iy)
              want.push_back(d.point(config, col.base[0], wrapped(r.base[1], iy, r.step[1]),
                                     col.base[2]));
          }
          // Cuts one column out of the grid, which works as a plain range because the rows of a
          // column are adjacent.
          const std::vector<double> got(out.begin() + (ix * r.count[2] + iz) * r.count[1],
                                        out.begin() + (ix * r.count[2] + iz + 1) * r.count[1]);
          expect_same(want, got, "column");
        }
    }
  }
}

// Coordinates have to wrap as 32-bit two's complement. The expected values come from wrapped(),
// which computes in unsigned arithmetic because signed overflow is undefined.
TEST(BlendedDriver, CoordinatesWrapAtTheIntLimits) {
  Drivers d(30);
  const BlendedNoiseConfig config = usual_config(1.0 / 4096, 1.0 / 4096, 8.0);
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  // The second request visits max - 1, max and min along x, and min + 1, min and max along z. The
  // third visits min, -1 and max - 1 on each axis. In the last, y starts at 2^30 with steps of
  // 2^30, so its fifth sample is back at the first.
  const Request cases[] = {
      {config, {0, max, 0}, {1, 1, 1}, {1, 2, 1}},
      {config, {max - 1, 5, min + 1}, {1, 3, -1}, {3, 4, 3}},
      {config, {min, min, min}, {max, max, max}, {3, 3, 3}},
      {config, {-5, 1 << 30, 7}, {1 << 29, 1 << 30, -(1 << 30)}, {4, 5, 4}},
  };
  for (const Request& r : cases) {
    const std::vector<double> got = d.run(&portable::blended_noise_grid_impl, r);
    expect_same(reference_grid(d.lists, r), got, "portable");
    if (vh_test::avx2_available()) {
      expect_same(got, d.run(&avx2::blended_noise_grid_variants, r), "grid instance");
      expect_same(got, d.exported(r), "export");
      for (std::size_t ix = 0; ix < r.count[0]; ++ix)
        for (std::size_t iz = 0; iz < r.count[2]; ++iz)
          for (std::size_t iy = 0; iy < r.count[1]; ++iy)
            EXPECT_TRUE(same_value(
                got[(ix * r.count[2] + iz) * r.count[1] + iy],
                d.point(config, wrapped(r.base[0], ix, r.step[0]), wrapped(r.base[1], iy, r.step[1]),
                        wrapped(r.base[2], iz, r.step[2]))));
    }
  }
  // Base INT_MAX with step 1: the second sample is at INT_MIN.
  const std::vector<double> two = d.run(&portable::blended_noise_grid_impl, cases[0]);
  // Asks for INT_MIN directly, so this check does not depend on the wrapped() helper that the
  // reference uses.
  const std::vector<double> at_min =
      d.run(&portable::blended_noise_grid_impl, Request{config, {0, min, 0}, {1, 1, 1}, {1, 1, 1}});
  EXPECT_TRUE(same_value(two[1], at_min[0]));
}

// An output count that does not match the grid: the driver computes nothing rather than write past
// the output or its fixed working arrays, and a larger output gets exactly the grid.
TEST(BlendedDriver, AnOutputCountOtherThanTheGridNeverOverruns) {
  Drivers d(31);
  const BlendedNoiseConfig config = usual_config();
  struct Case {
    std::size_t count[3];
    std::size_t values_count;
    // Whether the grid fits the given count and has points at all, so that values are expected.
    bool computed;
  };
  // Multiplying this by 4 * 4 overflows size_t, so the driver cannot rely on a plain product of
  // the counts to decide whether the grid fits.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  const Case cases[] = {
      {{16, 16, 16}, 100, false},  {{256, 256, 256}, 1, false},   {{16, 16, 17}, 4096, false},
      {{1, 300, 1}, 299, false},   {{huge, 4, 4}, 64, false},     {{8, 8, 8}, 4096, true},
      {{4, 5, 6}, 121, true},      {{16, 16, 17}, 5000, true},    {{0, 4, 4}, 4096, false},
  };
  constexpr std::size_t guard = 64;
  for (const Case& c : cases) {
    // Instance 0 is the portable driver, 1 the AVX2 density form and 2 the AVX2 grid form.
    for (int instance = 0; instance < 3; ++instance) {
      if (instance > 0 && !vh_test::avx2_available()) continue;
      SCOPED_TRACE(std::to_string(c.count[0]) + "x" + std::to_string(c.count[1]) + "x" +
                   std::to_string(c.count[2]) + " into " + std::to_string(c.values_count) +
                   " instance " + std::to_string(instance));
      const std::size_t room = c.values_count < 8192 ? c.values_count : 8192;
      // The tail of 64 elements lies beyond the count the driver is told, and the fill value makes
      // any write into it visible.
      std::vector<double> buffer(room + guard, -9.25);
      BlendedPathCounts counts{};
      auto f = instance == 0 ? portable::blended_noise_grid_counting
                             : avx2::blended_noise_grid_counting;
      if (instance == 1) {
        // The density instance has no counting form; it takes the same path rules.
        avx2::blended_noise_grid_impl(d.lists.min.data(), d.lists.max.data(), d.lists.main.data(),
                                      &config, 1, 2, 3, 4, 8, 4, c.count[0], c.count[1],
                                      c.count[2], buffer.data(), c.values_count);
      } else {
        f(instance == 2, d.lists.min.data(), d.lists.max.data(), d.lists.main.data(), &config, 1,
          2, 3, 4, 8, 4, c.count[0], c.count[1], c.count[2], buffer.data(), c.values_count,
          counts);
      }
      // Zero for a refused grid, so the loop below then requires the whole buffer to be untouched.
      const std::size_t total = c.computed ? c.count[0] * c.count[1] * c.count[2] : 0;
      // For 4 x 5 x 6 into 121 this starts at element 120, so the one spare element the driver
      // knows about must keep its fill value, as must the 64 after it.
      for (std::size_t i = total; i < buffer.size(); ++i) {
        ASSERT_EQ(vh_test::bits_of(buffer[i]), vh_test::bits_of(-9.25)) << i;
      }
      if (c.computed) {
        const Request r{config, {1, 2, 3}, {4, 8, 4}, {c.count[0], c.count[1], c.count[2]}};
        const std::vector<double> want = d.run(&portable::blended_noise_grid_impl, r);
        expect_same(want, std::vector<double>(buffer.begin(), buffer.begin() + total), "grid");
      } else if (instance != 1 && c.count[0] != 0) {
        EXPECT_EQ(taken(counts, BlendedPath::refused), 1u);
        EXPECT_EQ(taken(counts, BlendedPath::direct), 0u);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The export's column cache.

struct CacheRun {
  // Held by reference, so the Drivers object must outlive the run, and bytes rewritten in its
  // lists are seen by the next call.
  const Drivers& d;
  // Adds up over calls. Tests that look at a single request clear it just before.
  BlendedPathCounts counts{};
  // Runs a request through the cached path, with other lists if given.
  std::vector<double> run(const Request& r, const Lists* lists = nullptr) {
    const Lists& l = lists ? *lists : d.lists;
    std::vector<double> out(r.size(), -7.5);
    avx2::blended_noise_grid_cached_counting(l.min.data(), l.max.data(), l.main.data(),
                                             &r.config, r.base[0], r.base[1], r.base[2],
                                             r.step[0], r.step[1], r.step[2], r.count[0],
                                             r.count[1], r.count[2], out.data(), counts);
    return out;
  }
  // Gives the same request without the cache. Tests call it next to run() inside one argument
  // list, where C++ leaves the order open, so it must not depend on or change the cached state.
  std::vector<double> uncached(const Request& r, const Lists* lists = nullptr) {
    const Lists& l = lists ? *lists : d.lists;
    std::vector<double> out(r.size(), -7.5);
    avx2::blended_noise_grid_variants(l.min.data(), l.max.data(), l.main.data(), &r.config,
                                      r.base[0], r.base[1], r.base[2], r.step[0], r.step[1],
                                      r.step[2], r.count[0], r.count[1], r.count[2], out.data(),
                                      r.size());
    return out;
  }
  std::uint64_t n(BlendedPath p) const { return taken(counts, p); }
};

// Each cache test runs on a thread of its own, which starts with an empty cache.
template <class F>
void on_fresh_thread(F f) {
  // A failure inside the new thread does not skip the join, and waiting here lets the callable
  // refer to the caller's locals.
  std::thread t(f);
  t.join();
}

// Walks through 150 random requests, each derived from the one before, and compares every result
// with the uncached form. Most steps change one thing, so that hits, misses and reuse of either
// edge all occur.
TEST(BlendedCache, CachedSequencesEqualUncachedRequests) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    Drivers d(41);
    Drivers other(42);
    CacheRun c{d};
    std::mt19937_64 rng(43);
    Request prev{usual_config(), {0, -64, 32}, {4, 8, 4}, {5, 33, 5}};
    for (int n = 0; n < 150; ++n) {
      Request r = prev;
      // The x of the previous request's last column, wrapped as the driver would do it.
      const std::int32_t prev_last = wrapped(prev.base[0], prev.count[0] - 1, prev.step[0]);
      // From 2 to 7 columns; a request of one column is not cached.
      r.count[0] = 2 + rng() % 6;
      switch (rng() % 8) {
        case 0: r.base[0] = prev_last; break;  // continue where the last request ended
        // Steps backwards from the previous start: with start 16, step 4 and five columns the new
        // base is 0, and its last column stands at 16.
        case 1: r.base[0] = wrapped(prev.base[0], r.count[0] - 1, -r.step[0]); break;  // end at its start
        case 2: r.base[0] = prev.base[0]; break;
        case 3: r.base[0] = prev_last; r.count[0] = 2; break;
        // The change stays in force for later requests because r becomes the next prev.
        case 4: r.step[0] = (rng() & 1) ? 0 : 2; break;
        case 5: r.config.smear_scale_multiplier = (rng() & 1) ? 8.0 : 4.0; break;
        case 6: r.count[1] = (rng() & 1) ? 16 : 33; r.count[2] = (rng() & 1) ? 4 : 5; break;
        default: r.base[0] = static_cast<std::int32_t>(rng() % 4096); break;
      }
      // About one request in ten reads other lists, so columns saved for the first ones must not
      // be used for it.
      const Lists* lists = (rng() % 10 == 0) ? &other.lists : nullptr;
      const std::vector<double> got = c.run(r, lists);
      expect_same(c.uncached(r, lists), got, "request " + std::to_string(n));
      prev = r;
    }
    // The lower bounds show that the random walk really reached each kind of cache result and that
    // the comparisons above were not all made on misses.
    EXPECT_GT(c.n(BlendedPath::cache_hit), 30u);
    EXPECT_GT(c.n(BlendedPath::cache_miss), 10u);
    EXPECT_GT(c.n(BlendedPath::reuse_first), 10u);
    EXPECT_GT(c.n(BlendedPath::reuse_last), 10u);
  });
}

TEST(BlendedCache, EdgeColumnsAreReusedUnderTheSameKey) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    Drivers d(44);
    CacheRun c{d};
    // Its columns stand at x = 0, 4, 8, 12 and 16. The requests that follow are placed relative to
    // these.
    const Request a{usual_config(), {0, -64, 32}, {4, 8, 4}, {5, 33, 5}};
    expect_same(c.uncached(a), c.run(a), "first request");
    EXPECT_EQ(c.n(BlendedPath::cache_miss), 1u);
    // B starts where A ended: column 0 comes from A's last column, four columns are computed.
    Request b = a;
    b.base[0] = 16;
    // Cleared so that the counts below belong to the next request alone.
    c.counts = {};
    expect_same(c.uncached(b), c.run(b), "B");
    EXPECT_EQ(c.n(BlendedPath::cache_hit), 1u);
    EXPECT_EQ(c.n(BlendedPath::reuse_first), 1u);
    EXPECT_EQ(c.n(BlendedPath::reuse_last), 0u);
    // A request ending at B's start copies B's first column into its last.
    Request e = a;
    // Spans 0 to 16 again, so its last column meets the first column of B at 16. Its own first
    // column at 0 is neither edge of B and has to be computed.
    e.base[0] = 0;
    c.counts = {};
    expect_same(c.uncached(e), c.run(e), "ending at B's start");
    EXPECT_EQ(c.n(BlendedPath::reuse_first), 0u);
    EXPECT_EQ(c.n(BlendedPath::reuse_last), 1u);
    // The same request twice: both edges copied, only the inner columns computed.
    c.counts = {};
    expect_same(c.uncached(e), c.run(e), "repeated");
    EXPECT_EQ(c.n(BlendedPath::reuse_first), 1u);
    EXPECT_EQ(c.n(BlendedPath::reuse_last), 1u);
    // The three inner columns are computed as one direct request.
    EXPECT_EQ(c.n(BlendedPath::direct), 1u);
    // Two columns repeated: nothing left to compute.
    Request two = a;
    two.count[0] = 2;
    // With two columns a request must have at least 256 values per column to be cached. 64 * 5 =
    // 320 reaches that, where the 33 * 5 = 165 of the first request would not.
    two.count[1] = 64;
    c.run(two);
    c.counts = {};
    expect_same(c.uncached(two), c.run(two), "two columns repeated");
    EXPECT_EQ(c.n(BlendedPath::direct), 0u);
    // step_x 0: both edges are the one saved column.
    Request flat = a;
    flat.step[0] = 0;
    c.run(flat);
    c.counts = {};
    expect_same(c.uncached(flat), c.run(flat), "step 0");
    // All columns share one x, so both edges match the saved one.
    EXPECT_EQ(c.n(BlendedPath::reuse_first) + c.n(BlendedPath::reuse_last), 2u);
  });
}

// Changes one part of the key at a time and requires a miss with no edge reused, even where the
// results would be equal.
TEST(BlendedCache, AnyKeyChangeForcesARecompute) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    Drivers d(45);
    // Copying the vectors gives them storage of their own, so the addresses differ while the
    // contents match.
    Lists copy = d.lists;  // the same bytes at other addresses
    CacheRun c{d};
    const Request a{usual_config(), {0, -64, 32}, {4, 8, 4}, {5, 33, 5}};
    struct Change {
      const char* what;
      void (*apply)(Request&);
    };
    const Change changes[] = {
        {"one bit of xz_multiplier",
         [](Request& r) { r.config.xz_multiplier = std::nextafter(r.config.xz_multiplier, 0.0); }},
        {"y_factor", [](Request& r) { r.config.y_factor = 161.0; }},
        {"-0.0 smear against 0.0", [](Request& r) { r.config.smear_scale_multiplier = -0.0; }},
        {"base_y", [](Request& r) { r.base[1] += 1; }},
        {"base_z", [](Request& r) { r.base[2] += 1; }},
        {"step_x", [](Request& r) { r.step[0] = 8; }},
        {"step_y", [](Request& r) { r.step[1] = 4; }},
        {"step_z", [](Request& r) { r.step[2] = 2; }},
        {"y_count", [](Request& r) { r.count[1] = 32; }},
        {"z_count", [](Request& r) { r.count[2] = 4; }},
    };
    for (const Change& ch : changes) {
      SCOPED_TRACE(ch.what);
      Request base = a;
      // The base needs a smear of +0.0 for this case, so that the change to -0.0 flips the sign
      // bit alone. The two zeros compare equal as doubles, so a miss shows that the key is
      // compared by bits.
      if (std::string(ch.what) == "-0.0 smear against 0.0") base.config.smear_scale_multiplier = 0.0;
      c.run(base);
      c.run(base);  // saved
      Request r = base;
      ch.apply(r);
      c.counts = {};
      expect_same(c.uncached(r), c.run(r), "changed");
      // The change is expected to be noticed on the first request after it.
      EXPECT_EQ(c.n(BlendedPath::cache_miss), 1u);
      EXPECT_EQ(c.n(BlendedPath::reuse_first) + c.n(BlendedPath::reuse_last), 0u);
    }
    // Other addresses with the same bytes.
    c.run(a);
    c.counts = {};
    expect_same(c.uncached(a), c.run(a, &copy), "other addresses");
    EXPECT_EQ(c.n(BlendedPath::cache_miss), 1u);
    // One byte of each list rewritten in place: the saved columns are stale and must not be used.
    struct Poke {
      // A pointer to member, so the table can name a list without being tied to one Lists object.
      List Lists::*list;
      std::size_t at;
    };
    // Bytes from different regions of the lists. In a 16-slot list the origins start at 144 and
    // the 256-byte blocks of the slots at 544, ending at 544 + 256 * 16 = 4640, so 4639 is the
    // last byte. In the main list 272 + 7 is the presence byte of its last slot.
    const Poke pokes[] = {{&Lists::min, 544 + 256 * 15 + 7}, {&Lists::max, 144 + 24 * 15 + 3},
                          {&Lists::main, 272 + 7}, {&Lists::min, 4639}, {&Lists::main, 0}};
    for (const Poke& p : pokes) {
      c.run(a);
      c.run(a);
      // The exclusive or with a nonzero constant is certain to change the byte. Changes stay in
      // place, so each later entry works on lists already altered by the earlier ones.
      std::uint8_t* byte = (d.lists.*(p.list)).data() + p.at;
      *byte = static_cast<std::uint8_t>(*byte ^ 0x5a);
      c.counts = {};
      expect_same(c.uncached(a), c.run(a), "list byte " + std::to_string(p.at));
      EXPECT_EQ(c.n(BlendedPath::cache_miss), 1u);
      // The rewritten list is the new key.
      c.counts = {};
      expect_same(c.uncached(a), c.run(a), "after the rewrite");
      // The request after the change must hit again, which shows that the miss saved columns under
      // the new contents.
      EXPECT_EQ(c.n(BlendedPath::cache_hit), 1u);
    }
  });
}

TEST(BlendedCache, RequestsOutsideTheConditionsLeaveTheCacheAlone) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    Drivers d(46);
    CacheRun c{d};
    struct Case {
      std::size_t count[3];
      BlendedNoiseConfig config;
      // Whether the request meets the conditions for using the cache.
      bool cached;
    };
    const BlendedNoiseConfig usual = usual_config();
    const double inf = std::numeric_limits<double>::infinity();
    // The shapes sit on both sides of each limit: 32 * 16 is exactly 512 values per column and 27
    // * 19 is 513. The last three have a shape that would qualify, but a configuration value that
    // is not finite.
    const Case cases[] = {
        {{3, 32, 16}, usual, true},    // column of 512 values
        {{3, 27, 19}, usual, false},   // 513
        {{2, 8, 8}, usual, false},     // 64 x 1 < 256
        {{2, 16, 16}, usual, true},    // 256 x 1
        {{1, 64, 4}, usual, false},    // one column
        {{5, 33, 5}, {684.412, qnan, 80.0, 160.0, 8.0}, false},
        {{5, 33, 5}, {684.412, 684.412, inf, 160.0, 8.0}, false},
        {{5, 33, 5}, {684.412, 684.412, 80.0, 160.0, -inf}, false},
    };
    const Request saved{usual, {0, 0, 0}, {4, 8, 4}, {4, 16, 16}};
    for (const Case& cs : cases) {
      // Puts the cache in a known state before each case, since a cached case replaces what is
      // saved.
      c.run(saved);
      // Taken by value, so it can be compared with the live state after the request.
      const BlendedColumnCache before = avx2::blended_column_cache_state();
      const Request r{cs.config, {0, 0, 0}, {4, 8, 4}, {cs.count[0], cs.count[1], cs.count[2]}};
      c.counts = {};
      // A request that goes round the cache still has to give the right values.
      expect_same(c.uncached(r), c.run(r), "request");
      EXPECT_EQ(c.n(BlendedPath::cache_bypass), cs.cached ? 0u : 1u);
      if (!cs.cached) {
        // Compares the whole state byte for byte, so a bypass may not alter even a key field or a
        // saved value.
        EXPECT_EQ(std::memcmp(&before, &avx2::blended_column_cache_state(), sizeof before), 0);
      }
    }
  });
}

TEST(BlendedCache, EachThreadHasItsOwnCache) {
  VH_REQUIRE_AVX2();
  Drivers d(47);
  const Request a{usual_config(), {0, -64, 32}, {4, 8, 4}, {5, 33, 5}};
  // Written by the two threads and read after the joins, so no further locking is needed.
  std::uint64_t hits[2] = {};
  on_fresh_thread([&] {
    CacheRun c{d};
    c.run(a);
    // The repeat hits because this thread saved the columns itself a moment ago.
    c.run(a);
    hits[0] = c.n(BlendedPath::cache_hit);
    // A second thread, started while this one's cache holds A, starts empty.
    std::thread t([&] {
      CacheRun c2{d};
      c2.run(a);
      hits[1] = c2.n(BlendedPath::cache_hit);
    });
    // Joined inside the outer thread, so its cache is still alive while the inner one runs.
    t.join();
  });
  EXPECT_EQ(hits[0], 1u);
  EXPECT_EQ(hits[1], 0u);
}

// ---------------------------------------------------------------------------------------------
// Stack: the deepest chains run on a thread with a quarter of the 1 MB default.

TEST(BlendedStack, TheDeepestChainsUseLittleStack) {
  VH_REQUIRE_AVX2();
  // The thread runs on a painted stack of our own; the deepest byte it changed gives its use. The
  // thread's static TLS block sits in the same memory and is left out of the count.
  struct Work {
    // Kept in an object of the calling thread, so the lists do not count towards the measured
    // stack.
    Drivers d{48};
    static void* run(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      // 16 x 16 x 16 is 4096 points, the largest request handled without a split. Its columns of
      // 256 values also qualify for the cache.
      const Request big{usual_config(0.01, 0.01, 8.0), {0, 0, 0}, {1, 1, 1}, {16, 16, 16}};
      const Request split{usual_config(), {0, 0, 0}, {1, 1, 1}, {16, 16, 17}};
      w.d.exported(big);
      // The repeat takes the other way through the cache, copying the saved edge columns.
      w.d.exported(big);
      // At 4352 points this goes through the splitting code, here under the export and below in
      // the three plain drivers.
      w.d.exported(split);
      w.d.run(&avx2::blended_noise_grid_variants, split);
      w.d.run(&avx2::blended_noise_grid_impl, split);
      w.d.run(&portable::blended_noise_grid_impl, split);
      w.d.point(big.config, 1, 2, 3);
      return nullptr;
    }
  };
  Work w;
  const std::size_t frames = vh_test::stack_bytes_used([&w] { Work::run(&w); });
  std::printf("blended chains: %zu bytes of stack\n", frames);
  EXPECT_LT(frames, 256u * 1024u);
}

}  // namespace
