// The cell instances against the plain reference lane by lane, and against each other: portable
// and AVX2, 128 and 1024 lanes, the 4 x 4 x 8 cell and the 128-lane instance, memo on and off; in
// raw bits with the outcome, and with the output left alone whenever a run fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vornhalite/exports.hpp"
#include "density/cell_support.hpp"
#include "density/compare.hpp"
#include "reference/density_reference.hpp"
#include "support/density_programs.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_cell_test;
using namespace vh_test::density;
using vh_density_test::same_value;

const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

std::string hex(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(ref::bits(v)));
  return b;
}

// First index where two value arrays differ in bits (NaNs equal), or -1.
long first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) return static_cast<long>(i);
  }
  return -1;
}

std::size_t programs_per_shape(Shape s) { return s.total() >= 512 ? 40 : 120; }

// --- each lane is the reference at its point ---------------------------------------------------

TEST(DensityCell, PortableLanesEqualTheReferenceAtTheirPoints) {
  std::mt19937_64 rng(0xce11ull);
  for (const Shape s : cell_shapes()) {
    ProgramGenerator gen(fixture(), GeneratorOptions::cell(2), rng());
    std::size_t compared = 0;
    for (std::size_t n = 0; n < programs_per_shape(s); ++n) {
      const GeneratedProgram p = gen.next();
      if (!lane_exact(p)) continue;
      std::int32_t x, y, z;
      random_origin(rng, x, y, z);
      const std::vector<double> inputs = random_channels(rng, 2, s.total());
      const CellRun cell = run_route(&vornhalite_native::density::program::evaluate_density_cell,
                                     p.bytes, x, y, z, s, inputs);
      const ReferenceCell r = reference_cell(p.bytes, x, y, z, s, inputs, ref::Mode::cell());
      if (cell.result != CellResult::done) {
        // A cell fails only where some lane fails too (a branch the lanes disagree on runs for
        // all of them).
        EXPECT_FALSE(r.all_ok) << s.name() << " program " << n;
        EXPECT_TRUE(cell.untouched());
        continue;
      }
      ASSERT_TRUE(r.all_ok) << s.name() << " program " << n;
      const long d = first_difference(cell.values, r.values);
      ASSERT_EQ(d, -1) << s.name() << " program " << n << " output " << d << ": "
                       << hex(cell.values[d]) << " vs reference " << hex(r.values[d]);
      ++compared;
    }
    EXPECT_GT(compared, programs_per_shape(s) / 4) << s.name();
  }
}

TEST(DensityCell, Avx2LanesEqualTheReferenceAtTheirPoints) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0xa2ce11ull);
  GeneratorOptions o = GeneratorOptions::cell(0);
  o.nonfinite_literals = false;
  for (const Shape s : cell_shapes()) {
    ProgramGenerator gen(fixture(), o, rng());
    for (std::size_t n = 0; n < programs_per_shape(s); ++n) {
      const GeneratedProgram p = gen.next();
      if (!lane_exact(p)) continue;
      std::int32_t x, y, z;
      random_origin(rng, x, y, z);
      const CellRun cell =
          run_route(&vornhalite_avx2::density::program::evaluate_density_cell, p.bytes, x, y, z, s);
      const ReferenceCell r = reference_cell(p.bytes, x, y, z, s, {}, ref::Mode::avx2_cell());
      // A folded chain of huge literals may overflow: that run is handed over, which the
      // export tests cover.
      if (cell.result == CellResult::nonfinite) {
        EXPECT_TRUE(cell.untouched());
        continue;
      }
      if (cell.result != CellResult::done) {
        EXPECT_FALSE(r.all_ok) << s.name() << " program " << n;
        EXPECT_TRUE(cell.untouched());
        continue;
      }
      ASSERT_TRUE(r.all_ok) << s.name() << " program " << n;
      const long d = first_difference(cell.values, r.values);
      ASSERT_EQ(d, -1) << s.name() << " program " << n << " output " << d << ": "
                       << hex(cell.values[d]) << " vs reference " << hex(r.values[d]);
    }
  }
}

// --- the instances against each other -----------------------------------------------------------

