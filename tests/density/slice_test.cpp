// The slice and lattice instances against the plain reference lane by lane and against each
// other: portable and AVX2, 64 and 256 lanes, width-1 lattices and slices, lattices and cells;
// the column form of normal noise on its y-scale table; the AVX2 rules on non-finite literals;
// input channels; refused shapes; lanes left over from earlier runs; threads. All in raw bits
// with the outcome, and with the output left alone whenever a run fails.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "density/cell_support.hpp"
#include "vornhalite/exports.hpp"
#include "density/slice_support.hpp"
#include "density/compare.hpp"
#include "support/density_programs.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_slice_test;
using namespace vh_test::density;
using vh_density_test::same_value;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Built on the first call and then shared by the tests for the rest of the run; a function-local
// static is initialised once even if several threads arrive together.
const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

// The counts sit around the edges where lane code changes path: 3, 4, 5 around one AVX2 vector of
// four doubles, 63, 64, 65 around the capacity of the 64-lane instance, and 255, 256 at the
// longest slice accepted, since 257 is refused in RefusedShapesWriteNothing.
const std::vector<std::size_t>& slice_counts() {
  static const std::vector<std::size_t> c = {1, 3, 4, 5, 63, 64, 65, 255, 256};
  return c;
}

// Only the sides are set here; origin and steps keep their defaults until the caller draws them.
// The point counts run from 1 (1x1x1) through 63 (3x3x7) to 1280 (16x16x5), which is the largest
// count a lattice accepts, and {1, 256} is a single column that takes the column form of noise.
std::vector<Lattice> lattice_shapes() {
  std::vector<Lattice> s;
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{2, 3}, {3, 7}, {16, 5}, {1, 256},
                      {4, 8}, {5, 1}, {1, 1}}) {
    Lattice l;
    l.width = w;
    l.height = h;
    s.push_back(l);
  }
  return s;
}

// The AVX2 builds fail on a non-finite literal that the reference computes with, so such programs
// would break the rule that a failed run implies a failing lane. Huge literals go too, because
// finite ones can overflow when a chain is folded, as 1e308 + 1e308 does in
// NonFiniteLiteralsFailTheAvx2BuildsOnly.
GeneratorOptions finite_options(std::uint32_t channels) {
  GeneratorOptions o = GeneratorOptions::slice(channels);
  o.nonfinite_literals = false;
  o.huge_literals = false;
  return o;
}

// Inputs for n channels of `count` lanes, one whole channel after another: lane i of channel k is
// read at k * count + i. `count` must equal the point count of the run, because the channel count
// is recovered by dividing the length by it.
std::vector<double> channels(std::mt19937_64& rng, std::size_t n, std::size_t count) {
  return vh_density_test::random_inputs(rng, n * count);
}

// Both steps fall in 1 to 8, the range random_origin allows for. The farthest row of a 256-row
// column is then 255 * 8 = 2040 above the origin, inside the 4096 that random_origin keeps free
// below INT32_MAX.
void random_steps(std::mt19937_64& rng, Lattice& l) {
  l.step_xz = 1 + static_cast<std::int32_t>(rng() % 8);
  l.step_y = 1 + static_cast<std::int32_t>(rng() % 8);
}

// Runs one lattice of the portable or AVX2 unit against the reference.
void expect_lattice_equals_reference(LatticeFn fn, const GeneratorOptions& options,
                                     std::uint64_t seed, const Lattice& shape,
                                     std::size_t programs, std::uint32_t input_channels) {
  // Everything random here comes from this one generator, the program generator's seed included,
  // so a seed and a program number are enough to repeat a failure. Adding or reordering draws
  // changes every later case.
  std::mt19937_64 rng(seed);
  ProgramGenerator gen(fixture(), options, rng());
  std::size_t compared = 0;
  for (std::size_t n = 0; n < programs; ++n) {
    const GeneratedProgram p = gen.next();
    // A skipped program is not counted in `compared`, so the check after the loop also notices
    // when too many are skipped.
    if (!lane_exact(p)) continue;
    Lattice l = shape;
    random_origin(rng, l);
    random_steps(rng, l);
    const std::vector<double> in = channels(rng, input_channels, l.count());
    const LaneRun run = run_lattice(fn, p.bytes, l, in);
    const Reference r = reference_lattice(p.bytes, l, in);
    // The guard is checked before the outcome, so a write past the end is reported for failed runs
    // as well. A failing ASSERT returns from this helper only; the calling test goes on to its
    // next shape.
    ASSERT_TRUE(run.guard_intact()) << l.name();
    if (!run.ok) {
      // A lattice fails only where some lane fails too (a branch the lanes disagree on runs for
      // all of them).
      EXPECT_FALSE(r.all_ok) << l.name() << " program " << n;
      EXPECT_TRUE(run.untouched()) << l.name();
      continue;
    }
    // Success is the strict direction: if the run succeeds, the reference must succeed at each
    // point, not just at some of them.
    ASSERT_TRUE(r.all_ok) << l.name() << " program " << n;
    // run.result() drops the guard element so that both arrays have l.count() values;
    // first_difference reports unequal sizes as a difference at index 0.
    const long d = first_difference(run.result(), r.values);
    // The message is evaluated only when the assertion fails, so values[d] is not indexed with d =
    // -1.
    ASSERT_EQ(d, -1) << l.name() << " program " << n << " lane " << d << ": "
                     << hex(run.values[d]) << " vs reference " << hex(r.values[d]);
    ++compared;
  }
  // Without a floor the test would pass if every program were skipped or failed. With 120 programs
  // more than 30 must be compared value by value, with 40 more than 10.
  EXPECT_GT(compared, programs / 4) << shape.name();
}

// The slice and lattice instances of each unit.
template <class Unit>
using DensitySliceInstances = vh_test::EveryUnit<Unit>;
// Each TYPED_TEST below is instantiated once per unit. The bodies reach the unit's functions
// through TestFixture::K and tell the two apart with TypeParam::avx2.
VH_TEST_UNITS(DensitySliceInstances, vh_test::PortableUnit, vh_test::Avx2Unit);

