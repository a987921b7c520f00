// A test program whose capability test reports no AVX2: it defines vornhalite_has_avx2 itself, so
// the library's own test is never linked in. Every slice and lattice then takes the portable
// noise branches (the density noise grid, the blended driver of the portable unit), in the AVX2
// unit's density noise grid too, and must still give the bits of the point reference; the AVX2
// builds, where the processor runs them, must still give the portable builds' bits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "density/slice_support.hpp"
#include "support/density_programs.hpp"

extern "C" int vornhalite_has_avx2(void) { return 0; }

namespace {

using namespace vh_slice_test;
using namespace vh_test::density;

bool avx2_instructions() { return __builtin_cpu_supports("avx2"); }

TEST(DensitySliceWithoutAvx2, PortableNoiseBranchesGiveTheSameBits) {
  static const NoiseFixture f;
  std::mt19937_64 rng(0x5a0a);
  GeneratorOptions o = GeneratorOptions::slice(1);
  o.nonfinite_literals = false;
  o.huge_literals = false;
  std::size_t compared = 0;
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, 5}, {1, 64}, {1, 200}, {2, 3}, {3, 7}, {16, 5}};
  for (auto [w, h] : shapes) {
    ProgramGenerator gen(f, o, rng());
    for (int n = 0; n < 30; ++n) {
      const GeneratedProgram p = gen.next();
      Lattice l;
      l.width = w;
      l.height = h;
      random_origin(rng, l);
      l.step_xz = 1 + static_cast<std::int32_t>(rng() % 4);
      l.step_y = 1 + static_cast<std::int32_t>(rng() % 4);
      const std::vector<double> in = vh_density_test::random_inputs(rng, l.count());
      const LaneRun portable =
          run_lattice(&vornhalite_native::density::interpreter::evaluate_density_lattice, p.bytes, l, in);
      if (w == 1) {
        const LaneRun slice =
            run_slice(&vornhalite_native::density::interpreter::evaluate_density_slice, p.bytes,
                      l.x, l.y, l.z, l.step_y, h, in);
        ASSERT_EQ(slice.ok, portable.ok) << l.name();
        ASSERT_EQ(first_difference(slice.values, portable.values), -1) << l.name();
      }
      if (lane_exact(p) && portable.ok) {
        const Reference r = reference_lattice(p.bytes, l, in);
        ASSERT_TRUE(r.all_ok) << l.name();
        ASSERT_EQ(first_difference(portable.result(), r.values), -1) << l.name();
        ++compared;
      }
      if (!avx2_instructions()) continue;
      const LaneRun avx2 =
          run_lattice(&vornhalite_avx2::density::interpreter::evaluate_density_lattice, p.bytes, l, in);
      ASSERT_EQ(avx2.ok, portable.ok) << l.name();
      ASSERT_EQ(first_difference(avx2.values, portable.values), -1) << l.name();
    }
  }
  EXPECT_GT(compared, 40u);
}

}  // namespace
