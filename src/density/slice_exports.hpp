#pragma once
// The plain AVX2 slice and lattice exports (Linux and macOS; internal on Windows). Both return 1
// when the values were written to output in lane order (point index; grid output order), 0
// otherwise with output untouched. They fail, without any second evaluation, on a program that
// executes a non-finite literal. The slice refuses a count outside 1 .. 256; the lattice computes
// its count as width x width x height itself and refuses a width or height of 0 and a count above
// 1280; both refuse coordinates whose last point leaves the int range. May be called only where
// vornhalite_has_avx2() is nonzero.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
VH_EXPORT_UNIX int vornhalite_density_slice_avx2(const std::uint8_t* program,
                                                 std::size_t program_length, std::int32_t x,
                                                 std::int32_t y, std::int32_t z, std::int32_t step,
                                                 std::size_t count, const double* inputs,
                                                 std::size_t input_length, double* output);
VH_EXPORT_UNIX int vornhalite_density_lattice_avx2(const std::uint8_t* program,
                                                   std::size_t program_length, std::int32_t x,
                                                   std::int32_t y, std::int32_t z,
                                                   std::size_t width, std::size_t height,
                                                   std::int32_t step_xz, std::int32_t step_y,
                                                   const double* inputs, std::size_t input_length,
                                                   double* output);
}
