// The context entry points on a machine without AVX2. This program links a capability test of
// its own that answers 0, and stand-ins for every function of the AVX2 units that the entry
// points could reach; each stand-in counts its calls. The entry points must fail with their
// failure values, call none of them (not even the size) and touch neither the environment nor
// any array or buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aquifer/context.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"

namespace {
int avx2_calls = 0;
}  // namespace

extern "C" {
int vornhalite_has_avx2(void) { return 0; }
std::uint64_t vornhalite_aquifer_context_size(std::uint64_t) {
  ++avx2_calls;
  // Nonzero on purpose of the check: contextBytes0 must give 0, so passing this value through
  // would fail on the result as well as on the counter.
  return 173;
}
int vornhalite_aquifer_context_init(void*, std::uint64_t, const std::int16_t*, std::uint64_t,
                                    const std::int32_t*, const std::int8_t*, int, int, int, int,
                                    int) {
  ++avx2_calls;
  // Reports success, so an entry point that got this far and forwarded the answer would not match
  // the expected JNI_FALSE.
  return 1;
}
int vornhalite_aquifer_context_validate(const void*, std::uint64_t) {
  ++avx2_calls;
  return 1;
}
int vornhalite_aquifer_context_view(const void*, std::uint64_t,
                                    vornhalite::aquifer::AquiferContextView*) {
  ++avx2_calls;
  return 1;
}
std::uint64_t vornhalite_aquifer_context_prepare_view(const vornhalite::aquifer::AquiferContextView*,
                                                      const double*, std::int64_t*, int,
                                                      std::int8_t, int, int, int, std::uint64_t,
                                                      std::uint64_t, std::int32_t*,
                                                      std::int8_t*) {
  ++avx2_calls;
  // 0 differs from the -1 that prepareContextResult0 must return, so a forwarded result cannot
  // pass for the failure value.
  return 0;
}
std::uint64_t vornhalite_aquifer_context_prepare(const void*, const double*, std::int64_t*, int,
                                                 std::int8_t, int, int, int, std::uint64_t,
                                                 std::uint64_t, std::int32_t*, std::int8_t*) {
  ++avx2_calls;
  return 0;
}
int vornhalite_all_solid_avx2(const double*, std::uint64_t) {
  ++avx2_calls;
  return 1;
}
}

TEST(AquiferContextWithoutAvx2, EveryEntryPointFailsAndReachesNoAvx2Code) {
  vh_test::FakeJni jni;
  for (jint count : {1, 2, 100, 4096}) {
    EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0(jni.env(),
                                                                               nullptr, count),
              0);
  }
  // 64 words of 8 bytes make exactly the 512 bytes given as the buffer's capacity below, so the
  // later comparison covers the whole buffer.
  std::vector<std::uint64_t> memory(64, 0xABABABABABABABABull);
  const std::vector<std::uint64_t> before = memory;
  jobject buffer = jni.direct_buffer(memory.data(), 512);
  jshortArray locations = jni.shorts(std::vector<std::int16_t>(12, 0x123));
  jintArray levels = jni.ints(std::vector<std::int32_t>(12, 5));
  jbyteArray types = jni.bytes(std::vector<std::int8_t>(12, 2));
  EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0(
                jni.env(), nullptr, buffer, locations, levels, types, 0, 0, 0, 2, 2),
            JNI_FALSE);
  // The two arrays and the output below get fill values of their own, so overwriting them with
  // zeros, for example, would show.
  jdoubleArray density = jni.doubles(std::vector<double>(8, 0.5));
  jlongArray candidates = jni.longs(std::vector<std::int64_t>(16, 7));
  jintArray deferred = jni.ints(std::vector<std::int32_t>(8, -3));
  jbyteArray output = jni.bytes(std::vector<std::int8_t>(8, 9));
  EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
                jni.env(), nullptr, buffer, density, candidates, 0, 2, 0, 0, 0, 2, 2, deferred,
                output),
            -1);
  EXPECT_EQ(avx2_calls, 0);
  // The log is not cleared between calls, so an environment call by any of the three entry points
  // would remain in it.
  EXPECT_TRUE(jni.calls().empty());
  EXPECT_EQ(memory, before);
  EXPECT_EQ(jni.contents<std::int8_t>(output), std::vector<std::int8_t>(8, 9));
  EXPECT_EQ(jni.contents<std::int64_t>(candidates), std::vector<std::int64_t>(16, 7));
  EXPECT_EQ(jni.contents<std::int32_t>(deferred), std::vector<std::int32_t>(8, -3));
}
