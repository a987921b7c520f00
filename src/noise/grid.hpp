// Grid noise: one octave list over a regular 3-D grid, sample (i, j, l) at
// (x + i * x_step, y + j * y_step, z + l * z_step), every coordinate times coordinate_scale
// before the slot's input factor, each slot's term added onto
// out[(i * z_count + l) * y_count + j] in ascending slot order. The output is never cleared.
//
// Per slot the three axes are prepared once (prepare_grid_axis), the grid is walked in lattice
// runs (maximal runs of equal lattice integers per axis), each cell is hashed once per run triple
// and one gradient line serves every y sample of a run. A request with more than 256 samples on an
// axis is evaluated column by column through the vertical batch of the same unit.
//
// Exactness: on a zeroed output every instance gives, sample by sample, the bits of
// scalar::perlin_value at ((f64)i * x_step + x) * coordinate_scale, ... (NaN payloads aside).
// The one difference: an axis whose scaled range stays below 2^24 is not wrapped, so a scaled
// coordinate of exactly 2^24 - 2^-29 stays where the point form moves it to -2^24. Intermediate
// zeros may differ in sign, which vanishes on an output that starts at +0.0.
//
// Instances (one generic routine, compile-time flags), each directly callable:
//   vornhalite_native      perlin_value_grid_impl          portable reference form
//   vornhalite_avx2        perlin_value_grid_impl          plain AVX2 form
//                          perlin_value_grid_dense         column tile, or runs
//                          perlin_value_grid_dense_z_tile  ... with 4-lane z tiles
//                          perlin_value_grid_sparse        column tile, mixed-y octave, or runs
//                                                          with distinct-y blocks and
//                                                          single-point one-row runs
//                          perlin_value_grid_sparse_z_tile ... with 4-lane z tiles
//   vornhalite_avx2_small  perlin_value_grid_one_point     a 1 x 1 x 1 grid
// and perlin_value_grid, the dispatcher that picks the instance for one list.
//
// Types are unit-independent (guarded part); functions are declared per build unit (no guard, so
// tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "core/path_counts.hpp"

