// The surface column entry point: its records against the reference walk of every covered
// position on seeded random programs, warm caches against fresh ones, the argument, header and
// record checks with what a rejected call leaves alone, the operand limits of the checked nodes,
// mutated programs, threads and stack use.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/painted_stack.hpp"
#include "surface/checks.hpp"

namespace {

using namespace vh_test::surface;

std::int32_t call(const Block& b, const Request64& r, const Output& out, const Cache& cache,
                  std::int32_t count, std::int32_t x, std::int32_t z, JNIEnv* env = nullptr) {
  return Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
      env, nullptr, b.address(), b.length, r.address(), out.address(), cache.address(), count, x,
      z);
}

std::uint32_t budget_of(std::int32_t count) {
  return static_cast<std::uint32_t>(count < 0 ? -static_cast<std::int64_t>(count) : count);
}

// A small valid program: entry 0 tests y >= 64 (a = 64, c = 0), 1 above and 2 below it.
ProgramSpec height_program() {
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{2, 64, 0, 0, 0, 1, 2}, {0, 1}, {0, 2}};
  return p;
}

RequestSpec plain_request(std::int32_t y) {
  RequestSpec r;
  r.y = y;
  r.above = 0;
  r.below = 100;
  r.reserved = 31;
  r.temperature_y = y;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Random programs

TEST(SurfaceColumn, RandomProgramsMatchThePerPositionWalkWarmOrFresh) {
  Generator g(0x5EED5u);
  std::vector<Block> blocks;  // kept alive: a warm cache is tied to the block's address
  Cache warm;
  std::int32_t x = 0, z = 0;
  int calls = 0, failures = 0, codes = 0, multi = 0;
  for (int round = 0; round < 500; ++round) {
    const ProgramSpec spec = g.program();
    blocks.push_back(spec.build());
    const Block& b = blocks.back();
    const auto ref = Reference::open(b.data(), b.length);
    ASSERT_TRUE(ref && ref->records_ok()) << round;
    for (int c = 0; c < 6; ++c) {
      const RequestSpec base = g.request(spec);
      const std::int32_t count = g.count();
      // The same column twice in a row in half of the calls, so the warm cache is reused.
      if (c == 0 || g.chance(0.5)) {
        x = g.coordinate();
        z = g.coordinate();
      }
      const std::string what = "round " + std::to_string(round) + " call " + std::to_string(c);
      const Request64 req(base);
      Cache fresh;
      Output out;
      const std::int32_t ret = call(b, req, out, fresh, count, x, z);
      ++calls;
      failures += ret == -1;
      const std::uint32_t covered =
          check_against_reference(*ref, base, budget_of(count), x, z, ret, out, what);
      if (ret > 0 && out.field(ret - 1, 0) < -1) ++codes;
      if (ret > 1) ++multi;

      // A warm cache, kept across starts, columns, programs and temperature positions.
      Output warm_out;
      const std::int32_t warm_ret = call(b, req, warm_out, warm, count, x, z);
      ASSERT_EQ(warm_ret, ret) << what;
      ASSERT_EQ(std::memcmp(warm_out.bytes(), out.bytes(), 96), 0) << what;

      // Run length 1: one call per position gives the record covering it.
      if (ret > 0) {
        int record = 0;
        for (std::uint32_t p = 0; p < covered && p < 160; ++p) {
          while (static_cast<std::uint32_t>(base.y) + 1u - static_cast<std::uint32_t>(out.field(record, 2)) <= p) ++record;
          const Request64 one(base.lowered(p));
          Output o;
          ASSERT_EQ(call(b, one, o, warm, 1, x, z), 1) << what << " position " << p;
          ASSERT_EQ(o.field(0, 0), out.field(record, 0)) << what << " position " << p;
          ASSERT_EQ(o.field(0, 1), out.field(record, 1)) << what << " position " << p;
          ASSERT_EQ(o.field(0, 2), base.lowered(p).y) << what << " position " << p;
        }
      }
      if (testing::Test::HasFailure()) return;
    }
  }
  // The programs reach every outcome: failed walks, codes that end a call, several records.
  EXPECT_GT(failures, calls / 50);
  EXPECT_GT(codes, calls / 50);
  EXPECT_GT(multi, calls / 8);
}

// ---------------------------------------------------------------------------------------------
// The column loop

TEST(SurfaceColumn, EqualRunsMergeIntoOneRecordDownToTheBudget) {
  ProgramSpec p = height_program();
  const Block b = p.build();
  for (std::int32_t count : {-4096, -1000, 128, 1, -1}) {
    Cache cache;
    Output out;
    // From y 60 everything lies below 64: one state for the whole budget.
    const Request64 r(plain_request(60));
    ASSERT_EQ(call(b, r, out, cache, count, 3, 4), 1) << count;
    EXPECT_EQ(out.field(0, 0), 2);
    EXPECT_EQ(out.field(0, 1), 0);
    EXPECT_EQ(out.field(0, 2), 60 - static_cast<std::int32_t>(budget_of(count)) + 1);
    EXPECT_FALSE(out.written(1));
  }
  // From 70 down 20 positions: 7 above (70..64), then 13 below.
  Cache cache;
  Output out;
  ASSERT_EQ(call(b, Request64(plain_request(70)), out, cache, -20, 0, 0), 2);
  EXPECT_EQ(out.field(0, 0), 1);
  EXPECT_EQ(out.field(0, 2), 64);
  EXPECT_EQ(out.field(1, 0), 2);
  EXPECT_EQ(out.field(1, 2), 51);
}

TEST(SurfaceColumn, AFirstFallbackWritesOneRecordAndEndsTheCall) {
  // input_flag, then a y band that y lies inside: -2 at the first position.
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{7, 0, 0, 0, 0, 1, 1}, {6, 10, 100, 0, 0, 2, 2}, {0, 5}};
  const Block b = p.build();
  Cache cache;
  Output out;
  ASSERT_EQ(call(b, Request64(plain_request(50)), out, cache, -300, 0, 0), 1);
  EXPECT_EQ(out.field(0, 0), -2);
  EXPECT_EQ(out.field(0, 1), 1 | (1 << 8));
  EXPECT_EQ(out.field(0, 2), 50);
  EXPECT_FALSE(out.written(1));
}

