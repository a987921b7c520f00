#pragma once
#include <cstdint>

// vornhalite_has_avx2: the process-wide AVX2 capability, 0 or 1, computed on first use and cached.
#include "vornhalite/exports.hpp"

extern "C" {
// The uncached test.
int vornhalite_detect_avx2(void);
// XCR0 (or another extended control register) through XGETBV. Only valid once OSXSAVE is known.
std::uint64_t vornhalite_xgetbv(std::uint32_t index);
}
