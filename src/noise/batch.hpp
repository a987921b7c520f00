// Vertical column batches: one octave list at `count` points of a vertical column, sample i at
// (x, y + i * y_step, z), each octave's term added onto out[i]; and the normal-noise column built
// from two such batches.
//
// The batch does the x and z lattice work of an octave once per column, reuses the gradient line
// of a y lattice cell (noise/gradients.hpp) for every sample in that cell, and takes samples in
// blocks where its build unit has them (BatchRow). Every block kind adds, bit for bit, the term
// scalar::add_perlin_terms adds at the same point, except that the batch skips the y wrap when the
// whole column lies below 2^24 in magnitude (wrap would move only 2^24 - 2^-29, to -2^24) and that
// zero intermediate results may differ in sign.
//
// The types are unit-independent (guarded part); the functions are declared per build unit (no
// guard, so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_NOISE_BATCH_TYPES
#define VORNHALITE_NOISE_BATCH_TYPES
namespace vornhalite::noise::batch {

// The block kinds of the sample loop, tried in this order; a unit has only some of them:
//   distinct_y8, distinct_y4  AVX2 unit: lattice step >= 1, one y cell per sample
//   shared16, shared8         small-batch AVX2 unit: lattice step < 0.25 / < 0.5, one shared cell
//   shared4                   every unit: lattice step < 1, one shared cell
//   single                    every unit: anything else
enum class BatchRow : std::uint8_t {
  distinct_y8 = 0,
  distinct_y4 = 1,
  shared16 = 2,
  shared8 = 3,
  shared4 = 4,
  single = 5,
};
inline constexpr std::size_t batch_row_count = 6;

// What one or more batch calls did: blocks taken per row, and which line builder each present
// call used (GradientCell line_paired for |y_step| >= 2, line otherwise).
struct BatchRowCounts {
  std::uint64_t blocks[batch_row_count];
  std::uint64_t paired_calls;
  std::uint64_t line_calls;
};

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