TEST(SurfaceColumn, EightIterationsAtMost) {
  // A band of two alternating states: every position is its own run.
  ProgramSpec p;
  p.entries = {0};
  Lists lists;
  const std::uint8_t* empty = lists.add(vh_test::OctaveListBuilder{});
  NoiseSpec n;
  n.first = n.second = empty;
  p.noises = {n};
  p.indices = {4, 7};
  p.nodes = {{12, 0, 0, 2, 0}};
  const Block b = p.build();
  Cache cache;
  Output out;
  ASSERT_EQ(call(b, Request64(plain_request(100)), out, cache, -100, 0, 0), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out.field(i, 0), (100 + 2 - i) % 2 == 0 ? 4 : 7) << i;  // sum = 0 + 2 + y
    EXPECT_EQ(out.field(i, 2), 100 - i) << i;
  }
}

TEST(SurfaceColumn, AFailedWalkKeepsTheRecordsOfEarlierIterations) {
  // Above 40 a state; from 40 down an unsupported node.
  ProgramSpec p;
  p.entries = {0};
  p.nodes = {{2, 41, 0, 0, 0, 1, 2}, {0, 3}, {8}};
  const Block b = p.build();
  Cache cache;
  Output out;
  EXPECT_EQ(call(b, Request64(plain_request(50)), out, cache, -30, 0, 0), -1);
  EXPECT_EQ(out.field(0, 0), 3);
  EXPECT_EQ(out.field(0, 2), 41);
  EXPECT_FALSE(out.written(1));
}

// ---------------------------------------------------------------------------------------------
// Checks: a rejected argument, header, record or biome leaves the output untouched, and the cache
// too for the argument, header and record tests.

struct Rejected {
  Cache cache;
  Output out;
  std::vector<std::uint8_t> cache_before;
  Rejected() {
    // A cache of some other program, with noise and simplex bits set, and random contents.
    std::mt19937_64 rng(99);
    for (auto& w : cache.words) w = rng();
    cache_before = cache.snapshot();
  }
  void expect_untouched(const std::string& what, bool cache_too = true) const {
    EXPECT_TRUE(out.untouched()) << what;
    if (cache_too) EXPECT_EQ(cache.snapshot(), cache_before) << what;
  }
};

TEST(SurfaceChecks, ArgumentsAtAndPastTheirLimits) {
  const Block b = height_program().build();
  const Request64 r(plain_request(60));
  struct Case {
    std::int32_t count;
    bool ok;
  };
  for (const Case& c : {Case{0, false}, Case{129, false}, Case{-4097, false}, Case{128, true},
                        Case{-4096, true}, Case{1, true}, Case{-1, true}, Case{INT_MIN, false},
                        Case{INT_MAX, false}}) {
    Rejected t;
    const std::int32_t ret = call(b, r, t.out, t.cache, c.count, 0, 0);
    EXPECT_EQ(ret == -1, !c.ok) << c.count;
    if (!c.ok) t.expect_untouched("count " + std::to_string(c.count));
  }
  // Lengths: 63 and 8,388,609 are out; an in-range length that the header disagrees with too.
  for (std::int32_t length : {63, 0, -1, 8388609, INT_MAX, b.length - 1, b.length + 1}) {
    Rejected t;
    EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
                  nullptr, nullptr, b.address(), length, r.address(), t.out.address(),
                  t.cache.address(), -10, 0, 0),
              -1)
        << length;
    t.expect_untouched("length " + std::to_string(length));
  }
  // Each address zero or off an 8-byte boundary; everything else valid.
  for (int which = 0; which < 4; ++which) {
    for (std::int64_t shift : {std::int64_t{0}, std::int64_t{4}, std::int64_t{1}}) {
      Rejected t;
      std::int64_t a[4] = {b.address(), r.address(), t.out.address(), t.cache.address()};
      a[which] = shift == 0 ? 0 : a[which] + shift;
      EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
                    nullptr, nullptr, a[0], b.length, a[1], a[2], a[3], -10, 0, 0),
                -1)
          << which << " " << shift;
      t.expect_untouched("address " + std::to_string(which));
    }
  }
}

