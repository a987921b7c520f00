#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "support/octave_lists.hpp"
#include "reference/noise.hpp"
#include "support/every_unit.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
using vh_test::OctaveListBuilder;
using vornhalite::noise::batch::BatchRow;
using vornhalite::noise::batch::BatchRowCounts;
namespace point = vornhalite_native::noise::scalar;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_second = 1.0181268882175227;
const double below_2_24 = std::nextafter(16777216.0, 0.0);

// The batch of one build unit, with the lane width of its sample blocks.
struct BatchUnit {
  const char* name;
  bool needs_avx2;
  std::size_t width;
  void (*batch)(const std::uint8_t*, std::size_t, double*, std::size_t, double, double, double,
                double, double) noexcept;
  void (*counting)(const std::uint8_t*, std::size_t, double*, std::size_t, double, double, double,
                   double, double, BatchRowCounts&) noexcept;
  void (*normal)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, double,
                 double, double, double, double, double*, std::size_t) noexcept;
};

#define VH_BATCH_UNIT(ns, avx2, width)                                                   \
  BatchUnit {                                                                            \
    #ns, avx2, width, &ns::noise::batch::perlin_value_batch,                             \
        &ns::noise::batch::perlin_value_batch_counting_rows,                             \
        &ns::noise::batch::normal_noise_batch                                            \
  }

const BatchUnit units[] = {VH_BATCH_UNIT(vornhalite_native, false, 2),
                           VH_BATCH_UNIT(vornhalite_avx2, true, 4),
                           VH_BATCH_UNIT(vornhalite_avx2_small, true, 4)};

// Samples per chunk of the column; blocks never straddle chunks.
constexpr std::size_t chunk = 128;

bool runnable(const BatchUnit& u) { return !u.needs_avx2 || vh_test::avx2_available(); }

double sample_y(std::size_t i, double y, double y_step) {
  return static_cast<double>(static_cast<std::int32_t>(i)) * y_step + y;
}

// The blocks the sample loop must take, from the samples' y cells computed here from the
// definitions (not from the batch). Per chunk: where the column needs no y wrap and the chunk's
// end cells lie at most n + n / 4 lattice steps apart (n samples), the cells are read from a table
// of the planes between them, a block of the unit's width in one cell, in consecutive cells, in
// cells within four planes (four lanes) or spread wider; otherwise every sample has its own cell
// decoded. Then the chunk's remaining samples alone.
BatchRowCounts expected_rows(const OctaveListBuilder& list, std::size_t count, double y,
                             double y_step, double cs, const BatchUnit& u) {
  BatchRowCounts c{};
  auto add = [&](BatchRow row, std::size_t n) { c.taken[static_cast<int>(row)] += n; };
  if (count == 0 || list.slots.empty()) return c;
  double in = list.initial_input_factor;
  for (const auto& slot : list.slots) {
    if (slot.active) {
      const double first = (y * cs) * in;
      const double last = ((static_cast<double>(count - 1) * y_step + y) * cs) * in;
      const bool no_wrap = std::fabs(first) < 16777216.0 && std::fabs(last) < 16777216.0;
      std::vector<std::int32_t> cell(count);
      for (std::size_t i = 0; i < count; ++i) {
        const double scaled = (sample_y(i, y, y_step) * cs) * in;
        cell[i] = vh_test::reference::to_int(
            std::floor((no_wrap ? scaled : vh_test::reference::wrap(scaled)) + slot.origin[1]));
      }
      for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = std::min(chunk, count - start);
        const std::size_t blocks = n / u.width;
        add(BatchRow::single, n % u.width);
        const std::int64_t c0 = cell[start], c1 = cell[start + n - 1];
        const bool up = c0 <= c1;
        const std::int64_t lo = up ? c0 : c1, hi = up ? c1 : c0;
        if (!no_wrap || hi - lo > static_cast<std::int64_t>(n + n / 4)) {
          add(BatchRow::own_cells, blocks);
          continue;
        }
        for (std::size_t b = 0; b < blocks; ++b) {
          std::int64_t index[4];
          for (std::size_t l = 0; l < u.width; ++l) {
            const std::int64_t ci = cell[start + b * u.width + l];
            index[l] = up ? ci - lo : hi - ci;
          }
          const std::int64_t spread = index[u.width - 1] - index[0];
          bool consecutive = true;
          for (std::size_t l = 1; l < u.width; ++l) {
            consecutive &= index[l] == index[0] + static_cast<std::int64_t>(l);
          }
          add(spread == 0                 ? BatchRow::one_cell
              : consecutive               ? BatchRow::cell_per_lane
              : u.width > 2 && spread < 4 ? BatchRow::mixed_cells
                                          : BatchRow::spread_cells,
              1);
        }
      }
    }
    in *= 2.0;
  }
  return c;
}

