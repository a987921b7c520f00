/*
 * Works out, for each block of a cell, which fluid, air or solid code it gets, by measuring the
 * three nearest random centres and weighing their fluid levels against the block's density. Both
 * prepare and one_pass call block_rule, which settles the easy blocks itself and passes the rest
 * to decide. The same work is also split in two: locate writes the packed centres of each open
 * block and classify reads them back, so locate has to run first. These routes read one World and
 * one Cell without changing them, and index blocks by the same c. random_scenario fills such a
 * pair from the caller's generator.
 */
#pragma once
// A plain reference of the aquifer per-block rule for the tests: every block gets a fresh search
// (all 12 centres sorted), no caches, no incremental moves and no whole-cell shortcuts. Block
// coordinates are the 32-bit wrapped values the kernels use; everything else is formed in 64 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace vh_test::aquifer_ref {

// The unsigned casts keep the low 32 bits, so 2147483648 comes back as -2147483648 instead of
// overflowing.
inline std::int32_t wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
// C++ division truncates toward zero, so the quotient drops by one when a remainder is left and
// the signs differ: -1 / 12 gives 0, corrected to -1. The divisor must not be zero.
inline std::int64_t floor_div(std::int64_t v, std::int64_t d) {
  std::int64_t q = v / d;
  if ((v % d != 0) && ((v < 0) != (d < 0))) --q;
  return q;
}

// The three vectors run in parallel, indexed by key = (y * size_z + z) * size_x + x in grid cells
// counted from the minimum. No y size is stored; the vector length is what limits y.
struct World {
  // Offset of the centre inside its grid cell: x in the high byte, y in bits 4 to 7, z in bits 0
  // to 3. 0x888 means (8, 8, 8).
  std::vector<std::int16_t> packed;
  std::vector<std::int32_t> levels;
  std::vector<std::int8_t> types;
  std::int32_t min_x = 0, min_y = 0, min_z = 0, size_x = 2, size_z = 2;
  std::int32_t global_level = 0;
  std::int8_t global_type = 2;
};

// A width by width by height box of blocks whose base is its lowest corner. density must hold
// total() values.
struct Cell {
  std::int32_t base_x = 0, base_y = 0, base_z = 0;
  int width = 1, height = 1;
  std::vector<double> density;
  int total() const { return width * width * height; }
  // Index c = (yi * W + xi) * W + zi, yi counted from the top.
  int yi(int c) const { return c / (width * width); }
  // With width 4, index 27 splits into yi 1, xi 2 and zi 3, and (1 * 4 + 2) * 4 + 3 gives 27
  // again.
  int xi(int c) const { return (c / width) % width; }
  int zi(int c) const { return c % width; }
  std::int32_t x(int c) const { return wrap32(std::int64_t{base_x} + xi(c)); }
  // Layer 0 is the top one: base_y 60 and height 8 put it at y 67 and layer 7 at y 60.
  std::int32_t y(int c) const { return wrap32(std::int64_t{base_y} + height - 1 - yi(c)); }
  std::int32_t z(int c) const { return wrap32(std::int64_t{base_z} + zi(c)); }
};

// Entries run from nearest to farthest. The keys index the World vectors and the distances are
// squared.
struct Nearest {
  std::uint64_t key[3];
  std::int32_t dist[3];
};

// Grid cell of a block, on 32-bit wrapped differences as the grid definition states.
inline std::int32_t grid_xz(std::int32_t v) { return wrap32(std::int64_t{v} - 5) >> 4; }
// The added 1 makes y -1 to 10 grid cell 0 and y 11 the start of cell 1. The sum wraps before the
// division, so INT32_MAX lands in the lowest grid cell.
inline std::int32_t grid_y(std::int32_t y) { return static_cast<std::int32_t>(floor_div(wrap32(std::int64_t{y} + 1), 12)); }

