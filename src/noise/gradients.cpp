/*
 * Gives the inline gradient kernels linkable definitions in the build unit's namespace, forwarding
 * arguments unchanged so both forms share the same arithmetic. Lattice hashes become a cell, the
 * cell and its x/z fractions become a line, and the line is then sampled at y. No state is kept
 * between calls. A line does not carry its fades, so callers must pass the smooth_x and smooth_z
 * that match the fractions it was built from.
 */
#include "noise/gradients.hpp"

#include "noise/gradients_impl.hpp"

namespace VH_UNIT::noise::gradients {

GradientCell init_cell(const std::uint8_t* permutation, std::int32_t x_hash,
                       std::int32_t next_x_hash, std::int32_t y, std::int32_t z) noexcept {
  // Hash and coordinate sums are formed as unsigned 32-bit values, so a negative y or z wraps
  // instead of overflowing.
  return init_cell_inline(permutation, x_hash, next_x_hash, y, z);
}

GradientTerm gradient_term(std::uint32_t hash, double x, double z) noexcept {
  // Hash 22 selects case 6: x = 0.25 and z = 0.5 give base -0.25 with no y part.
  return gradient_term_inline(hash, x, z);
}

GradientBases gradient_bases(double x, double z) noexcept { return gradient_bases_inline(x, z); }

CornerBases corner_bases(double fraction_x, double fraction_z) noexcept {
  return corner_bases_inline(fraction_x, fraction_z);
}

void gradient_terms_pair(std::uint32_t first_hash, std::uint32_t second_hash,
                         const GradientBases& bases, GradientTerm out[2]) noexcept {
  // Hash 9 reads descriptor 0x16: index 6 picks z, mode 2 subtracts y.
  gradient_terms_pair_inline(first_hash, second_hash, bases, out);
}

GradientLine line(const GradientCell& cell, double fraction_x, double fraction_z) noexcept {
  return line_inline(cell, fraction_x, fraction_z);
}

GradientLine line_paired(const GradientCell& cell, double fraction_x, double fraction_z) noexcept {
  return line_paired_inline(cell, fraction_x, fraction_z);
}

double sample_shifted(const GradientTerm& term, double shifted) noexcept {
  // The caller has already applied the corner's y offset: base 0.25 in subtract mode at -0.5 gives
  // 0.75.
  return sample_shifted_inline(term, shifted);
}

void sample_shifted4(const GradientTerm& term, const double shifted[4], double out[4]) noexcept {
  sample_shifted_n_inline<4>(term, shifted, out);
}

void sample_shifted8(const GradientTerm& term, const double shifted[8], double out[8]) noexcept {
  sample_shifted_n_inline<8>(term, shifted, out);
}

void sample_shifted16(const GradientTerm& term, const double shifted[16],
                      double out[16]) noexcept {
  sample_shifted_n_inline<16>(term, shifted, out);
}

double sample_smoothed(const GradientLine& line, double fraction_y, double smooth_x,
                       double smooth_y, double smooth_z) noexcept {
  return sample_smoothed_inline(line, fraction_y, smooth_x, smooth_y, smooth_z);
}

void sample_smoothed4(const GradientLine& line, const double fraction_y[4], double smooth_x,
                      const double smooth_y[4], double smooth_z, double out[4]) noexcept {
  sample_smoothed_n_inline<4>(line, fraction_y, smooth_x, smooth_y, smooth_z, out);
}

void sample_smoothed8(const GradientLine& line, const double fraction_y[8], double smooth_x,
                      const double smooth_y[8], double smooth_z, double out[8]) noexcept {
  sample_smoothed_n_inline<8>(line, fraction_y, smooth_x, smooth_y, smooth_z, out);
}

void sample_smoothed16(const GradientLine& line, const double fraction_y[16], double smooth_x,
                       const double smooth_y[16], double smooth_z, double out[16]) noexcept {
  // Array bounds in parameters are not enforced; each array must hold 16 doubles, all for the
  // line's own cell.
  sample_smoothed_n_inline<16>(line, fraction_y, smooth_x, smooth_y, smooth_z, out);
}

double sample_smoothed_shifted(const GradientLine& line, double fraction_y, double smooth_x,
                               double smooth_y, double smooth_z) noexcept {
  // Despite the name, fraction_y is passed unshifted; the body derives both corner offsets itself.
  return sample_smoothed_inline(line, fraction_y, smooth_x, smooth_y, smooth_z);
}

}  // namespace VH_UNIT::noise::gradients
