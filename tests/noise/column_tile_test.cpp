#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/every_unit.hpp"
#include "support/octave_lists.hpp"
#include "reference/noise.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
using vornhalite::noise::column_tile::Axis;
using vornhalite::noise::column_tile::TileSlot;

// The tile of the portable unit (two SSE2 lanes per group of columns) and of the AVX2 unit (four).
template <class Unit>
using ColumnTile = vh_test::EveryUnit<Unit>;
VH_TEST_UNITS(ColumnTile, vh_test::PortableUnit, vh_test::Avx2Unit);

// Improved noise from a lattice cell and fractions (with the fades given), written from the
// definition: hash chain modulo 2^32, gradients at the eight corners, lerps in x, y, z.
double cell_noise(const std::uint8_t* perm, std::int32_t ix, std::int32_t iy, std::int32_t iz,
                  double fx, double fy, double fz, double sx, double sy, double sz) {
  using vh_test::reference::grad;
  using vh_test::reference::mix;
  auto P = [&](std::uint32_t v) -> std::uint32_t { return perm[v & 255u]; };
  const std::uint32_t X = static_cast<std::uint32_t>(ix), Y = static_cast<std::uint32_t>(iy),
                      Z = static_cast<std::uint32_t>(iz);
  double v[2][2][2];
  for (std::uint32_t dx = 0; dx < 2; ++dx)
    for (std::uint32_t dy = 0; dy < 2; ++dy)
      for (std::uint32_t dz = 0; dz < 2; ++dz)
        v[dx][dy][dz] = grad(static_cast<int>(P(P(P(X + dx) + Y + dy) + Z + dz)),
                             dx ? fx - 1.0 : fx, dy ? fy - 1.0 : fy, dz ? fz - 1.0 : fz);
  return mix(sz, mix(sy, mix(sx, v[0][0][0], v[1][0][0]), mix(sx, v[0][1][0], v[1][1][0])),
             mix(sy, mix(sx, v[0][0][1], v[1][0][1]), mix(sx, v[0][1][1], v[1][1][1])));
}

struct AxisData {
  std::vector<std::int32_t> cells;
  std::vector<double> fractions, fades;
  Axis view() const {
    return {{cells.data(), cells.size()}, {fractions.data(), fractions.size()},
            {fades.data(), fades.size()}};
  }
};

// Lattice values from `cells`, fractions strictly inside (0, 1).
AxisData axis(std::mt19937_64& rng, std::vector<std::int32_t> cells) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  AxisData a;
  a.cells = std::move(cells);
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    double f = unit(rng);
    if (f == 0.0) f = 0.5;
    a.fractions.push_back(f);
    a.fades.push_back(vh_test::reference::fade(f));
  }
  return a;
}

std::vector<std::int32_t> pattern(const char* kind, std::size_t n, std::mt19937_64& rng) {
  std::vector<std::int32_t> v(n);
  const std::string k = kind;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t s = static_cast<std::int32_t>(i);
    if (k == "constant") v[i] = 17;
    else if (k == "rising") v[i] = -3 + s / 3;
    else if (k == "by two") v[i] = 40 + 2 * s;
    else if (k == "falling") v[i] = 90 - s / 2;
    else if (k == "alternating") v[i] = 5 + (s & 1);
    else if (k == "top of int")  // up to 2^31 - 1, whose upper plane wraps
      v[i] = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{2147483645} + s / 4, 2147483647));
    else v[i] = static_cast<std::int32_t>(rng());             // "random"
  }
  return v;
}

struct Shape {
  std::size_t x_count, z_count, y_count;
  const char* rows;
};

const Shape shapes[] = {
    {1, 1, 8, "rising"},      {1, 2, 9, "by two"},        {3, 1, 16, "falling"},
    {5, 1, 12, "alternating"}, {2, 3, 64, "top of int"},   {4, 4, 256, "rising"},
    {4, 5, 37, "random"},      {2, 2, 1, "constant"},      {7, 3, 64, "constant"},
    {3, 3, 33, "alternating"},
};

