#pragma once
// Running density programs on every single-point instance this machine can run, with the
// program in a buffer of exactly its length (so a read past the end is caught by the sanitizers)
// and an output that must stay untouched on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "density/builder.hpp"
#include "support/units.hpp"

namespace vh_test::density {

using Evaluate = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                          std::int32_t, double*, const double*, std::size_t, double*,
                          std::uint8_t*, std::size_t) noexcept;

struct Instance {
  const char* name;
  Evaluate evaluate;
};

inline std::vector<Instance> instances() {
  std::vector<Instance> out{
      {"portable", &vornhalite_native::density::interpreter::evaluate_density_program_generic}};
  if (vh_test::avx2_available()) {
    out.push_back(
        {"avx2_small", &vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic});
  }
  return out;
}

inline constexpr std::uint64_t untouched = 0x7FF4DEADBEEF1234ull;

inline std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct Call {
  std::vector<std::uint8_t> program;
  std::int32_t x = 0, y = 0, z = 0;
  std::vector<double> inputs;
  std::size_t slots = 0;
  std::vector<double> cache_values;
  std::vector<std::uint8_t> cache_ready;
};

struct Result {
  bool ok;
  double value;
};

// One evaluation; on failure the output must still hold its sentinel. The memo arrays of `call`
// are updated in place so that a test can look at them afterwards.
inline Result run(const Instance& instance, Call& call) {
  const std::size_t n = call.program.size();
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(exact.get(), call.program.data(), n);
  if (call.cache_values.size() < call.slots) call.cache_values.resize(call.slots, 0.0);
  if (call.cache_ready.size() < call.slots) call.cache_ready.resize(call.slots, 0);
  double output;
  std::memcpy(&output, &untouched, sizeof output);
  const bool ok = instance.evaluate(
      n == 0 ? nullptr : exact.get(), n, call.x, call.y, call.z, &output,
      call.inputs.empty() ? nullptr : call.inputs.data(), call.inputs.size(),
      call.cache_values.empty() ? nullptr : call.cache_values.data(),
      call.cache_ready.empty() ? nullptr : call.cache_ready.data(), call.slots);
  if (!ok) {
    EXPECT_EQ(bits(output), untouched) << instance.name << ": a failed evaluation wrote output";
  }
  return {ok, output};
}

// The same value in raw bits, any NaN equal to any NaN.
inline bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return bits(a) == bits(b);
}

}  // namespace vh_test::density
