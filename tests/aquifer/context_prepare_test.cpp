// Cell preparation from a context block against the cell kernels of the same grid passed as
// arrays (AVX2 and portable) and the per-block reference, byte for byte: result, materials,
// deferred list and every sentinel-filled candidate word. Seeded scenarios near the origin, at
// random coordinates and at the coordinate limits; fixtures for every exit and tile; the
// argument bounds; tampered blocks under the sanitizers; threads; the stack of a call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aquifer/context_support.hpp"

namespace {

namespace ref = vh_test::aquifer_ref;
namespace run = vh_test::aquifer_run;
namespace ctx = vh_test::context;
namespace kernels = ctx::kernels;
using ctx::ContextForm;
using vornhalite::aquifer::AquiferContextView;

void expect_same(const run::Prepared& got, const run::Prepared& want, const char* what,
                 std::uint64_t seed) {
  ASSERT_EQ(got.ok, want.ok) << what << ", seed " << seed;
  if (!want.ok) return;
  ASSERT_EQ(got.count, want.count) << what << ", seed " << seed;
  ASSERT_EQ(got.materials, want.materials) << what << ", seed " << seed;
  ASSERT_EQ(got.deferred, want.deferred) << what << ", seed " << seed;
  ASSERT_EQ(got.candidates, want.candidates) << what << ", seed " << seed;
}

struct Tally {
  int ok = 0, failed = 0, deferring = 0, tiles = 0;
};

// Every form of the context preparation against both cell kernels and the reference.
void check_scenario(const ref::Scenario& s, std::uint64_t seed, Tally& tally) {
  const ctx::Block block = ctx::make_block(s.world);
  ASSERT_TRUE(block.ok) << seed;
  const run::Prepared want = ctx::reference(s);
  const run::Prepared avx2 = run::prepare(s, run::Form::avx2_export);
  const run::Prepared portable = run::prepare(s, run::Form::portable);
  expect_same(avx2, want, "AVX2 cell kernel", seed);
  expect_same(portable, want, "portable cell kernel", seed);
  expect_same(ctx::prepare(block, s, ContextForm::plain_export), want, "context export", seed);
  expect_same(ctx::prepare(block, s, ContextForm::view_export), want, "validated view", seed);
  expect_same(ctx::prepare(block, s, ContextForm::kernel), want, "context kernel", seed);
  want.ok ? ++tally.ok : ++tally.failed;
  tally.deferring += want.ok && want.count > 0 ? 1 : 0;
  tally.tiles += s.cell.width == 4 && s.cell.height == 8 ? 1 : 0;
}

TEST(AquiferContextPrepare, EqualsTheCellKernelsAndTheReferenceOnSeededScenarios) {
  VH_REQUIRE_AVX2();
  Tally tally;
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull);
    ref::Scenario s = ctx::context_scenario(rng);
    // A share of the cells are 4 x 4 x 8, the shape of the tiles.
    if (seed % 4 == 0) {
      s.cell.width = 4;
      s.cell.height = 8;
      s.cell.density.resize(128);
      for (double& d : s.cell.density) {
        d = rng() % 3 == 0 ? 0.25 : -0.01 * static_cast<double>(rng() % 50);
      }
    }
    check_scenario(s, seed, tally);
    if (HasFatalFailure()) return;
  }
  std::printf("context scenarios: %d succeed (%d defer), %d fail, %d of 4 x 4 x 8\n", tally.ok,
              tally.deferring, tally.failed, tally.tiles);
  EXPECT_GT(tally.ok, 600);
  EXPECT_GT(tally.deferring, 100);
  EXPECT_GT(tally.failed, 50);
}