std::vector<std::uint8_t> permutation(std::mt19937_64& rng) {
  std::vector<std::uint8_t> p(256);
  for (int i = 0; i < 256; ++i) p[i] = static_cast<std::uint8_t>(i);
  std::shuffle(p.begin(), p.end(), rng);
  return p;
}

// Plain form: every element gains (amplitude * noise) * factor, bit for bit, and nothing outside
// the grid changes.
TYPED_TEST(ColumnTile, PlainFormAddsTheOctaveOfEveryColumnAndRow) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(123);
  for (const Shape& s : shapes) {
    const auto perm = permutation(rng);
    std::vector<std::int32_t> xcells(s.x_count), zcells(s.z_count);
    for (auto& c : xcells) c = static_cast<std::int32_t>(rng() % 2000) - 1000;
    for (auto& c : zcells) c = static_cast<std::int32_t>(rng());
    if (s.x_count > 2) xcells[1] = 2147483647;  // x + 1 wraps in the hash chain
    const AxisData xs = axis(rng, xcells), zs = axis(rng, zcells);
    const AxisData ys = axis(rng, pattern(s.rows, s.y_count, rng));
    const double amplitude = -0.75, factor = 0.3125;
    // Four guard elements on each side.
    std::vector<double> guarded(s.x_count * s.z_count * s.y_count + 8);
    for (double& v : guarded) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    const std::vector<double> guarded_before = guarded;
    double* out = guarded.data() + 4;
    const double* before = guarded_before.data() + 4;
    K::column_tile::accumulate(perm.data(), xs.view(), ys.view(), zs.view(), amplitude, factor,
                               out);
    for (std::size_t g = 0; g < 4; ++g) {
      ASSERT_EQ(bits_of(guarded[g]), bits_of(guarded_before[g]));
      ASSERT_EQ(bits_of(guarded[guarded.size() - 1 - g]),
                bits_of(guarded_before[guarded.size() - 1 - g]));
    }
    for (std::size_t xi = 0; xi < s.x_count; ++xi)
      for (std::size_t zi = 0; zi < s.z_count; ++zi)
        for (std::size_t r = 0; r < s.y_count; ++r) {
          const std::size_t at = (xi * s.z_count + zi) * s.y_count + r;
          const double noise = cell_noise(perm.data(), xs.cells[xi], ys.cells[r], zs.cells[zi],
                                          xs.fractions[xi], ys.fractions[r], zs.fractions[zi],
                                          xs.fades[xi], ys.fades[r], zs.fades[zi]);
          ASSERT_EQ(bits_of(out[at]), bits_of(before[at] + (amplitude * noise) * factor))
              << s.x_count << "x" << s.z_count << " columns, " << s.y_count << " " << s.rows
              << " rows, column " << xi * s.z_count + zi << " row " << r;
        }
  }
}

