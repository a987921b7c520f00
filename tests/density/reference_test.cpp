// Checks of the test infrastructure itself: the plain reference interpreter against outcomes
// worked out by hand, and the program generator (every program it makes is well formed, it reaches
// every opcode and the stack and frame limits, it repeats itself for one seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "density/hand_cases.hpp"
#include "density/compare.hpp"
#include "reference/density_reference.hpp"
#include "support/density_programs.hpp"

namespace {

using namespace vh_density_test;
using namespace vh_test::density;
namespace ref = vh_test::density_reference;

// Built on the first call and kept for the whole run, so the generators and hand-made programs of
// this file refer to one set of noises, and a test can also pass its lists straight to the noise
// function.
const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

// Evaluates one case against a memo built from it. The memo vectors are copied out after the
// evaluation, whether it succeeded or failed, and only for pointers that are not null.
ref::Outcome run_case(const HandCase& c, std::vector<double>* memo_values = nullptr,
                      std::vector<std::uint8_t>* memo_ready = nullptr) {
  std::vector<double> values(c.slots, c.memo_value);
  std::vector<std::uint8_t> ready(c.slots, 0);
  // Flags past the end of c.ready stay 0 and flags past c.slots are dropped: three slots with
  // ready {1} start as {1, 0, 0}.
  for (std::size_t i = 0; i < c.ready.size() && i < c.slots; ++i) ready[i] = c.ready[i];
  const ref::Outcome o = ref::evaluate(c.program.data(), c.program.size(), {c.x, c.y, c.z},
                                       {c.inputs.data(), c.inputs.size()},
                                       {values.data(), ready.data(), c.slots});
  if (memo_values) *memo_values = values;
  if (memo_ready) *memo_ready = ready;
  return o;
}

TEST(DensityReference, HandWorkedOutcomes) {
  for (const HandCase& c : hand_cases(fixture())) {
    SCOPED_TRACE(c.name);
    const ref::Outcome o = run_case(c);
    // Stops at the first case whose success differs, so no value is compared after an unexpected
    // failure.
    ASSERT_EQ(o.ok, c.ok);
    // Cases with check_value off pin down success only.
    if (c.ok && c.check_value) {
      EXPECT_TRUE(same_value(o.value, c.value)) << o.value << " vs " << c.value;
    }
  }
}

TEST(DensityReference, MemoIsFilledByReturnAndKeptOnFailure) {
  // A subroutine's value is remembered; a later failure of the evaluation keeps it.
  ProgramBuilder b;
  // The call leaves its target open until land(c) binds it. The subroutine is laid after end, so
  // the main line reaches it only through the call.
  const std::size_t c = b.cached_call(1);
  b.simple(op_add);  // underflows after the call
  b.end();
  b.land(c);
  b.constant(-0.0);
  b.cached_return();
  // The 9.0 is a marker: slot 1 must lose it to the subroutine's -0.0, while slot 0, which no
  // instruction names, must still hold it afterwards.
  std::vector<double> values(2, 9.0);
  std::vector<std::uint8_t> ready(2, 0);
  const ref::Outcome o =
      ref::evaluate(b.bytes.data(), b.size(), {}, {}, {values.data(), ready.data(), 2});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(ready[1], 1);
  EXPECT_TRUE(same_value(values[1], -0.0));
  EXPECT_TRUE(same_value(values[0], 9.0));
}

TEST(DensityReference, IntervalSlotMapping) {
  struct Row {
    double v;
    std::size_t count;
    std::int64_t want;
  };
  // The expected slot is v truncated toward zero, not floored: -0.999 gives 0, and only from -1.0
  // downward is it -1. From count upward it is count, and NaN also goes to count. The huge and
  // infinite rows matter because converting a double outside the integer's range is undefined in
  // C++, so the limits have to be applied before any cast.
  const Row rows[] = {
      {ref::from_bits(0x7ff8000000000001ull), 5, 5}, {nan_v, 5, 5}, {1e300, 5, 5}, {inf_v, 5, 5},
      {-1e300, 5, -1}, {-inf_v, 5, -1}, {-5.0, 5, -1}, {-1.0, 5, -1}, {-0.999, 5, 0},
      {-0.0, 5, 0}, {0.0, 5, 0}, {4.0, 5, 4}, {4.999, 5, 4}, {5.0, 5, 5}, {8.0, 5, 5},
      {2.5, 5, 2}, {8191.5, 8192, 8191}, {9e18, 8192, 8192}, {-9e18, 8192, -1}};
  for (const Row& r : rows) {
    EXPECT_EQ(ref::spline_interval(r.v, r.count), r.want) << r.v << " of " << r.count;
  }
}

// The options a generator runs with, paired with the mode its programs are evaluated under. The
// two must agree, since ProgramsAreWellFormed demands that each program succeeds in this mode.
struct GenCase {
  const char* name;
  GeneratorOptions options;
  ref::Mode mode;
};

// The three named variants start from a stock set of options and change one switch each, so a
// failure seen only in a variant points at that switch.
std::vector<GenCase> gen_cases() {
  GeneratorOptions overwrites = GeneratorOptions::single_point();
  overwrites.interval_overwrites = true;
  GeneratorOptions finite = GeneratorOptions::slice(2);
  finite.nonfinite_literals = false;
  GeneratorOptions scan = GeneratorOptions::single_point();
  scan.y_free_subroutines = true;
  return {
      {"single point", GeneratorOptions::single_point(), ref::Mode::single_point()},
      {"interval overwrites", overwrites, ref::Mode::single_point()},
      {"height scan", scan, ref::Mode::single_point()},
      {"cell with inputs", GeneratorOptions::cell(3), ref::Mode::cell()},
      {"cell without inputs", GeneratorOptions::cell(0), ref::Mode::avx2_cell()},
      {"slice", GeneratorOptions::slice(1), ref::Mode::slice()},
      {"finite slice", finite, ref::Mode::slice()},
  };
}

// Every program the generator makes runs to its end under the mode it was made for, at any point,
// with any inputs, with a fresh memo and with one that earlier evaluations filled.
TEST(DensityGenerator, ProgramsAreWellFormed) {
  for (const GenCase& gc : gen_cases()) {
    SCOPED_TRACE(gc.name);
    // Both seeds are fixed and set anew for each case, so a reported program number can be
    // reproduced and does not depend on the cases before it.
    ProgramGenerator gen(fixture(), gc.options, 1234);
    std::mt19937_64 rng(99);
    // One trace gathers the counts of all 400 programs of a case; the limits checked below need to
    // be reached by some program, not by each one.
    ref::Trace trace;
    std::set<std::uint8_t> opcodes_present;
    for (int i = 0; i < 400; ++i) {
      const GeneratedProgram p = gen.next();
      for (const Instruction& ins : p.instructions) opcodes_present.insert(ins.op);
      // The extra element keeps data() pointing at real storage when a program has no slots; the
      // evaluator is still told the true slot count.
      std::vector<double> values(p.cache_slots + 1, 0.0);
      std::vector<std::uint8_t> ready(p.cache_slots + 1, 0);
      // The memo outlives this loop: the first point starts with no slot ready, the later two meet
      // slots filled at other points. Those remembered values may belong to another position, so
      // only success is checked here, not the value.
      for (int k = 0; k < 3; ++k) {
        const BlockPoint at = random_point(rng);
        const std::vector<double> in = random_inputs(rng, p.input_length);
        const ref::Outcome o = ref::evaluate(
            p.bytes.data(), p.bytes.size(), {at.x, at.y, at.z}, {in.data(), in.size()},
            {values.data(), ready.data(), p.cache_slots}, gc.mode, &trace);
        ASSERT_TRUE(o.ok) << "program " << i << " at " << at.x << " " << at.y << " " << at.z;
      }
    }
    // These look at the instructions present, not at those executed, so a forbidden opcode is
    // found even in a branch that no evaluation entered.
    if (!gc.mode.interpolated) EXPECT_EQ(opcodes_present.count(op_interpolated), 0u);
    if (!gc.mode.input) EXPECT_EQ(opcodes_present.count(op_input), 0u);
    if (!gc.mode.context_opcodes) {
      EXPECT_EQ(opcodes_present.count(op_cached_call), 0u);
      EXPECT_EQ(opcodes_present.count(op_optional_input), 0u);
    }
    // Deep stacks and frames are reached.
    EXPECT_EQ(trace.max_stack, 64u);
    EXPECT_GE(trace.max_splines, 3u);
    EXPECT_GE(trace.max_ranges, 3u);
    // Spline children must be both run and skipped, or one side of that choice would go untested.
    EXPECT_GT(trace.children_run, 0u);
    EXPECT_GT(trace.children_skipped, 0u);
  }
}

// The single-point generator reaches every opcode, the memo in both states and nested calls.
TEST(DensityGenerator, CoversEveryOpcode) {
  ProgramGenerator gen(fixture(), GeneratorOptions::single_point(), 77);
  std::mt19937_64 rng(5);
  ref::Trace trace;
  for (int i = 0; i < 400; ++i) {
    const GeneratedProgram p = gen.next();
    std::vector<double> values(p.cache_slots, 0.0);
    std::vector<std::uint8_t> ready(p.cache_slots, 0);
    // The second point reuses the first one's memo, so slots filled there can be served as hits,
    // while slots not yet ready run their subroutines.
    for (int k = 0; k < 2; ++k) {
      const BlockPoint at = random_point(rng);
      const std::vector<double> in = random_inputs(rng, p.input_length);
      // The outcome is dropped on purpose: this test reads only the trace, and success is checked
      // in ProgramsAreWellFormed.
      ref::evaluate(p.bytes.data(), p.bytes.size(), {at.x, at.y, at.z}, {in.data(), in.size()},
                    {values.data(), ready.data(), p.cache_slots}, ref::Mode::single_point(),
                    &trace);
    }
  }
  // Opcodes are numbered from 0 to 34 without a gap here; a new opcode needs this bound raised to
  // be covered.
  for (int op = 0; op < 35; ++op) EXPECT_GT(trace.executed[op], 0u) << "opcode " << op;
  EXPECT_GT(trace.memo_hits, 0u);
  EXPECT_GT(trace.subroutines_run, 0u);
  EXPECT_GE(trace.max_calls, 2u);
}

TEST(DensityGenerator, SameSeedSameProgramsAndOptionsMatter) {
  for (const GenCase& gc : gen_cases()) {
    // The three generators advance in step and differ at most in their seed, so a and b must agree
    // byte for byte at each step.
    ProgramGenerator a(fixture(), gc.options, 42), b(fixture(), gc.options, 42),
        c(fixture(), gc.options, 43);
    int differ = 0;
    for (int i = 0; i < 50; ++i) {
      const GeneratedProgram pa = a.next(), pb = b.next(), pc = c.next();
      ASSERT_EQ(pa.bytes, pb.bytes);
      // Adds 1 for each pair that differs. Two seeds may still produce the same program now and
      // then: of 50 pairs, up to nine may be equal.
      differ += pa.bytes != pc.bytes;
    }
    EXPECT_GT(differ, 40) << gc.name;
  }
}

// Subroutines made for a height scan do not depend on y: a memo filled at other heights of the
// same column gives what a fresh memo gives.
TEST(DensityGenerator, ScanSubroutinesIgnoreHeight) {
  GeneratorOptions o = GeneratorOptions::single_point();
  o.y_free_subroutines = true;
  ProgramGenerator gen(fixture(), o, 2024);
  std::mt19937_64 rng(8);
  int with_calls = 0;
  for (int i = 0; i < 300; ++i) {
    const GeneratedProgram p = gen.next();
    // Without slots the shared and the fresh memo cannot differ, so such programs prove nothing;
    // the count checked at the end makes sure enough others remain.
    if (p.cache_slots == 0) continue;
    ++with_calls;
    const BlockPoint at = random_point(rng);
    const std::vector<double> in = random_inputs(rng, p.input_length);
    std::vector<double> shared(p.cache_slots);
    std::vector<std::uint8_t> shared_ready(p.cache_slots, 0);
    // The first height fills the shared memo, and the next two read it. From y 64 the heights are
    // 64, 47 and 67, so a slot filled at 64 serves 47. Column and inputs stay fixed, which leaves
    // height as the only thing a remembered value could wrongly depend on. The addition wraps
    // because y may lie near the limits of its type.
    for (std::int32_t y : {at.y, wrapping_add(at.y, -17), wrapping_add(at.y, 3)}) {
      std::vector<double> fresh(p.cache_slots);
      std::vector<std::uint8_t> fresh_ready(p.cache_slots, 0);
      const ref::Outcome a =
          ref::evaluate(p.bytes.data(), p.bytes.size(), {at.x, y, at.z}, {in.data(), in.size()},
                        {shared.data(), shared_ready.data(), p.cache_slots});
      const ref::Outcome b =
          ref::evaluate(p.bytes.data(), p.bytes.size(), {at.x, y, at.z}, {in.data(), in.size()},
                        {fresh.data(), fresh_ready.data(), p.cache_slots});
      ASSERT_TRUE(a.ok && b.ok);
      ASSERT_TRUE(same_value(a.value, b.value)) << "program " << i << " y " << y;
    }
  }
  EXPECT_GT(with_calls, 50);
}

// Mutations make programs that fail in many ways, and never one that reads outside the program or
// follows a bad address (the sanitizer build runs this too).
TEST(DensityGenerator, MutationsFailSafely) {
  ProgramGenerator gen(fixture(), GeneratorOptions::single_point(), 31337);
  std::mt19937_64 rng(17);
  int failed = 0, passed = 0;
  for (int i = 0; i < 1500; ++i) {
    const GeneratedProgram p = gen.next();
    const std::vector<std::uint8_t> m = mutate(p, rng);
    // Memo and inputs are sized for the program before mutation, so changed bytes may ask for more
    // than there is; the evaluator gets the true sizes to check against.
    std::vector<double> values(p.cache_slots + 1, 0.0);
    std::vector<std::uint8_t> ready(p.cache_slots + 1, 0);
    const BlockPoint at = random_point(rng);
    const std::vector<double> in = random_inputs(rng, p.input_length);
    const ref::Outcome o =
        ref::evaluate(m.data(), m.size(), {at.x, at.y, at.z}, {in.data(), in.size()},
                      {values.data(), ready.data(), p.cache_slots});
    (o.ok ? passed : failed)++;
  }
  // Both bounds are needed: too few failures would mean the mutations hardly bite, too few
  // successes that they break nearly everything at the start.
  EXPECT_GT(failed, 500);
  EXPECT_GT(passed, 100);
}

TEST(DensityGenerator, TerrainProgram) {
  const std::vector<std::uint8_t> p = terrain_program(fixture());
  ref::Trace trace;
  std::mt19937_64 rng(3);
  // Holds raw bit patterns, so results count as different when they differ in even the last bit.
  std::set<std::uint64_t> distinct;
  for (int i = 0; i < 200; ++i) {
    const BlockPoint at = random_point(rng);
    // Neither inputs nor a memo are passed, so success also shows that the program needs neither.
    const ref::Outcome o =
        ref::evaluate(p.data(), p.size(), {at.x, at.y, at.z}, {}, {}, ref::Mode::single_point(),
                      &trace);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(std::isfinite(o.value));
    distinct.insert(ref::bits(o.value));
  }
  EXPECT_GT(distinct.size(), 60u);  // saturated far below and above, varied between
  EXPECT_EQ(trace.max_splines, 3u);
  // Counts executions, so each listed opcode must really have run at one of the 200 points.
  for (Op op : {op_noise, op_shift_noise, op_shifted_noise, op_blended_noise, op_interpolated,
                op_y_gradient, op_clamp, op_guard, op_range_begin, op_spline_point_end, op_squeeze}) {
    EXPECT_GT(trace.executed[op], 0u) << int(op);
  }
  // Lane modes accept it too (it has no opcode above 31).
  EXPECT_TRUE(ref::evaluate(p.data(), p.size(), {1, 2, 3}, {}, {}, ref::Mode::cell()).ok);
}

}  // namespace