// Keys of the 12 centres around grid cell (gx, gy, gz) in centre order, when all exist.
inline std::optional<std::vector<std::uint64_t>> neighbourhood(const World& w, std::size_t count,
                                                               std::int32_t gx, std::int32_t gy,
                                                               std::int32_t gz) {
  const std::int32_t lx = wrap32(std::int64_t{gx} - w.min_x);
  const std::int32_t ly = wrap32(std::int64_t{gy} - w.min_y);
  const std::int32_t lz = wrap32(std::int64_t{gz} - w.min_z);
  // The centres span x and z from the local index to one more, and y from one less to one more.
  // Only the lower y limit is tested here; the upper one shows up as a key past count.
  if (lx < 0 || lz < 0 || ly < 1 || std::int64_t{lx} + 1 >= w.size_x ||
      std::int64_t{lz} + 1 >= w.size_z) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> keys;
  // The nesting order gives each centre the number ox * 6 + oy * 2 + oz, which nearest decodes
  // again, so the two must change together.
  for (int ox = 0; ox < 2; ++ox) {
    for (int oy = 0; oy < 3; ++oy) {
      for (int oz = 0; oz < 2; ++oz) {
        // Three 32-bit factors can pass 64 bits, hence the 128-bit product.
        const __int128 key = (static_cast<__int128>(ly - 1 + oy) * w.size_z + lz + oz) * w.size_x +
                             lx + ox;
        // With sizes 2 by 2 and 12 entries, ly 1 reaches key 11 and passes, while ly 2 meets key
        // 12 and fails.
        if (key >= static_cast<__int128>(count)) return std::nullopt;
        keys.push_back(static_cast<std::uint64_t>(key));
      }
    }
  }
  return keys;
}

// Fresh nearest-three search: all 12 centres sorted by distance, ties by centre order descending.
inline std::optional<Nearest> nearest(const World& w, std::int32_t x, std::int32_t y,
                                      std::int32_t z) {
  const std::int32_t gx = grid_xz(x), gy = grid_y(y), gz = grid_xz(z);
  const auto keys = neighbourhood(w, w.packed.size(), gx, gy, gz);
  if (!keys) return std::nullopt;
  struct Entry {
    int order;
    std::uint64_t key;
    std::int64_t dist;
  };
  std::vector<Entry> all;
  for (int order = 0; order < 12; ++order) {
    // Order 7 decodes to ox 1, oy 0, oz 1.
    const int ox = order / 6, oy = (order / 2) % 3, oz = order % 2;
    // The unsigned cast stops a negative entry from sign-extending, so the x offset stays within 0
    // to 255.
    const std::uint16_t code = static_cast<std::uint16_t>(w.packed[(*keys)[order]]);
    // Centre minus block, reduced to the 32-bit difference the grid arithmetic wraps to.
    const std::int64_t cx = std::int64_t{16} * gx + 16 * ox + (code >> 8);
    // The y rows start one grid cell below the block's own, while x and z start at its own.
    const std::int64_t cy = std::int64_t{12} * gy + 12 * (oy - 1) + ((code >> 4) & 15);
    const std::int64_t cz = std::int64_t{16} * gz + 16 * oz + (code & 15);
    // A block at x INT32_MIN falls in grid cell 134217727, where offset 15 is x 2147483647. The
    // plain difference is 4294967295, which wraps to -1, so the two count as neighbours.
    const std::int64_t dx = wrap32(cx - x), dy = wrap32(cy - y), dz = wrap32(cz - z);
    all.push_back({order, (*keys)[order], dx * dx + dy * dy + dz * dz});
  }
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return a.dist != b.dist ? a.dist < b.dist : a.order > b.order;
  });
  Nearest n;
  for (int i = 0; i < 3; ++i) {
    n.key[i] = all[i].key;
    n.dist[i] = static_cast<std::int32_t>(all[i].dist);
  }
  return n;
}

// Keys take 12 bits each and distances 16 bits each. Keys 1, 2 and 3 pack to 1 + 8192 + 50331648.
// A larger value would spill into its neighbour's bits, so it gives nullopt.
inline std::optional<std::pair<std::uint64_t, std::uint64_t>> pack(const Nearest& n) {
  for (int i = 0; i < 3; ++i) {
    if (n.key[i] > 4095 || n.dist[i] < 0 || n.dist[i] > 65535) return std::nullopt;
  }
  return std::make_pair(n.key[0] + (n.key[1] << 12) + (n.key[2] << 24),
                        std::uint64_t(n.dist[0]) + (std::uint64_t(n.dist[1]) << 16) +
                            (std::uint64_t(n.dist[2]) << 32));
}

