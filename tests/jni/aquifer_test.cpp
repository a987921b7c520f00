// The aquifer cell entry points through the fake JNI environment: checks before any JNI call,
// length checks before any pin, the pin order, release in reverse with mode 0 on every path
// (also for every injected pin failure), and the deferral round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reference/aquifer.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/units.hpp"

namespace {

namespace ref = vh_test::aquifer_ref;
using vh_test::FakeJni;

// The handle is a pointer to the fake's own object, and its id is the number that the call log
// prints after "Pin " and "Release ", so handles can be compared with log lines.
int object_id(jarray a) { return reinterpret_cast<const FakeJni::Object*>(a)->id; }

// The ids of the arrays pinned, after checking that every successful pin was released in reverse
// order with mode 0 (`failed_pin`: the last pin returned null and is not released).
std::vector<int> pins_released_in_reverse(const FakeJni& jni, bool failed_pin = false) {
  // Both lists keep the order of the log, which is what the comparison below depends on.
  std::vector<int> pinned, released;
  for (const std::string& c : jni.calls()) {
    if (c.rfind("Pin ", 0) == 0) pinned.push_back(std::stoi(c.substr(4)));
    if (c.rfind("Release ", 0) == 0) {
      // "Release " is 8 characters long, so the id starts at index 8 and the release mode follows
      // the next space: "Release 12 0" gives id 12 and mode "0".
      const std::size_t space = c.find(' ', 8);
      released.push_back(std::stoi(c.substr(8, space - 8)));
      EXPECT_EQ(c.substr(space + 1), "0") << c;
    }
  }
  // A failed pin is logged like a successful one but must not be released. With pins 4, 5, 6 and
  // the last one failed, the expected releases are 5, 4. The empty check keeps the end iterator
  // from moving before the beginning.
  std::vector<int> expected(pinned.begin(), pinned.end() - (failed_pin && !pinned.empty() ? 1 : 0));
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(released, expected);
  // Nothing but pins and releases after the first pin.
  bool after_pin = false;
  // The flag stays set once the first pin is seen, so length queries are accepted before it and
  // any other JNI call after it is an error.
  for (const std::string& c : jni.calls()) {
    after_pin = after_pin || c.rfind("Pin ", 0) == 0;
    if (after_pin) EXPECT_TRUE(c.rfind("Pin ", 0) == 0 || c.rfind("Release ", 0) == 0) << c;
  }
  // The list includes the failed pin, so a caller can also check where the sequence stopped.
  return pinned;
}

// The arrays and scalars of one prepare0 / evaluate0 / locate0 / classify0 call, allocated at
// exactly the lengths the checks need.
struct Call {
  // The arrays are built once from the scenario, while the scalars are read from `s` at each call.
  // A test can therefore change `s.world` or `s.cell` after construction to alter only the
  // scalars, or replace a handle to alter only one array.
  FakeJni jni;
  ref::Scenario s;
  jdoubleArray density, barrier;
  jlongArray candidates;
  jshortArray packed;
  jintArray levels, deferred, count;
  jbyteArray types, output, globals;
  std::vector<double> barrier_values;

  // Every per-block length follows from the size of the density vector, not from width and height,
  // so a test that reshapes a cell must resize its density before building a Call.
  explicit Call(const ref::Scenario& scenario) : s(scenario) {
    const std::size_t total = s.cell.density.size();
    density = jni.doubles(s.cell.density);
    barrier_values.resize(total);
    // Seeding with the block count gives cells of equal size the same barrier values on every run.
    std::mt19937_64 rng(total);
    for (double& b : barrier_values) b = std::uniform_real_distribution<double>(-1.5, 1.5)(rng);
    barrier = jni.doubles(barrier_values);
    // The fillers 0x7777, -3, -9 and 0x44 mark elements that were not written, and the tests look
    // for them afterwards. There are two candidate longs for each block.
    candidates = jni.longs(std::vector<std::int64_t>(2 * total, 0x7777));
    packed = jni.shorts(s.world.packed);
    levels = jni.ints(s.world.levels);
    types = jni.bytes(s.world.types);
    deferred = jni.ints(std::vector<std::int32_t>(total, -3));
    count = jni.ints({-9});
    output = jni.bytes(std::vector<std::int8_t>(total, 0x44));
    std::vector<std::int8_t> g(total);
    // `locate0` and `classify0` take the global material per block, while `prepare0` and
    // `evaluate0` take the level and type as scalars. The array is derived from the same two
    // scalars, by the Y of each block.
    for (std::size_t c = 0; c < total; ++c) {
      g[c] = static_cast<std::int8_t>(ref::global_at(s.cell.y(static_cast<int>(c)),
                                                     s.world.global_level, s.world.global_type));
    }
    globals = jni.bytes(g);
  }

