#pragma once
// Density programs for tests and benchmarks: a small builder (emit an opcode and its operands,
// patch jump offsets later), a fixture of octave lists that noise instructions can point at, a
// seeded generator of random well-formed programs, safe mutations of them, and one fixed
// terrain-like program.
//
// Everything here is header-only so that the benchmarks, which do not link the test support
// library, can use it too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "octave_lists.hpp"

namespace vh_test::density {

enum Op : std::uint8_t {
  op_end = 0,
  op_noise = 1,
  op_constant = 2,
  op_add = 3,
  op_mul = 4,
  op_clamp = 5,
  op_abs = 6,
  op_square = 7,
  op_cube = 8,
  op_half_negative = 9,
  op_quarter_negative = 10,
  op_squeeze = 11,
  op_min = 12,
  op_max = 13,
  op_range_select = 14,
  op_interpolated = 15,
  op_range_begin = 16,
  op_range_inside_end = 17,
  op_range_end = 18,
  op_guard = 19,
  op_mul_or_zero = 20,
  op_y_gradient = 21,
  op_shift_noise = 22,
  op_shifted_noise = 23,
  op_rarity_noise = 24,
  op_spline_begin = 25,
  op_spline_point = 26,
  op_spline_point_end = 27,
  op_spline_end = 28,
  op_input = 29,
  op_blended_noise = 30,
  op_reciprocal = 31,
  op_cached_call = 32,
  op_cached_return = 33,
  op_optional_input = 34,
};
inline constexpr std::size_t opcode_count = 35;

// The size in bytes of every fixed-size instruction (op_spline_begin: without its knots).
inline constexpr std::size_t instruction_size(std::uint8_t op) {
  constexpr std::uint8_t sizes[opcode_count] = {1,  49, 9, 1, 1,  17, 1,  1,  1, 1,  1, 1,
                                                1,  1,  17, 65, 25, 1,  1,  14, 1, 25, 34, 50,
                                                34, 5,  9, 1,  1, 5,  65, 1,  9, 1,  9};
  return op < opcode_count ? sizes[op] : 1;
}

// A NoiseReference in the density layout: address and octave count alternate.
struct NoiseRef {
  std::uint64_t first = 0;
  std::uint32_t first_octaves = 0;
  std::uint64_t second = 0;
  std::uint32_t second_octaves = 0;
  double factor = 1.0;
};

// The three lists and the five scales of op_blended_noise.
struct BlendedRef {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint64_t main = 0;
  double config[5] = {684.412, 684.412, 80.0, 160.0, 8.0};
};

struct Knot {
  float location;
  float derivative;
};

// What a byte range of an instruction holds; mutations use it to change only what is safe to
// change.
enum class Field : std::uint8_t {
  address,   // an OctaveList address (u64)
  octaves,   // an octave count (u32)
  jump,      // an absolute offset (u32)
  selector,  // kind / height_independent (u8)
  index,     // spline point, input or cache slot (u32)
  count,     // spline knot count (u32)
  literal,   // any f64 / f32 / i32 value
};

struct FieldAt {
  std::size_t offset;
  std::uint8_t width;
  Field field;
};

struct Instruction {
  std::size_t offset;
  std::uint8_t op;
};

inline std::uint64_t address_of(const void* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Emits instructions and records where each instruction and each operand lies. Jump operands are
// written as 0 and patched with land() (the offset the builder has reached) or patch_u32().
class ProgramBuilder {
 public:
  std::vector<std::uint8_t> bytes;
  std::vector<Instruction> instructions;
  std::vector<FieldAt> fields;

  std::size_t size() const { return bytes.size(); }

  std::size_t op(std::uint8_t code) {
    const std::size_t at = bytes.size();
    instructions.push_back({at, code});
    bytes.push_back(code);
    return at;
  }

  // Raw operand writers; each returns the offset it wrote at.
  std::size_t u8(std::uint8_t v, Field f = Field::selector) { return put(&v, 1, f); }
  std::size_t u32(std::uint32_t v, Field f) { return put(&v, 4, f); }
  std::size_t i32(std::int32_t v) { return put(&v, 4, Field::literal); }
  std::size_t u64(std::uint64_t v, Field f = Field::address) { return put(&v, 8, f); }
  std::size_t f32(float v) { return put(&v, 4, Field::literal); }
  std::size_t f64(double v) { return put(&v, 8, Field::literal); }

  void patch_u32(std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  void patch_f64(std::size_t at, double v) { std::memcpy(bytes.data() + at, &v, 8); }
  // Points the jump operand at `at` to the current end of the program.
  void land(std::size_t at) { patch_u32(at, static_cast<std::uint32_t>(bytes.size())); }

  // --- instructions ---
  std::size_t simple(Op code) { return op(code); }
  std::size_t end() { return op(op_end); }
  std::size_t constant(double v) {
    const std::size_t at = op(op_constant);
    f64(v);
    return at;
  }
  std::size_t clamp(double minimum, double maximum) { return two_literals(op_clamp, minimum, maximum); }
  std::size_t range_select(double minimum, double maximum) {
    return two_literals(op_range_select, minimum, maximum);
  }
  std::size_t noise(const NoiseRef& r, double xz_scale, double y_scale) {
    const std::size_t at = op(op_noise);
    noise_ref(r);
    f64(xz_scale);
    f64(y_scale);
    return at;
  }
  std::size_t interpolated(const double corners[8]) {
    const std::size_t at = op(op_interpolated);
    for (int i = 0; i < 8; ++i) f64(corners[i]);
    return at;
  }
  std::size_t y_gradient(std::int32_t from_y, std::int32_t to_y, double from, double to) {
    const std::size_t at = op(op_y_gradient);
    i32(from_y);
    i32(to_y);
    f64(from);
    f64(to);
    return at;
  }
  std::size_t shift_noise(std::uint8_t kind, const NoiseRef& r) {
    const std::size_t at = op(op_shift_noise);
    u8(kind);
    noise_ref(r);
    return at;
  }
  std::size_t shifted_noise(std::uint8_t height_independent, const NoiseRef& r, double xz_scale,
                            double y_scale) {
    const std::size_t at = op(op_shifted_noise);
    u8(height_independent);
    noise_ref(r);
    f64(xz_scale);
    f64(y_scale);
    return at;
  }
  std::size_t rarity_noise(std::uint8_t kind, const NoiseRef& r) {
    const std::size_t at = op(op_rarity_noise);
    u8(kind);
    noise_ref(r);
    return at;
  }
  std::size_t blended_noise(const BlendedRef& b) {
    const std::size_t at = op(op_blended_noise);
    u64(b.min);
    u64(b.max);
    u64(b.main);
    for (double c : b.config) f64(c);
    return at;
  }
  std::size_t input(std::uint32_t slot) {
    const std::size_t at = op(op_input);
    u32(slot, Field::index);
    return at;
  }

  // Range choice: begin, in-range code, inside_end, out-of-range code, end.
  struct Range {
    std::size_t outside_at;
    std::size_t end_at;
  };
  Range range_begin(double minimum, double maximum) {
    op(op_range_begin);
    f64(minimum);
    f64(maximum);
    Range r;
    r.outside_at = u32(0, Field::jump);
    r.end_at = u32(0, Field::jump);
    return r;
  }
  void range_inside_end(const Range& r) {
    op(op_range_inside_end);
    land(r.outside_at);
  }
  void range_end(const Range& r) {
    op(op_range_end);
    land(r.end_at);
  }

  // Guard: returns the end operand; land() it after the guarded code.
  std::size_t guard(std::uint8_t kind, double bound) {
    op(op_guard);
    u8(kind);
    f64(bound);
    return u32(0, Field::jump);
  }

  std::size_t spline_begin(const std::vector<Knot>& knots) {
    const std::size_t at = op(op_spline_begin);
    u32(static_cast<std::uint32_t>(knots.size()), Field::count);
    for (const Knot& k : knots) {
      f32(k.location);
      f32(k.derivative);
    }
    return at;
  }
  // Returns the group's end operand; spline_point_end() lands it.
  std::size_t spline_point(std::uint32_t point) {
    op(op_spline_point);
    u32(point, Field::index);
    return u32(0, Field::jump);
  }
  void spline_point_end(std::size_t end_at) {
    op(op_spline_point_end);
    land(end_at);
  }
  void spline_end() { op(op_spline_end); }
  // A whole group whose child is one literal.
  void spline_literal_point(std::uint32_t point, double value) {
    const std::size_t e = spline_point(point);
    constant(value);
    spline_point_end(e);
  }

  // Returns the entry operand, to be patched with the subroutine's offset.
  std::size_t cached_call(std::uint32_t slot) {
    op(op_cached_call);
    u32(slot, Field::index);
    return u32(0, Field::jump);
  }
  void cached_return() { op(op_cached_return); }
  // Returns the end operand; land() it after the fallback code.
  std::size_t optional_input(std::uint32_t slot) {
    op(op_optional_input);
    u32(slot, Field::index);
    return u32(0, Field::jump);
  }

  void noise_ref(const NoiseRef& r) {
    u64(r.first);
    u32(r.first_octaves, Field::octaves);
    u64(r.second);
    u32(r.second_octaves, Field::octaves);
    f64(r.factor);
  }

 private:
  std::size_t put(const void* v, std::uint8_t width, Field f) {
    const std::size_t at = bytes.size();
    const auto* p = static_cast<const std::uint8_t*>(v);
    bytes.insert(bytes.end(), p, p + width);
    fields.push_back({at, width, f});
    return at;
  }
  std::size_t two_literals(Op code, double a, double b) {
    const std::size_t at = op(code);
    f64(a);
    f64(b);
    return at;
  }
};

// Octave lists that programs point at; the fixture must outlive every program built from it.
// Lists of 0 to 4 slots for the normal-noise references, and one blended set (16, 16, 8 slots).
struct NoiseFixture {
  struct List {
    std::vector<std::uint8_t> storage;
    std::uint32_t slots = 0;
    std::size_t offset = 0;
    const std::uint8_t* data() const { return storage.data() + offset; }
    std::uint64_t address() const { return address_of(data()); }
  };
  std::vector<List> lists;  // lists[i] has i slots (list 0: a valid address with no slots)
  List blended_min, blended_max, blended_main;

  explicit NoiseFixture(std::uint64_t seed = 0x5eed0de5u, std::uint32_t max_slots = 4) {
    std::mt19937_64 rng(seed);
    for (std::uint32_t n = 0; n <= max_slots; ++n) lists.push_back(make(rng, n, 1 + n % 3));
    blended_min = make(rng, 16, 3);
    blended_max = make(rng, 16, 5);
    blended_main = make(rng, 8, 1);
  }
  NoiseFixture(const NoiseFixture&) = delete;
  NoiseFixture& operator=(const NoiseFixture&) = delete;

  NoiseRef reference(std::uint32_t first_slots, std::uint32_t second_slots, double factor) const {
    NoiseRef r;
    r.first = lists.at(first_slots).address();
    r.first_octaves = first_slots;
    r.second = lists.at(second_slots).address();
    r.second_octaves = second_slots;
    r.factor = factor;
    return r;
  }
  BlendedRef blended(double xz_scale = 1.0, double y_scale = 1.0, double smear = 8.0) const {
    BlendedRef b;
    b.min = blended_min.address();
    b.max = blended_max.address();
    b.main = blended_main.address();
    const double c[5] = {684.412 * xz_scale, 684.412 * y_scale, 80.0, 160.0, smear};
    std::copy(c, c + 5, b.config);
    return b;
  }

 private:
  static List make(std::mt19937_64& rng, std::uint32_t slots, std::size_t offset) {
    OctaveListBuilder b = random_octave_list(rng, slots, 0.2);
    for (auto& s : b.slots) {
      for (double& o : s.origin) o = o * 4.0 - 512.0;
    }
    List l;
    l.storage = b.bytes(offset);
    l.slots = slots;
    l.offset = offset;
    return l;
  }
};

// --- random programs ---

struct GeneratorOptions {
  int max_depth = 5;             // nesting depth of expressions
  bool noise = true;             // op_noise, op_shift_noise, op_shifted_noise, op_rarity_noise
  bool blended = true;           // op_blended_noise
  bool interpolated = true;      // op_interpolated (not in slices and lattices)
  std::uint32_t input_slots = 0;     // op_input slots 0 .. input_slots - 1 (0: no op_input)
  std::uint32_t optional_slots = 0;  // op_optional_input pairs (single point only)
  std::uint32_t cache_slots = 0;     // op_cached_call slots (single point only)
  bool y_free_subroutines = false;   // subroutine values do not depend on y (height scans)
  bool nonfinite_literals = true;    // NaN and infinities among the literals and knots
  bool huge_literals = true;         // +-1e300 among the literals
  bool interval_overwrites = false;  // spline children that pop below their spline's slots

  // Every opcode the single-point interpreter knows.
  static GeneratorOptions single_point() {
    GeneratorOptions o;
    o.input_slots = 3;
    o.optional_slots = 3;
    o.cache_slots = 6;
    return o;
  }
  // Cell lanes: op_interpolated with cell fractions, op_input channels, nothing of 32 to 34.
  static GeneratorOptions cell(std::uint32_t channels = 0) {
    GeneratorOptions o;
    o.input_slots = channels;
    return o;
  }
  // Slices and lattices: no op_interpolated.
  static GeneratorOptions slice(std::uint32_t channels = 0) {
    GeneratorOptions o = cell(channels);
    o.interpolated = false;
    return o;
  }
};

struct GeneratedProgram {
  std::vector<std::uint8_t> bytes;
  std::vector<Instruction> instructions;
  std::vector<FieldAt> fields;
  std::size_t cache_slots = 0;  // slots the program's cached calls use
  std::size_t input_length = 0; // inputs its op_input and op_optional_input may read (one point)
  bool has_subroutines = false; // bytes follow op_end
};

// The interesting literals: signed zeros, NaN, infinities, subnormals, 1e300, edges of the
// comparisons the opcodes make.
inline double special_literal(std::mt19937_64& rng, bool nonfinite, bool huge) {
  static const double finite[] = {0.0,  -0.0,  1.0,   -1.0, 0.5,   -0.5,  0.75,
                                  -0.75, 2.0,  -2.0,  0.25, -0.25, 4.0,   -4.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  2.2250738585072009e-308, -1.5e-310};
  static const double big[] = {1e300, -1e300};
  static const double nonfin[] = {std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
  const std::size_t nf = sizeof finite / sizeof finite[0];
  std::size_t n = nf + (huge ? 2 : 0) + (nonfinite ? 4 : 0);
  std::size_t i = static_cast<std::size_t>(rng() % n);
  if (i < nf) return finite[i];
  i -= nf;
  if (huge) {
    if (i < 2) return big[i];
    i -= 2;
  }
  return nonfin[i];
}

class ProgramGenerator {
 public:
  ProgramGenerator(const NoiseFixture& fixture, GeneratorOptions options, std::uint64_t seed)
      : fixture_(fixture), o_(options), rng_(seed) {}

  GeneratedProgram next() {
    b_ = ProgramBuilder();
    subs_.clear();
    y_free_ = false;
    expr(64, o_.max_depth);
    b_.end();
    return finish();
  }

  // A program of the HeightSlide shape with random literals (signed zeros, NaN, infinities,
  // gradients that reach 0) and two cached subroutines made like any other (height-independent
  // when the options ask for it), one of them now and then failing or shared by both calls.
  GeneratedProgram next_height_slide(double failing_share = 0.1) {
    b_ = ProgramBuilder();
    subs_.clear();
    y_free_ = false;
    HeightSlideLiterals h;
    for (auto& row : h.rows) {
      row.from_y = static_cast<std::int32_t>(pick(420)) - 80;
      row.to_y = chance(0.1) ? row.from_y : static_cast<std::int32_t>(pick(420)) - 80;
      row.from = gradient_end();
      row.to = gradient_end();
    }
    const double usual[8] = {4.0, -0.703125, -64.0, 64.0, 0.0, -0.3, 0.2, 0.0};
    for (int i = 0; i < 8; ++i) h.parameters[i] = chance(0.7) ? usual[i] : literal();
    if (chance(0.5)) std::swap(h.parameters[2], h.parameters[3]);
    h.slots[0] = static_cast<std::uint32_t>(pick(3));
    h.slots[1] = chance(0.15) ? h.slots[0] : static_cast<std::uint32_t>(pick(4));
    std::size_t entries[2];
    height_slide(b_, h, entries);
    const std::size_t used = std::max(h.slots[0], h.slots[1]) + 1;
    subs_.resize(used);
    for (std::size_t i = 0; i < used; ++i) {
      subs_[i].room = 12;
      subs_[i].depth = 3;
      subs_[i].failing = chance(failing_share);
    }
    subs_[h.slots[0]].call_sites.push_back(entries[0]);
    subs_[h.slots[1]].call_sites.push_back(entries[1]);
    return finish();
  }

  // The literals of one HeightSlide program.
  struct HeightSlideLiterals {
    struct Row {
      std::int32_t from_y, to_y;
      double from, to;
    } rows[3];
    double parameters[8];
    std::uint32_t slots[2];
  };

  // Emits the 218-byte HeightSlide main program; entries[] receive the offsets of the two call
  // entries, to be patched to the subroutines' offsets.
  static void height_slide(ProgramBuilder& b, const HeightSlideLiterals& h, std::size_t entries[2]) {
    auto gradient = [&](int r) {
      b.y_gradient(h.rows[r].from_y, h.rows[r].to_y, h.rows[r].from, h.rows[r].to);
    };
    gradient(0);
    const std::size_t to207 = b.guard(1, 0.0);
    gradient(1);
    const std::size_t to186 = b.guard(1, 0.0);
    gradient(2);
    entries[0] = b.cached_call(h.slots[0]);
    b.simple(op_add);
    const std::size_t to137 = b.guard(1, 0.0);
    entries[1] = b.cached_call(h.slots[1]);
    b.simple(op_mul_or_zero);
    b.land(to137);
    b.simple(op_quarter_negative);
    b.constant(h.parameters[0]);
    b.simple(op_mul);
    b.constant(h.parameters[1]);
    b.simple(op_add);
    b.clamp(h.parameters[2], h.parameters[3]);
    b.constant(h.parameters[4]);
    b.simple(op_add);
    b.simple(op_mul_or_zero);
    b.land(to186);
    b.constant(h.parameters[5]);
    b.simple(op_add);
    b.constant(h.parameters[6]);
    b.simple(op_add);
    b.simple(op_mul_or_zero);
    b.land(to207);
    b.constant(h.parameters[7]);
    b.simple(op_add);
    b.end();
  }

 private:
  double gradient_end() {
    const int k = pick(10);
    if (k < 3) return chance(0.5) ? 0.0 : -0.0;
    if (k < 4) return special_literal(rng_, o_.nonfinite_literals, o_.huge_literals);
    return uniform(-1.5, 1.5);
  }

  GeneratedProgram finish() {
    // Subroutines after op_end; a body may create further subroutines, placed after it.
    for (std::size_t i = 0; i < subs_.size(); ++i) {
      const std::size_t entry = b_.size();
      for (std::size_t at : subs_[i].call_sites) b_.patch_u32(at, static_cast<std::uint32_t>(entry));
      current_sub_ = i;
      y_free_ = o_.y_free_subroutines;
      // A failing body: it takes a value from below its frame, so its op_cached_return fails.
      if (subs_[i].failing) b_.simple(op_add);
      expr(subs_[i].room, subs_[i].depth);
      b_.cached_return();
      // Call sites added to this subroutine after its body was placed (from later bodies).
      subs_[i].entry = entry;
      subs_[i].placed = true;
    }
    for (auto& s : subs_) {
      for (std::size_t at : s.call_sites) b_.patch_u32(at, static_cast<std::uint32_t>(s.entry));
    }
    current_sub_ = npos;
    GeneratedProgram p;
    p.bytes = std::move(b_.bytes);
    p.instructions = std::move(b_.instructions);
    p.fields = std::move(b_.fields);
    p.cache_slots = subs_.size();
    p.input_length = std::max<std::size_t>(o_.input_slots, 2 * std::size_t{o_.optional_slots});
    p.has_subroutines = !subs_.empty();
    return p;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  struct Sub {
    int room = 12;
    int depth = 3;
    bool failing = false;
    std::vector<std::size_t> call_sites;
    std::size_t entry = 0;
    bool placed = false;
  };

  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

  double literal() {
    if (chance(0.25)) return special_literal(rng_, o_.nonfinite_literals, o_.huge_literals);
    if (chance(0.1)) return uniform(-1000.0, 1000.0);
    return uniform(-2.0, 2.0);
  }
  // Bounds of clamps, ranges and guards: usually ordered and finite, sometimes not.
  double bound() {
    if (chance(0.15)) return special_literal(rng_, o_.nonfinite_literals, o_.huge_literals);
    return uniform(-1.5, 1.5);
  }
  NoiseRef noise_ref() {
    const auto n = static_cast<std::uint32_t>(fixture_.lists.size());
    double factor = chance(0.1) ? special_literal(rng_, o_.nonfinite_literals, o_.huge_literals)
                                : uniform(-2.0, 2.0);
    // Each draw in a statement of its own: argument order is up to the compiler.
    const auto first = static_cast<std::uint32_t>(pick(static_cast<int>(n)));
    const auto second = static_cast<std::uint32_t>(pick(static_cast<int>(n)));
    return fixture_.reference(first, second, factor);
  }
  double scale() {
    static const double usual[] = {0.25, 1.0, 0.0125, 0.5, 2.0, 1.0 / 3.0, 0.001};
    if (chance(0.05)) return special_literal(rng_, o_.nonfinite_literals, o_.huge_literals);
    return usual[pick(7)];
  }
  double y_scale() {
    if (y_free_) return chance(0.5) ? 0.0 : -0.0;
    if (chance(0.3)) return chance(0.5) ? 0.0 : -0.0;
    return scale();
  }

  // One expression that leaves one value and never needs more than `room` slots (counting the
  // slot of its value), with at most `depth` further levels of nesting.
  void expr(int room, int depth) {
    if (room <= 0) room = 1;  // callers keep room >= 1
    if (depth <= 0 || room == 1) {
      leaf(room);
      return;
    }
    const int kind = pick(100);
    if (kind < 18) {
      leaf(room);
    } else if (kind < 33) {
      unary(room, depth);
    } else if (kind < 50 && room >= 2) {
      binary(room, depth);
    } else if (kind < 56 && room >= 3) {
      ternary(room, depth);
    } else if (kind < 66 && room >= 3) {
      range(room, depth);
    } else if (kind < 73 && room >= 2) {
      guard(room, depth);
    } else if (kind < 85 && room >= 4) {
      spline(room, depth);
    } else if (kind < 89 && o_.optional_slots > 0) {
      optional_input(room, depth);
    } else if (kind < 94 && o_.cache_slots > 0) {
      cached_call(room, depth);
    } else if (kind < 97) {
      chain(room, depth);
    } else {
      leaf(room);
    }
  }

  void leaf(int room) {
    (void)room;
    for (;;) {
      switch (pick(9)) {
        case 0:
        case 1:
        case 2:
          b_.constant(literal());
          return;
        case 3:
          if (y_free_) break;
          y_gradient();
          return;
        case 4: {
          if (!o_.noise) break;
          const NoiseRef noise = noise_ref();
          const double xz = scale();
          const double y = y_scale();
          b_.noise(noise, xz, y);
          return;
        }
        case 5: {
          if (!o_.noise) break;
          const auto axis = static_cast<std::uint8_t>(y_free_ ? 1 + pick(2) : pick(3));
          const NoiseRef noise = noise_ref();
          b_.shift_noise(axis, noise);
          return;
        }
        case 6: {
          if (!o_.blended || y_free_ || !chance(0.3)) break;
          const double xz = chance(0.8) ? 1.0 : 0.25;
          const double smear = chance(0.8) ? 8.0 : 0.0;
          b_.blended_noise(fixture_.blended(xz, 1.0, smear));
          return;
        }
        case 7: {
          if (!o_.interpolated) break;
          double c[8];
          const double base = uniform(-1.0, 1.0);
          for (double& v : c) v = chance(0.1) ? literal() : base + uniform(-0.2, 0.2);
          b_.interpolated(c);
          return;
        }
        case 8:
          if (o_.input_slots == 0) break;
          b_.input(static_cast<std::uint32_t>(pick(static_cast<int>(o_.input_slots))));
          return;
      }
    }
  }

  void y_gradient() {
    std::int32_t from = static_cast<std::int32_t>(pick(400)) - 64;
    std::int32_t to = chance(0.1) ? from : static_cast<std::int32_t>(pick(400)) - 64;
    const double from_value = chance(0.2) ? literal() : uniform(-2.0, 2.0);
    const double to_value = chance(0.2) ? literal() : uniform(-2.0, 2.0);
    b_.y_gradient(from, to, from_value, to_value);
  }

  void unary(int room, int depth) {
    expr(room, depth - 1);
    switch (pick(11)) {
      case 0: {
        const double lo = bound();
        const double hi = bound();
        b_.clamp(lo, hi);
        break;
      }
      case 1: b_.simple(op_abs); break;
      case 2: b_.simple(op_square); break;
      case 3: b_.simple(op_cube); break;
      case 4: b_.simple(op_half_negative); break;
      case 5: b_.simple(op_quarter_negative); break;
      case 6: b_.simple(op_squeeze); break;
      case 7: b_.simple(op_reciprocal); break;
      case 8:
        if (o_.noise && !y_free_) {
          const auto table = static_cast<std::uint8_t>(pick(2));
          const NoiseRef noise = noise_ref();
          b_.rarity_noise(table, noise);
          break;
        }
        [[fallthrough]];
      case 9: {
        // Literal arithmetic right after the operand (a foldable pair).
        b_.constant(literal());
        b_.simple(chance(0.5) ? op_add : op_mul);
        break;
      }
      default: {
        double lo = bound(), hi = bound();
        if (chance(0.8) && lo > hi) std::swap(lo, hi);
        b_.clamp(lo, hi);
        break;
      }
    }
  }

  void binary(int room, int depth) {
    expr(room, depth - 1);
    expr(room - 1, depth - 1);
    static const Op ops[] = {op_add, op_mul, op_min, op_max, op_mul_or_zero};
    b_.simple(ops[pick(5)]);
  }

  void ternary(int room, int depth) {
    expr(room, depth - 1);
    expr(room - 1, depth - 1);
    expr(room - 2, depth - 1);
    if (o_.noise && chance(0.4)) {
      const auto axis = static_cast<std::uint8_t>(pick(2));
      const NoiseRef noise = noise_ref();
      const double xz = scale();
      const double y = y_scale();
      b_.shifted_noise(axis, noise, xz, y);
    } else {
      double lo = bound(), hi = bound();
      if (chance(0.8) && lo > hi) std::swap(lo, hi);
      b_.range_select(lo, hi);
    }
  }

  // The branches are given room for the lane form, where mixed lanes keep the input on the stack.
  void range(int room, int depth) {
    expr(room, depth - 1);
    double lo = bound(), hi = bound();
    if (chance(0.8) && lo > hi) std::swap(lo, hi);
    const auto r = b_.range_begin(lo, hi);
    expr(room - 1, depth - 1);
    b_.range_inside_end(r);
    expr(room - 2, depth - 1);
    b_.range_end(r);
  }

  void guard(int room, int depth) {
    expr(room, depth - 1);
    const std::uint8_t kind = static_cast<std::uint8_t>(1 + pick(3));
    const std::size_t end = b_.guard(kind, kind == 1 ? 0.0 : bound());
    switch (pick(3)) {
      case 0:
        expr(room - 1, depth - 1);
        b_.simple(op_mul_or_zero);
        break;
      case 1:
        expr(room - 1, depth - 1);
        b_.simple(chance(0.5) ? op_add : op_min);
        break;
      default:
        b_.simple(op_squeeze);
        break;
    }
    b_.land(end);
  }

  std::vector<Knot> knots(std::size_t count) {
    std::vector<Knot> k(count);
    std::vector<float> loc(count);
    for (float& l : loc) l = static_cast<float>(uniform(-1.2, 1.2));
    if (!chance(0.1)) std::sort(loc.begin(), loc.end());
    if (count >= 2 && chance(0.1)) loc[1] = loc[0];  // a repeated location
    for (std::size_t i = 0; i < count; ++i) {
      k[i].location = loc[i];
      const int d = pick(10);
      k[i].derivative = d < 3 ? 0.0f : d == 3 ? -0.0f : static_cast<float>(uniform(-2.0, 2.0));
    }
    if (o_.nonfinite_literals && chance(0.05)) {
      const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
      Knot& v = k[static_cast<std::size_t>(pick(static_cast<int>(count)))];
      (chance(0.5) ? v.location : v.derivative) = bad[pick(3)];
    }
    return k;
  }

  void spline(int room, int depth) {
    // The coordinate: often one that lands among the knots.
    if (chance(0.4)) {
      b_.constant(chance(0.2) ? literal() : uniform(-1.5, 1.5));
    } else {
      expr(room, depth - 1);
    }
    const std::size_t count = chance(0.15) ? 1 : 1 + static_cast<std::size_t>(pick(12));
    b_.spline_begin(knots(count));
    const int child_room = room - 4;
    if (child_room < 1) {
      // No room for a child: a spline without groups (both children stay 0).
      b_.spline_end();
      return;
    }
    if (chance(0.35)) {
      // Literal children in knot order: the form the constant-children shortcut takes. Now and
      // then one group's end skips the next group, which the shortcut must not accept: a needed
      // child in the skipped group then stays 0.
      const std::size_t skip = count >= 2 && chance(0.15) ? static_cast<std::size_t>(pick(static_cast<int>(count) - 1)) : count;
      std::size_t skip_end = 0;
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t e = b_.spline_point(static_cast<std::uint32_t>(j));
        b_.constant(literal());
        b_.spline_point_end(e);
        if (j == skip) skip_end = e;
        if (j == skip + 1) b_.land(skip_end);
      }
      b_.spline_end();
      return;
    }
    std::vector<std::uint32_t> order(count);
    for (std::size_t j = 0; j < count; ++j) order[j] = static_cast<std::uint32_t>(j);
    if (chance(0.3)) std::shuffle(order.begin(), order.end(), rng_);
    for (std::uint32_t j : order) {
      if (chance(0.08)) continue;  // a missing group: its child stays 0
      const int repeat = chance(0.05) ? 2 : 1;
      for (int r = 0; r < repeat; ++r) {
        const std::size_t e = b_.spline_point(j);
        if (o_.interval_overwrites && child_room >= 4 && chance(0.3)) {
          overwrite_child(child_room, depth, count);
        } else {
          expr(child_room, depth - 1);
        }
        b_.spline_point_end(e);
      }
    }
    b_.spline_end();
  }

  // A child that pops below its spline: two additions fold left and right into the interval
  // slot (three fold the coordinate in as well), a literal product and sum set it to a chosen
  // value, and pushes bring the stack back to one value above the four spline slots.
  void overwrite_child(int child_room, int depth, std::size_t count) {
    const bool coordinate_too = chance(0.3);
    b_.simple(op_add);
    b_.simple(op_add);
    if (coordinate_too) b_.simple(op_add);
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             1e300,
                             -1e300,
                             -5.0,
                             static_cast<double>(count + 3),
                             static_cast<double>(count),
                             static_cast<double>(count) - 1.0,
                             -1.0,
                             -0.5,
                             0.5,
                             std::numeric_limits<double>::infinity(),
                             static_cast<double>(pick(static_cast<int>(count) + 2)) - 1.0};
    b_.constant(0.0);
    b_.simple(op_mul);
    b_.constant(values[pick(12)]);
    b_.simple(op_add);
    const int pushes = coordinate_too ? 4 : 3;
    for (int i = 0; i < pushes; ++i) expr(child_room - i, std::min(depth - 1, 1));
  }

  void optional_input(int room, int depth) {
    const std::uint32_t slot = static_cast<std::uint32_t>(pick(static_cast<int>(o_.optional_slots)));
    const std::size_t end = b_.optional_input(slot);
    expr(room, depth - 1);
    b_.land(end);
  }

  void cached_call(int room, int depth) {
    // Reuse a subroutine that fits here (only later ones from inside a body, so calls never
    // recurse), or start a new one.
    std::vector<std::size_t> fits;
    for (std::size_t i = 0; i < subs_.size(); ++i) {
      if (subs_[i].room <= room && (current_sub_ == npos || i > current_sub_)) fits.push_back(i);
    }
    std::size_t index;
    if (!fits.empty() && (subs_.size() >= o_.cache_slots || chance(0.5))) {
      index = fits[static_cast<std::size_t>(pick(static_cast<int>(fits.size())))];
    } else if (subs_.size() < o_.cache_slots) {
      Sub s;
      s.room = std::min(room, 12);
      s.depth = std::max(depth - 1, 1);
      subs_.push_back(s);
      index = subs_.size() - 1;
    } else {
      leaf(room);
      return;
    }
    subs_[index].call_sites.push_back(b_.cached_call(static_cast<std::uint32_t>(index)));
  }

  // n values pushed, then combined: deep stacks (up to every free slot).
  void chain(int room, int depth) {
    const int n = room <= 2 ? room : (chance(0.3) ? room : 2 + pick(std::min(room, 20) - 1));
    for (int i = 0; i < n; ++i) {
      if (chance(0.7)) {
        b_.constant(literal());
      } else {
        expr(1, 0);
      }
    }
    (void)depth;
    static const Op ops[] = {op_add, op_mul, op_min, op_max, op_mul_or_zero};
    for (int i = 1; i < n; ++i) b_.simple(ops[pick(5)]);
  }

  const NoiseFixture& fixture_;
  GeneratorOptions o_;
  std::mt19937_64 rng_;
  ProgramBuilder b_;
  std::vector<Sub> subs_;
  std::size_t current_sub_ = npos;
  bool y_free_ = false;
};

// Three lane rules differ from a point evaluated alone: a guard over lanes skips its code only
// when every lane qualifies (a lane that qualifies alone runs the guarded code where a single
// point would skip it), a height-independent op_shifted_noise gives a whole column its bottom
// lane's value, and a spline point whose end operand lies beyond its own op_spline_point_end
// makes a single point that does not need the child skip the groups in between, where lanes run
// them for the lanes that do need them. Lane-by-lane comparison with the point reference leaves
// those programs out; the lane tests cover the rules with hand-made cases.
inline bool lane_exact(const GeneratedProgram& p) {
  const auto& ins = p.instructions;
  for (std::size_t k = 0; k < ins.size(); ++k) {
    const Instruction& i = ins[k];
    if (i.op == op_guard) return false;
    if (i.op == op_shifted_noise && p.bytes[i.offset + 1] == 1) return false;
    if (i.op == op_spline_point) {
      std::uint32_t end;
      std::memcpy(&end, p.bytes.data() + i.offset + 5, 4);
      int depth = 0;
      std::size_t own_end = 0;
      for (std::size_t j = k + 1; j < ins.size() && own_end == 0; ++j) {
        if (ins[j].op == op_spline_begin) ++depth;
        if (ins[j].op == op_spline_end) --depth;
        if (ins[j].op == op_spline_point_end && depth == 0) own_end = ins[j].offset + 1;
      }
      if (end != own_end) return false;
    }
  }
  return true;
}

// --- mutations ---
//
// A mutation changes a program only where the result is still safe to run: it never changes an
// address to anything but 0, never points a jump into the middle of an instruction and never
// changes the size of an instruction, so every instruction the interpreter decodes starts where
// the generator put one and every address it follows is a fixture's. What it does produce are
// programs that fail: truncations, trailing bytes, operand values out of range, opcodes replaced
// by others of the same size, jumps to other instruction boundaries.
inline std::vector<std::uint8_t> mutate(const GeneratedProgram& p, std::mt19937_64& rng) {
  std::vector<std::uint8_t> out = p.bytes;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  const std::size_t len = out.size();
  switch (pick(8)) {
    case 0:  // truncated
      out.resize(pick(len));
      break;
    case 1:  // a trailing byte
      out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case 2: {  // an opcode replaced by one of the same size (or one that fails at once)
      const Instruction& ins = p.instructions[pick(p.instructions.size())];
      static const std::uint8_t one_byte[] = {0,  3,  4,  6,  7,  8,  9,  10, 11,
                                              12, 13, 17, 18, 20, 27, 28, 31, 33};
      if (instruction_size(ins.op) == 1 && ins.op != op_spline_begin) {
        out[ins.offset] = one_byte[pick(sizeof one_byte)];
      } else if (ins.op == op_clamp || ins.op == op_range_select) {
        out[ins.offset] = ins.op == op_clamp ? op_range_select : op_clamp;
      } else {
        out[ins.offset] = static_cast<std::uint8_t>(35 + pick(221));
      }
      break;
    }
    default: {  // an operand
      if (p.fields.empty()) break;
      const FieldAt& f = p.fields[pick(p.fields.size())];
      switch (f.field) {
        case Field::address:
          std::memset(out.data() + f.offset, 0, 8);
          break;
        case Field::octaves:
          put32(f.offset, pick(2) ? 33u : 0xFFFFFFFFu);
          break;
        case Field::selector:
          out[f.offset] = static_cast<std::uint8_t>(pick(2) ? pick(5) : rng());
          break;
        case Field::index: {
          std::uint32_t v;
          std::memcpy(&v, out.data() + f.offset, 4);
          const std::uint32_t choices[] = {v + 1, v + 2, v - 1, 0, 0xFFFFFFFFu, 0x80000000u};
          put32(f.offset, choices[pick(6)]);
          break;
        }
        case Field::count: {
          const std::uint32_t choices[] = {0, 8193, 0xFFFFFFFFu, static_cast<std::uint32_t>(len)};
          put32(f.offset, choices[pick(4)]);
          break;
        }
        case Field::jump: {
          const std::size_t k = pick(4);
          std::uint32_t v;
          if (k == 0) {
            v = static_cast<std::uint32_t>(len);
          } else if (k == 1) {
            v = static_cast<std::uint32_t>(len + 1 + pick(100));
          } else {
            v = static_cast<std::uint32_t>(p.instructions[pick(p.instructions.size())].offset);
          }
          put32(f.offset, v);
          break;
        }
        case Field::literal: {
          const double specials[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0,
                                     std::numeric_limits<double>::infinity(), 1e300, -1.0};
          if (f.width == 8) {
            std::memcpy(out.data() + f.offset, &specials[pick(6)], 8);
          } else {
            // f32 knot values or i32 gradient heights: some other bits
            const std::uint32_t v = static_cast<std::uint32_t>(rng());
            std::memcpy(out.data() + f.offset, &v, 4);
          }
          break;
        }
      }
      break;
    }
  }
  return out;
}

// --- a fixed realistic program ---
//
// A terrain-like density: corner sets, op_noise with and without a zero y scale, a height-
// independent op_shifted_noise over shift noises, blended noise, splines three deep with literal
// and computed children, clamps, a range choice, a guard and a vertical gradient.
inline std::vector<std::uint8_t> terrain_program(const NoiseFixture& f) {
  ProgramBuilder b;
  const NoiseRef shift = f.reference(3, 3, 1.0);
  const NoiseRef continents = f.reference(4, 4, 0.9);
  const NoiseRef erosion = f.reference(3, 2, 1.1);
  const NoiseRef ridges = f.reference(2, 3, 1.0);
  const NoiseRef cave = f.reference(4, 3, 0.7);

  // depth = gradient(-64 .. 320: 1.5 .. -1.5) + offset spline (three deep)
  b.y_gradient(-64, 320, 1.5, -1.5);

  // Outer spline on the continents: shifted by two shift noises, height independent.
  b.shift_noise(0, shift);
  b.constant(0.0);
  b.shift_noise(1, shift);
  b.shifted_noise(1, continents, 0.25, 0.0);
  b.spline_begin({{-1.1f, 0.0f}, {-0.45f, 0.2f}, {-0.1f, 0.0f}, {0.3f, 0.6f}, {1.0f, 0.0f}});
  b.spline_literal_point(0, -0.2);
  {
    const std::size_t e = b.spline_point(1);
    b.constant(0.0);
    b.spline_point_end(e);
  }
  for (std::uint32_t j = 2; j < 5; ++j) {
    const std::size_t e = b.spline_point(j);
    // Middle spline on the erosion (a 2-D noise: zero y scale).
    b.noise(erosion, 0.25, 0.0);
    b.spline_begin({{-0.8f, 0.0f}, {-0.2f, -0.5f}, {0.4f, 0.0f}, {0.9f, 0.3f}});
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::size_t e2 = b.spline_point(k);
      if (k == 1 || k == 2) {
        // Inner spline on the ridges, literal children: the constant-children form.
        b.noise(ridges, 0.25, 0.0);
        b.simple(op_abs);
        b.spline_begin({{-0.6f, 0.0f}, {0.0f, 0.4f}, {0.6f, 0.0f}});
        b.spline_literal_point(0, 0.05 * j);
        b.spline_literal_point(1, 0.2 * k);
        b.spline_literal_point(2, -0.1 * (j + k));
        b.spline_end();
      } else {
        b.constant(0.1 * (j + k) - 0.3);
      }
      b.spline_point_end(e2);
    }
    b.spline_end();
    b.spline_point_end(e);
  }
  b.spline_end();
  b.simple(op_add);

  // factor: 4, then squashed below zero
  b.constant(4.0);
  b.simple(op_mul);
  b.simple(op_quarter_negative);

  // + blended noise
  b.blended_noise(f.blended());
  b.simple(op_add);

  // + a 3-D noise over a corner set, skipped where the corners give zero
  {
    const double corners[8] = {0.3, 0.25, 0.31, 0.2, 0.35, 0.28, 0.33, 0.22};
    b.interpolated(corners);
    const std::size_t g = b.guard(1, 0.0);
    b.noise(cave, 1.0, 0.5);
    b.simple(op_mul_or_zero);
    b.land(g);
  }
  b.simple(op_add);

  // A range choice on the erosion: a shift noise where it is negative, a constant elsewhere.
  {
    b.noise(erosion, 0.25, 0.0);
    const auto r = b.range_begin(-1e9, 0.0);
    b.constant(1.0);
    b.shift_noise(2, shift);
    b.simple(op_add);
    b.range_inside_end(r);
    b.constant(0.5);
    b.range_end(r);
  }
  b.simple(op_mul);

  b.clamp(-64.0, 64.0);
  b.constant(0.64);
  b.simple(op_mul);
  b.simple(op_squeeze);

  // min with a second corner set
  {
    const double corners[8] = {0.9, 0.8, 0.85, 0.75, 0.95, 0.7, 0.8, 0.9};
    b.interpolated(corners);
    b.simple(op_min);
  }
  b.end();
  return b.bytes;
}

}  // namespace vh_test::density
