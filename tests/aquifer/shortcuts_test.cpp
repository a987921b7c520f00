// Whole-cell exits of prepare and the AVX2 shortcut functions: each gives what the per-block rule
// gives, and cells whose coordinates wrap past the int range never take an exit that would not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vornhalite/exports.hpp"
#include "aquifer/kernels.hpp"
#include "reference/aquifer.hpp"
#include "support/units.hpp"

namespace {

namespace ref = vh_test::aquifer_ref;
namespace run = vh_test::aquifer_run;

TEST(AquiferShortcuts, AllSolidTest) {
  VH_REQUIRE_AVX2();
  EXPECT_EQ(vornhalite_all_solid_avx2(nullptr, 0), 1);
  std::vector<double> v(1024, 0.5);
  EXPECT_EQ(vornhalite_all_solid_avx2(v.data(), v.size()), 1);
  for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{700},
                         std::size_t{1023}}) {
    for (double bad : {std::nan(""), 0.0, -0.0, -1e-300}) {
      std::vector<double> w(v);
      w[at] = bad;
      EXPECT_EQ(vornhalite_all_solid_avx2(w.data(), w.size()), 0) << at << " " << bad;
    }
  }
  // Only `count` values are read.
  std::vector<double> short_run(21, 1.0);
  EXPECT_EQ(vornhalite_all_solid_avx2(short_run.data(), short_run.size()), 1);
}

TEST(AquiferShortcuts, FillAir) {
  VH_REQUIRE_AVX2();
  for (std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{31}, std::size_t{32},
                            std::size_t{40}, std::size_t{1024}}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<double> d(count, -0.25);
      if (pattern == 1) d[count / 2] = 0.5;  // a single solid block
      if (pattern == 2) d[count - 1] = std::nan("");
      if (pattern == 3) {
        for (std::size_t i = 0; i < count; i += 3) d[i] = 1.0;
      }
      std::vector<std::int8_t> got(count, 9), kernel(count, 9);
      vornhalite_fill_air_avx2(d.data(), got.data(), count);
      vornhalite_avx2::aquifer::cell::fill_aquifer_materials_avx2(d.data(), kernel.data(), count);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(got[i], d[i] > 0 ? 0 : 1) << count << " " << pattern << " " << i;
      }
      EXPECT_EQ(kernel, got);
    }
  }
}

struct BoxCase {
  std::int32_t level_in_box;  // relative to base_y
  std::int32_t level_outside;
  int expected;
};

TEST(AquiferShortcuts, AirBoundsLooksOnlyAtTheCellsGridBox) {
  VH_REQUIRE_AVX2();
  // Grid of 6 x 6 x 6 around the origin; a 4 x 4 x 8 cell at (5, 40, 5) draws on local x 0..1,
  // z 0..1 and y floor(41 / 12) - 1 .. floor(48 / 12) + 1 = 2..5.
  const std::int32_t base_y = 40;
  for (const BoxCase& c : {BoxCase{-5, 100, 1}, BoxCase{-4, -100, 0}, BoxCase{-50, 1000, 1}}) {
    std::vector<std::int32_t> levels(216, base_y - 50);
    levels[(5 * 6 + 1) * 6 + 1] = base_y + c.level_in_box;  // corner (1, 5, 1) of the box
    levels[(5 * 6 + 2) * 6 + 2] = base_y + c.level_outside;
    levels[(1 * 6 + 0) * 6 + 0] = base_y + c.level_outside;  // below the box
    EXPECT_EQ(vornhalite_aquifer_air_bounds_avx2(levels.data(), levels.size(), 0, 0, 0, 6, 6, 5,
                                                 base_y, 5, 4, 8),
              c.expected)
        << c.level_in_box;
  }
  std::vector<std::int32_t> low(216, -1000);
  struct Reject {
    std::int32_t sx, sz, bx, by, bz;
    std::uint64_t length, w, h;
  };
  for (const Reject& r : {Reject{1, 6, 5, 40, 5, 216, 4, 8}, Reject{6, 1, 5, 40, 5, 216, 4, 8},
                          Reject{6, 6, 5, 40, 5, 0, 4, 8}, Reject{6, 6, 5, 40, 5, 216, 0, 8},
                          Reject{6, 6, 5, 40, 5, 216, 4, 0}, Reject{6, 6, 4, 40, 5, 216, 4, 8},
                          Reject{6, 6, 5, 10, 5, 216, 4, 8}, Reject{6, 6, 85, 40, 5, 216, 4, 8},
                          Reject{6, 6, 5, 40, 5, 187, 4, 8}}) {
    EXPECT_EQ(vornhalite_aquifer_air_bounds_avx2(low.data(), r.length, 0, 0, 0, r.sx, r.sz, r.bx,
                                                 r.by, r.bz, r.w, r.h),
              0)
        << r.sx << r.sz << " " << r.bx << " " << r.by << " " << r.length;
  }
  // The upper corner key equal to the length - 1 is inside.
  EXPECT_EQ(vornhalite_aquifer_air_bounds_avx2(low.data(), (5 * 6 + 1) * 6 + 2, 0, 0, 0, 6, 6, 5,
                                               40, 5, 4, 8),
            1);
}

