// Both single-point interpreters (portable, small-batch AVX2) against the plain reference: the same
// success or failure, the same value in raw bits, the same memo afterwards, and an output left
// alone on failure; on thousands of generated programs, on mutations of them that fail in every
// way, on the hand-worked cases, with a memo carried from call to call, and on several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "density/hand_cases.hpp"
#include "density/compare.hpp"
#include "reference/density_reference.hpp"
#include "support/density_programs.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_density_test;
using namespace vh_test::density;
namespace ref = vh_test::density_reference;

using SinglePointFn = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                               std::int32_t, double*, const double*, std::size_t, double*,
                               std::uint8_t*, std::size_t) noexcept;

struct Instance {
  const char* name;
  SinglePointFn fn;
};

std::vector<Instance> instances() {
  std::vector<Instance> all = {
      {"portable", &vornhalite_native::density::interpreter::evaluate_density_program_generic}};
  if (vh_test::avx2_available()) {
    all.push_back(
        {"avx2", &vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic});
  }
  return all;
}

const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

// One evaluation and the memo it leaves.
struct Eval {
  bool ok = false;
  double value = 0.0;
  std::vector<double> memo;
  std::vector<std::uint8_t> ready;
};

struct Call {
  const std::vector<std::uint8_t>* program;
  BlockPoint at;
  const std::vector<double>* inputs;
  std::size_t slots;
};

// An output that no evaluation writes by chance: a NaN with a payload of its own.
constexpr std::uint64_t untouched = 0x7ff4dead0000beefull;

Eval run_instance(const Instance& in, const Call& c, Eval memo) {
  double out = ref::from_bits(untouched);
  const std::vector<double>& i = *c.inputs;
  memo.ok = in.fn(c.program->data(), c.program->size(), c.at.x, c.at.y, c.at.z, &out,
                  i.empty() ? nullptr : i.data(), i.size(),
                  c.slots == 0 ? nullptr : memo.memo.data(),
                  c.slots == 0 ? nullptr : memo.ready.data(), c.slots);
  memo.value = out;
  return memo;
}

Eval run_reference(const Call& c, Eval memo) {
  const std::vector<double>& i = *c.inputs;
  const ref::Outcome o = ref::evaluate(c.program->data(), c.program->size(), {c.at.x, c.at.y, c.at.z},
                                       {i.data(), i.size()},
                                       {memo.memo.data(), memo.ready.data(), c.slots});
  memo.ok = o.ok;
  memo.value = o.ok ? o.value : ref::from_bits(untouched);
  return memo;
}

Eval fresh_memo(std::size_t slots) {
  Eval r;
  r.memo.assign(slots, 0.0);
  r.ready.assign(slots, 0);
  return r;
}

// Empty when equal, else what differs.
std::string difference(const Eval& got, const Eval& want) {
  if (got.ok != want.ok) return std::string("success ") + (got.ok ? "true" : "false") + ", want " + (want.ok ? "true" : "false");
  if (!same_value(got.value, want.value) ||
      (!got.ok && vh_test::bits_of(got.value) != untouched)) {
    char b[128];
    std::snprintf(b, sizeof b, "value %.17g (%016llx), want %.17g (%016llx)", got.value,
                  static_cast<unsigned long long>(vh_test::bits_of(got.value)), want.value,
                  static_cast<unsigned long long>(vh_test::bits_of(want.value)));
    return b;
  }
  for (std::size_t s = 0; s < want.ready.size(); ++s) {
    if (got.ready[s] != want.ready[s] || !same_value(got.memo[s], want.memo[s])) {
      return "memo slot " + std::to_string(s);
    }
  }
  return {};
}

std::string describe(const Call& c) {
  std::string s = "at (" + std::to_string(c.at.x) + ", " + std::to_string(c.at.y) + ", " +
                  std::to_string(c.at.z) + "), slots " + std::to_string(c.slots) + ", " +
                  std::to_string(c.inputs->size()) + " inputs, program";
  for (std::uint8_t b : *c.program) s += " " + std::to_string(b);
  return s;
}

TEST(DensitySinglePoint, HandWorkedOutcomes) {
  for (const Instance& in : instances()) {
    for (const HandCase& hc : hand_cases(fixture())) {
      SCOPED_TRACE(std::string(in.name) + ": " + hc.name);
      Eval memo = fresh_memo(hc.slots);
      for (std::size_t s = 0; s < hc.slots; ++s) {
        memo.memo[s] = hc.memo_value;
        if (s < hc.ready.size()) memo.ready[s] = hc.ready[s];
      }
      const Call c{&hc.program, {hc.x, hc.y, hc.z}, &hc.inputs, hc.slots};
      const Eval got = run_instance(in, c, memo);
      const Eval want = run_reference(c, memo);
      ASSERT_EQ(got.ok, hc.ok);
      if (hc.ok && hc.check_value) EXPECT_TRUE(same_value(got.value, hc.value)) << got.value;
      EXPECT_EQ(difference(got, want), "");
    }
  }
}

struct Suite {
  const char* name;
  GeneratorOptions options;
  int programs;
  bool mutate;
};

