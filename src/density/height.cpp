/*
 * Scans one (x, z) column from max_y down in steps and returns the first level whose density
 * exceeds surface_threshold, INT_MAX when no visited level does, or INT_MIN when the scan cannot
 * go on. One memo of cached-call results lives for the whole scan, so a slot filled at one level
 * serves the levels below it. The small-batch unit first tries to match the program to one fixed
 * byte layout, whose value plain arithmetic gives from three gradients, eight literals and two
 * memo slots. When the layout does not match or a needed slot is still empty, the generic
 * interpreter evaluates the level with the same memo.
 */
#include "density/height.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "vornhalite/exports.hpp"
#include "density/interpreter.hpp"
#include "density/math.hpp"
#include "density/read.hpp"

namespace VH_UNIT::density::height {
namespace {

using vornhalite::density::height::max_slots;
using vornhalite::density::height::surface_threshold;

// Has no bounds check: parse_height_slide must reject short programs before it calls this.
bool opcode_at(const std::uint8_t* program, std::size_t at, std::uint8_t op) {
  return program[at] == op;
}

bool u32_at(const std::uint8_t* program, std::size_t length, std::size_t at,
            std::uint32_t expected) {
  std::uint32_t v = 0;
  return read::read_program_u32(program, length, at, v) && v == expected;
}

// Reads a 25-byte record: the opcode, two i32 heights at +1 and +5, two values at +9 and +17. Read
// results are dropped, so call it only once the shape has matched.
void gradient_row(const std::uint8_t* program, std::size_t length, std::size_t at, double* row) {
  std::int32_t from_y = 0;
  std::int32_t to_y = 0;
  read::read_program_i32(program, length, at + 1, from_y);
  read::read_program_i32(program, length, at + 5, to_y);
  row[0] = static_cast<double>(from_y);
  row[1] = static_cast<double>(to_y);
  read::density_program_value(program, length, at + 9, row[2]);
  read::density_program_value(program, length, at + 17, row[3]);
}

// A cached call of the shape: slot below `slots`, entry below the program length.
bool call_at(const std::uint8_t* program, std::size_t length, std::size_t at, std::size_t slots,
             std::size_t& slot) {
  std::uint32_t s = 0;
  std::uint32_t entry = 0;
  if (!opcode_at(program, at, 32) || !read::read_program_u32(program, length, at + 1, s) ||
      !read::read_program_u32(program, length, at + 5, entry)) {
    return false;
  }
  // The slot later indexes the memo arrays unchecked, so this bound must hold here.
  if (s >= slots || entry >= length) {
    return false;
  }
  slot = s;
  return true;
}

// `end` is where execution lands when the guard skips. The eight bytes from at + 2 are not
// compared.
bool guard_at(const std::uint8_t* program, std::size_t length, std::size_t at,
              std::uint32_t end) {
  return opcode_at(program, at, 19) && program[at + 1] == 1 && u32_at(program, length, at + 10, end);
}

bool ready(const std::uint8_t* cache_ready, std::size_t slot) { return cache_ready[slot] == 1; }

}  // namespace

// Fills a local copy and assigns `slide` only on a full match, so a failed parse leaves the
// caller's object untouched.
bool parse_height_slide(const std::uint8_t* program, std::size_t program_length,
                        std::size_t slots, HeightSlide& slide) noexcept {
  const std::size_t n = program_length;
  if (n < vornhalite::density::height::height_slide_length) {
    return false;
  }
  HeightSlide s;
  // The guard ends 207, 186 and 137 correspond to the three early-outs of sample_height_slide: a
  // zero bottom resumes at the push of p[7], a zero top at the push of p[5], a zero terrain at
  // opcode 10.
  const bool shape =
      opcode_at(program, 0, 21) && guard_at(program, n, 25, 207) && opcode_at(program, 39, 21) &&
      guard_at(program, n, 64, 186) && opcode_at(program, 78, 21) &&
      call_at(program, n, 103, slots, s.slots[0]) && opcode_at(program, 112, 3) &&
      guard_at(program, n, 113, 137) && call_at(program, n, 127, slots, s.slots[1]) &&
      opcode_at(program, 136, 20) && opcode_at(program, 137, 10) && opcode_at(program, 138, 2) &&
      opcode_at(program, 147, 4) && opcode_at(program, 148, 2) && opcode_at(program, 157, 3) &&
      opcode_at(program, 158, 5) && opcode_at(program, 175, 2) && opcode_at(program, 184, 3) &&
      opcode_at(program, 185, 20) && opcode_at(program, 186, 2) && opcode_at(program, 195, 3) &&
      opcode_at(program, 196, 2) && opcode_at(program, 205, 3) && opcode_at(program, 206, 20) &&
      opcode_at(program, 207, 2) && opcode_at(program, 216, 3) && opcode_at(program, 217, 0);
  if (!shape) {
    return false;
  }
  gradient_row(program, n, 0, s.gradients[0]);
  gradient_row(program, n, 39, s.gradients[1]);
  gradient_row(program, n, 78, s.gradients[2]);
  // Each offset is one past an opcode: 138 gives 139. Opcode 5 at 158 carries two values, at 159
  // and 167.
  const std::size_t literals[8] = {139, 149, 159, 167, 176, 187, 197, 208};
  for (std::size_t i = 0; i < 8; ++i) {
    read::density_program_value(program, n, literals[i], s.parameters[i]);
  }
  slide = s;
  return true;
}

// Works for rising and falling rows. With row {10, 0, 1, 3} and y = 4, m is -10, t is 0.6 and the
// result is 0.6 * 2 + 1 = 2.2. Outside the span the end value is returned exactly, which the ==
// 0.0 tests of the caller depend on.
double sample_height_gradient(const double* row, double y) noexcept {
  const double from_y = row[0];
  const double to_y = row[1];
  const double from = row[2];
  const double to = row[3];
  const double m = to_y - from_y;
  if (m > 0.0) {
    if (y < from_y) return from;
    if (y > m + from_y) return to;
  } else if (m < 0.0) {
    if (y > from_y) return from;
    if (y < m + from_y) return to;
  }
  // Equal heights reach this division with m = 0: a y below gives minus infinity and so `from`, a
  // y above gives plus infinity and so `to`.
  const double t = (y - from_y) / m;
  if (t < 0.0) return from;
  if (t > 1.0) return to;
  return t * (to - from) + from;
}

// Returns false, with `value` unset, when a slot it needs is not ready; the caller must then
// interpret the level.
bool sample_height_slide(const HeightSlide& slide, std::int32_t y, const double* cache_values,
                         const std::uint8_t* cache_ready, double& value) noexcept {
  const double* p = slide.parameters;
  const double block_y = static_cast<double>(y);
  const double bottom = sample_height_gradient(slide.gradients[0], block_y);
  if (bottom == 0.0) {
    // Adding 0.0 is not idle: it turns a p[7] of -0.0 into +0.0, as the program's own addition
    // would.
    value = 0.0 + p[7];
    return true;
  }
  const double top = sample_height_gradient(slide.gradients[1], block_y);
  if (top == 0.0) {
    // Keep the grouping: floating-point addition is not associative, and folding p[5] + p[6] could
    // change the last bits.
    value = bottom * ((0.0 + p[5]) + p[6]) + p[7];
    return true;
  }
  if (!ready(cache_ready, slide.slots[0])) {
    return false;
  }
  const double terrain =
      sample_height_gradient(slide.gradients[2], block_y) + cache_values[slide.slots[0]];
  double m;
  if (terrain == 0.0) {
    m = 0.0;
  } else {
    // Tested only for a nonzero terrain, so a zero one needs no second slot.
    if (!ready(cache_ready, slide.slots[1])) {
      return false;
    }
    m = terrain * cache_values[slide.slots[1]];
  }
  // Negative products are quartered before scaling: m = -8 enters as -2, while m = 8 stays 8.
  const double q = (m <= 0.0 ? m * 0.25 : m) * p[0] + p[1];
  const double c = math::density_clamp(q, p[2], p[3]);
  value = bottom * ((top * (c + p[4]) + p[5]) + p[6]) + p[7];
  return true;
}

namespace {

// The scan of both implementations; `slide` is the parsed shape or null.
std::int32_t scan(const std::uint8_t* program, std::size_t program_length, const double* inputs,
                  std::size_t input_length, std::size_t slots, std::int32_t x, std::int32_t z,
                  std::int32_t min_y, std::int32_t max_y, std::int32_t step, bool use_slide) {
  // The memo holds 1024 slots; a larger count would clear flags past its end.
  if (slots > max_slots) {
    return INT_MIN;
  }
  // Left uninitialised: an entry may be read only once its ready flag is 1.
  double cache_values[max_slots];
  std::uint8_t cache_ready[max_slots];
  for (std::size_t i = 0; i < slots; ++i) {
    cache_ready[i] = 0;
  }
  HeightSlide slide;
  const bool have_slide = use_slide && parse_height_slide(program, program_length, slots, slide);
  if (max_y < min_y) {
    return INT_MAX;
  }
  // The 64-bit counter lets the last subtraction pass below the int32 range without overflow.
  // min_y is visited only if the step lands on it: 10 down to 0 by 4 tests 10, 6 and 2.
  for (std::int64_t y = max_y; y >= min_y; y -= step) {
    const std::int32_t level = static_cast<std::int32_t>(y);
    double value;
    // The short circuit keeps an unparsed `slide` from being read. Interpreting with the shared
    // memo can ready the slots, letting later levels take the direct path.
    if (!have_slide || !sample_height_slide(slide, level, cache_values, cache_ready, value)) {
      if (!interpreter::evaluate_density_program_generic(program, program_length, x, level, z,
                                                         &value, inputs, input_length,
                                                         cache_values, cache_ready, slots)) {
        return INT_MIN;
      }
    }
    // Strict, so a value equal to the threshold, or NaN, continues downward. It precedes the step
    // test, so max_y is still judged when the step is zero or negative.
    if (value > surface_threshold) {
      return level;
    }
    // A step below 1 would visit this level again and again.
    if (step <= 0) {
      return INT_MIN;
    }
  }
  return INT_MAX;
}

}  // namespace

#if VH_PORTABLE_UNIT
// Passes false, so every visited level is interpreted.
std::int32_t preliminary_surface_level(const std::uint8_t* program, std::size_t program_length,
                                       const double* inputs, std::size_t input_length,
                                       std::size_t slots, std::int32_t x, std::int32_t z,
                                       std::int32_t min_y, std::int32_t max_y,
                                       std::int32_t step) noexcept {
  return scan(program, program_length, inputs, input_length, slots, x, z, min_y, max_y, step,
              false);
}
#endif

#if VH_SMALL_BATCH_UNIT
std::int32_t preliminary_height_avx2(const std::uint8_t* program, std::size_t program_length,
                                     const double* inputs, std::size_t input_length,
                                     std::size_t slots, std::int32_t x, std::int32_t z,
                                     std::int32_t min_y, std::int32_t max_y,
                                     std::int32_t step) noexcept {
  return scan(program, program_length, inputs, input_length, slots, x, z, min_y, max_y, step,
              true);
}
#endif

}  // namespace VH_UNIT::density::height

#if VH_SMALL_BATCH_UNIT
extern "C" std::int32_t vornhalite_preliminary_height_avx2(
    const std::uint8_t* program, std::size_t program_length, const double* inputs,
    std::size_t input_length, std::size_t slots, std::int32_t x, std::int32_t z,
    std::int32_t min_y, std::int32_t max_y, std::int32_t step) {
  return VH_UNIT::density::height::preliminary_height_avx2(program, program_length, inputs,
                                                           input_length, slots, x, z, min_y,
                                                           max_y, step);
}
#endif