void expect_same_rows(const BatchRowCounts& expected, const BatchRowCounts& got, const char* what) {
  for (std::size_t r = 0; r < vornhalite::noise::batch::batch_row_count; ++r) {
    EXPECT_EQ(got.taken[r], expected.taken[r]) << what << ", row " << r;
  }
}

// Same raw bits; NaN results may differ in payload and sign.
bool same_value(double expected, double got) {
  return bits_of(expected) == bits_of(got) || (std::isnan(expected) && std::isnan(got));
}

// A single-slot list with input factor 1 and a chosen y origin, for columns whose y cells are
// known in advance.
OctaveListBuilder one_slot(double origin_y, std::uint64_t seed = 5) {
  std::mt19937_64 rng(seed);
  OctaveListBuilder b = vh_test::random_octave_list(rng, 1, 0.0);
  b.initial_value_factor = 1.0;
  b.initial_input_factor = 1.0;
  b.slots[0].origin[1] = origin_y;
  return b;
}

struct RowCase {
  const char* what;
  int unit;  // index into units
  std::size_t count;
  double y, y_step;
  // one_cell, cell_per_lane, mixed_cells, single, own_cells, spread_cells
  std::uint64_t blocks[vornhalite::noise::batch::batch_row_count];
};

TEST(ColumnBatch, EachBlockKindIsTakenWhereItsCellsLie) {
  const RowCase cases[] = {
      {"portable, pairs in one cell", 0, 16, 0.0, 0.125, {8, 0, 0, 0}},
      {"portable, pairs across a cell boundary", 0, 16, 0.25, 0.25, {4, 4, 0, 0}},
      {"portable, lattice step 1: a cell per lane, an odd sample alone", 0, 5, 0.0, 1.0, {0, 2, 0, 1}},
      {"portable, y_step 0: one cell", 0, 7, 0.3, 0.0, {3, 0, 0, 1}},
      {"portable, two chunks", 0, 131, 0.3, 0.0, {65, 0, 0, 1}},
      {"portable, steps of 2: cells of their own", 0, 16, 0.0, 2.0, {0, 0, 0, 0, 8}},
      {"portable, cells of their own and an odd sample", 0, 5, 0.0, 3.0, {0, 0, 0, 1, 2}},
      {"portable, cells of their own going down", 0, 9, 10.0, -2.0, {0, 0, 0, 1, 4}},
      // The second chunk holds cells 320 and 322 only: two lattice steps for two samples.
      {"portable, cells of their own, then a pair two planes apart", 0, 130, 0.0, 2.5,
       {0, 0, 0, 0, 64, 1}},
      {"portable, steps of 1.5: cells of their own", 0, 16, 0.0, 1.5, {0, 0, 0, 0, 8}},
      // Cells 1, 3, 4, 5, 6, 8, 9, 10: nine steps for eight samples keep the plane table.
      {"portable, steps of 1.25: pairs two planes apart", 0, 8, 1.75, 1.25, {0, 2, 0, 0, 0, 2}},
      {"avx2, steps of 1.5: cells of their own", 1, 12, 0.0, 1.5, {0, 0, 0, 0, 3}},
      {"avx2, lattice step exactly 1", 1, 5, 0.0, 1.0, {0, 1, 0, 1}},
      {"avx2, small steps: one cell", 1, 8, 0.0, 0.125, {2, 0, 0, 0}},
      {"avx2, two cells per block", 1, 8, 0.5, 0.25, {0, 0, 2, 0}},
      {"avx2, three cells per block", 1, 16, 0.0, 1.0 / 3, {0, 0, 4, 0}},
      {"avx2, steps of 1.25: blocks over five planes", 1, 8, 1.75, 1.25, {0, 0, 0, 0, 0, 2}},
      {"avx2, negative steps: a cell per lane going down", 1, 9, 3.5, -1.0, {0, 2, 0, 1}},
      {"avx2, negative steps: two cells per block going down", 1, 8, 3.75, -0.5, {0, 0, 2, 0}},
      // Cells 3, 2, 1, -1, -2, ..., -12: fifteen steps for thirteen samples.
      {"avx2, negative steps: blocks over five planes going down", 1, 13, 3.5, -1.25,
       {0, 0, 0, 1, 0, 3}},
      {"avx2, steps of 2 and more", 1, 16, 0.0, 2.0, {0, 0, 0, 0, 4}},
      {"avx2, two chunks", 1, 130, 0.0, 1.0, {0, 32, 0, 2}},
      {"small batch, one cell", 2, 32, 0.0, 1.0 / 64, {8, 0, 0, 0}},
      {"small batch, lattice step exactly 1", 2, 5, 0.0, 1.0, {0, 1, 0, 1}},
      // A NaN step makes the last sample NaN: the column takes the wrap, every cell its own.
      {"NaN step: every sample decoded on its own", 0, 5, 0.0, nan, {0, 0, 0, 1, 2}},
      {"NaN step: every sample decoded on its own", 1, 9, 0.0, nan, {0, 0, 0, 1, 2}},
      {"NaN step: every sample decoded on its own", 2, 17, 0.0, nan, {0, 0, 0, 1, 4}},
  };
  const OctaveListBuilder list = one_slot(0.0);
  const auto bytes = list.bytes(1);
  const std::uint8_t* data = bytes.data() + 1;
  for (const RowCase& rc : cases) {
    const BatchUnit& u = units[rc.unit];
    if (!runnable(u)) continue;
    SCOPED_TRACE(std::string(u.name) + ": " + rc.what);
    BatchRowCounts counts{};
    std::vector<double> out(rc.count, 0.0);
    u.counting(data, 1, out.data(), rc.count, 0.7, rc.y, 0.2, rc.y_step, 1.0, counts);
    BatchRowCounts expected{};
    for (std::size_t r = 0; r < vornhalite::noise::batch::batch_row_count; ++r) {
      expected.taken[r] = rc.blocks[r];
    }
    expect_same_rows(expected, counts, "hand-counted");
    expect_same_rows(expected_rows(list, rc.count, rc.y, rc.y_step, 1.0, u), counts, "model");
    for (std::size_t i = 0; i < rc.count; ++i) {
      const double want = point::perlin_value(data, 1, 0.7, sample_y(i, rc.y, rc.y_step), 0.2);
      ASSERT_TRUE(same_value(want, out[i])) << "sample " << i;
    }
  }
}

