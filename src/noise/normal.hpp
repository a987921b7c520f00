// Normal-noise grids: (first list at p + second list at p x second_coordinate_scale) x value_factor
// at every sample p of an x_count x y_count x z_count grid, in grid output order, always as one
// running sum per element (+0.0, every term of the first list, every term of the second, then one
// product with value_factor). Unlike the one-list grids these overwrite their output.
//
//   normal_noise_grid       portable form (portable and AVX2 units): the plain grid of its unit,
//                           a zero y step computed once per (x, z) column and replicated
//   normal_noise_grid_impl  AVX2 unit: a 1 x 1 x 1 grid from the point form of a grid, the zero
//                           y step replication, else each list through the grid variant the grid
//                           dispatcher picks for it
//   normal_noise_grid_avx2  AVX2 unit: requests over neighbouring x ranges with a repeated y and
//                           z layout go through a per-thread column cache, which copies a column
//                           at an x that was the first or last column of an earlier request for
//                           the same lists instead of computing it; everything else goes to _impl
//
// Every form gives the bits of scalar::normal_noise_running_sum at each sample (NaN payloads
// aside), except for the sign of a zero and a scaled coordinate of exactly 2^24 - 2^-29 on an axis
// that the grid leaves unwrapped (see noise/grid.hpp). A cached request gives the bits of the
// uncached one.
//
// Types are unit-independent (guarded part); functions are declared per build unit (no guard, so
// tests can include this file once per unit).
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#ifndef VORNHALITE_NOISE_NORMAL_TYPES
#define VORNHALITE_NOISE_NORMAL_TYPES
namespace vornhalite::noise::normal {

// The part of a request that must repeat exactly for a cached column to be reused; compared as
// raw bits, so -0.0 and +0.0 differ.
struct GridColumnKey {
  double value_factor;
  double y;
  double z;
  double x_step;
  double y_step;
  double z_step;
};
static_assert(sizeof(GridColumnKey) == 48);

// The largest column (y_count x z_count) a cache entry holds.
inline constexpr std::size_t max_cached_column = 256;

// One remembered request: its lists (addresses, counts and a copy of their bytes), its key and
// layout, the bit patterns of its first and last column's x coordinate and those two columns'
// final values.
template <std::size_t Octaves>
struct GridColumnEntry {
  std::uintptr_t first_ptr;
  std::uintptr_t second_ptr;
  std::size_t first_count;
  std::size_t second_count;
  GridColumnKey key;
  std::size_t y_count;
  std::size_t z_count;
  std::uint64_t first_x;
  std::uint64_t last_x;
  double first_column[max_cached_column];
  double last_column[max_cached_column];
  bool valid;
  std::uint8_t first_data[16 + 289 * Octaves];
  std::uint8_t second_data[16 + 289 * Octaves];
};

// `next` is the entry a request for a new address pair takes; a pair that has an entry reuses it.
template <std::size_t Entries, std::size_t Octaves>
struct GridColumnCache {
  std::size_t next;
  GridColumnEntry<Octaves> entries[Entries];
};

// Lists of 1 to 3 slots each, and lists of 1 to 9 slots with one above 3.
using SmallGridColumnCache = GridColumnCache<24, 3>;
using LargeGridColumnCache = GridColumnCache<4, 9>;
inline constexpr std::size_t small_cache_octaves = 3;
inline constexpr std::size_t large_cache_octaves = 9;

enum class GridCacheChoice : std::uint8_t { none = 0, small = 1, large = 2 };

// What one call of the AVX2 form did, for tests and tools.
struct GridCacheOutcome {
  GridCacheChoice cache;     // the cache that served the request, or none
  std::size_t entry;         // the entry it used
  bool found;                // the address pair had an entry
  bool same;                 // ... with the same counts, key, layout and list bytes
  bool reuse_first;          // the first column was copied
  bool reuse_last;           // the last column was copied
  std::size_t computed_columns;  // x columns computed by normal_noise_grid_impl
};

}  // namespace vornhalite::noise::normal
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::noise::normal {

using vornhalite::noise::normal::GridCacheChoice;
using vornhalite::noise::normal::GridCacheOutcome;

// The portable form; `length` is x_count * y_count * z_count.
void normal_noise_grid(const std::uint8_t* first, std::size_t first_count,
                       const std::uint8_t* second, std::size_t second_count, double value_factor,
                       double x, double y, double z, double x_step, double y_step, double z_step,
                       std::size_t x_count, std::size_t y_count, std::size_t z_count,
                       double* values, std::size_t length) noexcept;

#if VH_AVX2_UNIT
// AVX2 unit only: the uncached form, writing values[0 .. length).
void normal_noise_grid_impl(const std::uint8_t* first, std::size_t first_count,
                            const std::uint8_t* second, std::size_t second_count,
                            double value_factor, double x, double y, double z, double x_step,
                            double y_step, double z_step, std::size_t x_count,
                            std::size_t y_count, std::size_t z_count, double* values,
                            std::size_t length) noexcept;

// AVX2 unit only: the cache (or none) the AVX2 form uses for a request. A cache needs
// x_count >= 4, y_count * z_count <= 256, (x_count - 1) * y_count * z_count >= 256, both lists of
// 1 to 9 slots, a non-zero y step, finite coordinates, steps and factor, and every scaled x of
// either list below 2^22 in magnitude; the small cache takes lists of at most 3 slots each.
GridCacheChoice choose_grid_cache(const std::uint8_t* first, std::size_t first_count,
                                  const std::uint8_t* second, std::size_t second_count,
                                  double value_factor, double x, double y, double z,
                                  double x_step, double y_step, double z_step,
                                  std::size_t x_count, std::size_t y_count,
                                  std::size_t z_count) noexcept;

// AVX2 unit only: a request through this thread's small or large column cache (the caller has
// checked that choose_grid_cache names that cache).
void normal_noise_grid_cached_small(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double value_factor, double x, double y, double z,
                                    double x_step, double y_step, double z_step,
                                    std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                    double* values) noexcept;
void normal_noise_grid_cached_large(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double value_factor, double x, double y, double z,
                                    double x_step, double y_step, double z_step,
                                    std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                    double* values) noexcept;

// AVX2 unit only: the dispatcher, writing values[0 .. length).
void normal_noise_grid_avx2(const std::uint8_t* first, std::size_t first_count,
                            const std::uint8_t* second, std::size_t second_count,
                            double value_factor, double x, double y, double z, double x_step,
                            double y_step, double z_step, std::size_t x_count,
                            std::size_t y_count, std::size_t z_count, double* values,
                            std::size_t length) noexcept;

// The same computation, also reporting what the caches did.
void normal_noise_grid_avx2_traced(const std::uint8_t* first, std::size_t first_count,
                                   const std::uint8_t* second, std::size_t second_count,
                                   double value_factor, double x, double y, double z,
                                   double x_step, double y_step, double z_step,
                                   std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                   double* values, std::size_t length,
                                   GridCacheOutcome& outcome) noexcept;
#endif

}  // namespace VH_UNIT::noise::normal
#endif
