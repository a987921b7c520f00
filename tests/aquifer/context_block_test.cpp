// The aquifer context block: its size, the entries init builds (checked against the block's
// definition on seeded grids), what init and validate refuse, and that a refused init writes
// nothing and init never writes past the block or into padding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "aquifer/context_support.hpp"

namespace {

namespace ref = vh_test::aquifer_ref;
namespace ctx = vh_test::context;
using vornhalite::aquifer::AquiferContext;
using vornhalite::aquifer::AquiferContextEntry;

// Compares blocks that init writes into byte buffers with a second, scalar computation of the same
// entries. expected_entry derives one entry from a grid, and expect_block_as_defined holds a whole
// block against it byte by byte. Buffers are filled with kFill before init runs, so a byte that
// still holds it counts as not written; refusals, padding and the end of the block are judged that
// way. The last test damages one header field at a time, and each damaged block must first be
// rebuilt at its own address, because the header stores absolute addresses into the block.
constexpr unsigned char kFill = 0xCD;

TEST(AquiferContextBlock, SizeOfABlock) {
  VH_REQUIRE_AVX2();
  // A block takes 64 + 109 * count bytes: the header, then 104 bytes of entry, 4 of level and 1 of
  // type per key. So 2 keys give 64 + 218 = 282. Size 0 is the answer for a count outside 1..4096.
  const struct {
    std::uint64_t count, size;
  } cases[] = {{0, 0}, {1, 173}, {2, 282}, {4096, 446528}, {4097, 0}, {~std::uint64_t{0}, 0},
               {std::uint64_t{1} << 32, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(vornhalite_aquifer_context_size(c.count), c.size) << c.count;
  }
}

// The entry of key k as the block format defines it.
struct Expected {
  // While this is false the arrays below stay uninitialised, so a caller must test it before
  // reading them.
  bool valid = false;
  std::int16_t ox[12], oy[12], oz[12];
  std::uint16_t indices[12];
  std::int32_t maximum = 0;
  std::int8_t uniform = 0;
};

// Splits k into local x, z and y, with x running fastest and y slowest, then walks the 2 x 3 x 2
// neighbouring keys. It takes no part of its result from the library, which keeps the comparison
// independent.
Expected expected_entry(const ref::World& w, std::size_t k) {
  Expected e;
  const std::int64_t n = static_cast<std::int64_t>(w.packed.size());
  const std::int64_t sx = w.size_x, sz = w.size_z;
  const std::int64_t key = static_cast<std::int64_t>(k);
  const std::int64_t lx = key % sx, lz = (key / sx) % sz, ly = key / (sx * sz);
  // The neighbourhood reaches one cell up in x and z and one layer both down and up. Testing the
  // far corner's key covers the last layer: in a 2 x 2 grid of 12 keys, key 4 has its corner at 11
  // and passes, while key 8 has it at 15 and fails.
  if (ly < 1 || lx + 1 >= sx || lz + 1 >= sz || ((ly + 1) * sz + lz + 1) * sx + lx + 1 >= n) {
    return e;
  }
  e.valid = true;
  e.maximum = INT32_MIN;
  bool uniform = true;
  std::int64_t first = -1;
  for (int slot = 0; slot < 12; ++slot) {
    // x changes slowest and z fastest, so slots 0 to 5 share the cell's own x and slots 6 to 11
    // the next one. The order matters because entries are compared slot by slot.
    const int ox = slot / 6, oy = (slot / 2) % 3, oz = slot % 2;
    const std::int64_t nk = ((ly - 1 + oy) * sz + lz + oz) * sx + lx + ox;
    if (first < 0) first = nk;
    // Going through uint16_t stops a code with bit 15 set from being sign-extended, so its x
    // offset, the high byte, stays within 0..255.
    const unsigned code = static_cast<std::uint16_t>(w.packed[nk]);
    e.ox[slot] = static_cast<std::int16_t>((code >> 8) + 16 * ox);
    // Offsets are relative to the entry's own cell, and the lowest of the three layers is one
    // below it, hence the -12. A y nibble of 2 gives -10, 2 and 14 for the three layers.
    e.oy[slot] = static_cast<std::int16_t>(((code >> 4) & 15) + 12 * oy - 12);
    e.oz[slot] = static_cast<std::int16_t>((code & 15) + 16 * oz);
    e.indices[slot] = static_cast<std::uint16_t>(nk);
    e.maximum = std::max(e.maximum, w.levels[nk]);
    uniform = uniform && w.levels[nk] == w.levels[first] && w.types[nk] == w.types[first];
  }
  // 0 means not uniform. All twelve centres must agree in both level and type before the shared
  // type is reported.
  e.uniform = uniform ? w.types[first] : 0;
  return e;
}

// Builds the world's block in a larger buffer of fill bytes and checks every byte against the
// definition: header, entries, levels, types, untouched padding and invalid entries, and nothing
// written behind the block.
void expect_block_as_defined(const ref::World& w) {
  const std::size_t n = w.packed.size();
  const std::size_t size = ctx::block_size(n);
  // The 40 extra bytes are also passed as capacity, so init has room to overrun and the loop at
  // the end can notice it.
  std::vector<unsigned char> buffer(size + 40, kFill);
  ASSERT_EQ(vornhalite_aquifer_context_init(buffer.data(), buffer.size(), w.packed.data(), n,
                                            w.levels.data(), w.types.data(), w.min_x, w.min_y,
                                            w.min_z, w.size_x, w.size_z),
            1);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  // Copied out with memcpy so that the raw bytes are not read through a pointer of another type.
  AquiferContext h;
  std::memcpy(&h, buffer.data(), sizeof h);
  EXPECT_EQ(h.magic, 0x5648514354583031ull);
  const unsigned char magic_bytes[] = {0x31, 0x30, 0x58, 0x54, 0x43, 0x51, 0x48, 0x56};
  EXPECT_EQ(std::memcmp(buffer.data(), magic_bytes, 8), 0);
  EXPECT_EQ(h.count, n);
  EXPECT_EQ(h.min_x, w.min_x);
  EXPECT_EQ(h.min_y, w.min_y);
  EXPECT_EQ(h.min_z, w.min_z);
  EXPECT_EQ(h.size_x, w.size_x);
  EXPECT_EQ(h.size_z, w.size_z);
  // Flag bit 0 is set only if no code has bit 15 set, which means that every x offset is at most
  // 127.
  bool short_safe = true;
  for (std::int16_t code : w.packed) short_safe = short_safe && code >= 0;
  EXPECT_EQ(h.flags, short_safe ? 1u : 0u);
  // These three fields hold addresses, not offsets, so they are right only while the block stays
  // in this buffer.
  EXPECT_EQ(h.entries, address + 64);
  EXPECT_EQ(h.levels, address + 64 + 104 * n);
  EXPECT_EQ(h.types, address + 64 + 108 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char* raw = buffer.data() + 64 + 104 * k;
    AquiferContextEntry e;
    std::memcpy(&e, raw, sizeof e);
    const Expected x = expected_entry(w, k);
    ASSERT_EQ(e.valid, x.valid ? 1 : 0) << k;
    EXPECT_EQ(raw[102], kFill) << "padding of entry " << k;
    EXPECT_EQ(raw[103], kFill) << "padding of entry " << k;
    if (!x.valid) {
      // The offsets, keys, maximum and uniform type fill bytes 0 to 100: 96 + 4 + 1. Of an invalid
      // entry init writes only the valid byte behind them.
      for (int b = 0; b < 101; ++b) ASSERT_EQ(raw[b], kFill) << "invalid entry " << k;
      continue;
    }
    for (int s = 0; s < 12; ++s) {
      ASSERT_EQ(e.ox[s], x.ox[s]) << k << " " << s;
      ASSERT_EQ(e.oy[s], x.oy[s]) << k << " " << s;
      ASSERT_EQ(e.oz[s], x.oz[s]) << k << " " << s;
      ASSERT_EQ(e.indices[s], x.indices[s]) << k << " " << s;
    }
    EXPECT_EQ(e.maximum, x.maximum) << k;
    EXPECT_EQ(e.uniform_type, x.uniform) << k;
  }
  EXPECT_EQ(std::memcmp(buffer.data() + 64 + 104 * n, w.levels.data(), 4 * n), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 64 + 108 * n, w.types.data(), n), 0);
  for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kFill) << i;
}

