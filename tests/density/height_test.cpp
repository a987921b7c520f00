// The preliminary surface level: the portable scan and the AVX2 export on random HeightSlide
// programs (and near misses of the shape), HeightSlide.sample against the interpreter at every y
// with the same memo, the scan's edge cases, and the requests the scan cannot serve.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/density_programs.hpp"
#include "vornhalite/exports.hpp"
#include "density/support.hpp"
#include "support/height_scanners.hpp"
#include "support/units.hpp"

namespace {

using vh_test::density::bits;
using vh_test::density::ProgramBuilder;
using vh_test::density::same_value;
using Slide = vornhalite::density::height::HeightSlide;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using vh_test::height_scan::Scanner;
using vh_test::height_scan::scanners;

// A program in a buffer of exactly its length.
struct Exact {
  // The heap block has the exact size of the program, without the spare capacity a vector may
  // hold, so a read past the end leaves the allocation and a memory checker can see it.
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length;
  explicit Exact(const std::vector<std::uint8_t>& v)
      : bytes(new std::uint8_t[v.empty() ? 1 : v.size()]), length(v.size()) {
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. The one-byte block still provides a valid pointer while length stays 0.
    if (!v.empty()) std::memcpy(bytes.get(), v.data(), v.size());
  }
};

// Copies the program into an exact buffer and scans the fixed column x 5, z -7. Empty inputs are
// passed as a null pointer with length 0.
std::int32_t scan_with(const Scanner& s, const std::vector<std::uint8_t>& program,
                       const std::vector<double>& inputs, std::size_t slots, std::int32_t lo,
                       std::int32_t hi, std::int32_t step) {
  const Exact e(program);
  return s.scan(e.bytes.get(), e.length, inputs.empty() ? nullptr : inputs.data(), inputs.size(),
                slots, 5, -7, lo, hi, step);
}

// The subroutine kinds of a random HeightSlide program.
enum class Sub { literal, gradient, failing, optional_input };

// The operands of one generated program. For gradient r, rows[r] holds from_y and to_y, and
// values[r] holds the values at those two ends; entry i of slot, sub and sub_value describes the
// i-th cached call.
struct SlideSpec {
  std::int32_t rows[3][2];
  double values[3][2];
  double parameters[8];
  std::uint32_t slot[2];
  Sub sub[2];
  double sub_value[2];
};

// The 218-byte shape followed by its two subroutines.
std::vector<std::uint8_t> height_slide_program(const SlideSpec& s) {
  ProgramBuilder p;
  p.y_gradient(s.rows[0][0], s.rows[0][1], s.values[0][0], s.values[0][1]);
  // The guard ends are absolute offsets into the fixed layout. A value of zero at a guard leaves
  // +0 and jumps just behind the op_mul_or_zero that would have consumed it: 207 here, 186 and 137
  // for the two inner guards.
  p.patch_u32(p.guard(1, 0.0), 207);
  p.y_gradient(s.rows[1][0], s.rows[1][1], s.values[1][0], s.values[1][1]);
  p.patch_u32(p.guard(1, 0.0), 186);
  p.y_gradient(s.rows[2][0], s.rows[2][1], s.values[2][0], s.values[2][1]);
  // The entry of the call is not known yet. The returned position is kept until the subroutine is
  // written behind op_end, where land fills it in.
  const std::size_t call0 = p.cached_call(s.slot[0]);
  p.simple(vh_test::density::op_add);
  p.patch_u32(p.guard(1, 0.0), 137);
  const std::size_t call1 = p.cached_call(s.slot[1]);
  p.simple(vh_test::density::op_mul_or_zero);
  p.simple(vh_test::density::op_quarter_negative);
  p.constant(s.parameters[0]);
  p.simple(vh_test::density::op_mul);
  p.constant(s.parameters[1]);
  p.simple(vh_test::density::op_add);
  p.clamp(s.parameters[2], s.parameters[3]);
  p.constant(s.parameters[4]);
  p.simple(vh_test::density::op_add);
  p.simple(vh_test::density::op_mul_or_zero);
  p.constant(s.parameters[5]);
  p.simple(vh_test::density::op_add);
  p.constant(s.parameters[6]);
  p.simple(vh_test::density::op_add);
  p.simple(vh_test::density::op_mul_or_zero);
  p.constant(s.parameters[7]);
  p.simple(vh_test::density::op_add);
  p.end();
  // The ends 207, 186 and 137 are correct only for this layout, so a change in the size of any
  // instruction must show up here before the program is used.
  EXPECT_EQ(p.size(), 218u);
  for (int i = 0; i < 2; ++i) {
    p.land(i == 0 ? call0 : call1);
    switch (s.sub[i]) {
      case Sub::literal:
        p.constant(s.sub_value[i]);
        break;
      case Sub::gradient:  // depends on y: the memo keeps the value of the y that filled it
        // Runs from v at y 0 to -v at y 40, so two levels of one scan would give different values
        // if the memo did not hold on to the first.
        p.y_gradient(0, 40, s.sub_value[i], -s.sub_value[i]);
        break;
      case Sub::failing:
        // A lone op_add pushes no result for the call, so the program fails whenever this
        // subroutine really runs.
        p.simple(vh_test::density::op_add);
        break;
      case Sub::optional_input: {
        // With inputs {v, 1.0} this pushes v and skips the constant; with another flag the
        // constant is used. Without inputs the instruction fails, so this kind also yields failing
        // scans.
        const std::size_t o = p.optional_input(0);
        p.constant(s.sub_value[i]);
        p.land(o);
        break;
      }
    }
    p.cached_return();
  }
  return p.bytes;
}

// One draw in three is uniform in -2 to 2, the rest come from the palette of signed zeros, NaN,
// infinities, extreme magnitudes and 0.390625, the exact threshold of the scan.
double literal(std::mt19937_64& rng) {
  static const double palette[] = {0.0,  -0.0, nan, inf,  -inf, 1.0,    -1.0, 0.5,
                                   1e300, -1e300, 0x1p-1074, 0.390625, 2.0, -0.25};
  if (rng() % 3 == 0) {
    return std::uniform_real_distribution<double>(-2.0, 2.0)(rng);
  }
  return palette[rng() % (sizeof palette / sizeof palette[0])];
}

SlideSpec random_spec(std::mt19937_64& rng) {
  SlideSpec s;
  for (int r = 0; r < 3; ++r) {
    s.rows[r][0] = static_cast<std::int32_t>(rng() % 81) - 20;
    // About one gradient in five has equal ends, where y on that row gives 0 / 0. Otherwise the
    // ends are independent values from -20 to 60, so descending gradients occur as well.
    s.rows[r][1] = rng() % 5 == 0 ? s.rows[r][0] : static_cast<std::int32_t>(rng() % 81) - 20;
    // Gradients that reach zero over part of the scan, and all sorts of literals.
    for (int v = 0; v < 2; ++v) s.values[r][v] = rng() % 3 == 0 ? 0.0 : literal(rng);
  }
  for (double& p : s.parameters) p = literal(rng);
  for (int i = 0; i < 2; ++i) {
    // Both calls may draw the same slot, in which case the second one reads what the first stored.
    // Slots reach 2, so a slot count of 3 is enough for any spec made here.
    s.slot[i] = static_cast<std::uint32_t>(rng() % 3);
    // The cast relies on Sub having exactly four enumerators numbered 0 to 3.
    s.sub[i] = static_cast<Sub>(rng() % 4);
    s.sub_value[i] = literal(rng);
  }
  return s;
}

// Parses with the portable code and, where the machine has AVX2, also with the other build, which
// must accept or refuse the same programs. The returned slide is the portable one and is
// meaningful only when ok is true.
Slide parsed(const std::vector<std::uint8_t>& program, std::size_t slots, bool& ok) {
  const Exact e(program);
  Slide slide{};
  ok = vornhalite_native::density::height::parse_height_slide(e.bytes.get(), e.length, slots,
                                                              slide);
  if (vh_test::avx2_available()) {
    Slide other{};
    const bool ok2 = vornhalite_avx2_small::density::height::parse_height_slide(
        e.bytes.get(), e.length, slots, other);
    EXPECT_EQ(ok, ok2);
  }
  return slide;
}

TEST(HeightSlide, ParseCapturesTheShapesLiterals) {
  std::mt19937_64 rng(21);
  const SlideSpec s = random_spec(rng);
  bool ok = false;
  const Slide slide = parsed(height_slide_program(s), 3, ok);
  ASSERT_TRUE(ok);
  for (int r = 0; r < 3; ++r) {
    // The parser stores the integer rows as doubles. The literals below are compared by bits
    // instead, since they can be NaN, which never equals itself, or -0, which equals +0.
    EXPECT_EQ(slide.gradients[r][0], static_cast<double>(s.rows[r][0]));
    EXPECT_EQ(slide.gradients[r][1], static_cast<double>(s.rows[r][1]));
    EXPECT_EQ(bits(slide.gradients[r][2]), bits(s.values[r][0]));
    EXPECT_EQ(bits(slide.gradients[r][3]), bits(s.values[r][1]));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bits(slide.parameters[i]), bits(s.parameters[i])) << i;
  EXPECT_EQ(slide.slots[0], s.slot[0]);
  EXPECT_EQ(slide.slots[1], s.slot[1]);
}

// Shapes that miss by one detail are not HeightSlide programs; the scan interprets them.
TEST(HeightSlide, NearMissesAreInterpreted) {
  std::mt19937_64 rng(22);
  SlideSpec s = random_spec(rng);
  // The good program is fixed to slots 1 and 0 with literal subroutines, so it parses with two
  // slots and runs without inputs. Each miss then differs from an accepted program in one respect.
  s.slot[0] = 1;
  s.slot[1] = 0;
  s.sub[0] = s.sub[1] = Sub::literal;
  const std::vector<std::uint8_t> good = height_slide_program(s);
  struct Miss {
    const char* name;
    std::vector<std::uint8_t> program;
    std::size_t slots;
  };
  std::vector<Miss> misses;
  {
    // One byte short of the shape: op_end at offset 217 and the subroutines behind it are cut off.
    std::vector<std::uint8_t> p(good.begin(), good.begin() + 217);
    misses.push_back({"217 bytes", p, 2});
  }
  // Overwrites bytes at a fixed offset in a copy of the good program and leaves its length alone.
  auto patched = [&](const char* name, std::size_t at, std::vector<std::uint8_t> bytes,
                     std::size_t slots) {
    std::vector<std::uint8_t> p = good;
    std::memcpy(p.data() + at, bytes.data(), bytes.size());
    misses.push_back({name, p, slots});
  };
  // The first gradient takes bytes 0 to 24 and the guard opcode is byte 25, so byte 26 is the
  // guard kind. Its bound follows at 27 and its end at 35.
  patched("guard kind 2", 26, {2}, 2);
  patched("second guard end 187", 74, {187, 0, 0, 0}, 2);
  patched("first guard end 208", 35, {208, 0, 0, 0}, 2);
  patched("third opcode changed", 78, {2}, 2);
  patched("last opcode changed", 216, {4}, 2);
  // The bytes are unchanged, but the first call uses slot 1 and only slot 0 exists when the count
  // is 1.
  misses.push_back({"slot equal to slots", good, 1});
  {
    std::vector<std::uint8_t> p = good;
    const std::uint32_t entry = static_cast<std::uint32_t>(p.size());
    // The third gradient starts at 78 and takes 25 bytes, so the first call is at 103, its slot at
    // 104 and its entry at 108. The entry now points one past the last byte.
    std::memcpy(p.data() + 108, &entry, 4);
    misses.push_back({"entry equal to the program length", p, 2});
  }
  for (const Miss& m : misses) {
    bool ok = true;
    parsed(m.program, m.slots, ok);
    EXPECT_FALSE(ok) << m.name;
    const auto all = scanners();
    // The literals are random, so no result is known beforehand; the first scanner sets it and the
    // others must agree.
    const std::int32_t first = scan_with(all[0], m.program, {}, m.slots, -30, 60, 1);
    for (const Scanner& sc : all) {
      EXPECT_EQ(scan_with(sc, m.program, {}, m.slots, -30, 60, 1), first) << sc.name << ": " << m.name;
    }
  }
  // The first guard's bound is not part of the shape.
  std::vector<std::uint8_t> p = good;
  const double bound = 123.0;
  std::memcpy(p.data() + 27, &bound, 8);
  bool ok = false;
  parsed(p, 2, ok);
  EXPECT_TRUE(ok);
}

// sample equals the interpreter at every y with the same memo, wherever it gives a value.
TEST(HeightSlide, SampleEqualsTheInterpreter) {
  std::mt19937_64 rng(23);
  const auto all = vh_test::density::instances();
  int sampled = 0, absent = 0;
  for (int iter = 0; iter < 400; ++iter) {
    SlideSpec s = random_spec(rng);
    const std::size_t slots = 3;
    const std::vector<std::uint8_t> program = height_slide_program(s);
    bool ok = false;
    const Slide slide = parsed(program, slots, ok);
    ASSERT_TRUE(ok);
    const Exact e(program);
    // Rows lie between -20 and 60, so the walk also covers ten levels below the lowest possible
    // row.
    for (std::int32_t y = -30; y <= 60; ++y) {
      // A memo with random readiness and values.
      double values[3];
      std::uint8_t ready[3];
      for (int i = 0; i < 3; ++i) {
        values[i] = literal(rng);
        // Only a ready slot lets sample give a value that depends on it, so one slot in three is
        // left unready to reach the absent branch too.
        ready[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : 1);
      }
      double sample_value = 0.0;
      const bool present = vornhalite_native::density::height::sample_height_slide(
          slide, y, values, ready, sample_value);
      if (vh_test::avx2_available()) {
        double other = 0.0;
        EXPECT_EQ(vornhalite_avx2_small::density::height::sample_height_slide(slide, y, values,
                                                                             ready, other),
                  present);
        if (present) EXPECT_TRUE(same_value(other, sample_value));
      }
      if (!present) {
        ++absent;
        continue;
      }
      ++sampled;
      for (const auto& instance : all) {
        // Each instance gets a fresh copy of the memo, because the interpreter may write to it and
        // a filled slot would change the next run.
        double v_copy[3] = {values[0], values[1], values[2]};
        std::uint8_t r_copy[3] = {ready[0], ready[1], ready[2]};
        double out = 0.0;
        const std::vector<double> inputs{4.0, 1.0};
        ASSERT_TRUE(instance.evaluate(e.bytes.get(), e.length, 5, y, -7, &out, inputs.data(),
                                      inputs.size(), v_copy, r_copy, slots))
            << instance.name << " iteration " << iter << " y " << y;
        // Any NaN may stand for another NaN, but all other results must match in raw bits,
        // including the sign of zero.
        EXPECT_TRUE(same_value(out, sample_value) && (std::isnan(out) || bits(out) == bits(sample_value)))
            << instance.name << " iteration " << iter << " y " << y << ": " << out << " vs "
            << sample_value;
        // Where sample is present the interpreter calls no subroutine.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r_copy[i], ready[i]);
      }
    }
  }
  // At most 400 * 91 = 36400 levels are tried. The two minimums make sure that both answers of
  // sample are well represented.
  EXPECT_GT(sampled, 1000);
  EXPECT_GT(absent, 1000);
}

// Both implementations find the same level over random ranges and steps, with memos that fill in
// the middle of the scan, failing subroutines and zero slots.
TEST(HeightSlide, ExportMatchesThePortableScan) {
  std::mt19937_64 rng(24);
  const auto all = scanners();
  int levels = 0, none = 0, failures = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    const SlideSpec s = random_spec(rng);
    std::vector<std::uint8_t> program = height_slide_program(s);
    // Byte 26 is the kind of the first guard, so this sends the program to the interpreter instead
    // of the HeightSlide path.
    if (rng() % 10 == 0) program[26] = 2;  // a near miss now and then
    // Counts run from 0 to 3 while the program uses slots 0 to 2, so some calls lie out of range
    // and fail if they are reached.
    const std::size_t slots = rng() % 8 == 0 ? 0 : 1 + rng() % 3;
    const std::int32_t hi = static_cast<std::int32_t>(rng() % 101) - 30;
    const std::int32_t lo = hi - static_cast<std::int32_t>(rng() % 80);
    const std::int32_t step = 1 + static_cast<std::int32_t>(rng() % 5);
    std::vector<double> inputs;
    // The second input is the flag of optional input 0: 1.0 selects the first input, 0.5 selects
    // the constant behind it.
    if (rng() & 1) inputs = {literal(rng), (rng() & 1) ? 1.0 : 0.5};
    const std::int32_t expected = scan_with(all[0], program, inputs, slots, lo, hi, step);
    for (const Scanner& sc : all) {
      ASSERT_EQ(scan_with(sc, program, inputs, slots, lo, hi, step), expected)
          << sc.name << " iteration " << iter;
    }
    if (expected == INT_MIN) ++failures;
    else if (expected == INT_MAX) ++none;
    else {
      ++levels;
      EXPECT_GE(expected, lo);
      EXPECT_LE(expected, hi);
      // The scan walks down from hi, so a level is hi minus a multiple of step and not lo plus
      // one. With hi 40 and step 3 the candidates are 40, 37, 34 and so on.
      EXPECT_EQ((hi - expected) % step, 0);
    }
  }
  EXPECT_GT(levels, 300);
  EXPECT_GT(none, 300);
  EXPECT_GT(failures, 100);
}

