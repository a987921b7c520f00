#pragma once
// The preliminary surface level scans under test: the portable scan and, on machines with AVX2,
// the AVX2 export, each with a name for messages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vornhalite/exports.hpp"
#include "support/units.hpp"

namespace vh_test::height_scan {

using Scan = std::int32_t (*)(const std::uint8_t*, std::size_t, const double*, std::size_t,
                              std::size_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t);

inline std::int32_t portable_scan(const std::uint8_t* p, std::size_t n, const double* in,
                                  std::size_t m, std::size_t slots, std::int32_t x, std::int32_t z,
                                  std::int32_t lo, std::int32_t hi, std::int32_t step) {
  return vornhalite_native::density::height::preliminary_surface_level(p, n, in, m, slots, x, z,
                                                                       lo, hi, step);
}

struct Scanner {
  const char* name;
  Scan scan;
};

inline std::vector<Scanner> scanners() {
  std::vector<Scanner> out{{"portable", &portable_scan}};
  if (vh_test::avx2_available()) out.push_back({"avx2", &vornhalite_preliminary_height_avx2});
  return out;
}

}  // namespace vh_test::height_scan