// --- the column form of normal noise ------------------------------------------------------------

TYPED_TEST(DensitySliceInstances, ColumnNoiseFollowsTheYScaleTable) {
  // The noise routine is called directly, without an interpreter around it, so the scales in the
  // table reach it unchanged.
  constexpr auto fn = TestFixture::K::density_slice::normal_noise;
  struct Case {
    double y_scale;
    bool grid;
  };
  // Three times the smallest subnormal: neither zero nor a power of two, and far below the 2^-64
  // limit.
  const double sub = std::numeric_limits<double>::denorm_min() * 3.0;
  // The table fixes the rule for a single column: the grid is taken for zero of either sign and
  // for powers of two of either sign from 2^-64 to 2^64. One exponent beyond either end, other
  // values such as 3 and 0.3, infinities and NaN take the per-point form. Scaling an int32 y by
  // such a power of two is exact, so stepping along the grid and multiplying each y land on the
  // same double.
  const Case cases[] = {{0.0, true},           {-0.0, true},          {1.0, true},
                        {0.25, true},          {-4.0, true},          {std::ldexp(1.0, 64), true},
                        {std::ldexp(1.0, -64), true}, {3.0, false},   {0.3, false},
                        {std::ldexp(1.0, 65), false}, {std::ldexp(1.0, -65), false},
                        {sub, false},          {inf, false},          {-inf, false},
                        {nan, false},          {-std::ldexp(1.0, -64), true}};
  const NoiseRef nr = fixture().reference(3, 2, 0.8);
  // dn only points at the tables behind nr, viewed as bytes; it copies nothing, so they have to
  // stay alive through the calls below.
  vornhalite::density::noise::DensityNoise dn;
  dn.first = reinterpret_cast<const std::uint8_t*>(nr.first);
  dn.second = reinterpret_cast<const std::uint8_t*>(nr.second);
  dn.first_octaves = nr.first_octaves;
  dn.second_octaves = nr.second_octaves;
  dn.factor = nr.factor;
  std::mt19937_64 rng(0x51ce);
  for (const Case& c : cases) {
    // The native rule and the reference's own rule are each held to the table. If they parted, the
    // reference would evaluate a column in one form and the tested code in the other, and the lane
    // comparisons further down would fail for a reason hard to trace.
    EXPECT_EQ(vornhalite_native::density::noise::slice_grid_scale(c.y_scale), c.grid) << c.y_scale;
    EXPECT_EQ(vh_test::density_reference::column_grid_scale(c.y_scale), c.grid) << c.y_scale;
    for (int trial = 0; trial < 6; ++trial) {
      // x and z lie in -2000 to 1999, y in -80 to 319. The remainder is cast to a signed type
      // before the subtraction; subtracting first would wrap in unsigned arithmetic.
      const std::int32_t x = static_cast<std::int32_t>(rng() % 4000) - 2000;
      const std::int32_t y = static_cast<std::int32_t>(rng() % 400) - 80;
      const std::int32_t z = static_cast<std::int32_t>(rng() % 4000) - 2000;
      const std::int32_t step = 1 + static_cast<std::int32_t>(rng() % 5);
      // 1 to 70 points, so some columns pass 64 and many do not end on a multiple of four.
      const std::size_t count = 1 + rng() % 70;
      // Alternates a horizontal scale whose products are exact with one that rounds, so both kinds
      // of x and z coordinate are tried at each y scale.
      const double xz = trial % 2 ? 0.25 : 1.0 / 3.0;
      std::vector<double> v(count + 1, ref::from_bits(untouched_bits));
      // The buffer holds one element more than the count passed; that last element must still
      // carry the untouched pattern afterwards.
      fn(dn, x, y, z, step, v.data(), count, xz, c.y_scale);
      ASSERT_EQ(ref::bits(v[count]), untouched_bits);
      for (std::size_t i = 0; i < count; ++i) {
        const double px = static_cast<double>(x) * xz;
        // The row is formed in 64 bits and scaled once. Adding a scaled step row after row would
        // gather rounding errors and no longer give the point's own coordinate.
        const double py = static_cast<double>(y + static_cast<std::int64_t>(i) * step) * c.y_scale;
        const double pz = static_cast<double>(z) * xz;
        if (c.grid) {
          // The grid samples the point itself: the running sum's bits, up to the sign of zero.
          const double e = vornhalite_native::noise::scalar::normal_noise_running_sum(
              dn.first, dn.first_octaves, dn.second, dn.second_octaves, dn.factor, px, py, pz);
          // The second test accepts +0.0 against -0.0, which same_value tells apart by their bits.
          // Every other difference in bits still fails, except between two NaNs.
          ASSERT_TRUE(same_value(v[i], e) || (v[i] == 0.0 && e == 0.0))
              << "y_scale " << c.y_scale << " point " << i << ": " << hex(v[i])
              << " vs " << hex(e);
        } else {
          // Off the grid the expected value is built from two separate Perlin sums, the second
          // sampled at coordinates multiplied by k.
          const double k = vornhalite::noise::second_coordinate_scale;
          const double p1 = vornhalite_native::noise::scalar::perlin_value(
              dn.first, dn.first_octaves, px, py, pz);
          const double p2 = vornhalite_native::noise::scalar::perlin_value(
              dn.second, dn.second_octaves, px * k, py * k, pz * k);
          // The sums are added first and scaled once. Multiplying each by the factor and then
          // adding could round differently, and this branch compares bits with no allowance for
          // the sign of zero.
          const double e = (p2 + p1) * dn.factor;
          ASSERT_TRUE(same_value(v[i], e)) << "y_scale " << c.y_scale << " point "
                                           << i << ": " << hex(v[i]) << " vs " << hex(e);
        }
      }
    }
  }
}

// --- each lane is the reference at its point ---------------------------------------------------