  // A null `env` selects the fake's own environment; the parameter exists so that a test can pass
  // one without a function table.
  jboolean prepare(JNIEnv* env = nullptr) {
    const auto& w = s.world;
    const auto& c = s.cell;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0(
        env ? env : jni.env(), nullptr, density, candidates, packed, levels, types,
        w.global_level, w.global_type, w.min_x, w.min_y, w.min_z, w.size_x, w.size_z, c.base_x,
        c.base_y, c.base_z, c.width, c.height, deferred, count, output);
  }
  // Works on the candidates, deferred indices and output that `prepare` left in the same Call, so
  // its result is meaningful only after a successful `prepare`. The count is a parameter, not read
  // from the `count` array, so that out-of-range values can be passed.
  jboolean evaluate(jint deferred_count) {
    const auto& w = s.world;
    const auto& c = s.cell;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_evaluate0(
        jni.env(), nullptr, density, barrier, candidates, levels, types, w.global_level,
        w.global_type, c.base_y, c.width, c.height, deferred, deferred_count, output);
  }
  // Fills `candidates`, which `classify` then reads, so the two run in this order on one Call.
  jboolean locate() {
    const auto& w = s.world;
    const auto& c = s.cell;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_locate0(
        jni.env(), nullptr, density, globals, candidates, packed, w.min_x, w.min_y, w.min_z,
        w.size_x, w.size_z, c.base_x, c.base_y, c.base_z, c.width, c.height);
  }
  jboolean classify() {
    const auto& c = s.cell;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_classify0(
        jni.env(), nullptr, density, globals, candidates, levels, types, c.base_y, c.width,
        c.height, output);
  }
};

// The generator is seeded afresh for each call, so a seed printed by a failing check is enough to
// rebuild its scenario.
ref::Scenario scenario(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  return ref::random_scenario(rng, ref::Placement::origin);
}

// A scenario whose prepare defers blocks.
ref::Scenario deferring_scenario() {
  // The search has no upper bound and ends at the first seed whose reference result succeeds with
  // at least three deferred blocks in a cell wider than one block. It starts from seed 1 each
  // time, so its callers share one scenario.
  for (std::uint64_t seed = 1;; ++seed) {
    ref::Scenario s = scenario(seed);
    const auto p = ref::prepare(s.world, s.cell);
    if (p.ok && p.deferred.size() >= 3 && s.cell.width > 1) return s;
  }
}

TEST(AquiferEntryPoints, DeferralRoundTripEqualsTheOnePassRule) {
  // Only seeds that defer something count as rounds. Failing seeds and seeds with nothing deferred
  // are still checked, but the loop runs until 150 of them have gone through `evaluate`.
  int rounds = 0;
  for (std::uint64_t seed = 100; rounds < 150; ++seed) {
    const ref::Scenario s = scenario(seed);
    const auto want = ref::prepare(s.world, s.cell);
    Call call(s);
    ASSERT_EQ(call.prepare(), want.ok ? JNI_TRUE : JNI_FALSE) << seed;
    EXPECT_TRUE(call.jni.errors().empty());
    EXPECT_EQ(call.jni.pinned(), 0);
    if (!want.ok) {
      EXPECT_EQ(call.jni.contents<std::int32_t>(call.count)[0], -9);  // unwritten on failure
      continue;
    }
    const auto count = call.jni.contents<std::int32_t>(call.count)[0];
    ASSERT_EQ(static_cast<std::size_t>(count), want.deferred.size());
    // Checked before `evaluate` overwrites the output, so an error in the first half is not
    // mistaken for one in the second.
    ASSERT_EQ(call.jni.contents<std::int8_t>(call.output), want.materials);
    if (count == 0) continue;
    ++rounds;
    // Drops the pins of `prepare`, so that the order checked below is that of `evaluate` alone.
    call.jni.clear_calls();
    ASSERT_TRUE(call.evaluate(count));
    // The reference decides every block at once with the barrier values at hand. Deferring blocks
    // and settling them later must give the same materials.
    const auto one_pass = ref::one_pass(s.world, s.cell, call.barrier_values);
    ASSERT_TRUE(one_pass.has_value());
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output), *one_pass) << seed;
    // Seven pins in the order of the arguments but levels before types, released in reverse.
    const std::vector<int> expected = {object_id(call.density),  object_id(call.barrier),
                                       object_id(call.candidates), object_id(call.levels),
                                       object_id(call.types),    object_id(call.deferred),
                                       object_id(call.output)};
    EXPECT_EQ(pins_released_in_reverse(call.jni), expected);
    EXPECT_TRUE(call.jni.errors().empty());
  }
}

