// The shape recognisers of both units: generated shapes are recognised; every mutation of an
// opcode byte, a bounded operand or the length is not; `minimum`, `maximum` and the bytes after
// the prefix are free. Buffers are allocated at the exact length, so a read past it fails under
// the address sanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "support/shaped_programs.hpp"
#include "support/units.hpp"

namespace {

namespace shaped = vh_test::shaped;
using Predicate = bool (*)(const std::uint8_t*, std::size_t) noexcept;

// Checks the shape predicates by building valid terrain and ridge programs, changing one thing at
// a time and asserting which predicates still hold. A Unit bundles one build's three predicates,
// so each test loops over units() and applies the same expectations to every build. The offset
// tables and the bounded-offset helpers describe the byte layout that the tests mutate, and call()
// runs a predicate on a private copy cut to the length under test.
struct Unit {
  const char* name;
  Predicate prefix, terrain, ridge;
};

// The portable entry stays at index 0 and the AVX2 one, when present, at index 1; the agreement
// test picks them by position.
std::vector<Unit> units() {
  std::vector<Unit> u = {{"portable", &vornhalite_native::density::validation::is_terrain_prefix,
                          &vornhalite_native::density::validation::is_fused_terrain_program,
                          &vornhalite_native::density::validation::is_fused_ridge_program}};
  if (vh_test::avx2_available()) {
    u.push_back({"avx2", &vornhalite_avx2::density::validation::is_terrain_prefix,
                 &vornhalite_avx2::density::validation::is_fused_terrain_program,
                 &vornhalite_avx2::density::validation::is_fused_ridge_program});
  }
  return u;
}

// A heap copy of exactly `length` bytes (the first `length` of `bytes`, zero-padded if longer).
std::unique_ptr<std::uint8_t[]> exact(const std::vector<std::uint8_t>& bytes, std::size_t length) {
  // The trailing parentheses zero the array, so bytes beyond the source are defined when length
  // exceeds bytes.size().
  std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[length == 0 ? 1 : length]());
  std::memcpy(p.get(), bytes.data(), std::min(length, bytes.size()));
  return p;
}

// The length is separate from the vector so that a program can be cut without editing it: length
// 375 copies and announces only the first 375 bytes of a 388-byte program.
bool call(Predicate f, const std::vector<std::uint8_t>& bytes, std::size_t length) {
  const auto p = exact(bytes, length);
  return f(p.get(), length);
}

// Operands follow one-byte opcodes and so sit at unaligned offsets such as 1 or 77, which is why
// the double is copied bytewise. The caller must leave 8 bytes after offset.
void put(std::vector<std::uint8_t>& b, std::size_t offset, double v) {
  std::memcpy(b.data() + offset, &v, 8);
}

// Gaps between these offsets are operands of 8-byte doubles: 1 to 64 holds eight of them, 66 to 73
// one. The last opcode, at 359, is followed by minimum at 360 and maximum at 368, which ends the
// prefix at 376.
const std::vector<std::size_t> prefix_opcodes = {0,   65,  74,  75,  76,  141, 150, 215,
                                                 280, 281, 346, 347, 348, 357, 358, 359};
// The tail adds 12 bytes to the prefix: two opcodes, a double at 378 to 385 and two more opcodes,
// 388 in all.
const std::vector<std::size_t> terrain_tail_opcodes = {376, 377, 386, 387};
// Same scheme in 144 bytes: eight doubles from 1 and from 67, and a single one at 134.
const std::vector<std::size_t> ridge_opcodes = {0, 65, 66, 131, 132, 133, 142, 143};

// Expands each start into eight consecutive double offsets, so 1 gives 1, 9, 17 and so on up to
// 57.
std::vector<std::size_t> corner_offsets(std::initializer_list<std::size_t> sets) {
  std::vector<std::size_t> v;
  for (std::size_t s : sets)
    for (std::size_t k = 0; k < 8; ++k) v.push_back(s + 8 * k);
  return v;
}

// Gives 43 offsets, five groups of eight plus three single operands. 360 and 368 are left out
// because the range bounds may hold anything, and 378 because it lies past the prefix and is
// tested separately.
std::vector<std::size_t> prefix_bounded() {
  std::vector<std::size_t> v = corner_offsets({1, 77, 151, 216, 282});
  v.insert(v.end(), {66, 142, 349});
  return v;
}

std::vector<std::size_t> ridge_bounded() {
  std::vector<std::size_t> v = corner_offsets({1, 67});
  v.push_back(134);
  return v;
}

// Realistic programs come first and the 20 from Adversary after them, so the small fixed indices
// used by the tests select from the front of the list.
std::vector<std::vector<std::uint8_t>> terrain_programs() {
  std::vector<std::vector<std::uint8_t>> v;
  for (const auto& t : shaped::realistic_terrain(1, 20)) v.push_back(shaped::terrain_bytes(t));
  shaped::Adversary a(2);
  for (int i = 0; i < 20; ++i) v.push_back(shaped::terrain_bytes(a.terrain()));
  return v;
}

