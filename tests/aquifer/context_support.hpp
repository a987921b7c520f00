#pragma once
// Context blocks for the tests: a block built at its exact size from a reference world (so that
// the sanitizers see any read past it), the preparation through each form with sentinel-filled
// outputs, and scenarios moved to other coordinates.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "aquifer/context.hpp"
#include "vornhalite/exports.hpp"
#include "aquifer/kernels.hpp"
#include "reference/aquifer.hpp"
#include "support/painted_stack.hpp"

#define VH_UNIT_AVX2 1
#define VH_UNIT_SMALL_BATCH 0
#define VH_UNIT_KERNEL 0
#define VH_UNIT aquifer_context_avx2
#include "aquifer/context_kernels.hpp"
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH
#undef VH_UNIT_KERNEL

namespace vh_test::context {

namespace ref = vh_test::aquifer_ref;
namespace run = vh_test::aquifer_run;
namespace kernels = aquifer_context_avx2::aquifer::context;
using vornhalite::aquifer::AquiferContext;
using vornhalite::aquifer::AquiferContextEntry;
using vornhalite::aquifer::AquiferContextView;

inline constexpr std::int32_t kLimit = 1073676287;

inline std::uint64_t block_size(std::size_t count) { return 64 + 109 * std::uint64_t(count); }

// A block of exactly its size (heap memory, 16-aligned).
struct Block {
  std::vector<unsigned char> bytes;
  bool ok = false;
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  AquiferContext& header() { return *reinterpret_cast<AquiferContext*>(bytes.data()); }
  AquiferContextEntry& entry(std::size_t k) {
    return reinterpret_cast<AquiferContextEntry*>(bytes.data() + 64)[k];
  }
  AquiferContextView view() const {
    AquiferContextView v{};
    vornhalite_aquifer_context_view(bytes.data(), bytes.size(), &v);
    return v;
  }
};

inline Block make_block(const ref::World& w) {
  Block b;
  b.bytes.assign(block_size(w.packed.size()), 0xCD);
  b.ok = vornhalite_aquifer_context_init(b.data(), b.bytes.size(), w.packed.data(),
                                         w.packed.size(), w.levels.data(), w.types.data(),
                                         w.min_x, w.min_y, w.min_z, w.size_x, w.size_z) == 1;
  return b;
}

enum class ContextForm { plain_export, view_export, kernel };

// The preparation of a scenario's cell from a block, outputs at their exact sizes with the
// sentinels of the cell kernels' runs.
inline run::Prepared prepare(const Block& block, const ref::Scenario& s,
                             ContextForm form = ContextForm::plain_export) {
  const auto& c = s.cell;
  const std::size_t total = static_cast<std::size_t>(c.total());
  run::Prepared r;
  r.materials.assign(total, run::kMaterialSentinel);
  r.deferred.assign(total, -7);
  r.candidates.assign(2 * total, run::kCandidateSentinel);
  const auto width = static_cast<std::uint64_t>(c.width);
  const auto height = static_cast<std::uint64_t>(c.height);
  std::uint64_t n = ~std::uint64_t{0};
  if (form == ContextForm::plain_export) {
    n = vornhalite_aquifer_context_prepare(block.data(), c.density.data(), r.candidates.data(),
                                           s.world.global_level, s.world.global_type, c.base_x,
                                           c.base_y, c.base_z, width, height, r.deferred.data(),
                                           r.materials.data());
  } else {
    const AquiferContextView v = block.view();
    if (form == ContextForm::view_export) {
      n = vornhalite_aquifer_context_prepare_view(
          &v, c.density.data(), r.candidates.data(), s.world.global_level, s.world.global_type,
          c.base_x, c.base_y, c.base_z, width, height, r.deferred.data(), r.materials.data());
    } else {
      std::uint64_t count = 0;
      if (kernels::prepare_aquifer_context(v, c.density.data(), r.candidates.data(),
                                           s.world.global_level, s.world.global_type, c.base_x,
                                           c.base_y, c.base_z, width, height, r.deferred.data(),
                                           r.materials.data(), count)) {
        n = count;
      }
    }
  }
  r.ok = n != ~std::uint64_t{0};
  r.count = r.ok ? n : 0;
  return r;
}

// The reference's result in the form of a kernel run: sentinels where nothing is written.
inline run::Prepared reference(const ref::Scenario& s) {
  const ref::Prepared p = ref::prepare(s.world, s.cell);
  const std::size_t total = static_cast<std::size_t>(s.cell.total());
  run::Prepared r;
  r.ok = p.ok;
  r.count = p.ok ? p.deferred.size() : 0;
  r.materials = p.materials;
  r.deferred.assign(total, -7);
  r.candidates.assign(2 * total, run::kCandidateSentinel);
  for (std::size_t i = 0; i < p.deferred.size(); ++i) {
    const int c = p.deferred[i];
    r.deferred[i] = c;
    r.candidates[2 * c] = static_cast<std::int64_t>(p.pairs[i].first);
    r.candidates[2 * c + 1] = static_cast<std::int64_t>(p.pairs[i].second);
  }
  return r;
}

// Moves a scenario so that its cell starts at (bx, by, bz): the grid keeps the local position of
// the cell's first grid cell, levels keep their height relative to the cell.
inline void reanchor(ref::Scenario& s, std::int32_t bx, std::int32_t by, std::int32_t bz) {
  ref::World& w = s.world;
  ref::Cell& c = s.cell;
  const std::int64_t lx = std::int64_t{ref::grid_xz(c.base_x)} - w.min_x;
  const std::int64_t ly = std::int64_t{ref::grid_y(c.base_y)} - w.min_y;
  const std::int64_t lz = std::int64_t{ref::grid_xz(c.base_z)} - w.min_z;
  const std::int64_t shift_y = std::int64_t{by} - c.base_y;
  w.min_x = static_cast<std::int32_t>(ref::grid_xz(bx) - lx);
  w.min_y = static_cast<std::int32_t>(ref::grid_y(by) - ly);
  w.min_z = static_cast<std::int32_t>(ref::grid_xz(bz) - lz);
  auto moved = [&](std::int32_t level) {
    const std::int64_t v = std::int64_t{level} + shift_y;
    return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  for (auto& l : w.levels) l = moved(l);
  w.global_level = moved(w.global_level);
  c.base_x = bx;
  c.base_y = by;
  c.base_z = bz;
}

// Seeded scenarios within the limits of init (random_scenario at the origin always is) and of
// the context preparation's coordinates: a third stays near the origin, the others move to
// random coordinates or to within a few blocks of +-1073676287 on each axis.
inline ref::Scenario context_scenario(std::mt19937_64& rng) {
  ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return static_cast<std::int32_t>(std::uniform_int_distribution<std::int64_t>(lo, hi)(rng));
  };
  const int mode = uniform(0, 2);
  if (mode == 0) return s;
  std::int32_t b[3];
  for (int axis = 0; axis < 3; ++axis) {
    if (mode == 1) {
      b[axis] = uniform(-kLimit, kLimit);
    } else {
      const int side = uniform(0, 2);
      b[axis] = side == 0 ? kLimit - uniform(0, 20) : side == 1 ? -kLimit + uniform(0, 20)
                                                                : uniform(-kLimit, kLimit);
    }
  }
  reanchor(s, b[0], b[1], b[2]);
  return s;
}

// Bytes of stack that `fn(arg)` uses, run on a painted stack of its own (a thread whose static
// TLS block, in the same memory, is left out of the count), less what `baseline(arg)` uses.
inline std::size_t stack_use(void* (*fn)(void*), void* (*baseline)(void*), void* arg) {
  const std::size_t frame_bytes = std::size_t{1} << 20;
  const std::size_t used = vh_test::stack_bytes_used([&] { fn(arg); }, frame_bytes);
  const std::size_t harness = vh_test::stack_bytes_used([&] { baseline(arg); }, frame_bytes);
  return used > harness ? used - harness : 0;
}

}  // namespace vh_test::context
