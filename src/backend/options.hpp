#pragma once
#include <cstdint>

namespace vornhalite::backend::options {

enum class InstructionSet : std::uint8_t { portable = 0, avx2 = 1 };

// Build options of one build unit, fixed at compile time.
struct Options {
  InstructionSet instruction_set;
  bool small_batch;
};

}  // namespace vornhalite::backend::options

#if defined(VH_UNIT)
#include "backend/unit.hpp"

namespace VH_UNIT::backend::options {

using vornhalite::backend::options::InstructionSet;
using vornhalite::backend::options::Options;

inline constexpr Options selected{
    VH_UNIT_AVX2 ? InstructionSet::avx2 : InstructionSet::portable, VH_UNIT_SMALL_BATCH != 0};
inline constexpr bool is_simd_backend = selected.instruction_set == InstructionSet::avx2;

}  // namespace VH_UNIT::backend::options
#endif