TEST(AquiferContextBlock, InitBuildsEveryEntryAsDefined) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(0xC0DE);
  for (int i = 0; i < 150; ++i) {
    ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
    // Some grids with codes of bit 15 and x offsets past the grid cell.
    if (i % 3 == 0) s.world.packed[rng() % s.world.packed.size()] |= static_cast<std::int16_t>(0x8000);
    expect_block_as_defined(s.world);
    // A failed ASSERT in the helper returns only from the helper, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

// count should be a multiple of 4, one layer each. Code 0x0123 unpacks to x 1, y 2, z 3. With
// sizes of 2 only the key at local x 0 and z 0 of a layer can have a complete neighbourhood.
ref::World grid_2x2(std::size_t count) {
  ref::World w;
  w.size_x = 2;
  w.size_z = 2;
  w.packed.assign(count, 0x0123);
  w.levels.assign(count, 60);
  w.types.assign(count, 2);
  return w;
}

TEST(AquiferContextBlock, SmallGridsAndTheFieldsOfAnEntry) {
  VH_REQUIRE_AVX2();
  {  // Two layers: no key reaches ly = 1 with a complete neighbourhood.
    ref::World w = grid_2x2(4);
    ctx::Block b = ctx::make_block(w);
    ASSERT_TRUE(b.ok);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(b.entry(k).valid, 0) << k;
  }
  {  // Three layers: only entry 4 is valid, with its keys in centre order.
    ref::World w = grid_2x2(12);
    w.packed[1] = static_cast<std::int16_t>(0xF000);  // slot 6 of entry 4 is key 1
    ctx::Block b = ctx::make_block(w);
    ASSERT_TRUE(b.ok);
    const std::uint16_t keys[12] = {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11};
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(b.entry(k).valid, k == 4 ? 1 : 0) << k;
    for (int s = 0; s < 12; ++s) EXPECT_EQ(b.entry(4).indices[s], keys[s]) << s;
    // Key 1 has the high byte 0xF0, which is 240, plus 16 for the next cell in x. Read as a signed
    // byte it would give 0 instead.
    EXPECT_EQ(b.entry(4).ox[6], 256);
    EXPECT_EQ(b.entry(4).ox[0], 1);
    EXPECT_EQ(b.entry(4).oy[0], 2 - 12);
    EXPECT_EQ(b.entry(4).oz[0], 3);
    EXPECT_EQ(b.header().flags, 0u) << "0xF000 has bit 15 set: it must clear short_safe";
  }
  // Uniform type of entry 4: one differing type, all lava, the first slot's type 0; levels
  // decide the maximum by signed comparison.
  struct UniformCase {
    int changed_key;
    std::int8_t type_all, type_changed;
    std::int32_t level_changed;
    std::int8_t uniform;
    std::int32_t maximum;
  };
  // The neighbourhood of entry 4 covers all 12 keys, so whichever key is changed takes part. A
  // level of 61 raises the maximum and ends uniformity; -70 also ends it but leaves the maximum at
  // 60, which an unsigned comparison would not.
  const UniformCase cases[] = {{9, 2, 3, 60, 0, 60},   {9, 3, 3, 60, 3, 60},
                               {0, 2, 0, 60, 0, 60},   {11, 2, 2, 61, 0, 61},
                               {5, 2, 2, -70, 0, 60},  {7, 3, 3, INT32_MIN, 0, 60}};
  for (const UniformCase& c : cases) {
    ref::World w = grid_2x2(12);
    w.types.assign(12, c.type_all);
    w.types[c.changed_key] = c.type_changed;
    w.levels[c.changed_key] = c.level_changed;
    ctx::Block b = ctx::make_block(w);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.entry(4).uniform_type, c.uniform) << c.changed_key;
    EXPECT_EQ(b.entry(4).maximum, c.maximum) << c.changed_key;
  }
  {  // A single code of 0x8000 anywhere clears short_safe.
    ref::World w = grid_2x2(12);
    w.packed[11] = static_cast<std::int16_t>(0x8000);
    EXPECT_EQ(ctx::make_block(w).header().flags, 0u);
  }
}

