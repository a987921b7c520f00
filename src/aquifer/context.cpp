// Aquifer context blocks: size, build and validation, and the whole-cell preparation that reads
// its centres from a block instead of the per-call location arrays. AVX2 unit
// aquifer_context_avx2; the general loop is the prepare loop of the cell kernels with the block
// as its source of centres.
//
// The host may write its buffer at any time, also while a call reads it. Every field that bounds
// a read (the header's count and part addresses, the keys of an entry) is therefore loaded once,
// checked, and only the checked copy is used; the other fields only change results. All
// arithmetic on offsets and distances wraps.
#include <cstdint>

#include "aquifer/cell_impl.hpp"
#include "aquifer/context.hpp"
#include "core/lanes_impl.hpp"
#include "vornhalite/exports.hpp"
#include "aquifer/context_kernels.hpp"

namespace VH_UNIT::aquifer::context {

using vornhalite::aquifer::AquiferContext;
using vornhalite::aquifer::AquiferContextEntry;
using vornhalite::aquifer::AquiferContextView;
using vornhalite::aquifer::AquiferSearch;
using vornhalite::aquifer::ColumnRanks;
using vornhalite::aquifer::GridRegion;
using vornhalite::aquifer::center_count;
using vornhalite::aquifer::context_entry_bytes;
using vornhalite::aquifer::context_header_bytes;
using vornhalite::aquifer::context_max_count;

namespace {

using W = core::lanes::Avx2;

// Base coordinates of a cell lie within this bound, so that no block coordinate and no grid
// arithmetic of the cell leaves the int range.
constexpr std::int32_t coordinate_limit = 1073676287;

// One load of host memory that may change under us: the compiler may neither repeat it nor
// split it.
template <class T>
inline T load_once(const T* p) {
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}

inline std::int32_t i32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

inline bool within_limit(std::int32_t v) { return v >= -coordinate_limit && v <= coordinate_limit; }

// The header as stored, read field by field once (no check).
inline AquiferContextView read_view(const void* memory) {
  const auto* h = static_cast<const AquiferContext*>(memory);
  AquiferContextView v;
  v.count = load_once(&h->count);
  v.grid.min_x = load_once(&h->min_x);
  v.grid.min_y = load_once(&h->min_y);
  v.grid.min_z = load_once(&h->min_z);
  v.grid.size_x = load_once(&h->size_x);
  v.grid.size_z = load_once(&h->size_z);
  v.flags = load_once(&h->flags);
  v.entries = reinterpret_cast<const AquiferContextEntry*>(
      static_cast<std::uintptr_t>(load_once(&h->entries)));
  v.levels = reinterpret_cast<const std::int32_t*>(
      static_cast<std::uintptr_t>(load_once(&h->levels)));
  v.types = reinterpret_cast<const std::int8_t*>(
      static_cast<std::uintptr_t>(load_once(&h->types)));
  return v;
}

// --- Tiles ------------------------------------------------------------------------------------

// Rows of a 4 x 4 x 8 tile that share one grid y, counted from the top row.
struct Band {
  std::uint64_t start;
  std::uint64_t count;
  std::int32_t grid_y;
};

// At most two bands: 8 rows never span more than two 12-row grid cells.
inline int tile_bands(std::int32_t top_y, Band* bands) {
  int n = 0;
  std::uint64_t row = 0;
  while (row < 8) {
    const std::int64_t y = std::int64_t{top_y} - static_cast<std::int64_t>(row);
    const std::int64_t gy = arith::floor_div(y + 1, std::int64_t{12});
    std::uint64_t rows = static_cast<std::uint64_t>(y - 12 * gy + 2);
    if (rows > 8 - row) rows = 8 - row;
    bands[n++] = Band{row, rows, static_cast<std::int32_t>(gy)};
    row += rows;
  }
  return n;
}

inline bool one_grid_column(std::int32_t base_x, std::int32_t base_z) {
  return selection::grid_x_of(base_x) == selection::grid_x_of(arith::add(base_x, 3)) &&
         selection::grid_z_of(base_z) == selection::grid_z_of(arith::add(base_z, 3));
}

// The entry of a tile band: present and uniform in water or lava.
inline const AquiferContextEntry* uniform_entry(const AquiferContextView& ctx, std::int32_t gx,
                                                std::int32_t gy, std::int32_t gz,
                                                std::int32_t& level, std::int8_t& fluid) {
  const AquiferContextEntry* e = aquifer_context_entry(ctx, gx, gy, gz);
  if (e == nullptr) return nullptr;
  fluid = load_once(&e->uniform_type);
  if (fluid != 2 && fluid != 3) return nullptr;
  level = load_once(&e->maximum);
  return e;
}

// Bit j set when block j of a 16-block row is solid (density > 0; NaN is not).
inline unsigned solid_row(const double* density) {
  const W::F zero = W::zero();
  unsigned m = 0;
  for (int q = 0; q < 4; ++q) {
    m |= W::mask_bits(W::greater(W::load(density + 4 * q), zero)) << (4 * q);
  }
  return m;
}

// What a tile row writes before any distance is formed: 0 for an all-solid row, the global lava,
// plain air out of reach of the band's level; `distances` false when none of these decides.
struct RowStart {
  unsigned solid;
  bool distances;
  std::int8_t value;
};

inline RowStart row_start(const double* density, std::int32_t y, std::int32_t global_level,
                          std::int8_t global_type, std::int32_t level) {
  RowStart r{solid_row(density), false, 0};
  if (r.solid == 0xFFFFu) return r;
  std::uint8_t g = 0;
  material::global_material_inline(y, global_level, global_type, g);
  if (g == 3) {
    r.value = 3;
  } else if (std::int64_t{y} >= std::int64_t{level} + 5) {
    r.value = 1;
  } else {
    r.distances = true;
  }
  return r;
}

inline void store_row(std::int8_t* out, W::I8x16 values, unsigned solid) {
  W::store_i8x16(out, W::and_not_i8x16(W::mask_i8x16(solid), values));
}

// Writes the row when its start decides it (all solid, or one value for the whole row) and
// returns true; false when the row needs the distances.
inline bool store_decided_row(const RowStart& start, std::int8_t* out) {
  if (start.solid == 0xFFFFu) {
    W::store_i8x16(out, W::zero_i8x16());
    return true;
  }
  if (!start.distances) {
    store_row(out, W::set1_i8x16(start.value), start.solid);
    return true;
  }
  return false;
}

// The fluid of a row under the band's uniform entry, with the update flag where the two nearest
// squared distances differ by less than 45 (similarity >= -0.76).
inline W::I8x16 row_values(std::int32_t y, std::int32_t level, std::int8_t fluid,
                           W::I8x16 near) {
  const std::int8_t base = std::int64_t{y} >= std::int64_t{level} ? std::int8_t{1} : fluid;
  return W::or_i8x16(W::set1_i8x16(base), W::and_i8x16(near, W::set1_i8x16(4)));
}

// 16-bit lanes, lane x * 4 + z: per centre the horizontal squared distance and the vertical
// offset from the top row (per lane, so that the boundary tile can take each lane's own entry).
struct ShortGroup {
  W::I16x16 horizontal[center_count];
  W::I16x16 dy[center_count];
  std::uint64_t start;
  std::uint64_t count;
  std::int32_t level;
  std::int8_t fluid;
};

// 32-bit lanes: horizontal[p] covers x = 2p and 2p + 1, lane (x - 2p) * 4 + z.
struct WideGroup {
  W::I32x8 horizontal[2][center_count];
  std::int32_t dy[center_count];
  std::uint64_t start;
  std::uint64_t count;
  std::int32_t level;
  std::int8_t fluid;
};

inline void write_short_rows(const ShortGroup* groups, int bands, std::int32_t top_y,
                             std::int32_t global_level, std::int8_t global_type,
                             const double* density, std::int8_t* materials) {
  for (int b = 0; b < bands; ++b) {
    const ShortGroup& g = groups[b];
    for (std::uint64_t row = g.start; row < g.start + g.count; ++row) {
      const std::int32_t y = arith::sub(top_y, static_cast<std::int32_t>(row));
      const RowStart start = row_start(density + 16 * row, y, global_level, global_type, g.level);
      std::int8_t* out = materials + 16 * row;
      if (store_decided_row(start, out)) continue;
      const W::I16x16 r = W::set1_i16x16(static_cast<std::int16_t>(row));
      W::I16x16 first = W::set1_i16x16(INT16_MAX);
      W::I16x16 second = first;
      for (int i = 0; i < center_count; ++i) {
        const W::I16x16 v = W::add_i16x16(g.dy[i], r);
        const W::I16x16 d = W::add_i16x16(g.horizontal[i], W::mul_low_i16x16(v, v));
        second = W::min_i16x16(second, W::max_i16x16(first, d));
        first = W::min_i16x16(first, d);
      }
      const W::I16x16 near =
          W::greater_i16x16(W::set1_i16x16(45), W::sub_i16x16(second, first));
      store_row(out, row_values(y, g.level, g.fluid, W::narrow_i8x16(near)), start.solid);
    }
  }
}

inline void write_wide_rows(const WideGroup* groups, int bands, std::int32_t top_y,
                            std::int32_t global_level, std::int8_t global_type,
                            const double* density, std::int8_t* materials) {
  for (int b = 0; b < bands; ++b) {
    const WideGroup& g = groups[b];
    for (std::uint64_t row = g.start; row < g.start + g.count; ++row) {
      const std::int32_t y = arith::sub(top_y, static_cast<std::int32_t>(row));
      const RowStart start = row_start(density + 16 * row, y, global_level, global_type, g.level);
      std::int8_t* out = materials + 16 * row;
      if (store_decided_row(start, out)) continue;
      W::I32x8 first[2], second[2];
      first[0] = first[1] = second[0] = second[1] = W::set1_i32x8(INT32_MAX);
      for (int i = 0; i < center_count; ++i) {
        const std::int32_t v = arith::add(g.dy[i], static_cast<std::int32_t>(row));
        const W::I32x8 vertical = W::set1_i32x8(arith::mul(v, v));
        for (int p = 0; p < 2; ++p) {
          const W::I32x8 d = W::add_i32x8(g.horizontal[p][i], vertical);
          second[p] = W::min_i32x8(second[p], W::max_i32x8(first[p], d));
          first[p] = W::min_i32x8(first[p], d);
        }
      }
      const W::I32x8 limit = W::set1_i32x8(45);
      const unsigned low = W::mask_bits_i32x8(
          W::greater_i32x8(limit, W::sub_i32x8(second[0], first[0])));
      const unsigned high = W::mask_bits_i32x8(
          W::greater_i32x8(limit, W::sub_i32x8(second[1], first[1])));
      store_row(out, row_values(y, g.level, g.fluid, W::mask_i8x16(low | (high << 8))),
                start.solid);
    }
  }
}

// --- The general loop's source of centres ------------------------------------------------------

// The 8-row ranking window of a column from block (x, y, z) down, straight from the entry of its
// grid cell (grid y `gy`): the rank keys of the window built from aquifer_context_search, with
// the 12 centres in two 8-lane vectors. False when a key of the entry is not below the count.
inline bool context_window(const AquiferContextView& ctx, const AquiferContextEntry& e,
                           std::int32_t gy, std::int32_t x, std::int32_t y, std::int32_t z,
                           ColumnRanks& ranks) {
  for (int i = 0; i < center_count; ++i) {
    const std::uint16_t key = load_once(&e.indices[i]);
    if (key >= ctx.count) return false;
    ranks.indices[i] = key;
  }
  const std::int32_t gx = selection::grid_x_of(x);
  const std::int32_t gz = selection::grid_z_of(z);
  const W::I32x8 rx = W::set1_i32x8(arith::sub(x, arith::mul(16, gx)));
  const W::I32x8 ry = W::set1_i32x8(arith::sub(y, arith::mul(12, gy)));
  const W::I32x8 rz = W::set1_i32x8(arith::sub(z, arith::mul(16, gz)));
  // Sites 0..7 and 8..11 (the upper four lanes of the second vector are unused).
  alignas(32) std::int32_t base[16];
  alignas(32) std::int32_t step[16];
  const W::I32x8 site_codes[2] = {W::setr_i32x8(11, 10, 9, 8, 7, 6, 5, 4),
                                  W::setr_i32x8(3, 2, 1, 0, 0, 0, 0, 0)};
  for (int half = 0; half < 2; ++half) {
    const int at = 8 * half;
    const W::I32x8 ox = half == 0 ? W::load_widen_i16(e.ox) : W::load_widen_i16_low4(e.ox + 8);
    const W::I32x8 oy = half == 0 ? W::load_widen_i16(e.oy) : W::load_widen_i16_low4(e.oy + 8);
    const W::I32x8 oz = half == 0 ? W::load_widen_i16(e.oz) : W::load_widen_i16_low4(e.oz + 8);
    const W::I32x8 dx = W::sub_i32x8(ox, rx);
    const W::I32x8 dy = W::sub_i32x8(oy, ry);
    const W::I32x8 dz = W::sub_i32x8(oz, rz);
    const W::I32x8 d = W::add_i32x8(
        W::mul_low_i32x8(dy, dy),
        W::add_i32x8(W::mul_low_i32x8(dx, dx), W::mul_low_i32x8(dz, dz)));
    W::store_i32x8_aligned(base + at, W::or_i32x8(W::shift_left_i32x8<4>(d), site_codes[half]));
    W::store_i32x8_aligned(step + at, W::shift_left_i32x8<5>(dy));
  }
  selection::rank_window_rows(
      [&](int site) { return selection::RankTerms{base[site], step[site]}; }, ranks);
  ranks.grid_y = gy;
  ranks.top = y;
  return true;
}

struct ContextCentres {
  const AquiferContextView* ctx;

