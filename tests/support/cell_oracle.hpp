#pragma once
// Interpretation over the lanes of a 4 x H x 4 cell: the generic density loop, instantiated here
// as a unit of its own (fractions x / 4, y / H, z / 4, lane order (x * 4 + z) * H + y, output in
// cell output order), optionally starting from the terrain prefix evaluator as a 4x4x8 cell does.
// The loop's two out-of-line helpers are defined once per program by oracle_unit_helpers.hpp.
#include <cstdint>
#include <cstring>
#include <vector>

#include "oracle_unit.hpp"
#include "vornhalite/exports.hpp"
#include "units.hpp"

namespace vh_test::cell_oracle {

namespace interp = vh_fused_oracle::density::interpreter;
namespace portable = vornhalite_native::density::fused;

// 128 lanes up to height 8, else 1024, like the cell instances of the library.
template <std::size_t Lanes>
struct CellPolicy {
  static constexpr std::size_t lanes = Lanes;
  static constexpr bool accepts(std::uint8_t op) {
    return vornhalite::density::interpreter::accepts_lanes(op);
  }
  static constexpr interp::LiteralRule literals = interp::LiteralRule::accept;
  static constexpr bool fuse_constant = false;
  static constexpr bool fold_literals = true;
  static constexpr bool constant_splines = true;
};

enum class Start { plain, prefix_portable, prefix_avx2 };

// The lanes of a 4 x H x 4 cell. With a prefix start, slots 0 and 1 come from the prefix
// evaluator (height 8) and the run resumes at byte 376 with two values on the stack.
struct Cell {
  std::size_t height;
  Start start_form = Start::plain;
  std::vector<double> out;  // cell output order
  bool started_from_prefix = false;

  template <class State>
  bool start(const std::uint8_t* program, std::size_t length, State& s) {
    if (start_form == Start::plain ||
        !vornhalite_native::density::validation::is_terrain_prefix(program, length)) {
      return true;
    }
    if (start_form == Start::prefix_avx2) {
      vornhalite_terrain_prefix_avx2(program, 8, s.stack[0], s.stack[1]);
    } else {
      portable::evaluate_terrain_prefix_8(program, s.stack[0], s.stack[1]);
    }
    s.stack_size = 2;
    s.pc = 376;
    started_from_prefix = true;
    return true;
  }
  std::size_t total() const { return 16 * height; }
  bool allows_trailing_bytes() const { return false; }
  void finish(const double* slot) {
    out.assign(16 * height, 0.0);
    for (std::size_t x = 0; x < 4; ++x)
      for (std::size_t z = 0; z < 4; ++z)
        for (std::size_t y = 0; y < height; ++y)
          out[((height - 1 - y) * 4 + x) * 4 + z] = slot[(x * 4 + z) * height + y];
  }
  double lane_y(std::size_t i) const { return static_cast<double>(i % height); }
  void fractions(std::size_t i, double& fx, double& fy, double& fz) const {
    const std::size_t column = i / height;
    fx = static_cast<double>(column / 4) / 4.0;
    fz = static_cast<double>(column % 4) / 4.0;
    fy = static_cast<double>(i % height) / static_cast<double>(height);
  }
  void noise(const vornhalite::density::noise::DensityNoise&, double, double, double*) {}
  void shift_noise(std::uint8_t, const vornhalite::density::noise::DensityNoise&, double*) {}
  void shifted_noise(bool, const vornhalite::density::noise::DensityNoise&, double, double,
                     double*, const double*, const double*) {}
  void rarity_noise(std::uint8_t, const vornhalite::density::noise::DensityNoise&, double*) {}
  void blended_noise(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                     const vornhalite::noise::types::BlendedNoiseConfig&, double*) {}
  bool input(std::uint32_t, double*) const { return false; }
  bool optional_input_in_range(std::uint32_t) const { return false; }
  bool optional_input(std::uint32_t, double&) const { return false; }
  bool cache_slot_in_range(std::uint32_t) const { return false; }
  bool cache_lookup(std::uint32_t, double&) const { return false; }
  void cache_store(std::size_t, const double*) {}
};

// Interprets `program` over a 4 x height x 4 cell; empty on failure.
inline std::vector<double> interpret(const std::vector<std::uint8_t>& program, std::size_t height,
                              Start start = Start::plain, bool* from_prefix = nullptr) {
  Cell cell{height, start, {}, false};
  const auto outcome =
      16 * height <= 128
          ? interp::evaluate_density_grid<CellPolicy<128>>(program.data(), program.size(), cell)
          : interp::evaluate_density_grid<CellPolicy<1024>>(program.data(), program.size(), cell);
  if (from_prefix != nullptr) *from_prefix = cell.started_from_prefix;
  if (outcome != vornhalite::density::interpreter::Outcome::success) return {};
  return cell.out;
}

}  // namespace vh_test::cell_oracle