TEST(DensitySlice, PortableSliceLanesEqualTheReference) {
  std::mt19937_64 rng(0x511ce);
  for (std::size_t count : slice_counts()) {
    // Each count takes a fresh seed from rng and so sees different programs, not the same set at
    // another length.
    ProgramGenerator gen(fixture(), GeneratorOptions::slice(2), rng());
    std::size_t compared = 0;
    // A program costs one reference evaluation per lane: 120 programs at 64 lanes are 7680
    // evaluations, while 60 at 256 are already 15360.
    const std::size_t programs = count > 64 ? 60 : 120;
    for (std::size_t n = 0; n < programs; ++n) {
      const GeneratedProgram p = gen.next();
      if (!lane_exact(p)) continue;
      // The zero origin is a placeholder that random_origin replaces; it leaves the step and the
      // height given here as they are.
      Lattice l = column(0, 0, 0, 1 + static_cast<std::int32_t>(rng() % 8), count);
      random_origin(rng, l);
      const std::vector<double> in = channels(rng, 2, count);
      const LaneRun run = run_slice(&vornhalite_native::density::interpreter::evaluate_density_slice,
                                p.bytes, l.x, l.y, l.z, l.step_y, count, in);
      // The same lattice describes the slice to the reference. Its width of 1 is what selects the
      // column form of noise there.
      const Reference r = reference_lattice(p.bytes, l, in);
      ASSERT_TRUE(run.guard_intact());
      if (!run.ok) {
        EXPECT_FALSE(r.all_ok) << count << " program " << n;
        EXPECT_TRUE(run.untouched());
        continue;
      }
      ASSERT_TRUE(r.all_ok) << count << " program " << n;
      const long d = first_difference(run.result(), r.values);
      ASSERT_EQ(d, -1) << "count " << count << " program " << n << " lane " << d << ": "
                       << hex(run.values[d]) << " vs reference " << hex(r.values[d]);
      ++compared;
    }
    // Keeps the test from passing on failures and skips alone, separately for each count.
    EXPECT_GT(compared, programs / 4) << count;
  }
}

TEST(DensitySlice, Avx2SliceLanesEqualTheReference) {
  // Has to stand before the first AVX2 call, because a CPU without those instructions would trap
  // on them.
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0xa2511ce);
  for (std::size_t count : slice_counts()) {
    ProgramGenerator gen(fixture(), finite_options(2), rng());
    const std::size_t programs = count > 64 ? 50 : 100;
    for (std::size_t n = 0; n < programs; ++n) {
      const GeneratedProgram p = gen.next();
      if (!lane_exact(p)) continue;
      Lattice l = column(0, 0, 0, 1 + static_cast<std::int32_t>(rng() % 8), count);
      random_origin(rng, l);
      const std::vector<double> in = channels(rng, 2, count);
      // Goes through the exported function, whose int result run_slice_export turns into the same
      // LaneRun; only a return of 1 counts as success.
      const LaneRun run = run_slice_export(p.bytes, l.x, l.y, l.z, l.step_y, count, in);
      const Reference r = reference_lattice(p.bytes, l, in);
      ASSERT_TRUE(run.guard_intact());
      if (!run.ok) {
        EXPECT_FALSE(r.all_ok) << count << " program " << n;
        EXPECT_TRUE(run.untouched());
        continue;
      }
      ASSERT_TRUE(r.all_ok) << count << " program " << n;
      const long d = first_difference(run.result(), r.values);
      ASSERT_EQ(d, -1) << "count " << count << " program " << n << " lane " << d;
    }
  }
}

TEST(DensityLattice, PortableLatticeLanesEqualTheReference) {
  std::uint64_t seed = 0x1a77;
  // seed++ gives each shape its own programs. Only 16x16x5 is cut to 40 programs: {1, 256} also
  // has 256 points but is a single column, and 4x4x8 has just 128.
  for (const Lattice& s : lattice_shapes()) {
    expect_lattice_equals_reference(&vornhalite_native::density::interpreter::evaluate_density_lattice,
                                    GeneratorOptions::slice(2), seed++, s,
                                    s.count() >= 256 && s.width > 1 ? 40 : 120, 2);
  }
}

TEST(DensityLattice, Avx2LatticeLanesEqualTheReference) {
  VH_REQUIRE_AVX2();
  std::uint64_t seed = 0xa21a77;
  for (const Lattice& s : lattice_shapes()) {
    // Calls the interpreter inside the AVX2 unit with an explicit count; the exported lattice
    // function is exercised by Avx2EqualsPortableOnFiniteLiteralPrograms.
    expect_lattice_equals_reference(&vornhalite_avx2::density::interpreter::evaluate_density_lattice,
                                    finite_options(2), seed++, s,
                                    s.count() >= 256 && s.width > 1 ? 40 : 120, 2);
  }
}

// --- the instances against each other -----------------------------------------------------------

// Generated programs (non-finite literals included unless asked otherwise) and mutations of them
// that fail in every way.
std::vector<std::vector<std::uint8_t>> program_set(std::uint64_t seed, std::size_t count,
                                                   GeneratorOptions o) {
  // Holds 2 * count programs: a generated one at each even index and its mutation at the odd index
  // after it. Callers test n % 2 to tell them apart, so this order must stay.
  std::vector<std::vector<std::uint8_t>> out;
  ProgramGenerator gen(fixture(), o, seed);
  // Mutations draw from a generator of their own, so what mutate consumes does not change the
  // programs that gen produces for a seed.
  std::mt19937_64 rng(seed ^ 0x77);
  for (std::size_t i = 0; i < count; ++i) {
    const GeneratedProgram p = gen.next();
    out.push_back(p.bytes);
    out.push_back(mutate(p, rng));
  }
  return out;
}

