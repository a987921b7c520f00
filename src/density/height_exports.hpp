#pragma once
// The AVX2 preliminary surface level as a plain exported function (Linux and macOS; internal in
// the Windows build). Callers reach it only after the AVX2 capability test.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
// density::height::preliminary_surface_level with the same arguments and results, on the
// small-batch AVX2 interpreter, computing HeightSlide programs from their literals.
VH_EXPORT_UNIX std::int32_t vornhalite_preliminary_height_avx2(
    const std::uint8_t* program, std::size_t program_length, const double* inputs,
    std::size_t input_length, std::size_t slots, std::int32_t x, std::int32_t z,
    std::int32_t min_y, std::int32_t max_y, std::int32_t step);
}