// Global fluid at height y (any 64-bit y): 1 air, 2 water, 3 lava; -1 for an invalid type.
inline int global_at(std::int64_t y, std::int32_t level, std::int8_t type) {
  if (type != 2 && type != 3 && type != 4) return -1;
  // With level 63 and type 2, y -55 is lava, y -54 to 62 is water and y 63 is air. Type 4 gives
  // water below the level with no lava layer.
  const std::int64_t lava_top = std::min<std::int64_t>(level, -54);
  if (type != 4 && y < lava_top) return 3;
  if (y >= level) return 1;
  return type == 4 ? 2 : type;
}

// Type 4 is valid only as the global type and fails here. A block exactly at the level is air.
inline int fluid_at(std::int8_t type, std::int32_t level, std::int32_t y) {
  if (type != 2 && type != 3) return -1;
  return y < level ? type : 1;
}

// Falls linearly with the gap between squared distances: 1 for equal ones, 0 at a gap of 25 and -1
// at 50.
inline double similarity(std::int64_t a, std::int64_t b) {
  return static_cast<double>(std::llabs(b - a)) / -25.0 + 1.0;
}

struct Pressure {
  double value;      // with the barrier given
  // When false, value does not depend on the barrier, so callers may pass 0.0 and still use the
  // result.
  bool uses_barrier;
};

// Levels 60 and 70 at y 66 give dy 1.5, boundary 3.5 and p 2.33, so the value is 4.67 without the
// barrier. At y 62, dy is -2.5, boundary 2.5 and p 5.5 / 3 = 1.83, so the barrier is added before
// doubling.
inline Pressure pressure(std::int32_t y, std::int32_t l1, int t1, std::int32_t l2, int t2,
                         double barrier) {
  if ((t1 == 3 && t2 == 2) || (t1 == 2 && t2 == 3)) return {2.0, false};
  if (l1 == l2) return {0.0, false};
  const double average = static_cast<double>(std::int64_t{l1} + l2) * 0.5;
  const double dy = (static_cast<double>(y) + 0.5) - average;
  // Positive while the block's middle lies between the two levels, negative outside them.
  const double boundary = static_cast<double>(std::llabs(std::int64_t{l1} - l2)) * 0.5 - std::fabs(dy);
  double p;
  if (dy > 0) {
    p = boundary / (boundary > 0 ? 1.5 : 2.5);
  } else {
    const double t = boundary + 3.0;
    p = t / (t > 0 ? 3.0 : 10.0);
  }
  const bool uses = std::fabs(p) <= 2.0;
  return {((uses ? barrier : 0.0) + p) * 2, uses};
}

// Returns the highest of the 12 levels, plus the shared type when all 12 agree in both level and
// type, or 0 when they differ. Keys are bounded by levels, so types must be at least as long.
inline std::optional<std::pair<std::int32_t, int>> maximum_level(const World& w, std::int32_t gx,
                                                                std::int32_t gy, std::int32_t gz) {
  const auto keys = neighbourhood(w, w.levels.size(), gx, gy, gz);
  if (!keys) return std::nullopt;
  std::int32_t m = INT32_MIN;
  bool uniform = true;
  for (auto k : *keys) {
    m = std::max(m, w.levels[k]);
    uniform = uniform && w.levels[k] == w.levels[(*keys)[0]] && w.types[k] == w.types[(*keys)[0]];
  }
  return std::make_pair(m, uniform ? int(w.types[(*keys)[0]]) : 0);
}

// Both codes are negative to stay apart from the material codes, which are 0 or more. kFail ends
// the whole cell; kDefer concerns a single block.
constexpr int kFail = -1;
constexpr int kDefer = -2;