// Fused slots: one pass over 1..5 slots (each with its own permutation, axes of the same counts
// and scaling) leaves the bits of one plain call per slot in slot order, and writes nothing
// outside the grid.
TYPED_TEST(ColumnTile, FusedSlotsEqualOnePlainCallPerSlotInOrder) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(777);
  const char* kinds[] = {"constant", "rising", "by two", "falling", "alternating", "top of int",
                         "random"};
  for (const Shape& s : shapes) {
    for (std::size_t count = 1; count <= 5; ++count) {
      std::vector<std::vector<std::uint8_t>> perms;
      std::vector<AxisData> xs, ys, zs;
      std::vector<TileSlot> slots;
      for (std::size_t k = 0; k < count; ++k) {
        perms.push_back(permutation(rng));
        std::vector<std::int32_t> xcells(s.x_count), zcells(s.z_count);
        for (auto& c : xcells) c = static_cast<std::int32_t>(rng());
        for (auto& c : zcells) c = static_cast<std::int32_t>(rng() % 100) - 50;
        // Every other slot has all its columns in one z cell (lanes that share every hash).
        if (k % 2 == 1) {
          for (auto& c : zcells) c = zcells[0];
        }
        xs.push_back(axis(rng, xcells));
        zs.push_back(axis(rng, zcells));
        // The first slot keeps the shape's rows; the others vary.
        ys.push_back(axis(rng, pattern(k == 0 ? s.rows : kinds[rng() % 7], s.y_count, rng)));
      }
      for (std::size_t k = 0; k < count; ++k) {
        const double amplitude = std::uniform_real_distribution<double>(-2, 2)(rng);
        const double factor = std::ldexp(1.0, -static_cast<int>(k));
        slots.push_back({perms[k].data(), xs[k].view(), ys[k].view(), zs[k].view(), amplitude,
                         factor});
      }
      const std::size_t n = s.x_count * s.z_count * s.y_count;
      // Guards on both sides catch a store past either end.
      std::vector<double> fused(n + 8), sequential(n + 8);
      for (double& v : fused) v = std::uniform_real_distribution<double>(-1, 1)(rng);
      sequential = fused;
      K::column_tile::accumulate_slots(slots.data(), slots.size(), fused.data() + 4);
      for (const TileSlot& t : slots)
        K::column_tile::accumulate(t.permutation, t.xs, t.ys, t.zs, t.amplitude, t.factor,
                                   sequential.data() + 4);
      for (std::size_t i = 0; i < fused.size(); ++i)
        ASSERT_EQ(bits_of(fused[i]), bits_of(sequential[i]))
            << s.x_count << "x" << s.z_count << " columns, " << s.y_count << " " << s.rows
            << " rows, " << count << " slots, element " << i;
    }
  }
}

// Masked form: only rows whose bit is set change, by factor * noise; groups of columns without
// bits are skipped, and the groups after them still find their own columns.
TYPED_TEST(ColumnTile, MaskedFormChangesOnlyTheSelectedRows) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(321);
  for (const Shape& s : shapes) {
    if (s.y_count > 64) continue;
    const auto perm = permutation(rng);
    std::vector<std::int32_t> xcells(s.x_count), zcells(s.z_count);
    for (auto& c : xcells) c = static_cast<std::int32_t>(rng() % 64);
    for (auto& c : zcells) c = static_cast<std::int32_t>(rng() % 64) - 32;
    const AxisData xs = axis(rng, xcells), zs = axis(rng, zcells);
    const AxisData ys = axis(rng, pattern(s.rows, s.y_count, rng));
    const std::size_t columns = s.x_count * s.z_count;
    for (int mode = 0; mode < 4; ++mode) {
      std::vector<std::uint64_t> masks(columns, 0);
      if (mode == 1) masks[columns - 1] = 1ull << (s.y_count - 1);  // one bit
      if (mode == 2) {
        for (auto& m : masks) m = rng();
      }
      if (mode == 3) {
        // The first group empty, the later ones random.
        for (std::size_t c = 4; c < columns; ++c) masks[c] = rng();
      }
      const double factor = 4.0;
      // Four guard elements on each side.
      std::vector<double> guarded(columns * s.y_count + 8);
      for (double& v : guarded) v = std::uniform_real_distribution<double>(-1, 1)(rng);
      const std::vector<double> guarded_before = guarded;
      double* out = guarded.data() + 4;
      const double* before = guarded_before.data() + 4;
      K::column_tile::accumulate_masked(masks.data(), perm.data(), xs.view(), ys.view(),
                                        zs.view(), out, factor);
      for (std::size_t g = 0; g < 4; ++g) {
        ASSERT_EQ(bits_of(guarded[g]), bits_of(guarded_before[g]));
        ASSERT_EQ(bits_of(guarded[guarded.size() - 1 - g]),
                  bits_of(guarded_before[guarded.size() - 1 - g]));
      }
      for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t r = 0; r < s.y_count; ++r) {
          const std::size_t xi = c / s.z_count, zi = c % s.z_count, at = c * s.y_count + r;
          double expected = before[at];
          if ((masks[c] >> r) & 1u) {
            expected = expected + factor * cell_noise(perm.data(), xs.cells[xi], ys.cells[r],
                                                      zs.cells[zi], xs.fractions[xi],
                                                      ys.fractions[r], zs.fractions[zi],
                                                      xs.fades[xi], ys.fades[r], zs.fades[zi]);
          }
          ASSERT_EQ(bits_of(out[at]), bits_of(expected))
              << "mode " << mode << ", " << columns << " columns, " << s.rows << ", column "
              << c << " row " << r;
        }
    }
  }
}

