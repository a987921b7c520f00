// The aquifer context entry points through the fake JNI environment: sizes, the checks of
// createContext0 and prepareContextResult0 in order with no JNI call before the table is known
// and no Java array written on failure, the write-back of deferred candidates on the call log,
// prepareContextResult0 equal to prepare0, and a host that rewrites its block during calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aquifer/context_support.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"

namespace {

namespace ref = vh_test::aquifer_ref;
namespace ctx = vh_test::context;
using vh_test::FakeJni;

// Values preset in the arrays of the host so that unwritten elements can be recognized. The
// deferred marker is negative and so not a cell index, and the output marker, 68, lies outside the
// range 0 to 7 expected of results.
constexpr std::int64_t kHostPair = 0x1111222233334444;
constexpr std::int32_t kHostDeferred = -3;
constexpr std::int8_t kHostOutput = 0x44;

// One world's block in a fake direct buffer and the arrays of one cell, for both the context
// entry point and prepare0 (each with its own copies).
struct ContextCall {
  FakeJni jni;
  ref::Scenario s;
  // Backs the direct buffer, which holds its raw address. Growing this vector may move it, so a
  // test that does so has to make a new buffer.
  std::vector<unsigned char> memory;
  jobject buffer;
  jdoubleArray density;
  // Two longs per cell: cell c owns elements 2c and 2c + 1.
  jlongArray candidates, prepare_candidates;
  jintArray deferred, prepare_deferred, prepare_count;
  jbyteArray output, prepare_output;
  jshortArray locations;
  jintArray levels;
  jbyteArray types;

  explicit ContextCall(const ref::Scenario& scenario, std::int64_t capacity_delta = 0)
      : s(scenario) {
    // The number of cells, width x width x height, which is also the length of the deferred and
    // output arrays.
    const std::size_t total = s.cell.density.size();
    memory.assign(ctx::block_size(s.world.packed.size()), 0);
    buffer = jni.direct_buffer(memory.data(),
                               static_cast<jlong>(memory.size()) + capacity_delta);
    density = jni.doubles(s.cell.density);
    candidates = jni.longs(std::vector<std::int64_t>(2 * total, kHostPair));
    // Both sets of arrays begin with the same markers, so comparing whole arrays after the two
    // calls also covers the elements that neither call should touch.
    prepare_candidates = jni.longs(std::vector<std::int64_t>(2 * total, kHostPair));
    deferred = jni.ints(std::vector<std::int32_t>(total, kHostDeferred));
    prepare_deferred = jni.ints(std::vector<std::int32_t>(total, kHostDeferred));
    prepare_count = jni.ints({-9});
    output = jni.bytes(std::vector<std::int8_t>(total, kHostOutput));
    prepare_output = jni.bytes(std::vector<std::int8_t>(total, kHostOutput));
    locations = jni.shorts(s.world.packed);
    levels = jni.ints(s.world.levels);
    types = jni.bytes(s.world.types);
  }

  // A null argument selects this object's own buffer. A call with a null buffer therefore can't be
  // made through this helper, and the refusal tests call the entry point directly.
  jboolean create(jobject into = nullptr) {
    const auto& w = s.world;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0(
        jni.env(), nullptr, into ? into : buffer, locations, levels, types, w.min_x, w.min_y,
        w.min_z, w.size_x, w.size_z);
  }
  // Returns the number of deferred cells, or a negative value on failure. The grid comes from the
  // block, so create has to succeed first; the global level and type are passed anew with each
  // call.
  jint prepare_context(jobject from = nullptr) {
    const auto& c = s.cell;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
        jni.env(), nullptr, from ? from : buffer, density, candidates, s.world.global_level,
        s.world.global_type, c.base_x, c.base_y, c.base_z, c.width, c.height, deferred, output);
  }
  // Reads the grid from the Java arrays and not from the block, which makes it an independent
  // yardstick. Its count arrives in prepare_count, since the return value just tells success from
  // failure.
  jboolean prepare0() {
    const auto& w = s.world;
    const auto& c = s.cell;
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0(
        jni.env(), nullptr, density, prepare_candidates, locations, levels, types, w.global_level,
        w.global_type, w.min_x, w.min_y, w.min_z, w.size_x, w.size_z, c.base_x, c.base_y,
        c.base_z, c.width, c.height, prepare_deferred, prepare_count, prepare_output);
  }
  // Looks at the three arrays the context entry point writes, not at those of prepare0. It is
  // meaningful as long as the arrays still have the contents set by the constructor.
  bool host_arrays_untouched() const {
    const std::size_t total = s.cell.density.size();
    return jni.contents<std::int64_t>(candidates) ==
               std::vector<std::int64_t>(2 * total, kHostPair) &&
           jni.contents<std::int32_t>(deferred) ==
               std::vector<std::int32_t>(total, kHostDeferred) &&
           jni.contents<std::int8_t>(output) == std::vector<std::int8_t>(total, kHostOutput);
  }
};

