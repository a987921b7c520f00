#include "cpu_features/cpu_features.hpp"
#include "vornhalite/exports.hpp"

#include <cpuid.h>

#include <atomic>

#include "backend/unit.hpp"
#include "cpu_features/avx2_test.hpp"

namespace cpu_features {
namespace {

struct HardwareProbe {
  CpuidWords cpuid(std::uint32_t leaf, std::uint32_t subleaf) const {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    return CpuidWords{a, b, c, d};
  }
  std::uint64_t xgetbv0() const { return vornhalite_xgetbv(0); }
};

// -1 until the first test has run, then 0 or 1 for the rest of the process. Racing first tests all
// compute and store the same value, so relaxed loads and stores are enough.
std::atomic<int> cached{-1};

}  // namespace
}  // namespace cpu_features

extern "C" std::uint64_t vornhalite_xgetbv(std::uint32_t index) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

extern "C" int vornhalite_detect_avx2(void) {
#if VH_REPORT_NO_AVX2
  // The portable variant of the library, built for the Java tests and benchmarks: whatever the
  // processor offers, the portable kernels serve every request.
  return 0;
#endif
  cpu_features::HardwareProbe probe;
  return cpu_features::decide_avx2(probe);
}

extern "C" int vornhalite_has_avx2(void) {
  const int known = cpu_features::cached.load(std::memory_order_relaxed);
  if (known >= 0) {
    return known;
  }
  const int detected = vornhalite_detect_avx2();
  cpu_features::cached.store(detected, std::memory_order_relaxed);
  return detected;
}
