/*
 * Gives the inline lane bodies callable symbols in the AVX2 unit. The octave template forwards to
 * its inline form for a chosen lane count, and the gradient wrapper loads four lanes from plain
 * arrays, runs the inline gradient and stores the result. The arithmetic itself stays in the
 * inline bodies, so called and inlined uses share one definition.
 */
#include "noise/sampling.hpp"

#include "noise/sampling_impl.hpp"

#if VH_AVX2_UNIT
namespace VH_UNIT::noise::sampling {

template <std::size_t N>
void sample_distinct_y(const std::uint8_t* permutation, std::int32_t x_hash,
                       std::int32_t next_x_hash, const std::int32_t* y, std::int32_t z, double fx,
                       const double* fy, double fz, double sx, const double* sy, double sz,
                       double* out) noexcept {
  sample_distinct_y_inline<N>(permutation, x_hash, next_x_hash, y, z, fx, fy, fz, sx, sy, sz, out);
}

// The header only declares the template, so a lane count not instantiated here would compile in a
// caller but fail to link.
template void sample_distinct_y<4>(const std::uint8_t*, std::int32_t, std::int32_t,
                                   const std::int32_t*, std::int32_t, double, const double*,
                                   double, double, const double*, double, double*) noexcept;
template void sample_distinct_y<8>(const std::uint8_t*, std::int32_t, std::int32_t,
                                   const std::int32_t*, std::int32_t, double, const double*,
                                   double, double, const double*, double, double*) noexcept;

void gradient_vector(const std::uint32_t hash[4], const double x[4], const double y[4],
                     const double z[4], double out[4]) noexcept {
  using L = lanes::Avx2;
  // Reinterpreting the hashes as signed is harmless: the inline body keeps just their low four
  // bits.
  L::store(out, gradient_vector_inline(L::load_i32(reinterpret_cast<const std::int32_t*>(hash)),
                                       L::load(x), L::load(y), L::load(z)));
}

}  // namespace VH_UNIT::noise::sampling
#endif
