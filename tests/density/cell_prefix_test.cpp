// The terrain-prefix start of the 4 x 4 x 8 cells and the fused shapes in the cell router: the
// start gives the bits of interpreting the prefix from byte 0 (the 128-lane instance over the same
// cell) on realistic prefixes followed by generated tails, its edge cases, and the fused terrain
// and fused ridge programs through evaluate0 at several heights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "density/cell_support.hpp"
#include "jni/entry_points.hpp"
#include "support/density_programs.hpp"
#include "support/every_unit.hpp"
#include "support/fake_jni.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_cell_test;
namespace shaped = vh_test::shaped;
using vh_density_test::same_value;

const vh_test::density::NoiseFixture& fixture() {
  static const vh_test::density::NoiseFixture f;
  return f;
}

// The 4 x 4 x 8 cell and the 128-lane instance of each unit.
template <class Unit>
using DensityCellPrefixInstances = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(DensityCellPrefixInstances, vh_test::PortableUnit, vh_test::Avx2Unit);

struct Pair {
  CellResult small, lanes;
  std::vector<double> a, b;
};

template <class Unit>
Pair both(const std::vector<std::uint8_t>& p, std::int32_t x, std::int32_t y, std::int32_t z) {
  using K = vh_test::Kernels<Unit>;
  Pair r;
  r.a.assign(128, ref::from_bits(untouched_bits));
  r.b = r.a;
  r.small = K::density_cell::small(p.data(), p.size(), x, y, z, r.a.data(), nullptr, 0, true);
  r.lanes = K::density_cell::lanes_128(p.data(), p.size(), x, y, z, 4, 8, r.b.data(), nullptr, 0);
  return r;
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) return false;
  }
  return a.size() == b.size();
}

// Generated tails: an expression over the two prefix values and more, then op_end. The tail is
// built as a program of its own whose leading op_min / op_add consume the two prefix values.
std::vector<std::uint8_t> with_tail(std::vector<std::uint8_t> prefix,
                                    const vh_test::density::GeneratedProgram& g, int form) {
  // g leaves one value; combine: prefix (2 values) -> op (min/max/add) -> g -> op_add -> end.
  static const std::uint8_t combine[3] = {12, 13, 3};
  prefix.push_back(combine[form % 3]);
  prefix.insert(prefix.end(), g.bytes.begin(), g.bytes.end() - 1);  // without g's op_end
  prefix.push_back(form % 2 == 0 ? 3 : 4);
  prefix.push_back(0);
  return prefix;
}

TYPED_TEST(DensityCellPrefixInstances, TheStartGivesTheBitsOfInterpretingThePrefix) {
  using Unit = TypeParam;
  const auto cells = shaped::realistic_terrain(0x9e11, 60);
  vh_test::density::ProgramGenerator gen(fixture(), vh_test::density::GeneratorOptions::cell(0),
                                         0x9e11);
  std::mt19937_64 rng(0x9e11);
  std::size_t done = 0;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const std::vector<std::uint8_t> prefix = shaped::prefix_bytes(cells[k]);
    ASSERT_TRUE(vornhalite_native::density::validation::is_terrain_prefix(prefix.data(), 376));
    std::vector<std::vector<std::uint8_t>> programs;
    // The prefix followed by op_min and op_end: min(terrain, noodle) in every lane.
    std::vector<std::uint8_t> min_end = prefix;
    min_end.push_back(12);
    min_end.push_back(0);
    programs.push_back(min_end);
    programs.push_back(with_tail(prefix, gen.next(), static_cast<int>(k)));
    for (const auto& p : programs) {
      const std::int32_t x = static_cast<std::int32_t>(rng() % 20000) - 10000;
      const Pair r = both<Unit>(p, x, 64, -x);
      ASSERT_EQ(r.small, r.lanes) << "cell " << k;
      ASSERT_TRUE(same_values(r.a, r.b)) << "cell " << k;
      done += r.small == CellResult::done;
    }
  }
  // Most of the 120 runs complete (76 and 74 in the two units with these seeds).
  EXPECT_GT(done, 50u);
}