// Steps 5 (fluids) to 11 from the three nearest centres. barrier == nullptr: defer instead.
inline int decide(const World& w, const Nearest& n, std::int32_t y, double d,
                  const double* barrier) {
  int t[3];
  std::int32_t l[3];
  for (int i = 0; i < 3; ++i) {
    // nearest bounds its keys by the length of packed, so the other two vectors need their own
    // test.
    if (n.key[i] >= w.levels.size() || n.key[i] >= w.types.size()) return kFail;
    l[i] = w.levels[n.key[i]];
    t[i] = fluid_at(w.types[n.key[i]], l[i], y);
    if (t[i] < 0) return kFail;
  }
  const double s12 = similarity(n.dist[0], n.dist[1]);
  // Bit 4 is set for a distance gap of 43 but not for 45. It can therefore be set even when the
  // next line returns, as for gaps from 25 to 43.
  const int flag12 = s12 >= -0.76 ? 4 : 0;
  if (s12 <= 0) return t[0] | flag12;
  // Water directly above global lava returns 2 | 4 before any pressure is looked at. The 64-bit y
  // keeps y - 1 from overflowing at INT32_MIN.
  if (t[0] == 2 && global_at(std::int64_t{y} - 1, w.global_level, w.global_type) == 3) return 6;
  const double b = barrier ? *barrier : 0.0;
  const Pressure p12 = pressure(y, l[0], t[0], l[1], t[1], b);
  // This test has to come before value is used, because without a barrier the value was formed
  // with 0.0.
  if (!barrier && p12.uses_barrier) return kDefer;
  // Pressure weighted by similarity can outweigh the negative density: 4.67 * 0.6 - 0.5 is above
  // 0, so the block becomes solid.
  if (p12.value * s12 + d > 0) return 0;
  const double s13 = similarity(n.dist[0], n.dist[2]);
  if (s13 > 0) {
    const Pressure p13 = pressure(y, l[0], t[0], l[2], t[2], b);
    if (!barrier && p13.uses_barrier) return kDefer;
    // Floating-point products depend on grouping, so regrouping the factors could flip a result
    // close to zero.
    if ((s13 * s12) * p13.value + d > 0) return 0;
  }
  const double s23 = similarity(n.dist[1], n.dist[2]);
  if (s23 > 0) {
    const Pressure p23 = pressure(y, l[1], t[1], l[2], t[2], b);
    if (!barrier && p23.uses_barrier) return kDefer;
    if (d + (s12 * s23) * p23.value > 0) return 0;
  }
  // s12 is above 0 here, so bit 4 is certain to be set.
  return t[0] | 4;
}

// Steps 1 to 11 for block c, as prepare runs them (barrier == nullptr) or in one pass with the
// host's barrier value.
inline int block_rule(const World& w, const Cell& cell, int c, const double* barrier,
                      std::optional<Nearest>* found = nullptr) {
  const double d = cell.density[c];
  // A NaN density fails this comparison and is treated as open.
  if (d > 0) return 0;
  const std::int32_t x = cell.x(c), y = cell.y(c), z = cell.z(c);
  const int g = global_at(y, w.global_level, w.global_type);
  if (g < 0) return kFail;
  // Global lava returns before any centre is looked up, so such a block needs no grid around it.
  if (g == 3) return 3;
  const auto m = maximum_level(w, grid_xz(x), grid_y(y), grid_xz(z));
  if (!m) return kFail;
  // With a highest level of 60, y 65 and up is air without a search. The sum is 64-bit because a
  // level near INT32_MAX would overflow.
  if (std::int64_t{y} >= std::int64_t{m->first} + 5) return 1;
  const auto n = nearest(w, x, y, z);
  if (!n) return kFail;
  // Filled before decide runs, so a caller that receives kDefer can rely on it.
  if (found) *found = n;
  // Equal levels make every pressure 0.0, so decide would return the same fluid and flag.
  if (m->second == 2 || m->second == 3) {
    const int fluid = y < m->first ? m->second : 1;
    return fluid | (similarity(n->dist[0], n->dist[1]) >= -0.76 ? 4 : 0);
  }
  return decide(w, *n, y, d, barrier);
}

// While ok is false, the vectors may hold the results of blocks handled before the failure.
// Deferred blocks keep material 0.
struct Prepared {
  bool ok = false;
  std::vector<std::int8_t> materials;
  std::vector<std::int32_t> deferred;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // per deferred block
};