// Equal seeds give equal scenarios, so a seed printed by a failed check is enough to repeat the
// case.
ref::Scenario seeded(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  return ctx::context_scenario(rng);
}

TEST(AquiferContextEntryPoints, ContextBytes) {
  VH_REQUIRE_AVX2();
  // The sizes follow 64 + 109 x count: 173 for 1, 282 for 2 and 446528 for 4096. Counts outside 1
  // to 4096 give 0, which cannot be mistaken for a block size.
  const struct {
    jint count, bytes;
  } cases[] = {{1, 173}, {4096, 446528}, {2, 282}, {0, 0}, {4097, 0}, {-1, 0}, {INT32_MIN, 0}};
  for (const auto& c : cases) {
    // The environment is not used: a null one answers the same.
    EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0(nullptr, nullptr,
                                                                               c.count),
              c.bytes)
        << c.count;
  }
}

TEST(AquiferContextEntryPoints, CreateContextCopiesTheArraysAndBuildsTheBlock) {
  VH_REQUIRE_AVX2();
  ref::Scenario s = seeded(3);
  // Longer level and type arrays: only the first n elements are used.
  ContextCall call(s);
  // One extra element at the end of each array. The expected log below still asks for n elements,
  // where n is the number of locations.
  std::vector<std::int32_t> levels = s.world.levels;
  std::vector<std::int8_t> types = s.world.types;
  levels.push_back(77);
  types.push_back(9);
  call.levels = call.jni.ints(levels);
  call.types = call.jni.bytes(types);
  ASSERT_TRUE(call.create());
  const std::string n = std::to_string(s.world.packed.size());
  // All lengths and the buffer are checked before the first region copy. The three copies are
  // single bulk calls starting at index 0.
  EXPECT_EQ(call.jni.calls(),
            (std::vector<std::string>{"GetArrayLength", "GetArrayLength", "GetArrayLength",
                                      "GetDirectBufferCapacity", "GetDirectBufferAddress",
                                      "Get short[] 0 " + n, "Get int[] 0 " + n,
                                      "Get byte[] 0 " + n}));
  EXPECT_TRUE(call.jni.errors().empty());
  // The same bytes as the plain init at the same address.
  const std::vector<unsigned char> built = call.memory;
  // The second build has to happen in the same place: a block copied to another address is refused
  // later, so blocks built at two addresses could not be expected to match.
  std::memset(call.memory.data(), 0, call.memory.size());
  ASSERT_EQ(vornhalite_aquifer_context_init(call.memory.data(), call.memory.size(),
                                            s.world.packed.data(), s.world.packed.size(),
                                            s.world.levels.data(), s.world.types.data(),
                                            s.world.min_x, s.world.min_y, s.world.min_z,
                                            s.world.size_x, s.world.size_z),
            1);
  // Padding bytes are not written by either, so both start from zero.
  EXPECT_EQ(built, call.memory);
  // Equal bytes alone would also hold if both builds were wrong in the same way, so the block is
  // validated as well.
  EXPECT_EQ(vornhalite_aquifer_context_validate(call.memory.data(), call.memory.size()), 1);
}