// [const v][end], or a program that fails at y above `fail_above` and gives v below.
std::vector<std::uint8_t> constant_program(double v) {
  ProgramBuilder p;
  p.constant(v);
  p.end();
  return p.bytes;
}

TEST(PreliminarySurfaceLevel, ScanEdges) {
  // The smallest double greater than the threshold. Together with the exact threshold it pins the
  // comparison as strictly greater.
  const double above = std::nextafter(0.390625, 1.0);
  // Fails above y = 10 (op_input without inputs), 1.0 below; the gradient is 1.0 at y <= 10.
  ProgramBuilder failing_high;
  // At y 10 the gradient is 1.0, above the guard bound 0.5, so the guard jumps to op_end and keeps
  // 1.0. At y 11 it is 0.0, so the code behind the guard runs and op_input fails.
  failing_high.y_gradient(10, 11, 1.0, 0.0);
  const std::size_t g = failing_high.guard(3, 0.5);
  failing_high.input(0);
  failing_high.simple(vh_test::density::op_add);
  failing_high.land(g);
  failing_high.end();
  ProgramBuilder cached;
  const std::size_t call = cached.cached_call(0);
  cached.end();
  cached.land(call);
  cached.constant(1.0);
  cached.cached_return();
  struct Row {
    const char* name;
    std::vector<std::uint8_t> program;
    std::size_t slots;
    std::int32_t lo, hi, step;
    std::int32_t expected;
  };
  // Fields are name, program, slots, lo, hi, step and expected level. The scan starts at hi, so a
  // failure there gives INT_MIN even when lower levels would qualify. An empty range gives INT_MAX
  // before the step matters. With a step below 1 the first level is still tested: 1.0 returns 10,
  // while 0.0 gives INT_MIN because the scan cannot move on, even if the range has just one level.
  const Row rows[] = {
      {"one level that qualifies", constant_program(1.0), 0, 7, 7, 1, 7},
      {"one level that does not", constant_program(0.25), 0, 7, 7, 1, INT_MAX},
      {"max below min", constant_program(1.0), 0, 8, 7, 1, INT_MAX},
      {"exactly the threshold", constant_program(0.390625), 0, -5, 5, 1, INT_MAX},
      {"just above the threshold", constant_program(above), 0, -5, 5, 1, 5},
      {"NaN", constant_program(nan), 0, -5, 5, 1, INT_MAX},
      {"always 1.0", constant_program(1.0), 0, -64, 320, 3, 320},
      {"step beyond the range", constant_program(1.0), 0, 0, 5, 100, 5},
      {"fails at max_y although lower levels qualify", failing_high.bytes, 0, 0, 20, 1, INT_MIN},
      {"qualifies below the failing levels", failing_high.bytes, 0, 0, 10, 1, 10},
      {"a step that skips min_y", failing_high.bytes, 0, 1, 10, 4, 10},
      {"cached call without slots", cached.bytes, 0, 0, 10, 1, INT_MIN},
      {"cached call with a slot", cached.bytes, 1, 0, 10, 1, 10},
      {"the whole int range at the top", constant_program(1.0), 0, INT_MAX - 65536, INT_MAX, 1,
       INT_MAX},
      {"the bottom of the int range", constant_program(0.0), 0, INT_MIN + 1, INT_MIN + 65537,
       65536, INT_MAX},
      // Requests the scan cannot serve.
      {"1025 slots", constant_program(1.0), 1025, 0, 10, 1, INT_MIN},
      {"huge slots", constant_program(1.0), std::size_t{1} << 40, 0, 10, 1, INT_MIN},
      {"1024 slots", constant_program(1.0), 1024, 0, 10, 1, 10},
      {"step 0, qualifying at once", constant_program(1.0), 0, 0, 10, 0, 10},
      {"step 0, max below min", constant_program(0.0), 0, 11, 10, 0, INT_MAX},
      {"step 0, not qualifying", constant_program(0.0), 0, 0, 10, 0, INT_MIN},
      {"step -3, not qualifying", constant_program(0.0), 0, 0, 10, -3, INT_MIN},
      {"step 0, one level", constant_program(0.0), 0, 10, 10, 0, INT_MIN},
      {"step 0, failing", failing_high.bytes, 0, 0, 20, 0, INT_MIN},
  };
  for (const Scanner& sc : scanners()) {
    for (const Row& r : rows) {
      EXPECT_EQ(scan_with(sc, r.program, {}, r.slots, r.lo, r.hi, r.step), r.expected)
          << sc.name << ": " << r.name;
    }
  }
}