  struct Cell {
    std::int32_t maximum;
    std::int8_t uniform_type;
    const AquiferContextEntry* entry;
  };

  bool lookup(std::int32_t gx, std::int32_t gy, std::int32_t gz, Cell& out) const {
    const AquiferContextEntry* e = aquifer_context_entry(*ctx, gx, gy, gz);
    if (e == nullptr) return false;
    out.entry = e;
    out.maximum = load_once(&e->maximum);
    out.uniform_type = load_once(&e->uniform_type);
    return true;
  }
  bool search(const Cell& cell, std::int32_t, std::int32_t gy, std::int32_t, std::int32_t x,
              std::int32_t y, std::int32_t z, AquiferSearch& out) const {
    return aquifer_context_search(*ctx, *cell.entry, gy, x, y, z, out);
  }
  bool window(const Cell& cell, std::int32_t gy, std::int32_t x, std::int32_t y, std::int32_t z,
              ColumnRanks& ranks) const {
    return context_window(*ctx, *cell.entry, gy, x, y, z, ranks);
  }
};

// Kept out of line so that the stack of a call is the larger of the loop's and a tile's frame.
__attribute__((noinline)) bool general_loop(const AquiferContextView& ctx, const double* density,
                                            std::int64_t* candidates, std::int32_t global_level,
                                            std::int8_t global_type, std::int32_t base_x,
                                            std::int32_t base_y, std::int32_t base_z,
                                            std::uint64_t width, std::uint64_t height,
                                            std::int32_t* deferred, std::int8_t* materials,
                                            std::uint64_t& deferred_count) {
  ContextCentres centres{&ctx};
  return cell::prepare_general<true>(centres, ctx.levels, ctx.types, density, candidates,
                                     global_level, global_type, base_x, base_y, base_z, width,
                                     height, deferred, width * width * height, materials,
                                     deferred_count);
}

// Out of line as well: the tiles' records and the general loop's tables never share a frame.
__attribute__((noinline)) bool tile_shortcut(const AquiferContextView& ctx,
                                             std::int32_t global_level, std::int8_t global_type,
                                             std::int32_t base_x, std::int32_t base_y,
                                             std::int32_t base_z, const double* density,
                                             std::int8_t* materials) {
  return try_context_uniform_tile(ctx, global_level, global_type, base_x, base_y, base_z,
                                  density, materials);
}

// The argument checks of the prepare export.
inline bool cell_arguments(std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                           std::uint64_t width, std::uint64_t height) {
  if (width < 1 || width > 32 || height < 1 || height > 1024) return false;
  if (width * width * height > cell::max_cell_blocks) return false;
  return within_limit(base_x) && within_limit(base_y) && within_limit(base_z);
}

// Top-row lava: every row below is lava too; the block is not read.
inline bool lava_cell(const double* density, std::int32_t global_level, std::int8_t global_type,
                      std::int32_t base_y, std::uint64_t width, std::uint64_t height,
                      std::int8_t* materials) {
  const std::int32_t top_y = i32(std::int64_t{base_y} + static_cast<std::int64_t>(height) - 1);
  std::uint8_t g = 0;
  if (!material::global_material_inline(top_y, global_level, global_type, g) || g != 3) {
    return false;
  }
  cell::fill_open_blocks(density, materials, width * width * height, 3);
  return true;
}

}  // namespace

// --- Size, build, validation ------------------------------------------------------------------

std::uint64_t aquifer_context_size(std::uint64_t count) noexcept {
  if (count < 1 || count > context_max_count) return 0;
  return context_header_bytes + 109 * count;
}

bool aquifer_context_init(void* memory, std::uint64_t capacity, const std::int16_t* locations,
                          std::uint64_t count, const std::int32_t* levels,
                          const std::int8_t* types, std::int32_t min_x, std::int32_t min_y,
                          std::int32_t min_z, std::int32_t sx, std::int32_t sz) noexcept {
  const std::uint64_t size = aquifer_context_size(count);
  // Every check before the first write.
  if (size == 0 || capacity < size || sx < 2 || sz < 2 ||
      count < static_cast<std::uint64_t>(sx) || count < static_cast<std::uint64_t>(sz)) {
    return false;
  }
  auto* block = static_cast<std::uint8_t*>(memory);
  std::uint8_t* entries = block + context_header_bytes;
  std::uint8_t* level_copy = entries + context_entry_bytes * count;
  std::uint8_t* type_copy = level_copy + 4 * count;
  __builtin_memcpy(level_copy, levels, 4 * count);
  __builtin_memcpy(type_copy, types, count);

  const auto usx = static_cast<std::uint64_t>(sx);
  const auto usz = static_cast<std::uint64_t>(sz);
  constexpr std::uint64_t valid_offset = offsetof(AquiferContextEntry, valid);
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint8_t* e = entries + context_entry_bytes * k;
    e[valid_offset] = 0;
    const std::uint64_t lx = k % usx;
    const std::uint64_t lz = (k / usx) % usz;
    const std::uint64_t ly = k / (usx * usz);
    if (ly < 1 || lx + 1 >= usx || lz + 1 >= usz ||
        ((ly + 1) * usz + lz + 1) * usx + lx + 1 >= count) {
      continue;
    }
    AquiferContextEntry entry;
    const std::uint64_t key0 = ((ly - 1) * usz + lz) * usx + lx;
    const std::int32_t level0 = levels[key0];
    const std::int8_t type0 = types[key0];
    std::int32_t maximum = level0;
    bool uniform = true;
    for (int ox = 0; ox < 2; ++ox) {
      for (int oy = 0; oy < 3; ++oy) {
        for (int oz = 0; oz < 2; ++oz) {
          const int order = ox * 6 + oy * 2 + oz;
          const std::uint64_t key =
              ((ly - 1 + static_cast<std::uint64_t>(oy)) * usz + lz + static_cast<std::uint64_t>(oz)) *
                  usx +
              lx + static_cast<std::uint64_t>(ox);
          const std::uint32_t code = static_cast<std::uint16_t>(locations[key]);
          entry.ox[order] = static_cast<std::int16_t>((code >> 8) + 16u * static_cast<unsigned>(ox));
          entry.oy[order] = static_cast<std::int16_t>(static_cast<int>((code >> 4) & 15u) + 12 * oy - 12);
          entry.oz[order] = static_cast<std::int16_t>((code & 15u) + 16u * static_cast<unsigned>(oz));
          entry.indices[order] = static_cast<std::uint16_t>(key);
          maximum = arith::max_i32(maximum, levels[key]);
          uniform = uniform && levels[key] == level0 && types[key] == type0;
        }
      }
    }
    entry.maximum = maximum;
    entry.uniform_type = uniform ? type0 : std::int8_t{0};
    // Everything up to the valid byte, then the valid byte; the padding is never written.
    __builtin_memcpy(e, &entry, valid_offset);
    e[valid_offset] = 1;
  }