TEST(AquiferContextPrepare, CellsAtTheCoordinateLimits) {
  VH_REQUIRE_AVX2();
  Tally tally;
  const std::int32_t ends[] = {ctx::kLimit, -ctx::kLimit, ctx::kLimit - 3, -ctx::kLimit + 5};
  std::uint64_t seed = 0;
  for (std::int32_t bx : ends) {
    for (std::int32_t by : ends) {
      for (std::int32_t bz : ends) {
        for (int rep = 0; rep < 4; ++rep, ++seed) {
          std::mt19937_64 rng(seed + 1000);
          ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
          ctx::reanchor(s, bx, by, bz);
          check_scenario(s, seed, tally);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(tally.ok, 60);
}

// --- Fixtures --------------------------------------------------------------------------------

// A grid of 6 x 6 x 8 cells from (0, 0, 0) with every centre at level `level` of type `type`;
// codes random below 0x1000 unless changed.
ref::Scenario uniform_world(std::uint64_t seed, std::int32_t level, std::int8_t type,
                            std::int32_t bx, std::int32_t by, std::int32_t bz) {
  std::mt19937_64 rng(seed);
  ref::Scenario s;
  ref::World& w = s.world;
  w.size_x = 6;
  w.size_z = 6;
  const std::size_t n = 6 * 6 * 8;
  for (std::size_t i = 0; i < n; ++i) {
    w.packed.push_back(static_cast<std::int16_t>(rng() & 0x0FFF));
    w.levels.push_back(level);
    w.types.push_back(type);
  }
  w.global_level = -200;
  w.global_type = 2;
  s.cell.base_x = bx;
  s.cell.base_y = by;
  s.cell.base_z = bz;
  s.cell.width = 4;
  s.cell.height = 8;
  s.cell.density.resize(128);
  for (std::size_t c = 0; c < 128; ++c) {
    const auto r = rng() % 10;
    s.cell.density[c] = r < 3 ? 0.5 : r == 3 ? std::nan("") : -0.1;
  }
  // One row all solid, one row all open.
  for (int c = 16; c < 32; ++c) s.cell.density[c] = 1.0;
  for (int c = 96; c < 112; ++c) s.cell.density[c] = -0.5;
  return s;
}

std::size_t key_of(const ref::World& w, int lx, int ly, int lz) {
  return (static_cast<std::size_t>(ly) * w.size_z + lz) * w.size_x + lx;
}

using TileFn = bool (*)(const AquiferContextView&, std::int32_t, std::int8_t, std::int32_t,
                        std::int32_t, std::int32_t, const double*, std::int8_t*) noexcept;

struct TileCase {
  const char* what;
  std::int32_t bx, by, bz;
  int codes;  // 0 low codes, 1 one code of 0x8000, 2 x offsets of 127
  bool lower_band_mixed;
  // Which tiles take the cell: the 16-bit tile of one grid column, the 16-bit boundary tile
  // (any cell with short_safe), the 32-bit tile (one grid column, any codes).
  bool short_takes, boundary_takes, wide_takes;
};

TEST(AquiferContextPrepare, UniformTilesWriteWhatTheGeneralLoopWrites) {
  VH_REQUIRE_AVX2();
  // Rows of a cell at base_y 35 lie in grid y 3 (y 35..42); at base_y 40 in grid y 4 and 3.
  const TileCase cases[] = {
      {"one grid column", 21, 35, 22, 0, false, true, true, true},
      {"two grid-y bands", 21, 40, 22, 0, false, true, true, true},
      {"x offsets of 127", 21, 40, 22, 2, false, true, true, true},
      {"across a grid line in x", 35, 40, 21, 0, false, false, true, false},
      {"across grid lines in x and z", 35, 35, 35, 2, false, false, true, false},
      {"a code of 0x8000", 21, 40, 22, 1, false, false, false, true},
      {"0x8000, two bands", 21, 41, 21, 1, false, false, false, true},
      {"0x8000 across a grid line", 35, 40, 21, 1, false, false, false, false},
      {"non-uniform lower band", 21, 40, 22, 0, true, false, false, false},
      {"non-uniform lower band, 0x8000", 21, 40, 22, 1, true, false, false, false},
      {"non-uniform lower band, boundary", 35, 40, 35, 0, true, false, false, false},
  };
  const TileFn fns[] = {&kernels::try_context_short_tile,
                        &kernels::try_context_short_boundary_tile,
                        &kernels::try_context_uniform_tile_wide};
  int taken = 0;
  for (const TileCase& tc : cases) {
    for (int variant = 0; variant < 12; ++variant) {
      // Levels across the rows: above, inside and below the cell; water or lava; the global
      // fluid far below, as lava over the lower rows, or without its lava band.
      const std::int32_t level = tc.by + (variant % 4) * 3 - 1;
      const std::int8_t type = variant % 2 == 0 ? 2 : 3;
      ref::Scenario s = uniform_world(variant * 31 + 7, level, type, tc.bx, tc.by, tc.bz);
      ref::World& w = s.world;
      const int global = variant / 4;
      w.global_type = global == 1 ? 3 : global == 2 ? 4 : 2;
      w.global_level = global == 1 ? tc.by + 3 : -200;
      if (tc.codes == 1) w.packed[variant % w.packed.size()] |= static_cast<std::int16_t>(0x8000);
      if (tc.codes == 2) {
        for (auto& code : w.packed) code = static_cast<std::int16_t>(0x7F00 | (code & 0xFF));
      }
      if (tc.lower_band_mixed) {
        // Grid y 2 feeds the lower band (grid y 3) of the cell but not the upper one.
        w.levels[key_of(w, 1, 2, 1)] = level + 1;
        w.levels[key_of(w, 2, 2, 2)] = level + 1;
      }
      const ctx::Block block = ctx::make_block(w);
      ASSERT_TRUE(block.ok);
      const AquiferContextView v = block.view();
      const run::Prepared want = ctx::reference(s);
      ASSERT_TRUE(want.ok) << tc.what;
      const bool some_tile = tc.short_takes || tc.boundary_takes || tc.wide_takes;
      if (some_tile) EXPECT_EQ(want.count, 0u) << tc.what;
      expect_same(ctx::prepare(block, s), want, tc.what, variant);
      expect_same(run::prepare(s, run::Form::avx2_export), want, tc.what, variant);
      // The general loop alone gives the same bytes.
      {
        std::vector<std::int8_t> general(128, run::kMaterialSentinel);
        std::vector<std::int32_t> deferred(128, -7);
        std::vector<std::int64_t> pairs(256, run::kCandidateSentinel);
        std::uint64_t n = 99;
        ASSERT_TRUE(kernels::prepare_aquifer_context_general(
            v, s.cell.density.data(), pairs.data(), w.global_level, w.global_type, tc.bx, tc.by,
            tc.bz, 4, 8, deferred.data(), general.data(), n));
        EXPECT_EQ(general, want.materials) << tc.what;
      }
      // Each tile either takes the cell and writes the reference's bytes, or declines with
      // nothing written.
      for (int t = 0; t < 3; ++t) {
        std::vector<std::int8_t> out(128, run::kMaterialSentinel);
        const bool took =
            fns[t](v, w.global_level, w.global_type, tc.bx, tc.by, tc.bz, s.cell.density.data(),
                   out.data());
        const bool expected = t == 0 ? tc.short_takes : t == 1 ? tc.boundary_takes : tc.wide_takes;
        ASSERT_EQ(took, expected) << tc.what << ", tile " << t << ", variant " << variant;
        if (took) {
          ASSERT_EQ(out, want.materials) << tc.what << ", tile " << t << ", variant " << variant;
          ++taken;
        } else {
          ASSERT_EQ(out, std::vector<std::int8_t>(128, run::kMaterialSentinel)) << tc.what;
        }
      }
      std::vector<std::int8_t> chosen(128, run::kMaterialSentinel);
      EXPECT_EQ(kernels::try_context_uniform_tile(v, w.global_level, w.global_type, tc.bx, tc.by,
                                                  tc.bz, s.cell.density.data(), chosen.data()),
                some_tile)
          << tc.what;
    }
  }
  EXPECT_EQ(taken, (3 * 3 + 2 + 2) * 12);
}

// Tiles on seeded uniform cells at random positions: whichever tile takes a cell writes the
// reference's bytes.
TEST(AquiferContextPrepare, TilesOnSeededUniformCells) {
  VH_REQUIRE_AVX2();
  int taken = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    std::mt19937_64 rng(seed);
    const std::int32_t bx = 16 + static_cast<std::int32_t>(rng() % 40);
    const std::int32_t bz = 16 + static_cast<std::int32_t>(rng() % 40);
    const std::int32_t by = 12 + static_cast<std::int32_t>(rng() % 40);
    const std::int32_t level = by + static_cast<std::int32_t>(rng() % 20) - 8;
    ref::Scenario s = uniform_world(seed, level, rng() % 2 ? 2 : 3, bx, by, bz);
    if (rng() % 3 == 0) {
      for (auto& code : s.world.packed) code = static_cast<std::int16_t>(rng() & 0xFFFF);
    }
    s.world.global_type = static_cast<std::int8_t>(2 + rng() % 3);
    s.world.global_level = by + static_cast<std::int32_t>(rng() % 16) - 4;
    const ctx::Block block = ctx::make_block(s.world);
    const run::Prepared want = ctx::reference(s);
    expect_same(ctx::prepare(block, s), want, "prepare", seed);
    std::vector<std::int8_t> out(128, run::kMaterialSentinel);
    if (kernels::try_context_uniform_tile(block.view(), s.world.global_level,
                                          s.world.global_type, bx, by, bz, s.cell.density.data(),
                                          out.data())) {
      ++taken;
      ASSERT_TRUE(want.ok);
      ASSERT_EQ(out, want.materials) << seed;
    } else {
      ASSERT_EQ(out, std::vector<std::int8_t>(128, run::kMaterialSentinel)) << seed;
    }
  }
  EXPECT_GT(taken, 200);
}

TEST(AquiferContextPrepare, ExitsWithoutASearch) {
  VH_REQUIRE_AVX2();
  ref::Scenario s = uniform_world(5, 30, 2, 21, 40, 22);
  s.world.types[3] = 3;  // no tile
  for (auto& l : s.world.levels) l = 20;
  const ctx::Block block = ctx::make_block(s.world);
  struct Case {
    const char* what;
    std::int32_t bx, by, bz;
    std::int32_t global_level;
    std::int8_t global_type;
    int density;  // 0 mixed, 1 all solid
    std::int8_t open;  // material of open blocks; -1: decided by the general loop
  };
  const Case cases[] = {
      {"lava far outside the grid", 1000000000, -900, 1000000000, 63, 2, 0, 3},
      {"lava at the low limit", -ctx::kLimit, -ctx::kLimit, -ctx::kLimit, 63, 2, 0, 3},
      {"global type 3 below its level", 1000000000, 100, 5, 200, 3, 0, 3},
      {"all solid far outside the grid", -1000000000, 5, 7, 63, 4, 1, 0},
      {"air box, every level 5 below", 21, 25, 22, 0, 2, 0, 1},
      {"air box, wide cell", 21, 25, 22, 0, 4, 0, 1},
      {"air box fails: global fluid within 5", 21, 25, 22, 21, 2, 0, -1},
  };
  for (const Case& c : cases) {
    ref::Scenario t = s;
    t.cell.base_x = c.bx;
    t.cell.base_y = c.by;
    t.cell.base_z = c.bz;
    t.world.global_level = c.global_level;
    t.world.global_type = c.global_type;
    if (c.density == 1) t.cell.density.assign(128, 0.125);
    if (std::string(c.what) == "air box, wide cell") {
      t.cell.width = 8;
      t.cell.height = 4;
      t.cell.density.assign(256, -0.5);
      t.cell.density[17] = 3.0;
    }
    const run::Prepared got = ctx::prepare(block, t);
    ASSERT_TRUE(got.ok) << c.what;
    EXPECT_EQ(got.count, 0u) << c.what;
    EXPECT_EQ(got.deferred, std::vector<std::int32_t>(got.deferred.size(), -7)) << c.what;
    EXPECT_EQ(got.candidates,
              std::vector<std::int64_t>(got.candidates.size(), run::kCandidateSentinel))
        << c.what;
    if (c.open >= 0) {
      for (std::size_t i = 0; i < got.materials.size(); ++i) {
        ASSERT_EQ(got.materials[i], t.cell.density[i] > 0 ? 0 : c.open) << c.what << " " << i;
      }
    }
    expect_same(got, ctx::reference(t), c.what, 0);
  }
  // Lava needs nothing of the block: not even a header.
  ref::Scenario lava = s;
  lava.world.global_level = 63;
  lava.cell.base_y = -900;
  std::vector<std::int8_t> out(128, 9);
  EXPECT_EQ(vornhalite_aquifer_context_prepare(nullptr, lava.cell.density.data(), nullptr, 63, 2,
                                               21, -900, 22, 4, 8, nullptr, out.data()),
            0u);
  for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(out[i], lava.cell.density[i] > 0 ? 0 : 3);
}

TEST(AquiferContextPrepare, AirBoxLevelsAtBaseMinusFiveAndFour) {
  VH_REQUIRE_AVX2();
  // A 4 x 4 x 8 cell at (21, 40, 22) draws on local x 0..2, z 0..2 (grid x and z 1, plus one)
  // and y 2..5.
  for (int width : {4, 5}) {
    for (const std::int32_t corner : {-5, -4}) {
      ref::Scenario s = uniform_world(9, 0, 2, 21, 40, 22);
      s.cell.width = width;
      s.cell.density.resize(static_cast<std::size_t>(width * width * 8), -0.25);
      for (std::size_t i = 0; i < s.world.levels.size(); ++i) {
        s.world.levels[i] = 40 - 30 - static_cast<std::int32_t>(i % 7);
        s.world.types[i] = i % 5 == 0 ? 3 : 2;
      }
      // In the neighbourhoods of the lowest rows (grid y 3), so that the general loop searches
      // for them and flags some of them.
      s.world.levels[key_of(s.world, 1, 3, 1)] = 40 + corner;
      s.world.levels[key_of(s.world, 5, 6, 5)] = 1000;  // outside the box
      s.world.global_level = 35;
      const ctx::Block block = ctx::make_block(s.world);
      const run::Prepared got = ctx::prepare(block, s);
      const run::Prepared want = ctx::reference(s);
      expect_same(got, want, "air box", static_cast<std::uint64_t>(corner));
      bool all_air = true;
      for (std::size_t i = 0; i < got.materials.size(); ++i) {
        all_air = all_air && got.materials[i] == (s.cell.density[i] > 0 ? 0 : 1);
      }
      EXPECT_EQ(all_air, corner == -5) << width << " " << corner;
    }
  }
}

TEST(AquiferContextPrepare, IncompleteNeighbourhoodFailsTheCall) {
  VH_REQUIRE_AVX2();
  ref::Scenario s = uniform_world(3, 45, 2, 21, 40, 22);
  s.world.types[0] = 3;
  // x = 85..88: grid x 5 is the last of six, whose neighbourhood leaves the grid.
  s.cell.base_x = 85;
  s.cell.density.assign(128, 0.5);
  s.cell.density[77] = -0.5;
  const ctx::Block block = ctx::make_block(s.world);
  const run::Prepared got = ctx::prepare(block, s);
  EXPECT_FALSE(got.ok);
  EXPECT_FALSE(ctx::reference(s).ok);
  // With that block solid as well, the same cell succeeds without looking at the grid.
  s.cell.density[77] = 0.5;
  EXPECT_TRUE(ctx::prepare(block, s).ok);
}

// --- Argument bounds -------------------------------------------------------------------------

TEST(AquiferContextPrepare, ArgumentBoundsAndNothingWrittenOnRejection) {
  VH_REQUIRE_AVX2();
  ref::Scenario s = uniform_world(1, 10, 2, 21, 40, 22);
  const ctx::Block block = ctx::make_block(s.world);
  struct Case {
    std::uint64_t width, height;
    std::int32_t bx, by, bz;
    bool accepted;
  };
  const std::int32_t L = ctx::kLimit;
  const Case cases[] = {
      {32, 1, 0, 0, 0, true},        {33, 1, 0, 0, 0, false},      {1, 1024, 0, 0, 0, true},
      {1, 1025, 0, 0, 0, false},     {32, 2, 0, 0, 0, false},      {0, 1, 0, 0, 0, false},
      {1, 0, 0, 0, 0, false},        {2, 256, 0, 0, 0, true},      {2, 257, 0, 0, 0, false},
      {1, 1, L, 0, 0, true},         {1, 1, -L, 0, 0, true},       {1, 1, L + 1, 0, 0, false},
      {1, 1, -L - 1, 0, 0, false},   {1, 1, INT32_MIN, 0, 0, false}, {1, 1, 0, L, 0, true},
      {1, 1, 0, -L, 0, true},        {1, 1, 0, L + 1, 0, false},   {1, 1, 0, -L - 1, 0, false},
      {1, 1, 0, INT32_MIN, 0, false}, {1, 1, 0, 0, L, true},       {1, 1, 0, 0, -L, true},
      {1, 1, 0, 0, L + 1, false},    {1, 1, 0, 0, -L - 1, false},  {1, 1, 0, 0, INT32_MIN, false},
      {1, 1, 0, 0, INT32_MAX, false}, {1u << 31, 1, 0, 0, 0, false},
      {~std::uint64_t{0}, 1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Global lava over every height: an accepted cell is lava wherever it lies.
    const std::size_t total = c.accepted ? c.width * c.width * c.height : 2048;
    std::vector<double> density(total, -0.5);
    std::vector<std::int8_t> materials(total, 9);
    std::vector<std::int32_t> deferred(total, -7);
    std::vector<std::int64_t> pairs(2 * total, 42);
    for (ContextForm form : {ContextForm::plain_export, ContextForm::view_export}) {
      const AquiferContextView v = block.view();
      const std::uint64_t n =
          form == ContextForm::plain_export
              ? vornhalite_aquifer_context_prepare(block.data(), density.data(), pairs.data(),
                                                   INT32_MAX, 3, c.bx, c.by, c.bz, c.width,
                                                   c.height, deferred.data(), materials.data())
              : vornhalite_aquifer_context_prepare_view(&v, density.data(), pairs.data(),
                                                        INT32_MAX, 3, c.bx, c.by, c.bz, c.width,
                                                        c.height, deferred.data(),
                                                        materials.data());
      if (c.accepted) {
        EXPECT_EQ(n, 0u) << c.width << " " << c.height << " " << c.bx << " " << c.by;
        EXPECT_EQ(materials, std::vector<std::int8_t>(total, 3));
      } else {
        EXPECT_EQ(n, ~std::uint64_t{0}) << c.width << " " << c.height << " " << c.bx << " "
                                        << c.by << " " << c.bz;
        EXPECT_EQ(materials, std::vector<std::int8_t>(total, 9));
      }
      EXPECT_EQ(deferred, std::vector<std::int32_t>(total, -7));
      EXPECT_EQ(pairs, std::vector<std::int64_t>(2 * total, 42));
      materials.assign(total, 9);
    }
  }
  // Global types outside 2..4 fail, also for a cell that would be all solid or lava.
  std::vector<double> solid(128, 0.5);
  std::vector<std::int8_t> materials(128, 9);
  for (std::int8_t type : {std::int8_t{1}, std::int8_t{5}, std::int8_t{0}, std::int8_t{-3}}) {
    EXPECT_EQ(vornhalite_aquifer_context_prepare(block.data(), solid.data(), nullptr, INT32_MAX,
                                                 type, 21, 40, 22, 4, 8, nullptr,
                                                 materials.data()),
              ~std::uint64_t{0});
  }
}

// --- Tampered blocks -------------------------------------------------------------------------

// A block the host changed after init still passes validation; preparing from it may give any
// materials but reads and writes only what it may (the sanitizers watch the exact-size block and
// outputs), and a key past the count fails the call.
TEST(AquiferContextPrepare, TamperedBlocksNeverReadOrWriteOutOfBounds) {
  VH_REQUIRE_AVX2();
  enum Tamper {
    keys_past_count, size_x_max, size_z_max, sizes_max, min_y_min, offsets_extreme,
    invalid_marked_valid, levels_extreme, everything, tamper_count
  };
  int failed_on_keys = 0;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(seed * 7919);
    for (int tamper = 0; tamper < tamper_count; ++tamper) {
      ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
      ctx::Block block = ctx::make_block(s.world);
      ASSERT_TRUE(block.ok);
      const std::size_t n = s.world.packed.size();
      auto& h = block.header();
      auto pick16 = [&](std::int16_t a, std::int16_t b, std::int16_t c) {
        const auto r = rng() % 3;
        return r == 0 ? a : r == 1 ? b : c;
      };
      for (std::size_t k = 0; k < n; ++k) {
        auto& e = block.entry(k);
        const bool all = tamper == everything;
        if (tamper == keys_past_count || all) {
          for (auto& key : e.indices) {
            if (rng() % 2) key = static_cast<std::uint16_t>(n + rng() % (65536 - n));
          }
        }
        if (tamper == offsets_extreme || all) {
          for (int i = 0; i < 12; ++i) {
            e.ox[i] = pick16(32767, -32767, -32768);
            e.oy[i] = pick16(32767, -32767, e.oy[i]);
            e.oz[i] = pick16(-32768, 32767, e.oz[i]);
          }
        }
        if ((tamper == invalid_marked_valid || all) && e.valid == 0) {
          for (std::size_t b = 0; b < 101; ++b) {
            reinterpret_cast<unsigned char*>(&e)[b] = static_cast<unsigned char>(rng());
          }
          e.valid = static_cast<std::uint8_t>(1 + rng() % 255);
        }
      }
      if (tamper == size_x_max || tamper == sizes_max || tamper == everything) h.size_x = INT32_MAX;
      if (tamper == size_z_max || tamper == sizes_max || tamper == everything) h.size_z = INT32_MAX;
      if (tamper == min_y_min || tamper == everything) h.min_y = INT32_MIN;
      if (tamper == levels_extreme || tamper == everything) {
        auto* levels = reinterpret_cast<std::int32_t*>(block.data() + 64 + 104 * n);
        auto* types = reinterpret_cast<std::int8_t*>(block.data() + 64 + 108 * n);
        for (std::size_t k = 0; k < n; ++k) {
          levels[k] = rng() % 2 ? INT32_MAX : INT32_MIN;
          types[k] = static_cast<std::int8_t>(rng() % 2 ? 2 : rng());
        }
      }
      ASSERT_EQ(vornhalite_aquifer_context_validate(block.data(), block.bytes.size()), 1);
      // The scenario's cell, and tile-shaped and other cells around the grid.
      for (int cell = 0; cell < 6; ++cell) {
        ref::Scenario t = s;
        if (cell > 0) {
          t.cell.width = cell % 2 ? 4 : 1 + static_cast<int>(rng() % 8);
          t.cell.height = cell % 2 ? 8 : 1 + static_cast<int>(rng() % 16);
          t.cell.base_x = static_cast<std::int32_t>(16 * s.world.min_x + rng() % 80) - 8;
          t.cell.base_y = static_cast<std::int32_t>(12 * s.world.min_y + rng() % 80) - 8;
          t.cell.base_z = static_cast<std::int32_t>(16 * s.world.min_z + rng() % 80) - 8;
          t.cell.density.resize(static_cast<std::size_t>(t.cell.total()));
          for (double& d : t.cell.density) d = rng() % 4 == 0 ? 0.5 : -0.25;
        }
        for (ContextForm form : {ContextForm::plain_export, ContextForm::view_export}) {
          const run::Prepared got = ctx::prepare(block, t, form);
          if (!got.ok) {
            failed_on_keys += tamper == keys_past_count ? 1 : 0;
            continue;
          }
          const std::size_t total = static_cast<std::size_t>(t.cell.total());
          ASSERT_LE(got.count, total);
          std::vector<bool> seen(total, false);
          for (std::size_t i = 0; i < got.count; ++i) {
            const std::int32_t c = got.deferred[i];
            ASSERT_TRUE(c >= 0 && static_cast<std::size_t>(c) < total);
            ASSERT_FALSE(seen[c]);
            seen[c] = true;
          }
          for (std::int8_t m : got.materials) ASSERT_TRUE(m >= 0 && m <= 7) << int(m);
        }
      }
    }
  }
  EXPECT_GT(failed_on_keys, 0);
}

TEST(AquiferContextPrepare, KeysAreCheckedAndFormedWithoutOverflow) {
  VH_REQUIRE_AVX2();
  // A grid where the general loop must run for every column (mixed types): one key past the
  // count in the entry of the cell's grid cell fails the call.
  ref::Scenario s = uniform_world(11, 45, 2, 21, 40, 22);
  for (std::size_t i = 0; i < s.world.types.size(); ++i) s.world.types[i] = i % 7 == 3 ? 3 : 2;
  s.cell.density.assign(128, -0.5);
  ctx::Block block = ctx::make_block(s.world);
  ASSERT_TRUE(ctx::prepare(block, s).ok);
  const std::size_t n = s.world.packed.size();
  for (std::uint16_t bad : {static_cast<std::uint16_t>(n), std::uint16_t{4095}, std::uint16_t{65535}}) {
    ctx::Block b = block;
    ASSERT_EQ(vornhalite_aquifer_context_init(b.data(), b.bytes.size(), s.world.packed.data(), n,
                                              s.world.levels.data(), s.world.types.data(), 0, 0,
                                              0, 6, 6),
              1);
    // Grid cell (1, 3, 1) and (1, 4, 1) hold every block of the cell.
    b.entry(key_of(s.world, 1, 3, 1)).indices[5] = bad;
    b.entry(key_of(s.world, 1, 4, 1)).indices[11] = bad;
    EXPECT_FALSE(ctx::prepare(b, s).ok) << bad;
    EXPECT_FALSE(ctx::prepare(b, s, ContextForm::view_export).ok) << bad;
  }
  // Sizes near 2^31 and a low grid y: the keys of these lookups exceed 2^64 unless formed
  // without overflow; every lookup finds nothing.
  AquiferContextView v = block.view();
  v.grid.size_x = INT32_MAX;
  v.grid.size_z = INT32_MAX;
  v.grid.min_y = INT32_MIN;
  v.grid.min_x = 0;
  v.grid.min_z = 0;
  const std::int32_t probes[] = {0, 1, 2, 1000, INT32_MAX / 16, INT32_MAX, INT32_MIN, -1};
  for (std::int32_t gx : probes) {
    for (std::int32_t gy : probes) {
      for (std::int32_t gz : probes) {
        EXPECT_EQ(kernels::aquifer_context_entry(v, gx, gy, gz), nullptr) << gx << " " << gy;
      }
    }
  }
  v.grid.min_y = 0;
  EXPECT_EQ(kernels::aquifer_context_entry(v, 0, 1, 0), nullptr);
  // The untouched view finds the entries init marked valid, and only those.
  const AquiferContextView good = block.view();
  int found = 0;
  for (int gy = -2; gy < 10; ++gy) {
    for (int gx = -2; gx < 8; ++gx) {
      for (int gz = -2; gz < 8; ++gz) {
        const auto* e = kernels::aquifer_context_entry(good, gx, gy, gz);
        const bool inside = gx >= 0 && gx < 5 && gz >= 0 && gz < 5 && gy >= 1 && gy < 7;
        EXPECT_EQ(e != nullptr, inside) << gx << " " << gy << " " << gz;
        if (e != nullptr) {
          EXPECT_EQ(e, good.entries + key_of(s.world, gx, gy, gz));
          ++found;
        }
      }
    }
  }
  EXPECT_EQ(found, 5 * 5 * 6);
}

TEST(AquiferContextPrepare, EntryAndSearchSeedEqualTheFreshSearch) {
  VH_REQUIRE_AVX2();
  int found = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed * 31337);
    ref::Scenario s = ctx::context_scenario(rng);
    if (seed % 4 == 0) s.world.packed[rng() % s.world.packed.size()] = static_cast<std::int16_t>(rng());
    const ctx::Block block = ctx::make_block(s.world);
    const AquiferContextView v = block.view();
    const ref::World& w = s.world;
    const vornhalite::aquifer::GridRegion grid{w.min_x, w.min_y, w.min_z, w.size_x, w.size_z};
    const auto* packed = reinterpret_cast<const std::uint16_t*>(w.packed.data());
    for (int probe = 0; probe < 40; ++probe) {
      // Blocks around the cell, inside the grid and beyond its edges.
      const std::int32_t x = s.cell.base_x + static_cast<std::int32_t>(rng() % 64) - 24;
      const std::int32_t y = s.cell.base_y + static_cast<std::int32_t>(rng() % 64) - 24;
      const std::int32_t z = s.cell.base_z + static_cast<std::int32_t>(rng() % 64) - 24;
      const std::int32_t gy = ref::grid_y(y);
      vornhalite::aquifer::AquiferSearch want{};
      const bool complete = vornhalite_native::aquifer::selection::aquifer_search(
          packed, w.packed.size(), grid, x, y, z, want);
      const auto* e = kernels::aquifer_context_entry(v, ref::grid_xz(x), gy, ref::grid_xz(z));
      ASSERT_EQ(e != nullptr, complete) << seed << " " << x << " " << y << " " << z;
      if (e == nullptr) continue;
      ++found;
      vornhalite::aquifer::AquiferSearch got{};
      ASSERT_TRUE(kernels::aquifer_context_search(v, *e, gy, x, y, z, got));
      for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(got.indices[i], want.indices[i]) << seed << " centre " << i;
        ASSERT_EQ(got.distances[i], want.distances[i]) << seed << " centre " << i;
        ASSERT_EQ(got.delta_y[i], want.delta_y[i]) << seed << " centre " << i;
        ASSERT_EQ(got.delta_z[i], want.delta_z[i]) << seed << " centre " << i;
      }
      EXPECT_EQ(got.grid_y, want.grid_y);
      EXPECT_EQ(got.grid_z, want.grid_z);
      EXPECT_EQ(got.y, want.y);
    }
  }
  EXPECT_GT(found, 1000);
}

