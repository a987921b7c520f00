#pragma once
// Typed tests over the kernel units. A suite declared with VH_TEST_EVERY_UNIT(Suite) runs each of
// its TYPED_TESTs once per unit (portable, avx2, avx2_small, in the test name); on a processor
// without AVX2 the AVX2 units' runs are skipped, never silently passed. In a test, TypeParam is
// the unit tag and `K` (typename TestFixture::K) its kernels:
//
//   template <class Unit> using GridUnits = vh_test::EveryUnit<Unit>;
//   VH_TEST_UNITS(GridUnits, vh_test::PortableUnit, vh_test::Avx2Unit);
//   TYPED_TEST(GridUnits, EqualsTheReference) {
//     using K = typename TestFixture::K;
//     K::grid::plain(...);
//   }
//
// A member that some units lack is reached under `if constexpr (requires { K::grid::one_point; })`.
#include <gtest/gtest.h>

#include <string>

#include "support/units.hpp"

namespace vh_test {

template <class Unit>
class EveryUnit : public ::testing::Test {
 public:
  using K = Kernels<Unit>;

 protected:
  void SetUp() override {
    if (Unit::avx2 && !avx2_available()) {
      GTEST_SKIP() << Unit::name << ": no AVX2 on this machine";
    }
  }
};

using KernelUnits = ::testing::Types<PortableUnit, Avx2Unit, SmallBatchUnit>;

struct UnitName {
  template <class Unit>
  static std::string GetName(int) {
    return Unit::name;
  }
};

}  // namespace vh_test

// The suite runs over every kernel unit, or over the units listed.
#define VH_TEST_EVERY_UNIT(Suite) TYPED_TEST_SUITE(Suite, vh_test::KernelUnits, vh_test::UnitName)
#define VH_TEST_UNITS(Suite, ...)                         \
  using Suite##_unit_types = ::testing::Types<__VA_ARGS__>; \
  TYPED_TEST_SUITE(Suite, Suite##_unit_types, vh_test::UnitName)