TEST(AquiferContextEntryPoints, CreateContextRefusalsLeaveTheBufferAsItWas) {
  VH_REQUIRE_AVX2();
  const ref::Scenario s = seeded(3);
  struct Case {
    const char* what;
    std::function<jboolean(ContextCall&)> run;
    bool jni_calls;  // whether the refusal comes after JNI calls
  };
  // Takes each argument explicitly, null included, so that a case can change one of them and leave
  // the rest valid.
  auto create = [](ContextCall& c, jobject buffer, jshortArray locations, jintArray levels,
                   jbyteArray types, jint sx, jint sz, JNIEnv* env) {
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0(
        env, nullptr, buffer, locations, levels, types, c.s.world.min_x, c.s.world.min_y,
        c.s.world.min_z, sx, sz);
  };
  const auto sx = s.world.size_x, sz = s.world.size_z;
  const Case cases[] = {
      {"capacity one short",
       [&](ContextCall& c) {
         return create(c, c.jni.direct_buffer(c.memory.data(), c.memory.size() - 1), c.locations,
                       c.levels, c.types, sx, sz, c.jni.env());
       },
       true},
      {"heap buffer",
       [&](ContextCall& c) {
         // The pair a JVM gives for a buffer that is not direct: capacity -1 and a null address.
         return create(c, c.jni.direct_buffer(nullptr, -1), c.locations, c.levels, c.types, sx,
                       sz, c.jni.env());
       },
       true},
      {"capacity -1 over room enough",
       [&](ContextCall& c) {
         return create(c, c.jni.direct_buffer(c.memory.data(), -1), c.locations, c.levels,
                       c.types, sx, sz, c.jni.env());
       },
       true},
      {"null address",
       [&](ContextCall& c) {
         return create(c, c.jni.direct_buffer(nullptr, 100000), c.locations, c.levels, c.types,
                       sx, sz, c.jni.env());
       },
       true},
      {"misaligned address",
       [&](ContextCall& c) {
         // The extra 8 bytes leave the shifted buffer 4 bytes more than a block needs, so the size
         // is sufficient and alignment decides. Growing may move the memory, hence the new buffer.
         c.memory.resize(c.memory.size() + 8);
         return create(c, c.jni.direct_buffer(c.memory.data() + 4, c.memory.size() - 4),
                       c.locations, c.levels, c.types, sx, sz, c.jni.env());
       },
       true},
      {"sx 1", [&](ContextCall& c) { return create(c, c.buffer, c.locations, c.levels, c.types, 1, sz, c.jni.env()); }, true},
      {"sz 1", [&](ContextCall& c) { return create(c, c.buffer, c.locations, c.levels, c.types, sx, 1, c.jni.env()); }, true},
      {"count below sx",
       [&](ContextCall& c) {
         return create(c, c.buffer, c.locations, c.levels, c.types,
                       static_cast<jint>(c.s.world.packed.size()) + 1, sz, c.jni.env());
       },
       true},
      {"no locations",
       [&](ContextCall& c) { return create(c, c.buffer, c.jni.shorts({}), c.levels, c.types, sx, sz, c.jni.env()); },
       true},
      {"4097 locations",
       [&](ContextCall& c) {
         return create(c, c.buffer, c.jni.shorts(std::vector<std::int16_t>(4097)),
                       c.jni.ints(std::vector<std::int32_t>(4097)),
                       c.jni.bytes(std::vector<std::int8_t>(4097)), sx, sz, c.jni.env());
       },
       true},
      {"levels one short",
       [&](ContextCall& c) {
         return create(c, c.buffer, c.locations,
                       c.jni.ints(std::vector<std::int32_t>(c.s.world.packed.size() - 1)),
                       c.types, sx, sz, c.jni.env());
       },
       true},
      {"types one short",
       [&](ContextCall& c) {
         return create(c, c.buffer, c.locations, c.levels,
                       c.jni.bytes(std::vector<std::int8_t>(c.s.world.packed.size() - 1)), sx,
                       sz, c.jni.env());
       },
       true},
      {"null env", [&](ContextCall& c) { return create(c, c.buffer, c.locations, c.levels, c.types, sx, sz, nullptr); }, false},
      {"null buffer", [&](ContextCall& c) { return create(c, nullptr, c.locations, c.levels, c.types, sx, sz, c.jni.env()); }, false},
      {"null locations", [&](ContextCall& c) { return create(c, c.buffer, nullptr, c.levels, c.types, sx, sz, c.jni.env()); }, false},
      {"null levels", [&](ContextCall& c) { return create(c, c.buffer, c.locations, nullptr, c.types, sx, sz, c.jni.env()); }, false},
      {"null types", [&](ContextCall& c) { return create(c, c.buffer, c.locations, c.levels, nullptr, sx, sz, c.jni.env()); }, false},
      {"no GetShortArrayRegion",
       [&](ContextCall& c) {
         // The table belongs to this case's own fake environment, so clearing an entry does not
         // carry over to the next case.
         c.jni.table().GetShortArrayRegion = nullptr;
         return create(c, c.buffer, c.locations, c.levels, c.types, sx, sz, c.jni.env());
       },
       false},
      {"no GetDirectBufferCapacity",
       [&](ContextCall& c) {
         c.jni.table().GetDirectBufferCapacity = nullptr;
         return create(c, c.buffer, c.locations, c.levels, c.types, sx, sz, c.jni.env());
       },
       false},
  };
  for (const Case& tc : cases) {
    ContextCall call(s);
    // A nonzero fill makes any write visible, including one that stores zeros.
    std::fill(call.memory.begin(), call.memory.end(), 0xEE);
    const std::vector<unsigned char> before = call.memory;
    call.jni.clear_calls();
    EXPECT_EQ(tc.run(call), JNI_FALSE) << tc.what;
    // Compares just the original length, because the misaligned case appends bytes to the memory.
    EXPECT_EQ(std::vector<unsigned char>(call.memory.begin(), call.memory.begin() + before.size()),
              before)
        << tc.what;
    if (!tc.jni_calls) EXPECT_TRUE(call.jni.calls().empty()) << tc.what;
    EXPECT_TRUE(call.jni.errors().empty()) << tc.what;
    // The region copies come after every check of the entry point; only init's own refusals
    // (sizes of the grid) follow them.
    const std::string what = tc.what;
    // These three sizes are judged by the init function, which needs the copied arrays, so one
    // locations copy is expected for them and none for the other refusals.
    const bool init_refuses = what == "sx 1" || what == "sz 1" || what == "count below sx";
    EXPECT_EQ(call.jni.count_calls("Get short[]"), init_refuses ? 1 : 0) << tc.what;
  }
}