TYPED_TEST(DensitySliceInstances, SixtyFourAndTwoHundredFiftySixLanesAgree) {
  using K = typename TestFixture::K;
  constexpr SliceFn small = K::density_slice::lanes_64;
  constexpr SliceFn large = K::density_slice::lanes_256;
  std::mt19937_64 rng(0x64256);
  // Both instances are compared only at counts the smaller one can hold, with 64 filling it
  // completely.
  for (std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{33}, std::size_t{64}}) {
    for (const auto& program : program_set(rng(), 60, GeneratorOptions::slice(1))) {
      Lattice l = column(0, 0, 0, 1 + static_cast<std::int32_t>(rng() % 8), count);
      random_origin(rng, l);
      const std::vector<double> in = channels(rng, 1, count);
      const LaneRun a = run_slice(small, program, l.x, l.y, l.z, l.step_y, count, in);
      const LaneRun b = run_slice(large, program, l.x, l.y, l.z, l.step_y, count, in);
      // Mutated programs are in the set, so agreement covers failing runs too; `values` is then
      // compared as it was left, guard included.
      ASSERT_EQ(a.ok, b.ok) << count;
      ASSERT_EQ(first_difference(a.values, b.values), -1) << count;
    }
  }
  // Each instance refuses what it cannot hold.
  const std::vector<std::uint8_t> program = {2, 0, 0, 0, 0, 0, 0, 240, 63, 0};
  // 65 is one lane too many for the small instance, and the next two lines show each instance
  // accepting exactly its capacity. run_slice sizes the output from the count, so a refusal is
  // about lanes and not about room.
  EXPECT_FALSE(run_slice(small, program, 0, 0, 0, 1, 65).ok);
  EXPECT_TRUE(run_slice(small, program, 0, 0, 0, 1, 64).ok);
  EXPECT_TRUE(run_slice(large, program, 0, 0, 0, 1, 256).ok);
}

TEST(DensitySlice, Avx2EqualsPortableOnFiniteLiteralPrograms) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0x5a2);
  std::size_t successes = 0;
  for (std::size_t count : slice_counts()) {
    const auto programs = program_set(rng(), count > 64 ? 40 : 80, finite_options(2));
    for (std::size_t n = 0; n < programs.size(); ++n) {
      const auto& program = programs[n];
      Lattice l = column(0, 0, 0, 1 + static_cast<std::int32_t>(rng() % 8), count);
      random_origin(rng, l);
      const std::vector<double> in = channels(rng, 2, count);
      const LaneRun portable = run_slice(&vornhalite_native::density::interpreter::evaluate_density_slice,
                                     program, l.x, l.y, l.z, l.step_y, count, in);
      const LaneRun avx2 = run_slice_export(program, l.x, l.y, l.z, l.step_y, count, in);
      // Odd indices are the mutations from program_set. Only an AVX2 failure on a mutation is
      // excused; a generated program that fails in one build, or a mutation that only the portable
      // build refuses, still reaches the assertion below.
      if (n % 2 == 1 && portable.ok && !avx2.ok) {
        // A mutation may have made a literal non-finite: the AVX2 build then fails alone.
        EXPECT_TRUE(avx2.untouched());
        continue;
      }
      ASSERT_EQ(avx2.ok, portable.ok) << "count " << count << " program " << n;
      // Reached by pairs that failed together as well; their outputs must then match as they were
      // left.
      const long d = first_difference(avx2.values, portable.values);
      ASSERT_EQ(d, -1) << "count " << count << " lane " << d;
      successes += portable.ok;
    }
  }
  // The set has 1200 runs: six counts up to 64 with 160 programs each and three longer ones with
  // 80. More than 200 must succeed in both builds, so agreement on failures is not enough.
  EXPECT_GT(successes, 200u);
}

TEST(DensityLattice, Avx2EqualsPortableOnFiniteLiteralPrograms) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0x1a2);
  std::size_t successes = 0;
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{2, 3}, {3, 7}, {16, 5}, {1, 256},
                      {1, 7}, {7, 1}}) {
    // Here the point count alone decides, so both 16x16x5 and the 256-row column get the smaller
    // set. Mutations double each number, to 60 or 140 programs per shape.
    const auto programs = program_set(rng(), w * w * h >= 256 ? 30 : 70, finite_options(2));
    for (std::size_t n = 0; n < programs.size(); ++n) {
      const auto& program = programs[n];
      Lattice l;
      l.width = w;
      l.height = h;
      random_origin(rng, l);
      random_steps(rng, l);
      const std::vector<double> in = channels(rng, 2, l.count());
      const LaneRun portable =
          run_lattice(&vornhalite_native::density::interpreter::evaluate_density_lattice, program, l, in);
      // The export receives no count and forms it from the sides, whereas the portable call above
      // is handed l.count().
      const LaneRun avx2 = run_lattice_export(program, l, in);
      if (n % 2 == 1 && portable.ok && !avx2.ok) {
        EXPECT_TRUE(avx2.untouched());
        continue;
      }
      ASSERT_EQ(avx2.ok, portable.ok) << l.name() << " program " << n;
      const long d = first_difference(avx2.values, portable.values);
      ASSERT_EQ(d, -1) << l.name() << " lane " << d;
      successes += portable.ok;
    }
  }
  // Out of 680 runs, four small shapes with 140 programs and two large ones with 60.
  EXPECT_GT(successes, 150u);
}

TYPED_TEST(DensitySliceInstances, LatticeOfWidthOneEqualsTheSlice) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(0x1e1);
  for (std::size_t count : slice_counts()) {
    // Non-finite literals may stay in the programs for AVX2 too, since both sides of the
    // comparison come from the same unit and must fail alike.
    for (const auto& program :
         program_set(rng(), count > 64 ? 25 : 50, GeneratorOptions::slice(1))) {
      Lattice l = column(0, 0, 0, 1 + static_cast<std::int32_t>(rng() % 8), count);
      random_origin(rng, l);
      l.step_xz = 1 + static_cast<std::int32_t>(rng() % 8);  // never used by a single column
      const std::vector<double> in = channels(rng, 1, count);
      // The slice takes the vertical step of the lattice as its only step.
      const LaneRun s =
          run_slice(K::density_slice::slice, program, l.x, l.y, l.z, l.step_y, count, in);
      const LaneRun t = run_lattice(K::density_slice::lattice, program, l, in);
      ASSERT_EQ(s.ok, t.ok) << l.name();
      ASSERT_EQ(first_difference(s.values, t.values), -1) << l.name();
    }
  }
}