  std::uint32_t flags = vornhalite::aquifer::context_short_safe;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (locations[i] < 0) flags = 0;
  }
  // The header last, as one record.
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  AquiferContext header;
  header.magic = vornhalite::aquifer::aquifer_context_magic;
  header.count = count;
  header.min_x = min_x;
  header.min_y = min_y;
  header.min_z = min_z;
  header.size_x = sx;
  header.size_z = sz;
  header.flags = flags;
  header.entries = address + context_header_bytes;
  header.levels = address + context_header_bytes + context_entry_bytes * count;
  header.types = address + context_header_bytes + 108 * count;
  __builtin_memcpy(block, &header, sizeof header);
  return true;
}

bool aquifer_context_view(const void* memory, std::uint64_t capacity,
                          AquiferContextView& view) noexcept {
  if (capacity < context_header_bytes) return false;
  const auto* h = static_cast<const AquiferContext*>(memory);
  if (load_once(&h->magic) != vornhalite::aquifer::aquifer_context_magic) return false;
  const std::uint64_t count = load_once(&h->count);
  if (count < 1 || count > context_max_count) return false;
  const std::uint32_t flags = load_once(&h->flags);
  if (flags > 1) return false;
  if (aquifer_context_size(count) > capacity) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  const std::uint64_t entries = load_once(&h->entries);
  if (entries != address + context_header_bytes) return false;
  const std::uint64_t levels = load_once(&h->levels);
  if (levels != address + context_header_bytes + context_entry_bytes * count) return false;
  const std::uint64_t types = load_once(&h->types);
  if (types != address + context_header_bytes + 108 * count) return false;
  view.count = count;
  view.flags = flags;
  view.grid.min_x = load_once(&h->min_x);
  view.grid.min_y = load_once(&h->min_y);
  view.grid.min_z = load_once(&h->min_z);
  view.grid.size_x = load_once(&h->size_x);
  view.grid.size_z = load_once(&h->size_z);
  view.entries = reinterpret_cast<const AquiferContextEntry*>(static_cast<std::uintptr_t>(entries));
  view.levels = reinterpret_cast<const std::int32_t*>(static_cast<std::uintptr_t>(levels));
  view.types = reinterpret_cast<const std::int8_t*>(static_cast<std::uintptr_t>(types));
  return true;
}

