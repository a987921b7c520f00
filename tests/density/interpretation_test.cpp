// The fused evaluators against interpretation: the generic density loop, instantiated here over
// the lanes of a 4 x H x 4 cell (fractions x / 4, y / H, z / 4, lane order (x * 4 + z) * H + y),
// runs the same program bytes. The fused terrain and ridge evaluators of both units, and the
// prefix evaluator on bytes 0-75 and 76-375 each followed by op_end, must give its bits at every
// height 1..64. A cell instance whose run starts from the prefix evaluator (stack slots 0 and 1
// filled, interpretation resumed at byte 376) must equal the plain run on prefix programs with
// generated tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "density/cell_oracle.hpp"
#include "density/fused_exports.hpp"
#include "density/fused_reference.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

namespace {

namespace shaped = vh_test::shaped;
namespace ref = vh_test::fused_ref;
namespace portable = vornhalite_native::density::fused;
using vh_test::cell_oracle::interpret;
using vh_test::cell_oracle::Start;

std::vector<std::uint64_t> bits(const std::vector<double>& v) { return ref::bits_of(v); }

std::vector<shaped::TerrainOperands> terrain_set(std::uint64_t seed, std::size_t n) {
  std::vector<shaped::TerrainOperands> set = shaped::realistic_terrain(seed, n);
  shaped::Adversary a(seed + 1);
  for (std::size_t i = 0; i < n; ++i) set.push_back(a.terrain());
  return set;
}

TEST(FusedInterpretation, FusedTerrainEqualsTheInterpreterAtEveryHeight) {
  for (const auto& t : terrain_set(811, 24)) {
    const std::vector<std::uint8_t> program = shaped::terrain_bytes(t);
    for (std::size_t h = 1; h <= 64; ++h) {
      const std::vector<double> expected = interpret(program, h);
      ASSERT_EQ(expected.size(), 16 * h);
      std::vector<double> out(16 * h);
      portable::evaluate_fused_terrain_into(program.data(), h, out.data());
      ASSERT_EQ(bits(out), bits(expected)) << "height " << h;
      if (vh_test::avx2_available()) {
        vornhalite_fused_terrain_avx2(program.data(), h, out.data());
        ASSERT_EQ(bits(out), bits(expected)) << "height " << h;
      }
    }
  }
}

TEST(FusedInterpretation, FusedRidgeEqualsTheInterpreterAtEveryHeight) {
  std::vector<shaped::RidgeOperands> set = shaped::realistic_ridges(812, 24);
  shaped::Adversary a(813);
  for (int i = 0; i < 24; ++i) set.push_back(a.ridge());
  for (const auto& r : set) {
    const std::vector<std::uint8_t> program = shaped::ridge_bytes(r);
    for (std::size_t h = 1; h <= 64; ++h) {
      const std::vector<double> expected = interpret(program, h);
      ASSERT_EQ(expected.size(), 16 * h);
      std::vector<double> out(16 * h);
      portable::evaluate_fused_ridge_into(program.data(), h, out.data());
      ASSERT_EQ(bits(out), bits(expected)) << "height " << h;
      if (vh_test::avx2_available()) {
        vornhalite_fused_ridge_avx2(program.data(), h, out.data());
        ASSERT_EQ(bits(out), bits(expected)) << "height " << h;
      }
    }
  }
}

// Lane-order prefix arrays into cell output order, for comparison with a run's output.
std::vector<double> cell_order(const std::vector<double>& lanes, std::size_t h) {
  std::vector<double> out(16 * h);
  for (std::size_t x = 0; x < 4; ++x)
    for (std::size_t z = 0; z < 4; ++z)
      for (std::size_t y = 0; y < h; ++y)
        out[((h - 1 - y) * 4 + x) * 4 + z] = lanes[(x * 4 + z) * h + y];
  return out;
}

TEST(FusedInterpretation, PrefixHalvesEqualTheInterpreter) {
  // Bytes 0-75 leave `terrain`, bytes 76-375 leave `noodle`; each is a program with op_end.
  for (const auto& t : terrain_set(814, 24)) {
    const std::vector<std::uint8_t> prefix = shaped::prefix_bytes(t);
    std::vector<std::uint8_t> first(prefix.begin(), prefix.begin() + 76);
    std::vector<std::uint8_t> second(prefix.begin() + 76, prefix.end());
    first.push_back(shaped::kEnd);
    second.push_back(shaped::kEnd);
    for (std::size_t h = 1; h <= 64; ++h) {
      const std::vector<double> terrain = interpret(first, h);
      const std::vector<double> noodle = interpret(second, h);
      ASSERT_EQ(terrain.size(), 16 * h);
      ASSERT_EQ(noodle.size(), 16 * h);
      std::vector<double> tv(16 * h), nv(16 * h);
      portable::evaluate_terrain_prefix(prefix.data(), h, tv.data(), nv.data());
      ASSERT_EQ(bits(cell_order(tv, h)), bits(terrain)) << "height " << h;
      ASSERT_EQ(bits(cell_order(nv, h)), bits(noodle)) << "height " << h;
      if (vh_test::avx2_available()) {
        vornhalite_terrain_prefix_avx2(prefix.data(), h, tv.data(), nv.data());
        ASSERT_EQ(bits(cell_order(tv, h)), bits(terrain)) << "height " << h;
        ASSERT_EQ(bits(cell_order(nv, h)), bits(noodle)) << "height " << h;
      }
    }
  }
}

// A tail after the prefix: operations on the two values it leaves, with literals and corner sets
// of its own, ending with one value and op_end.
std::vector<std::uint8_t> tail(std::mt19937_64& rng, shaped::Adversary& a) {
  shaped::Writer w;
  int depth = 2;
  const int steps = static_cast<int>(rng() % 6);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 5) {
      case 0: w.op(static_cast<std::uint8_t>(6 + rng() % 6)); break;  // abs .. squeeze
      case 1: w.constant(a.value()); w.op(static_cast<std::uint8_t>(3 + rng() % 2)); break;
      case 2: w.corners(a.corners()); w.op(static_cast<std::uint8_t>(12 + rng() % 2)); break;
      case 3:
        w.op(5);  // clamp
        w.f64(a.uniform(-1.0, 0.0));
        w.f64(a.uniform(0.0, 1.0));
        break;
      default:
        w.corners(a.corners());
        ++depth;
        break;
    }
  }
  while (depth > 1) {
    static const std::uint8_t binary[] = {3, 4, 12, 13};
    w.op(binary[rng() % 4]);
    --depth;
  }
  w.op(shaped::kEnd);
  return w.bytes();
}