// Column steps that drive every row of every unit across octaves of growing input factor.
double random_step(std::mt19937_64& rng) {
  static const double steps[] = {0.0,    1.0 / 1024, 0.01,  0.1,   0.125, -0.125, 0.25,
                                 0.3,    0.5,        -0.75, 1.0,   1.5,   2.0,    -2.0,
                                 4.0,    8.0,        33.3,  -7.25, 1e-6,  250.0};
  if (rng() % 4 == 0) {
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    return d(rng);
  }
  return steps[rng() % (sizeof steps / sizeof steps[0])];
}

double random_coordinate(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (rng() % 5) {
    case 0: return unit(rng) * 16.0;
    case 1: return unit(rng) * 5000.0;
    case 2: return unit(rng) * 3.0e7;  // columns that need the y wrap
    case 3: return std::ldexp(unit(rng), static_cast<int>(rng() % 40));
    default: return std::floor(unit(rng) * 100.0);
  }
}

TEST(ColumnBatch, EveryUnitAddsThePointFormTermsOnRandomColumns) {
  std::mt19937_64 rng(1234);
  BatchRowCounts seen[3] = {};
  for (int n = 0; n < 400; ++n) {
    const std::size_t octaves = n % 10 == 0 ? 0 : 1 + rng() % 32;
    OctaveListBuilder list = vh_test::random_octave_list(rng, octaves);
    if (n % 5 == 1 && octaves > 0) {
      // A y origin that drives the lattice integer to or past the ends of the int range.
      const double edges[] = {-2147483648.0, -2147483648.5, -2147483649.0, 2147483647.5,
                              2147483648.0, -2147483000.0, 1e12};
      list.slots[rng() % octaves].origin[1] = edges[rng() % 7];
    }
    const std::size_t offset = rng() % 8;
    const auto bytes = list.bytes(offset);
    const std::uint8_t* data = bytes.data() + offset;
    const std::size_t count = 1 + rng() % (n % 3 == 0 ? 300 : 40);
    const double x = random_coordinate(rng), y = random_coordinate(rng),
                 z = random_coordinate(rng);
    const double y_step = random_step(rng);
    const double cs = n % 2 ? k_second : 1.0;
    // Half the columns start from earlier values: the batch adds, it never clears.
    std::vector<double> start(count, 0.0);
    if (n % 4 >= 2) {
      std::uniform_real_distribution<double> d(-2.0, 2.0);
      for (double& v : start) v = d(rng);
    }
    std::vector<double> expected(count);
    for (std::size_t i = 0; i < count; ++i) {
      expected[i] = point::add_perlin_terms(data, octaves, x * cs, sample_y(i, y, y_step) * cs,
                                            z * cs, start[i]);
    }
    for (int ui = 0; ui < 3; ++ui) {
      const BatchUnit& u = units[ui];
      if (!runnable(u)) continue;
      std::vector<double> out = start;
      BatchRowCounts counts{};
      u.counting(data, octaves, out.data(), count, x, y, z, y_step, cs, counts);
      expect_same_rows(expected_rows(list, count, y, y_step, cs, u), counts, u.name);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(same_value(expected[i], out[i]))
            << u.name << " column " << n << " sample " << i << ": expected " << expected[i]
            << " got " << out[i] << " (step " << y_step << ", y " << y << ")";
      }
      // The production instance computes the same bits.
      std::vector<double> plain = start;
      u.batch(data, octaves, plain.data(), count, x, y, z, y_step, cs);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(bits_of(plain[i]), bits_of(out[i]));
      for (std::size_t r = 0; r < vornhalite::noise::batch::batch_row_count; ++r) {
        seen[ui].taken[r] += counts.taken[r];
      }
    }
  }
  // Every block kind of every unit was really exercised, and nothing else.
  for (int ui = 0; ui < 3; ++ui) {
    if (!runnable(units[ui])) continue;
    for (int r = 0; r < static_cast<int>(vornhalite::noise::batch::batch_row_count); ++r) {
      const bool present = r == static_cast<int>(BatchRow::mixed_cells) ? units[ui].width > 2 : true;
      if (present) {
        EXPECT_GT(seen[ui].taken[r], 100u) << units[ui].name << " row " << r;
      } else {
        EXPECT_EQ(seen[ui].taken[r], 0u) << units[ui].name << " row " << r;
      }
    }
  }
}