// --- Lookups ----------------------------------------------------------------------------------

const AquiferContextEntry* aquifer_context_entry(const AquiferContextView& ctx, std::int32_t gx,
                                                 std::int32_t gy, std::int32_t gz) noexcept {
  const std::int64_t lx = std::int64_t{gx} - ctx.grid.min_x;
  const std::int64_t ly = std::int64_t{gy} - ctx.grid.min_y;
  const std::int64_t lz = std::int64_t{gz} - ctx.grid.min_z;
  if (lx < 0 || !(lx + 1 < ctx.grid.size_x) || lz < 0 || !(lz + 1 < ctx.grid.size_z) || ly < 1) {
    return nullptr;
  }
  // All three are non-negative and the sizes positive here, so the key is at least each of
  // ly, size_z and size_x (and their product): when one of them exceeds the largest count the
  // key does too. Otherwise every factor is below 2^13 and the key is formed exactly in 64 bits;
  // no size the host wrote can wrap it below the count.
  const auto sx = static_cast<std::uint64_t>(ctx.grid.size_x);
  const auto sz = static_cast<std::uint64_t>(ctx.grid.size_z);
  const auto uly = static_cast<std::uint64_t>(ly);
  if (uly > context_max_count || sx > context_max_count || sz > context_max_count) return nullptr;
  const std::uint64_t key = (uly * sz + static_cast<std::uint64_t>(lz)) * sx +
                            static_cast<std::uint64_t>(lx);
  if (!(key < ctx.count)) return nullptr;
  const AquiferContextEntry* e = ctx.entries + key;
  return load_once(&e->valid) != 0 ? e : nullptr;
}