// A program with every section present, for header and record edits.
ProgramSpec full_program(Lists& lists) {
  std::mt19937_64 rng(5);
  ProgramSpec p;
  p.entries = {0, 1};
  NoiseSpec n;
  n.first = lists.add(vh_test::random_octave_list(rng, 2));
  n.second = lists.add(vh_test::random_octave_list(rng, 1));
  n.first_count = 2;
  n.second_count = 1;
  n.minimum = -0.2;
  n.maximum = 0.2;
  p.noises = {n, n};
  SimplexSpec s;
  s.octaves = {random_octave(rng, 0), random_octave(rng, 0)};
  p.simplexes = {s, s};
  p.climates = {ClimateSpec{0.4f, 1, 0, 1, 1}};
  p.randoms = {RandomSpec{1, 2, 1}};
  p.indices = {0, 1, 2, 3};
  // 0: noise_range -> 1 / 2; 1: cold climate -> 3 / 4; 2: random band; 3, 4: results
  p.nodes = {{10, 0, 0, 0, 0, 1, 2}, {11, 0, 0, 0, 0, 3, 4}, {9, 50, 90, 0, 0, 3, 4}, {0, 7},
             {0, 8}};
  return p;
}

TEST(SurfaceChecks, HeaderFieldsAtAndPastTheirBounds) {
  Lists lists;
  const ProgramSpec spec = full_program(lists);
  const Block good = spec.build();
  const Request64 r(plain_request(100));
  {
    Cache c;
    Output o;
    ASSERT_GT(call(good, r, o, c, -50, 1, 2), 0);
  }
  using F = ProgramSpec::Field;
  const auto get = [&](int f) { return good.get<std::int32_t>(static_cast<std::size_t>(f)); };
  struct Edit {
    int field;
    std::int64_t value;
    const char* what;
  };
  const std::vector<Edit> edits = {
      {F::version, 6, "version 6"},
      {F::version, 8, "version 8"},
      {F::entry_count, 0, "no entries"},
      {F::entry_count, 16385, "too many entries"},
      {F::entry_count, (get(F::offset) - 64) / 4 + 1, "entries past the nodes"},
      {F::node_count, 0, "no nodes"},
      {F::node_count, 65537, "too many nodes"},
      {F::offset, get(F::offset) + 4, "node offset off 8"},
      {F::offset, -8, "negative node offset"},
      {F::offset, 64, "node offset over the entries"},
      {F::offset, 2147483640, "node offset near INT_MAX"},
      {F::random_count, 1025, "too many randoms"},
      {F::random_count, -1, "negative randoms"},
      {F::noise_count, 1025, "too many noises"},
      {F::simplex_count, 17, "too many simplexes"},
      {F::climate_count, 16385, "too many climates"},
      {F::climate_count, INT_MIN, "INT_MIN climates"},
      {F::noise_offset, get(F::noise_offset) + 8, "noise offset +8"},
      {F::noise_offset, get(F::noise_offset) - 8, "noise offset -8"},
      {F::simplex_offset, get(F::simplex_offset) + 1, "simplex offset +1"},
      {F::climate_offset, get(F::climate_offset) - 1, "climate offset -1"},
      {F::index_offset, get(F::index_offset) + 24, "index offset +24"},
      {F::index_count, 262145, "too many indices"},
      {F::index_count, (get(F::simplex_data) - get(F::index_offset)) / 4 + 1, "indices past the data"},
      {F::simplex_data, get(F::simplex_data) + 4, "simplex data off 8"},
      {F::simplex_data, get(F::index_offset), "simplex data over the indices"},
      {F::simplex_data, INT_MAX - 7, "simplex data near INT_MAX"},
      {F::simplex_bytes, get(F::simplex_bytes) - 1, "one byte short of the length"},
      {F::simplex_bytes, get(F::simplex_bytes) + 1, "one byte past the length"},
      {F::simplex_bytes, INT_MAX, "simplex bytes INT_MAX"},
      {F::simplex_bytes, -1, "negative simplex bytes"},
  };
  for (const Edit& e : edits) {
    Block b = spec.build();
    b.put(static_cast<std::size_t>(e.field), static_cast<std::int32_t>(e.value));
    Rejected t;
    EXPECT_EQ(call(b, r, t.out, t.cache, -50, 1, 2), -1) << e.what;
    t.expect_untouched(e.what);
    EXPECT_EQ(Reference::open(b.data(), b.length), nullptr) << e.what;
  }
  // The bounds themselves are accepted: every count at its largest, records included.
  {
    std::mt19937_64 rng(6);
    ProgramSpec big = spec;
    big.entries.assign(16384, 0);
    big.nodes.resize(65536, NodeSpec{0, 3});
    big.randoms.resize(1024, RandomSpec{});
    big.noises.resize(1024, spec.noises[0]);
    SimplexSpec widest;
    for (int k = 0; k < 32; ++k) widest.octaves.push_back(random_octave(rng));
    big.simplexes.assign(16, widest);
    big.climates.resize(16384, spec.climates[0]);
    big.indices.resize(262144, 0);
    const Block b = big.build();
    ASSERT_LE(b.length, 8388608);
    Cache c;
    Output o;
    EXPECT_GT(call(b, r, o, c, -50, 1, 2), 0);
    EXPECT_TRUE(Reference::open(b.data(), b.length));
  }
  // The gaps the header allows.
  {
    ProgramSpec wide = spec;
    wide.entry_gap = 64;
    wide.index_gap = 16;
    wide.entries.resize(1000, 1);
    const Block b = wide.build();
    Cache c;
    Output o;
    EXPECT_GT(call(b, r, o, c, -50, 1, 2), 0);
  }
}