TEST(AquiferContextBlock, RefusedInitWritesNothing) {
  VH_REQUIRE_AVX2();
  struct Case {
    std::size_t count;
    std::int64_t capacity_delta;  // against the size of `count`
    std::int32_t sx, sz;
    bool accepted;
  };
  // Each grid size must lie in 2..count on its own; the product is not checked. So 12 x 2 is
  // accepted for 12 keys although no full layer fits, and 13 x 2 is refused.
  const Case cases[] = {
      {4096, 0, 64, 64, true},  {4096, -1, 64, 64, false}, {4097, 0, 64, 64, false},
      {0, 173, 2, 2, false},    {12, 0, 2, 2, true},       {12, -1, 2, 2, false},
      {12, 0, 1, 2, false},     {12, 0, 2, 1, false},      {12, 0, 12, 2, true},
      {12, 0, 13, 2, false},    {12, 0, 2, 13, false},     {12, 0, 0, 2, false},
      {12, 0, -5, 2, false},    {1, 0, 2, 2, false},
  };
  for (const Case& c : cases) {
    // With count 0 the arrays still get one element, so their pointers are real and the count
    // alone is left as the reason to refuse.
    const std::size_t arrays = c.count == 0 ? 1 : c.count;
    std::vector<std::int16_t> codes(arrays, 0x0345);
    std::vector<std::int32_t> levels(arrays, 7);
    std::vector<std::int8_t> types(arrays, 2);
    const std::uint64_t capacity = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(ctx::block_size(c.count)) + c.capacity_delta);
    // The buffer has to be larger than the largest accepted block, so that a wrong write for 4097
    // keys would land in it and be seen. This needs a real size for 4097 from ctx::block_size,
    // where the library's function gives 0.
    std::vector<unsigned char> memory(ctx::block_size(4097) + 8, kFill);
    const int r = vornhalite_aquifer_context_init(memory.data(), capacity, codes.data(), c.count,
                                                  levels.data(), types.data(), 0, 0, 0, c.sx,
                                                  c.sz);
    EXPECT_EQ(r, c.accepted ? 1 : 0) << c.count << " " << c.capacity_delta << " " << c.sx;
    // Keeps memory.size() if no byte changed, which is what the refused cases expect.
    std::size_t first_written = memory.size();
    for (std::size_t i = 0; i < memory.size(); ++i) {
      if (memory[i] != kFill) {
        first_written = i;
        break;
      }
    }
    std::size_t last_written = 0;
    for (std::size_t i = memory.size(); i-- > 0;) {
      if (memory[i] != kFill) {
        last_written = i + 1;
        break;
      }
    }
    if (c.accepted) {
      // The block starts with the magic, whose first byte is 0x31 and so differs from the fill.
      EXPECT_EQ(first_written, 0u);
      EXPECT_LE(last_written, ctx::block_size(c.count));
    } else {
      EXPECT_EQ(first_written, memory.size()) << "refused init wrote at " << first_written;
    }
  }
}

