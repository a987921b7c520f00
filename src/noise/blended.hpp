// Blended noise: per point of an integer grid, a selector q = (main sum / 10 + 1) * 0.5 from an
// 8-slot main list blends the sums of a 16-slot minimum-limit and a 16-slot maximum-limit list:
// value = (q < 0 ? low : q > 1 ? high : lerp(q, low, high)) * 2^-7, with low and high scaled by
// 2^-9 first. A limit list is summed only where the point needs it (minimum: not q >= 1,
// maximum: not q <= 0; a NaN q needs both), and adds nothing elsewhere.
//
// The octave sum visits slots from the top down, slot n - 1 - level at inputs * 2^-level with
// weight 2^level; the list's header factors and amplitudes are not read. The y input of the
// gradients is shifted by a quantised smear offset while the fade uses the plain fraction.
//
// One generic routine, compile-time instances:
//   octave sums   plain per-column form (the AVX2 unit's density driver); the portable unit
//                 walks the rows each column needs point by point; AVX2 grid form (AVX2 unit):
//                 the rows each column needs four at a time, permutation pairs, unwrapped
//                 inputs, column activity masks for the limit lists' early exit, and the plain
//                 column tile for the main list's fine slots
//   drivers       blended_noise_grid_impl       portable unit: portable; AVX2 unit: density
//                 blended_noise_grid_variants   AVX2 unit: the grid instance behind the export
//                 blended_noise_point           small-batch AVX2 unit: one point
//   export        vornhalite_blended_noise_grid_avx2 (declared in vornhalite/exports.hpp), with the
//                 per-thread column cache
// Every instance gives the same bits for the same point.
//
// Types are unit-independent (guarded part); the functions are declared per build unit (no guard,
// so tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "core/path_counts.hpp"
#include "noise/types.hpp"

