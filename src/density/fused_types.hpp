#pragma once
#include <cstdint>

namespace vornhalite::density::fused {

// How the fused terrain evaluator decided a cell: the step that took it, and the ridge dominance
// its rows used (0 when both ridges were evaluated, or none was needed).
enum class TerrainPath : std::uint8_t {
  fill_negative = 1,     // step 1: every terrain is the squeeze of -1
  fill_positive = 2,     // step 2: every terrain is the squeeze of 1, the fill proven
  fixed_positive = 3,    // step 2: fixed-terrain rows
  fill_constant = 4,     // step 3: constant terrain corners, the fill proven
  fixed_constant = 5,    // step 3: fixed-terrain rows
  squeeze_only = 6,      // step 4: noodle proven above every terrain
  rows = 7,              // step 5 (or every cell without shortcuts): the variant's rows
};
struct TerrainRun {
  TerrainPath path;
  std::uint8_t dominance;
};

}  // namespace vornhalite::density::fused
