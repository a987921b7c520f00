#pragma once
// The aquifer context block: a host-held precomputation of one region of the aquifer location
// grid, built by the library inside a host buffer and read by later cell preparations.
//
// Layout for n location keys (1..4096), 64 + 109 x n bytes, little-endian, 8-aligned:
//   0             the 64-byte header AquiferContext
//   64            n entries AquiferContextEntry of 104 bytes, entry k for location key k
//   64 + 104 n    n fluid levels (i32), a copy of the host's levels
//   64 + 108 n    n fluid types (i8), a copy of the host's types
// The header holds absolute pointers to the three parts, so a block is valid only at the address
// it was built at. Validation covers the magic, the count, the flags and those pointers; the rest
// (grid fields, entries, levels, types) may have been changed by the host and is never trusted for
// a bound: every key read from an entry is checked against the validated count before use.
#include <cstddef>
#include <cstdint>

#include "aquifer/types.hpp"
#include "backend/export.hpp"

namespace vornhalite::aquifer {

// "VHQCTX01" read as a big-endian number; in memory the bytes are the text reversed.
inline constexpr std::uint64_t aquifer_context_magic = 0x5648514354583031ull;
inline constexpr std::uint64_t context_max_count = 4096;
inline constexpr std::uint64_t context_header_bytes = 64;
inline constexpr std::uint64_t context_entry_bytes = 104;
// Flags bit 0: no location code has bit 15 set, so every x offset is at most 143 and the tile
// distances fit 16-bit lanes.
inline constexpr std::uint32_t context_short_safe = 1;

// The 12 neighbouring centres of one grid cell (gx, gy, gz), in centre order: offsets of each
// centre from (16 gx, 12 gy, 16 gz), its location key, the highest level of the 12 and their
// common type when all 12 agree in level and type (else 0). `valid` is 1 when the grid cell has a
// complete neighbourhood in the grid; nothing else of an invalid entry is meaningful.
struct AquiferContextEntry {
  std::int16_t ox[center_count];
  std::int16_t oy[center_count];
  std::int16_t oz[center_count];
  std::uint16_t indices[center_count];
  std::int32_t maximum;
  std::int8_t uniform_type;
  std::uint8_t valid;
  std::uint8_t padding[2];
};
static_assert(sizeof(AquiferContextEntry) == context_entry_bytes);
static_assert(offsetof(AquiferContextEntry, ox) == 0);
static_assert(offsetof(AquiferContextEntry, oy) == 24);
static_assert(offsetof(AquiferContextEntry, oz) == 48);
static_assert(offsetof(AquiferContextEntry, indices) == 72);
static_assert(offsetof(AquiferContextEntry, maximum) == 96);
static_assert(offsetof(AquiferContextEntry, uniform_type) == 100);
static_assert(offsetof(AquiferContextEntry, valid) == 101);
static_assert(offsetof(AquiferContextEntry, padding) == 102);

// The header; the three part addresses are stored as 64-bit integers.
struct AquiferContext {
  std::uint64_t magic;
  std::uint64_t count;
  std::int32_t min_x;
  std::int32_t min_y;
  std::int32_t min_z;
  std::int32_t size_x;
  std::int32_t size_z;
  std::uint32_t flags;
  std::uint64_t entries;
  std::uint64_t levels;
  std::uint64_t types;
};
static_assert(sizeof(AquiferContext) == context_header_bytes);
static_assert(offsetof(AquiferContext, magic) == 0);
static_assert(offsetof(AquiferContext, count) == 8);
static_assert(offsetof(AquiferContext, min_x) == 16);
static_assert(offsetof(AquiferContext, min_y) == 20);
static_assert(offsetof(AquiferContext, min_z) == 24);
static_assert(offsetof(AquiferContext, size_x) == 28);
static_assert(offsetof(AquiferContext, size_z) == 32);
static_assert(offsetof(AquiferContext, flags) == 36);
static_assert(offsetof(AquiferContext, entries) == 40);
static_assert(offsetof(AquiferContext, levels) == 48);
static_assert(offsetof(AquiferContext, types) == 56);

// One reading of a header, taken once per call: every later bound of the call comes from it, so a
// header the host rewrites during the call changes results, never the memory that is read.
struct AquiferContextView {
  std::uint64_t count;
  GridRegion grid;
  std::uint32_t flags;
  const AquiferContextEntry* entries;
  const std::int32_t* levels;
  const std::int8_t* types;
};

}  // namespace vornhalite::aquifer

extern "C" {

// 64 + 109 x count for count in 1..4096, else 0.
VH_EXPORT_UNIX std::uint64_t vornhalite_aquifer_context_size(std::uint64_t count);

// Builds a block in memory[0 .. 64 + 109 x count); 1 on success, 0 (nothing written) when a check
// fails: count 1..4096, capacity >= the size, sx >= 2, sz >= 2, count >= sx, count >= sz.
VH_EXPORT_UNIX int vornhalite_aquifer_context_init(void* memory, std::uint64_t capacity,
                                                   const std::int16_t* locations,
                                                   std::uint64_t count,
                                                   const std::int32_t* levels,
                                                   const std::int8_t* types, int min_x, int min_y,
                                                   int min_z, int sx, int sz);

// 1 when memory holds a block valid at this address within capacity bytes; reads nothing unless
// capacity >= 64, and at most the header.
VH_EXPORT_UNIX int vornhalite_aquifer_context_validate(const void* memory,
                                                       std::uint64_t capacity);

// Prepares one cell from a block that the caller has validated (it is not validated here): the
// number of deferred blocks, or all ones on failure.
VH_EXPORT_UNIX std::uint64_t vornhalite_aquifer_context_prepare(
    const void* ctx, const double* density, std::int64_t* candidates, int global_level,
    std::int8_t global_type, int base_x, int base_y, int base_z, std::uint64_t width,
    std::uint64_t height, std::int32_t* deferred, std::int8_t* materials);

// Internal to the library (not exported): validation that keeps the header it read, and the
// preparation from such a reading, so that the JNI entry point bounds every read of a call by
// the one header it validated.
int vornhalite_aquifer_context_view(const void* memory, std::uint64_t capacity,
                                    vornhalite::aquifer::AquiferContextView* view);
std::uint64_t vornhalite_aquifer_context_prepare_view(
    const vornhalite::aquifer::AquiferContextView* view, const double* density,
    std::int64_t* candidates, int global_level, std::int8_t global_type, int base_x, int base_y,
    int base_z, std::uint64_t width, std::uint64_t height, std::int32_t* deferred,
    std::int8_t* materials);
}