bool aquifer_context_search(const AquiferContextView& ctx, const AquiferContextEntry& entry,
                            std::int32_t gy, std::int32_t x, std::int32_t y, std::int32_t z,
                            AquiferSearch& out) noexcept {
  const std::int32_t gx = selection::grid_x_of(x);
  const std::int32_t gz = selection::grid_z_of(z);
  const std::int32_t rx = arith::sub(x, arith::mul(16, gx));
  const std::int32_t ry = arith::sub(y, arith::mul(12, gy));
  const std::int32_t rz = arith::sub(z, arith::mul(16, gz));
  for (int i = 0; i < center_count; ++i) {
    const std::uint16_t key = load_once(&entry.indices[i]);
    if (key >= ctx.count) return false;
    out.indices[i] = key;
  }
  for (int i = 0; i < center_count; ++i) {
    const std::int32_t dx = arith::sub(entry.ox[i], rx);
    const std::int32_t dy = arith::sub(entry.oy[i], ry);
    const std::int32_t dz = arith::sub(entry.oz[i], rz);
    out.distances[i] =
        arith::add(arith::mul(dy, dy), arith::add(arith::mul(dx, dx), arith::mul(dz, dz)));
    out.delta_y[i] = dy;
    out.delta_z[i] = dz;
  }
  out.grid_y = gy;
  out.grid_z = gz;
  out.y = y;
  return true;
}