TEST(AquiferContextEntryPoints, PrepareContextResultEqualsPrepare0) {
  VH_REQUIRE_AVX2();
  int compared = 0, deferring = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    ContextCall call(seeded(seed));
    ASSERT_TRUE(call.create()) << seed;
    const jint n = call.prepare_context();
    const jboolean ok = call.prepare0();
    // Both entry points have to agree on whether a cell can be prepared, before any contents are
    // compared.
    ASSERT_EQ(n >= 0, ok == JNI_TRUE) << seed;
    EXPECT_TRUE(call.jni.errors().empty());
    if (n < 0) {
      // prepare0 may leave partial writes; the context entry point writes nothing.
      EXPECT_TRUE(call.host_arrays_untouched()) << seed;
      continue;
    }
    ++compared;
    deferring += n > 0 ? 1 : 0;
    EXPECT_EQ(n, call.jni.contents<std::int32_t>(call.prepare_count)[0]) << seed;
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output),
              call.jni.contents<std::int8_t>(call.prepare_output))
        << seed;
    // The arrays are compared over their full length, so entries past the count have to keep the
    // marker in both.
    EXPECT_EQ(call.jni.contents<std::int32_t>(call.deferred),
              call.jni.contents<std::int32_t>(call.prepare_deferred))
        << seed;
    EXPECT_EQ(call.jni.contents<std::int64_t>(call.candidates),
              call.jni.contents<std::int64_t>(call.prepare_candidates))
        << seed;
  }
  // Guards the strength of the test: if the generator drifted towards failing or undeferred
  // scenarios, the loop would pass while comparing little.
  EXPECT_GT(compared, 150);
  EXPECT_GT(deferring, 40);
}

// The calls of one prepareContextResult0 after its checks: the density copy, then the writes in
// the order candidates, deferred, output.
std::vector<std::string> calls_after_validation(const FakeJni& jni) {
  // Starts collecting at the first density copy, which leaves out the length and buffer queries.
  // If that copy is not reached the result is empty.
  std::vector<std::string> out;
  bool on = false;
  for (const std::string& c : jni.calls()) {
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    if (c.rfind("Get double[]", 0) == 0) on = true;
    if (on) out.push_back(c);
  }
  return out;
}

TEST(AquiferContextEntryPoints, WriteBackTouchesOnlyTheDeferredPairs) {
  VH_REQUIRE_AVX2();
  int single = 0, several = 0;
  // Runs until both kinds of write-back, one deferred cell and several, have been seen often
  // enough. The seed limit keeps the loop finite, and the checks at the end report a shortfall.
  for (std::uint64_t seed = 1; seed <= 600 && (single < 5 || several < 20); ++seed) {
    ContextCall call(seeded(seed));
    ASSERT_TRUE(call.create());
    // Host values that differ per element, so that a shifted window would show.
    const std::size_t total = call.s.cell.density.size();
    std::vector<std::int64_t> host(2 * total);
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = kHostPair + static_cast<std::int64_t>(i);
    call.candidates = call.jni.longs(host);
    call.jni.clear_calls();
    const jint n = call.prepare_context();
    if (n <= 0) continue;
    // Taken before prepare0 runs, because that call goes through the same environment and would
    // add its own entries to the log.
    const std::vector<std::string> log = calls_after_validation(call.jni);
    ASSERT_TRUE(call.prepare0());
    const auto deferred = call.jni.contents<std::int32_t>(call.deferred);
    const auto kernel_pairs = call.jni.contents<std::int64_t>(call.prepare_candidates);
    // The window is computed from the smallest and largest index, so the test does not rely on the
    // deferred list being sorted.
    std::int32_t first = deferred[0], last = deferred[0];
    std::vector<bool> listed(total, false);
    for (jint i = 0; i < n; ++i) {
      first = std::min(first, deferred[i]);
      last = std::max(last, deferred[i]);
      listed[deferred[i]] = true;
    }
    const std::string t = std::to_string(total);
    std::vector<std::string> expected = {"Get double[] 0 " + t};
    if (n == 1) {
      ++single;
      // A single pair is written without reading first, since the write covers nothing else. Cell
      // 7 gives start 14 and length 2.
      expected.push_back("Set long[] " + std::to_string(2 * first) + " 2");
    } else {
      ++several;
      // The window runs from the first pair to the end of the last. For cells 3 to 6 it starts at
      // 6 and has 2 x 3 + 2 = 8 elements, 6 to 13.
      const std::string window =
          std::to_string(2 * first) + " " + std::to_string(2 * (last - first) + 2);
      // Cells inside the window that were not deferred must keep the host's values, so the window
      // is read, the deferred pairs are replaced, and the whole is written back in one call.
      expected.push_back("Get long[] " + window);
      expected.push_back("Set long[] " + window);
    }
    expected.push_back("Set int[] 0 " + std::to_string(n));
    expected.push_back("Set byte[] 0 " + t);
    EXPECT_EQ(log, expected) << seed;
    const auto got = call.jni.contents<std::int64_t>(call.candidates);
    for (std::size_t c = 0; c < total; ++c) {
      for (int w = 0; w < 2; ++w) {
        const std::size_t i = 2 * c + w;
        // Covers cells outside the window and undeferred ones within it: a pair that is not listed
        // has to be exactly what the host put there.
        ASSERT_EQ(got[i], listed[c] ? kernel_pairs[i] : host[i]) << seed << " element " << i;
      }
    }
    // Elements of deferred[] past n keep the host's values.
    for (std::size_t i = static_cast<std::size_t>(n); i < total; ++i) {
      ASSERT_EQ(deferred[i], kHostDeferred);
    }
    EXPECT_TRUE(call.jni.errors().empty());
  }
  EXPECT_GE(single, 5);
  EXPECT_GE(several, 20);
}