namespace {

// A lane of a grid evaluation takes its grid-noise coordinate as base * scale + index * scale:
// the same as (base + index) * scale for a power-of-two scale, not always for others.
TEST(DensityReference, GridLaneCoordinates) {
  const NoiseFixture& f = fixture();
  // Builds a program of a single noise, so its value depends on nothing but how the coordinates
  // were formed.
  auto noise_program = [&](double xz, double y) {
    ProgramBuilder b;
    b.noise(f.reference(3, 3, 1.0), xz, y);
    b.end();
    return b.bytes;
  };
  int differ = 0;
  for (double scale : {0.25, 1.0 / 3.0}) {
    const std::vector<std::uint8_t> p = noise_program(scale, scale);
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The same position twice: block gives it as plain coordinates, lane as a base plus index i
      // on each axis.
      ref::Point block{1000003 + static_cast<std::int32_t>(i), 70 + static_cast<std::int32_t>(i),
                       -999983 + static_cast<std::int32_t>(i)};
      ref::Point lane = block;
      lane.grid_lane = true;
      lane.base_x = 1000003;
      lane.base_y = 70;
      lane.base_z = -999983;
      lane.xi = lane.yi = lane.zi = i;
      const double a = ref::evaluate(p.data(), p.size(), block).value;
      const double b = ref::evaluate(p.data(), p.size(), lane).value;
      // The expected value is computed outside the interpreter, with each coordinate written as
      // the sum of two separately rounded products.
      const double want = vornhalite_native::noise::scalar::normal_noise_running_sum(
          f.lists[3].data(), 3, f.lists[3].data(), 3, 1.0, 1000003 * scale + i * scale,
          70 * scale + i * scale, -999983 * scale + i * scale);
      EXPECT_TRUE(same_value(b, want));
      // At 0.25 each product and sum is exact: for i = 2, 250000.75 + 0.5 equals 1000005 * 0.25 =
      // 250001.25. At 1/3 the products round, so the two forms may part.
      if (scale == 0.25) EXPECT_TRUE(same_value(a, b));
      differ += !same_value(a, b);
    }
  }
  // At least one lane at 1/3 must differ, or the test could not tell the two ways of forming
  // coordinates apart.
  EXPECT_GT(differ, 0);
}

}  // namespace
