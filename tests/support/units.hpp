#pragma once
// Declarations of the kernels of every build unit, for tests that call each instance directly.
// Module headers that declare per-unit functions are listed in VH_TEST_UNIT_HEADERS below; each is
// included once per unit under that unit's VH_UNIT.
#include <cstdint>

#include "cpu_features/cpu_features.hpp"

#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0

#define VH_UNIT vornhalite_native
#include "support/unit_headers.inc"
#undef VH_UNIT

#define VH_UNIT vornhalite_avx2
#include "support/unit_headers.inc"
#undef VH_UNIT

#define VH_UNIT vornhalite_avx2_small
#include "support/unit_headers.inc"
#undef VH_UNIT

#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH

namespace vh_test {
// Whether the AVX2 instances may be called on this machine.
inline bool avx2_available() { return vornhalite_has_avx2() != 0; }
}  // namespace vh_test

#define VH_REQUIRE_AVX2()                                               \
  do {                                                                  \
    if (!vh_test::avx2_available()) GTEST_SKIP() << "no AVX2 on this machine"; \
  } while (0)