// Prepare: processing order x index, z index, layers from the top.
inline Prepared prepare(const World& w, const Cell& cell) {
  Prepared r;
  r.materials.assign(cell.total(), 0);
  // Tested up front because block_rule returns for solid blocks before it looks at the type, so an
  // all-solid cell would otherwise succeed.
  if (w.global_type != 2 && w.global_type != 3 && w.global_type != 4) return r;
  for (int xi = 0; xi < cell.width; ++xi) {
    for (int zi = 0; zi < cell.width; ++zi) {
      for (int yi = 0; yi < cell.height; ++yi) {
        const int c = (yi * cell.width + xi) * cell.width + zi;
        std::optional<Nearest> n;
        const int m = block_rule(w, cell, c, nullptr, &n);
        if (m == kFail) return r;
        if (m == kDefer) {
          const auto p = pack(*n);
          if (!p) return r;
          r.deferred.push_back(c);
          r.pairs.push_back(*p);
          continue;
        }
        r.materials[c] = static_cast<std::int8_t>(m);
      }
    }
  }
  r.ok = true;
  return r;
}

// The rule in one pass with a barrier value for every block; nullopt when it fails.
inline std::optional<std::vector<std::int8_t>> one_pass(const World& w, const Cell& cell,
                                                        const std::vector<double>& barrier) {
  if (w.global_type != 2 && w.global_type != 3 && w.global_type != 4) return std::nullopt;
  std::vector<std::int8_t> out(cell.total());
  for (int xi = 0; xi < cell.width; ++xi) {
    for (int zi = 0; zi < cell.width; ++zi) {
      for (int yi = 0; yi < cell.height; ++yi) {
        const int c = (yi * cell.width + xi) * cell.width + zi;
        const int m = block_rule(w, cell, c, &barrier[c]);
        // block_rule cannot defer when given a barrier, so a negative result means failure.
        if (m < 0) return std::nullopt;
        out[c] = static_cast<std::int8_t>(m);
      }
    }
  }
  return out;
}

// Locate: writes the pairs of open blocks outside lava; false on failure.
inline bool locate(const World& w, const Cell& cell, const std::vector<std::int8_t>& globals,
                   std::vector<std::int64_t>& candidates) {
  for (int c = 0; c < cell.total(); ++c) {
    // Skipped blocks leave their two candidate slots untouched; classify skips the same blocks and
    // does not read them. candidates needs 2 * total() entries.
    if (cell.density[c] > 0 || globals[c] == 3) continue;
    if (globals[c] != 1 && globals[c] != 2) return false;
    const auto n = nearest(w, cell.x(c), cell.y(c), cell.z(c));
    if (!n) return false;
    const auto p = pack(*n);
    if (!p) return false;
    candidates[2 * c] = static_cast<std::int64_t>(p->first);
    candidates[2 * c + 1] = static_cast<std::int64_t>(p->second);
  }
  return true;
}

inline std::optional<Nearest> unpack(const World& w, const std::vector<std::int64_t>& candidates,
                                     int c) {
  const auto a = static_cast<std::uint64_t>(candidates[2 * c]);
  const auto b = static_cast<std::uint64_t>(candidates[2 * c + 1]);
  Nearest n{{a & 0xFFF, (a >> 12) & 0xFFF, (a >> 24) & 0xFFF},
            {std::int32_t(b & 0xFFFF), std::int32_t((b >> 16) & 0xFFFF),
             std::int32_t((b >> 32) & 0xFFFF)}};
  // classify indexes both vectors with these keys unchecked, so the shorter one sets the limit.
  const std::uint64_t limit = std::min(w.levels.size(), w.types.size());
  for (auto k : n.key) {
    if (k >= limit) return std::nullopt;
  }
  return n;
}