TEST(AquiferContextEntryPoints, AllSolidAndUndeferredCellsWriteOnlyTheOutput) {
  VH_REQUIRE_AVX2();
  ref::Scenario s = seeded(8);
  // With 0.5 in each cell nothing is deferred and the output is 0 throughout, so neither the
  // candidates nor the deferred array is written.
  s.cell.density.assign(s.cell.density.size(), 0.5);
  for (std::int8_t type : {std::int8_t{2}, std::int8_t{3}, std::int8_t{4}}) {
    // Set before the ContextCall is built, because that object keeps its own copy of the scenario.
    s.world.global_type = type;
    ContextCall call(s);
    ASSERT_TRUE(call.create());
    call.jni.clear_calls();
    EXPECT_EQ(call.prepare_context(), 0);
    const std::string t = std::to_string(s.cell.density.size());
    EXPECT_EQ(calls_after_validation(call.jni),
              (std::vector<std::string>{"Get double[] 0 " + t, "Set byte[] 0 " + t}));
    EXPECT_EQ(call.jni.contents<std::int8_t>(call.output),
              std::vector<std::int8_t>(s.cell.density.size(), 0));
  }
  // All solid with global type 5: the kernel refuses the type; nothing is written.
  s.world.global_type = 5;
  ContextCall call(s);
  ASSERT_TRUE(call.create());
  // An unusable global type is refused even though the cells are all solid, so the outcome does
  // not depend on the type being needed.
  EXPECT_EQ(call.prepare_context(), -1);
  EXPECT_TRUE(call.host_arrays_untouched());
  // A lava cell far outside the grid: decided without the grid, output only.
  ref::Scenario lava = seeded(8);
  lava.world.global_type = 2;
  lava.world.global_level = 0;
  // Bases at the very limit are accepted by the range check, and at that distance a lookup in the
  // grid could not succeed.
  lava.cell.base_x = ctx::kLimit;
  lava.cell.base_y = -ctx::kLimit;
  ContextCall lava_call(lava);
  ASSERT_TRUE(lava_call.create());
  lava_call.jni.clear_calls();
  EXPECT_EQ(lava_call.prepare_context(), 0);
  const std::string t = std::to_string(lava.cell.density.size());
  EXPECT_EQ(calls_after_validation(lava_call.jni),
            (std::vector<std::string>{"Get double[] 0 " + t, "Set byte[] 0 " + t}));
}

