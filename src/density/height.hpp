// The preliminary surface level of a column: the highest y of a descending scan
// (max_y, max_y - step, ...) at which the column's density program exceeds 0.390625, with one
// cached-call memo for the whole scan.
//
//   preliminary_surface_level  portable unit: the single-point interpreter at every scanned y
//   HeightSlide                the fixed 218-byte program shape whose value the AVX2 export
//                              computes from its literals, interpreting only at a y whose cached
//                              values are not yet known (parse, sample, sample_gradient in every
//                              unit that has the interpreter)
//
// Results: a y in [min_y, max_y]; INT_MAX when no scanned y qualifies; INT_MIN when an
// evaluation fails, and for requests the scan cannot serve: more than 1024 memo slots (rejected
// before anything is touched), or a step below 1 once the scan would revisit a level.
//
// Types are unit-independent (guarded part); functions are declared per build unit (no guard, so
// tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_DENSITY_HEIGHT_TYPES
#define VORNHALITE_DENSITY_HEIGHT_TYPES
namespace vornhalite::density::height {

// The memo of one scan.
inline constexpr std::size_t max_slots = 1024;
// A level qualifies when its value is strictly greater (NaN never does).
inline constexpr double surface_threshold = 0.390625;
inline constexpr std::size_t height_slide_length = 218;

// The HeightSlide shape's literals: per op_y_gradient row (bytes 0, 39, 78) from_y and to_y as
// f64, then from and to; the eight literals of the tail; the two cache slots.
struct HeightSlide {
  double gradients[3][4];
  double parameters[8];
  std::size_t slots[2];
};

}  // namespace vornhalite::density::height
#endif

namespace VH_UNIT::density::height {

using vornhalite::density::height::HeightSlide;

}  // namespace VH_UNIT::density::height

#if VH_PORTABLE_UNIT || VH_SMALL_BATCH_UNIT
namespace VH_UNIT::density::height {

// True, with `slide` filled, when the program has the HeightSlide shape: length >= 218, the
// opcodes and the tested operands of the shape, both cache slots below `slots` and both call
// entries below the program length. Reads nothing outside the program.
bool parse_height_slide(const std::uint8_t* program, std::size_t program_length,
                        std::size_t slots, HeightSlide& slide) noexcept;

// op_y_gradient of one row (from_y, to_y, from, to) at y.
double sample_height_gradient(const double* row, double y) noexcept;

// The shape's value at y from its literals and the memo, bit for bit what the interpreter gives;
// false when a cached value it needs is not ready (then nothing is written).
bool sample_height_slide(const HeightSlide& slide, std::int32_t y, const double* cache_values,
                         const std::uint8_t* cache_ready, double& value) noexcept;

#if VH_PORTABLE_UNIT
// Portable unit only: the scan on the portable interpreter.
std::int32_t preliminary_surface_level(const std::uint8_t* program, std::size_t program_length,
                                       const double* inputs, std::size_t input_length,
                                       std::size_t slots, std::int32_t x, std::int32_t z,
                                       std::int32_t min_y, std::int32_t max_y,
                                       std::int32_t step) noexcept;
#endif

}  // namespace VH_UNIT::density::height
#endif
