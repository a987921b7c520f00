// A test program whose capability test reports no AVX2: it defines vornhalite_has_avx2 itself, so
// the library's own test is never linked in. Every kernel then takes its portable noise branches
// (the density noise grid, the blended driver), in the AVX2 unit too, and the cells must still
// give the bits of the point reference and of each other.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "density/cell_support.hpp"
#include "support/density_programs.hpp"

extern "C" int vornhalite_has_avx2(void) { return 0; }

namespace {

using namespace vh_cell_test;
using namespace vh_test::density;

bool avx2_instructions() { return __builtin_cpu_supports("avx2"); }

TEST(DensityCellWithoutAvx2, PortableNoiseBranchesGiveTheSameBits) {
  static const NoiseFixture f;
  std::mt19937_64 rng(0x0a0a);
  GeneratorOptions o = GeneratorOptions::cell(0);
  o.nonfinite_literals = false;
  std::size_t compared = 0;
  for (const Shape s : cell_shapes()) {
    ProgramGenerator gen(f, o, rng());
    for (int n = 0; n < 30; ++n) {
      const GeneratedProgram p = gen.next();
      std::int32_t x, y, z;
      random_origin(rng, x, y, z);
      const CellRun portable =
          run_route(&vornhalite_native::density::program::evaluate_density_cell, p.bytes, x, y, z, s);
      // Programs whose lane rules differ from a lone point are left out, as in the cell tests.
      const bool exact = lane_exact(p);
      if (exact && portable.result == CellResult::done) {
        const ReferenceCell r = reference_cell(p.bytes, x, y, z, s, {}, ref::Mode::cell());
        ASSERT_TRUE(r.all_ok);
        for (std::size_t i = 0; i < r.values.size(); ++i) {
          ASSERT_TRUE(vh_density_test::same_value(portable.values[i], r.values[i])) << s.name();
        }
        ++compared;
      }
      if (!avx2_instructions()) continue;
      const CellRun avx2 =
          run_route(&vornhalite_avx2::density::program::evaluate_density_cell, p.bytes, x, y, z, s);
      if (avx2.result == CellResult::nonfinite) continue;
      ASSERT_EQ(avx2.result, portable.result) << s.name();
      for (std::size_t i = 0; i < avx2.values.size(); ++i) {
        ASSERT_TRUE(vh_density_test::same_value(avx2.values[i], portable.values[i])) << s.name();
      }
    }
  }
  EXPECT_GT(compared, 40u);
}

}  // namespace