// A cell high above low aquifers: air for every open block, solid kept, nothing deferred.
ref::Scenario high_air_cell(std::size_t locations) {
  ref::Scenario s;
  s.world.size_x = 10;
  s.world.size_z = 10;
  s.world.min_x = -1;
  s.world.min_y = -1;
  s.world.min_z = -1;
  s.world.packed.assign(locations, 0x0888);
  s.world.levels.assign(locations, 20);
  s.world.types.assign(locations, 2);
  s.world.global_level = 63;
  s.world.global_type = 2;
  s.cell.base_x = 5;
  s.cell.base_y = 80;
  s.cell.base_z = 5;
  s.cell.width = 4;
  s.cell.height = 8;
  s.cell.density.resize(128);
  for (int i = 0; i < 128; ++i) s.cell.density[static_cast<std::size_t>(i)] = i % 5 == 0 ? 0.3 : -0.4;
  s.cell.density[7] = std::nan("");
  return s;
}

TEST(AquiferShortcuts, AirBoxOfTheAvx2KernelHasNoLocationLimit) {
  VH_REQUIRE_AVX2();
  // 2,000 locations: the portable air box does not apply, the AVX2 one does; a high level far
  // outside the cell's box matters to neither.
  ref::Scenario s = high_air_cell(2000);
  s.world.levels[1999] = 5000;
  const auto want = ref::prepare(s.world, s.cell);
  ASSERT_TRUE(want.ok);
  EXPECT_TRUE(want.deferred.empty());
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(want.materials[static_cast<std::size_t>(i)], s.cell.density[static_cast<std::size_t>(i)] > 0 ? 0 : 1);
  }
  for (run::Form form : {run::Form::portable, run::Form::avx2_kernel}) {
    const auto got = run::prepare(s, form);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(got.materials, want.materials);
    EXPECT_EQ(got.candidates, std::vector<std::int64_t>(256, run::kCandidateSentinel));
  }
}

TEST(AquiferShortcuts, TopRowLavaAndAllSolidCells) {
  ref::Scenario s = high_air_cell(1000);
  s.cell.base_y = -120;
  s.world.min_y = -12;
  s.world.global_level = 63;
  // Type 2: every open block under the lava band is lava; type 4 has no band and goes through
  // the general rule (the reference has no exits at all).
  for (std::int8_t type : {std::int8_t{2}, std::int8_t{4}, std::int8_t{3}}) {
    s.world.global_type = type;
    s.world.levels.assign(1000, -100);
    const auto want = ref::prepare(s.world, s.cell);
    ASSERT_TRUE(want.ok);
    if (type != 4) {
      for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(want.materials[static_cast<std::size_t>(i)], s.cell.density[static_cast<std::size_t>(i)] > 0 ? 0 : 3);
      }
    }
    for (run::Form form : {run::Form::portable, run::Form::avx2_kernel}) {
      if (form != run::Form::portable && !vh_test::avx2_available()) continue;
      const auto got = run::prepare(s, form);
      ASSERT_TRUE(got.ok);
      EXPECT_EQ(got.materials, want.materials) << int(type);
      EXPECT_EQ(got.count, want.deferred.size());
    }
  }
  // All solid: 0 everywhere even without a usable grid; an invalid global type still fails.
  s.cell.density.assign(128, 0.1);
  s.world.size_x = 1;
  for (std::int8_t type : {std::int8_t{2}, std::int8_t{5}}) {
    s.world.global_type = type;
    for (run::Form form : {run::Form::portable, run::Form::avx2_kernel}) {
      if (form != run::Form::portable && !vh_test::avx2_available()) continue;
      const auto got = run::prepare(s, form);
      ASSERT_EQ(got.ok, type == 2);
      if (got.ok) EXPECT_EQ(got.materials, std::vector<std::int8_t>(128, 0));
    }
  }
}