// With unit steps a lattice samples the points of the cell of the same origin; the cell writes
// them in cell output order.
TYPED_TEST(DensitySliceInstances, LatticeOfUnitStepsEqualsTheCellOfTheSameOrigin) {
  using K = typename TestFixture::K;
  using vh_cell_test::CellResult;
  std::mt19937_64 rng(0xce1a);
  std::size_t compared = 0;
  // No input channels, which matches the null pointer and zero length passed to the cell.
  GeneratorOptions o = GeneratorOptions::slice(0);
  if (TypeParam::avx2) {
    // The AVX2 cell hands a non-finite literal to the portable path; the AVX2 lattice fails.
    o.nonfinite_literals = false;
    o.huge_literals = false;
  }
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{2, 3}, {3, 7}, {4, 8}, {8, 16},
                      {16, 4}}) {
    for (const auto& program : program_set(rng(), 40, o)) {
      // The steps must keep their default of 1. With any other step the lattice would visit points
      // that the cell of the same origin does not contain.
      Lattice l;
      l.width = w;
      l.height = h;
      random_origin(rng, l);
      const LaneRun t = run_lattice(K::density_slice::lattice, program, l);
      std::vector<double> cell(l.count(), ref::from_bits(untouched_bits));
      const CellResult r = K::density_cell::cell(program.data(), program.size(), l.x, l.y, l.z, w,
                                                 h, cell.data(), l.count(), nullptr, 0);
      // Any cell result other than `done` counts as a failure and has to coincide with a failed
      // lattice run.
      ASSERT_EQ(t.ok, r == CellResult::done) << l.name();
      if (!t.ok) continue;
      std::vector<double> reordered(l.count());
      for (std::size_t xi = 0; xi < w; ++xi) {
        for (std::size_t zi = 0; zi < w; ++zi) {
          for (std::size_t yi = 0; yi < h; ++yi) {
            // Lattice lanes run along a column from the bottom up, then over z, then x; the cell
            // starts at its top row and runs over z, then x, within each row. With w = 2 and h = 3
            // the point (xi, zi, yi) = (0, 1, 2) is lane 5 of the lattice and element ((3 - 1 - 2)
            // * 2 + 0) * 2 + 1 = 1 of the cell.
            reordered[(xi * w + zi) * h + yi] = cell[((h - 1 - yi) * w + xi) * w + zi];
          }
        }
      }
      ASSERT_EQ(first_difference(t.result(), reordered), -1) << l.name();
      ++compared;
    }
  }
  // More than 100 of the 400 programs (five shapes, 80 each) must succeed and be compared in full.
  EXPECT_GT(compared, 100u);
}

// --- hand-made cases ---------------------------------------------------------------------------

ProgramBuilder noise_of(const NoiseRef& r, double xz, double ys) {
  // The program is returned without its closing op_end; the caller has to append it before
  // running.
  ProgramBuilder b;
  b.noise(r, xz, ys);
  return b;
}

// The opcodes whose lanes take their point differently: W = 2, H = 3 puts lane 5 at
// (xi, zi, yi) = (0, 1, 2); kind 2 of op_shift_noise is constant along each column and differs
// between columns; a height-independent op_shifted_noise gives each column its bottom lane's
// value whatever the shifts of the other rows; with W >= 2 a y scale of 3 still takes the grid.
TYPED_TEST(DensitySliceInstances, LatticeLanePositionsAndColumnRules) {
  const NoiseRef nr = fixture().reference(3, 2, 0.9);
  constexpr LatticeFn fn = TestFixture::K::density_slice::lattice;
  Lattice l;
  // The points are x = 40 and 44, z = -7 and -3, y = -10, -2 and 6. Different horizontal and
  // vertical steps make a mix-up of the two visible.
  l.x = 40;
  l.y = -10;
  l.z = -7;
  l.width = 2;
  l.height = 3;
  l.step_xz = 4;
  l.step_y = 8;
  {
    ProgramBuilder b;
    b.y_gradient(-10, 100, 0.0, 1.0);
    b.end();
    const LaneRun r = run_lattice(fn, b.bytes, l);
    ASSERT_TRUE(r.ok);
    // Lane 5 tells the lane orders apart: if rows were the outermost index it would lie in row 1,
    // at y = -2, and hold 8 / 110 instead.
    EXPECT_EQ(r.values[5], (6.0 + 10.0) / 110.0);  // the row yi = 2 is y = 6
  }
  {
    ProgramBuilder b;
    b.shift_noise(2, nr);
    b.end();
    const LaneRun r = run_lattice(fn, b.bytes, l);
    ASSERT_TRUE(r.ok);
    // Column c begins at lane c * 3, so each upper row is compared with the bottom lane of its own
    // column.
    for (std::size_t c = 0; c < 4; ++c) {
      for (std::size_t yi = 1; yi < 3; ++yi) EXPECT_TRUE(same_value(r.values[c * 3 + yi], r.values[c * 3]));
    }
    // Lane 3 begins the column next in z and lane 6 the one next in x, so the two checks show that
    // each horizontal coordinate matters on its own.
    EXPECT_FALSE(same_value(r.values[0], r.values[3]));
    EXPECT_FALSE(same_value(r.values[0], r.values[6]));
  }
  {
    // Shifts that vary by row: only the bottom row's shifts count.
    ProgramBuilder b;
    // The three gradients supply the shifts. At the bottom row, y = -10, they give their start
    // values -3, 5 and 1.5; one row up, at y = -2, the first is already -3 + 10 * 8 / 30, about
    // -0.33.
    b.y_gradient(-10, 20, -3.0, 7.0);
    b.y_gradient(-10, 20, 5.0, -2.0);
    b.y_gradient(-10, 20, 1.5, 0.25);
    b.shifted_noise(1, nr, 0.5, 0.75);
    b.end();
    const LaneRun r = run_lattice(fn, b.bytes, l);
    ASSERT_TRUE(r.ok);
    for (std::size_t xi = 0; xi < 2; ++xi) {
      for (std::size_t zi = 0; zi < 2; ++zi) {
        ref::Point p;
        p.x = l.x + static_cast<std::int32_t>(xi) * l.step_xz;
        p.y = l.y;
        p.z = l.z + static_cast<std::int32_t>(zi) * l.step_xz;
        // One reference value per column, taken at the bottom row as a single point, is compared
        // with all three rows of that column.
        const ref::Outcome e = ref::evaluate(b.bytes.data(), b.bytes.size(), p, {}, {}, ref::Mode::slice());
        ASSERT_TRUE(e.ok);
        for (std::size_t yi = 0; yi < 3; ++yi) {
          EXPECT_TRUE(same_value(r.values[(xi * 2 + zi) * 3 + yi], e.value)) << xi << zi << yi;
        }
      }
    }
  }
  {
    // y scale 3: the grid at W = 2 (running sum at origin + index x step), the per-point sums
    // at W = 1.
    ProgramBuilder b = noise_of(nr, 0.25, 3.0);
    b.end();
    const LaneRun r = run_lattice(fn, b.bytes, l);
    ASSERT_TRUE(r.ok);
    const Reference e = reference_lattice(b.bytes, l, {});
    EXPECT_EQ(first_difference(r.result(), e.values), -1);
    // Only the width changes, so the same program with the same y scale switches from the grid to
    // the per-point form.
    Lattice one = l;
    one.width = 1;
    const LaneRun r1 = run_lattice(fn, b.bytes, one);
    ASSERT_TRUE(r1.ok);
    for (std::size_t yi = 0; yi < 3; ++yi) {
      // The scaled rows are -30, -6 and 18, each computed from its own y and not from the row
      // before it.
      const double py = static_cast<double>(l.y + 8 * static_cast<int>(yi)) * 3.0;
      const double v = vornhalite_native::noise::scalar::normal_noise_value(
          reinterpret_cast<const std::uint8_t*>(nr.first), nr.first_octaves,
          reinterpret_cast<const std::uint8_t*>(nr.second), nr.second_octaves, nr.factor,
          40.0 * 0.25, py, -7.0 * 0.25);
      EXPECT_TRUE(same_value(r1.values[yi], v)) << yi;
    }
  }
}