// The lookup's own bounds: with every entry's valid byte set (as a host may leave it after
// writing its buffer), an entry is still found only where its grid cell has x and z neighbours
// and a layer below it in the grid; a grid cell outside the grid finds nothing.
TEST(AquiferContextPrepare, EntryLookupKeepsItsBoundsWhateverTheValidBytesSay) {
  VH_REQUIRE_AVX2();
  ref::Scenario s = uniform_world(3, 60, 2, 21, 35, 22);
  ref::World& w = s.world;
  w.min_x = -3;
  w.min_y = 2;
  w.min_z = 5;
  ctx::Block block = ctx::make_block(w);
  ASSERT_TRUE(block.ok);
  const std::size_t count = w.packed.size();
  for (std::size_t k = 0; k < count; ++k) block.entry(k).valid = 1;
  const AquiferContextView v = block.view();
  const int layers = static_cast<int>(count / 36);
  int found = 0;
  for (int ly = -1; ly <= layers; ++ly) {
    for (int lz = -1; lz <= 6; ++lz) {
      for (int lx = -1; lx <= 6; ++lx) {
        const bool inside = lx >= 0 && lx + 1 < 6 && lz >= 0 && lz + 1 < 6 && ly >= 1 &&
                            ly < layers;
        const auto* e = kernels::aquifer_context_entry(v, w.min_x + lx, w.min_y + ly,
                                                        w.min_z + lz);
        if (!inside) {
          EXPECT_EQ(e, nullptr) << lx << " " << ly << " " << lz;
          continue;
        }
        ++found;
        EXPECT_EQ(e, &block.entry(key_of(w, lx, ly, lz))) << lx << " " << ly << " " << lz;
      }
    }
  }
  EXPECT_EQ(found, 5 * 5 * (layers - 1));
}

