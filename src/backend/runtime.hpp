#pragma once
#include "backend/options.hpp"
#include "backend/unit.hpp"
#include "cpu_features/cpu_features.hpp"

namespace VH_UNIT::backend::runtime {

// Whether the kernels of an instruction set may run on this processor. The portable set needs no
// test; every dispatch site asks about AVX2.
inline bool supports(options::InstructionSet instruction_set) {
  return instruction_set == options::InstructionSet::portable || vornhalite_has_avx2() != 0;
}

}  // namespace VH_UNIT::backend::runtime
