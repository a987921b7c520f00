// The terrain overlay: a 4 x 4 x 8 cell whose program is the terrain prefix followed by the overlay
// tail, evaluated without interpretation when the tail's guarded height term is the same at every
// point of the cell. The tail transforms the prefix's noodle value, caps a sixth corner set and
// adds the height term and a last per-point value (an input channel or a literal):
//
//   base   = min(terrain, ((noodle + add_before) * scale) + add_after)
//   capped = min(extra_corners, cap)
//   H      = left < height_threshold ? left : min(left, spline(y_gradient(y) + shift))
//   value  = last + (base + (capped + H * height_multiplier))
//
// The kernel lives in the AVX2 unit only. Every test it makes comes before any write: a program
// it does not take is declined with nothing written, and the caller evaluates the cell by its
// other routes.
//
// The result types are unit-independent (guarded part); the functions are declared per build unit
// (no guard).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_DENSITY_OVERLAY_TYPES
#define VORNHALITE_DENSITY_OVERLAY_TYPES
namespace vornhalite::density::overlay {

// How the kernel decided a cell.
enum class OverlayPath : std::uint8_t {
  declined = 0,      // not an overlay program, or a height term that is not flat: nothing written
  fixed = 1,         // capped and squeezed constant: one addition per value
  squeeze_only = 2,  // the noodle term proven above every terrain value
  inside = 3,        // rows with the transformed inside value
  outside = 4,       // rows with the out-of-range value at every point
  mixed = 5,         // rows choosing per point
};

struct OverlayRun {
  OverlayPath path;
  std::uint8_t dominance;  // the ridge the rows evaluated alone (1, 2), or 0
};

// Offsets of the overlay tail's operands (each follows its opcode byte).
inline constexpr std::size_t minimum_length = 575;
inline constexpr std::size_t add_before = 377;
inline constexpr std::size_t scale = 387;
inline constexpr std::size_t add_after = 397;
inline constexpr std::size_t cap = 408;
inline constexpr std::size_t extra_corners = 417;
inline constexpr std::size_t left = 483;
inline constexpr std::size_t guard_kind = 492;
inline constexpr std::size_t height_threshold = 493;
inline constexpr std::size_t tail = 501;
inline constexpr std::size_t guarded = 505;
inline constexpr std::size_t from_y = 506;
inline constexpr std::size_t to_y = 510;
inline constexpr std::size_t from_value = 514;
inline constexpr std::size_t to_value = 522;
inline constexpr std::size_t first_shift = 531;
inline constexpr std::size_t second_shift = 540;
inline constexpr std::size_t knot_count = 551;
inline constexpr std::size_t knots = 555;
// Tail lengths (length - tail) of the two forms.
inline constexpr std::size_t input_form = 19;
inline constexpr std::size_t literal_form = 23;

}  // namespace vornhalite::density::overlay
#endif

namespace VH_UNIT::density::overlay {

using vornhalite::density::overlay::OverlayPath;
using vornhalite::density::overlay::OverlayRun;

}  // namespace VH_UNIT::density::overlay

#if VH_AVX2_UNIT
namespace VH_UNIT::density::overlay {

// The cell-constant height H of a recognised program whose guard end is `tail` (506 <= tail <
// length), for the 8 rows from `y`: true with `h` set when it is the same at every row; false when
// the guarded spline cannot be shown constant or an operand is out of range.
bool flatHeightTerm(const std::uint8_t* program, std::size_t length, std::int32_t y,
                    std::size_t tail, double& h) noexcept;
// The value of min(extra, cap) when it is the same at every point of the cell (bounded corners).
bool fixedCap(const double (&corners)[8], double cap, double& value) noexcept;
// The squeezed terrain when it is the same at every point of the cell (recognised prefix).
bool fixedSqueeze(const std::uint8_t* program, double& value) noexcept;

// The whole kernel: the 128 values in cell output order at `output` and the path taken, or
// declined with nothing written. `inputs` holds `input_length` values (may be null when 0).
OverlayRun evaluate(const std::uint8_t* program, std::size_t length, std::int32_t y,
                    const double* inputs, std::size_t input_length, double* output) noexcept;

}  // namespace VH_UNIT::density::overlay
#endif
