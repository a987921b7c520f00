/*
 * Checks the AVX2 decision on simulated processors, then on the machine running the test. Each
 * table row builds a fake probe from a few register words and passes it to decide_avx2, and the
 * same probe afterwards shows whether XGETBV was called. The real machine's answer is unknown in
 * advance, so the last test only requires 0 or 1 and agreement between the detecting and caching
 * functions.
 */
#include <gtest/gtest.h>

#include <map>

#include "cpu_features/avx2_test.hpp"
#include "cpu_features/cpu_features.hpp"

namespace {

using cpu_features::CpuidWords;

// A processor described by its CPUID leaves and XCR0; it records whether XGETBV ran, which must
// not happen unless OSXSAVE is set.
struct FakeProbe {
  std::map<std::uint32_t, CpuidWords> leaves;
  std::uint64_t xcr0 = 0;
  bool xgetbv_ran = false;
  // The subleaf is ignored, and a leaf that was not filled in reads as four zero words.
  CpuidWords cpuid(std::uint32_t leaf, std::uint32_t) {
    auto it = leaves.find(leaf);
    return it == leaves.end() ? CpuidWords{0, 0, 0, 0} : it->second;
  }
  std::uint64_t xgetbv0() {
    xgetbv_ran = true;
    return xcr0;
  }
};

constexpr std::uint32_t osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;

FakeProbe processor(std::uint32_t max_leaf, std::uint32_t leaf1_ecx, std::uint64_t xcr0,
                    std::uint32_t leaf7_ebx) {
  FakeProbe p;
  p.leaves[0] = {max_leaf, 0x756e6547, 0x6c65746e, 0x49656e69};
  p.leaves[1] = {0x306c3, 0, leaf1_ecx, 0};
  // Leaf 7 answers even when max_leaf says it does not exist: the decision must not ask it.
  p.leaves[7] = {0, leaf7_ebx, 0, 0};
  p.xcr0 = xcr0;
  return p;
}

TEST(Avx2Decision, FollowsTheCpuidAndXcr0Words) {
  struct Case {
    const char* name;
    FakeProbe probe;
    int expected;
    // True only permits XGETBV; the loop does not require that it ran.
    bool xgetbv_allowed;
  };
  const std::uint32_t ok_ecx = osxsave | avx;
  // XCR0 needs bits 1 (SSE) and 2 (AVX) together: 0x6 passes, while 0x3 lacks bit 2 and 0x5 lacks
  // bit 1.
  Case cases[] = {
      {"everything set", processor(0xd, ok_ecx, 0x7, avx2), 1, true},
      {"extra feature bits do not matter", processor(0x16, ok_ecx | 0x1000, 0xe7, avx2 | 0x8), 1,
       true},
      {"no leaf at all", processor(0, ok_ecx, 0x7, avx2), 0, false},
      {"no leaf 7 although leaf 1 reports AVX", processor(6, ok_ecx, 0x7, avx2), 0, true},
      {"OSXSAVE clear: XGETBV must not run", processor(0xd, avx, 0x7, avx2), 0, false},
      {"AVX clear", processor(0xd, osxsave, 0x7, avx2), 0, false},
      {"XCR0 without AVX state", processor(0xd, ok_ecx, 0x3, avx2), 0, true},
      {"XCR0 without SSE state", processor(0xd, ok_ecx, 0x5, avx2), 0, true},
      {"AVX2 bit clear", processor(0xd, ok_ecx, 0x7, 0x8 | 0x100), 0, true},
      {"max leaf exactly 7", processor(7, ok_ecx, 0x6, avx2), 1, true},
      {"max leaf with the top bit set counts as large", processor(0x80000000u, ok_ecx, 0x6, avx2), 1, true},
  };
  for (Case& c : cases) {
    EXPECT_EQ(cpu_features::decide_avx2(c.probe), c.expected) << c.name;
    if (!c.xgetbv_allowed) EXPECT_FALSE(c.probe.xgetbv_ran) << c.name;
  }
}

TEST(Avx2Decision, CachedAnswerEqualsTheUncachedTest) {
  const int detected = vornhalite_detect_avx2();
  EXPECT_TRUE(detected == 0 || detected == 1);
  // Asked twice so that a repeated call is compared as well.
  EXPECT_EQ(vornhalite_has_avx2(), detected);
  EXPECT_EQ(vornhalite_has_avx2(), detected);
}

}  // namespace