// The boundary tile takes a cell only when every lane's entry has the level and the fluid of lane
// 0's; entries that disagree (a block the host rewrote after init) make it decline with nothing
// written, and the cell is then the general loop's.
TEST(AquiferContextPrepare, ABoundaryTileDeclinesWhenItsLanesDisagree) {
  VH_REQUIRE_AVX2();
  // x 35..38 spans grid x 1 (x 35, 36) and 2 (x 37, 38); the rows lie in grid y 4 and 3.
  const std::int32_t bx = 35, by = 40, bz = 21;
  for (int change = 0; change < 4; ++change) {
    ref::Scenario s = uniform_world(11 + change, by + 2, 2, bx, by, bz);
    ref::World& w = s.world;
    ctx::Block block = ctx::make_block(w);
    ASSERT_TRUE(block.ok);
    const AquiferContextView v = block.view();
    std::vector<std::int8_t> untouched(128, run::kMaterialSentinel);
    {
      std::vector<std::int8_t> out = untouched;
      ASSERT_TRUE(kernels::try_context_short_boundary_tile(v, w.global_level, w.global_type, bx,
                                                           by, bz, s.cell.density.data(),
                                                           out.data()));
    }
    // Grid x 2, grid z 1, in the lower band (grid y 3) or the upper one (grid y 4).
    auto& e = block.entry(key_of(w, 2, change % 2 == 0 ? 3 : 4, 1));
    if (change < 2) {
      e.maximum += 3;
    } else {
      e.uniform_type = 3;
    }
    std::vector<std::int8_t> out = untouched;
    EXPECT_FALSE(kernels::try_context_short_boundary_tile(v, w.global_level, w.global_type, bx,
                                                          by, bz, s.cell.density.data(),
                                                          out.data()))
        << change;
    EXPECT_EQ(out, untouched) << change;
    std::vector<std::int8_t> general = untouched;
    std::vector<std::int32_t> deferred(128, -7);
    std::vector<std::int64_t> pairs(256, run::kCandidateSentinel);
    std::uint64_t n = 99;
    ASSERT_TRUE(kernels::prepare_aquifer_context_general(
        v, s.cell.density.data(), pairs.data(), w.global_level, w.global_type, bx, by, bz, 4, 8,
        deferred.data(), general.data(), n));
    const run::Prepared got = ctx::prepare(block, s, ContextForm::kernel);
    ASSERT_TRUE(got.ok) << change;
    EXPECT_EQ(got.materials, general) << change;
  }
}

