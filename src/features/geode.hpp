// The geode filter: which positions of a cubic box of `size`^3 blocks lie inside a geode.
//
// For box index (ix, iy, iz), each in 0 .. size - 1, at world position (x + ix, y + iy, z + iz):
//   noise    = the running-sum normal noise of (first, second, factor) at the world position
//   scaled   = noise x multiplier
//   density  = sum over the point records p (px, py, pz, w), in record order, of
//              (1 / sqrt(((dx^2 + dy^2) + dz^2) + w) + scaled), dx = (f64)ix - (f64)px, ...
//   limit    = threshold + max(n x |multiplier| + |threshold|, 1.0) x (-2^-36), n = records
// and the position is selected unless limit > density (so a NaN density is selected). Selected
// positions are reported as ix + size x (iy + size x iz), in ascending order.
//
// The noise of the whole box is computed first, into the unit's per-thread scratch of 65,536
// values, with steps 1.0 (grid output order: (ix x size + iz) x size + iy). The kernels trust
// their caller's checks, except that a `size` of 0 or above 40 (whose noise would not fit the
// scratch) selects nothing and writes nothing.
//
// Declarations for the build unit named by VH_UNIT; no include guard, so tests can include this
// file once per unit.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_FEATURES_GEODE_CONSTANTS
#define VORNHALITE_FEATURES_GEODE_CONSTANTS
namespace vornhalite::features::geode {

// The largest box edge: 40^3 = 64,000 positions fit both the noise scratch and the positions
// buffer of the entry point.
inline constexpr std::size_t max_size = 40;
inline constexpr std::size_t noise_capacity = 65536;
static_assert(max_size * max_size * max_size <= noise_capacity);

}  // namespace vornhalite::features::geode
#endif

#if VH_PORTABLE_UNIT
namespace VH_UNIT::features::geode {

// Portable unit only: the portable kernel. Writes the selected indices to
// jni::feature_output().positions from element 0 and returns their number.
std::size_t candidates(const std::uint8_t* first, std::size_t first_count,
                       const std::uint8_t* second, std::size_t second_count, double factor,
                       std::int32_t x, std::int32_t y, std::int32_t z, std::size_t size,
                       double multiplier, double threshold, const std::int32_t* points,
                       std::size_t point_length) noexcept;

}  // namespace VH_UNIT::features::geode
#endif