// Classify: requirement bytes, written up to the failing block.
inline bool classify(const World& w, const Cell& cell, const std::vector<std::int8_t>& globals,
                     const std::vector<std::int64_t>& candidates, std::vector<std::int8_t>& out) {
  for (int c = 0; c < cell.total(); ++c) {
    // Cleared first, so solid, lava and failing blocks all read 0.
    out[c] = 0;
    const double d = cell.density[c];
    if (d > 0) continue;
    if (globals[c] < 1 || globals[c] > 3) return false;
    if (globals[c] == 3) continue;
    const auto n = unpack(w, candidates, c);
    if (!n) return false;
    const std::int32_t y = cell.y(c);
    int t[3];
    std::int32_t l[3];
    for (int i = 0; i < 3; ++i) {
      l[i] = w.levels[n->key[i]];
      t[i] = fluid_at(w.types[n->key[i]], l[i], y);
      if (t[i] < 0) return false;
    }
    const double s12 = similarity(n->dist[0], n->dist[1]);
    // decide returns at this point before using a barrier or the fluid below, so nothing is
    // required.
    if (s12 <= 0) continue;
    // Bit 2 marks water at the nearest centre, where decide also looks at the global fluid one
    // block down. Bit 1 marks a needed barrier value, so 3 means both.
    int req = t[0] == 2 ? 2 : 0;
    const Pressure p12 = pressure(y, l[0], t[0], l[1], t[1], 0.0);
    const double s13 = similarity(n->dist[0], n->dist[2]);
    const double s23 = similarity(n->dist[1], n->dist[2]);
    const Pressure p13 = pressure(y, l[0], t[0], l[2], t[2], 0.0);
    const Pressure p23 = pressure(y, l[1], t[1], l[2], t[2], 0.0);
    // Follows the order of tests in decide. An empty branch is where decide would return 0, which
    // makes later pressures irrelevant even if they use the barrier. Reordering the branches would
    // change which blocks ask for one.
    if (p12.uses_barrier) {
      req |= 1;
    } else if (p12.value * s12 + d > 0) {
    } else if (s13 > 0 && p13.uses_barrier) {
      req |= 1;
    } else if (s13 > 0 && (s13 * s12) * p13.value + d > 0) {
    } else if (s23 > 0 && p23.uses_barrier) {
      req |= 1;
    }
    out[c] = static_cast<std::int8_t>(req);
  }
  return true;
}

// --- Seeded scenarios -------------------------------------------------------------------------

enum class Placement { origin, high, low, wrap };

struct Scenario {
  World world;
  Cell cell;
};

