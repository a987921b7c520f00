#pragma once
// The AVX2 geode filter as a plain exported function (Linux and macOS; internal in the Windows
// build). Callers reach it only after the AVX2 capability test.
#include <cstddef>
#include <cstdint>

#include "backend/export.hpp"

extern "C" {
// The AVX2 form of features::geode::candidates: the same selection, written to output[0 .. count)
// (at most size^3 values); returns count.
VH_EXPORT_UNIX std::size_t vornhalite_geode_candidates_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double factor, std::int32_t x, std::int32_t y, std::int32_t z,
    std::size_t size, double multiplier, double threshold, const std::int32_t* points,
    std::size_t point_length, std::int32_t* output);
}