TYPED_TEST(DensityCellPrefixInstances, EdgeCasesOfTheStart) {
  using Unit = TypeParam;
  shaped::TerrainOperands t = shaped::realistic_terrain(7, 1)[0];
  const std::vector<std::uint8_t> prefix = shaped::prefix_bytes(t);
  ASSERT_EQ(prefix.size(), 376u);
  // Exactly the prefix: no byte after it, so the run fails; and with op_end after it, two
  // values are left on the stack.
  EXPECT_EQ(both<Unit>(prefix, 0, 0, 0).small, CellResult::failed);
  std::vector<std::uint8_t> two = prefix;
  two.push_back(0);
  EXPECT_EQ(both<Unit>(two, 0, 0, 0).small, CellResult::failed);
  // A corner of exactly 1e100 takes the start, 1e101 is interpreted from byte 0 (no rerun: the
  // corner is finite), a NaN corner is interpreted and its op_interpolated takes the rerun.
  const double corners[] = {1e100, -1e100, 1e101, std::numeric_limits<double>::quiet_NaN()};
  for (const double c : corners) {
    shaped::TerrainOperands v = t;
    v.choice[3] = c;
    std::vector<std::uint8_t> p = shaped::prefix_bytes(v);
    p.push_back(12);
    p.push_back(0);
    const Pair r = both<Unit>(p, 5, 6, 7);
    if (std::isnan(c) && Unit::avx2) {
      EXPECT_EQ(r.small, CellResult::nonfinite);
      EXPECT_EQ(r.lanes, CellResult::nonfinite);
    } else {
      EXPECT_EQ(r.small, CellResult::done) << c;
      EXPECT_TRUE(same_values(r.a, r.b)) << c;
    }
    if constexpr (Unit::avx2) {
      std::vector<double> a(128), s(128);
      ASSERT_EQ(vornhalite_density_cell_avx2(p.data(), p.size(), 5, 6, 7, 4, 8, a.data()), 1);
      ASSERT_EQ(vornhalite_density_scalar(p.data(), p.size(), 5, 6, 7, 4, 8, s.data()), 1);
      EXPECT_TRUE(same_values(a, s)) << c;
    }
  }
}

// The fused shapes through evaluate0: width 4 at any height, the base coordinates ignored, the
// bits of interpreting the same bytes over the cell.
TEST(DensityCellPrefix, FusedShapesThroughTheEntryPointGiveTheInterpretedBits) {
  const auto terrain = shaped::realistic_terrain(0xf00d, 12);
  const auto ridges = shaped::realistic_ridges(0xf00d, 12);
  std::vector<std::vector<std::uint8_t>> programs;
  for (const auto& t : terrain) programs.push_back(shaped::terrain_bytes(t));
  for (const auto& r : ridges) programs.push_back(shaped::ridge_bytes(r));
  for (const auto& p : programs) {
    for (const int h : {1, 3, 8, 64}) {
      const Shape s{4, static_cast<std::size_t>(h)};
      std::vector<double> want(s.total());
      const auto lanes = s.total() <= 128 ? &vornhalite_native::density::cell::evaluate_cell_lanes_128
                                          : &vornhalite_native::density::cell::evaluate_cell_lanes_1024;
      ASSERT_EQ(lanes(p.data(), p.size(), 0, 0, 0, 4, s.height, want.data(), nullptr, 0),
                CellResult::done);
      for (const std::int32_t base : {0, 123456, -7}) {
        vh_test::FakeJni jni;
        std::vector<std::uint8_t> bytes = p;
        jdoubleArray out = jni.doubles(std::vector<double>(s.total(), -1.0));
        ASSERT_EQ(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0(
                      jni.env(), nullptr,
                      jni.direct_buffer(bytes.data(), static_cast<jlong>(bytes.size())),
                      static_cast<jint>(bytes.size()), base, base, base, 4, h, out),
                  JNI_TRUE);
        EXPECT_TRUE(same_values(jni.contents<double>(out), want)) << "height " << h;
      }
    }
  }
}

}  // namespace