// op_interpolated fails when it executes and only then; op_input reads channels in lane order and
// fails at or beyond the channel count (input_length / count, rounded down).
TYPED_TEST(DensitySliceInstances, InterpolatedAndInputChannels) {
  using K = typename TestFixture::K;
  constexpr SliceFn slice = K::density_slice::slice;
  constexpr LatticeFn lattice = K::density_slice::lattice;
  // The corners are ordinary finite numbers, so the failures below come from the opcode being
  // executed and not from its operands.
  const double corners[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  {
    ProgramBuilder b;
    b.interpolated(corners);
    b.end();
    EXPECT_FALSE(run_slice(slice, b.bytes, 0, 0, 0, 1, 5).ok);
    EXPECT_TRUE(run_slice(slice, b.bytes, 0, 0, 0, 1, 5).untouched());
    Lattice l;
    l.width = 2;
    l.height = 2;
    EXPECT_FALSE(run_lattice(lattice, b.bytes, l).ok);
  }
  {
    // op_end must be the program's last byte and leave exactly one value.
    const std::vector<std::uint8_t> trailing = {2, 0, 0, 0, 0, 0, 0, 240, 63, 0, 0};
    const std::vector<std::uint8_t> two = {2, 0, 0, 0, 0, 0, 0, 240, 63, 2, 0, 0, 0, 0, 0, 0, 240, 63, 0};
    Lattice l;
    l.width = 3;
    l.height = 2;
    for (const auto* p : {&trailing, &two}) {
      EXPECT_TRUE(run_slice(slice, *p, 0, 0, 0, 1, 5).untouched());
      EXPECT_TRUE(run_lattice(lattice, *p, l).untouched());
    }
  }
  {
    // Inside a range branch that no lane takes it never runs.
    ProgramBuilder b;
    // Equal end values make the gradient 0.5 at every height, so each lane falls inside the range
    // from 0 to 1 and the outside branch has no taker.
    b.y_gradient(0, 10, 0.5, 0.5);
    const auto r = b.range_begin(0.0, 1.0);
    b.constant(2.0);
    b.range_inside_end(r);
    b.interpolated(corners);
    b.range_end(r);
    b.end();
    const LaneRun run = run_slice(slice, b.bytes, 0, 0, 0, 1, 5);
    ASSERT_TRUE(run.ok);
    // 2.0 is the constant of the inside branch, taken here from the last lane.
    EXPECT_EQ(run.values[4], 2.0);
  }
  for (std::uint32_t slot : {0u, 1u, 2u, 3u}) {
    ProgramBuilder b;
    b.input(slot);
    b.end();
    // count 5 with two channels plus a remainder of 3: slots 0 and 1 are channels.
    std::vector<double> in(13);
    // Each input value is distinct, so a wrong channel or lane cannot match by accident: slot 1,
    // lane 2 must read in[7] = 7.5.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<double>(i) + 0.5;
    const LaneRun s = run_slice(slice, b.bytes, 3, 4, 5, 2, 5, in);
    EXPECT_EQ(s.ok, slot < 2) << "slot " << slot;
    if (s.ok) {
      for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.values[i], in[slot * 5 + i]);
    } else {
      EXPECT_TRUE(s.untouched());
    }
    // With no inputs the channel count is 0 / 5 = 0, so even slot 0 is out of range.
    EXPECT_FALSE(run_slice(slice, b.bytes, 3, 4, 5, 2, 5).ok) << "no inputs";
    // A lattice of 12 points with two channels: slot 1 is inputs[12 .. 23] in grid output order.
    Lattice l;
    l.width = 2;
    l.height = 3;
    std::vector<double> lin(24);
    for (std::size_t i = 0; i < lin.size(); ++i) lin[i] = -static_cast<double>(i);
    const LaneRun t = run_lattice(lattice, b.bytes, l, lin);
    EXPECT_EQ(t.ok, slot < 2) << "slot " << slot;
    if (t.ok) {
      // For slot 1 the first lane expects lin[12] = -12, the start of the second block of 12.
      for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(t.values[i], lin[slot * 12 + i]);
    }
  }
}

