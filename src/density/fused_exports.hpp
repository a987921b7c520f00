#pragma once
// The AVX2 fused evaluators, exported by plain name (Linux and macOS; internal on Windows). The
// portable unit calls them only after vornhalite_has_avx2() has reported AVX2. Each writes
// 16 x height values (a 4 x height x 4 cell) and needs a recognised program.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {

// Terrain and noodle of the terrain prefix in lane order, 16 x height values each.
VH_EXPORT_UNIX void vornhalite_terrain_prefix_avx2(const std::uint8_t* program, std::size_t height,
                                                   double* terrain, double* noodle);
// The fused terrain program (388 bytes), cell output order.
VH_EXPORT_UNIX void vornhalite_fused_terrain_avx2(const std::uint8_t* program, std::size_t height,
                                                  double* output);
// The fused ridge program (144 bytes), cell output order.
VH_EXPORT_UNIX void vornhalite_fused_ridge_avx2(const std::uint8_t* program, std::size_t height,
                                                double* output);
}
