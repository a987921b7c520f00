// The fused evaluators of the fixed program shapes: they compute, for a cell of width 4 and
// height H, exactly the values that interpreting the recognised program gives, bit for bit.
// Callers have recognised the shape (density/validation.hpp); nothing is tested again and nothing
// can fail. Both kernel units carry an instance; the AVX2 one adds the whole-cell shortcuts and
// ridge dominance, which change no bit.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only.
#include <cstddef>
#include <cstdint>

#include "density/fused_types.hpp"
#include "density/terrain_choice.hpp"

namespace VH_UNIT::density::fused {

// The two values the terrain prefix leaves on the stack, for the 4 x 4 columns of a block with
// `height` rows each: column (x, z), row y at index (x * 4 + z) * height + y of each array (lane
// order). Height 0 writes nothing.
void evaluate_terrain_prefix(const std::uint8_t* program, std::size_t height, double* terrain,
                             double* noodle) noexcept;
// The same for height 8, with the row fraction formed as y * 0.125 (equal to y / 8): the form the
// 4x4x8 interpreters start from.
void evaluate_terrain_prefix_8(const std::uint8_t* program, double* terrain,
                               double* noodle) noexcept;

using vornhalite::density::fused::TerrainPath;
using vornhalite::density::fused::TerrainRun;

// One TerrainChoice variant of the fused terrain program over a 4 x height x 4 cell, values in
// cell output order at `output` (16 x height). The AVX2 unit takes every shortcut, the portable
// unit none. Height 0 writes nothing.
TerrainRun evaluate_terrain_full(vornhalite::density::bounds::TerrainChoice variant,
                                 const std::uint8_t* program, std::size_t height,
                                 double* output) noexcept;
// The whole evaluator: the variant from terrain_choice, then evaluate_terrain_full.
TerrainRun evaluate_fused_terrain_into(const std::uint8_t* program, std::size_t height,
                                       double* output) noexcept;

// The whole-cell fills of step 1 and of step 3 (`first` is the first terrain corner); true when
// the cell (height 8) has been written.
bool try_fill_saturated_terrain(vornhalite::density::bounds::TerrainChoice variant,
                                const std::uint8_t* program, double* output) noexcept;
bool try_fill_constant_terrain(vornhalite::density::bounds::TerrainChoice variant,
                               const std::uint8_t* program, double first, double* output) noexcept;

// The fused ridge program over a 4 x height x 4 cell. The AVX2 unit evaluates only a ridge that
// provably dominates; the result says which (0: both evaluated).
std::uint8_t evaluate_fused_ridge_into(const std::uint8_t* program, std::size_t height,
                                       double* output) noexcept;
// The cell when the corner set at `corner_offset` (1 or 67) dominates the other.
void evaluate_dominant_ridge(const std::uint8_t* program, std::size_t height,
                             std::size_t corner_offset, double* output) noexcept;

// Portable unit only: the evaluators behind the routing, writing the calling thread's density
// staging buffer from its first element. Heights 1..64 are evaluated; any other height writes
// nothing (the buffer holds 1280 values, 16 x 80).
void evaluate_fused_terrain(const std::uint8_t* program, std::size_t height) noexcept;
void evaluate_fused_ridge(const std::uint8_t* program, std::size_t height) noexcept;

}  // namespace VH_UNIT::density::fused