std::vector<Suite> suites() {
  GeneratorOptions overwrites = GeneratorOptions::single_point();
  overwrites.interval_overwrites = true;
  GeneratorOptions scan = GeneratorOptions::single_point();
  scan.y_free_subroutines = true;
  GeneratorOptions plain = GeneratorOptions::single_point();
  plain.noise = false;
  plain.blended = false;
  plain.max_depth = 7;
  GeneratorOptions bare;  // no inputs, no memo: null pointers for both
  return {
      {"single point", GeneratorOptions::single_point(), 3000, false},
      {"interval overwrites", overwrites, 1500, false},
      {"height scan", scan, 1000, false},
      {"no noise, deeper", plain, 1500, false},
      {"no inputs or memo", bare, 1000, false},
      {"mutations", GeneratorOptions::single_point(), 4000, true},
      {"mutations, interval overwrites", overwrites, 1500, true},
  };
}

// Each program runs at three points with one memo, as a height scan uses it; the inputs are drawn
// per program, the slot count is now and then 0 (calls fail) or larger than needed, and the memo
// sometimes starts partly filled.
TEST(DensitySinglePoint, GeneratedProgramsMatchReference) {
  const std::vector<Instance> all = instances();
  for (const Suite& s : suites()) {
    SCOPED_TRACE(s.name);
    ProgramGenerator gen(fixture(), s.options, 0xd1ce + static_cast<std::uint64_t>(s.programs));
    std::mt19937_64 rng(404);
    int failures = 0, successes = 0, reported = 0;
    for (int i = 0; i < s.programs; ++i) {
      const GeneratedProgram p = gen.next();
      const std::vector<std::uint8_t> bytes = s.mutate ? mutate(p, rng) : p.bytes;
      std::size_t slots = p.cache_slots;
      if (rng() % 8 == 0) slots = rng() % 2 ? 0 : slots + 3;
      const std::vector<double> inputs = random_inputs(rng, p.input_length);
      const BlockPoint at = random_point(rng);
      Eval want = fresh_memo(slots);
      if (rng() % 4 == 0) {
        // A memo the caller left partly filled: ready slots are served without running their
        // subroutine (only a flag of exactly 1 means ready).
        const std::uint8_t flags[] = {0, 1, 1, 2, 255};
        for (std::size_t k = 0; k < slots; ++k) {
          want.ready[k] = flags[rng() % 5];
          want.memo[k] = special_literal(rng, true, true);
        }
      }
      std::vector<Eval> got(all.size(), want);
      for (std::int32_t dy : {0, -1, 7}) {
        const Call c{&bytes, {at.x, wrapping_add(at.y, dy), at.z}, &inputs, slots};
        want = run_reference(c, want);
        (want.ok ? successes : failures)++;
        for (std::size_t k = 0; k < all.size(); ++k) {
          got[k] = run_instance(all[k], c, got[k]);
          const std::string d = difference(got[k], want);
          if (!d.empty() && reported++ < 5) {
            ADD_FAILURE() << all[k].name << " program " << i << ": " << d << "\n" << describe(c);
          }
        }
      }
    }
    EXPECT_EQ(reported, 0);
    if (!s.mutate && s.options.cache_slots == 0) EXPECT_EQ(failures, 0);
    if (s.mutate) EXPECT_GT(failures, s.programs / 3);
    EXPECT_GT(successes, s.programs / 3);
  }
}

// The realistic program at many points of a few columns.
TEST(DensitySinglePoint, TerrainProgramMatchesReference) {
  const std::vector<std::uint8_t> p = terrain_program(fixture());
  const std::vector<double> none;
  std::mt19937_64 rng(12);
  for (const Instance& in : instances()) {
    int reported = 0;
    for (int i = 0; i < 3000; ++i) {
      const BlockPoint at = random_point(rng);
      const Call c{&p, at, &none, 0};
      const std::string d = difference(run_instance(in, c, {}), run_reference(c, {}));
      if (!d.empty() && reported++ < 5) ADD_FAILURE() << in.name << ": " << d << " " << describe(c);
    }
  }
}

// Results do not depend on the thread or on what ran before: four threads evaluate the same calls
// in different orders and agree with one another and with a sequential pass.
TEST(DensitySinglePoint, IndependentOfThreadAndOrder) {
  ProgramGenerator gen(fixture(), GeneratorOptions::single_point(), 555);
  std::mt19937_64 rng(9);
  struct Item {
    std::vector<std::uint8_t> program;
    std::vector<double> inputs;
    BlockPoint at;
    std::size_t slots;
  };
  std::vector<Item> items;
  for (int i = 0; i < 400; ++i) {
    const GeneratedProgram p = gen.next();
    items.push_back({p.bytes, random_inputs(rng, p.input_length), random_point(rng), p.cache_slots});
  }
  items.push_back({terrain_program(fixture()), {}, {17, 64, -3}, 0});
  for (const Instance& in : instances()) {
    auto pass = [&](bool reverse, std::vector<Eval>& out) {
      out.assign(items.size(), {});
      for (std::size_t n = 0; n < items.size(); ++n) {
        const std::size_t k = reverse ? items.size() - 1 - n : n;
        const Item& it = items[k];
        out[k] = run_instance(in, {&it.program, it.at, &it.inputs, it.slots}, fresh_memo(it.slots));
      }
    };
    std::vector<Eval> base;
    pass(false, base);
    std::vector<std::vector<Eval>> per(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { pass(t % 2 == 1, per[t]); });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
      for (std::size_t k = 0; k < items.size(); ++k) {
        ASSERT_EQ(difference(per[t][k], base[k]), "") << in.name << " thread " << t << " item " << k;
      }
    }
  }
}

}  // namespace