// --- Tiles ------------------------------------------------------------------------------------

bool try_context_short_tile(const AquiferContextView& ctx, std::int32_t global_level,
                            std::int8_t global_type, std::int32_t base_x, std::int32_t base_y,
                            std::int32_t base_z, const double* density,
                            std::int8_t* materials) noexcept {
  if (!material::valid_global_type(global_type)) return false;
  if ((ctx.flags & vornhalite::aquifer::context_short_safe) == 0) return false;
  if (!one_grid_column(base_x, base_z)) return false;
  const std::int32_t gx = selection::grid_x_of(base_x);
  const std::int32_t gz = selection::grid_z_of(base_z);
  const std::int32_t top_y = arith::add(base_y, 7);
  Band bands[2];
  const int n = tile_bands(top_y, bands);
  ShortGroup groups[2];
  const W::I16x16 lanes = W::index_i16x16();
  const W::I16x16 xs = W::shift_right_i16x16<2>(lanes);
  const W::I16x16 zs = W::and_i16x16(lanes, W::set1_i16x16(3));
  for (int b = 0; b < n; ++b) {
    ShortGroup& g = groups[b];
    const std::int32_t gy = bands[b].grid_y;
    const AquiferContextEntry* e = uniform_entry(ctx, gx, gy, gz, g.level, g.fluid);
    if (e == nullptr) return false;
    g.start = bands[b].start;
    g.count = bands[b].count;
    const std::int32_t cx = arith::sub(arith::mul(16, gx), base_x);
    const std::int32_t cy = arith::sub(arith::mul(12, gy), top_y);
    const std::int32_t cz = arith::sub(arith::mul(16, gz), base_z);
    for (int i = 0; i < center_count; ++i) {
      const W::I16x16 dx = W::sub_i16x16(
          W::set1_i16x16(static_cast<std::int16_t>(arith::add(cx, e->ox[i]))), xs);
      const W::I16x16 dz = W::sub_i16x16(
          W::set1_i16x16(static_cast<std::int16_t>(arith::add(cz, e->oz[i]))), zs);
      g.horizontal[i] = W::add_i16x16(W::mul_low_i16x16(dx, dx), W::mul_low_i16x16(dz, dz));
      g.dy[i] = W::set1_i16x16(static_cast<std::int16_t>(arith::add(cy, e->oy[i])));
    }
  }
  write_short_rows(groups, n, top_y, global_level, global_type, density, materials);
  return true;
}

bool try_context_short_boundary_tile(const AquiferContextView& ctx, std::int32_t global_level,
                                     std::int8_t global_type, std::int32_t base_x,
                                     std::int32_t base_y, std::int32_t base_z,
                                     const double* density, std::int8_t* materials) noexcept {
  if (!material::valid_global_type(global_type)) return false;
  if ((ctx.flags & vornhalite::aquifer::context_short_safe) == 0) return false;
  const std::int32_t top_y = arith::add(base_y, 7);
  std::int32_t lane_gx[4], lane_gz[4];
  for (int i = 0; i < 4; ++i) {
    lane_gx[i] = selection::grid_x_of(arith::add(base_x, i));
    lane_gz[i] = selection::grid_z_of(arith::add(base_z, i));
  }
  Band bands[2];
  const int n = tile_bands(top_y, bands);
  ShortGroup groups[2];
  for (int b = 0; b < n; ++b) {
    ShortGroup& g = groups[b];
    const std::int32_t gy = bands[b].grid_y;
    if (uniform_entry(ctx, lane_gx[0], gy, lane_gz[0], g.level, g.fluid) == nullptr) return false;
    g.start = bands[b].start;
    g.count = bands[b].count;
    const std::int32_t cy = arith::sub(arith::mul(12, gy), top_y);
    alignas(32) std::int16_t horizontal[center_count][16];
    alignas(32) std::int16_t vertical[center_count][16];
    for (int xi = 0; xi < 4; ++xi) {
      for (int zi = 0; zi < 4; ++zi) {
        const int lane = xi * 4 + zi;
        std::int32_t level;
        std::int8_t fluid;
        const AquiferContextEntry* e =
            uniform_entry(ctx, lane_gx[xi], gy, lane_gz[zi], level, fluid);
        if (e == nullptr || level != g.level || fluid != g.fluid) return false;
        const std::int32_t cx = arith::sub(arith::sub(arith::mul(16, lane_gx[xi]), base_x), xi);
        const std::int32_t cz = arith::sub(arith::sub(arith::mul(16, lane_gz[zi]), base_z), zi);
        for (int i = 0; i < center_count; ++i) {
          const std::int32_t dx = arith::add(cx, e->ox[i]);
          const std::int32_t dz = arith::add(cz, e->oz[i]);
          horizontal[i][lane] =
              static_cast<std::int16_t>(arith::add(arith::mul(dx, dx), arith::mul(dz, dz)));
          vertical[i][lane] = static_cast<std::int16_t>(arith::add(cy, e->oy[i]));
        }
      }
    }
    for (int i = 0; i < center_count; ++i) {
      g.horizontal[i] = W::load_i16x16_aligned(horizontal[i]);
      g.dy[i] = W::load_i16x16_aligned(vertical[i]);
    }
  }
  write_short_rows(groups, n, top_y, global_level, global_type, density, materials);
  return true;
}