// The AVX2 builds fail, writing nothing, on a non-finite literal wherever one executes: an
// op_constant, a folded chain that overflows, an op_y_gradient end value, a spline knot location
// or derivative. The portable builds compute with it. Other literal operands are not tested.
TEST(DensitySlice, NonFiniteLiteralsFailTheAvx2BuildsOnly) {
  VH_REQUIRE_AVX2();
  // One program per place a literal can occur; `name` goes into the failure messages and
  // avx2_fails says whether the AVX2 build must refuse it.
  struct Site {
    const char* name;
    std::vector<std::uint8_t> program;
    bool avx2_fails;
  };
  std::vector<Site> sites;
  for (double bad : {inf, -inf, nan}) {
    {
      ProgramBuilder b;
      b.y_gradient(0, 10, 1.0, 2.0);
      b.constant(bad);
      b.simple(op_add);
      b.end();
      sites.push_back({"constant", b.bytes, true});
    }
    {
      ProgramBuilder b;
      b.y_gradient(0, 10, bad, 2.0);
      b.end();
      sites.push_back({"gradient from", b.bytes, true});
    }
    {
      ProgramBuilder b;
      b.y_gradient(0, 10, 1.0, bad);
      b.end();
      sites.push_back({"gradient to", b.bytes, true});
    }
    for (int field = 0; field < 2; ++field) {
      ProgramBuilder b;
      b.y_gradient(0, 300, -1.0, 1.0);
      // Only the second knot is altered below, in its location or its derivative by turns.
      // Narrowing to float keeps an infinity infinite and a NaN a NaN.
      std::vector<Knot> knots = {{-0.5f, 0.0f}, {0.5f, 1.0f}};
      (field == 0 ? knots[1].location : knots[1].derivative) = static_cast<float>(bad);
      b.spline_begin(knots);
      // Each knot needs its point, given by index between spline_begin and spline_end.
      b.spline_literal_point(0, 0.25);
      b.spline_literal_point(1, 0.75);
      b.spline_end();
      b.end();
      sites.push_back({field == 0 ? "knot location" : "knot derivative", b.bytes, true});
    }
    {
      // Not tested: clamp bounds and noise scales.
      ProgramBuilder b;
      b.y_gradient(0, 10, 1.0, 2.0);
      // With -inf the bounds come out reversed, from +inf down to -inf, and with NaN both are NaN;
      // neither may make the AVX2 build fail.
      b.clamp(-bad, bad);
      // bad == bad is false only for NaN, so the y scale is NaN in that round and 0.5 for the two
      // infinities.
      b.noise(fixture().reference(2, 2, 1.0), 0.25, bad == bad ? 0.5 : bad);
      b.simple(op_add);
      b.end();
      sites.push_back({"clamp and noise scale", b.bytes, false});
    }
  }
  {
    ProgramBuilder b;
    // Each literal is finite, but their sum of 2e308 exceeds the largest double, about 1.8e308,
    // and becomes infinite.
    b.constant(1e308);
    b.constant(1e308);
    b.simple(op_add);
    b.end();
    sites.push_back({"folded chain", b.bytes, true});
  }
  {
    // A literal in a branch no lane takes never executes.
    ProgramBuilder b;
    // The constant 0.5 keeps each lane in the inside branch, which yields 2.0, so the infinite
    // literal in the other branch is not reached.
    b.y_gradient(0, 10, 0.5, 0.5);
    const auto r = b.range_begin(0.0, 1.0);
    b.constant(2.0);
    b.range_inside_end(r);
    b.constant(inf);
    b.range_end(r);
    b.end();
    sites.push_back({"skipped branch", b.bytes, false});
  }
  for (const Site& s : sites) {
    // Starting at y = -20 with step 2, the 200-point slice ends at y = 378 and so passes below,
    // through and above the gradients' ranges; the single point stays below them.
    for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{200}}) {
      const LaneRun portable = run_slice(&vornhalite_native::density::interpreter::evaluate_density_slice,
                                     s.program, 3, -20, 9, 2, count);
      const LaneRun avx2 = run_slice_export(s.program, 3, -20, 9, 2, count);
      // The portable build must succeed for each site, as non-finite values simply pass through
      // its arithmetic.
      EXPECT_TRUE(portable.ok) << s.name;
      EXPECT_EQ(avx2.ok, !s.avx2_fails) << s.name << " " << count;
      if (s.avx2_fails) {
        EXPECT_TRUE(avx2.untouched()) << s.name;
      } else {
        EXPECT_EQ(first_difference(avx2.values, portable.values), -1) << s.name;
      }
    }
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 9}, {3, 5}, {16, 5}}) {
      Lattice l;
      l.x = -5;
      l.y = -20;
      l.z = 11;
      l.width = w;
      l.height = h;
      l.step_y = 2;
      l.step_xz = 3;
      const LaneRun portable =
          run_lattice(&vornhalite_native::density::interpreter::evaluate_density_lattice, s.program, l);
      const LaneRun avx2 = run_lattice_export(s.program, l);
      EXPECT_TRUE(portable.ok) << s.name;
      EXPECT_EQ(avx2.ok, !s.avx2_fails) << s.name << " " << l.name();
      if (s.avx2_fails) EXPECT_TRUE(avx2.untouched()) << s.name;
    }
  }
}

