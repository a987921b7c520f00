// Overlay programs through NativeDensitySampler.evaluate0 and evaluateWithInputs0 (fake JNI):
// the values of interpreting the same bytes whichever route takes the cell, base x and z changing
// nothing, threads interleaving overlay, fused and other cells, and the stack of an overlay cell.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "vornhalite/exports.hpp"
#include "reference/fused.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/overlay_programs.hpp"
#include "support/painted_stack.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

namespace {

namespace ov = vh_test::overlay;
namespace shaped = vh_test::shaped;
namespace ref = vh_test::fused_ref;
namespace portable = vornhalite_native::density::program;

// Fills the output array before each call, so a slot the code never wrote can be told from one
// holding a computed value.
constexpr double kSentinel = 9.5e99;

// The Java array after one call (untouched on failure), and the call's answer.
struct Answer {
  // True when the entry or the interpreter reported success. When false, the values are expected
  // to be the sentinel throughout.
  bool ok;
  std::vector<double> values;
};

// Runs one entry point in a fresh fake environment. The program is taken by value, so the direct
// buffer points at a private copy that lives until the call returns. The length is passed apart
// from the buffer's capacity, and empty inputs become a null buffer with a count of 0.
Answer call(std::vector<std::uint8_t> program, std::size_t length, const std::vector<double>& inputs,
            jint x, jint y, jint z, jint width, jint height, bool with_inputs_entry) {
  vh_test::FakeJni jni;
  jobject buffer = jni.direct_buffer(program.data(), static_cast<jlong>(program.size()));
  std::vector<double> in = inputs;
  jobject input_buffer = in.empty() ? nullptr : jni.direct_buffer(in.data(), static_cast<jlong>(8 * in.size()));
  // The cell is as deep as it is wide, so width counts twice: 4 x 4 x 8 gives 128 values.
  const std::size_t total = static_cast<std::size_t>(width) * width * height;
  jdoubleArray out = jni.doubles(std::vector<double>(total, kSentinel));
  // The entry takes the number of input values per output position, not the number of doubles: 384
  // doubles for a 128-value cell give 3.
  const jint count = static_cast<jint>(in.size() / total);
  jboolean ok;
  if (with_inputs_entry) {
    ok = Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0(
        jni.env(), nullptr, buffer, static_cast<jint>(length), input_buffer, count, x, y, z, width,
        height, out);
  } else {
    ok = Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0(
        jni.env(), nullptr, buffer, static_cast<jint>(length), x, y, z, width, height, out);
  }
  // An error noted by the fake environment fails the test even when the values are right.
  EXPECT_TRUE(jni.errors().empty());
  return {ok == JNI_TRUE, jni.contents<double>(out)};
}

// Interpretation on the portable path.
Answer interpreted(const std::vector<std::uint8_t>& program, const std::vector<double>& inputs,
                   jint x, jint y, jint z, std::size_t width, std::size_t height) {
  const std::size_t total = width * width * height;
  std::vector<double> out(total, kSentinel);
  const bool ok = portable::evaluate_density_cell(program.data(), program.size(), x, y, z, width,
                                                  height, out.data(), total,
                                                  inputs.empty() ? nullptr : inputs.data(),
                                                  inputs.size()) == portable::CellResult::done;
  // Whatever a failed interpretation left behind is replaced by the sentinel, so it compares equal
  // only to an entry that left its Java array untouched.
  if (!ok) out.assign(total, kSentinel);
  return {ok, out};
}

// The fatal assertions leave only this helper, so a calling loop goes on to its next case after a
// mismatch.
void expect_same(const Answer& got, const Answer& want, const char* what) {
  ASSERT_EQ(got.ok, want.ok) << what;
  ASSERT_EQ(ref::bits_of(got.values), ref::bits_of(want.values)) << what;
}

TEST(OverlayCellEntry, BothEntriesGiveTheInterpretedValuesWhateverBaseXAndZ) {
  const std::vector<double> inputs = ov::inputs(31, 3);
  int cells = 0;
  for (const ov::OverlayCell& c : ov::realistic(32, 480)) {
    const std::vector<std::uint8_t> program = ov::bytes(c.operands);
    // One reference at x = z = 0 serves all the bases below; agreement with it is what proves that
    // x and z play no part.
    const Answer want = interpreted(program, c.operands.input_form ? inputs : std::vector<double>{},
                                    0, c.base_y, 0, 4, 8);
    ASSERT_TRUE(want.ok);
    // With a width of 4, x = INT_MAX - 3 puts the last column exactly at INT_MAX, the highest base
    // that does not overflow. INT_MIN is the lowest base there is.
    for (const auto [x, z] : {std::pair{0, 0}, std::pair{INT_MAX - 3, INT_MIN}, std::pair{-4096, 812}}) {
      // Inputs are passed even to programs without the input form, whose reference was computed
      // without them, so surplus inputs must change nothing.
      expect_same(call(program, program.size(), inputs, x, c.base_y, z, 4, 8, true), want,
                  "evaluateWithInputs0");
      if (!c.operands.input_form) {
        expect_same(call(program, program.size(), {}, x, c.base_y, z, 4, 8, false), want,
                    "evaluate0");
      } else {
        // Without inputs the input form cannot be evaluated by any route.
        const Answer none = call(program, program.size(), {}, x, c.base_y, z, 4, 8, false);
        EXPECT_FALSE(none.ok);
        for (double v : none.values) ASSERT_EQ(v, kSentinel);
      }
    }
    ++cells;
  }
  // Catches a generator that yields fewer programs than requested, which would otherwise pass with
  // less coverage.
  EXPECT_EQ(cells, 480);
}

TEST(OverlayCellEntry, EdgesOfTheRouteGiveTheInterpretedValues) {
  ov::Operands o;
  o.prefix = shaped::realistic_terrain(33, 30)[20];
  o.extra = {0.3, 0.5, 0.2, 0.6, 0.4, 0.1, 0.7, 0.35};
  o.height_threshold = 4.0;  // the guard taken
  const std::vector<double> inputs = ov::inputs(34, 1);
  for (std::size_t length : {575u, 576u}) {
    // The other parts of the program take 505 + 23 = 528 bytes, so the filler is 47 bytes for
    // length 575 and 48 for 576. The size assertion below checks this sum.
    o.filler.assign(length - 505 - 23, 0x11);
    const std::vector<std::uint8_t> program = ov::bytes(o);
    ASSERT_EQ(program.size(), length);
    // An offset of 1 or more added to INT_MAX no longer fits a jint, so the entry has to agree
    // with the interpreter on the far side of that limit too.
    for (jint y : {INT_MIN, -64, INT_MAX}) {
      const Answer want = interpreted(program, {}, 0, y, 0, 4, 8);
      ASSERT_TRUE(want.ok);
      expect_same(call(program, length, {}, 3, y, 5, 4, 8, false), want, "evaluate0");
      expect_same(call(program, length, inputs, 3, y, 5, 4, 8, true), want, "evaluateWithInputs0");
    }
  }
  // Another cell shape with the same bytes: interpretation (the overlay takes only 4 x 8).
  o.filler.assign(60, 0x11);
  const std::vector<std::uint8_t> program = ov::bytes(o);
  // One row short, double the height and half the width: each differs from 4 x 8 in a single
  // dimension.
  for (const auto [w, h] : {std::pair{4, 7}, std::pair{4, 16}, std::pair{2, 8}}) {
    expect_same(call(program, program.size(), {}, 0, 8, 0, w, h, false),
                interpreted(program, {}, 0, 8, 0, static_cast<std::size_t>(w), static_cast<std::size_t>(h)),
                "other shape");
  }
  // tail = 505 (L - tail = 23 with a 528-byte program): interpretation fails, so does the entry.
  o.filler.clear();
  o.height_threshold = 0.0;
  std::vector<std::uint8_t> bad = ov::bytes(o);
  // Without filler the last 23 bytes start at 528 - 23 = 505, right after the four bytes
  // overwritten here.
  ov::set_u32(bad, 501, 505);
  const Answer refused = call(bad, bad.size(), {}, 0, 0, 0, 4, 8, false);
  EXPECT_FALSE(refused.ok);
  expect_same(refused, interpreted(bad, {}, 0, 0, 0, 4, 8), "tail 505");
}

TEST(OverlayCellEntry, ThreadsInterleavingOverlayFusedAndOtherCells) {
  // One request and its reference. The reference is filled in before any thread starts and the
  // jobs are only read afterwards, so the threads share them without a lock.
  struct Job {
    std::vector<std::uint8_t> program;
    std::vector<double> inputs;
    jint y;
    jint width, height;
    Answer want;
  };
  std::vector<Job> jobs;
  const std::vector<double> inputs = ov::inputs(35, 3);
  for (const ov::OverlayCell& c : ov::realistic(36, 96)) {
    Job j{ov::bytes(c.operands), c.operands.input_form ? inputs : std::vector<double>{}, c.base_y, 4, 8, {}};
    jobs.push_back(j);
  }
  // Each terrain program adds three jobs: the 4 x 8 cell, the same bytes at height 5, and a copy
  // with one byte changed.
  for (const shaped::TerrainOperands& t : shaped::realistic_terrain(37, 32)) {
    jobs.push_back({shaped::terrain_bytes(t), {}, 16, 4, 8, {}});
    jobs.push_back({shaped::terrain_bytes(t), {}, 16, 4, 5, {}});
    std::vector<std::uint8_t> other = shaped::terrain_bytes(t);
    other[376] = shaped::kMax;  // no fixed shape: the cell kernels
    jobs.push_back({other, {}, -8, 4, 8, {}});
  }
  for (Job& j : jobs) {
    j.want = interpreted(j.program, j.inputs, 0, j.y, 0, static_cast<std::size_t>(j.width),
                         static_cast<std::size_t>(j.height));
    ASSERT_TRUE(j.want.ok);
  }
  // Each thread increments only its own element, so no lock is needed. The counts are read after
  // the joins.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          // The 96 overlay and 3 x 32 terrain jobs make 192. As 7 shares no factor with 192, a
          // thread meets every job once per round, while the offset 13t + round keeps threads on
          // different jobs: in round 0, thread 1 starts at job 13.
          const Job& j = jobs[(k * 7 + static_cast<std::size_t>(t) * 13 + round) % jobs.size()];
          // Each thread uses its own base x and z, although the references were computed at 0.
          const Answer got = call(j.program, j.program.size(), j.inputs, t, j.y, -t, j.width,
                                  j.height, !j.inputs.empty());
          if (got.ok != j.want.ok || ref::bits_of(got.values) != ref::bits_of(j.want.values)) {
            ++failures[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(OverlayCellEntry, StackOfAnOverlayCell) {
  // The whole chain of a cell the overlay takes (entry, router, overlay rows) and of one it
  // declines, which goes on to the 4x4x8 interpreter.
  VH_REQUIRE_AVX2();
  const std::vector<double> inputs = ov::inputs(38, 3);
  bool taken_seen = false, declined_seen = false;
  for (const ov::OverlayCell& c : ov::realistic(39, 400)) {
    const std::vector<std::uint8_t> program = ov::bytes(c.operands);
    double scratch[128];
    // Asks the overlay kernel directly whether it takes this program, with the same inputs and
    // base y as the entry call below. The 128 scratch values are discarded.
    const bool taken = vornhalite_terrain_overlay_avx2(program.data(), program.size(), c.base_y,
                                                       inputs.data(), inputs.size(), scratch) != 0;
    // Only the first program of each kind is measured.
    if ((taken && taken_seen) || (!taken && declined_seen)) continue;
    (taken ? taken_seen : declined_seen) = true;
    bool ok = false;
    // The closure includes the helper and its fake environment, so their frames count towards the
    // figure as well.
    const std::size_t used = vh_test::stack_bytes_used(
        [&] { ok = call(program, program.size(), inputs, 0, c.base_y, 0, 4, 8, true).ok; });
    EXPECT_TRUE(ok);
    EXPECT_LT(used, 512u * 1024u);
    std::printf("evaluateWithInputs0, overlay program %s: %zu bytes of stack\n",
                taken ? "taken by the overlay" : "declined, interpreted", used);
    if (taken_seen && declined_seen) break;
  }
  // Fails when the 400 programs held only one kind, since the other chain would then be
  // unmeasured.
  EXPECT_TRUE(taken_seen && declined_seen);
}

}  // namespace
