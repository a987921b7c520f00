/*
 * Finds the three location centres nearest to a block among the twelve around its grid cell, and
 * computes the fluid values that depend on them. A search starts from a bounds-checked
 * neighbourhood, decodes its centres and stores offsets and squared distances in an AquiferSearch.
 * That state can then be moved along z or down y without decoding again, ranked directly, or
 * turned into a ColumnRanks window that answers several heights of one column. Ranked candidates
 * can be packed into two 64-bit words and unpacked later. The fluid functions are stateless and
 * share only the neighbourhood check and key order with the search.
 */
#pragma once
// Inline bodies of the aquifer model: grid arithmetic, the nearest-three search and its moves,
// packing, and the fluid mathematics. Included only by unit sources.
//
// Coordinates, grid offsets and squared distances are 32-bit two's-complement values that wrap;
// the sums go through unsigned arithmetic so that no input is undefined behaviour.
#include <cstdint>

#include "aquifer/types.hpp"
#include "backend/unit.hpp"

#include "core/lanes_impl.hpp"

namespace VH_UNIT::aquifer::arith {

inline std::int32_t add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// Rounds toward minus infinity.
inline std::int32_t floor_div(std::int32_t v, std::int32_t d) {
  // Division truncates toward zero, so a quotient with a remainder and operands of opposite sign
  // is one too high: -1 / 12 gives 0 with remainder -1 and becomes -1, while -12 / 12 has no
  // remainder and stays -1.
  const std::int32_t q = v / d;
  return (v % d != 0 && (v < 0) != (d < 0)) ? q - 1 : q;
}
inline std::int64_t floor_div(std::int64_t v, std::int64_t d) {
  const std::int64_t q = v / d;
  return (v % d != 0 && (v < 0) != (d < 0)) ? q - 1 : q;
}
inline std::int32_t min_i32(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
inline std::int32_t max_i32(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
inline std::uint64_t min_u64(std::uint64_t a, std::uint64_t b) { return a < b ? a : b; }

// base + extent - 1 <= INT_MAX for extent >= 1: the last of `extent` consecutive coordinates from
// `base` is an int.
inline bool last_fits(std::int32_t base, std::uint64_t extent) {
  // The room above `base` is computed in 64 bits, so it is never negative, even for a negative
  // base. With base 2147483640 the room is 7, so extents up to 8 pass. An extent of 0 is tested
  // first because extent - 1 would wrap to a huge value.
  return extent == 0 || extent - 1 <= static_cast<std::uint64_t>(std::int64_t{INT32_MAX} - base);
}

}  // namespace VH_UNIT::aquifer::arith

namespace VH_UNIT::aquifer::selection {

using vornhalite::aquifer::AquiferCandidates;
using vornhalite::aquifer::AquiferCenters;
using vornhalite::aquifer::AquiferSearch;
using vornhalite::aquifer::CenterCache;
using vornhalite::aquifer::ColumnRanks;
using vornhalite::aquifer::DistancePair;
using vornhalite::aquifer::GridRegion;
using vornhalite::aquifer::LocationKeys;
using vornhalite::aquifer::PackedPair;
using vornhalite::aquifer::center_count;
using vornhalite::aquifer::column_rows;

// The grid cell of a block: (x - 5) >> 4, floor((y + 1) / 12), (z - 5) >> 4, on wrapped i32 values.
inline std::int32_t grid_x_of(std::int32_t x) { return arith::sub(x, 5) >> 4; }
// The shift rounds down for negative values too: 20 gives 0, 21 gives 1 and 4 gives -1.
inline std::int32_t grid_z_of(std::int32_t z) { return arith::sub(z, 5) >> 4; }
// Floor division keeps every layer 12 blocks high across zero: y -1 to 10 is layer 0, 11 starts
// layer 1 and -2 belongs to layer -1.
inline std::int32_t grid_y_of(std::int32_t y) { return arith::floor_div(arith::add(y, 1), 12); }

// When the 12 grid cells around grid cell (gx, gy, gz) all name existing locations of a grid of
// `count` locations, the key of the centre of order 0; else false.
inline bool neighbourhood_base(const GridRegion& grid, std::int32_t gx, std::int32_t gy,
                               std::int32_t gz, std::uint64_t count, std::uint64_t& base) {
  const std::int32_t lx = arith::sub(gx, grid.min_x);
  const std::int32_t ly = arith::sub(gy, grid.min_y);
  const std::int32_t lz = arith::sub(gz, grid.min_z);
  // The neighbourhood reaches one cell up in x and z but one cell both down and up in y, so ly
  // must be at least 1 while lx and lz may be 0.
  if (lx < 0 || lz < 0 || ly < 1) return false;
  // Passing these tests also proves both extents to be at least 2, which makes the unsigned
  // conversions below value-preserving. The sums are 64-bit so that adding 1 to the largest int
  // cannot overflow.
  if (!(std::int64_t{lx} + 1 < grid.size_x) || !(std::int64_t{lz} + 1 < grid.size_z)) return false;
  // The key of order 11, the largest of the 12. Formed in 128 bits: with extents near 2^31 a
  // 64-bit product could wrap below the location count.
  using u128 = unsigned __int128;
  const u128 last = (static_cast<u128>(static_cast<std::uint32_t>(ly) + 1u) *
                         static_cast<std::uint32_t>(grid.size_z) +
                     static_cast<std::uint32_t>(lz) + 1u) *
                        static_cast<std::uint32_t>(grid.size_x) +
                    static_cast<std::uint32_t>(lx) + 1u;
  // No separate test of the y extent is needed, since the largest key bounds it. With minima 0,
  // extents 4 x 4 and cell (1, 1, 1), last is (2 x 4 + 2) x 4 + 2 = 42, so at least 43 locations
  // are required.
  if (!(last < count)) return false;
  // Plain 64-bit arithmetic is enough here because this key is smaller than `last`, which is
  // already known to be below the count. In the same example it is (0 x 4 + 1) x 4 + 1 = 5.
  base = (static_cast<std::uint64_t>(ly - 1) * static_cast<std::uint64_t>(grid.size_z) +
          static_cast<std::uint64_t>(lz)) *
             static_cast<std::uint64_t>(grid.size_x) +
         static_cast<std::uint64_t>(lx);
  return true;
}

// Key offset of the centre of order ox * 6 + oy * 2 + oz from the key of order 0.
inline std::uint64_t center_key(std::uint64_t base, const GridRegion& grid, int ox, int oy,
                                int oz) {
  // Keys run along x first, then z, then y. From base 5 in a 4 x 4 grid, the offsets (1, 2, 1) add
  // 32 + 4 + 1 and reach key 42. No bound is tested here; `base` must come from a successful
  // neighbourhood_base on the same grid.
  const std::uint64_t sx = static_cast<std::uint64_t>(grid.size_x);
  const std::uint64_t sz = static_cast<std::uint64_t>(grid.size_z);
  return base + static_cast<std::uint64_t>(oy) * sx * sz + static_cast<std::uint64_t>(oz) * sx +
         static_cast<std::uint64_t>(ox);
}

// Absolute centres of the 12 grid cells around (gx, gy, gz); the neighbourhood is complete.
inline void decode_centers(const std::uint16_t* packed_locations, std::uint64_t base,
                           const GridRegion& grid, std::int32_t gx, std::int32_t gy,
                           std::int32_t gz, std::uint64_t* keys, std::int32_t* cx,
                           std::int32_t* cy, std::int32_t* cz) {
  for (int ox = 0; ox < 2; ++ox) {
    for (int oy = 0; oy < 3; ++oy) {
      for (int oz = 0; oz < 2; ++oz) {
        // This numbering is part of the result, not just a storage layout: candidates_inline and
        // the rank keys both settle equal distances by it, so changing the loop nesting or the
        // formula changes which centre wins.
        const int order = ox * 6 + oy * 2 + oz;
        const std::uint64_t key = center_key(base, grid, ox, oy, oz);
        const std::uint32_t code = packed_locations[key];
        keys[order] = key;
        // A location code holds the x offset in its high byte, y in bits 4 to 7 and z in bits 0 to
        // 3. Code 0x0A73 means offsets 10, 7 and 3; for gx 2 and ox 1 the centre x is 32 + 16 + 10
        // = 58.
        cx[order] = arith::add(arith::add(arith::mul(16, gx), 16 * ox),
                               static_cast<std::int32_t>(code >> 8));
        // oy counts from the layer below, hence the - 1: for gy 5, oy 0 and a y offset of 7 the
        // centre y is 60 - 12 + 7 = 55.
        cy[order] = arith::add(arith::add(arith::mul(12, gy), 12 * (oy - 1)),
                               static_cast<std::int32_t>((code >> 4) & 15u));
        cz[order] = arith::add(arith::add(arith::mul(16, gz), 16 * oz),
                               static_cast<std::int32_t>(code & 15u));
      }
    }
  }
}

inline void fill_search(AquiferSearch& s, const std::uint64_t* keys, const std::int32_t* cx,
                        const std::int32_t* cy, const std::int32_t* cz, std::int32_t gy,
                        std::int32_t gz, std::int32_t x, std::int32_t y, std::int32_t z) {
  s.grid_z = gz;
  s.grid_y = gy;
  s.y = y;
  for (int i = 0; i < center_count; ++i) {
    // Deltas are centre minus block, and the advance functions depend on that sign. A centre at
    // (10, 7, 3) seen from block (8, 4, 5) has deltas 2, 3 and -2 and squared distance 4 + 9 + 4 =
    // 17.
    const std::int32_t dx = arith::sub(cx[i], x);
    const std::int32_t dy = arith::sub(cy[i], y);
    const std::int32_t dz = arith::sub(cz[i], z);
    s.indices[i] = keys[i];
    s.delta_y[i] = dy;
    s.delta_z[i] = dz;
    s.distances[i] = arith::add(arith::add(arith::mul(dx, dx), arith::mul(dy, dy)),
                                arith::mul(dz, dz));
  }
}

inline bool search_inline(const std::uint16_t* packed_locations, std::uint64_t count,
                          const GridRegion& grid, std::int32_t x, std::int32_t y, std::int32_t z,
                          AquiferSearch& out) {
  const std::int32_t gx = grid_x_of(x);
  const std::int32_t gy = grid_y_of(y);
  const std::int32_t gz = grid_z_of(z);
  std::uint64_t base;
  // On failure `out` is left as it was, since nothing is written to it before the neighbourhood is
  // known to be complete.
  if (!neighbourhood_base(grid, gx, gy, gz, count, base)) return false;
  std::uint64_t keys[center_count];
  std::int32_t cx[center_count], cy[center_count], cz[center_count];
  decode_centers(packed_locations, base, grid, gx, gy, gz, keys, cx, cy, cz);
  fill_search(out, keys, cx, cy, cz, gy, gz, x, y, z);
  return true;
}

inline bool search_cached_inline(CenterCache& cache, const std::uint16_t* packed_locations,
                                 std::uint64_t count, const GridRegion& grid, std::int32_t gx,
                                 std::int32_t gy, std::int32_t gz, std::int32_t x, std::int32_t y,
                                 std::int32_t z, AquiferSearch& out) {
  // Sixteen slots are chosen by the low two bits of gy and the low bit of gx and of gz, so two
  // neighbouring cells in x or z, or four successive layers in y, do not evict each other. Cell
  // (3, 5, 2) goes to slot 4 + 2 + 0 = 6, and so does (1, 1, 0), which is why the full coordinates
  // are compared next.
  const unsigned s = ((static_cast<std::uint32_t>(gy) & 3u) << 2) |
                     ((static_cast<std::uint32_t>(gx) & 1u) << 1) |
                     (static_cast<std::uint32_t>(gz) & 1u);
  AquiferCenters& slot = cache.slots[s];
  // The valid bit is tested before the slot's coordinates, so a slot that was never filled is not
  // read. The comparison covers only the grid cell: one cache must serve a single location array
  // and grid, or its valid bits must be cleared between them.
  const bool hit = ((cache.valid >> s) & 1u) != 0 && slot.grid_x == gx && slot.grid_y == gy &&
                   slot.grid_z == gz;
  if (!hit) {
    std::uint64_t base;
    // A failed lookup returns before the slot is touched, so the entry it held stays usable under
    // its old coordinates.
    if (!neighbourhood_base(grid, gx, gy, gz, count, base)) return false;
    decode_centers(packed_locations, base, grid, gx, gy, gz, slot.indices, slot.x, slot.y, slot.z);
    slot.grid_x = gx;
    slot.grid_y = gy;
    slot.grid_z = gz;
    cache.valid = static_cast<std::uint16_t>(cache.valid | (1u << s));
  }
  fill_search(out, slot.indices, slot.x, slot.y, slot.z, gy, gz, x, y, z);
  return true;
}

// The first three centres by distance ascending; among equal distances the later centre first.
inline AquiferCandidates candidates_inline(const AquiferSearch& s) {
  std::uint64_t key[3] = {0, 0, 0};
  std::int32_t dist[3] = {0, 0, 0};
  int ranked = 0;
  for (int i = 0; i < center_count; ++i) {
    const std::int32_t d = s.distances[i];
    // Starts as "after all ranked so far"; the scan below moves it to the first entry that is not
    // nearer. Using >= puts a later centre ahead of an equal one: distances 9, 4, 9 for centres 0,
    // 1, 2 rank as centres 1, 2, 0.
    int at = ranked;
    for (int j = 0; j < ranked; ++j) {
      if (dist[j] >= d) {
        at = j;
        break;
      }
    }
    // Reached with 3 only when three entries are ranked and all of them are nearer than this
    // centre.
    if (at >= 3) continue;
    // Shifts from the back so that no entry is overwritten before it is copied; once three are
    // ranked, the old third one drops out.
    for (int j = (ranked < 3 ? ranked : 2); j > at; --j) {
      key[j] = key[j - 1];
      dist[j] = dist[j - 1];
    }
    key[at] = s.indices[i];
    dist[at] = d;
    if (ranked < 3) ++ranked;
  }
  return AquiferCandidates{key[0], key[1], key[2], dist[0], dist[1], dist[2]};
}

inline DistancePair nearest_two_inline(const AquiferSearch& s) {
  std::int32_t first = INT32_MAX;
  std::int32_t second = INT32_MAX;
  for (int i = 0; i < center_count; ++i) {
    const std::int32_t d = s.distances[i];
    // A distance equal to the first fails this test but can still become the second, so two
    // centres at distance 4 give the pair 4, 4. The pair matches the first two distances of
    // candidates_inline, whose tie rule affects only the keys.
    if (d < first) {
      second = first;
      first = d;
    } else if (d < second) {
      second = d;
    }
  }
  return DistancePair{first, second};
}

inline void advance_z_inline(AquiferSearch& s) {
  for (int i = 0; i < center_count; ++i) {
    // Uses (dz - 1)^2 = dz^2 - 2 dz + 1, so the old delta must be read before it is changed on the
    // next line. From distance 17 with dz -2 the result is 17 + 4 + 1 = 22, with dz -3.
    s.distances[i] = arith::add(arith::sub(s.distances[i], arith::mul(2, s.delta_z[i])), 1);
    s.delta_z[i] = arith::sub(s.delta_z[i], 1);
  }
}

inline void advance_z_by_inline(AquiferSearch& s, std::int32_t steps) {
  // The same identity for `steps` blocks at once: distance 17 with dz -2 moved by 3 gives 17 + 9 +
  // 12 = 38, with dz -5. The centre set and grid_z are not updated, so a move into another grid
  // cell needs a fresh search rather than an advance.
  const std::int32_t square = arith::mul(steps, steps);
  const std::int32_t twice = arith::mul(2, steps);
  for (int i = 0; i < center_count; ++i) {
    s.distances[i] =
        arith::sub(arith::add(s.distances[i], square), arith::mul(s.delta_z[i], twice));
    s.delta_z[i] = arith::sub(s.delta_z[i], steps);
  }
}

inline void advance_y_down_unchecked(AquiferSearch& s, std::int32_t y) {
  // Moving down makes each centre relatively higher, so dy grows and the cross term is added. From
  // distance 17 with dy 3, two steps down give 17 + 4 + 12 = 33, with dy 5.
  const std::int32_t steps = arith::sub(s.y, y);
  const std::int32_t square = arith::mul(steps, steps);
  for (int i = 0; i < center_count; ++i) {
    s.distances[i] = arith::add(arith::add(s.distances[i], square),
                                arith::mul(2, arith::mul(s.delta_y[i], steps)));
    s.delta_y[i] = arith::add(s.delta_y[i], steps);
  }
  // Later moves measure their steps from this value, so it must change together with the distances
  // and deltas.
  s.y = y;
}

inline bool advance_y_down_inline(AquiferSearch& s, std::int32_t y) {
  // A move to the same height or upward is refused with the state unchanged. The centres remain
  // those of the original grid layer; whether `y` still belongs to it is not checked here.
  if (arith::sub(s.y, y) <= 0) return false;
  advance_y_down_unchecked(s, y);
  return true;
}

inline bool pack_inline(const AquiferCandidates& c, PackedPair& out) {
  if (c.nearest_index > vornhalite::aquifer::max_packed_key ||
      c.second_index > vornhalite::aquifer::max_packed_key ||
      c.third_index > vornhalite::aquifer::max_packed_key) {
    return false;
  }
  if (c.nearest_distance < 0 || c.second_distance < 0) return false;
  // The OR is at least as large as each of the three values, so one comparison bounds them all. A
  // negative third distance, not covered by the sign test above, has its top bit set and becomes
  // at least 2^31 here.
  const std::uint32_t all = static_cast<std::uint32_t>(c.nearest_distance) |
                            static_cast<std::uint32_t>(c.second_distance) |
                            static_cast<std::uint32_t>(c.third_distance);
  if (all > vornhalite::aquifer::max_packed_distance) return false;
  // Keys take 12 bits each and distances 16 bits each, nearest lowest. Keys 1, 2 and 3 pack to 1 +
  // 8192 + 50331648 = 50339841. `out` is written only after all checks have passed.
  out.indices = c.nearest_index | (c.second_index << 12) | (c.third_index << 24);
  out.distances = static_cast<std::uint64_t>(c.nearest_distance) |
                  (static_cast<std::uint64_t>(c.second_distance) << 16) |
                  (static_cast<std::uint64_t>(c.third_distance) << 32);
  return true;
}

inline bool unpack_inline(std::int64_t indices_value, std::uint64_t cache_length,
                          LocationKeys& out) {
  const std::uint64_t w = static_cast<std::uint64_t>(indices_value);
  out.nearest = w & 0xFFFu;
  out.second = (w >> 12) & 0xFFFu;
  out.third = (w >> 24) & 0xFFFu;
  // Comparing the largest key bounds all three at once, and a length of 0 rejects everything.
  // `out` is filled even when the result is false, so its keys may be used as indices only after
  // true.
  std::uint64_t largest = out.nearest > out.second ? out.nearest : out.second;
  largest = largest > out.third ? largest : out.third;
  return largest < cache_length;
}

// Candidates of a block from its packed pair, keys already unpacked.
inline AquiferCandidates unpacked_candidates(const LocationKeys& keys, std::int64_t distances) {
  // The masks keep each distance within 0 to 65535 whatever the word contains; bits 48 to 63 are
  // ignored.
  const std::uint64_t w = static_cast<std::uint64_t>(distances);
  return AquiferCandidates{keys.nearest,
                           keys.second,
                           keys.third,
                           static_cast<std::int32_t>(w & 0xFFFFu),
                           static_cast<std::int32_t>((w >> 16) & 0xFFFFu),
                           static_cast<std::int32_t>((w >> 32) & 0xFFFFu)};
}

// --- Column ranking windows -------------------------------------------------------------------

// The rank keys of a site over the window: base + step x row for rows 0 .. 7 (wrapping).
struct RankTerms {
  std::int32_t base;
  std::int32_t step;
};

inline RankTerms rank_terms(const AquiferSearch& top, int site) {
  // At `row` blocks below the top the distance is d + 2 dy row + row^2. The last term is the same
  // for every site, so the key leaves it out and stays linear in row. The low four bits hold 11 -
  // site, which makes a later site smaller on equal distances, as in candidates_inline. The shift
  // drops the top four bits of the distance, so the order is exact only while d + 2 dy row fits 28
  // signed bits.
  const std::uint32_t base = (static_cast<std::uint32_t>(top.distances[site]) << 4) |
                             static_cast<std::uint32_t>(11 - site);
  // 2 dy moved up by four bits is dy x 32, so adding steps never disturbs the site bits. Site 2
  // with distance 17 and dy 3 has base 17 x 16 + 9 = 281 and step 96; its key at row 2 is 473.
  const std::uint32_t step = static_cast<std::uint32_t>(top.delta_y[site]) << 5;
  return RankTerms{static_cast<std::int32_t>(base), static_cast<std::int32_t>(step)};
}

inline std::int32_t rank_key(const AquiferSearch& top, int site, int row) {
  const RankTerms t = rank_terms(top, site);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t.base) +
                                   static_cast<std::uint32_t>(t.step) *
                                       static_cast<std::uint32_t>(row));
}

#if VH_UNIT_AVX2
// Eight rows in eight lanes: one compare-and-exchange step per site, sites in order, each site's
// terms from terms(site); the three smallest keys of each row into ranks.keys.
template <class Terms>
inline void rank_window_rows(Terms terms, ColumnRanks& ranks) {
  using W = core::lanes::Avx2;
  const W::I32x8 rows = W::index_i32x8();
  // INT32_MAX ends in site bits 15, which no site produces, so every real key is smaller. With
  // twelve sites, all three starting values are replaced, and the site number read back from a key
  // stays within 0 to 11.
  W::I32x8 first = W::set1_i32x8(INT32_MAX);
  W::I32x8 second = first;
  W::I32x8 third = first;
  for (int site = 0; site < center_count; ++site) {
    const RankTerms t = terms(site);
    const W::I32x8 k =
        W::add_i32x8(W::set1_i32x8(t.base), W::mul_low_i32x8(W::set1_i32x8(t.step), rows));
    // The larger of `first` and the new key moves on to compete for second place, and the loser
    // there for third. The updates run from third to first because each needs the old value of the
    // ranks before it: 10, 20, 30 with new key 15 becomes 10, 15, 20.
    const W::I32x8 after_first = W::max_i32x8(first, k);
    third = W::min_i32x8(third, W::max_i32x8(second, after_first));
    second = W::min_i32x8(second, after_first);
    first = W::min_i32x8(first, k);
  }
  W::store_i32x8(ranks.keys[0], first);
  W::store_i32x8(ranks.keys[1], second);
  W::store_i32x8(ranks.keys[2], third);
}
#endif

inline ColumnRanks column_ranks_init_inline(const AquiferSearch& top) {
  ColumnRanks ranks;
  // The window keeps its own copy of the keys, so `top` may be advanced afterwards without
  // affecting it.
  for (int i = 0; i < center_count; ++i) ranks.indices[i] = top.indices[i];
  ranks.grid_y = top.grid_y;
  ranks.top = top.y;
#if VH_UNIT_AVX2
  rank_window_rows([&top](int site) { return rank_terms(top, site); }, ranks);
#else
  for (int row = 0; row < column_rows; ++row) {
    std::int32_t first = INT32_MAX, second = INT32_MAX, third = INT32_MAX;
    for (int site = 0; site < center_count; ++site) {
      // This scalar loop performs the same wrapping arithmetic and the same exchange steps as the
      // vector version, so both builds must be changed together to keep equal results.
      const std::int32_t k = rank_key(top, site, row);
      const std::int32_t after_first = arith::max_i32(first, k);
      third = arith::min_i32(third, arith::max_i32(second, after_first));
      second = arith::min_i32(second, after_first);
      first = arith::min_i32(first, k);
    }
    ranks.keys[0][row] = first;
    ranks.keys[1][row] = second;
    ranks.keys[2][row] = third;
  }
#endif
  return ranks;
}

inline bool column_ranks_contains_inline(const ColumnRanks& ranks, std::int32_t grid_y,
                                         std::int32_t y) {
  // The unsigned comparison tests both ends at once: for top 70, y 71 gives -1, which becomes a
  // huge number and is rejected. Only the height and grid layer are compared, so the caller must
  // make sure that the window was built for the same x and z.
  return ranks.grid_y == grid_y &&
         static_cast<std::uint32_t>(arith::sub(ranks.top, y)) < static_cast<std::uint32_t>(column_rows);
}

inline std::int32_t ranked_distance(std::int32_t key, std::int32_t row) {
  // The arithmetic shift removes the site bits and keeps the sign, which matters because the value
  // without row^2 can be negative: distance 9 with dy -3 at row 3 gives 9 - 18 = -9, and adding 9
  // restores the true distance 0.
  return arith::add(key >> 4, arith::mul(row, row));
}

inline AquiferCandidates column_ranks_candidates_inline(const ColumnRanks& ranks, std::int32_t y) {
  // The row indexes the key arrays unchecked, so column_ranks_contains_inline must have accepted
  // this y first.
  const std::int32_t row = arith::sub(ranks.top, y);
  const std::int32_t k0 = ranks.keys[0][row];
  const std::int32_t k1 = ranks.keys[1][row];
  const std::int32_t k2 = ranks.keys[2][row];
  return AquiferCandidates{ranks.indices[11 - (k0 & 15)], ranks.indices[11 - (k1 & 15)],
                           ranks.indices[11 - (k2 & 15)], ranked_distance(k0, row),
                           ranked_distance(k1, row),      ranked_distance(k2, row)};
}

inline DistancePair column_ranks_nearest_two_inline(const ColumnRanks& ranks, std::int32_t y) {
  const std::int32_t row = arith::sub(ranks.top, y);
  return DistancePair{ranked_distance(ranks.keys[0][row], row),
                      ranked_distance(ranks.keys[1][row], row)};
}

}  // namespace VH_UNIT::aquifer::selection