TEST(SurfaceChecks, RecordTestsOnlyForANewProgramAddress) {
  Lists lists;
  const ProgramSpec spec = full_program(lists);
  const Request64 r(plain_request(100));
  const std::size_t noise_at = static_cast<std::size_t>(spec.build().get<std::int32_t>(ProgramSpec::noise_offset));
  const std::size_t simplex_at = static_cast<std::size_t>(spec.build().get<std::int32_t>(ProgramSpec::simplex_offset));
  struct Edit {
    std::size_t at;
    int width;
    std::uint64_t value;
    const char* what;
  };
  const std::int32_t data = spec.build().get<std::int32_t>(ProgramSpec::simplex_data);
  const std::vector<Edit> edits = {
      {noise_at + 64, 8, 0, "second noise without first list"},
      {noise_at + 8, 8, 0, "noise without second list"},
      {noise_at + 16, 4, 33, "33 first octaves"},
      {noise_at + 64 + 20, 4, 33, "33 second octaves"},
      {noise_at + 16, 4, 0xFFFFFFFFu, "first octaves all ones"},
      {simplex_at, 4, static_cast<std::uint64_t>(data - 8), "simplex before the data"},
      {simplex_at + 32 + 4, 4, 0, "simplex of no octaves"},
      {simplex_at + 4, 4, 33, "simplex of 33 octaves"},
      {simplex_at + 32, 4, static_cast<std::uint64_t>(data + 264 * 3 + 1), "simplex one byte past the end"},
      // offset + 264 x count wraps to a small value in 32 bits
      {simplex_at, 4, 0xFFFFFF00u, "simplex offset near 2^32"},
  };
  for (const Edit& e : edits) {
    Block b = spec.build();
    if (e.width == 8) b.put(e.at, e.value); else b.put(e.at, static_cast<std::uint32_t>(e.value));
    const auto ref = Reference::open(b.data(), b.length);
    ASSERT_TRUE(ref) << e.what;
    EXPECT_FALSE(ref->records_ok()) << e.what;
    Rejected t;
    EXPECT_EQ(call(b, r, t.out, t.cache, -50, 1, 2), -1) << e.what;
    t.expect_untouched(e.what);
  }
  // Under a cache that already belongs to the block's address the records are trusted: a broken
  // record that the walk does not reach goes unnoticed, while a fresh cache rejects the call.
  {
    Block b = spec.build();
    Cache warm;
    Output o;
    RequestSpec q = plain_request(100);
    q.biome = 1;  // starts at the cold climate node, which reads no noise record
    ASSERT_GT(call(b, Request64(q), o, warm, -50, 1, 2), 0);
    b.put(noise_at + 64 + 16, std::uint32_t{33});
    o.clear();
    EXPECT_GT(call(b, Request64(q), o, warm, -50, 1, 2), 0);
    EXPECT_GT(call(b, Request64(q), o, warm, -50, 3, 4), 0);  // a new column: still trusted
    Cache fresh;
    o.clear();
    EXPECT_EQ(call(b, Request64(q), o, fresh, -50, 1, 2), -1);
    EXPECT_TRUE(o.untouched());
  }
  // The edge value itself is good: a simplex whose records end exactly at the block's end.
  {
    Block b = spec.build();
    b.put(simplex_at + 32, static_cast<std::uint32_t>(data + 264 * 2));
    Cache c;
    Output o;
    EXPECT_GT(call(b, r, o, c, -50, 1, 2), 0);
  }
}

TEST(SurfaceChecks, BiomeIsAnUnsignedIndex) {
  Lists lists;
  const Block b = full_program(lists).build();
  for (std::int32_t biome : {-1, 2, INT_MIN, INT_MAX}) {
    RequestSpec q = plain_request(100);
    q.biome = biome;
    Rejected t;
    EXPECT_EQ(call(b, Request64(q), t.out, t.cache, -50, 1, 2), -1) << biome;
    t.expect_untouched("biome " + std::to_string(biome), false);
  }
  RequestSpec q = plain_request(100);
  q.biome = 1;
  Cache c;
  Output o;
  EXPECT_GT(call(b, Request64(q), o, c, -50, 1, 2), 0);
}

