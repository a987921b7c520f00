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

// Shared pieces of the density tests written against the plain reference: value comparison,
// random points and inputs.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vh_density_test {

// Raw bits, any NaN equal to any NaN (the one rule above).
using vh_test::density::same_value;

struct BlockPoint {
  std::int32_t x, y, z;
};

// Block positions a world generator uses, with now and then the far edges of the int range.
inline BlockPoint random_point(std::mt19937_64& rng) {
  auto in = [&](std::int64_t lo, std::int64_t hi) {
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1)));
  };
  const int kind = static_cast<int>(rng() % 10);
  if (kind == 0) {
    const std::int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    return {edges[rng() % 7], edges[rng() % 7], edges[rng() % 7]};
  }
  if (kind == 1) return {in(-30000000, 30000000), in(-64, 320), in(-30000000, 30000000)};
  return {in(-2000, 2000), in(-80, 330), in(-2000, 2000)};
}

// Inputs for one point: values of every kind, and optional-input flags that are mostly exactly 1.0
// or 0.0 with a few near misses.
inline std::vector<double> random_inputs(std::mt19937_64& rng, std::size_t length) {
  std::vector<double> v(length);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  const double flags[] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                          std::nextafter(1.0, 2.0), -1.0};
  for (std::size_t i = 0; i < length; ++i) {
    v[i] = (i % 2 == 1 && rng() % 2 == 0) ? flags[rng() % 9] : u(rng);
  }
  return v;
}

}  // namespace vh_density_test
