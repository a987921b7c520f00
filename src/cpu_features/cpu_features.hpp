#pragma once
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
// Process-wide AVX2 capability, 0 or 1; computed on first use and cached.
VH_EXPORT_UNIX int vornhalite_has_avx2(void);
// The uncached test.
int vornhalite_detect_avx2(void);
// XCR0 (or another extended control register) through XGETBV. Only valid once OSXSAVE is known.
std::uint64_t vornhalite_xgetbv(std::uint32_t index);
}