// Lists as a world generator's (input factors 2^-15 .. 2^0 at unit steps) drive every table
// form in one column: the top slots a cell per sample or wider, the low ones one cell per chunk.
// Each unit's column holds the point form's bits at every sample over columns that cross chunk
// boundaries, and the elements on both sides of the output keep theirs.
TEST(ColumnBatch, WritesExactlyItsSamplesWithThePointFormBits) {
  std::mt19937_64 rng(4321);
  constexpr std::size_t guard = 8;
  const double steps[] = {1.0, -1.0, 0.5, 1.25, -1.25, 1.0181268882175227, 0.125, 8.0, 2.5, -0.3};
  BatchRowCounts seen[3] = {};
  for (int n = 0; n < 60; ++n) {
    const std::size_t octaves = 1 + rng() % 16;
    OctaveListBuilder list = vh_test::random_octave_list(rng, octaves, 0.1);
    list.initial_input_factor = std::ldexp(1.0, 1 - static_cast<int>(octaves));
    const auto bytes = list.bytes();
    const std::uint8_t* data = bytes.data();
    const std::size_t count = 1 + rng() % 300;
    std::uniform_real_distribution<double> d(-200.0, 200.0);
    const double x = d(rng) * 100.0, y = d(rng), z = d(rng) * 100.0;
    const double y_step = steps[n % 10];
    const double cs = n % 3 == 0 ? k_second : 1.0;
    std::vector<double> start(count + 2 * guard);
    for (std::size_t i = 0; i < start.size(); ++i) {
      // Guards: NaNs whose payload names their place; samples: earlier sums.
      start[i] = i < guard || i >= guard + count
                     ? vh_test::from_bits(0x7ff4000000000000ull + i)
                     : d(rng) / 100.0;
    }
    for (int ui = 0; ui < 3; ++ui) {
      const BatchUnit& u = units[ui];
      if (!runnable(u)) continue;
      std::vector<double> out = start;
      BatchRowCounts counts{};
      u.counting(data, octaves, out.data() + guard, count, x, y, z, y_step, cs, counts);
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (i < guard || i >= guard + count) {
          ASSERT_EQ(bits_of(out[i]), bits_of(start[i])) << u.name << " guard " << i;
          continue;
        }
        const double want = point::add_perlin_terms(
            data, octaves, x * cs, sample_y(i - guard, y, y_step) * cs, z * cs, start[i]);
        ASSERT_TRUE(same_value(want, out[i]))
            << u.name << " column " << n << " sample " << i - guard << " (step " << y_step << ")";
      }
      for (std::size_t r = 0; r < vornhalite::noise::batch::batch_row_count; ++r) {
        seen[ui].taken[r] += counts.taken[r];
      }
    }
  }
  for (int ui = 0; ui < 3; ++ui) {
    if (!runnable(units[ui])) continue;
    for (std::size_t r = 0; r < vornhalite::noise::batch::batch_row_count; ++r) {
      if (r == static_cast<std::size_t>(BatchRow::mixed_cells) && units[ui].width == 2) continue;
      EXPECT_GT(seen[ui].taken[r], 0u) << units[ui].name << " row " << r;
    }
  }
}