TEST(AquiferContextEntryPoints, RejectedCallsWriteNoJavaArray) {
  VH_REQUIRE_AVX2();
  // A cell that succeeds (lava over it, anywhere), so that each case alone decides.
  ref::Scenario s = seeded(21);
  // This combination succeeds with nothing deferred at any accepted base, so the accepted cases
  // below can all expect 0. Width 2 and height 3 make 2 x 2 x 3 = 12 cells, hence 24 longs for the
  // candidates.
  s.world.global_type = 3;
  s.world.global_level = INT32_MAX;
  s.cell.width = 2;
  s.cell.height = 3;
  s.cell.density.assign(12, -0.5);
  struct Case {
    const char* what;
    std::function<jint(ContextCall&)> run;
  };
  auto with = [](ContextCall& c, jint w, jint h, jint bx, jint by, jint bz) {
    return Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
        c.jni.env(), nullptr, c.buffer, c.density, c.candidates, c.s.world.global_level,
        c.s.world.global_type, bx, by, bz, w, h, c.deferred, c.output);
  };
  // Replaces the four arrays with lengths chosen one by one. They get the usual markers, and the
  // density repeats the value of the scenario that succeeds.
  auto sized = [](ContextCall& c, std::size_t density, std::size_t pairs, std::size_t deferred,
                  std::size_t output) {
    c.density = c.jni.doubles(std::vector<double>(density, -0.5));
    c.candidates = c.jni.longs(std::vector<std::int64_t>(pairs, kHostPair));
    c.deferred = c.jni.ints(std::vector<std::int32_t>(deferred, kHostDeferred));
    c.output = c.jni.bytes(std::vector<std::int8_t>(output, kHostOutput));
  };
  const jint L = ctx::kLimit;
  // The largest accepted shapes both hold 1024 cells, 32 x 32 x 1 and 1 x 1 x 1024, while 32 x 32
  // x 2 is within the width limit but has 2048. INT32_MIN is included because its magnitude does
  // not fit in 32 bits, so a bound check that negates it would go wrong.
  struct Shape {
    jint w, h, bx, by, bz;
    bool accepted;
  };
  // Bounds on both sides, arrays sized for the cell.
  const Shape shapes[] = {
      {32, 1, 0, 0, 0, true},       {33, 1, 0, 0, 0, false},     {1, 1024, 0, 0, 0, true},
      {1, 1025, 0, 0, 0, false},    {32, 2, 0, 0, 0, false},     {0, 1, 0, 0, 0, false},
      {1, 0, 0, 0, 0, false},       {-1, 1, 0, 0, 0, false},     {1, L, 0, 0, 0, false},
      {2, 3, L, L, L, true},        {2, 3, -L, -L, -L, true},    {2, 3, L + 1, 0, 0, false},
      {2, 3, 0, -L - 1, 0, false},  {2, 3, 0, 0, L + 1, false},  {2, 3, INT32_MIN, 0, 0, false},
      {2, 3, 0, INT32_MIN, 0, false}, {2, 3, 0, 0, INT32_MIN, false},
  };
  for (const Shape& sh : shapes) {
    ContextCall call(s);
    ASSERT_TRUE(call.create());
    // Shapes with nonpositive or very large sides get arrays of one element: a product of negative
    // sides has no use as a length, and a height of kLimit should not be allocated.
    const std::size_t total =
        sh.w > 0 && sh.h > 0 && sh.w <= 32 && sh.h <= 1025
            ? static_cast<std::size_t>(sh.w) * sh.w * sh.h
            : 1;
    sized(call, total, 2 * total, total, total);
    call.jni.clear_calls();
    const jint n = with(call, sh.w, sh.h, sh.bx, sh.by, sh.bz);
    // Accepted shapes return 0, the number of deferred cells, and not a success flag.
    EXPECT_EQ(n, sh.accepted ? 0 : -1) << sh.w << " " << sh.h << " " << sh.bx << " " << sh.by;
    if (!sh.accepted) {
      EXPECT_EQ(call.jni.count_calls("Set"), 0);
      EXPECT_EQ(call.jni.count_calls("Get"), 0) << "rejected before any region call";
    }
  }
  const Case cases[] = {
      {"density one short", [&](ContextCall& c) { sized(c, 11, 24, 12, 12); return with(c, 2, 3, 0, 0, 0); }},
      {"candidates one short", [&](ContextCall& c) { sized(c, 12, 23, 12, 12); return with(c, 2, 3, 0, 0, 0); }},
      {"deferred one short", [&](ContextCall& c) { sized(c, 12, 24, 11, 12); return with(c, 2, 3, 0, 0, 0); }},
      {"output one short", [&](ContextCall& c) { sized(c, 12, 24, 12, 11); return with(c, 2, 3, 0, 0, 0); }},
      {"null output", [&](ContextCall& c) { c.output = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"null density", [&](ContextCall& c) { c.density = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"null candidates", [&](ContextCall& c) { c.candidates = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"null deferred", [&](ContextCall& c) { c.deferred = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"null buffer", [&](ContextCall& c) { c.buffer = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"heap buffer", [&](ContextCall& c) { c.buffer = c.jni.direct_buffer(nullptr, -1); return with(c, 2, 3, 0, 0, 0); }},
      {"capacity one short",
       [&](ContextCall& c) {
         c.buffer = c.jni.direct_buffer(c.memory.data(), static_cast<jlong>(c.memory.size()) - 1);
         return with(c, 2, 3, 0, 0, 0);
       }},
      // A capacity of -1 (not a direct buffer) fails even over the memory of a built block.
      {"capacity -1 over a built block",
       [&](ContextCall& c) {
         c.buffer = c.jni.direct_buffer(c.memory.data(), -1);
         return with(c, 2, 3, 0, 0, 0);
       }},
      {"capacity 63 on 63 bytes",
       [&](ContextCall& c) {
         // Static, so the memory outlives the lambda while the fake buffer still points at it, and
         // made of 64-bit words to keep it aligned.
         static std::vector<std::uint64_t> small(8);
         // The bytes come from a valid block, so what is lacking is the last byte of its 64-byte
         // header.
         std::memcpy(small.data(), c.memory.data(), 63);
         c.buffer = c.jni.direct_buffer(small.data(), 63);
         return with(c, 2, 3, 0, 0, 0);
       }},
      {"misaligned address",
       [&](ContextCall& c) {
         c.buffer = c.jni.direct_buffer(c.memory.data() + 4, static_cast<jlong>(c.memory.size()) - 4);
         return with(c, 2, 3, 0, 0, 0);
       }},
      {"copied block",
       [&](ContextCall& c) {
         // An exact copy of a valid block at another address. The contents are the same, so the
         // refusal shows that a block is tied to the place where it was built.
         static std::vector<std::uint64_t> copy;
         // The division rounds down, so one more word makes room for the remaining bytes.
         copy.assign(c.memory.size() / 8 + 1, 0);
         std::memcpy(copy.data(), c.memory.data(), c.memory.size());
         c.buffer = c.jni.direct_buffer(copy.data(), static_cast<jlong>(c.memory.size()));
         return with(c, 2, 3, 0, 0, 0);
       }},
      {"flags 2",
       [&](ContextCall& c) {
         // The rest of the header stays as built, which leaves the changed flags as the reason for
         // the refusal.
         reinterpret_cast<vornhalite::aquifer::AquiferContext*>(c.memory.data())->flags = 2;
         return with(c, 2, 3, 0, 0, 0);
       }},
      {"never built", [&](ContextCall& c) { std::memset(c.memory.data(), 0, c.memory.size()); return with(c, 2, 3, 0, 0, 0); }},
      {"null env",
       [&](ContextCall& c) {
         return Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
             nullptr, nullptr, c.buffer, c.density, c.candidates, 0, 3, 0, 0, 0, 2, 3, c.deferred,
             c.output);
       }},
      {"no SetLongArrayRegion", [&](ContextCall& c) { c.jni.table().SetLongArrayRegion = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"no GetDoubleArrayRegion", [&](ContextCall& c) { c.jni.table().GetDoubleArrayRegion = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"no GetDirectBufferAddress", [&](ContextCall& c) { c.jni.table().GetDirectBufferAddress = nullptr; return with(c, 2, 3, 0, 0, 0); }},
      {"global type 7", [&](ContextCall& c) { c.s.world.global_type = 7; return with(c, 2, 3, 0, 0, 0); }},
  };
  for (const Case& tc : cases) {
    // Cases damage the block, the arrays or the function table, so each one gets a newly built
    // context.
    ContextCall call(s);
    ASSERT_TRUE(call.create());
    call.jni.clear_calls();
    EXPECT_EQ(tc.run(call), -1) << tc.what;
    EXPECT_EQ(call.jni.count_calls("Set"), 0) << tc.what;
    EXPECT_TRUE(call.jni.errors().empty()) << tc.what;
  }
  // The unchanged call succeeds.
  ContextCall good(s);
  ASSERT_TRUE(good.create());
  EXPECT_EQ(good.prepare_context(), 0);
}

// A host thread rewrites the header and the entries of the block while cells are prepared from
// it: every result is a failure or a well-formed result, and (under the sanitizers, with the
// block at its exact size) nothing is read outside the block.
TEST(AquiferContextEntryPoints, BlockRewrittenDuringCalls) {
  VH_REQUIRE_AVX2();
  ref::Scenario s;
  for (std::uint64_t seed = 1;; ++seed) {
    s = seeded(seed);
    // Looks for a scenario that succeeds when undisturbed and has at least 16 cells, so that calls
    // made between rewrites have real work to do.
    if (ref::prepare(s.world, s.cell).ok && s.cell.total() >= 16) break;
  }
  ContextCall call(s);
  ASSERT_TRUE(call.create());
  auto* header = reinterpret_cast<vornhalite::aquifer::AquiferContext*>(call.memory.data());
  // Read before the writer starts. The writer needs the true count to stay within the block's
  // entries, because the field itself will soon hold wrong values.
  const std::uint64_t count = header->count;
  // The entries begin right after the 64-byte header.
  auto* entries =
      reinterpret_cast<vornhalite::aquifer::AquiferContextEntry*>(call.memory.data() + 64);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    std::mt19937_64 rng(5);
    while (!stop.load(std::memory_order_relaxed)) {
      rewrites.fetch_add(1, std::memory_order_relaxed);
      const auto r = rng();
      // About a third of the rewrites claim 4096 entries whatever the block really holds. A reader
      // that trusted the field would run past the end of the memory.
      __atomic_store_n(&header->count, r % 3 == 0 ? std::uint64_t{4096} : count, __ATOMIC_RELAXED);
      __atomic_store_n(&header->size_x, r % 5 == 0 ? INT32_MAX : s.world.size_x, __ATOMIC_RELAXED);
      // Separate bit ranges of one random number choose the entry, the index slot and the new
      // values, so a rewrite costs a single draw.
      auto& e = entries[(r >> 8) % count];
      // Indices are either 65535, beyond the 4096 entries a block may have, or valid but pointing
      // at an arbitrary entry. The atomic stores keep individual fields from being torn, while the
      // entry as a whole can still be seen half changed.
      __atomic_store_n(&e.indices[(r >> 20) % 12],
                       static_cast<std::uint16_t>(r % 7 == 0 ? 65535 : (r >> 30) % count),
                       __ATOMIC_RELAXED);
      __atomic_store_n(&e.valid, static_cast<std::uint8_t>((r >> 40) & 1), __ATOMIC_RELAXED);
    }
  });
  int failed = 0, succeeded = 0;
  const std::size_t total = s.cell.density.size();
  // Until the writer has rewritten the block many times during the calls.
  int attempts = 0;
  // Both conditions have to be met: at least 2000 calls, and at least 20000 rewrites counted. A
  // writer thread that starts late therefore cannot turn this into a test of an unchanged block.
  for (int i = 0; i < 2000 || rewrites.load(std::memory_order_relaxed) < 20000; ++i) {
    ++attempts;
    const jint n = call.prepare_context();
    if (n < 0) {
      ++failed;
      continue;
    }
    ++succeeded;
    // A well-formed result lists at most all cells, and its output values lie between 0 and 7. The
    // marker 68 would fail that range, so a success that wrote no output is noticed too.
    ASSERT_LE(static_cast<std::size_t>(n), total);
    for (std::int8_t m : call.jni.contents<std::int8_t>(call.output)) ASSERT_TRUE(m >= 0 && m <= 7);
  }
  stop.store(true);
  // The writer has to be finished before the block is built again below, or it could damage the
  // new one.
  writer.join();
  EXPECT_TRUE(call.jni.errors().empty());
  // How many calls met a block in a usable state depends on the scheduling; every one of them
  // either failed or gave a well-formed result.
  std::printf("rewritten block: %d calls failed, %d succeeded\n", failed, succeeded);
  EXPECT_EQ(failed + succeeded, attempts);
  // Rebuilt, the block gives prepare0's result again.
  ASSERT_TRUE(call.create());
  const jint n = call.prepare_context();
  ASSERT_TRUE(call.prepare0());
  EXPECT_EQ(n, call.jni.contents<std::int32_t>(call.prepare_count)[0]);
  EXPECT_EQ(call.jni.contents<std::int8_t>(call.output),
            call.jni.contents<std::int8_t>(call.prepare_output));
}

TEST(AquiferContextEntryPoints, StackOfPrepareContextResult) {
  VH_REQUIRE_AVX2();
  // Deferring cells of every size, through the fake environment; the baseline is the same call
  // rejected at its first check.
  struct Work {
    std::vector<ContextCall*> calls;
    bool reject = false;
    // Has the signature of a thread function and receives the Work through the void pointer. The
    // results are ignored, because the stack used is what matters here.
    static void* run(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      for (ContextCall* c : w.calls) {
        const auto& cell = c->s.cell;
        Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
            c->jni.env(), nullptr, c->buffer, c->density, c->candidates, c->s.world.global_level,
            c->s.world.global_type, cell.base_x, cell.base_y, cell.base_z,
            w.reject ? 33 : cell.width, cell.height, c->deferred, c->output);
      }
      return nullptr;
    }
  };
  // Held through pointers so that the addresses stored in work.calls stay valid while this vector
  // grows.
  std::vector<std::unique_ptr<ContextCall>> owned;
  Work work;
  for (std::uint64_t seed = 1; owned.size() < 30 && seed < 2000; ++seed) {
    const ref::Scenario s = seeded(seed);
    const auto p = ref::prepare(s.world, s.cell);
    // Cells without deferred entries skip the candidate write-back, so they would leave part of
    // the work unmeasured.
    if (!p.ok || p.deferred.empty()) continue;
    owned.push_back(std::make_unique<ContextCall>(s));
    ASSERT_TRUE(owned.back()->create());
    work.calls.push_back(owned.back().get());
  }
  // The baseline is passed as a plain function pointer, and a lambda that captures cannot convert
  // to one. It reaches its data through this static pointer and ignores its argument.
  static Work* rejected = nullptr;
  static Work baseline;
  // Copied after the list is filled. The copy holds the same ContextCall pointers, so both runs
  // use the same objects and differ in the reject flag alone.
  baseline = work;
  baseline.reject = true;
  rejected = &baseline;
  const std::size_t frames = ctx::stack_use(
      &Work::run, [](void*) -> void* { return Work::run(rejected); }, &work);
  std::printf("prepareContextResult0: %zu bytes of stack\n", frames);
  // A limit on what the full call needs beyond the rejected one, here 16 KiB, so a large local
  // buffer added to the entry point would be noticed.
  EXPECT_LT(frames, 16u * 1024u);
}

}  // namespace