TEST(FusedInterpretation, PrefixStartEqualsThePlainRunOnGeneratedTails) {
  std::mt19937_64 rng(815);
  shaped::Adversary a(816);
  int started = 0;
  for (const auto& t : terrain_set(817, 150)) {
    std::vector<std::uint8_t> program = shaped::prefix_bytes(t);
    const std::vector<std::uint8_t> rest = tail(rng, a);
    program.insert(program.end(), rest.begin(), rest.end());
    const std::vector<double> plain = interpret(program, 8);
    ASSERT_EQ(plain.size(), 128u);
    for (Start s : {Start::prefix_portable, Start::prefix_avx2}) {
      if (s == Start::prefix_avx2 && !vh_test::avx2_available()) continue;
      bool from_prefix = false;
      const std::vector<double> fused = interpret(program, 8, s, &from_prefix);
      ASSERT_TRUE(from_prefix);
      ASSERT_EQ(bits(fused), bits(plain));
      ++started;
    }
  }
  EXPECT_GT(started, 0);
  // The prefix alone, and the prefix followed directly by op_end, fail either way.
  const std::vector<std::uint8_t> alone = shaped::prefix_bytes(terrain_set(818, 1)[0]);
  std::vector<std::uint8_t> two_left = alone;
  two_left.push_back(shaped::kEnd);
  for (Start s : {Start::plain, Start::prefix_portable}) {
    EXPECT_TRUE(interpret(alone, 8, s).empty());
    EXPECT_TRUE(interpret(two_left, 8, s).empty());
  }
}

}  // namespace