TEST(ColumnBatch, EmptyRequestsReadAndWriteNothing) {
  const auto bytes = one_slot(0.0).bytes();
  for (const BatchUnit& u : units) {
    if (!runnable(u)) continue;
    // count 0: neither the list nor the output is touched.
    u.batch(nullptr, 5, nullptr, 0, 1.0, 2.0, 3.0, 0.5, 1.0);
    // octaves 0: the output keeps its values.
    std::vector<double> out = {1.5, -0.0, nan};
    u.batch(nullptr, 0, out.data(), out.size(), 1.0, 2.0, 3.0, 0.5, 1.0);
    EXPECT_EQ(bits_of(out[0]), bits_of(1.5));
    EXPECT_EQ(bits_of(out[1]), bits_of(-0.0));
    EXPECT_TRUE(std::isnan(out[2]));
    // Two calls on one output add both sums.
    std::vector<double> twice(9, 0.0);
    u.batch(bytes.data(), 1, twice.data(), 9, 0.3, 1.1, 2.7, 0.4, 1.0);
    u.batch(bytes.data(), 1, twice.data(), 9, 0.3, 1.1, 2.7, 0.4, 1.0);
    for (std::size_t i = 0; i < 9; ++i) {
      const double p = point::perlin_value(bytes.data(), 1, 0.3, sample_y(i, 1.1, 0.4), 2.7);
      EXPECT_EQ(bits_of(twice[i]), bits_of(p + p)) << u.name;
    }
  }
}