bool try_context_uniform_tile_wide(const AquiferContextView& ctx, std::int32_t global_level,
                                   std::int8_t global_type, std::int32_t base_x,
                                   std::int32_t base_y, std::int32_t base_z,
                                   const double* density, std::int8_t* materials) noexcept {
  if (!material::valid_global_type(global_type)) return false;
  if (!one_grid_column(base_x, base_z)) return false;
  const std::int32_t gx = selection::grid_x_of(base_x);
  const std::int32_t gz = selection::grid_z_of(base_z);
  const std::int32_t top_y = arith::add(base_y, 7);
  Band bands[2];
  const int n = tile_bands(top_y, bands);
  WideGroup groups[2];
  const W::I32x8 zs = W::setr_i32x8(0, 1, 2, 3, 0, 1, 2, 3);
  const W::I32x8 pair = W::setr_i32x8(0, 0, 0, 0, 1, 1, 1, 1);
  for (int b = 0; b < n; ++b) {
    WideGroup& g = groups[b];
    const std::int32_t gy = bands[b].grid_y;
    const AquiferContextEntry* e = uniform_entry(ctx, gx, gy, gz, g.level, g.fluid);
    if (e == nullptr) return false;
    g.start = bands[b].start;
    g.count = bands[b].count;
    const std::int32_t cx = arith::sub(arith::mul(16, gx), base_x);
    const std::int32_t cy = arith::sub(arith::mul(12, gy), top_y);
    const std::int32_t cz = arith::sub(arith::mul(16, gz), base_z);
    for (int i = 0; i < center_count; ++i) {
      const W::I32x8 dz = W::sub_i32x8(W::set1_i32x8(arith::add(cz, e->oz[i])), zs);
      const W::I32x8 dz2 = W::mul_low_i32x8(dz, dz);
      for (int p = 0; p < 2; ++p) {
        const W::I32x8 xs = W::add_i32x8(pair, W::set1_i32x8(2 * p));
        const W::I32x8 dx = W::sub_i32x8(W::set1_i32x8(arith::add(cx, e->ox[i])), xs);
        g.horizontal[p][i] = W::add_i32x8(W::mul_low_i32x8(dx, dx), dz2);
      }
      g.dy[i] = arith::add(cy, e->oy[i]);
    }
  }
  write_wide_rows(groups, n, top_y, global_level, global_type, density, materials);
  return true;
}

bool try_context_uniform_tile(const AquiferContextView& ctx, std::int32_t global_level,
                              std::int8_t global_type, std::int32_t base_x, std::int32_t base_y,
                              std::int32_t base_z, const double* density,
                              std::int8_t* materials) noexcept {
  if ((ctx.flags & vornhalite::aquifer::context_short_safe) == 0) {
    return try_context_uniform_tile_wide(ctx, global_level, global_type, base_x, base_y, base_z,
                                         density, materials);
  }
  if (one_grid_column(base_x, base_z)) {
    return try_context_short_tile(ctx, global_level, global_type, base_x, base_y, base_z,
                                  density, materials);
  }
  return try_context_short_boundary_tile(ctx, global_level, global_type, base_x, base_y, base_z,
                                         density, materials);
}

// --- Preparation ------------------------------------------------------------------------------