TEST(AquiferEntryPoints, LocateAndClassifyEqualTheKernels) {
  for (std::uint64_t seed = 300; seed < 400; ++seed) {
    const ref::Scenario s = scenario(seed);
    Call call(s);
    // Starts from the same filler as the array in Call, so entries that the kernel leaves alone
    // must also match.
    std::vector<std::int64_t> want(2 * s.cell.density.size(), 0x7777);
    const auto globals = call.jni.contents<std::int8_t>(call.globals);
    const bool located = ref::locate(s.world, s.cell, globals, want);
    ASSERT_EQ(call.locate(), located ? JNI_TRUE : JNI_FALSE);
    // A failed locate leaves no candidates to classify, so only the return value is compared for
    // such a seed.
    if (!located) continue;
    ASSERT_EQ(call.jni.contents<std::int64_t>(call.candidates), want);
    std::vector<std::int8_t> req(s.cell.density.size(), 0x44);
    // `want` can stand for the candidates array here because the assertion above has shown them
    // equal.
    const bool classified = ref::classify(s.world, s.cell, globals, want, req);
    ASSERT_EQ(call.classify(), classified ? JNI_TRUE : JNI_FALSE);
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output), req);
    EXPECT_TRUE(call.jni.errors().empty());
    EXPECT_EQ(call.jni.pinned(), 0);
  }
}

TEST(AquiferEntryPoints, PrepareShortcutsPinOnlyWhatTheyUse) {
  // The shortcuts are expected only with AVX2, as the `needs_avx2` paths of the failed-pin test
  // also state.
  VH_REQUIRE_AVX2();
  ref::Scenario s = deferring_scenario();
  // All solid.
  s.cell.density.assign(s.cell.density.size(), 0.25);
  {
    Call call(s);
    ASSERT_TRUE(call.prepare());
    EXPECT_EQ(pins_released_in_reverse(call.jni),
              (std::vector<int>{object_id(call.density), object_id(call.count),
                                object_id(call.output)}));
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output),
              std::vector<std::int8_t>(s.cell.density.size(), 0));
    EXPECT_EQ(call.jni.contents<std::int32_t>(call.count)[0], 0);
    EXPECT_EQ(call.jni.contents<std::int64_t>(call.candidates),
              std::vector<std::int64_t>(2 * s.cell.density.size(), 0x7777));
    // With an invalid global type the general kernel runs and fails.
    call.s.world.global_type = 5;
    // The count of 8 below must cover the second call only, without the three pins of the
    // shortcut.
    call.jni.clear_calls();
    EXPECT_FALSE(call.prepare());
    EXPECT_EQ(call.jni.count_calls("Pin"), 8);
  }
  // Air: every level far below the cell.
  ref::Scenario air = s;
  // With every level at the lowest int no fluid reaches the cell, so each block that is not solid
  // becomes air.
  air.world.levels.assign(air.world.levels.size(), INT32_MIN);
  air.world.global_level = INT32_MIN;
  // The cell is solid everywhere else. One negative block keeps the all-solid shortcut from
  // answering first, and gives the output one 1 among zeros.
  air.cell.density[0] = -1.0;
  {
    Call call(air);
    ASSERT_TRUE(call.prepare());
    EXPECT_EQ(pins_released_in_reverse(call.jni),
              (std::vector<int>{object_id(call.density), object_id(call.levels),
                                object_id(call.count), object_id(call.output)}));
    const auto out = call.jni.contents<std::int8_t>(call.output);
    for (std::size_t c = 0; c < out.size(); ++c) {
      EXPECT_EQ(out[c], air.cell.density[c] > 0 ? 0 : 1);
    }
  }
  // A top block above INT_MAX never takes the air shortcut.
  air.cell.base_y = INT32_MAX - air.cell.height + 2;
  {
    Call call(air);
    // The result is ignored: only the choice of the general path, seen by its eight pins, matters
    // here.
    call.prepare();
    EXPECT_EQ(call.jni.count_calls("Pin"), 8);
    EXPECT_EQ(call.jni.pinned(), 0);
  }
}