TEST(ColumnBatch, SkippedYWrapIsTheOnlyDifferenceFromThePointForm) {
  // One slot, input factor 1, no origin: the scaled y is the sample's y itself.
  OctaveListBuilder list = one_slot(0.0);
  list.slots[0].origin[0] = list.slots[0].origin[2] = 0.0;
  const auto bytes = list.bytes();
  const std::uint8_t* data = bytes.data();
  const std::uint8_t* perm = list.slots[0].permutation;
  const double amplitude = list.slots[0].amplitude;
  for (const BatchUnit& u : units) {
    if (!runnable(u)) continue;
    SCOPED_TRACE(u.name);
    // A column held below 2^24 whose samples sit at 2^24 - 2^-29: the batch keeps the value, the
    // point form wraps it to -2^24. Both land on cells with the same hashes (2^24 = -2^24 mod
    // 256), so the results differ only in the last bits, and only at some points.
    int differing = 0;
    for (const double sign : {1.0, -1.0}) {
      for (const double x : {0.37, 5.5, 0.0625, 77.8, 12.0}) {
        const double y = sign * below_2_24;
        std::vector<double> out(6, 0.0);
        u.batch(data, 1, out.data(), out.size(), x, y, 0.61, 0.0, 1.0);
        const double unwrapped =
            (vornhalite_native::noise::scalar::improved_noise(perm, 0, 0, 0, x, y, 0.61) *
             amplitude) *
            1.0;
        const double point_form = point::perlin_value(data, 1, x, y, 0.61);
        for (double v : out) EXPECT_EQ(bits_of(v), bits_of(0.0 + unwrapped));
        differing += bits_of(out[0]) != bits_of(point_form);
      }
    }
    EXPECT_GT(differing, 0);
    // A column that reaches 2^24 is wrapped throughout, so its sample at 2^24 - 2^-29 agrees.
    for (const double y_step : {0x1p-29, 0.0}) {
      const double y = y_step == 0.0 ? 16777216.0 : below_2_24;
      std::vector<double> out(2, 0.0);
      u.batch(data, 1, out.data(), out.size(), 0.37, y, 0.61, y_step, 1.0);
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(bits_of(out[i]),
                  bits_of(point::perlin_value(data, 1, 0.37, sample_y(i, y, y_step), 0.61)));
      }
    }
    // -2^24 at the start: wrapped, which leaves it unchanged; the point form agrees.
    std::vector<double> out(5, 0.0);
    u.batch(data, 1, out.data(), out.size(), 0.37, -16777216.0, 0.61, 0.75, 1.0);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(bits_of(out[i]), bits_of(point::perlin_value(data, 1, 0.37,
                                                             sample_y(i, -16777216.0, 0.75),
                                                             0.61)));
    }
  }
}

