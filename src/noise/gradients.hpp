// Gradient cells and lines.
//
// Improved noise at many points that share an x and z lattice cell is evaluated through a gradient
// line: for one lattice cell and one pair of fractions (x, z), the eight corner gradients are
// reduced once to their x/z part (a GradientTerm), and only the y part is applied per sample.
// Sampling a line at a y fraction gives, bit for bit, one octave of scalar::improved_noise at that
// point (a zero result may differ in sign).
//
//   GradientCell cell = init_cell(permutation, x_hash, next_x_hash, y, z);   // corner hashes
//   GradientLine line = line_paired(cell, bases);   // or line(cell, fraction_x, fraction_z)
//   double v = sample_smoothed(line, fraction_y, smooth_x, smooth_y, smooth_z);
//
// The types and the descriptor table are unit-independent (guarded part below). The functions are
// declared per build unit (this part has no guard, so tests can include it once per unit); their
// inline bodies, which the kernels use, are the *_inline forms in noise/gradients_impl.hpp.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_NOISE_GRADIENT_TYPES
#define VORNHALITE_NOISE_GRADIENT_TYPES
namespace vornhalite::noise::gradients {

// How a corner's y offset enters its gradient dot product.
enum class GradientMode : std::uint8_t { none = 0, add = 1, subtract = 2 };

// The corner hashes of one lattice cell in corner order 000, 100, 010, 110, 001, 101, 011, 111
// (digits dx, dy, dz: x fastest, then y, then z).
struct GradientCell {
  std::int32_t values[8];
};

// One corner's gradient with its x/z part already formed: sampled at a y offset it is
// base (none), y + base (add) or base - y (subtract).
struct GradientTerm {
  double base;
  GradientMode mode;
};

// One term per corner, in the corner order of GradientCell; valid for every y fraction of the cell
// it was built for.
struct GradientLine {
  GradientTerm values[8];
};

// The eight x/z combinations a gradient can need at one corner offset pair (x, z), in base-index
// order: x, -x, x + z, z - x, x - z, (-x) - z, z, -z.
struct GradientBases {
  double values[8];
};

// The bases of the four corner offset pairs (dx, dz) = 00, 10, 01, 11 of one (fraction_x,
// fraction_z); they depend on the fractions only, so a caller forms them once per octave.
struct CornerBases {
  GradientBases pairs[4];
};

// The gradient of hash h as a byte: bits 0-2 index GradientBases, bits 3-4 give the GradientMode.
// h = 0..15 gives x+y, -x+y, x-y, -x-y, x+z, -x+z, x-z, -x-z, z+y, z-y, -z+y, -z-y, and 12..15
// repeat x+y, z-y, -x+y, -z-y: the gradient set of improved noise.
inline constexpr std::uint8_t descriptors[16] = {0x08, 0x09, 0x10, 0x11, 0x02, 0x03, 0x04, 0x05,
                                                 0x0e, 0x16, 0x0f, 0x17, 0x08, 0x16, 0x09, 0x17};

}  // namespace vornhalite::noise::gradients
#endif

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::gradients {

using vornhalite::noise::gradients::CornerBases;
using vornhalite::noise::gradients::GradientBases;
using vornhalite::noise::gradients::GradientCell;
using vornhalite::noise::gradients::GradientLine;
using vornhalite::noise::gradients::GradientMode;
using vornhalite::noise::gradients::GradientTerm;

// The corner hashes of cell (x cell of x_hash/next_x_hash, y, z); x_hash and next_x_hash are
// permutation[x & 255] and permutation[(x + 1) & 255].
GradientCell init_cell(const std::uint8_t* permutation, std::int32_t x_hash,
                       std::int32_t next_x_hash, std::int32_t y, std::int32_t z) noexcept;

// The term of one corner hash at corner offsets (x, z), by a 16-way selection on hash & 15.
GradientTerm gradient_term(std::uint32_t hash, double x, double z) noexcept;

// The bases of one corner offset pair, and of all four pairs of a fraction pair.
GradientBases gradient_bases(double x, double z) noexcept;
CornerBases corner_bases(double fraction_x, double fraction_z) noexcept;

// The terms of two corners that share dx and dz, read from their bases through the descriptors.
void gradient_terms_pair(std::uint32_t first_hash, std::uint32_t second_hash,
                         const GradientBases& bases, GradientTerm out[2]) noexcept;

// The line of a cell at (fraction_x, fraction_z): one gradient_term per corner.
GradientLine line(const GradientCell& cell, double fraction_x, double fraction_z) noexcept;
// The same line, built branch-free as four corner pairs through the descriptor table.
GradientLine line_paired(const GradientCell& cell, double fraction_x, double fraction_z) noexcept;

// A term at a y offset, and its 4-, 8- and 16-lane forms.
double sample_shifted(const GradientTerm& term, double shifted) noexcept;
void sample_shifted4(const GradientTerm& term, const double shifted[4], double out[4]) noexcept;
void sample_shifted8(const GradientTerm& term, const double shifted[8], double out[8]) noexcept;
void sample_shifted16(const GradientTerm& term, const double shifted[16], double out[16]) noexcept;

// One octave of improved noise from a line: the y offsets of the fraction, the eight corner
// values, and the trilinear blend in x, then y, then z. Lane forms share smooth_x and smooth_z.
double sample_smoothed(const GradientLine& line, double fraction_y, double smooth_x,
                       double smooth_y, double smooth_z) noexcept;
void sample_smoothed4(const GradientLine& line, const double fraction_y[4], double smooth_x,
                      const double smooth_y[4], double smooth_z, double out[4]) noexcept;
void sample_smoothed8(const GradientLine& line, const double fraction_y[8], double smooth_x,
                      const double smooth_y[8], double smooth_z, double out[8]) noexcept;
void sample_smoothed16(const GradientLine& line, const double fraction_y[16], double smooth_x,
                       const double smooth_y[16], double smooth_z, double out[16]) noexcept;
// The same value as sample_smoothed; the form the grid kernels name.
double sample_smoothed_shifted(const GradientLine& line, double fraction_y, double smooth_x,
                               double smooth_y, double smooth_z) noexcept;

}  // namespace VH_UNIT::noise::gradients
#endif
