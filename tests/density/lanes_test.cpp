// The generic density loop with more than one lane. The test instantiates it here with a policy
// of 16 lanes (each lane a level of one column, with its own inputs) and with lane folding, and
// checks every lane against the portable single-point instance at that lane's point: mixed range
// choices run both branches and keep each lane's own, guards jump only when every lane qualifies,
// spline children run when any lane needs them and store only where asked, literal chains fold to
// the same bits. Random noise-free programs of those constructs drive it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/oracle_unit.hpp"
#include "support/density_programs.hpp"
#include "density/support.hpp"
#include "support/units.hpp"

namespace {

using vh_test::density::bits;
using vh_test::density::Knot;
using vh_test::density::ProgramBuilder;
using vh_test::density::same_value;
namespace interp = vh_fused_oracle::density::interpreter;

constexpr std::size_t lane_count = 16;

struct LanePolicy {
  static constexpr std::size_t lanes = lane_count;
  static constexpr bool accepts(std::uint8_t op) {
    return vornhalite::density::interpreter::accepts_lanes(op);
  }
  static constexpr interp::LiteralRule literals = interp::LiteralRule::accept;
  static constexpr bool fuse_constant = false;
  static constexpr bool fold_literals = true;
  static constexpr bool constant_splines = true;
};

// Lane i is the point (x, base_y + i, z); inputs are channel-major.
struct Column {
  std::int32_t base_y;
  const std::vector<double>* inputs;
  double out[lane_count];
  bool finished = false;

