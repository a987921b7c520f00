// The aquifer cell kernels against the plain per-block reference, on seeded random cells and
// location grids: prepare (portable and AVX2), evaluate after prepare, locate and classify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "aquifer/kernels.hpp"
#include "reference/aquifer.hpp"
#include "support/units.hpp"

namespace {

namespace ref = vh_test::aquifer_ref;
namespace run = vh_test::aquifer_run;
using ref::Placement;
using ref::Scenario;

namespace cell = vornhalite_native::aquifer::cell;

// Prepare output of a kernel equals the reference: success, deferred list in order, their
// candidate pairs, every material; candidates of other blocks stay untouched.
void expect_prepare_matches(const Scenario& s, const run::Prepared& got, const char* what) {
  // The reference result is recomputed from the scenario on each call. On a rejected cell just the
  // success flag is compared, so partial writes after a failure are not held to the reference
  // here.
  const ref::Prepared want = ref::prepare(s.world, s.cell);
  ASSERT_EQ(got.ok, want.ok) << what;
  if (!want.ok) return;
  ASSERT_EQ(got.count, want.deferred.size()) << what;
  // The loop runs over the reference's list, so entries of the kernel's buffer at or past count
  // are not looked at. Order matters: the same blocks in another order fail.
  for (std::size_t i = 0; i < want.deferred.size(); ++i) {
    ASSERT_EQ(got.deferred[i], want.deferred[i]) << what << " deferred " << i;
  }
  ASSERT_EQ(got.materials, want.materials) << what;
  // Each block owns two neighbouring slots, so deferred block 5 fills 10 and 11. Slots left at the
  // sentinel make the whole-vector comparison catch a write for a block that was not deferred.
  std::vector<std::int64_t> expected(got.candidates.size(), run::kCandidateSentinel);
  for (std::size_t i = 0; i < want.deferred.size(); ++i) {
    expected[2 * want.deferred[i]] = static_cast<std::int64_t>(want.pairs[i].first);
    expected[2 * want.deferred[i] + 1] = static_cast<std::int64_t>(want.pairs[i].second);
  }
  ASSERT_EQ(got.candidates, expected) << what;
}

// Counts which outcomes the random scenarios reach, so a test cannot pass on trivial input alone.
// The low two bits of a material are 1 for air, 2 for water and 3 for lava, and bit 4 is a
// separate flag. Material 6 is 2 + 4, so it raises water, flagged and six together.
struct Tally {
  int ok = 0, failed = 0, with_deferred = 0, lava = 0, air = 0, water = 0, flagged = 0, six = 0;
  void add(const ref::Prepared& p) {
    if (!p.ok) {
      ++failed;
      return;
    }
    ++ok;
    // Counts cells with a non-empty list, whereas the material counters below count blocks.
    with_deferred += !p.deferred.empty();
    for (auto m : p.materials) {
      lava += (m & 3) == 3;
      air += (m & 3) == 1;
      water += (m & 3) == 2;
      flagged += (m & 4) != 0;
      six += m == 6;
    }
  }
};

class AquiferPrepare : public ::testing::TestWithParam<Placement> {};

TEST_P(AquiferPrepare, PortableMatchesThePerBlockReference) {
  // A fixed base plus the placement's enum value gives each placement its own repeatable sequence,
  // so a reported scenario number can be reached again by rerunning.
  std::mt19937_64 rng(0xA0F1 + static_cast<int>(GetParam()));
  Tally tally;
  for (int i = 0; i < 3000; ++i) {
    const Scenario s = ref::random_scenario(rng, GetParam());
    tally.add(ref::prepare(s.world, s.cell));
    expect_prepare_matches(s, run::prepare(s, run::Form::portable), "portable");
    // A fatal assertion inside the helper returns from the helper only. Without this check the
    // loop would carry on after a mismatch and the scenario number would not be reported.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "scenario " << i;
      return;
    }
  }
  // Every outcome of the rule occurs.
  EXPECT_GT(tally.failed, 20);
  // For the wrap placement the minimum number of failures is the sole coverage demand.
  if (GetParam() != Placement::wrap) {
    EXPECT_GT(tally.ok, 1000);
    EXPECT_GT(tally.with_deferred, 100);
    EXPECT_GT(tally.lava, 100);
    EXPECT_GT(tally.air, 1000);
    EXPECT_GT(tally.water, 1000);
    EXPECT_GT(tally.flagged, 1000);
    EXPECT_GT(tally.six, 0);
  }
}

