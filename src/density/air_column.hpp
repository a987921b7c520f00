// The first-air-cell scan of a column of cells: from which cell upward the column counts as air,
// decided from the host's densities at the four vertical corner edges, one value per corner plane.
// Private to the firstAirCell0 entry point (portable unit).
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only.
#include <cstddef>
#include <cstdint>

namespace VH_UNIT::density::air_column {

// Planes read per corner array and chunk: 64 planes of new ground and the one shared with the
// chunk above.
inline constexpr std::size_t chunk_planes = 65;

// The program (388 readable bytes) is the fused terrain program with c4 <= 0 and
// terrain_scale > 0: its density can only fall where every corner density is negative.
bool supports_terrain_bounds(const std::uint8_t* program) noexcept;

// All four corner values of a plane lie in [-65536, -2^-24]; NaN is not negative.
bool negative_plane(double left_near, double left_far, double right_near,
                    double right_far) noexcept;

// One chunk: planes start .. start + planes - 1 in the four buffers (index 0 = plane start). The
// cell index of the answer when some plane is not negative (the highest such plane + 1, at most
// the top plane of the chunk), else -1.
std::int64_t first_air_cell(const double* left_near, const double* left_far,
                            const double* right_near, const double* right_far, std::int64_t start,
                            std::size_t planes) noexcept;

}  // namespace VH_UNIT::density::air_column
