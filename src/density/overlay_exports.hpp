#pragma once
// The AVX2 terrain overlay kernel, exported by plain name (Linux and macOS; internal on Windows).
// The portable unit calls it only after vornhalite_has_avx2() has reported AVX2.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {

// A 4 x 4 x 8 cell at height origin `y` of an overlay program: 1 with the 128 values written to
// `output` in cell output order; 0, with `output` untouched, for any other program, a height term
// that is not the same over the cell, or an input slot beyond the `input_length` values (a
// multiple of 128) at `inputs`.
VH_EXPORT_UNIX int vornhalite_terrain_overlay_avx2(const std::uint8_t* program, std::size_t length,
                                                   std::int32_t y, const double* inputs,
                                                   std::size_t input_length, double* output);
}