// --- Threads, stack --------------------------------------------------------------------------

TEST(AquiferContextPrepare, OneBlockManyThreadsSameResults) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(4242);
  ref::Scenario base = ref::random_scenario(rng, ref::Placement::origin);
  while (base.world.size_x < 4 || base.world.size_z < 4 || base.world.packed.size() < 80) {
    base = ref::random_scenario(rng, ref::Placement::origin);
  }
  for (auto& t : base.world.types) t = t == 5 ? 2 : t;
  const ctx::Block block = ctx::make_block(base.world);
  std::vector<ref::Scenario> cells;
  for (int i = 0; i < 120; ++i) {
    ref::Scenario t = base;
    t.cell.width = i % 3 == 0 ? 4 : 1 + static_cast<int>(rng() % 6);
    t.cell.height = i % 3 == 0 ? 8 : 1 + static_cast<int>(rng() % 20);
    t.cell.base_x = 16 * base.world.min_x + 5 + static_cast<std::int32_t>(rng() % 40);
    t.cell.base_y = 12 * base.world.min_y + 11 + static_cast<std::int32_t>(rng() % 30);
    t.cell.base_z = 16 * base.world.min_z + 5 + static_cast<std::int32_t>(rng() % 40);
    t.cell.density.resize(static_cast<std::size_t>(t.cell.total()));
    for (double& d : t.cell.density) d = rng() % 3 == 0 ? 0.3 : -0.02 * static_cast<double>(rng() % 30);
    cells.push_back(t);
  }
  std::vector<run::Prepared> first;
  for (const auto& c : cells) first.push_back(ctx::prepare(block, c));
  std::vector<std::vector<run::Prepared>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread in its own order, several rounds.
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
          const std::size_t at = (i * (2 * t + 1) + round) % cells.size();
          const run::Prepared r = ctx::prepare(block, cells[at], ContextForm::view_export);
          if (round == 2) results[t].push_back(r);
          (void)at;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::size_t at = (i * (2 * t + 1) + 2) % cells.size();
      expect_same(results[t][i], first[at], "thread", static_cast<std::uint64_t>(at));
    }
  }
}