bool prepare_aquifer_context(const AquiferContextView& ctx, const double* density,
                             std::int64_t* candidates, std::int32_t global_level,
                             std::int8_t global_type, std::int32_t base_x, std::int32_t base_y,
                             std::int32_t base_z, std::uint64_t width, std::uint64_t height,
                             std::int32_t* deferred, std::int8_t* materials,
                             std::uint64_t& deferred_count) noexcept {
  if (!material::valid_global_type(global_type)) return false;
  const std::uint64_t total = width * width * height;
  deferred_count = 0;
  if (lava_cell(density, global_level, global_type, base_y, width, height, materials)) return true;
  if (cell::all_solid_inline(density, total)) {
    __builtin_memset(materials, 0, total);
    return true;
  }
  // The air box reads the levels of the cell's grid box only, every key below the count.
  if (cell::avx2_air_box(ctx.levels, ctx.count, global_level, ctx.grid, base_x, base_y, base_z,
                         width, height)) {
    cell::fill_air_inline(density, materials, total);
    return true;
  }
  if (width == 4 && height == 8 &&
      tile_shortcut(ctx, global_level, global_type, base_x, base_y, base_z, density,
                               materials)) {
    return true;
  }
  return general_loop(ctx, density, candidates, global_level, global_type, base_x, base_y, base_z,
                      width, height, deferred, materials, deferred_count);
}

bool prepare_aquifer_context_general(const AquiferContextView& ctx, const double* density,
                                     std::int64_t* candidates, std::int32_t global_level,
                                     std::int8_t global_type, std::int32_t base_x,
                                     std::int32_t base_y, std::int32_t base_z,
                                     std::uint64_t width, std::uint64_t height,
                                     std::int32_t* deferred, std::int8_t* materials,
                                     std::uint64_t& deferred_count) noexcept {
  if (!material::valid_global_type(global_type)) return false;
  return general_loop(ctx, density, candidates, global_level, global_type, base_x, base_y, base_z,
                      width, height, deferred, materials, deferred_count);
}

}  // namespace VH_UNIT::aquifer::context

namespace {
namespace ctxk = VH_UNIT::aquifer::context;
constexpr std::uint64_t prepare_failed = ~std::uint64_t{0};
}  // namespace

extern "C" {

// 64 + 109 x count for count in 1..4096, else 0.
std::uint64_t vornhalite_aquifer_context_size(std::uint64_t count) {
  return ctxk::aquifer_context_size(count);
}

// Builds a block in memory[0 .. 64 + 109 x count); 1 on success, 0 (nothing written) when a check
// fails: count 1..4096, capacity >= the size, sx >= 2, sz >= 2, count >= sx, count >= sz.
int vornhalite_aquifer_context_init(void* memory, std::uint64_t capacity,
                                    const std::int16_t* locations, std::uint64_t count,
                                    const std::int32_t* levels, const std::int8_t* types,
                                    int min_x, int min_y, int min_z, int sx, int sz) {
  return ctxk::aquifer_context_init(memory, capacity, locations, count, levels, types, min_x,
                                    min_y, min_z, sx, sz)
             ? 1
             : 0;
}

// 1 when memory holds a block valid at this address within capacity bytes; reads nothing unless
// capacity >= 64, and at most the header.
int vornhalite_aquifer_context_validate(const void* memory, std::uint64_t capacity) {
  vornhalite::aquifer::AquiferContextView view;
  return ctxk::aquifer_context_view(memory, capacity, view) ? 1 : 0;
}

int vornhalite_aquifer_context_view(const void* memory, std::uint64_t capacity,
                                    vornhalite::aquifer::AquiferContextView* view) {
  return ctxk::aquifer_context_view(memory, capacity, *view) ? 1 : 0;
}

std::uint64_t vornhalite_aquifer_context_prepare_view(
    const vornhalite::aquifer::AquiferContextView* view, const double* density,
    std::int64_t* candidates, int global_level, std::int8_t global_type, int base_x, int base_y,
    int base_z, std::uint64_t width, std::uint64_t height, std::int32_t* deferred,
    std::int8_t* materials) {
  if (!ctxk::cell_arguments(base_x, base_y, base_z, width, height)) return prepare_failed;
  std::uint64_t count = 0;
  if (!ctxk::prepare_aquifer_context(*view, density, candidates, global_level, global_type,
                                     base_x, base_y, base_z, width, height, deferred, materials,
                                     count)) {
    return prepare_failed;
  }
  return count;
}

// Prepares one cell from a block that the caller has validated (it is not validated here): the
// number of deferred blocks, or all ones on failure.
std::uint64_t vornhalite_aquifer_context_prepare(const void* ctx, const double* density,
                                                 std::int64_t* candidates, int global_level,
                                                 std::int8_t global_type, int base_x,
                                                 int base_y, int base_z, std::uint64_t width,
                                                 std::uint64_t height, std::int32_t* deferred,
                                                 std::int8_t* materials) {
  if (!ctxk::cell_arguments(base_x, base_y, base_z, width, height)) return prepare_failed;
  if (!VH_UNIT::aquifer::material::valid_global_type(global_type)) return prepare_failed;
  // A cell under the global lava needs nothing of the block, not even its header.
  if (ctxk::lava_cell(density, global_level, global_type, base_y, width, height, materials)) {
    return 0;
  }
  const vornhalite::aquifer::AquiferContextView view = ctxk::read_view(ctx);
  std::uint64_t count = 0;
  if (!ctxk::prepare_aquifer_context(view, density, candidates, global_level, global_type,
                                     base_x, base_y, base_z, width, height, deferred, materials,
                                     count)) {
    return prepare_failed;
  }
  return count;
}

}  // extern "C"
