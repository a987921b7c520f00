/*
 * Allocates fresh outputs for a scenario, passes its world and cell to one of three preparation
 * kernels, and reduces their two ways of reporting failure to one Prepared. The outputs are filled
 * before the form is chosen, so whole vectors can be compared between forms, untouched elements
 * included. The context tests share the result type and sentinels.
 */
#pragma once
// Runs the aquifer kernels of each build unit on a scenario, with outputs allocated at their exact
// sizes and filled with sentinels, so that an overrun is caught and untouched elements show.
#include <cstdint>
#include <vector>

#include "vornhalite/exports.hpp"
#include "reference/aquifer.hpp"
#include "support/units.hpp"

namespace vh_test::aquifer_run {

using aquifer_ref::Scenario;

inline constexpr std::int64_t kCandidateSentinel = 0x5A5A5A5A5A5A5A5A;
inline constexpr std::int8_t kMaterialSentinel = 0x55;

struct Prepared {
  bool ok = false;
  std::uint64_t count = 0;
  std::vector<std::int8_t> materials;
  std::vector<std::int32_t> deferred;
  std::vector<std::int64_t> candidates;
};

enum class Form { portable, avx2_kernel, avx2_export };

inline Prepared prepare(const Scenario& s, Form form) {
  const auto& w = s.world;
  const auto& c = s.cell;
  const std::size_t total = static_cast<std::size_t>(c.total());
  Prepared r;
  r.materials.assign(total, kMaterialSentinel);
  // -7 cannot be mistaken for a deferred cell index, which is never negative.
  r.deferred.assign(total, -7);
  // Two slots per cell: the pair of cell 5 sits at elements 10 and 11.
  r.candidates.assign(2 * total, kCandidateSentinel);
  const auto width = static_cast<std::uint64_t>(c.width);
  const auto height = static_cast<std::uint64_t>(c.height);
  if (form == Form::portable) {
    r.ok = vornhalite_native::aquifer::cell::prepare_aquifer_cell_impl(
        c.density.data(), total, r.candidates.data(), w.packed.data(), w.packed.size(),
        w.levels.data(), w.levels.size(), w.types.data(), w.global_level, w.global_type, w.min_x,
        w.min_y, w.min_z, w.size_x, w.size_z, c.base_x, c.base_y, c.base_z, width, height,
        r.deferred.data(), total, r.materials.data(), r.count);
  } else {
    // Both functions must keep the same signature, since one pointer type serves both; unlike the
    // portable form, they take no lengths for levels or deferred.
    auto fn = form == Form::avx2_kernel ? &vornhalite_avx2::aquifer::cell::prepare_aquifer_cell_avx2
                                        : &vornhalite_prepare_aquifer_cell_avx2;
    const std::uint64_t n =
        fn(c.density.data(), r.candidates.data(), w.packed.data(), w.packed.size(),
           w.levels.data(), w.types.data(), w.global_level, w.global_type, w.min_x, w.min_y,
           w.min_z, w.size_x, w.size_z, c.base_x, c.base_y, c.base_z, width, height,
           r.deferred.data(), r.materials.data());
    // All ones signals failure, so a return of 0 is a success with nothing deferred.
    r.ok = n != ~std::uint64_t{0};
    r.count = r.ok ? n : 0;
  }
  return r;
}

}  // namespace vh_test::aquifer_run