// Operands near the ends of the i32 range for every node that checks one, and walks that never
// end: each fails the call.
TEST(SurfaceChecks, OperandsNearTheIntLimitsAndCyclesFailTheWalk) {
  Lists lists;
  ProgramSpec base = full_program(lists);
  base.indices.resize(300, 3);
  struct Case {
    NodeSpec node;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{14, INT_MAX - 100}, "column switch: a + 256 wraps"},
      {{14, INT_MAX}, "column switch at INT_MAX"},
      {{14, -1}, "column switch below 0"},
      {{14, 300 - 255}, "column switch one past the indices"},
      {{12, 0, INT_MAX, 10, 0}, "bands: b + c wraps"},
      {{12, 0, 10, INT_MAX, 0}, "bands: c + b wraps"},
      {{12, 0, 296, 5, 0}, "bands one past the indices"},
      {{12, 0, -1, 2, 0}, "bands before the indices"},
      {{12, 0, 0, 0, 0}, "bands of no states"},
      {{12, 0, 0, INT_MIN, 0}, "bands of INT_MIN states"},
      {{12, INT_MIN, 0, 2, 0}, "bands: noise INT_MIN"},
      {{12, 0, 0, 2, 2}, "bands: slot past the noises"},
      {{12, 0, 0, 2, INT_MIN}, "bands: slot INT_MIN"},
      {{10, 2, 0}, "range: noise past the count"},
      {{10, 0, INT_MAX}, "range: slot INT_MAX"},
      {{10, INT_MIN, 0}, "range: noise INT_MIN"},
      {{9, 0, 200, INT_MAX, 0, 3, 4}, "random band: config INT_MAX"},
      {{9, 0, 200, INT_MIN, 0, 3, 4}, "random band: config INT_MIN"},
      {{9, 0, 200, 1, 0, 3, 4}, "random band: config past the count"},
      {{0, 0, 0, 0, 0}, nullptr},  // placeholder for the op table below
  };
  const Request64 r(plain_request(100));
  for (const Case& c : cases) {
    if (!c.what) continue;
    ProgramSpec p = base;
    p.nodes[0] = c.node;
    const Block b = p.build();
    Cache cache;
    Output out;
    EXPECT_EQ(call(b, r, out, cache, -50, 5, 6), -1) << c.what;
    EXPECT_TRUE(out.untouched()) << c.what;
    EXPECT_EQ(Reference::open(b.data(), b.length)->walk(0, plain_request(100), 5, 6).result, -3) << c.what;
  }
  // Ops past 14, the unsupported op, jumps out of the node range, and cycles.
  for (std::uint32_t op : {8u, 15u, 0x80000000u, 0xFFFFFFFFu}) {
    ProgramSpec p = base;
    p.nodes[0] = {op};
    Cache cache;
    Output out;
    EXPECT_EQ(call(p.build(), r, out, cache, -50, 5, 6), -1) << op;
  }
  for (std::int32_t target : {-1, 5, INT_MAX, INT_MIN, 0}) {
    ProgramSpec p = base;
    p.nodes[0] = {4, 0, 0, 0, 0, target, target};  // no_depth, both ways to the target
    Cache cache;
    Output out;
    EXPECT_EQ(call(p.build(), r, out, cache, -50, 5, 6), -1) << target;
  }
  {
    // A two-node cycle through a column switch; a longer chain of node_count - 1 tests is fine.
    ProgramSpec p = base;
    p.indices.assign(256, 0);
    p.nodes = {{4, 0, 0, 0, 0, 1, 1}, {14, 0}};
    Cache cache;
    Output out;
    EXPECT_EQ(call(p.build(), r, out, cache, -50, 5, 6), -1);
    // An acyclic walk passes at most node_count - 1 tests, so the step limit never cuts one.
    ProgramSpec chain;
    chain.entries = {0};
    for (int i = 0; i < 99; ++i) chain.nodes.push_back({4, 0, 0, 0, 0, i + 1, i + 1});
    chain.nodes.push_back({0, 9});
    EXPECT_EQ(call(chain.build(), r, out, cache, -50, 5, 6), 1);
    // A node that leads to itself.
    chain.nodes[50].yes = chain.nodes[50].no = 50;
    EXPECT_EQ(call(chain.build(), r, out, cache, -50, 5, 6), -1);
  }
}

// ---------------------------------------------------------------------------------------------
// Mutations: seeded byte and field changes of valid programs. Every outcome must be the
// reference's, and no read may leave the block (the sanitizer build holds that).

TEST(SurfaceChecks, MutatedProgramsFailOrMatchTheReference) {
  Generator g(0xB17Eu);
  std::vector<Block> keep;
  for (int round = 0; round < 400; ++round) {
    const ProgramSpec spec = g.program();
    Block b = spec.build();
    const int edits = g.pick(1, 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = static_cast<std::size_t>(g.pick(0, b.length - 1));
      switch (g.pick(0, 3)) {
        case 0: b.data()[at] ^= static_cast<std::uint8_t>(1u << g.pick(0, 7)); break;
        case 1: b.data()[at] = static_cast<std::uint8_t>(g.rng()); break;
        case 2: {
          // An i32 field of the header or of a node, set to a value near a limit.
          static constexpr std::int32_t values[] = {0, -1, 1, INT_MAX, INT_MIN, 255, 256, 65536};
          const std::size_t field = at < 64 ? (at & ~std::size_t{3})
                                             : static_cast<std::size_t>(spec.build().get<std::int32_t>(ProgramSpec::offset)) +
                                                   4 * static_cast<std::size_t>(g.pick(0, static_cast<int>(8 * spec.nodes.size()) - 1));
          if (field + 4 <= static_cast<std::size_t>(b.length)) b.put(field, values[g.rng() % 8]);
          break;
        }
        default:
          b.put(at & ~std::size_t{3}, static_cast<std::int32_t>(g.rng()));
      }
    }
    // The octave list addresses and counts are the host's promise, not program data: a changed
    // one would send both sides through memory that holds no list.
    const Block original = spec.build();
    const std::size_t noise_at = static_cast<std::size_t>(original.get<std::int32_t>(ProgramSpec::noise_offset));
    for (std::size_t i = 0; i < spec.noises.size(); ++i) {
      std::memcpy(b.data() + noise_at + 64 * i, original.data() + noise_at + 64 * i, 24);
    }
    const auto ref = Reference::open(b.data(), b.length);
    for (int c = 0; c < 3; ++c) {
      const RequestSpec base = g.request(spec);
      const std::int32_t count = g.count();
      const std::int32_t x = g.coordinate(), z = g.coordinate();
      const std::string what = "mutation round " + std::to_string(round);
      Cache cache;
      Output out;
      const std::int32_t ret = call(b, Request64(base), out, cache, count, x, z);
      if (!ref || !ref->records_ok() ||
          static_cast<std::uint32_t>(base.biome) >= static_cast<std::uint32_t>(ref->entry_count())) {
        EXPECT_EQ(ret, -1) << what;
        EXPECT_TRUE(out.untouched()) << what;
        continue;
      }
      check_against_reference(*ref, base, budget_of(count), x, z, ret, out, what);
      if (testing::Test::HasFailure()) return;
    }
    keep.push_back(std::move(b));
  }
}

