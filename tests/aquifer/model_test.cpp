// The aquifer model: grid cells, the nearest-three order, the moves of a search, the ranking
// windows, packing and the fluid mathematics, with the edge cases of each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

#include "reference/aquifer.hpp"
#include "support/octave_lists.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using vornhalite::aquifer::AquiferCandidates;
using vornhalite::aquifer::AquiferSearch;
using vornhalite::aquifer::CenterCache;
using vornhalite::aquifer::ColumnRanks;
using vornhalite::aquifer::FluidLevelInfo;
using vornhalite::aquifer::GridRegion;
using vornhalite::aquifer::LocationKeys;
using vornhalite::aquifer::PackedPair;
using vh_test::bits_of;
namespace sel = vornhalite_native::aquifer::selection;
namespace mat = vornhalite_native::aquifer::material;

// Field by field: the records have tail padding, whose bytes a copy need not preserve.
bool same(const AquiferSearch& a, const AquiferSearch& b) {
  // Slots are compared one by one, so two searches that hold the same centres in a different order
  // count as unequal. The tests on moves rely on this, because order decides ties.
  if (a.grid_z != b.grid_z || a.grid_y != b.grid_y || a.y != b.y) return false;
  for (int i = 0; i < 12; ++i) {
    if (a.indices[i] != b.indices[i] || a.distances[i] != b.distances[i] ||
        a.delta_z[i] != b.delta_z[i] || a.delta_y[i] != b.delta_y[i]) {
      return false;
    }
  }
  return true;
}
// On a tie the distances agree whichever centre wins, so the indices have to be compared too to
// show which one was ranked first.
bool same(const AquiferCandidates& a, const AquiferCandidates& b) {
  return a.nearest_index == b.nearest_index && a.second_index == b.second_index &&
         a.third_index == b.third_index && a.nearest_distance == b.nearest_distance &&
         a.second_distance == b.second_distance && a.third_distance == b.third_distance;
}

// Builds a search whose slot i has index 100 + i, so an index in a result tells which slot it came
// from: 102 is slot 2. The list must hold at least twelve distances, as the subscript is not
// checked. Fields not set here stay zero.
AquiferSearch search_with(const std::vector<std::int32_t>& distances) {
  AquiferSearch s{};
  for (int i = 0; i < 12; ++i) {
    s.indices[i] = 100 + static_cast<std::uint64_t>(i);
    s.distances[i] = distances[static_cast<std::size_t>(i)];
  }
  return s;
}