#ifndef VORNHALITE_NOISE_GRID_TYPES
#define VORNHALITE_NOISE_GRID_TYPES
namespace vornhalite::noise::grid {

// The largest count per axis of the lattice path; larger counts take the column fallback.
inline constexpr std::size_t max_axis_count = 256;

enum class GridInstance : std::uint8_t {
  plain = 0,
  one_point = 1,
  dense = 2,
  dense_z_tile = 3,
  sparse = 4,
  sparse_z_tile = 5,
  cells = 6,
};

// The ways a grid call evaluates its samples, for tests and tools.
enum class GridPath : std::uint8_t {
  fallback_column = 0,  // one vertical batch per (x, z) column (an axis above 256)
  tile_octave,          // an octave added by the column tile
  mixed_y_octave,       // an octave added by the mixed-y octave
  run_octave,           // an octave walked in lattice runs
  line,                 // a gradient line built one corner at a time
  paired_line,          // a gradient line built by corner pairs
  block8,               // y samples from a line, 8, 4, 2 or 1 at a time
  block4,
  block2,
  block1,
  z_tile,               // a 4-lane z line sampled along a y run
  distinct_y_block,     // four rows in distinct lattice cells, one column
  single_point,         // a one-row run sampled from the cell's corner hashes
  mixed_line_block,     // mixed-y: four rows in one cell from one line
  mixed_blended_block,  // mixed-y: four rows with their own corner hashes
  mixed_tail_row,       // mixed-y: the rows after the last block of four (as masked lanes)
  column_group,         // four columns of one cell from one 4-lane line along a short y run
  cells_octave,         // an octave sampled from per-column tables of cell terms
  cell_block_one,       // cells: a block of rows in one cell (terms broadcast)
  cell_block_per_lane,  // cells: a block of rows in consecutive cells, one per lane
  cell_block_mixed,     // cells: any other block (one load and one permute per term)
  cell_single_row,      // cells: a row after the last whole block
  cell_block_own,       // cells: a block of rows in cells of their own, decoded into the lanes
  tile_slots_pass,      // one fused pass of the column tile over consecutive tile slots
  cell_own_rows,        // cells: a block of rows in cells of their own, terms from offset tables
};
inline constexpr std::size_t grid_path_count = 25;

using GridPathCounts = core::PathCounts<GridPath, grid_path_count>;

}  // namespace vornhalite::noise::grid
#endif

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::grid {

using vornhalite::noise::grid::GridInstance;
using vornhalite::noise::grid::GridPath;
using vornhalite::noise::grid::GridPathCounts;

// Fills the first `count` (at most 256) lattice integers, fractions and fades of one axis for one
// slot: sample i = (f64)i * step + base, scaled = (sample * coordinate_scale) * input_factor,
// wrapped unless both ends of the axis are finite and below 2^24 in magnitude, plus origin.
void prepare_grid_axis(double base, double step, std::size_t count, double coordinate_scale,
                       double input_factor, double origin, std::int32_t* integers,
                       double* fractions, double* fades) noexcept;

// True when every value is finite and, with reject_zero, none is +-0.0.
bool grid_fractions_safe(const double* fractions, std::size_t count, bool reject_zero) noexcept;

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// The plain instance of this unit (portable or plain AVX2); not built in the small-batch unit.
void perlin_value_grid_impl(const std::uint8_t* data, std::size_t octaves, double x, double y,
                            double z, double x_step, double y_step, double z_step,
                            double coordinate_scale, std::size_t x_count, std::size_t y_count,
                            std::size_t z_count, double* out) noexcept;
#endif

#if VH_AVX2_UNIT
// The four AVX2 variants (AVX2 unit only). The z-tile instances are meant for z_count >= 4 and
// y_count >= 2, the sparse ones for lists whose top slot moves a lattice cell or more per y step;
// any arguments give the same values.
void perlin_value_grid_dense(const std::uint8_t* data, std::size_t octaves, double x, double y,
                             double z, double x_step, double y_step, double z_step,
                             double coordinate_scale, std::size_t x_count, std::size_t y_count,
                             std::size_t z_count, double* out) noexcept;
void perlin_value_grid_dense_z_tile(const std::uint8_t* data, std::size_t octaves, double x,
                                    double y, double z, double x_step, double y_step,
                                    double z_step, double coordinate_scale, std::size_t x_count,
                                    std::size_t y_count, std::size_t z_count,
                                    double* out) noexcept;
void perlin_value_grid_sparse(const std::uint8_t* data, std::size_t octaves, double x, double y,
                              double z, double x_step, double y_step, double z_step,
                              double coordinate_scale, std::size_t x_count, std::size_t y_count,
                              std::size_t z_count, double* out) noexcept;
void perlin_value_grid_sparse_z_tile(const std::uint8_t* data, std::size_t octaves, double x,
                                     double y, double z, double x_step, double y_step,
                                     double z_step, double coordinate_scale, std::size_t x_count,
                                     std::size_t y_count, std::size_t z_count,
                                     double* out) noexcept;
#endif

#if VH_SMALL_BATCH_UNIT
// The one-point instance (small-batch AVX2 unit only): the 1 x 1 x 1 grid at (x, y, z), added
// onto *out.
void perlin_value_grid_one_point(const std::uint8_t* data, std::size_t octaves, double x,
                                 double y, double z, double x_step, double y_step, double z_step,
                                 double coordinate_scale, double* out) noexcept;
#endif

#if VH_AVX2_UNIT
// One octave by the mixed-y form over prepared axes (AVX2 unit only): per x index the y hashes of
// every row are tabulated, rows go four at a time, one line for four rows of one cell, else four
// lanes with their own hashes, and the rows after the last block of four as the last lanes of a
// block of the last four rows (single points where a column has fewer than four rows).
void perlin_mixed_y_octave(const std::uint8_t* permutation, const std::int32_t* integer_x,
                           const std::int32_t* integer_y, const std::int32_t* integer_z,
                           std::size_t x_count, std::size_t y_count, std::size_t z_count,
                           const double* fraction_x, const double* fraction_y,
                           const double* fraction_z, const double* smooth_x,
                           const double* smooth_y, const double* smooth_z, double* out,
                           double amplitude, double factor) noexcept;
#endif

// The instance the dispatcher picks for one list of `octaves` slots at coordinate scale s:
// y_count = 1 is sparse; otherwise sparse when |(y_step * s) * top input factor| >= 1 and z tiles
// when z_count >= 4, y_count >= 2 and |(z_step * s) * initial input factor| < 1.
GridInstance choose_grid_instance(const std::uint8_t* data, std::size_t octaves, double y_step,
                                  double z_step, double coordinate_scale, std::size_t y_count,
                                  std::size_t z_count) noexcept;

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// The cells instance: octaves a column tile does not take (AVX2 unit) are sampled from per-column
// tables of cell terms in blocks of lanes.
void perlin_value_grid_cells(const std::uint8_t* data, std::size_t octaves, double x, double y,
                             double z, double x_step, double y_step, double z_step,
                             double coordinate_scale, std::size_t x_count, std::size_t y_count,
                             std::size_t z_count, double* out) noexcept;

// The dispatcher: with `variants` in the AVX2 unit, the instance choose_grid_instance names;
// otherwise (or in the portable unit, which has no variants) the plain instance.
void perlin_value_grid(bool variants, const std::uint8_t* data, std::size_t octaves, double x,
                       double y, double z, double x_step, double y_step, double z_step,
                       double coordinate_scale, std::size_t x_count, std::size_t y_count,
                       std::size_t z_count, double* out) noexcept;
#endif

// The same computation as one instance, also adding to `counts` the paths it took. Returns false
// (and does nothing) when this unit does not carry that instance. The one-point instance ignores
// the counts (it is always 1 x 1 x 1).
bool perlin_value_grid_counting(GridInstance instance, const std::uint8_t* data,
                                std::size_t octaves, double x, double y, double z, double x_step,
                                double y_step, double z_step, double coordinate_scale,
                                std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                double* out, GridPathCounts& counts) noexcept;

}  // namespace VH_UNIT::noise::grid
#endif