namespace VH_UNIT::aquifer::material {

using vornhalite::aquifer::FluidLevelInfo;
using vornhalite::aquifer::GridRegion;

inline double similarity_inline(std::int32_t first_distance, std::int32_t second_distance) {
  // The difference is taken in 64 bits, so no pair of ints overflows, and the order of the
  // arguments does not matter. Distances 10 and 35 differ by 25 and give 0.
  std::int64_t difference = std::int64_t{second_distance} - first_distance;
  if (difference < 0) difference = -difference;
  return static_cast<double>(difference) / -25.0 + 1.0;
}

// The update flag of a similarity.
inline std::int8_t update_flag(double similarity) {
  // A difference of 43 gives -0.72 and sets the flag, while 45 gives -0.8 and does not. At 44 the
  // result lies on the threshold itself, so rounding decides, and rearranging the similarity
  // formula could change the flag.
  return similarity >= -0.76 ? vornhalite::aquifer::material_update : std::int8_t{0};
}

inline bool lava_water_pair(std::uint8_t first_type, std::uint8_t second_type) {
  return (first_type == 3 && second_type == 2) || (first_type == 2 && second_type == 3);
}

// The pressure of step 6, for levels that differ.
inline double raw_pressure(std::int32_t y, std::int32_t first_level, std::int32_t second_level) {
  const double average_level =
      static_cast<double>(std::int64_t{first_level} + std::int64_t{second_level}) * 0.5;
  // Heights are measured from the middle of the block. For levels 10 and 20 the average is 15, so
  // y 17 has delta_y 2.5.
  const double delta_y = (static_cast<double>(y) + 0.5) - average_level;
  std::int64_t level_difference = std::int64_t{first_level} - second_level;
  if (level_difference < 0) level_difference = -level_difference;
  // Positive between the two levels and negative outside them. In the example it is 5 - 2.5 = 2.5,
  // and the result is 2.5 / 1.5, about 1.67.
  const double boundary = static_cast<double>(level_difference) * 0.5 - __builtin_fabs(delta_y);
  if (delta_y > 0) return boundary / (boundary > 0 ? 1.5 : 2.5);
  // At or below the average the value is raised by 3 before scaling, so the two halves are not
  // symmetric: y 12 also has boundary 2.5 but gives 5.5 / 3, about 1.83.
  const double t = boundary + 3.0;
  return t / (t > 0 ? 3.0 : 10.0);
}

inline double pressure_inline(std::int32_t y, std::int32_t first_level, std::uint8_t first_type,
                              std::int32_t second_level, std::uint8_t second_type,
                              double barrier) {
  // Tested before the levels, so a pair of types 2 and 3 gives 2 even when both levels are equal.
  if (lava_water_pair(first_type, second_type)) return 2.0;
  if (first_level == second_level) return 0.0;
  const double pressure = raw_pressure(y, first_level, second_level);
  // The barrier counts only while the raw pressure is within -2 to 2. For levels 10 and 20, y 30
  // has raw pressure -10.5 / 2.5 = -4.2, so the result is -8.4 whatever the barrier is.
  const double barrier_value = __builtin_fabs(pressure) > 2.0 ? 0.0 : barrier;
  return (barrier_value + pressure) * 2;
}

inline bool pressure_uses_barrier_inline(std::int32_t y, std::int32_t first_level,
                                         std::uint8_t first_type, std::int32_t second_level,
                                         std::uint8_t second_type) {
  // These tests repeat the order and the limit of pressure_inline; they must change together, or a
  // caller would be told wrongly whether the barrier value affects the pressure.
  if (lava_water_pair(first_type, second_type)) return false;
  if (first_level == second_level) return false;
  return __builtin_fabs(raw_pressure(y, first_level, second_level)) <= 2.0;
}

inline bool type_at_inline(std::int8_t fluid_type, std::int32_t level, std::int32_t y,
                           std::uint8_t& out) {
  if (fluid_type != 2 && fluid_type != 3) return false;
  // The level itself is already above the fluid: with level 63, y 62 yields the fluid type and y
  // 63 yields 1.
  out = y < level ? static_cast<std::uint8_t>(fluid_type) : std::uint8_t{1};
  return true;
}

inline bool valid_global_type(std::int8_t fluid_type) {
  return fluid_type == 2 || fluid_type == 3 || fluid_type == 4;
}

inline bool global_material_inline(std::int32_t y, std::int32_t fluid_level,
                                   std::int8_t fluid_type, std::uint8_t& out) {
  if (!valid_global_type(fluid_type)) return false;
  const std::int32_t lava_level = arith::min_i32(fluid_level, vornhalite::aquifer::deep_lava_level);
  // Since lava_level never exceeds fluid_level, this branch cannot claim a block at or above the
  // fluid level. For type 2 at level 63, y -55 gives 3, y -54 gives 2 and y 63 gives 1; at level
  // -60 there is no band of 2 at all.
  if (fluid_type != 4 && y < lava_level) {
    out = 3;
  } else if (y >= fluid_level) {
    out = 1;
  } else if (fluid_type == 4) {
    out = 2;
  } else {
    out = static_cast<std::uint8_t>(fluid_type);
  }
  return true;
}

// The lowest y whose global fluid is not lava while the block below it is, when there is one:
// min(level, -54) for type 2, the level for type 3; type 4 has no lava band. Water directly above
// it is the "water over lava" case, tested without forming y - 1.
inline bool lava_boundary(std::int32_t fluid_level, std::int8_t fluid_type, std::int32_t& out) {
  if (fluid_type == 2) {
    out = arith::min_i32(fluid_level, vornhalite::aquifer::deep_lava_level);
    return true;
  }
  if (fluid_type == 3) {
    out = fluid_level;
    return true;
  }
  return false;
}

// The maximum level and common type of the 12 centres around a grid cell. The neighbourhood is
// checked against the smaller of the two lengths, so no key reaches past either array.
inline bool maximum_fluid_level_inline(const std::int32_t* levels, std::uint64_t level_count,
                                       const std::int8_t* types, std::uint64_t type_count,
                                       const GridRegion& grid, std::int32_t gx, std::int32_t gy,
                                       std::int32_t gz, FluidLevelInfo& out) {
  std::uint64_t base;
  if (!selection::neighbourhood_base(grid, gx, gy, gz, arith::min_u64(level_count, type_count),
                                     base)) {
    return false;
  }
  const std::int32_t level0 = levels[base];
  const std::int8_t type0 = types[base];
  std::int32_t maximum = level0;
  bool uniform = true;
  for (int ox = 0; ox < 2; ++ox) {
    for (int oy = 0; oy < 3; ++oy) {
      for (int oz = 0; oz < 2; ++oz) {
        const std::uint64_t key = selection::center_key(base, grid, ox, oy, oz);
        const std::int32_t level = levels[key];
        maximum = arith::max_i32(maximum, level);
        // One differing level or type is enough to clear `uniform`, but the loop goes on because
        // the maximum needs all twelve levels.
        uniform = uniform && level == level0 && types[key] == type0;
      }
    }
  }
  out.maximum = maximum;
  // A result of 0 also arises when all twelve centres agree on type 0, so it does not by itself
  // prove that they differ.
  out.uniform_type = uniform ? type0 : std::int8_t{0};
  return true;
}

}  // namespace VH_UNIT::aquifer::material
