// Distinct-y lane sampling: one improved-noise octave at 4 or 8 points that share the x and z
// lattice cell and fractions but each have their own y cell. Each lane runs the full octave of
// scalar::improved_noise (hash chain, eight corner gradients, trilinear blend) with the gradients
// formed arithmetically, and equals it bit for bit (a zero result may differ in sign).
//
// Built in the AVX2 unit only (vornhalite_avx2), whose column batch uses it for samples at least
// one lattice unit apart; the declarations below exist in that unit only. No include
// guard: tests include this file once per unit.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#if VH_AVX2_UNIT
namespace VH_UNIT::noise::sampling {

// N = 4 or 8 lanes: lane j at y cell y[j] with fraction fy[j] and fade sy[j]; x_hash and
// next_x_hash are permutation[x & 255] and permutation[(x + 1) & 255] of the shared x cell.
// out[j] is the lane's octave value, before amplitude and value factor.
template <std::size_t N>
void sample_distinct_y(const std::uint8_t* permutation, std::int32_t x_hash,
                       std::int32_t next_x_hash, const std::int32_t* y, std::int32_t z, double fx,
                       const double* fy, double fz, double sx, const double* sy, double sz,
                       double* out) noexcept;

// The gradient dot product of four corner hashes with their corner offsets, lane by lane.
void gradient_vector(const std::uint32_t hash[4], const double x[4], const double y[4],
                     const double z[4], double out[4]) noexcept;

}  // namespace VH_UNIT::noise::sampling
#endif