TEST(AquiferEntryPoints, EveryFailedPinReleasesWhatWasPinned) {
  const ref::Scenario s = deferring_scenario();
  using Entry = std::function<jboolean(Call&)>;
  // `pins` is the number of pins in an undisturbed run, and so also the number of failure points
  // to try.
  struct Path {
    const char* name;
    ref::Scenario scenario;
    Entry entry;
    int pins;
    bool needs_avx2;
  };
  ref::Scenario solid = s;
  solid.cell.density.assign(solid.cell.density.size(), 0.25);
  ref::Scenario air = s;
  air.world.levels.assign(air.world.levels.size(), INT32_MIN);
  air.world.global_level = INT32_MIN;
  // Keeps this path off the all-solid shortcut, which would pin three arrays instead of four.
  air.cell.density[0] = -1.0;
  // Taken from the reference because the evaluate path runs here on a fresh Call, with no
  // `prepare` before it.
  const int deferred_count = static_cast<int>(ref::prepare(s.world, s.cell).deferred.size());
  const std::vector<Path> paths = {
      {"prepare", s, [](Call& c) { return c.prepare(); }, 8, false},
      {"prepare all solid", solid, [](Call& c) { return c.prepare(); }, 3, true},
      {"prepare air", air, [](Call& c) { return c.prepare(); }, 4, true},
      {"evaluate", s, [&](Call& c) { return c.evaluate(deferred_count); }, 7, false},
      {"locate", s, [](Call& c) { return c.locate(); }, 4, false},
      {"classify", s, [](Call& c) { return c.classify(); }, 6, false},
  };
  for (const Path& p : paths) {
    if (p.needs_avx2 && !vh_test::avx2_available()) continue;
    std::vector<int> full;
    {
      // An undisturbed run records the full pin order that each failing run must follow up to its
      // failure. Its return value is not checked, since the arrays may still hold fillers.
      Call call(p.scenario);
      p.entry(call);
      full = pins_released_in_reverse(call.jni);
      ASSERT_EQ(static_cast<int>(full.size()), p.pins) << p.name;
    }
    // The index is zero-based. With n = 2 the third pin returns null, so the log must show the
    // first three pins of `full` and two releases.
    for (int n = 0; n < p.pins; ++n) {
      Call call(p.scenario);
      const auto output_before = call.jni.contents<std::int8_t>(call.output);
      call.jni.fail_pin(n);
      EXPECT_FALSE(p.entry(call)) << p.name << " pin " << n;
      const std::vector<int> pinned = pins_released_in_reverse(call.jni, true);
      EXPECT_EQ(pinned, std::vector<int>(full.begin(), full.begin() + n + 1)) << p.name << n;
      EXPECT_EQ(call.jni.count_calls("Release"), n) << p.name << " pin " << n;
      EXPECT_EQ(call.jni.pinned(), 0);
      EXPECT_TRUE(call.jni.errors().empty()) << p.name;
      // Nothing ran: no output written, no count stored.
      EXPECT_EQ(call.jni.contents<std::int8_t>(call.output), output_before) << p.name;
      EXPECT_EQ(call.jni.contents<std::int32_t>(call.count)[0], -9);
    }
  }
}