// With twelve equal distances the last slots win, giving 111, 110, 109. In the mixed list slot 2
// wins on distance 3, then slots 1 and 0 share distance 5, and the later slot 1 takes second
// place.
TEST(AquiferModel, NearestThreeRankLaterCentresFirstOnTies) {
  const AquiferCandidates all_equal = sel::candidates(search_with(std::vector<std::int32_t>(12, 7)));
  EXPECT_EQ(all_equal.nearest_index, 111u);
  EXPECT_EQ(all_equal.second_index, 110u);
  EXPECT_EQ(all_equal.third_index, 109u);
  const AquiferCandidates c =
      sel::candidates(search_with({5, 5, 3, 90, 90, 90, 90, 90, 90, 90, 90, 90}));
  EXPECT_EQ(c.nearest_index, 102u);
  EXPECT_EQ(c.second_index, 101u);
  EXPECT_EQ(c.third_index, 100u);
  EXPECT_EQ(c.nearest_distance, 3);
  EXPECT_EQ(c.second_distance, 5);
  EXPECT_EQ(c.third_distance, 5);
  // Equal distances are not merged: slots 1 and 2 both hold 4, so both results are 4 rather than 4
  // and 9.
  const auto two = sel::nearest_two_distances(search_with({9, 4, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(two.first, 4);
  EXPECT_EQ(two.second, 4);
}

// A 3 x 3 x 4 grid around the origin with a distinct code per location.
struct SmallGrid {
  // The region gives the lowest grid cell in x, y and z and the sizes in x and z. It has no y
  // size: the height follows from the array length, here 36 / (3 * 3) = 4 layers.
  GridRegion grid{-1, -1, -1, 3, 3};
  std::vector<std::uint16_t> packed;
  SmallGrid() {
    // The product is taken before the mask. The factor is odd, so its first 36 multiples stay
    // distinct modulo 4096, and the mask leaves the x offset in the high byte at 15 or less.
    for (int i = 0; i < 36; ++i) packed.push_back(static_cast<std::uint16_t>(i * 0x0731 & 0x0FFF));
  }
};

// Blocks 5 to 20 in x and z belong to grid cell 0, and so do y -1 to 10. The cases sit on both
// sides of these borders: at z = 4 the grid z is already -1, and at y = 11 the grid y is 1.
TEST(AquiferModel, GridCellsFollowTheOffsetsOfTheGrid) {
  SmallGrid g;
  struct Case {
    std::int32_t x, y, z;
    int base_key;  // key of the centre of order 0, -1 when the neighbourhood is incomplete
    std::int32_t grid_y, grid_z;
  };
  // Local cell (lx, ly, lz) has key (ly * 3 + lz) * 3 + lx; order 0 is (lx, ly - 1, lz).
  const Case cases[] = {
      {5, -1, 5, 4, 0, 0},    {5, 10, 20, 4, 0, 0},  {5, 11, 5, 13, 1, 0},
      {5, -2, 5, -1, -1, 0},  {4, 0, 5, 3, 0, 0},    {20, 0, 4, 1, 0, -1},
      {21, 0, 5, -1, 0, 0},   {5, 22, 5, 13, 1, 0},  {5, 23, 5, -1, 2, 0},
  };
  // For (5, 11, 5) the local cell is (1, 2, 1), so order 0 is (1, 1, 1) with key (1 * 3 + 1) * 3 +
  // 1 = 13. At y = 23 the local y is 3, and the layer above it would be a fifth one, which the
  // array does not have.
  for (const Case& c : cases) {
    AquiferSearch s{};
    ASSERT_EQ(sel::aquifer_search(g.packed.data(), g.packed.size(), g.grid, c.x, c.y, c.z, s),
              c.base_key >= 0)
        << c.x << " " << c.y << " " << c.z;
    // After a failed search there is no neighbourhood to check, so the case ends here.
    if (c.base_key < 0) continue;
    EXPECT_EQ(s.grid_y, c.grid_y);
    EXPECT_EQ(s.grid_z, c.grid_z);
    EXPECT_EQ(s.indices[0], static_cast<std::uint64_t>(c.base_key));
    // Order 11 lies two layers, one z row and one x cell beyond order 0, which adds 18 + 3 + 1 =
    // 22. From base key 13 this reaches 35, the last key of the 36.
    EXPECT_EQ(s.indices[11], static_cast<std::uint64_t>(c.base_key + 2 * 9 + 3 + 1));
  }
}

TEST(AquiferModel, IncompleteNeighbourhoodsFindNothing) {
  // The array is longer than most of the counts passed below, so it is the count argument, not the
  // real storage, that has to end the search.
  std::vector<std::uint16_t> packed(4096, 0x0888);
  struct Case {
    GridRegion grid;
    std::uint64_t count;
    std::int32_t x, y, z;
  };
  const Case cases[] = {
      {{0, 0, 0, 3, 3}, 27, 5, 0, 5},     // ly = 0
      {{0, 0, 0, 2, 3}, 27, 21, 12, 5},   // lx = size_x - 1
      {{0, 0, 0, 3, 2}, 27, 5, 12, 21},   // lz = size_z - 1
      {{0, 0, 0, 2, 2}, 11, 5, 12, 5},    // key of order 11 equals the count
      // Keys that wrap a 64-bit product: ((7 + 1) * (2^31 - 1) + 7 + 1) * 2^30 is 2^64, so the
      // key of order 11 would read as 1 and the other keys would reach far past the array.
      {{0, 0, 0, 1 << 30, INT32_MAX}, 4096, 5, 7 * 12, 7 * 16 + 5},
  };
  // Three functions walk the same neighbourhood of twelve cells: the plain search, the cached
  // search and the maximum level. Each must refuse the same regions, or one could read keys that
  // another has rejected.
  for (const Case& c : cases) {
    AquiferSearch s{};
    EXPECT_FALSE(sel::aquifer_search(packed.data(), c.count, c.grid, c.x, c.y, c.z, s));
    CenterCache cache{};
    EXPECT_FALSE(sel::aquifer_search_cached(cache, packed.data(), c.count, c.grid,
                                            vh_test::aquifer_ref::grid_xz(c.x),
                                            vh_test::aquifer_ref::grid_y(c.y),
                                            vh_test::aquifer_ref::grid_xz(c.z), c.x, c.y, c.z, s));
    // A refused search must leave the cache marked empty; otherwise a later call could take
    // unfilled centres for valid ones.
    EXPECT_EQ(cache.valid, 0);
    // Levels and types hold usable values throughout, so the region or count is the only reason
    // for the refusal below.
    std::vector<std::int32_t> levels(4096, 0);
    std::vector<std::int8_t> types(4096, 2);
    FluidLevelInfo info{};
    EXPECT_FALSE(mat::aquifer_maximum_fluid_level(
        levels.data(), c.count, types.data(), c.count, c.grid, vh_test::aquifer_ref::grid_xz(c.x),
        vh_test::aquifer_ref::grid_y(c.y), vh_test::aquifer_ref::grid_xz(c.z), info));
  }
  // The same region one location larger is complete.
  AquiferSearch s{};
  // With 2 x 2 cells in a layer, order 11 has key (2 * 2 + 1) * 2 + 1 = 11, so twelve locations
  // are just enough.
  EXPECT_TRUE(sel::aquifer_search(packed.data(), 12, {0, 0, 0, 2, 2}, 5, 12, 5, s));
}

TEST(AquiferModel, CodeOffsetsAreTakenWhole) {
  // x offset 255 puts the centre far beyond its own grid cell.
  std::vector<std::uint16_t> packed(12, 0xFF00);
  AquiferSearch s{};
  // The high byte of the code is the x offset, and the y and z offsets are zero here. If the x
  // offset were cut to the cell's width, the distance below would be far smaller than 250 * 250 +
  // 121 + 25 = 62646.
  ASSERT_TRUE(sel::aquifer_search(packed.data(), 12, {0, 0, 0, 2, 2}, 5, 11, 5, s));
  // Block (5, 11, 5) lies in grid y 1; order 0 is grid cell (0, 0, 0), centre (255, 0, 0).
  EXPECT_EQ(s.distances[0], 250 * 250 + 11 * 11 + 5 * 5);
  // Deltas are centre minus block, so a centre below the block has a negative delta, and moving
  // the block down raises it.
  EXPECT_EQ(s.delta_y[0], -11);
  EXPECT_EQ(s.delta_z[0], -5);
}

// Moves and the cached search equal a fresh search at the new position, in every unit.
TEST(AquiferModel, MovedAndCachedSearchesEqualFreshOnes) {
  // The fixed seed makes a failing trial repeat with the same grid and position.
  std::mt19937_64 rng(77);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<std::uint16_t> packed(4 * 4 * 5);
    for (auto& p : packed) p = static_cast<std::uint16_t>(rng() & 0xFFFF);
    const std::int32_t shift = static_cast<std::int32_t>(rng() % 3) - 1;
    // The region starts at the shifted cell and is four cells wide with five layers. Local x and z
    // of 0 to 2 and local y of 1 to 3 therefore always leave room for the neighbours at +1 in x
    // and z and at -1 and +1 in y.
    const GridRegion grid{shift, -1, shift, 4, 4};
    const std::int32_t gx = shift + static_cast<std::int32_t>(rng() % 3);
    const std::int32_t gz = shift + static_cast<std::int32_t>(rng() % 3);
    const std::int32_t gy = static_cast<std::int32_t>(rng() % 3);
    const std::int32_t x = 16 * gx + 5 + static_cast<std::int32_t>(rng() % 16);
    // z0 is the first block of its grid cell and y0 the topmost one. Fifteen steps in z and eleven
    // steps down thus stay in the same neighbourhood, which the moves need because they keep the
    // twelve centres.
    const std::int32_t z0 = 16 * gz + 5;
    const std::int32_t y0 = 12 * gy + 10;
    AquiferSearch moved{};
    ASSERT_TRUE(sel::aquifer_search(packed.data(), packed.size(), grid, x, y0, z0, moved));
    // This copy is taken before the single steps, so that one jump of 15 can be compared with
    // fifteen steps of one.
    AquiferSearch by_steps = moved;
    CenterCache cache{};
    for (std::int32_t dz = 1; dz < 16; ++dz) {
      // The moved search is carried from step to step while the fresh one is rebuilt, so an error
      // in the running distances shows at the first step that makes it.
      sel::advance_z(moved);
      AquiferSearch fresh{};
      ASSERT_TRUE(sel::aquifer_search(packed.data(), packed.size(), grid, x, y0, z0 + dz, fresh));
      ASSERT_TRUE(same(moved, fresh)) << dz;
    }
    sel::advance_z_by(by_steps, 15);
    ASSERT_TRUE(same(moved, by_steps));
    AquiferSearch down = moved;
    // The move goes strictly downward: for the same row or a higher one it returns false and must
    // leave the search as it was.
    EXPECT_FALSE(sel::advance_y_down(down, y0));      // not below: no change
    EXPECT_FALSE(sel::advance_y_down(down, y0 + 3));
    ASSERT_TRUE(same(down, moved));
    // Steps of one to three rows check that a move over several rows at once gives the same result
    // as a fresh search there.
    for (std::int32_t y = y0 - 1; y >= y0 - 11; y -= 1 + static_cast<std::int32_t>(rng() % 3)) {
      ASSERT_TRUE(sel::advance_y_down(down, y));
      AquiferSearch fresh{}, cached{}, cached_avx2{};
      ASSERT_TRUE(sel::aquifer_search(packed.data(), packed.size(), grid, x, y, z0 + 15, fresh));
      // One cache serves all the rows of a trial, so centres kept from an earlier row are checked
      // as well. The AVX2 call below starts with an empty cache in each row.
      ASSERT_TRUE(sel::aquifer_search_cached(cache, packed.data(), packed.size(), grid, gx, gy,
                                             gz, x, y, z0 + 15, cached));
      ASSERT_TRUE(same(down, fresh)) << y;
      ASSERT_TRUE(same(cached, fresh)) << y;
      if (vh_test::avx2_available()) {
        CenterCache c2{};
        ASSERT_TRUE(vornhalite_avx2::aquifer::selection::aquifer_search_cached(
            c2, packed.data(), packed.size(), grid, gx, gy, gz, x, y, z0 + 15, cached_avx2));
        ASSERT_TRUE(same(cached_avx2, fresh)) << y;
      }
    }
  }
}

// A random search of grid row 17 for the ranking tests: every third trial has all ties.
AquiferSearch random_top(std::mt19937_64& rng, int trial) {
  AquiferSearch top{};
  // In a tie trial all distances are 40 and all deltas 3, so the ranking rests on slot order
  // alone. One row down the delta is 4 and each distance becomes 40 - 9 + 16 = 47, still tied.
  const bool ties = trial % 3 == 0;
  for (int i = 0; i < 12; ++i) {
    top.indices[i] = rng() % 4096;
    top.delta_y[i] = ties ? 3 : static_cast<std::int32_t>(rng() % 51) - 25;
    // Adding the squared delta keeps the distance at or above its own y part, as in a real search,
    // so it cannot turn negative when the rows move.
    top.distances[i] = ties ? 40 : static_cast<std::int32_t>(rng() % 70000) +
                                       top.delta_y[i] * top.delta_y[i];
  }
  // The top row may be any 32-bit value, which is why the tests derive the neighbouring rows in
  // unsigned arithmetic.
  top.y = static_cast<std::int32_t>(rng());
  top.grid_y = 17;
  return top;
}

// Eight rows ranked at once give the candidates of the search moved down to each row.
TEST(AquiferModel, ColumnRanksEqualTheMovedSearchInEveryRow) {
  std::mt19937_64 rng(99);
  for (int trial = 0; trial < 2000; ++trial) {
    const AquiferSearch top = random_top(rng, trial);
    const ColumnRanks portable = sel::column_ranks_init(top);
    for (std::int32_t r = 0; r < 8; ++r) {
      AquiferSearch moved = top;
      const std::int32_t y = static_cast<std::int32_t>(static_cast<std::uint32_t>(top.y) - r);
      // Row 0 is the search itself; a move to its own row would return false and fail the
      // assertion.
      if (r > 0) ASSERT_TRUE(sel::advance_y_down(moved, y));
      const AquiferCandidates want = sel::candidates(moved);
      const AquiferCandidates got = sel::candidates(portable, y);
      ASSERT_TRUE(sel::contains(portable, 17, y));
      ASSERT_TRUE(same(want, got)) << trial << " row " << r;
      const auto two = sel::nearest_two_distances(portable, y);
      EXPECT_EQ(two.first, want.nearest_distance);
      EXPECT_EQ(two.second, want.second_distance);
    }
    // The window covers the top row and the seven below it. The rows just outside at either end,
    // and the same y in another grid row, must be refused, because the ranks do not describe them.
    const std::int32_t below = static_cast<std::int32_t>(static_cast<std::uint32_t>(top.y) - 8);
    const std::int32_t above = static_cast<std::int32_t>(static_cast<std::uint32_t>(top.y) + 1);
    EXPECT_FALSE(sel::contains(portable, 17, below));
    EXPECT_FALSE(sel::contains(portable, 17, above));
    EXPECT_FALSE(sel::contains(portable, 16, top.y));
  }
}

template <class Unit>
using AquiferUnits = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(AquiferUnits, vh_test::PortableUnit, vh_test::Avx2Unit);

// Every unit's eight-row ranking has the portable bytes (ties, wide deltas, any top y).
TYPED_TEST(AquiferUnits, ColumnRanksEqualThePortableRanks) {
  using K = typename TestFixture::K;
  // The seed and the order of draws match the portable test above, so each unit ranks the very
  // searches whose portable results are checked there.
  std::mt19937_64 rng(99);
  for (int trial = 0; trial < 2000; ++trial) {
    const AquiferSearch top = random_top(rng, trial);
    const ColumnRanks portable = sel::column_ranks_init(top);
    const ColumnRanks got = K::aquifer::column_ranks_init(top);
    // Comparing raw bytes is stricter than comparing candidates: a unit must also agree in parts
    // of the record that no lookup in this test reads.
    ASSERT_EQ(0, std::memcmp(&got, &portable, sizeof got)) << trial;
  }
}

// Packing limits hold in every unit: the largest fields pack, one past any of them does not.
TYPED_TEST(AquiferUnits, PackingLimits) {
  using K = typename TestFixture::K;
  struct Case {
    AquiferCandidates c;
    bool ok;
  };
  const Case cases[] = {
      {{4095, 0, 7, 65535, 0, 65535}, true},  {{4096, 0, 0, 0, 0, 0}, false},
      {{0, 4096, 0, 0, 0, 0}, false},         {{0, 0, 4096, 0, 0, 0}, false},
      {{0, 0, 0, 65536, 0, 0}, false},        {{0, 0, 0, 0, 65536, 0}, false},
      {{0, 0, 0, 0, 0, 65536}, false},        {{0, 0, 0, -1, 0, 0}, false},
      {{0, 0, 0, 0, -1, 0}, false},           {{0, 0, 0, 0, 0, -1}, false},
  };
  // The indices must fit in 12 bits and the distances in 16, and negative distances are refused as
  // well. Each failing case breaks one field alone, so a missing check on that field cannot hide
  // behind another.
  for (const Case& c : cases) {
    PackedPair p{};
    ASSERT_EQ(K::aquifer::pack_candidates(c.c, p), c.ok)
        << c.c.nearest_index << " " << c.c.nearest_distance;
    if (!c.ok) continue;
    // The nearest index takes the low bits and the third starts at bit 24; of the distances, the
    // nearest is lowest and the third starts at bit 32. The second fields are zero, so a neighbour
    // spilling into them would show.
    EXPECT_EQ(p.indices, 4095u | (7u << 24));
    EXPECT_EQ(p.distances, 65535u | (65535ull << 32));
  }
}

TEST(AquiferModel, UnpackingLimits) {
  LocationKeys keys{};
  // Keys sit at bits 0, 12 and 24. Bits 36 to 63 are all set here and must be ignored.
  const std::int64_t word = static_cast<std::int64_t>(0xFFFF'FFF0'0000'0000ull | 5u | (9u << 12) | (4095ull << 24));
  ASSERT_TRUE(sel::unpack_aquifer_candidates(word, 4096, keys));
  EXPECT_EQ(keys.nearest, 5u);
  EXPECT_EQ(keys.second, 9u);
  EXPECT_EQ(keys.third, 4095u);
  // Each key has to be below the limit: 4095 passes with 4096 but not with 4095. In the next pair
  // the second key, 9, decides in the same way between limits 10 and 9.
  EXPECT_FALSE(sel::unpack_aquifer_candidates(word, 4095, keys));
  EXPECT_TRUE(sel::unpack_aquifer_candidates(5 | (9 << 12), 10, keys));
  EXPECT_FALSE(sel::unpack_aquifer_candidates(5 | (9 << 12), 9, keys));
}

TEST(AquiferModel, SimilarityAndItsUpdateThreshold) {
  // The expected value is written as the same division and addition, so it rounds the same way and
  // can be compared bit for bit. A gap of 24 gives 0.04, and a gap of 25 gives exactly zero.
  EXPECT_EQ(bits_of(mat::aquifer_similarity(100, 124)), bits_of(24 / -25.0 + 1.0));
  EXPECT_GT(mat::aquifer_similarity(124, 100), 0.0);
  EXPECT_EQ(bits_of(mat::aquifer_similarity(0, 25)), bits_of(0.0));
  // A gap of 44 gives 1 - 1.76 = -0.76 and still meets the threshold, while 45 gives -0.8 and
  // falls below it. Rounding the quotient differently could move this border.
  EXPECT_GE(mat::aquifer_similarity(0, 44), -0.76);
  EXPECT_LT(mat::aquifer_similarity(0, 45), -0.76);
  EXPECT_EQ(bits_of(mat::aquifer_similarity(0, 45)), bits_of(45 / -25.0 + 1.0));
  // The difference is formed exactly.
  EXPECT_EQ(bits_of(mat::aquifer_similarity(INT32_MIN, INT32_MAX)),
            bits_of(4294967295.0 / -25.0 + 1.0));
}

// At y = 57 the block's middle, 57.5, is 2.5 above the midpoint 55 of the two levels. Half the gap
// of 10 minus 2.5 leaves 2.5, which is divided by 1.5, added to the barrier value and doubled. At
// y = 70 the same steps give -10.5 / 2.5 = -4.2, and the barrier no longer takes part.
TEST(AquiferModel, PressureBetweenTwoAquifers) {
  const double b = 0.3;
  struct Case {
    std::int32_t y, l1;
    std::uint8_t t1;
    std::int32_t l2;
    std::uint8_t t2;
    double expected;
    bool uses;
  };
  const Case cases[] = {
      {57, 60, 2, 50, 2, (b + 2.5 / 1.5) * 2, true},
      {70, 60, 2, 50, 2, -8.4, false},
      {40, 60, 2, 50, 2, (b + -6.5 / 10.0) * 2, true},
      {40, 60, 3, 60, 2, 2.0, false},
      {40, 60, 2, 50, 3, 2.0, false},
      {40, 60, 2, 60, 2, 0.0, false},
      {40, 60, 1, 60, 1, 0.0, false},
      {0, INT32_MIN, 1, INT32_MAX, 1, 0.0, false},
  };
  for (const Case& c : cases) {
    const double p = mat::aquifer_pressure(c.y, c.l1, c.t1, c.l2, c.t2, b);
    // The lowest level marks the extreme case, whose result is compared with the reference, not
    // with the table's expected value.
    if (c.l1 == INT32_MIN) {
      // Levels at the ends of the int range: exact steps, finite result, no barrier.
      EXPECT_TRUE(std::isfinite(p));
      EXPECT_EQ(bits_of(p), bits_of(vh_test::aquifer_ref::pressure(c.y, c.l1, c.t1, c.l2, c.t2, b).value));
    } else {
      EXPECT_EQ(bits_of(p), bits_of(c.expected)) << c.y << " " << c.l1 << " " << c.l2;
    }
    // This predicate has to agree with the pressure function, since it tells a caller whether the
    // barrier value affects the result at all.
    EXPECT_EQ(mat::aquifer_pressure_uses_barrier(c.y, c.l1, c.t1, c.l2, c.t2), c.uses);
  }
}

TEST(AquiferModel, FluidAtAHeight) {
  struct Case {
    std::int32_t y, level;
    std::int8_t type;
    int expected;  // -1: no result
  };
  // Global type 2 gives 3 below the lower of -54 and the level, then 2 up to the level, and 1 from
  // the level upward. With level -100 there is no room for 2, so -101 gives 3 and -100 gives 1.
  // Type 4 has no such band and gives 2 even at -1000.
  const Case global_cases[] = {
      {-101, -100, 2, 3}, {-100, -100, 2, 1}, {500, -100, 2, 1}, {-55, 63, 2, 3},
      {-54, 63, 2, 2},    {62, 63, 2, 2},     {63, 63, 2, 1},    {62, 63, 4, 2},
      {-1000, 63, 4, 2},  {63, 63, 4, 1},     {62, 63, 3, 3},    {-1000, 63, 3, 3},
      {63, 63, 3, 1},     {0, 63, 5, -1},     {0, 63, 1, -1},    {INT32_MIN, INT32_MIN, 2, 1},
  };
  for (const Case& c : global_cases) {
    // The start value 99 is no material, so a call that reports success without writing a result
    // fails the comparison.
    std::uint8_t out = 99;
    const bool ok = mat::global_aquifer_material(c.y, c.level, c.type, out);
    ASSERT_EQ(ok, c.expected >= 0) << c.y << " " << c.level << " " << int(c.type);
    if (ok) EXPECT_EQ(out, c.expected) << c.y << " " << c.level << " " << int(c.type);
  }
  // A single aquifer has no lava band and accepts types 2 and 3 alone: type 4, valid as a global
  // type, gives no result here.
  const Case aquifer_cases[] = {{63, 64, 2, 2}, {64, 64, 2, 1}, {63, 64, 3, 3},
                                {64, 64, 3, 1}, {0, 64, 4, -1}, {0, 64, 1, -1}};
  for (const Case& c : aquifer_cases) {
    std::uint8_t out = 99;
    const bool ok = mat::aquifer_type_at(c.type, c.level, c.y, out);
    ASSERT_EQ(ok, c.expected >= 0);
    if (ok) EXPECT_EQ(out, c.expected);
  }
}

TEST(AquiferModel, MaximumFluidLevelAndUniformType) {
  std::vector<std::int32_t> levels(3 * 3 * 4, 64);
  std::vector<std::int8_t> types(levels.size(), 2);
  const GridRegion grid{0, 0, 0, 3, 3};
  FluidLevelInfo info{};
  ASSERT_TRUE(mat::aquifer_maximum_fluid_level(levels.data(), levels.size(), types.data(),
                                               types.size(), grid, 0, 1, 0, info));
  EXPECT_EQ(info.maximum, 64);
  EXPECT_EQ(info.uniform_type, 2);
  // Key of order 7 (grid cell (1, 0, 1)) differs in type, then in level.
  types[(0 * 3 + 1) * 3 + 1] = 3;
  ASSERT_TRUE(mat::aquifer_maximum_fluid_level(levels.data(), levels.size(), types.data(),
                                               types.size(), grid, 0, 1, 0, info));
  // A uniform type of 0 means that the twelve locations do not all agree, so a caller cannot
  // settle on one fluid for them.
  EXPECT_EQ(info.uniform_type, 0);
  // The type is restored first, so that the 0 expected at the end can come only from the differing
  // level.
  types[(0 * 3 + 1) * 3 + 1] = 2;
  levels[(2 * 3 + 1) * 3 + 1] = 90;  // order 11
  levels[(2 * 3 + 2) * 3 + 2] = 500; // outside the neighbourhood
  ASSERT_TRUE(mat::aquifer_maximum_fluid_level(levels.data(), levels.size(), types.data(),
                                               types.size(), grid, 0, 1, 0, info));
  // The maximum is 90 and not 500, because local x 2 and z 2 lie outside the two by two columns
  // that are read.
  EXPECT_EQ(info.maximum, 90);
  EXPECT_EQ(info.uniform_type, 0);
}

}  // namespace