  template <class State>
  bool start(const std::uint8_t*, std::size_t, State&) {
    return true;
  }
  std::size_t total_v = lane_count;
  std::size_t total() const { return total_v; }
  bool allows_trailing_bytes() const { return false; }
  void finish(const double* slot) {
    for (std::size_t i = 0; i < total_v; ++i) out[i] = slot[i];
    finished = true;
  }
  double lane_y(std::size_t i) const { return static_cast<double>(base_y + static_cast<std::int32_t>(i)); }
  void fractions(std::size_t, double& fx, double& fy, double& fz) const { fx = fy = fz = 0.0; }
  void noise(const vornhalite::density::noise::DensityNoise&, double, double, double*) {}
  void shift_noise(std::uint8_t, const vornhalite::density::noise::DensityNoise&, double*) {}
  void shifted_noise(bool, const vornhalite::density::noise::DensityNoise&, double, double,
                     double*, const double*, const double*) {}
  void rarity_noise(std::uint8_t, const vornhalite::density::noise::DensityNoise&, double*) {}
  void blended_noise(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                     const vornhalite::noise::types::BlendedNoiseConfig&, double*) {}
  bool input(std::uint32_t slot, double* destination) const {
    const std::size_t channels = inputs->size() / total_v;
    if (slot >= channels) return false;
    for (std::size_t i = 0; i < total_v; ++i) destination[i] = (*inputs)[slot * total_v + i];
    return true;
  }
  bool optional_input_in_range(std::uint32_t) const { return false; }
  bool optional_input(std::uint32_t, double&) const { return false; }
  bool cache_slot_in_range(std::uint32_t) const { return false; }
  bool cache_lookup(std::uint32_t, double&) const { return false; }
  void cache_store(std::size_t, const double*) {}
};

// Random programs of the constructs that behave per lane: literals (with chains to fold),
// gradients, inputs, arithmetic, ranges, canonical kind-1 guards, splines with any children.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::vector<std::uint8_t> program() {
    ProgramBuilder p;
    value(p, 0);
    p.end();
    return p.bytes;
  }

 private:
  double literal() {
    static const double palette[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e300, -1e300,
                                     INFINITY, -INFINITY, NAN, 0x1p-1074, 0.25, -0.75};
    if (rng_() % 2) return std::uniform_real_distribution<double>(-1.5, 1.5)(rng_);
    return palette[rng_() % (sizeof palette / sizeof palette[0])];
  }

  // Pushes one value.
  void value(ProgramBuilder& p, int depth) {
    const int choice = depth > 5 ? static_cast<int>(rng_() % 3) : static_cast<int>(rng_() % 12);
    switch (choice) {
      case 0: {
        p.constant(literal());
        // A literal chain now and then.
        const int links = static_cast<int>(rng_() % 3);
        for (int i = 0; i < links; ++i) {
          p.constant(literal());
          p.op(rng_() % 2 ? 3 : 4);
        }
        break;
      }
      case 1:
        p.y_gradient(static_cast<std::int32_t>(rng_() % 24) - 4,
                     static_cast<std::int32_t>(rng_() % 24) - 4, literal(), literal());
        break;
      case 2:
        p.input(static_cast<std::uint32_t>(rng_() % 2));
        break;
      case 3:
      case 4: {
        value(p, depth + 1);
        value(p, depth + 1);
        static const std::uint8_t ops[] = {3, 4, 12, 13, 20};
        p.op(ops[rng_() % 5]);
        break;
      }
      case 5: {
        value(p, depth + 1);
        static const std::uint8_t ops[] = {6, 7, 8, 9, 10, 11, 31};
        p.op(ops[rng_() % 7]);
        if (rng_() % 3 == 0) p.clamp(literal(), literal());
        break;
      }
      case 6: {
        value(p, depth + 1);
        value(p, depth + 1);
        value(p, depth + 1);
        p.range_select(-0.5, 0.5);
        break;
      }
      case 7:
      case 8: {
        value(p, depth + 1);
        const double lo = std::uniform_real_distribution<double>(-1.0, 0.5)(rng_);
        const ProgramBuilder::Range r = p.range_begin(lo, lo + 0.75);
        value(p, depth + 1);
        p.range_inside_end(r);
        value(p, depth + 1);
        p.range_end(r);
        break;
      }
      case 9: {
        value(p, depth + 1);
        const std::size_t g = p.guard(1, 0.0);
        value(p, depth + 1);
        p.op(20);
        p.land(g);
        break;
      }
      default: {
        value(p, depth + 1);
        const std::size_t count = 1 + rng_() % 5;
        std::vector<Knot> knots(count);
        float at = std::uniform_real_distribution<float>(-1.0f, 0.0f)(rng_);
        for (auto& k : knots) {
          k.location = at;
          at += std::uniform_real_distribution<float>(0.05f, 0.6f)(rng_);
          k.derivative = rng_() % 3 == 0 ? 0.0f : std::uniform_real_distribution<float>(-1, 1)(rng_);
        }
        p.spline_begin(knots);
        for (std::size_t j = 0; j < count; ++j) {
          if (rng_() % 6 == 0) continue;  // a missing child counts as 0
          const std::size_t at_point = p.spline_point(static_cast<std::uint32_t>(j));
          if (rng_() % 2) {
            p.constant(literal());
          } else {
            value(p, depth + 1);
          }
          p.spline_point_end(at_point);
        }
        p.spline_end();
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

TEST(DensityLanes, EveryLaneEqualsTheSinglePointInstance) {
  Generator gen(71);
  std::mt19937_64 rng(72);
  int mixed_results = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    const std::vector<std::uint8_t> program = gen.program();
    const std::size_t total = 1 + rng() % lane_count;
    std::vector<double> inputs(2 * total);
    for (double& v : inputs) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    Column column;
    column.base_y = static_cast<std::int32_t>(rng() % 16) - 6;
    column.total_v = total;
    column.inputs = &inputs;
    const interp::Outcome outcome =
        interp::evaluate_density_grid<LanePolicy>(program.data(), program.size(), column);
    ASSERT_NE(outcome, interp::Outcome::declined);
    // Every generated program is well formed: it succeeds on every lane.
    ASSERT_EQ(outcome, interp::Outcome::success) << "iteration " << iter;
    bool all_same = true;
    for (std::size_t i = 0; i < total; ++i) {
      const double lane_inputs[2] = {inputs[i], inputs[total + i]};
      double single = 0.0;
      ASSERT_TRUE(vornhalite_native::density::interpreter::evaluate_density_program_generic(
          program.data(), program.size(), 5, column.base_y + static_cast<std::int32_t>(i), -5,
          &single, lane_inputs, 2, nullptr, nullptr, 0));
      ASSERT_TRUE(same_value(column.out[i], single))
          << "iteration " << iter << " lane " << i << ": " << column.out[i] << " vs " << single;
      if (i > 0 && !same_value(column.out[i], column.out[0])) all_same = false;
    }
    mixed_results += all_same ? 0 : 1;
  }
  // Lanes must disagree often enough for the mixed paths to matter.
  EXPECT_GT(mixed_results, 500);
}

// Failures of a lane run are those of the single-point run at any of its lanes' points for these
// structural faults, and the lane instance rejects the single-point-only opcodes.
TEST(DensityLanes, LaneInstanceRejectsSinglePointOpcodes) {
  for (std::uint8_t op : {32, 33, 34, 35}) {
    ProgramBuilder p;
    p.op(op);
    p.u64(0);
    p.end();
    std::vector<double> inputs;
    Column column;
    column.base_y = 0;
    column.total_v = 4;
    column.inputs = &inputs;
    EXPECT_EQ(interp::evaluate_density_grid<LanePolicy>(p.bytes.data(), p.size(), column),
              interp::Outcome::failure)
        << int(op);
    EXPECT_FALSE(column.finished);
  }
}

}  // namespace
