// The deepest native stack of each JNI entry point, measured on a painted stack through the fake
// JNI environment with the requests that reach its deepest kernel chain. Java threads have 1 MB
// of stack by default; every entry point must stay well inside that, beside the JVM's own frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reference/aquifer.hpp"
#include "support/terrain_program.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/octave_lists.hpp"
#include "support/painted_stack.hpp"
#include "support/shaped_programs.hpp"

namespace {

using vh_test::FakeJni;

using vh_test::instrumented;

// The fixed seed gives the same list on every run, which keeps the stack figures comparable.
std::vector<std::uint8_t> list_bytes(std::uint64_t seed, std::size_t slots) {
  std::mt19937_64 rng(seed);
  return vh_test::random_octave_list(rng, slots).bytes();
}
// The address is a bare number that keeps nothing alive: the vector must outlive each call that
// uses it and must not be resized meanwhile.
jlong address_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(bytes.data()));
}

// One row of the table: a label and a request. The request gets its environment from the measuring
// loop, so it can be stored here and run later on the painted stack.
struct Measure {
  const char* entry;
  std::function<bool(FakeJni&)> call;  // true when the request was accepted
};

TEST(EntryPointStacks, EveryEntryPointStaysWellInsideADefaultJavaStack) {
  // The slot counts here must match the counts passed beside each address later on, such as 16 for
  // b, 9 for c and 3 for three.
  const auto a = list_bytes(1, 16), b = list_bytes(2, 16), c = list_bytes(3, 9), m = list_bytes(4, 8);
  const auto three = list_bytes(5, 3);
  // 80 + 40 * 6 is 320 bytes, exactly the eight 40-byte records written below; the last one covers
  // bytes 280 to 319.
  std::vector<std::uint8_t> plan(80 + 40 * 6);
  for (int r = 0; r < 8; ++r) {
    const jlong first = address_of(a), second = address_of(b);
    const std::uint32_t counts[2] = {16, 16};
    const double factor = 1.0, scale = 0.25;
    // Each record holds two list addresses at offsets 0 and 8, two 32-bit counts at 16, and two
    // doubles at 24 and 32. Copying bytes avoids writing typed values through a byte vector. The
    // addresses tie the plan to a and b, which must stay alive until it is sampled.
    std::memcpy(plan.data() + 40 * r, &first, 8);
    std::memcpy(plan.data() + 40 * r + 8, &second, 8);
    std::memcpy(plan.data() + 40 * r + 16, counts, 8);
    std::memcpy(plan.data() + 40 * r + 24, &factor, 8);
    std::memcpy(plan.data() + 40 * r + 32, &scale, 8);
  }

  // Builds a request for any entry point with this signature, so the exact and approximate grids
  // share one set of arguments.
  auto grid = [&](auto f, double sx, double sy, double sz, int nx, int ny, int nz,
                  const std::vector<std::uint8_t>& second, int second_count) {
    // The second list is copied into the closure, even though it arrives as a reference, and the
    // address is taken from that copy when the request runs. The first list is captured by
    // reference and has to outlive the closure.
    return [=, &a](FakeJni& jni) {
      // Large enough for the biggest grid used, 16 x 16 x 16 = 4096; 5 x 33 x 5 needs 825 and 4 x
      // 64 x 4 needs 1024.
      jdoubleArray out = jni.doubles(std::vector<double>(4096));
      return f(jni.env(), nullptr, address_of(a), 16, address_of(second), second_count, 1.0, 0.5,
               -64.0, 7.25, sx, sy, sz, nx, ny, nz, out) != 0;
    };
  };
  auto blended = [&](int sx, int sy, int sz, int nx, int ny, int nz) {
    return [=, &a, &b, &m](FakeJni& jni) {
      jdoubleArray out = jni.doubles(std::vector<double>(4096));
      return Java_net_tov_vornhalite_natives_BlendedNativeSampler_sampleGrid0(
                 jni.env(), nullptr, address_of(a), address_of(b), address_of(m), 171.103,
                 85.5515, 80.0, 160.0, 8.0, 3, -64, 5, sx, sy, sz, nx, ny, nz, out) != 0;
    };
  };
  // Chains the aquifer entry points over 40 seeded scenarios in one request, so the reported
  // figure is the deepest of them all. Acceptance means that the prepare step accepted at least
  // one scenario; the other answers do not count towards it.
  auto aquifer = [](FakeJni& jni) {
    namespace ref = vh_test::aquifer_ref;
    bool any = false;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      std::mt19937_64 rng(seed);
      const ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
      const auto& w = s.world;
      const auto& cell = s.cell;
      const std::size_t total = cell.density.size();
      jintArray deferred = jni.ints(std::vector<std::int32_t>(total));
      jintArray count = jni.ints({0});
      // Two longs for each position of the cell.
      jlongArray candidates = jni.longs(std::vector<std::int64_t>(2 * total));
      jbyteArray output = jni.bytes(std::vector<std::int8_t>(total));
      jdoubleArray density = jni.doubles(cell.density);
      jintArray levels = jni.ints(w.levels);
      jbyteArray types = jni.bytes(w.types);
      any |= Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0(
                 jni.env(), nullptr, density, candidates, jni.shorts(w.packed), levels, types,
                 w.global_level, w.global_type, w.min_x, w.min_y, w.min_z, w.size_x, w.size_z,
                 cell.base_x, cell.base_y, cell.base_z, cell.width, cell.height, deferred, count,
                 output) != 0;
      // The count left by the prepare step tells the evaluate step how many deferred entries to
      // handle, so the two must run in this order on the same arrays.
      const int n = jni.contents<std::int32_t>(count)[0];
      Java_net_tov_vornhalite_natives_NativeAquiferSampler_evaluate0(
          jni.env(), nullptr, density, jni.doubles(std::vector<double>(total, 0.25)), candidates,
          levels, types, w.global_level, w.global_type, cell.base_y, cell.width, cell.height,
          deferred, n, output);
      std::vector<std::int8_t> globals(total, 2);
      jbyteArray g = jni.bytes(globals);
      // The second route splits the work: this call and the classify call after it share the
      // candidates array, so their order matters.
      Java_net_tov_vornhalite_natives_NativeAquiferSampler_locate0(
          jni.env(), nullptr, density, g, candidates, jni.shorts(w.packed), w.min_x, w.min_y,
          w.min_z, w.size_x, w.size_z, cell.base_x, cell.base_y, cell.base_z, cell.width,
          cell.height);
      Java_net_tov_vornhalite_natives_NativeAquiferSampler_classify0(
          jni.env(), nullptr, density, g, candidates, levels, types, cell.base_y, cell.width,
          cell.height, output);
      // The context size depends on the number of packed positions, so it is asked for before the
      // block is allocated.
      const jint bytes = Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0(
          jni.env(), nullptr, static_cast<jint>(w.packed.size()));
      // Storing 64-bit words aligns the block for 8-byte fields, and the extra word rounds the
      // size up: 100 bytes give 100 / 8 + 1 = 13 words, or 104 bytes. A size of zero or less still
      // yields one word, so there is a valid pointer to wrap.
      std::vector<std::uint64_t> block(static_cast<std::size_t>(bytes > 0 ? bytes : 0) / 8 + 1);
      jobject buffer = jni.direct_buffer(block.data(), bytes);
      // The context has to be built in the buffer before the next call can work from it.
      Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0(
          jni.env(), nullptr, buffer, jni.shorts(w.packed), levels, types, w.min_x, w.min_y,
          w.min_z, w.size_x, w.size_z);
      Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
          jni.env(), nullptr, buffer, density, candidates, w.global_level, w.global_type,
          cell.base_x, cell.base_y, cell.base_z, cell.width, cell.height, deferred, output);
    }
    return any;
  };

  // The closures refer to the lists, the plan and the helpers above, so the table is only usable
  // inside this test.
  const Measure measures[] = {
      {"PerlinNativeSampler.sample0",
       [&](FakeJni& jni) {
         jdoubleArray out = jni.doubles(std::vector<double>(256));
         bool ok = true;
         // Three spacings go through one output array, and a single refusal makes the whole
         // request count as refused.
         for (double step : {1.0, 0.125, 8.0}) {
           ok &= Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0(
                     jni.env(), nullptr, address_of(a), 16, address_of(b), 16, 1.0, 0.5, -64.0,
                     3.0, step, 256, out) != 0;
         }
         return ok;
       }},
      {"PerlinNativeSampler.sampleGrid0 16x16x16",
       grid(&Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0, 1, 1, 1, 16, 16, 16, b, 16)},
      {"PerlinNativeSampler.sampleGrid0 5x33x5 (cached)",
       grid(&Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0, 4, 8, 4, 5, 33, 5, c, 9)},
      {"PerlinNativeSampler.sampleGrid0 3 slots (cached)",
       grid(&Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0, 1, 0.5, 1, 4, 64, 4, three, 3)},
      {"PerlinNativeSampler.sampleApproximateGrid0",
       grid(&Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGrid0, 1, 1, 1, 16, 16, 16, b, 16)},
      {"PerlinNativeSampler.sampleApproximateGridFloat0",
       [&](FakeJni& jni) {
         jfloatArray out = jni.floats(std::vector<float>(4096));
         return Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGridFloat0(
                    jni.env(), nullptr, address_of(a), 16, address_of(b), 16, 1.0, 0.5, -64.0,
                    7.25, 1, 1, 1, 16, 16, 16, out) != 0;
       }},
      {"BlendedNativeSampler.sampleGrid0 16x16x16", blended(1, 1, 1, 16, 16, 16)},
      {"BlendedNativeSampler.sampleGrid0 5x33x5 (cached)", blended(4, 8, 4, 5, 33, 5)},
      {"NativeClimateSampler.sampleBatch0",
       [&](FakeJni& jni) {
         return Java_net_tov_vornhalite_natives_NativeClimateSampler_sampleBatch0(
                    jni.env(), nullptr, jni.direct_buffer(plan.data(), static_cast<jlong>(plan.size())),
                    100, -200, jni.doubles(std::vector<double>(6))) != 0;
       }},
      {"OreCandidateBatch.collect0",
       [&](FakeJni& jni) {
         std::vector<double> balls;
         for (int i = 0; i < 64; ++i) {
           // Each ball is four doubles, so 64 balls fill 256. The remainders by 5, 3 and 7 repeat
           // together only after 105 steps, so all 64 positions differ while staying within a few
           // units of each other.
           balls.insert(balls.end(), {20.0 + i % 5, 20.0 + i % 3, 20.0 + i % 7, 8.0});
         }
         return Java_net_tov_vornhalite_worldgen_OreCandidateBatch_collect0(
                    jni.env(), nullptr, jni.doubles(balls), 64, jni.ints(std::vector<std::int32_t>(65536)),
                    0, 0, 0, 40, 40, 0, 40) > 0;
       }},
      {"NativeAquiferSampler.* (cells and contexts)", aquifer},
      {"NativeDensitySampler.firstAirCell0 (4096 planes)",
       [&](FakeJni& jni) {
         vh_test::shaped::TerrainOperands t = vh_test::shaped::realistic_terrain(5, 1)[0];
         // These two operands replace the generated ones before the program is encoded; changing
         // them later would not reach the bytes.
         t.terrain_scale = 0.64;
         t.c4 = -0.1;
         std::vector<std::uint8_t> program = vh_test::shaped::terrain_bytes(t);
         jobject buffer = jni.direct_buffer(program.data(), static_cast<jlong>(program.size()));
         // One array of 4097 values, one more than the final argument of 4096, stands for all four
         // plane arguments.
         jdoubleArray planes = jni.doubles(std::vector<double>(4097, -1.0));
         // Only an answer of exactly 0 counts as accepted here, whereas the other requests test
         // for a nonzero or positive answer or for one other than INT_MIN.
         return Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0(
                    jni.env(), nullptr, buffer, static_cast<jint>(program.size()), planes, planes,
                    planes, planes, 0, 4096) == 0;
       }},
      {"NativeDensitySampler.preliminarySurfaceLevel0 (terrain-like program)",
       [&](FakeJni& jni) {
         // The program is created inside the request, so its bytes live until the call returns.
         vh_test::density::TerrainProgram terrain(77);
         jobject buffer = jni.direct_buffer(terrain.bytes.data(), static_cast<jlong>(terrain.bytes.size()));
         return Java_net_tov_vornhalite_natives_NativeDensitySampler_preliminarySurfaceLevel0(
                    jni.env(), nullptr, buffer, static_cast<jint>(terrain.bytes.size()), nullptr, 0,
                    static_cast<jint>(terrain.slots), 100, -200, -64, 320, 1) != INT_MIN;
       }},
  };

  std::printf("%-60s %s\n", "entry point (deepest request)", "stack bytes");
  for (const Measure& m : measures) {
    // Starts as false, so a request that never ran is reported as refused.
    bool accepted = false;
    const std::size_t used = vh_test::stack_bytes_used([&] {
      // A new environment for each request keeps the arrays of one from piling up in the next. As
      // it is created inside the measured closure, its own frames are part of the figure.
      FakeJni jni;
      accepted = m.call(jni);
    });
    // Printed before the checks, which are not fatal, so the table is complete even when an entry
    // point fails.
    std::printf("%-60s %zu\n", m.entry, used);
    EXPECT_TRUE(accepted) << m.entry << ": the request should be accepted";
    // A zero would mean that the painted stack was never touched, and the upper limit would then
    // pass without proving anything.
    EXPECT_GT(used, 0u) << m.entry;
    // Half of a default Java thread stack, so the JVM's frames and a margin always fit.
    if (!instrumented) EXPECT_LT(used, 512u * 1024u) << m.entry;
  }
}

}  // namespace