// A host that rebuilds a program in place under a warm cache breaks the contract; its calls may
// give wrong values, but the walk still tests each record it uses: no read through a null list,
// past an octave count or outside the block.
TEST(SurfaceChecks, ARebuiltProgramUnderAWarmCacheNeverReadsOutsideItsBlock) {
  Lists lists;
  const ProgramSpec spec = full_program(lists);
  Block b = spec.build();
  const std::size_t noise_at = static_cast<std::size_t>(b.get<std::int32_t>(ProgramSpec::noise_offset));
  const std::size_t simplex_at = static_cast<std::size_t>(b.get<std::int32_t>(ProgramSpec::simplex_offset));
  struct Edit {
    std::size_t at;
    int width;
    std::uint64_t value;
    std::int32_t biome;  // 0 starts at the noise range, 1 at the cold climate (both simplex sets)
  };
  const std::vector<Edit> edits = {
      {noise_at, 8, 0, 0},                  // null first list
      {noise_at + 16, 4, 0xFFFFFFFFu, 0},   // an octave count far past the list
      {simplex_at, 4, 0xFFFFFF00u, 1},      // octave records far past the block
      {simplex_at + 4, 4, 32, 1},           // 32 octave records where 2 fit
      {simplex_at + 32 + 4, 4, 0, 1},       // no octaves
  };
  for (const Edit& e : edits) {
    Block fresh = spec.build();
    RequestSpec q = plain_request(120);
    q.biome = e.biome;
    Cache cache;
    Output out;
    ASSERT_GT(call(fresh, Request64(q), out, cache, -60, 1, 1), 0);
    if (e.width == 8) fresh.put(e.at, e.value); else fresh.put(e.at, static_cast<std::uint32_t>(e.value));
    // Another column, so that no value comes from the cache.
    out.clear();
    EXPECT_EQ(call(fresh, Request64(q), out, cache, -60, 2, 2), -1) << e.at;
  }
}

// ---------------------------------------------------------------------------------------------
// The boundary: no JNI function is called, the environment is not read.

TEST(SurfaceColumn, UsesNoJniFunctionAndNeedsNoEnvironment) {
  Lists lists;
  const Block b = full_program(lists).build();
  const Request64 r(plain_request(100));
  vh_test::FakeJni jni;
  Cache c1, c2;
  Output o1, o2;
  const std::int32_t with_env = call(b, r, o1, c1, -50, 1, 2, jni.env());
  const std::int32_t without = call(b, r, o2, c2, -50, 1, 2, nullptr);
  EXPECT_GT(with_env, 0);
  EXPECT_EQ(with_env, without);
  EXPECT_EQ(std::memcmp(o1.bytes(), o2.bytes(), 96), 0);
  EXPECT_TRUE(jni.calls().empty());
  EXPECT_TRUE(jni.errors().empty());
  // A failing call too.
  Output o3;
  EXPECT_EQ(call(b, r, o3, c1, 0, 1, 2, jni.env()), -1);
  EXPECT_TRUE(jni.calls().empty());
}

// ---------------------------------------------------------------------------------------------
// Threads: each with its own cache and output, all equal to one thread's answers.

TEST(SurfaceColumn, ThreadsWithTheirOwnCachesAgreeWithOne) {
  Generator g(0x7777u);
  std::vector<Block> blocks;
  std::vector<RequestSpec> requests;
  std::vector<std::int32_t> counts, xs, zs;
  for (int i = 0; i < 60; ++i) {
    const ProgramSpec p = g.program();
    blocks.push_back(p.build());
    for (int k = 0; k < 4; ++k) {
      requests.push_back(g.request(p));
      counts.push_back(g.count());
      xs.push_back(g.pick(-100, 100));
      zs.push_back(g.pick(-100, 100));
    }
  }
  const auto run_all = [&](std::vector<std::uint8_t>& log) {
    Cache cache;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      Output out;
      const std::int32_t ret = call(blocks[i / 4], Request64(requests[i]), out, cache, counts[i], xs[i], zs[i]);
      log.insert(log.end(), reinterpret_cast<const std::uint8_t*>(&ret), reinterpret_cast<const std::uint8_t*>(&ret) + 4);
      log.insert(log.end(), out.bytes(), out.bytes() + 96);
    }
  };
  std::vector<std::uint8_t> expected;
  run_all(expected);
  std::vector<std::vector<std::uint8_t>> logs(6);
  std::vector<std::thread> threads;
  for (auto& log : logs) threads.emplace_back([&run_all, &log] { run_all(log); });
  for (auto& t : threads) t.join();
  for (const auto& log : logs) EXPECT_EQ(log, expected);
}

// ---------------------------------------------------------------------------------------------
// Stack: the deepest chains (32-octave noises, 32-octave simplex sets, the cold-run search) on a
// painted stack.