#ifndef VORNHALITE_NOISE_BLENDED_TYPES
#define VORNHALITE_NOISE_BLENDED_TYPES
namespace vornhalite::noise::blended {

// The three lists of one blended noise.
enum class BlendedList : std::uint8_t { main = 0, minimum = 1, maximum = 2 };

inline constexpr std::size_t main_slots = 8;
inline constexpr std::size_t limit_slots = 16;
inline constexpr std::size_t main_list_bytes = 16 + 289 * main_slots;    // 2328
inline constexpr std::size_t limit_list_bytes = 16 + 289 * limit_slots;  // 4640

// The variant of one AVX2 grid octave sum: column activity masks (limit lists, 4..64 rows; the
// sum returns at once when no point needs the list), first-level permutation bytes read in pairs
// (grids of 256 points or more), inputs left unwrapped (every input below 16777215.0 in
// magnitude).
struct BlendedKernel {
  bool masks;
  bool pairs;
  bool in_range;
};

// The ways a blended computation goes, for tests and tools.
enum class BlendedPath : std::uint8_t {
  plain_kernel = 0,  // a plain per-column octave sum
  // An AVX2 grid octave sum, by variant (masks, pairs, in_range).
  grid_wrap_bytes,
  grid_range_bytes,
  grid_wrap_pairs,
  grid_range_pairs,
  masked_wrap_bytes,
  masked_range_bytes,
  masked_wrap_pairs,
  masked_range_pairs,
  no_active,      // a mask kernel returned before its first octave
  tile_octave,    // an octave added by the column tile
  column_octave,  // an octave walked column by column
  pair,           // two rows in distinct cells
  run_pair,       // two rows of a run from its line
  run_single,     // the last row of a run
  direct,         // a driver request computed in one pass
  split_chunk,    // one column chunk of a split request
  refused,        // a request whose output cannot hold its grid
  cache_bypass,   // an export request outside the cache conditions
  cache_miss,
  cache_hit,
  reuse_first,    // column 0 copied from the cache
  reuse_last,     // the last column copied from the cache
  cells_octave,   // a portable octave sampled from per-column tables of cell terms
  rows_octave,    // a portable octave walked point by point over the rows each column needs
  lanes_octave,   // an AVX2 grid octave walked four listed rows of a column at a time
};
inline constexpr std::size_t blended_path_count = 26;

using BlendedPathCounts = core::PathCounts<BlendedPath, blended_path_count>;

// The per-thread memory of the export: the first and last x column of its last cached request,
// with everything that determined them. Zero-filled at thread start (valid false).
struct BlendedColumnCache {
  std::uint64_t min;
  std::uint64_t max;
  std::uint64_t main;
  types::BlendedNoiseConfig config;
  std::uint64_t y_count;
  std::uint64_t z_count;
  double first[512];
  double last[512];
  std::int32_t base_y;
  std::int32_t base_z;
  std::int32_t step_x;
  std::int32_t step_y;
  std::int32_t step_z;
  std::int32_t first_x;
  std::int32_t last_x;
  bool valid;
  std::uint8_t min_data[limit_list_bytes];
  std::uint8_t max_data[limit_list_bytes];
  std::uint8_t main_data[main_list_bytes];
};
static_assert(sizeof(BlendedColumnCache) == 19912);

}  // namespace vornhalite::noise::blended
#endif

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::blended {

using vornhalite::noise::blended::BlendedColumnCache;
using vornhalite::noise::blended::BlendedKernel;
using vornhalite::noise::blended::BlendedList;
using vornhalite::noise::blended::BlendedPath;
using vornhalite::noise::blended::BlendedPathCounts;
using vornhalite::noise::types::BlendedNoiseConfig;

// The plain octave sum of one list (8 slots for main, 16 for the limit lists) over the x, z and y
// inputs (at most 256 each), added into out in grid output order ((ix * z_count + iz) * y_count
// + iy); the limit lists read selector (same order) and skip the points that do not need them.
// Every kernel unit.
void blended_octaves(BlendedList list, const std::uint8_t* data, const double* x,
                     std::size_t x_count, const double* z, std::size_t z_count, const double* y,
                     double smear, std::size_t y_count, const double* selector,
                     double* out) noexcept;

#if VH_AVX2_UNIT
// The AVX2 grid form with the variant the arguments select (AVX2 unit only). The caller keeps
// x_count * y_count * z_count at most 4096.
void blended_octaves_grid(BlendedList list, const std::uint8_t* data, const double* x,
                          std::size_t x_count, const double* z, std::size_t z_count,
                          const double* y, double smear, std::size_t y_count,
                          const double* selector, double* out) noexcept;

// The variant blended_octaves_grid selects for these arguments (AVX2 unit only).
BlendedKernel choose_blended_kernel(BlendedList list, const double* x, std::size_t x_count,
                                    const double* z, std::size_t z_count, const double* y,
                                    std::size_t y_count) noexcept;

// blended_octaves_grid with a chosen variant, adding the paths taken to counts (AVX2 unit only).
// Masks are taken only for limit lists of at most 64 rows, in_range only when the inputs allow it.
void blended_octaves_grid_with(BlendedList list, BlendedKernel kernel, const std::uint8_t* data,
                               const double* x, std::size_t x_count, const double* z,
                               std::size_t z_count, const double* y, double smear,
                               std::size_t y_count, const double* selector, double* out,
                               BlendedPathCounts& counts) noexcept;
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// The driver: the blended noise of sample (ix, iy, iz) at the integer point (base_x + ix * step_x,
// base_y + iy * step_y, base_z + iz * step_z) (32-bit wrapping arithmetic) into
// values[(ix * z_count + iz) * y_count + iy]. values_count is the room in values: a request whose
// grid does not fit it writes nothing. Grids with an axis above 256 or more than 4096 points are
// computed in column chunks of at most 256 points. Portable unit (portable instance) and AVX2 unit
// (density instance, plain octave sums).
void blended_noise_grid_impl(const std::uint8_t* min, const std::uint8_t* max,
                             const std::uint8_t* main, const BlendedNoiseConfig* config,
                             std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                             std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                             std::size_t x_count, std::size_t y_count, std::size_t z_count,
                             double* values, std::size_t values_count) noexcept;
#endif

#if VH_AVX2_UNIT
// The same driver on the AVX2 grid octave sums (AVX2 unit only).
void blended_noise_grid_variants(const std::uint8_t* min, const std::uint8_t* max,
                                 const std::uint8_t* main, const BlendedNoiseConfig* config,
                                 std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                 std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                                 std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                 double* values, std::size_t values_count) noexcept;
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// Either driver of this unit (variants: the grid instance, AVX2 unit only), adding the paths
// taken to counts.
void blended_noise_grid_counting(bool variants, const std::uint8_t* min, const std::uint8_t* max,
                                 const std::uint8_t* main, const BlendedNoiseConfig* config,
                                 std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                 std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                                 std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                 double* values, std::size_t values_count,
                                 BlendedPathCounts& counts) noexcept;
#endif

#if VH_SMALL_BATCH_UNIT
// The single-point form: the value of the 1 x 1 x 1 grid at (x, y, z) into values[0]
// (small-batch AVX2 unit only).
void blended_noise_point(const std::uint8_t* min, const std::uint8_t* max,
                         const std::uint8_t* main, const BlendedNoiseConfig* config,
                         std::int32_t x, std::int32_t y, std::int32_t z, double* values) noexcept;
#endif

#if VH_AVX2_UNIT
// The export's computation with the calling thread's column cache, adding the paths taken to
// counts, and the cache itself (AVX2 unit only).
void blended_noise_grid_cached_counting(const std::uint8_t* min, const std::uint8_t* max,
                                        const std::uint8_t* main,
                                        const BlendedNoiseConfig* config, std::int32_t base_x,
                                        std::int32_t base_y, std::int32_t base_z,
                                        std::int32_t step_x, std::int32_t step_y,
                                        std::int32_t step_z, std::size_t x_count,
                                        std::size_t y_count, std::size_t z_count, double* values,
                                        BlendedPathCounts& counts) noexcept;
const BlendedColumnCache& blended_column_cache_state() noexcept;
#endif

}  // namespace VH_UNIT::noise::blended
#endif