// The out-of-line plane: corner q's gradient at y fraction t, base + slope * t, is the
// improved-noise gradient of that corner's hash at (x - dx, t, z - dz).
TYPED_TEST(ColumnTile, PlaneCornersAreTheCornerGradientsAsLinesInY) {
  using K = typename TestFixture::K;
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const auto perm = permutation(rng);
    std::int32_t ix[4], hx[4], hx1[4], iz[4];
    double x[4], z[4];
    for (int j = 0; j < 4; ++j) {
      ix[j] = static_cast<std::int32_t>(rng());
      hx[j] = perm[static_cast<std::uint32_t>(ix[j]) & 255u];
      hx1[j] = perm[(static_cast<std::uint32_t>(ix[j]) + 1u) & 255u];
      iz[j] = static_cast<std::int32_t>(rng());
      x[j] = unit(rng);
      z[j] = unit(rng);
    }
    const std::int32_t iy = trial == 0 ? 2147483647 : static_cast<std::int32_t>(rng());
    const auto plane = K::column_tile::plane_init(perm.data(), hx, hx1, iy, iz, x, z);
    const double t = unit(rng);
    for (int j = 0; j < 4; ++j) {
      for (int q = 0; q < 4; ++q) {
        const std::uint32_t dx = q & 1, dz = q >> 1;
        const std::uint32_t h =
            perm[(perm[(static_cast<std::uint32_t>(hx[j]) + (dx ? static_cast<std::uint32_t>(hx1[j]) - static_cast<std::uint32_t>(hx[j]) : 0u) +
                        static_cast<std::uint32_t>(iy)) & 255u] +
                  static_cast<std::uint32_t>(iz[j]) + dz) & 255u];
        const auto& g = plane.corners[q];
        EXPECT_EQ(bits_of(g.base[j] + g.slope[j] * t),
                  bits_of(vh_test::reference::grad(static_cast<int>(h), dx ? x[j] - 1.0 : x[j], t,
                                                   dz ? z[j] - 1.0 : z[j])))
            << "trial " << trial << " lane " << j << " corner " << q;
      }
    }
  }
}

}  // namespace

namespace {

// The 4-lane z line holds, lane by lane, the bases and modes of the one-lane line of the same
// cell at (fraction_x, fraction_z[j]), for every gradient and for fractions of 0 and just below 1.
TEST(GradientLineZ4, LanesEqualTheOneLaneLines) {
  VH_REQUIRE_AVX2();
  using vornhalite::noise::gradients::GradientCell;
  using vornhalite::noise::gradients::GradientMode;
  const double below_one = std::nextafter(1.0, 0.0);
  const double xs[] = {0.0, below_one, 0.3125, 0.75};
  const double zs[4] = {0.0, below_one, 0.5, 0.1};
  for (int h = 0; h < 32; ++h) {
    GradientCell cell;
    for (int c = 0; c < 8; ++c) cell.values[c] = (h + 5 * c) % 256 + (c == 3 ? 256 : 0);
    for (double x : xs) {
      const auto z4 = vornhalite_avx2::noise::gradients::line_z4(cell, x, zs);
      for (int j = 0; j < 4; ++j) {
        const auto line = vornhalite_avx2::noise::gradients::line(cell, x, zs[j]);
        for (int c = 0; c < 8; ++c) {
          const auto& term = line.values[c];
          EXPECT_EQ(bits_of(z4.bases[c][j]), bits_of(term.base)) << h << " " << c << " " << j;
          EXPECT_EQ(z4.signs[c][j], term.mode == GradientMode::subtract ? 1ull << 63 : 0ull);
          EXPECT_EQ(z4.none[c], term.mode == GradientMode::none ? 15 : 0);
        }
      }
    }
  }
}

}  // namespace