TEST(SurfaceColumn, TheDeepestChainsUseLittleStack) {
  struct Work {
    Lists lists;
    ProgramSpec spec;
    Block block;
    static void* run(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      Cache cache;
      Output out;
      for (std::int32_t y : {300, 200, 90}) {
        RequestSpec q = plain_request(y);
        q.temperature_x = y;
        call(w.block, Request64(q), out, cache, -4096, y, 7);
      }
      return nullptr;
    }
  };
  Work w;
  {
    std::mt19937_64 rng(3);
    NoiseSpec n;
    n.first = w.lists.add(vh_test::random_octave_list(rng, 32, 0.0));
    n.second = w.lists.add(vh_test::random_octave_list(rng, 32, 0.0));
    n.first_count = n.second_count = 32;
    n.minimum = -10;
    n.maximum = 10;
    n.y_scale = 0.01;
    SimplexSpec s;
    for (int k = 0; k < 32; ++k) s.octaves.push_back(random_octave(rng, 0));
    s.value = 1e-6;
    w.spec.entries = {0};
    w.spec.noises = {n};
    w.spec.simplexes = {s};
    w.spec.climates = {ClimateSpec{0.35f, 1, 0, 0, 0}};
    w.spec.indices = {1, 2, 3};
    w.spec.nodes = {{10, 0, 0, 0, 0, 1, 1}, {11, 0, 0, 0, 0, 2, 3}, {12, 0, 0, 3, 0}, {0, 4}};
    w.block = w.spec.build();
  }
  const std::size_t tls = vh_test::static_tls_bytes();
  const std::size_t frames = vh_test::stack_used_by([&w] { Work::run(&w); }, std::size_t{1} << 20);
  ASSERT_NE(frames, SIZE_MAX);
  std::printf("surface column: %zu bytes of stack beside %zu bytes of TLS\n", frames, tls);
  // The test's own frames (caches, outputs) are in the count too.
  EXPECT_LT(frames, 64u * 1024u);
}

}  // namespace

namespace {

// A warm cache is tied to (program address, x, z): a column that moves only in z, and a new
// program read at an unchanged column and temperature position, both recompute what the cache
// holds, so every call equals the same call on a fresh cache.
TEST(SurfaceColumn, AWarmCacheFollowsTheColumnAndTheProgram) {
  std::mt19937_64 rng(515);
  Lists lists;
  // Bands of 64 distinct states over a y-independent noise: the state follows the noise value.
  ProgramSpec bands;
  bands.entries = {0};
  NoiseSpec n;
  n.first = lists.add(vh_test::random_octave_list(rng, 3));
  n.second = lists.add(vh_test::random_octave_list(rng, 2));
  n.first_count = 3;
  n.second_count = 2;
  n.factor = 40.0;
  n.xz_scale = 0.05;
  bands.noises = {n};
  for (std::int32_t i = 0; i < 64; ++i) bands.indices.push_back(1000 + i);
  bands.nodes = {{12, 0, 0, 64, 0}};
  const Block b = bands.build();
  {
    Cache warm;
    std::vector<std::int32_t> states;
    for (std::int32_t z = -40; z <= 40; z += 4) {
      const Request64 r(plain_request(70));
      Output got, want;
      Cache fresh;
      const std::int32_t ret = call(b, r, got, warm, -3, 17, z);
      ASSERT_EQ(ret, call(b, r, want, fresh, -3, 17, z)) << z;
      ASSERT_EQ(std::memcmp(got.bytes(), want.bytes(), 96), 0) << "z " << z;
      states.push_back(want.field(0, 0));
    }
    std::sort(states.begin(), states.end());
    EXPECT_GT(std::unique(states.begin(), states.end()) - states.begin(), 4);
  }

  // Two programs of the same shape whose simplex sets differ: above y 80 the cold test follows
  // the lapse noise. The column and the temperature position stay the same for both.
  const auto climate_program = [&] {
    ProgramSpec p;
    p.entries = {0};
    p.nodes = {{11, 0, 0, 0, 0, 1, 2}, {0, 1}, {0, 2}};
    SimplexSpec s;
    for (int k = 0; k < 3; ++k) s.octaves.push_back(random_octave(rng, 0));
    s.input = 0.5;
    s.value = 1.0;
    p.simplexes = {s};
    // Base 0.3 at temperature_y 200: t = 0.15 - (noise x 8) x 0.05 / 40, cold where noise > 0.
    p.climates = {ClimateSpec{0.3f, 0, 0, 0, 0}};
    return p;
  };
  std::vector<Block> programs;
  for (int i = 0; i < 2; ++i) programs.push_back(climate_program().build());
  int differing = 0;
  for (int position = 0; position < 40; ++position) {
    RequestSpec q = plain_request(64);
    q.reserved = 16;
    q.temperature_x = static_cast<std::int32_t>(rng() % 2001) - 1000;
    q.temperature_y = 200;
    q.temperature_z = static_cast<std::int32_t>(rng() % 2001) - 1000;
    const Request64 r(q);
    Cache warm;
    Output first, got, want;
    ASSERT_GT(call(programs[0], r, first, warm, 1, 5, 6), 0);
    Cache fresh;
    const std::int32_t ret = call(programs[1], r, got, warm, 1, 5, 6);
    ASSERT_EQ(ret, call(programs[1], r, want, fresh, 1, 5, 6)) << position;
    ASSERT_EQ(std::memcmp(got.bytes(), want.bytes(), 96), 0) << "position " << position;
    differing += first.field(0, 0) != want.field(0, 0);
  }
  EXPECT_GT(differing, 0);
}

// The biome indexes the entry table and nothing after it, even where the next bytes would name a
// valid root node.
TEST(SurfaceChecks, ABiomeEqualToTheEntryCountIsRejected) {
  ProgramSpec p = height_program();  // one entry: bytes 68..71 are the gap before the nodes
  Block b = p.build();
  ASSERT_EQ(b.get<std::int32_t>(ProgramSpec::offset), 72);
  b.put(68, std::int32_t{0});
  RequestSpec q = plain_request(100);
  q.biome = 1;
  Rejected t;
  EXPECT_EQ(call(b, Request64(q), t.out, t.cache, -50, 1, 2), -1);
  t.expect_untouched("biome 1 of 1", false);
  q.biome = 0;
  Cache c;
  Output o;
  EXPECT_GT(call(b, Request64(q), o, c, -50, 1, 2), 0);
}

// The node offset and the simplex data must be multiples of 8 on their own: headers whose every
// other rule holds, with the sections laid out where the header says.
TEST(SurfaceChecks, SectionsOffEightBytesAreRejected) {
  ProgramSpec p = height_program();
  p.index_gap = 8;
  const Request64 r(plain_request(100));
  using F = ProgramSpec::Field;
  {
    // The node records moved to offset 68 (>= 64 + 4 x 1), every later offset with them.
    Block b = p.build();
    ASSERT_EQ(b.get<std::int32_t>(F::offset), 72);
    std::memmove(b.data() + 68, b.data() + 72, static_cast<std::size_t>(b.length) - 72);
    b.put(F::offset, std::int32_t{68});
    for (int f : {F::noise_offset, F::simplex_offset, F::climate_offset, F::index_offset}) {
      b.put(static_cast<std::size_t>(f), b.get<std::int32_t>(static_cast<std::size_t>(f)) - 4);
    }
    Rejected t;
    EXPECT_EQ(call(b, r, t.out, t.cache, -50, 1, 2), -1);
    t.expect_untouched("node offset 68");
    EXPECT_EQ(Reference::open(b.data(), b.length), nullptr);
  }
  {
    // Simplex data 4 bytes before the end, with 4 simplex bytes.
    Block b = p.build();
    ASSERT_EQ(b.get<std::int32_t>(F::simplex_bytes), 0);
    b.put(F::simplex_data, b.length - 4);
    b.put(F::simplex_bytes, std::int32_t{4});
    Rejected t;
    EXPECT_EQ(call(b, r, t.out, t.cache, -50, 1, 2), -1);
    t.expect_untouched("simplex data off 8");
    EXPECT_EQ(Reference::open(b.data(), b.length), nullptr);
  }
  {
    // The same data moved back to a multiple of 8 is accepted.
    Block b = p.build();
    b.put(F::simplex_data, b.length - 8);
    b.put(F::simplex_bytes, std::int32_t{8});
    Cache c;
    Output o;
    EXPECT_GT(call(b, r, o, c, -50, 1, 2), 0);
  }
}

}  // namespace