// A cell whose rows wrap past INT_MAX: the top row (y wrapped to INT_MIN) lies in the lava band,
// the rows below it (y = INT_MAX, INT_MAX - 1) do not. The per-block rule decides each row on its
// own; taking the top-row lava exit would turn the lowest row into lava as well.
TEST(AquiferShortcuts, RowsWrappingPastIntMaxTakeNoLavaExit) {
  ref::Scenario s;
  // Grid around y = INT_MAX - 1 (grid y 178956970) with low levels: that row is plain air.
  s.world.size_x = 3;
  s.world.size_z = 3;
  s.world.min_x = -1;
  s.world.min_z = -1;
  s.world.min_y = 178956970 - 1;
  s.world.packed.assign(27, 0x0888);
  s.world.levels.assign(27, 0);
  s.world.types.assign(27, 2);
  s.world.global_level = 63;
  s.world.global_type = 2;
  s.cell.base_x = 5;
  s.cell.base_z = 5;
  s.cell.base_y = INT32_MAX - 1;
  s.cell.width = 1;
  s.cell.height = 3;
  s.cell.density = {-1.0, 1.0, -1.0};  // top (INT_MIN), INT_MAX, INT_MAX - 1
  const auto want = ref::prepare(s.world, s.cell);
  ASSERT_TRUE(want.ok);
  EXPECT_EQ(want.materials, (std::vector<std::int8_t>{3, 0, 1}));
  for (run::Form form : {run::Form::portable, run::Form::avx2_kernel}) {
    if (form != run::Form::portable && !vh_test::avx2_available()) continue;
    const auto got = run::prepare(s, form);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.materials, want.materials);
  }
}

// A cell across the x end of the int range: its last block wraps to x = INT_MIN + 5, whose grid
// cell lies far outside the region, so the rule fails for it. The 64-bit box of the air exits
// sees no wrap; taking it would answer air where the kernel's own rule fails, and the two AVX2
// and portable exits would disagree (the portable one also looks at every level).
TEST(AquiferShortcuts, CellsWrappingPastTheIntRangeTakeNoAirExit) {
  ref::Scenario s;
  s.world.size_x = 4;
  s.world.size_z = 3;
  s.world.min_x = 134217727;
  s.world.min_z = -1;
  s.world.min_y = -1;
  s.world.packed.assign(4 * 3 * 12, 0x0888);
  s.world.levels.assign(s.world.packed.size(), 0);
  s.world.levels.back() = 10000;  // outside the box: the portable air exit does not apply
  s.world.types.assign(s.world.packed.size(), 2);
  s.world.global_level = 0;
  s.world.global_type = 2;
  s.cell.base_x = INT32_MAX - 1;
  s.cell.base_y = 40;
  s.cell.base_z = 5;
  s.cell.width = 8;
  s.cell.height = 2;
  s.cell.density.assign(128, -0.5);
  const auto want = ref::prepare(s.world, s.cell);
  EXPECT_FALSE(want.ok);
  for (run::Form form : {run::Form::portable, run::Form::avx2_kernel}) {
    if (form != run::Form::portable && !vh_test::avx2_available()) continue;
    EXPECT_FALSE(run::prepare(s, form).ok);
  }
  // One block less wide, nothing wraps, and both exits give air.
  s.cell.width = 7;
  s.cell.density.assign(98, -0.5);
  ASSERT_TRUE(ref::prepare(s.world, s.cell).ok);
  for (run::Form form : {run::Form::portable, run::Form::avx2_kernel}) {
    if (form != run::Form::portable && !vh_test::avx2_available()) continue;
    const auto got = run::prepare(s, form);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.materials, std::vector<std::int8_t>(98, 1));
  }
}

TEST(AquiferShortcuts, EvaluateRejectsIndicesOutsideTheCell) {
  namespace cell = vornhalite_native::aquifer::cell;
  std::vector<double> density(8, -1.0), barrier(8, 0.0);
  std::vector<std::int64_t> candidates(16, 0);
  std::vector<std::int32_t> levels{60, 50};
  std::vector<std::int8_t> types{2, 2};
  std::vector<std::int8_t> out(8, 9);
  auto evaluate = [&](std::vector<std::int32_t> list, std::int8_t type) {
    return cell::evaluate_aquifer_cell(density.data(), 8, barrier.data(), candidates.data(),
                                       levels.data(), 2, types.data(), 2, 63, type, 0, 2, 2,
                                       list.data(), list.size(), out.data());
  };
  EXPECT_TRUE(evaluate({}, 9));  // nothing listed: true before the type is looked at
  EXPECT_FALSE(evaluate({0}, 9));
  EXPECT_FALSE(evaluate({8}, 2));
  EXPECT_FALSE(evaluate({-1}, 2));
  EXPECT_EQ(out, std::vector<std::int8_t>(8, 9));
  // Keys at or above the smaller array length fail after the earlier blocks were written.
  candidates[2 * 3] = 1 | (1 << 12) | (2 << 24);
  EXPECT_FALSE(evaluate({0, 1, 3}, 2));
  EXPECT_NE(out[0], 9);
  EXPECT_NE(out[1], 9);
  EXPECT_EQ(out[3], 9);
}

}  // namespace