// Generated programs (non-finite literals included) and mutations of them that fail in every way.
std::vector<std::vector<std::uint8_t>> program_set(std::uint64_t seed, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> out;
  ProgramGenerator gen(fixture(), GeneratorOptions::cell(0), seed);
  std::mt19937_64 rng(seed ^ 0x77);
  for (std::size_t i = 0; i < count; ++i) {
    const GeneratedProgram p = gen.next();
    out.push_back(p.bytes);
    out.push_back(mutate(p, rng));
  }
  return out;
}

TEST(DensityCell, Avx2ExportEqualsThePortableCell) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0x5ca1ull);
  std::size_t reruns = 0;
  for (const Shape s : cell_shapes()) {
    for (const auto& program : program_set(rng(), s.total() >= 512 ? 30 : 80)) {
      std::int32_t x, y, z;
      random_origin(rng, x, y, z);
      const CellRun portable =
          run_route(&vornhalite_native::density::program::evaluate_density_cell, program, x, y, z, s);
      const ExportRun avx2 = run_export(&vornhalite_density_cell_avx2, program, x, y, z, s);
      const CellRun inner =
          run_route(&vornhalite_avx2::density::program::evaluate_density_cell, program, x, y, z, s);
      ASSERT_EQ(avx2.result, portable.result == CellResult::done ? 1 : 0) << s.name();
      if (avx2.result == 0) {
        // Neither export writes its output on failure.
        const ExportRun scalar = run_export(&vornhalite_density_scalar, program, x, y, z, s);
        EXPECT_EQ(scalar.result, 0);
        for (double v : avx2.values) ASSERT_EQ(ref::bits(v), untouched_bits) << s.name();
        for (double v : scalar.values) ASSERT_EQ(ref::bits(v), untouched_bits) << s.name();
      }
      const long d = first_difference(avx2.values, portable.values);
      ASSERT_EQ(d, -1) << s.name() << " output " << d;
      // The AVX2 instance itself either agrees or hands the request over.
      if (inner.result == CellResult::nonfinite) {
        ++reruns;
        EXPECT_TRUE(inner.untouched());
      } else {
        EXPECT_EQ(inner.result == CellResult::done, portable.result == CellResult::done);
        EXPECT_EQ(first_difference(inner.values, portable.values), -1);
      }
      EXPECT_NE(portable.result, CellResult::nonfinite);
    }
  }
  EXPECT_GT(reruns, 10u);
}

template <class Unit>
using DensityCellInstances = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(DensityCellInstances, vh_test::PortableUnit, vh_test::Avx2Unit);

// In each unit: the 128- and 1024-lane instances, and the 4 x 4 x 8 cell with memo on and off.
TYPED_TEST(DensityCellInstances, OfEveryCapacityAgree) {
  using K = typename TestFixture::K;
  constexpr auto lanes_128 = K::density_cell::lanes_128;
  constexpr auto lanes_1024 = K::density_cell::lanes_1024;
  constexpr auto small = K::density_cell::small;
  std::mt19937_64 rng(0x128ull);
  for (const Shape s : cell_shapes()) {
    if (s.total() > 128) continue;
    for (const auto& program : program_set(rng(), 60)) {
      std::int32_t x, y, z;
      random_origin(rng, x, y, z);
      std::vector<double> a(s.total(), ref::from_bits(untouched_bits)), b = a;
      const CellResult ra = lanes_128(program.data(), program.size(), x, y, z, s.width, s.height,
                                      a.data(), nullptr, 0);
      const CellResult rb = lanes_1024(program.data(), program.size(), x, y, z, s.width, s.height,
                                       b.data(), nullptr, 0);
      ASSERT_EQ(ra, rb) << s.name();
      ASSERT_EQ(first_difference(a, b), -1) << s.name();
      if (s.width == 4 && s.height == 8) {
        std::vector<double> on(128, ref::from_bits(untouched_bits)), off = on;
        const CellResult r_on =
            small(program.data(), program.size(), x, y, z, on.data(), nullptr, 0, true);
        const CellResult r_off =
            small(program.data(), program.size(), x, y, z, off.data(), nullptr, 0, false);
        ASSERT_EQ(r_on, ra);
        ASSERT_EQ(r_off, ra);
        ASSERT_EQ(first_difference(on, a), -1);
        ASSERT_EQ(first_difference(off, a), -1);
      }
    }
  }
}

}  // namespace