namespace {

// A walk fails on a node index equal to the node count and on an op above 14, even where
// following the bytes or the node's branches would reach a result: here the 32 bytes after the
// last node (the start of the indices) read as a result node of state 5, and the unknown op's
// branches lead to a result node.
TEST(SurfaceChecks, AWalkPastTheNodesOrThroughAnUnknownOpFails) {
  const Request64 r(plain_request(100));
  {
    ProgramSpec p;
    p.entries = {0};
    p.nodes = {{4, 0, 0, 0, 0, 2, 2}, {0, 7}};  // no_depth, both ways to node 2 = node_count
    p.indices = {0, 5, 0, 0, 0, 0, 0, 0};
    const Block b = p.build();
    ASSERT_EQ(b.get<std::int32_t>(ProgramSpec::index_offset),
              b.get<std::int32_t>(ProgramSpec::offset) + 64);
    Cache cache;
    Output out;
    EXPECT_EQ(call(b, r, out, cache, -50, 5, 6), -1);
    EXPECT_TRUE(out.untouched());
  }
  for (std::uint32_t op : {15u, 16u, 0x80000000u, 0xFFFFFFFFu}) {
    ProgramSpec p;
    p.entries = {0};
    p.nodes = {{op, 0, 0, 0, 0, 1, 1}, {0, 7}};
    Cache cache;
    Output out;
    EXPECT_EQ(call(p.build(), r, out, cache, -50, 5, 6), -1) << op;
    EXPECT_TRUE(out.untouched()) << op;
  }
}

// Noise records of 32 octaves in each list are accepted and evaluated like any other.
TEST(SurfaceChecks, NoisesOfThirtyTwoOctavesAreAccepted) {
  std::mt19937_64 rng(3232);
  Lists lists;
  ProgramSpec p;
  p.entries = {0};
  NoiseSpec n;
  n.first = lists.add(vh_test::random_octave_list(rng, 32));
  n.second = lists.add(vh_test::random_octave_list(rng, 32));
  n.first_count = 32;
  n.second_count = 32;
  n.minimum = -0.1;
  n.maximum = 0.1;
  n.y_scale = 0.3;
  n.xz_scale = 0.02;
  p.noises = {n};
  p.nodes = {{10, 0, 0, 0, 0, 1, 2}, {0, 1}, {0, 2}};
  const Block b = p.build();
  const auto ref = Reference::open(b.data(), b.length);
  ASSERT_TRUE(ref && ref->records_ok());
  const RequestSpec q = plain_request(100);
  Cache cache;
  Output out;
  const std::int32_t ret = call(b, Request64(q), out, cache, -6, 41, -17);
  ASSERT_GT(ret, 0);
  check_against_reference(*ref, q, 6, 41, -17, ret, out, "32 + 32 octaves");
}

}  // namespace