// A random location grid and a cell inside (or, for `wrap`, straddling the int range), with
// levels near the cell's heights so that every step of the rule is taken.
inline Scenario random_scenario(std::mt19937_64& rng, Placement placement) {
  // Both ends are included. Each draw advances the shared generator, so adding or moving a draw
  // changes the scenario a seed gives.
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  Scenario s;
  World& w = s.world;
  Cell& cell = s.cell;
  static const int widths[] = {1, 2, 3, 4, 4, 5, 8, 16};
  cell.width = widths[uniform(0, 7)];
  // Keeps the cell to 1024 blocks and 40 layers: width 16 allows 4 layers, width 8 allows 16.
  const int max_h = std::min(1024 / (cell.width * cell.width), 40);
  cell.height = static_cast<int>(uniform(1, max_h));
  w.size_x = static_cast<std::int32_t>(uniform(2, 5));
  w.size_z = static_cast<std::int32_t>(uniform(2, 5));
  // At least three layers, since a search needs one below and one above. At most 5 * 5 * 7 = 175
  // entries exist, so keys fit the 12 bits of pack.
  const int size_y = static_cast<int>(uniform(3, 7));

  // Grid cells of the cell's first block, chosen to lie inside the region.
  std::int64_t gx, gy, gz;
  switch (placement) {
    case Placement::origin:
      w.min_x = static_cast<std::int32_t>(uniform(-4, 4));
      w.min_y = static_cast<std::int32_t>(uniform(-8, 6));
      w.min_z = static_cast<std::int32_t>(uniform(-4, 4));
      break;
    case Placement::high:
      // 134217727 is the highest value grid_xz can give, and this minimum makes it the last column
      // that still has a neighbour at +1.
      w.min_x = 134217727 - (w.size_x - 2);
      w.min_z = 134217727 - (w.size_z - 2);
      w.min_y = 178956970 - (size_y - 2);
      break;
    case Placement::low:
      w.min_x = -134217728;
      w.min_z = -134217728;
      // One below the lowest value grid_y can give, which leaves room for the layer under it.
      w.min_y = -178956972;
      break;
    case Placement::wrap:
      w.min_x = chance(0.5) ? 134217727 - (w.size_x - 2) : -134217728;
      w.min_z = chance(0.5) ? 134217727 - (w.size_z - 2) : -134217728;
      w.min_y = chance(0.5) ? 178956970 - (size_y - 2) : -178956972;
      break;
  }
  gx = w.min_x + uniform(0, w.size_x - 2);
  gz = w.min_z + uniform(0, w.size_z - 2);
  gy = w.min_y + 1 + uniform(0, size_y - 3);
  // Reverses grid_xz: grid cell 0 covers x 5 to 20. The y line does the same for grid_y, with -1
  // to 10.
  std::int64_t bx = 16 * gx + 5 + uniform(0, 15);
  std::int64_t bz = 16 * gz + 5 + uniform(0, 15);
  std::int64_t by = 12 * gy - 1 + uniform(0, 11);
  if (placement == Placement::high) {
    // Keeps the last block at or below INT32_MAX, so only the wrap placement crosses the end.
    bx = std::min<std::int64_t>(bx, INT32_MAX - cell.width + 1);
    bz = std::min<std::int64_t>(bz, INT32_MAX - cell.width + 1);
    by = std::min<std::int64_t>(by, INT32_MAX - cell.height);
  } else if (placement == Placement::low) {
    bx = std::max<std::int64_t>(bx, INT32_MIN);
    bz = std::max<std::int64_t>(bz, INT32_MIN);
    by = std::max<std::int64_t>(by, INT32_MIN);
  } else if (placement == Placement::wrap) {
    // Put the cell across an end of the int range on a random axis.
    const int axis = static_cast<int>(uniform(0, 2));
    // A base of INT32_MAX - 3 with width 8 wraps the last four blocks to INT32_MIN onward. Bases
    // just above INT32_MIN matter too, as grid_xz subtracts 5 and wraps them to the top grid cell.
    const std::int64_t edge = chance(0.5) ? std::int64_t{INT32_MAX} - uniform(0, 8)
                                          : std::int64_t{INT32_MIN} + uniform(0, 6);
    (axis == 0 ? bx : axis == 1 ? by : bz) = edge;
  }
  cell.base_x = wrap32(bx);
  cell.base_y = wrap32(by);
  cell.base_z = wrap32(bz);

  const std::size_t count = static_cast<std::size_t>(w.size_x) * w.size_z * size_y;
  w.packed.resize(count);
  w.levels.resize(count);
  w.types.resize(count);
  // Only two distinct offsets are used then, which makes equal distances common and exercises the
  // tie order.
  const bool ties = chance(0.25);
  const bool uniform_levels = chance(0.15);
  const std::int64_t mid = std::int64_t{cell.base_y} + cell.height / 2;
  const std::int64_t shared_level = mid + uniform(-8, 8);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t ox = static_cast<std::uint32_t>(uniform(0, 15));
    if (chance(0.01)) ox = static_cast<std::uint32_t>(uniform(16, 255));  // beyond its cell
    const std::uint32_t code = ties ? (chance(0.5) ? 0x080u : 0x888u)
                                    : (ox << 8) | static_cast<std::uint32_t>(uniform(0, 255));
    w.packed[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(code));
    const std::int64_t level = uniform_levels ? shared_level : mid + uniform(-24, 24);
    // mid can lie near an end of the int range, so the level is clamped before narrowing.
    w.levels[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(level, INT32_MIN, INT32_MAX));
    w.types[i] = uniform_levels ? 2 : (chance(0.7) ? 2 : 3);
    // Type 5 is rejected by fluid_at, which exercises the failure path.
    if (chance(0.003)) w.types[i] = 5;
  }
  const std::int64_t global = chance(0.2) ? mid + uniform(-40, 40) : mid - uniform(20, 200);
  w.global_level = static_cast<std::int32_t>(std::clamp<std::int64_t>(global, INT32_MIN, INT32_MAX));
  static const std::int8_t global_types[] = {2, 2, 3, 4, 4};
  w.global_type = chance(0.01) ? std::int8_t{9} : global_types[uniform(0, 4)];

  cell.density.resize(cell.total());
  // Drawn once per scenario, so cells range from almost fully open to almost fully solid.
  const double solid = std::uniform_real_distribution<double>(0, 1)(rng);
  for (double& d : cell.density) {
    if (chance(solid)) {
      d = std::uniform_real_distribution<double>(0.0001, 1.0)(rng);
    } else if (chance(0.02)) {
      d = std::nan("");
    } else {
      d = std::uniform_real_distribution<double>(-1.0, 0.0)(rng);
    }
  }
  return s;
}

}  // namespace vh_test::aquifer_ref
