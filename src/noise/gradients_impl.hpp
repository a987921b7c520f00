#pragma once
// Inline bodies of the gradient cells and lines (declared in noise/gradients.hpp), for the kernels
// of one build unit. Lane forms are written once against a lane type (noise/lanes_impl.hpp).
//
// Exactness: a line's term gives the gradient of scalar::improved_noise bit for bit. Its base is
// formed exactly as the gradient rule forms the x/z part (x - z, (-x) - z, ...), and the y part is
// joined as base + y or base + (-y): these equal y + base and base - y in IEEE arithmetic, since
// addition commutes and a - b is a + (-b).
#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "noise/gradients.hpp"
#include "noise/lanes_impl.hpp"

namespace VH_UNIT::noise::gradients {

inline GradientCell init_cell_inline(const std::uint8_t* permutation, std::int32_t x_hash,
                                     std::int32_t next_x_hash, std::int32_t y, std::int32_t z) {
  using core::math::permutation_value;
  const std::uint32_t xh = static_cast<std::uint32_t>(x_hash);
  const std::uint32_t nxh = static_cast<std::uint32_t>(next_x_hash);
  const std::uint32_t yy = static_cast<std::uint32_t>(y);
  const std::uint32_t zz = static_cast<std::uint32_t>(z);
  const std::uint32_t xy_hash = permutation_value(permutation, xh + yy);
  const std::uint32_t xy_next_hash = permutation_value(permutation, xh + yy + 1u);
  const std::uint32_t next_xy_hash = permutation_value(permutation, nxh + yy);
  const std::uint32_t next_xy_next_hash = permutation_value(permutation, nxh + yy + 1u);
  GradientCell cell;
  cell.values[0] = static_cast<std::int32_t>(permutation_value(permutation, xy_hash + zz));
  cell.values[1] = static_cast<std::int32_t>(permutation_value(permutation, next_xy_hash + zz));
  cell.values[2] = static_cast<std::int32_t>(permutation_value(permutation, xy_next_hash + zz));
  cell.values[3] =
      static_cast<std::int32_t>(permutation_value(permutation, next_xy_next_hash + zz));
  cell.values[4] = static_cast<std::int32_t>(permutation_value(permutation, xy_hash + zz + 1u));
  cell.values[5] =
      static_cast<std::int32_t>(permutation_value(permutation, next_xy_hash + zz + 1u));
  cell.values[6] =
      static_cast<std::int32_t>(permutation_value(permutation, xy_next_hash + zz + 1u));
  cell.values[7] =
      static_cast<std::int32_t>(permutation_value(permutation, next_xy_next_hash + zz + 1u));
  return cell;
}

// The same terms the descriptor table encodes, chosen by a switch (cheap where lines are reused).
inline GradientTerm gradient_term_inline(std::uint32_t hash, double x, double z) {
  switch (hash & 15u) {
    case 0:
    case 12: return {x, GradientMode::add};
    case 1:
    case 14: return {-x, GradientMode::add};
    case 2: return {x, GradientMode::subtract};
    case 3: return {-x, GradientMode::subtract};
    case 4: return {x + z, GradientMode::none};
    case 5: return {z - x, GradientMode::none};
    case 6: return {x - z, GradientMode::none};
    case 7: return {(-x) - z, GradientMode::none};
    case 8: return {z, GradientMode::add};
    case 9:
    case 13: return {z, GradientMode::subtract};
    case 10: return {-z, GradientMode::add};
    default: return {-z, GradientMode::subtract};
  }
}

inline GradientBases gradient_bases_inline(double x, double z) {
  return {{x, -x, x + z, z - x, x - z, (-x) - z, z, -z}};
}

// Corner offsets x0 = fraction_x, x1 = fraction_x + (-1.0) (the same value as fraction_x - 1),
// likewise for z.
inline CornerBases corner_bases_inline(double fraction_x, double fraction_z) {
  const double x1 = fraction_x + -1.0;
  const double z1 = fraction_z + -1.0;
  return {{gradient_bases_inline(fraction_x, fraction_z), gradient_bases_inline(x1, fraction_z),
           gradient_bases_inline(fraction_x, z1), gradient_bases_inline(x1, z1)}};
}

inline GradientTerm term_of_descriptor(std::uint8_t descriptor, const GradientBases& bases) {
  return {bases.values[descriptor & 7u], static_cast<GradientMode>((descriptor >> 3) & 3u)};
}

inline void gradient_terms_pair_inline(std::uint32_t first_hash, std::uint32_t second_hash,
                                       const GradientBases& bases, GradientTerm out[2]) {
  const std::uint8_t first_desc = vornhalite::noise::gradients::descriptors[first_hash & 15u];
  const std::uint8_t second_desc = vornhalite::noise::gradients::descriptors[second_hash & 15u];
  out[0] = term_of_descriptor(first_desc, bases);
  out[1] = term_of_descriptor(second_desc, bases);
}

inline GradientLine line_inline(const GradientCell& cell, double fraction_x, double fraction_z) {
  const double x1 = fraction_x + -1.0;
  const double z1 = fraction_z + -1.0;
  const std::uint32_t* h = reinterpret_cast<const std::uint32_t*>(cell.values);
  GradientLine out;
  out.values[0] = gradient_term_inline(h[0], fraction_x, fraction_z);
  out.values[1] = gradient_term_inline(h[1], x1, fraction_z);
  out.values[2] = gradient_term_inline(h[2], fraction_x, fraction_z);
  out.values[3] = gradient_term_inline(h[3], x1, fraction_z);
  out.values[4] = gradient_term_inline(h[4], fraction_x, z1);
  out.values[5] = gradient_term_inline(h[5], x1, z1);
  out.values[6] = gradient_term_inline(h[6], fraction_x, z1);
  out.values[7] = gradient_term_inline(h[7], x1, z1);
  return out;
}

// Corners sharing (dx, dz) differ only in dy: (000, 010) use pair 00, (100, 110) pair 10,
// (001, 011) pair 01 and (101, 111) pair 11.
inline GradientLine line_paired_inline(const GradientCell& cell, const CornerBases& bases) {
  const std::uint32_t* h = reinterpret_cast<const std::uint32_t*>(cell.values);
  GradientTerm pair00[2], pair10[2], pair01[2], pair11[2];
  gradient_terms_pair_inline(h[0], h[2], bases.pairs[0], pair00);
  gradient_terms_pair_inline(h[1], h[3], bases.pairs[1], pair10);
  gradient_terms_pair_inline(h[4], h[6], bases.pairs[2], pair01);
  gradient_terms_pair_inline(h[5], h[7], bases.pairs[3], pair11);
  return {{pair00[0], pair10[0], pair00[1], pair10[1], pair01[0], pair11[0], pair01[1],
           pair11[1]}};
}

inline GradientLine line_paired_inline(const GradientCell& cell, double fraction_x,
                                       double fraction_z) {
  return line_paired_inline(cell, corner_bases_inline(fraction_x, fraction_z));
}

// none: base; add: shifted + base; subtract: base - shifted. Branch-free: the mode becomes a sign
// flip of `shifted` and a final selection.
template <class L>
inline typename L::F sample_shifted_lanes(const GradientTerm& term, typename L::F shifted) {
  const typename L::F base = L::set1(term.base);
  const std::uint64_t sign = static_cast<std::uint64_t>(term.mode == GradientMode::subtract)
                             << 63;
  const typename L::F joined = L::add(base, L::flip_sign(shifted, sign));
  return L::select(term.mode == GradientMode::none, base, joined);
}

inline double sample_shifted_inline(const GradientTerm& term, double shifted) {
  return sample_shifted_lanes<lanes::Scalar>(term, shifted);
}

template <std::size_t N>
inline void sample_shifted_n_inline(const GradientTerm& term, const double* shifted,
                                    double* out) {
  using L = lanes::For<N>;
  for (std::size_t j = 0; j < N; j += L::width) {
    L::store(out + j, sample_shifted_lanes<L>(term, L::load(shifted + j)));
  }
}

// y0 = fraction_y + 0.0 (a fraction of -0.0 enters as +0.0), y1 = fraction_y + (-1.0); corners
// with dy = 0 take y0, the others y1; then x, y and z interpolation in scalar::improved_noise's
// order.
template <class L>
inline typename L::F sample_smoothed_lanes(const GradientLine& line, typename L::F fraction_y,
                                           typename L::F smooth_x, typename L::F smooth_y,
                                           typename L::F smooth_z) {
  using lanes::lerp;
  const typename L::F y0 = L::add(fraction_y, L::set1(0.0));
  const typename L::F y1 = L::add(fraction_y, L::set1(-1.0));
  const typename L::F value000 = sample_shifted_lanes<L>(line.values[0], y0);
  const typename L::F value100 = sample_shifted_lanes<L>(line.values[1], y0);
  const typename L::F value010 = sample_shifted_lanes<L>(line.values[2], y1);
  const typename L::F value110 = sample_shifted_lanes<L>(line.values[3], y1);
  const typename L::F value001 = sample_shifted_lanes<L>(line.values[4], y0);
  const typename L::F value101 = sample_shifted_lanes<L>(line.values[5], y0);
  const typename L::F value011 = sample_shifted_lanes<L>(line.values[6], y1);
  const typename L::F value111 = sample_shifted_lanes<L>(line.values[7], y1);
  const typename L::F a0 = lerp<L>(smooth_x, value000, value100);
  const typename L::F b0 = lerp<L>(smooth_x, value010, value110);
  const typename L::F a1 = lerp<L>(smooth_x, value001, value101);
  const typename L::F b1 = lerp<L>(smooth_x, value011, value111);
  const typename L::F c0 = lerp<L>(smooth_y, a0, b0);
  const typename L::F c1 = lerp<L>(smooth_y, a1, b1);
  return lerp<L>(smooth_z, c0, c1);
}

inline double sample_smoothed_inline(const GradientLine& line, double fraction_y,
                                     double smooth_x, double smooth_y, double smooth_z) {
  return sample_smoothed_lanes<lanes::Scalar>(line, fraction_y, smooth_x, smooth_y, smooth_z);
}

template <std::size_t N>
inline void sample_smoothed_n_inline(const GradientLine& line, const double* fraction_y,
                                     double smooth_x, const double* smooth_y, double smooth_z,
                                     double* out) {
  using L = lanes::For<N>;
  const typename L::F sx = L::set1(smooth_x);
  const typename L::F sz = L::set1(smooth_z);
  for (std::size_t j = 0; j < N; j += L::width) {
    L::store(out + j, sample_smoothed_lanes<L>(line, L::load(fraction_y + j), sx,
                                               L::load(smooth_y + j), sz));
  }
}

}  // namespace VH_UNIT::noise::gradients