TEST(AquiferContextBlock, ValidationChecksMagicCountFlagsCapacityAndSelfPointers) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(77);
  const ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
  ctx::Block b = ctx::make_block(s.world);
  ASSERT_TRUE(b.ok);
  const std::uint64_t size = b.bytes.size();
  EXPECT_EQ(vornhalite_aquifer_context_validate(b.data(), size), 1);
  EXPECT_EQ(vornhalite_aquifer_context_validate(b.data(), size + 1000), 1);
  EXPECT_EQ(vornhalite_aquifer_context_validate(b.data(), size - 1), 0);
  // Nothing is read below 64 bytes of capacity: a null block must not be touched.
  EXPECT_EQ(vornhalite_aquifer_context_validate(nullptr, 63), 0);
  // Exactly 63 bytes on the heap, so a read of the full header would run past the allocation.
  std::vector<unsigned char> tiny(63, 0);
  std::memcpy(tiny.data(), b.data(), 63);
  EXPECT_EQ(vornhalite_aquifer_context_validate(tiny.data(), 63), 0);

  // A copy at another address, byte for byte equal, is stale.
  ctx::Block copy = b;
  ASSERT_NE(copy.data(), b.data());
  EXPECT_EQ(vornhalite_aquifer_context_validate(copy.data(), size), 0);

  struct Damage {
    const char* what;
    void (*apply)(AquiferContext&);
  };
  const Damage damages[] = {
      {"magic", [](AquiferContext& h) { h.magic ^= 1; }},
      {"count 0", [](AquiferContext& h) { h.count = 0; }},
      {"count 4097", [](AquiferContext& h) { h.count = 4097; }},
      {"count + 1", [](AquiferContext& h) { h.count += 1; }},
      {"flags 2", [](AquiferContext& h) { h.flags = 2; }},
      {"flags high bit", [](AquiferContext& h) { h.flags = 0x80000001u; }},
      {"entries", [](AquiferContext& h) { h.entries += 8; }},
      {"levels", [](AquiferContext& h) { h.levels -= 1; }},
      {"types", [](AquiferContext& h) { h.types += 1; }},
  };
  for (const Damage& d : damages) {
    // The copy still holds the addresses of b and would be refused for that alone. After init and
    // the passing check below, the damage is the only cause left for a refusal.
    ctx::Block damaged = b;
    // Rebuilt at its own address first, then damaged.
    ASSERT_EQ(vornhalite_aquifer_context_init(damaged.data(), size, s.world.packed.data(),
                                              s.world.packed.size(), s.world.levels.data(),
                                              s.world.types.data(), s.world.min_x, s.world.min_y,
                                              s.world.min_z, s.world.size_x, s.world.size_z),
              1);
    ASSERT_EQ(vornhalite_aquifer_context_validate(damaged.data(), size), 1);
    d.apply(damaged.header());
    EXPECT_EQ(vornhalite_aquifer_context_validate(damaged.data(), size), 0) << d.what;
  }
  // Grid fields, entries, levels and types are not covered.
  b.header().size_x = 1;
  b.header().min_x = INT32_MIN;
  // Clearing the flag is accepted whatever the codes are: validation only refuses bits other than
  // bit 0.
  b.header().flags = 0;
  b.entry(0).valid = 7;
  b.entry(1).indices[3] = 65535;
  EXPECT_EQ(vornhalite_aquifer_context_validate(b.data(), size), 1);
  // The view takes its grid from the header as it now stands, so the changed values come through
  // unaltered.
  const vornhalite::aquifer::AquiferContextView v = b.view();
  EXPECT_EQ(v.count, s.world.packed.size());
  EXPECT_EQ(v.grid.size_x, 1);
  EXPECT_EQ(v.grid.min_x, INT32_MIN);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.entries), b.data() + 64);
}

}  // namespace
