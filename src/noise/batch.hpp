// Vertical column batches: one octave list at `count` points of a vertical column, sample i at
// (x, y + i * y_step, z), each octave's term added onto out[i]; and the normal-noise column built
// from two such batches.
//
// The batch does the x and z lattice work of an octave once per column; per chunk of samples it
// prepares the y axis once, decodes the gradient terms of the chunk's cells once (per lattice
// plane where the cells lie in a short range, neighbouring cells sharing their common plane; else
// per sample), and then evaluates the samples in blocks of lanes with eight additions and seven
// lerps each, without branches (BatchRow). Every block kind adds, bit for bit, the term
// scalar::add_perlin_terms adds at the same point, except that the batch skips the y wrap when
// the whole column lies below 2^24 in magnitude (wrap would move only 2^24 - 2^-29, to -2^24)
// and that zero intermediate results may differ in sign.
//
// The types are unit-independent (guarded part); the functions are declared per build unit (no
// guard, so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "core/path_counts.hpp"

#ifndef VORNHALITE_NOISE_BATCH_TYPES
#define VORNHALITE_NOISE_BATCH_TYPES
namespace vornhalite::noise::batch {

// The block kinds of the sample loop. Samples go in blocks of the unit's lane width (4 in the AVX2
// units, 2 in the portable unit); each block takes its gradient terms from its chunk's table. A
// chunk of a column without the y wrap whose end cells lie at most n + n / 4 lattice steps apart
// (n samples) has a table of the lattice planes between them:
//   one_cell        every lane in one y cell: the cell's terms broadcast (two lanes: one load)
//   cell_per_lane   the lanes in as many consecutive cells: one plain load per term
//   mixed_cells     cells within four planes otherwise (AVX2 only): one load and one permute
//   spread_cells    cells wider apart: per-lane reads (AVX2: one gather)
// any other chunk (larger steps, or the y wrap) has one cell decoded per sample:
//   own_cells       a block of such a chunk: one plain load per term
// and in both:
//   single          the samples after the last whole block of a chunk, one at a time
// (The grid cells instance and the portable blended sums use one_cell, cell_per_lane,
// mixed_cells, single and own_cells for the blocks of their run-scan tables.)
enum class BatchRow : std::uint8_t {
  one_cell = 0,
  cell_per_lane = 1,
  mixed_cells = 2,
  single = 3,
  own_cells = 4,
  spread_cells = 5,
};
inline constexpr std::size_t batch_row_count = 6;

// What one or more batch calls did: blocks taken per kind.
using BatchRowCounts = core::PathCounts<BatchRow, batch_row_count>;

}  // namespace vornhalite::noise::batch
#endif

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::batch {

using vornhalite::noise::batch::BatchRow;
using vornhalite::noise::batch::BatchRowCounts;

// Adds the octave terms of sample i at (x, y + i * y_step, z), each coordinate scaled by
// coordinate_scale, onto out[i] for i < count. Reads nothing when count or octaves is 0.
void perlin_value_batch(const std::uint8_t* data, std::size_t octaves, double* out,
                        std::size_t count, double x, double y, double z, double y_step,
                        double coordinate_scale) noexcept;

// The same computation, also adding to `counts` the blocks it took; for tests and tools.
void perlin_value_batch_counting_rows(const std::uint8_t* data, std::size_t octaves, double* out,
                                      std::size_t count, double x, double y, double z,
                                      double y_step, double coordinate_scale,
                                      BatchRowCounts& counts) noexcept;

// The normal-noise column, running-sum form: out[0..count) = 0, the first list at scale 1, the
// second at second_coordinate_scale, then every value times value_factor.
void normal_noise_batch(const std::uint8_t* first, std::size_t first_count,
                        const std::uint8_t* second, std::size_t second_count,
                        double value_factor, double x, double y, double z, double y_step,
                        double* out, std::size_t count) noexcept;

}  // namespace VH_UNIT::noise::batch
#endif