TEST_P(AquiferPrepare, Avx2EqualsPortableOnEveryOutput) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0xB0F2 + static_cast<int>(GetParam()));
  for (int i = 0; i < 3000; ++i) {
    const Scenario s = ref::random_scenario(rng, GetParam());
    const run::Prepared portable = run::prepare(s, run::Form::portable);
    for (run::Form form : {run::Form::avx2_kernel, run::Form::avx2_export}) {
      const run::Prepared avx2 = run::prepare(s, form);
      ASSERT_EQ(avx2.ok, portable.ok) << i;
      ASSERT_EQ(avx2.count, portable.count) << i;
      // Also after a failure: both stop at the same block with the same partial writes.
      ASSERT_EQ(avx2.materials, portable.materials) << i;
      // Compares the whole buffers, including entries past count, which is stricter than the check
      // against the reference.
      ASSERT_EQ(avx2.deferred, portable.deferred) << i;
      ASSERT_EQ(avx2.candidates, portable.candidates) << i;
    }
  }
}

// Runs the two steps in their required order: prepare supplies the materials, candidates and
// deferred list that the evaluate kernel then takes in. The result must equal the reference that
// has the barrier values from the start.
TEST_P(AquiferPrepare, EvaluateAfterPrepareEqualsTheOnePassRule) {
  std::mt19937_64 rng(0xC0F3 + static_cast<int>(GetParam()));
  int deferred_blocks = 0, changed = 0;
  for (int i = 0; i < 2000; ++i) {
    const Scenario s = ref::random_scenario(rng, GetParam());
    run::Prepared p = run::prepare(s, run::Form::portable);
    if (!p.ok) continue;
    const std::size_t total = s.cell.density.size();
    std::vector<double> barrier(total);
    // Every block gets a value, deferred or not, and both sides read the same vector.
    for (double& b : barrier) b = std::uniform_real_distribution<double>(-1.5, 1.5)(rng);
    const auto want = ref::one_pass(s.world, s.cell, barrier);
    ASSERT_TRUE(want.has_value()) << i;
    // Evaluate updates p.materials in place, so the state after prepare is copied first to count
    // the changed blocks below.
    const std::vector<std::int8_t> first = p.materials;
    // Only the first count entries of the buffer are the list.
    const std::vector<std::int32_t> list(p.deferred.begin(),
                                         p.deferred.begin() + static_cast<long>(p.count));
    ASSERT_TRUE(cell::evaluate_aquifer_cell(
        s.cell.density.data(), total, barrier.data(), p.candidates.data(), s.world.levels.data(),
        s.world.levels.size(), s.world.types.data(), s.world.types.size(), s.world.global_level,
        s.world.global_type, s.cell.base_y, static_cast<std::uint64_t>(s.cell.width),
        static_cast<std::uint64_t>(s.cell.height), list.data(), list.size(), p.materials.data()))
        << i;
    ASSERT_EQ(p.materials, *want) << i;
    deferred_blocks += static_cast<int>(list.size());
    for (std::size_t c = 0; c < total; ++c) changed += p.materials[c] != first[c];
  }
  if (GetParam() != Placement::wrap) {
    EXPECT_GT(deferred_blocks, 500);
    EXPECT_GT(changed, 100);  // the barrier values decide something
  }
}