TEST(AquiferContextPrepare, StackOfTheDeepestCalls) {
  VH_REQUIRE_AVX2();
  struct Work {
    std::vector<ref::Scenario> cells;
    ctx::Block block;
    static void* run_all(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      for (const auto& c : w.cells) ctx::prepare(w.block, c);
      return nullptr;
    }
  } work;
  ref::Scenario s = uniform_world(2, 200, 2, 21, 40, 22);
  for (std::size_t i = 0; i < s.world.types.size(); i += 4) s.world.types[i] = 3;
  for (std::size_t i = 0; i < s.world.levels.size(); ++i) s.world.levels[i] = 30 + static_cast<std::int32_t>(i % 20);
  work.block = ctx::make_block(s.world);
  const int shapes[][2] = {{16, 4}, {1, 60}, {32, 1}, {4, 8}, {8, 16}};
  for (const auto& shape : shapes) {
    ref::Scenario t = s;
    t.cell.width = shape[0];
    t.cell.height = shape[1];
    t.cell.base_y = 20;
    t.cell.density.assign(static_cast<std::size_t>(t.cell.total()), -0.3);
    work.cells.push_back(t);
  }
  ref::Scenario tile = uniform_world(2, 44, 2, 21, 40, 22);
  tile.cell.density.assign(128, -0.4);
  work.cells.push_back(tile);

  // The same harness around calls that are rejected at their first check.
  static Work* current = nullptr;
  static Work empty;
  empty = work;
  for (auto& c : empty.cells) c.cell.width = 40;
  for (auto& c : empty.cells) c.cell.density.resize(1600, -0.3);
  current = &empty;
  const std::size_t frames = ctx::stack_use(
      &Work::run_all, [](void*) -> void* { return Work::run_all(current); }, &work);
  std::printf("context prepare: %zu bytes of stack\n", frames);
  EXPECT_LT(frames, 8u * 1024u);
}

}  // namespace
