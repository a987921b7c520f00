/*
 * Calls the library's load hook, its capability query and its buffer address queries as plain C++
 * functions, with a fake environment in place of a JVM. The fake keeps a log of calls and of
 * errors, which shows whether an entry point reached the JVM at all. Its function table can be
 * edited, so the last test removes one function and must restore it before the next query is
 * tried.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu_features/cpu_features.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"

namespace {

using vh_test::FakeJni;

// 0x10008 is JNI version 1.8, with 1 in the high half and 8 in the low half. The second call
// passes the address of an int as the VM, so the hook must not use it.
TEST(Runtime, OnLoadReportsVersionOneEightWhateverItIsGiven) {
  EXPECT_EQ(JNI_OnLoad(nullptr, nullptr), 0x10008);
  int dummy = 0;
  EXPECT_EQ(JNI_OnLoad(reinterpret_cast<JavaVM*>(&dummy), &dummy), 0x10008);
}

TEST(Runtime, CapabilitiesAnswerWithoutAnEnvironment) {
  const jint bits = Java_net_tov_vornhalite_natives_VornhaliteNatives_capabilities0(nullptr,
                                                                                    nullptr);
  EXPECT_EQ(bits, vornhalite_has_avx2() ? 1 : 0);
  FakeJni jni;
  EXPECT_EQ(Java_net_tov_vornhalite_natives_VornhaliteNatives_capabilities0(jni.env(), nullptr),
            bits);
  EXPECT_TRUE(jni.calls().empty());
}

TEST(Runtime, AddressQueriesReportTheDirectBufferAddress) {
  FakeJni jni;
  alignas(8) unsigned char memory[64];
  // Starting 3 bytes in, with 61 of the 64 left, shows that the address is returned exactly, not
  // rounded to an alignment.
  jobject buffer = jni.direct_buffer(memory + 3, 61);
  const jlong expected = static_cast<jlong>(reinterpret_cast<std::uintptr_t>(memory + 3));
  EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeSurfaceSampler_address0(jni.env(), nullptr,
                                                                          buffer),
            expected);
  EXPECT_EQ(Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0(jni.env(), nullptr,
                                                                         buffer),
            expected);
  // A buffer that is not direct has no address.
  jobject heap = jni.direct_buffer(nullptr, -1);
  EXPECT_EQ(Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0(jni.env(), nullptr, heap),
            0);
  EXPECT_TRUE(jni.errors().empty());
}

TEST(Runtime, AddressQueriesFailWithoutEnvironmentEntryOrBuffer) {
  FakeJni jni;
  unsigned char memory[8];
  jobject buffer = jni.direct_buffer(memory, 8);
  using Query = jlong (*)(JNIEnv*, jclass, jobject);
  for (Query query : {&Java_net_tov_vornhalite_natives_NativeSurfaceSampler_address0,
                      &Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0}) {
    EXPECT_EQ(query(nullptr, nullptr, buffer), 0);
    // A null buffer is never handed to the JVM.
    EXPECT_EQ(query(jni.env(), nullptr, nullptr), 0);
    // The log is never cleared, so this covers the earlier queries of the loop too.
    EXPECT_TRUE(jni.calls().empty());

    // Value initialisation leaves the function table pointer null.
    JNIEnv no_table{};
    EXPECT_EQ(query(&no_table, nullptr, buffer), 0);

    jni.table().GetDirectBufferAddress = nullptr;
    EXPECT_EQ(query(jni.env(), nullptr, buffer), 0);
    EXPECT_TRUE(jni.calls().empty());
    FakeJni fresh;
    // Puts the function back, so the second query starts from a full table.
    jni.table().GetDirectBufferAddress = fresh.table().GetDirectBufferAddress;
  }
  EXPECT_TRUE(jni.errors().empty());
}

}  // namespace