std::vector<std::vector<std::uint8_t>> ridge_programs() {
  std::vector<std::vector<std::uint8_t>> v;
  for (const auto& r : shaped::realistic_ridges(3, 20)) v.push_back(shaped::ridge_bytes(r));
  shaped::Adversary a(4);
  for (int i = 0; i < 20; ++i) v.push_back(shaped::ridge_bytes(a.ridge()));
  return v;
}

TEST(ShapeRecognisers, GeneratedShapesAreRecognisedAndLengthsDecide) {
  for (const Unit& u : units()) {
    for (const auto& p : terrain_programs()) {
      EXPECT_TRUE(call(u.prefix, p, 388)) << u.name;
      EXPECT_TRUE(call(u.terrain, p, 388)) << u.name;
      EXPECT_FALSE(call(u.ridge, p, 388)) << u.name;
      // The prefix check needs 376 bytes and ignores what follows, while the terrain check demands
      // exactly 388, so the same program passes one and fails the other at 376.
      EXPECT_TRUE(call(u.prefix, p, 376)) << u.name;
      EXPECT_FALSE(call(u.prefix, p, 375)) << u.name;
      EXPECT_FALSE(call(u.terrain, p, 376)) << u.name;
      EXPECT_FALSE(call(u.terrain, p, 387)) << u.name;
      std::vector<std::uint8_t> longer = p;
      longer.push_back(0);
      EXPECT_FALSE(call(u.terrain, longer, 389)) << u.name;
      EXPECT_TRUE(call(u.prefix, longer, 389)) << u.name;
      for (std::size_t n : {0u, 1u, 64u, 144u}) EXPECT_FALSE(call(u.prefix, p, n)) << u.name;
    }
    for (const auto& p : ridge_programs()) {
      EXPECT_TRUE(call(u.ridge, p, 144)) << u.name;
      EXPECT_FALSE(call(u.ridge, p, 143)) << u.name;
      std::vector<std::uint8_t> longer = p;
      longer.push_back(0);
      EXPECT_FALSE(call(u.ridge, longer, 145)) << u.name;
      // A whole ridge program is also too short for a prefix, so no ridge can be taken for
      // terrain.
      EXPECT_FALSE(call(u.prefix, p, 144)) << u.name;
      EXPECT_FALSE(call(u.terrain, p, 144)) << u.name;
    }
  }
}

TEST(ShapeRecognisers, EveryOtherOpcodeValueFails) {
  const std::vector<std::uint8_t> terrain = terrain_programs()[0];
  const std::vector<std::uint8_t> ridge = ridge_programs()[0];
  for (const Unit& u : units()) {
    for (std::size_t offset : prefix_opcodes) {
      for (int v = 0; v < 256; ++v) {
        // The valid value is read from the generated program, so no opcode number is repeated
        // here; the other 255 values must all fail.
        if (v == terrain[offset]) continue;
        std::vector<std::uint8_t> m = terrain;
        m[offset] = static_cast<std::uint8_t>(v);
        ASSERT_FALSE(call(u.prefix, m, 376)) << u.name << " byte " << offset << " = " << v;
        ASSERT_FALSE(call(u.terrain, m, 388)) << u.name << " byte " << offset << " = " << v;
      }
    }
    for (std::size_t offset : terrain_tail_opcodes) {
      for (int v = 0; v < 256; ++v) {
        if (v == terrain[offset]) continue;
        std::vector<std::uint8_t> m = terrain;
        m[offset] = static_cast<std::uint8_t>(v);
        ASSERT_FALSE(call(u.terrain, m, 388)) << u.name << " byte " << offset << " = " << v;
        // Tail opcodes lie at 376 and beyond, so breaking one must leave the prefix result true.
        ASSERT_TRUE(call(u.prefix, m, 388)) << u.name << " byte " << offset;
      }
    }
    for (std::size_t offset : ridge_opcodes) {
      for (int v = 0; v < 256; ++v) {
        if (v == ridge[offset]) continue;
        std::vector<std::uint8_t> m = ridge;
        m[offset] = static_cast<std::uint8_t>(v);
        ASSERT_FALSE(call(u.ridge, m, 144)) << u.name << " byte " << offset << " = " << v;
      }
    }
  }
}