TEST_P(AquiferPrepare, LocateAndClassifyMatchTheReferenceAndAgreeWithPrepare) {
  std::mt19937_64 rng(0xD0F4 + static_cast<int>(GetParam()));
  int barrier_bits = 0;
  for (int i = 0; i < 2000; ++i) {
    const Scenario s = ref::random_scenario(rng, GetParam());
    const auto& w = s.world;
    const auto& c = s.cell;
    const std::size_t total = c.density.size();
    // The host's global materials; now and then an invalid one.
    std::vector<std::int8_t> globals(total);
    for (std::size_t b = 0; b < total; ++b) {
      // A global type of 9 is replaced by 2 for this array only; the prepare call further down
      // still gets the scenario unchanged.
      const int g = ref::global_at(c.y(static_cast<int>(b)), w.global_level,
                                   w.global_type == 9 ? std::int8_t{2} : w.global_type);
      globals[b] = static_cast<std::int8_t>(g);
    }
    if (rng() % 50 == 0) globals[rng() % total] = 0;

    std::vector<std::int64_t> got(2 * total, run::kCandidateSentinel);
    // Both buffers start from the same sentinels, so a slot written by one side alone shows up as
    // a difference.
    std::vector<std::int64_t> want = got;
    const bool ok = cell::locate_aquifer_cell(
        c.density.data(), globals.data(), got.data(), w.packed.data(), w.packed.size(), w.min_x,
        w.min_y, w.min_z, w.size_x, w.size_z, c.base_x, c.base_y, c.base_z,
        static_cast<std::uint64_t>(c.width), static_cast<std::uint64_t>(c.height));
    // The reference fills want while this assertion is evaluated, so the comparison of the pairs
    // has to come after it.
    ASSERT_EQ(ok, ref::locate(w, c, globals, want)) << i;
    if (!ok) continue;
    ASSERT_EQ(got, want) << i;

    std::vector<std::int8_t> req(total, run::kMaterialSentinel);
    std::vector<std::int8_t> req_want(total, run::kMaterialSentinel);
    const bool classified = cell::classify_aquifer_cell(
        c.density.data(), globals.data(), got.data(), w.levels.data(), w.levels.size(),
        w.types.data(), w.types.size(), c.base_y, static_cast<std::uint64_t>(c.width),
        static_cast<std::uint64_t>(c.height), req.data());
    ASSERT_EQ(classified, ref::classify(w, c, globals, got, req_want)) << i;
    // Compared before the success test, so even a failed classify must leave the same partial
    // output as the reference.
    ASSERT_EQ(req, req_want) << i;
    if (!classified) continue;

    // With the true global fluid, a deferred block needs its barrier value, and a block that
    // needs one is deferred unless it is water over the lava band; their candidates agree.
    const run::Prepared p = run::prepare(s, run::Form::portable);
    // Prepare works from the scenario and not from the globals array, so it can reject a cell that
    // the other two kernels accepted.
    if (!p.ok) continue;
    std::vector<bool> deferred(total, false);
    for (std::uint64_t k = 0; k < p.count; ++k) {
      const auto b = static_cast<std::size_t>(p.deferred[k]);
      deferred[b] = true;
      ASSERT_EQ(p.candidates[2 * b], got[2 * b]);
      ASSERT_EQ(p.candidates[2 * b + 1], got[2 * b + 1]);
    }
    for (std::size_t b = 0; b < total; ++b) {
      // Bit 0 of the requirement byte says that the block needs its barrier value.
      const bool needs = (req[b] & 1) != 0;
      barrier_bits += needs;
      if (deferred[b]) ASSERT_TRUE(needs) << i << " block " << b;
      if (needs) ASSERT_TRUE(deferred[b] || p.materials[b] == 6) << i << " block " << b;
    }
  }
  // The total covers just the scenarios that passed all three kernels, and shows that the
  // cross-check above met enough blocks.
  if (GetParam() != Placement::wrap) EXPECT_GT(barrier_bits, 500);
}

INSTANTIATE_TEST_SUITE_P(Placements, AquiferPrepare,
                         ::testing::Values(Placement::origin, Placement::high, Placement::low,
                                           Placement::wrap),
                         [](const ::testing::TestParamInfo<Placement>& info) {
                           // GoogleTest appends these strings to the test names and accepts only
                           // unique alphanumeric ones, so a new placement needs its own case; the
                           // fallback string would be rejected.
                           switch (info.param) {
                             case Placement::origin: return "NearOrigin";
                             case Placement::high: return "NearIntMax";
                             case Placement::low: return "NearIntMin";
                             case Placement::wrap: return "Wrapping";
                           }
                           return "?";
                         });

}  // namespace
