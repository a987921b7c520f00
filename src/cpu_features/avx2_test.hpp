#pragma once
#include <cstdint>

namespace cpu_features {

struct CpuidWords {
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};

// Decides from the processor's own answers whether the AVX2 kernels may run. `Probe` supplies
// cpuid(leaf, subleaf) -> CpuidWords and xgetbv0() -> XCR0. The decision looks at no other feature
// bit (no FMA, BMI or AVX-512): the AVX2 units are compiled for AVX2 and what it implies only.
template <class Probe>
int decide_avx2(Probe& probe) {
  constexpr std::uint32_t osxsave = 1u << 27;
  constexpr std::uint32_t avx = 1u << 28;
  constexpr std::uint32_t avx2 = 1u << 5;
  constexpr std::uint64_t sse_and_avx_state = 6u;

  const std::uint32_t max_leaf = probe.cpuid(0, 0).eax;
  if (max_leaf == 0) {
    return 0;
  }
  const CpuidWords leaf1 = probe.cpuid(1, 0);
  // XGETBV faults unless the operating system enabled XSAVE, so it runs only after OSXSAVE is seen.
  if ((leaf1.ecx & osxsave) == 0 || (leaf1.ecx & avx) == 0) {
    return 0;
  }
  const std::uint64_t xcr0 = probe.xgetbv0();
  if ((xcr0 & sse_and_avx_state) != sse_and_avx_state || max_leaf < 7u) {
    return 0;
  }
  return (probe.cpuid(7, 0).ebx & avx2) != 0 ? 1 : 0;
}

}  // namespace cpu_features