TEST(ShapeRecognisers, BoundedOperandsAcceptExactlyOneE100) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN entries matter because a test written as "magnitude greater than the bound" is false
  // for NaN and would let it through.
  const double rejected[] = {shaped::kAboveBound, -shaped::kAboveBound, inf, -inf, nan, -nan,
                             1e300, shaped::from_bits(0x7FF0000000000001ull)};
  const double accepted[] = {1e100, -1e100, std::nextafter(1e100, 0.0), 0.0, -0.0,
                             4.9406564584124654e-324};
  // Pins the literal to the exact double, since the accepted values include the bound itself and
  // its neighbour towards zero.
  ASSERT_EQ(shaped::bits(1e100), 0x54B249AD2594C37Dull);
  const std::vector<std::uint8_t> terrain = terrain_programs()[5];
  const std::vector<std::uint8_t> ridge = ridge_programs()[5];
  std::vector<std::size_t> terrain_bounded = prefix_bounded();
  for (const Unit& u : units()) {
    for (std::size_t offset : terrain_bounded) {
      for (double v : rejected) {
        std::vector<std::uint8_t> m = terrain;
        put(m, offset, v);
        ASSERT_FALSE(call(u.prefix, m, 376)) << u.name << " offset " << offset << " " << v;
        ASSERT_FALSE(call(u.terrain, m, 388)) << u.name << " offset " << offset << " " << v;
      }
      for (double v : accepted) {
        std::vector<std::uint8_t> m = terrain;
        put(m, offset, v);
        ASSERT_TRUE(call(u.prefix, m, 376)) << u.name << " offset " << offset << " " << v;
        ASSERT_TRUE(call(u.terrain, m, 388)) << u.name << " offset " << offset << " " << v;
      }
    }
    // c4 is bounded for the fused terrain program only.
    for (double v : rejected) {
      std::vector<std::uint8_t> m = terrain;
      // Offset 378 is the double between the tail opcodes at 377 and 386.
      put(m, 378, v);
      EXPECT_FALSE(call(u.terrain, m, 388)) << u.name;
      EXPECT_TRUE(call(u.prefix, m, 388)) << u.name;
    }
    for (std::size_t offset : ridge_bounded()) {
      for (double v : rejected) {
        std::vector<std::uint8_t> m = ridge;
        put(m, offset, v);
        ASSERT_FALSE(call(u.ridge, m, 144)) << u.name << " offset " << offset << " " << v;
      }
      for (double v : accepted) {
        std::vector<std::uint8_t> m = ridge;
        put(m, offset, v);
        ASSERT_TRUE(call(u.ridge, m, 144)) << u.name << " offset " << offset << " " << v;
      }
    }
  }
}

TEST(ShapeRecognisers, RangeBoundsAndTrailingBytesAreFree) {
  std::mt19937_64 rng(77);
  const std::vector<std::uint8_t> terrain = terrain_programs()[3];
  for (const Unit& u : units()) {
    for (int i = 0; i < 500; ++i) {
      std::vector<std::uint8_t> m = terrain;
      // Any bits at all in minimum and maximum, NaN and infinities included.
      const std::uint64_t special[] = {0x7FF8000000000000ull, 0xFFF0000000000000ull,
                                       0x7FF0000000000000ull, 0x7FF0000000000001ull, rng()};
      // The first five rounds pair the special patterns in opposite order: round 1 has minus
      // infinity as minimum and a NaN as maximum, round 2 has plus infinity in both. No order
      // between the two bounds is required either.
      const std::uint64_t lo = i < 5 ? special[i] : rng();
      const std::uint64_t hi = i < 5 ? special[4 - i] : rng();
      std::memcpy(m.data() + 360, &lo, 8);
      std::memcpy(m.data() + 368, &hi, 8);
      ASSERT_TRUE(call(u.prefix, m, 376)) << u.name;
      ASSERT_TRUE(call(u.terrain, m, 388)) << u.name;
      // A prefix followed by anything stays a prefix, at any length.
      const std::size_t extra = static_cast<std::size_t>(rng() % 300);
      // The new length runs from 376 to 675, so the terrain tail is cut or overwritten and only
      // the prefix result can be asserted.
      m.resize(376 + extra);
      for (std::size_t k = 376; k < m.size(); ++k) m[k] = static_cast<std::uint8_t>(rng());
      ASSERT_TRUE(call(u.prefix, m, m.size())) << u.name;
    }
  }
}

TEST(ShapeRecognisers, BothUnitsAgreeOnRandomMutations) {
  // Must come before units()[1] is read, because that entry exists only where AVX2 is available.
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(78);
  const auto terrains = terrain_programs();
  const auto ridges = ridge_programs();
  const Unit p = units()[0], a = units()[1];
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> m = (i & 1) ? terrains[rng() % terrains.size()] : ridges[rng() % ridges.size()];
    const int flips = 1 + static_cast<int>(rng() % 3);
    // Flips one to three bits. Two flips may hit the same bit and cancel, and a flip inside an
    // operand may leave the program valid, so the expected answer is unknown and only agreement
    // between the units is asserted.
    for (int f = 0; f < flips; ++f) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    const std::size_t n = m.size();
    ASSERT_EQ(call(p.prefix, m, n), call(a.prefix, m, n));
    ASSERT_EQ(call(p.terrain, m, n), call(a.terrain, m, n));
    // All three predicates run on both kinds of program, so rejection of the other shape is
    // compared too.
    ASSERT_EQ(call(p.ridge, m, n), call(a.ridge, m, n));
  }
}

}  // namespace
