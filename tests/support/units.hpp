#pragma once
// Declarations of the kernels of every build unit, for tests that call each instance directly.
// Module headers that declare per-unit functions are listed in support/unit_headers.inc; each is
// included once per unit, under that unit's VH_UNIT and with the unit's own VH_UNIT_AVX2,
// VH_UNIT_SMALL_BATCH and VH_UNIT_KERNEL (the values cmake/units.cmake gives it), so a test sees
// exactly the functions a unit defines and a call to one it lacks fails to compile.
#include <cstdint>

#include "cpu_features/cpu_features.hpp"

namespace vh_test {

// The kernel units as types, for typed tests (support/every_unit.hpp).
struct PortableUnit {
  static constexpr const char* name = "portable";
  static constexpr bool avx2 = false;
  static constexpr bool small_batch = false;
};
struct Avx2Unit {
  static constexpr const char* name = "avx2";
  static constexpr bool avx2 = true;
  static constexpr bool small_batch = false;
};
struct SmallBatchUnit {
  static constexpr const char* name = "avx2_small";
  static constexpr bool avx2 = true;
  static constexpr bool small_batch = true;
};

// The kernels of one unit (support/unit_kernels.inc).
template <class Unit>
struct Kernels;

}  // namespace vh_test

#define VH_UNIT_KERNEL 1

#define VH_UNIT vornhalite_native
#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0
#include "unit_headers.inc"
#define VH_TEST_UNIT_TAG vh_test::PortableUnit
#include "unit_kernels.inc"
#undef VH_TEST_UNIT_TAG
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH

#define VH_UNIT vornhalite_avx2
#define VH_UNIT_AVX2 1
#define VH_UNIT_SMALL_BATCH 0
#include "unit_headers.inc"
#define VH_TEST_UNIT_TAG vh_test::Avx2Unit
#include "unit_kernels.inc"
#undef VH_TEST_UNIT_TAG
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH

#define VH_UNIT vornhalite_avx2_small
#define VH_UNIT_AVX2 1
#define VH_UNIT_SMALL_BATCH 1
#include "unit_headers.inc"
#define VH_TEST_UNIT_TAG vh_test::SmallBatchUnit
#include "unit_kernels.inc"
#undef VH_TEST_UNIT_TAG
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH

#undef VH_UNIT_KERNEL

namespace vh_test {
// Whether the AVX2 instances may be called on this machine.
inline bool avx2_available() { return vornhalite_has_avx2() != 0; }
}  // namespace vh_test

#define VH_REQUIRE_AVX2()                                               \
  do {                                                                  \
    if (!vh_test::avx2_available()) GTEST_SKIP() << "no AVX2 on this machine"; \
  } while (0)