TEST(AquiferEntryPoints, RejectedArgumentsTouchNothing) {
  const ref::Scenario base = deferring_scenario();
  // `change` runs on a finished Call, so a new width or height alters only the scalar passed and
  // leaves the arrays at their old lengths.
  struct Case {
    const char* what;
    std::function<void(Call&)> change;
    bool jni_calls;       // rejected after the length checks began
    const char* entries;  // p(repare) e(valuate) l(ocate) c(lassify) that take the array
  };
  const std::vector<Case> cases = {
      {"width 0", [](Call& c) { c.s.cell.width = 0; }, false, "pelc"},
      {"height 0", [](Call& c) { c.s.cell.height = 0; }, false, "pelc"},
      {"negative height", [](Call& c) { c.s.cell.height = -8; }, false, "pelc"},
      {"width 33", [](Call& c) { c.s.cell.width = 33; c.s.cell.height = 1; }, false, "pelc"},
      {"height 1025", [](Call& c) { c.s.cell.width = 1; c.s.cell.height = 1025; }, false, "pelc"},
      {"2048 blocks", [](Call& c) { c.s.cell.width = 32; c.s.cell.height = 2; }, false, "pelc"},
      // 2^20 x 2^20 x 2^24 wraps a 64-bit product to 0.
      {"wrapping total", [](Call& c) { c.s.cell.width = 1 << 20; c.s.cell.height = 1 << 24; }, false, "pelc"},
      {"null density", [](Call& c) { c.density = nullptr; }, false, "pelc"},
      {"null output", [](Call& c) { c.output = nullptr; }, false, "pec"},
      {"null levels", [](Call& c) { c.levels = nullptr; }, false, "pec"},
      {"null types", [](Call& c) { c.types = nullptr; }, false, "pec"},
      {"null candidates", [](Call& c) { c.candidates = nullptr; }, false, "pelc"},
      {"short density", [](Call& c) { c.density = c.jni.doubles(std::vector<double>(c.s.cell.density.size() - 1)); }, true, "pelc"},
      {"short candidates", [](Call& c) { c.candidates = c.jni.longs(std::vector<std::int64_t>(2 * c.s.cell.density.size() - 1)); }, true, "pelc"},
      {"short output", [](Call& c) { c.output = c.jni.bytes(std::vector<std::int8_t>(c.s.cell.density.size() - 1)); }, true, "pec"},
      {"short types", [](Call& c) { c.types = c.jni.bytes(std::vector<std::int8_t>(c.s.world.types.size() - 1)); }, true, "pec"},
      {"no locations", [](Call& c) { c.levels = c.jni.ints({}); c.packed = c.jni.shorts({}); }, true, "pelc"},
      {"4097 locations", [](Call& c) { c.levels = c.jni.ints(std::vector<std::int32_t>(4097)); c.packed = c.jni.shorts(std::vector<std::int16_t>(4097)); }, true, "pelc"},
  };
  using Entry = std::function<jboolean(Call&)>;
  const std::vector<std::pair<const char*, Entry>> entries = {
      {"prepare", [](Call& c) { return c.prepare(); }},
      {"evaluate", [](Call& c) { return c.evaluate(1); }},
      {"locate", [](Call& c) { return c.locate(); }},
      {"classify", [](Call& c) { return c.classify(); }},
  };
  for (const auto& [name, entry] : entries) {
    for (const Case& k : cases) {
      // A fresh Call for each case, because `change` modifies it for good.
      Call call(base);
      k.change(call);
      // The first letter of the entry's name is looked up in `entries`: "locate" is skipped for
      // "pec", because it takes neither output, levels nor types.
      if (std::string(k.entries).find(name[0]) == std::string::npos) continue;
      EXPECT_FALSE(entry(call)) << name << ": " << k.what;
      EXPECT_EQ(call.jni.count_calls("Pin"), 0) << name << ": " << k.what;
      // Null handles and bad dimensions must be refused before even GetArrayLength is called; only
      // the length cases may leave calls in the log.
      if (!k.jni_calls) EXPECT_TRUE(call.jni.calls().empty()) << name << ": " << k.what;
      EXPECT_TRUE(call.jni.errors().empty()) << name << ": " << k.what;
    }
    // No environment, no table, or a missing entry: false before any call.
    Call call(base);
    // Value-initialised, so its pointer to the function table is null.
    JNIEnv no_table{};
    // `missing` is a pointer to a member of the function table. The lambda is generic because the
    // three entries have different types, and it copies `entry` and `name` because C++17 lambdas
    // cannot capture structured bindings directly.
    auto without = [&, entry = entry, name = name](auto missing) {
      Call c2(base);
      auto saved = c2.jni.table().*missing;
      c2.jni.table().*missing = nullptr;
      EXPECT_FALSE(entry(c2)) << name;
      EXPECT_TRUE(c2.jni.calls().empty()) << name;
      c2.jni.table().*missing = saved;
    };
    without(&JNINativeInterface_::GetArrayLength);
    without(&JNINativeInterface_::GetPrimitiveArrayCritical);
    without(&JNINativeInterface_::ReleasePrimitiveArrayCritical);
    // Only `prepare` in Call accepts another environment, so the null table is tried on this entry
    // alone.
    if (std::string(name) == "prepare") {
      EXPECT_FALSE(call.prepare(&no_table));
      EXPECT_TRUE(call.jni.calls().empty());
    }
  }
  // Entry-specific checks.
  {
    Call call(base);
    const jint total = static_cast<jint>(base.cell.density.size());
    // The count must lie in 0 to total. Both values just outside are refused from the scalars
    // alone, which the empty log confirms.
    EXPECT_FALSE(call.evaluate(-1));
    EXPECT_FALSE(call.evaluate(total + 1));
    EXPECT_TRUE(call.jni.calls().empty());
    call.deferred = call.jni.ints({});
    EXPECT_FALSE(call.evaluate(1));  // shorter than the count
    EXPECT_EQ(call.jni.count_calls("Pin"), 0);
    EXPECT_TRUE(call.evaluate(0));   // nothing to decide: true, nothing written
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output),
              std::vector<std::int8_t>(base.cell.density.size(), 0x44));
    // With nothing to decide the global type has no effect, so even a type of 9 gives true.
    call.s.world.global_type = 9;
    EXPECT_TRUE(call.evaluate(0));
  }
  {
    Call call(base);
    // The three refusals in this block share one log, so the single pin count at the end covers
    // them all: an empty count array, a deferred array one element short, and a world of zero
    // width.
    call.count = call.jni.ints({});
    EXPECT_FALSE(call.prepare());
    call.count = call.jni.ints({-9});
    call.deferred = call.jni.ints(std::vector<std::int32_t>(base.cell.density.size() - 1));
    EXPECT_FALSE(call.prepare());
    call.s.world.size_x = 0;
    EXPECT_FALSE(call.locate());
    EXPECT_EQ(call.jni.count_calls("Pin"), 0);
  }
}

TEST(AquiferEntryPoints, CellsOfEveryAllowedShapeAreAccepted) {
  // 1 x 1 x 1024 and 32 x 32 x 1 are the extremes of the block limit.
  for (auto [w, h] : {std::pair{1, 1024}, std::pair{32, 1}, std::pair{2, 256}}) {
    // Only the world of the scenario is kept. The density is resized with the new shape, since
    // Call derives its array lengths from it.
    ref::Scenario s = scenario(5);
    s.cell.width = w;
    s.cell.height = h;
    // All three shapes hold 1024 blocks, for example 2 x 2 x 256. The positive density makes every
    // block solid, hence the output of zeros.
    s.cell.density.assign(static_cast<std::size_t>(w * w * h), 0.5);
    Call call(s);
    call.s.world.global_type = 2;
    EXPECT_TRUE(call.prepare()) << w << "x" << h;
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output),
              std::vector<std::int8_t>(static_cast<std::size_t>(w * w * h), 0));
    EXPECT_TRUE(call.jni.errors().empty());
  }
}

}  // namespace
