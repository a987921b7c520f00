#pragma once
// The plain cell exports. vornhalite_density_scalar (every build) evaluates a cell on the portable
// path without inputs; vornhalite_density_cell_avx2 (Linux and macOS; internal on Windows) on the
// AVX2 path, handing a request that meets a non-finite literal to vornhalite_density_scalar. Both
// return 1 when all width x width x height values were written to output in cell output order, 0
// otherwise with output untouched; both refuse (0) a width or height of 0 or above 1024 and a
// product above 1024. The AVX2 kernel may be called only where vornhalite_has_avx2() is nonzero.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
VH_EXPORT_ALL int vornhalite_density_scalar(const std::uint8_t* program, std::size_t program_length,
                                            std::int32_t base_x, std::int32_t base_y,
                                            std::int32_t base_z, std::size_t width,
                                            std::size_t height, double* output);
VH_EXPORT_UNIX int vornhalite_density_cell_avx2(const std::uint8_t* program,
                                                std::size_t program_length, std::int32_t base_x,
                                                std::int32_t base_y, std::int32_t base_z,
                                                std::size_t width, std::size_t height,
                                                double* output);
}
