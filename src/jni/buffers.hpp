#pragma once
// Per-thread result staging of the entry points. Each thread gets its own zero-filled copy on first
// use; nothing is cleared between calls, and a call copies out only what it wrote itself, so stale
// contents never reach the host. The capacities are the bounds behind the request limits.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::jni {

inline constexpr std::size_t noise_output_capacity = 4096;
inline constexpr std::size_t density_output_capacity = 1280;
inline constexpr std::size_t ore_visited_words = 1600;
inline constexpr std::size_t feature_output_capacity = 65536;

union NoiseOutput {
  double doubles[noise_output_capacity];
  float floats[noise_output_capacity];
};

struct DensityOutput {
  double values[density_output_capacity];
};

struct ContextTable {
  std::int16_t locations[4096];
  std::int32_t levels[4096];
  std::int8_t types[4096];
};

struct ContextCell {
  double density[1024];
  std::int64_t candidates[2048];
  std::int64_t current_candidates[2048];
  std::int32_t deferred[1024];
  std::int8_t materials[1024];
};

union ContextScratch {
  ContextTable table;
  ContextCell cell;
};
static_assert(sizeof(ContextScratch) == 46080);

struct OreVisited {
  std::uint64_t words[ore_visited_words];
};

struct FeatureOutput {
  std::int32_t positions[feature_output_capacity];
};

// The buffers themselves are reached through these accessors (one thread-local object each).
NoiseOutput& noise_output();
DensityOutput& density_output();
ContextScratch& context_scratch();
OreVisited& ore_visited();
FeatureOutput& feature_output();

}  // namespace VH_UNIT::jni