// A HeightSlide program whose bottom gradient is 0 above y = 20: those levels come from p7 alone,
// without running the (failing) subroutines; below, the subroutines are needed and fail.
TEST(PreliminarySurfaceLevel, ZeroBottomNeedsNoSubroutine) {
  SlideSpec s{};
  s.rows[0][0] = 0;
  s.rows[0][1] = 20;
  // The gradient falls from 1.0 at y 0 to 0.0 at y 20. At y 19 it is still about 0.05, which no
  // longer takes the jump of the first guard.
  s.values[0][0] = 1.0;
  s.values[0][1] = 0.0;
  s.rows[1][0] = 0;
  s.rows[1][1] = 1;
  s.values[1][0] = 1.0;
  s.values[1][1] = 1.0;
  s.rows[2][0] = 0;
  s.rows[2][1] = 1;
  s.values[2][0] = 0.5;
  // The second and third gradients are constant and not zero, so nothing else skips the calls once
  // the first guard lets the code run.
  s.values[2][1] = 0.5;
  for (double& p : s.parameters) p = 0.0;
  // From y 20 upward the guarded part is 0, and the level is worth 0 + 0.25, which does not pass
  // 0.390625.
  s.parameters[7] = 0.25;  // below the threshold
  s.sub[0] = s.sub[1] = Sub::failing;
  s.slot[0] = 0;
  s.slot[1] = 1;
  const auto program = height_slide_program(s);
  for (const Scanner& sc : scanners()) {
    EXPECT_EQ(scan_with(sc, program, {}, 2, 20, 60, 1), INT_MAX) << sc.name;
    // One more level than the line above. At y 19 the first subroutine is needed, and its failure
    // turns the result from no level into INT_MIN.
    EXPECT_EQ(scan_with(sc, program, {}, 2, 19, 60, 1), INT_MIN) << sc.name;
  }
  s.parameters[7] = 0.5;
  const auto qualifying = height_slide_program(s);
  for (const Scanner& sc : scanners()) {
    // Now 0 + 0.5 passes the threshold at y 60, so the scan returns before it reaches the levels
    // below 20 that would fail.
    EXPECT_EQ(scan_with(sc, qualifying, {}, 2, -10, 60, 1), 60) << sc.name;
  }
}

}  // namespace