// The normal-noise column of each unit and the two exports against the running-sum point form.
TEST(NormalNoiseColumn, EqualsTheRunningSumAtEverySample) {
  std::mt19937_64 rng(77);
  for (int n = 0; n < 120; ++n) {
    const std::size_t na = n % 9 == 0 ? 0 : 1 + rng() % 32;
    const std::size_t nb = n % 7 == 0 ? 0 : 1 + rng() % 32;
    const OctaveListBuilder a = vh_test::random_octave_list(rng, na);
    const OctaveListBuilder b = vh_test::random_octave_list(rng, nb);
    const auto ab = a.bytes(), bb = b.bytes();
    const std::size_t count = 1 + rng() % 256;
    const double x = random_coordinate(rng), y = random_coordinate(rng),
                 z = random_coordinate(rng);
    const double y_step = random_step(rng);
    const double factors[] = {1.0, -0.75, 1.5, 3.0e-3};
    const double factor = factors[n % 4];
    std::vector<double> expected(count);
    for (std::size_t i = 0; i < count; ++i) {
      expected[i] = point::normal_noise_running_sum(ab.data(), na, bb.data(), nb, factor, x,
                                                    sample_y(i, y, y_step), z);
    }
    auto check = [&](const char* what, auto run) {
      std::vector<double> out(count + 3, 42.0);
      run(out.data());
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(same_value(expected[i], out[i])) << what << " sample " << i;
      }
      // Only the requested count is written.
      for (std::size_t i = count; i < count + 3; ++i) ASSERT_EQ(out[i], 42.0) << what;
    };
    for (const BatchUnit& u : units) {
      if (!runnable(u)) continue;
      check(u.name, [&](double* out) {
        u.normal(ab.data(), na, bb.data(), nb, factor, x, y, z, y_step, out, count);
      });
    }
    if (vh_test::avx2_available()) {
      check("export avx2", [&](double* out) {
        vornhalite_normal_noise_batch_avx2(ab.data(), na, bb.data(), nb, factor, x, y, z, y_step,
                                           count, out);
      });
      check("export small avx2", [&](double* out) {
        vornhalite_normal_noise_batch_small_avx2(ab.data(), na, bb.data(), nb, factor, x, y, z,
                                                 y_step, count, out);
      });
    }
  }
}

TEST(NormalNoiseColumn, EmptyListsAndTheSecondListAlone) {
  std::mt19937_64 rng(78);
  const OctaveListBuilder b = vh_test::random_octave_list(rng, 6, 0.0);
  const auto bb = b.bytes();
  for (const BatchUnit& u : units) {
    if (!runnable(u)) continue;
    // Both lists empty: every value is +0.0 times the factor.
    const double factors[] = {2.0, -2.0, nan, std::numeric_limits<double>::infinity()};
    for (double factor : factors) {
      std::vector<double> out(5, 7.0);
      u.normal(bb.data(), 0, bb.data(), 0, factor, 1.0, 2.0, 3.0, 0.5, out.data(), out.size());
      for (double v : out) {
        if (std::isnan(0.0 * factor)) {
          EXPECT_TRUE(std::isnan(v)) << u.name;
        } else {
          EXPECT_EQ(bits_of(v), bits_of(0.0 * factor)) << u.name;
        }
      }
    }
    // First list empty, factor 1: the second list alone at the second coordinate scale.
    std::vector<double> out(20, 0.0);
    u.normal(bb.data(), 0, bb.data(), 6, 1.0, 11.5, -40.25, 7.125, 0.3, out.data(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double want = point::perlin_value(bb.data(), 6, 11.5 * k_second,
                                              sample_y(i, -40.25, 0.3) * k_second,
                                              7.125 * k_second);
      EXPECT_EQ(bits_of(out[i]), bits_of(want)) << u.name << " sample " << i;
    }
  }
}

template <class Unit>
using ScaleUnits = vh_test::EveryUnit<Unit>;
VH_TEST_EVERY_UNIT(ScaleUnits);

TYPED_TEST(ScaleUnits, OneRoundedProductPerElement) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  for (std::size_t count = 0; count < 9; ++count) {
    for (double factor : {0.1, -1.0, 3.0e300}) {
      std::vector<double> v(count + 1);
      for (double& e : v) e = d(rng);
      const std::vector<double> before = v;
      K::scale::f64(v.data(), count, factor);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(bits_of(v[i]), bits_of(before[i] * factor));
      EXPECT_EQ(bits_of(v[count]), bits_of(before[count]));
    }
  }
}

}  // namespace