// Shapes outside what the lane stacks hold are refused with nothing written, in each unit and
// by the AVX2 exports: a slice of 0 or more than 256 points, a lattice with a zero side, a count other
// than width x width x height or above 1280 (also where the product would wrap), and points whose
// last coordinate leaves the int range.
TYPED_TEST(DensitySliceInstances, RefusedShapesWriteNothing) {
  using K = typename TestFixture::K;
  const std::vector<std::uint8_t> program = {2, 0, 0, 0, 0, 0, 0, 240, 63, 0};  // constant 1, end
  struct Column {
    std::int32_t y, step;
    std::size_t count;
    bool ok;
  };
  // The last point is y + (count - 1) * step. From INT32_MAX - 255 with 256 points it is exactly
  // INT32_MAX and accepted; one higher it leaves the range. The negative step checks the lower end
  // in the same way.
  const Column columns[] = {{0, 1, 0, false},          {0, 1, 257, false},
                            {0, 1, 256, true},         {0, 1, 1, true},
                            {INT32_MAX - 255, 1, 256, true}, {INT32_MAX - 254, 1, 256, false},
                            {INT32_MIN, -1, 2, false}, {0, 1, std::size_t{1} << 40, false}};
  for (const Column& c : columns) {
    // A count of 2^40 could not be allocated, so the buffer is capped at 300. That is enough
    // because such a count must be refused before anything is written. For the same reason the
    // function is called directly, as run_slice would allocate the full count.
    const std::size_t room = c.count <= 300 ? c.count : 300;
    {
      std::vector<double> out(room + 1, ref::from_bits(untouched_bits));
      EXPECT_EQ(K::density_slice::slice(program.data(), program.size(), 0, c.y, 0, c.step,
                                        c.count, nullptr, 0, out.data()),
                c.ok)
          << "count " << c.count << " y " << c.y;
      if (!c.ok) {
        for (double v : out) EXPECT_EQ(ref::bits(v), untouched_bits);
      }
    }
    // The exports exist for AVX2 only, so the portable instantiation drops this block at compile
    // time. They return an int, 1 for success and 0 for refusal.
    if constexpr (TypeParam::avx2) {
      std::vector<double> out(room + 1, ref::from_bits(untouched_bits));
      EXPECT_EQ(vornhalite_density_slice_avx2(program.data(), program.size(), 0, c.y, 0, c.step,
                                              c.count, nullptr, 0, out.data()),
                c.ok ? 1 : 0)
          << "export count " << c.count;
      if (!c.ok) {
        for (double v : out) EXPECT_EQ(ref::bits(v), untouched_bits);
      }
    }
  }
  // The two expectations differ only for 2x2x3 with a count of 11: the evaluation sees that 11 is
  // not 12 and refuses, while the export is given no count and accepts.
  struct Shape {
    std::int32_t x, y, z;
    std::size_t width, height, count;
    bool ok;         // the evaluations, given `count`
    bool export_ok;  // the export, which forms the count itself
  };
  // Squared, 2^32 + 1 is 2^64 + 2^33 + 1, and the first term is lost in 64 bits. Comparing the
  // count with a wrapped product would therefore find them equal, so the sides have to be bounded
  // before they are multiplied.
  const std::size_t wrap = (std::size_t{1} << 32) + 1;
  const Shape shapes[] = {
      {0, 0, 0, 16, 5, 1280, true, true},
      {0, 0, 0, 16, 6, 1536, false, false},
      {0, 0, 0, 0, 5, 0, false, false},
      {0, 0, 0, 3, 0, 0, false, false},
      {0, 0, 0, 2, 3, 11, false, true},
      {0, 0, 0, 1, 1280, 1280, true, true},
      {0, 0, 0, 1, 1281, 1281, false, false},
      // (2^32)^2 x 1 wraps to 0 in 64 bits, (2^32 + 1)^2 x 1 to 2^33 + 1.
      {0, 0, 0, std::size_t{1} << 32, 1, 0, false, false},
      {0, 0, 0, wrap, 1, wrap * wrap, false, false},
      {INT32_MAX - 15 * 2, 0, 0, 16, 5, 1280, true, true},
      {INT32_MAX - 15 * 2 + 1, 0, 0, 16, 5, 1280, false, false},
      {0, 0, INT32_MAX - 15 * 2 + 1, 16, 5, 1280, false, false},
      {0, INT32_MAX - 4 * 3, 0, 16, 5, 1280, true, true},
      {0, INT32_MAX - 4 * 3 + 1, 0, 16, 5, 1280, false, false},
  };
  // The calls below use steps 2 and 3, which the limits in the table assume: the last x or z of a
  // 16-wide lattice is 15 * 2 past the origin and the last y of 5 rows is 4 * 3 past it. An origin
  // one higher puts that point beyond INT32_MAX.
  for (const Shape& s : shapes) {
    {
      // Room for the largest accepted lattice plus one guard element, whatever the shape claims.
      std::vector<double> out(1281, ref::from_bits(untouched_bits));
      EXPECT_EQ(K::density_slice::lattice(program.data(), program.size(), s.x, s.y, s.z, s.width,
                                          s.height, 2, 3, s.count, nullptr, 0, out.data()),
                s.ok)
          << s.width << "x" << s.height << " count " << s.count;
      if (!s.ok) {
        for (double v : out) EXPECT_EQ(ref::bits(v), untouched_bits);
      } else {
        // Each shape the evaluation accepts here has 1280 points, so this element is the first one
        // past the output.
        EXPECT_EQ(ref::bits(out[1280]), untouched_bits);
      }
    }
    if constexpr (TypeParam::avx2) {
      std::vector<double> out(1281, ref::from_bits(untouched_bits));
      const int r = vornhalite_density_lattice_avx2(program.data(), program.size(), s.x, s.y, s.z,
                                                    s.width, s.height, 2, 3, nullptr, 0,
                                                    out.data());
      EXPECT_EQ(r, s.export_ok ? 1 : 0) << "export " << s.width << "x" << s.height;
      if (!s.export_ok) {
        for (double v : out) EXPECT_EQ(ref::bits(v), untouched_bits);
      }
    }
  }
}

}  // namespace
