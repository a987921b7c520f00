/*
 * Instantiates the octave and grid templates behind ordinary functions, with the set of functions
 * chosen by the unit macros. Runtime choices become template arguments here: the list through a
 * switch, the grid variants through a bool, and tracing through a NoTrace or PathCounter object.
 * The AVX2 export goes through a per-thread cache that keeps the two edge x columns of the last
 * cached request, so a neighbouring request that shares an edge computes fewer columns. Requests
 * that do not qualify for the cache go straight to the driver and leave the cached state as it
 * was.
 */
#include "noise/blended.hpp"

#include "vornhalite/exports.hpp"
#include "noise/blended_impl.hpp"

namespace VH_UNIT::noise::blended {
namespace {

// Turns the runtime list into a template argument, so each list gets its own instance of the
// octave loop. There is no default case: a value outside the three enumerators returns with
// nothing written.
template <class Trace>
inline void plain_octaves(BlendedList list, const OctaveInputs& in, Trace& trace) {
  switch (list) {
    case BlendedList::main: octaves_plain<BlendedList::main>(in, trace); return;
    case BlendedList::minimum: octaves_plain<BlendedList::minimum>(in, trace); return;
    case BlendedList::maximum: octaves_plain<BlendedList::maximum>(in, trace); return;
  }
}

}  // namespace

void blended_octaves(BlendedList list, const std::uint8_t* data, const double* x,
                     std::size_t x_count, const double* z, std::size_t z_count, const double* y,
                     double smear, std::size_t y_count, const double* selector,
                     double* out) noexcept {
  NoTrace trace;
  // The braces fill OctaveInputs by position, so their order has to follow its declaration; smear
  // sits between y and y_count.
  plain_octaves(list, {data, x, x_count, z, z_count, y, smear, y_count, selector, out}, trace);
}

}  // namespace VH_UNIT::noise::blended

// The drivers: the portable unit's portable instance, and the AVX2 unit's density instance (plain
// octave sums) with its grid instance, cache and export.
#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
namespace VH_UNIT::noise::blended {

// The false argument selects the instance without grid variants. values_count travels with the
// three counts so that the driver can check the output size against their product.
void blended_noise_grid_impl(const std::uint8_t* min, const std::uint8_t* max,
                             const std::uint8_t* main, const BlendedNoiseConfig* config,
                             std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                             std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                             std::size_t x_count, std::size_t y_count, std::size_t z_count,
                             double* values, std::size_t values_count) noexcept {
  NoTrace trace;
  blended_noise_grid_generic<false>(min, max, main, config, base_x, base_y, base_z, step_x, step_y,
                                    step_z, x_count, y_count, z_count, values, values_count,
                                    trace);
}

// Same work as the untraced drivers, but the paths taken are recorded in counts, which the caller
// owns and which must outlive the call. variants has an effect in the AVX2 unit alone; elsewhere
// the plain instance runs whatever its value.
void blended_noise_grid_counting(bool variants, const std::uint8_t* min, const std::uint8_t* max,
                                 const std::uint8_t* main, const BlendedNoiseConfig* config,
                                 std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                 std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                                 std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                 double* values, std::size_t values_count,
                                 BlendedPathCounts& counts) noexcept {
  PathCounter trace{&counts};
#if VH_AVX2_UNIT
  if (variants) {
    blended_noise_grid_generic<true>(min, max, main, config, base_x, base_y, base_z, step_x,
                                     step_y, step_z, x_count, y_count, z_count, values,
                                     values_count, trace);
    return;
  }
#else
  (void)variants;
#endif
  blended_noise_grid_generic<false>(min, max, main, config, base_x, base_y, base_z, step_x, step_y,
                                    step_z, x_count, y_count, z_count, values, values_count,
                                    trace);
}

}  // namespace VH_UNIT::noise::blended
#endif

#if VH_AVX2_UNIT
namespace VH_UNIT::noise::blended {

// Zero-initialised and trivially destructible: no constructor or destructor runs on any thread.
alignas(64) thread_local BlendedColumnCache blended_column_cache;

namespace {

// forced is handed on untouched: blended_octaves_grid passes null, while blended_octaves_grid_with
// passes the address of the kernel its caller picked.
template <class Trace>
inline void grid_octaves(BlendedList list, const OctaveInputs& in, const BlendedKernel* forced,
                         Trace& trace) {
  switch (list) {
    case BlendedList::main: octaves_grid<BlendedList::main>(in, forced, trace); return;
    case BlendedList::minimum: octaves_grid<BlendedList::minimum>(in, forced, trace); return;
    case BlendedList::maximum: octaves_grid<BlendedList::maximum>(in, forced, trace); return;
  }
}

using core::math::bits_of;
using core::math::finite;
using core::math::same_bytes;

// Compares bit patterns, not values, so 0.0 and -0.0 count as different configs. A reused column
// therefore comes from exactly the same inputs, and a mismatch costs no more than a recomputation.
inline bool same_config(const BlendedNoiseConfig& a, const BlendedNoiseConfig& b) {
  return bits_of(a.xz_multiplier) == bits_of(b.xz_multiplier) &&
         bits_of(a.y_multiplier) == bits_of(b.y_multiplier) &&
         bits_of(a.xz_factor) == bits_of(b.xz_factor) &&
         bits_of(a.y_factor) == bits_of(b.y_factor) &&
         bits_of(a.smear_scale_multiplier) == bits_of(b.smear_scale_multiplier);
}


// The cache keeps addresses as integers because they serve for comparison alone; the lists they
// once pointed to may be gone by the next request.
inline std::uint64_t address_of(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The export: the first and last x column come from the thread's cache when the previous cached
// request had the same key and a column at that x. base_x and x_count are not part of the key.
template <class Trace>
inline void blended_noise_grid_cached(const std::uint8_t* min, const std::uint8_t* max,
                                      const std::uint8_t* main, const BlendedNoiseConfig* config,
                                      std::int32_t base_x, std::int32_t base_y,
                                      std::int32_t base_z, std::int32_t step_x,
                                      std::int32_t step_y, std::int32_t step_z,
                                      std::size_t x_count, std::size_t y_count,
                                      std::size_t z_count, double* values, Trace& trace) {
  std::size_t column_len = 0;
  std::size_t total = 0;
  // A column is all y and z values at one x, stored contiguously, with x as the outermost index.
  // If the first product overflows, the second is skipped and total stays 0; if the second
  // overflows, total holds a wrapped number that must not be used as a size.
  const bool overflow = __builtin_mul_overflow(y_count, z_count, &column_len) ||
                        __builtin_mul_overflow(column_len, x_count, &total);
  const BlendedNoiseConfig c = *config;
  // Two columns are the minimum, so that first and last are separate places in the output. At
  // least 256 values must lie outside one column: a column of 200 with x_count 2 gives 200 and
  // bypasses, with x_count 3 it gives 400 and is cached. An empty grid gives 0 and bypasses too.
  // The product cannot overflow, since the larger total did not, and the column limit bounds the
  // copies into the cache.
  const bool cached = !overflow && x_count >= 2 && column_len <= cache_column_limit &&
                      column_len * (x_count - 1) >= 256 && finite(c.xz_multiplier) &&
                      finite(c.y_multiplier) && finite(c.xz_factor) && finite(c.y_factor) &&
                      finite(c.smear_scale_multiplier);
  if (!cached) {
    trace.taken(BlendedPath::cache_bypass);
    // An overflowing product cannot be held by any output; the driver refuses it.
    blended_noise_grid_generic<true>(min, max, main, config, base_x, base_y, base_z, step_x,
                                     step_y, step_z, x_count, y_count, z_count, values,
                                     overflow ? 0 : total, trace);
    return;
  }
  BlendedColumnCache& cache = blended_column_cache;
  const std::int32_t last_x = wrapping_coordinate(base_x, x_count - 1, step_x);
  // The cheap scalar tests come first and the three list comparisons last, so most mismatches end
  // early. Equal addresses are not enough, because a buffer can be refilled or its memory reused
  // with other contents; the bytes are compared against the cache's own copies. A new thread
  // starts with valid false and so misses.
  const bool hit = cache.valid && cache.min == address_of(min) && cache.max == address_of(max) &&
                   cache.main == address_of(main) && cache.base_y == base_y &&
                   cache.base_z == base_z && cache.step_x == step_x && cache.step_y == step_y &&
                   cache.step_z == step_z && cache.y_count == y_count &&
                   cache.z_count == z_count && same_config(cache.config, c) &&
                   same_bytes(min, cache.min_data, limit_list_bytes) &&
                   same_bytes(max, cache.max_data, limit_list_bytes) &&
                   same_bytes(main, cache.main_data, main_list_bytes);
  bool reuse_first = false;
  bool reuse_last = false;
  if (hit) {
    trace.taken(BlendedPath::cache_hit);
    const std::size_t bytes = column_len * sizeof(double);
    // Either cached edge may serve either requested edge. Stepping forward, the old last column
    // becomes the new first: after x = 0, 4, 8, 12, 16, a request from 16 copies cache.last. When
    // both cached edges have the same x, as with step_x 0, the choice makes no difference.
    if (base_x == cache.first_x || base_x == cache.last_x) {
      __builtin_memcpy(values, base_x == cache.first_x ? cache.first : cache.last, bytes);
      reuse_first = true;
      trace.taken(BlendedPath::reuse_first);
    }
    if (last_x == cache.first_x || last_x == cache.last_x) {
      __builtin_memcpy(values + (x_count - 1) * column_len,
                       last_x == cache.first_x ? cache.first : cache.last, bytes);
      reuse_last = true;
      trace.taken(BlendedPath::reuse_last);
    }
  } else {
    trace.taken(BlendedPath::cache_miss);
  }
  // Cannot go below zero because x_count is at least 2. With exactly two columns and both reused,
  // it is 0 and the driver is not called.
  const std::size_t count = x_count - (reuse_first ? 1 : 0) - (reuse_last ? 1 : 0);
  if (count > 0) {
    // The driver fills just the gap between reused columns. In the example of five columns from 16
    // with step 4, the first is reused, so it starts at x = 20, writes 4 columns and begins one
    // column into values. A reused last column needs no offset, as the smaller count stops short
    // of it.
    const std::size_t offset = reuse_first ? column_len : 0;
    blended_noise_grid_generic<true>(
        min, max, main, config, reuse_first ? wrapping_coordinate(base_x, 1, step_x) : base_x,
        base_y, base_z, step_x, step_y, step_z, count, y_count, z_count, values + offset,
        count * column_len, trace);
  }
  // On a hit the stored lists have just been compared equal, so copying them again would change
  // nothing.
  if (!hit) {
    __builtin_memcpy(cache.min_data, min, limit_list_bytes);
    __builtin_memcpy(cache.max_data, max, limit_list_bytes);
    __builtin_memcpy(cache.main_data, main, main_list_bytes);
  }
  // Runs after hits as well as misses, so the remembered edges move along with the requests. For a
  // hit the key fields are rewritten with equal values; what really changes is first_x, last_x and
  // the two columns.
  cache.min = address_of(min);
  cache.max = address_of(max);
  cache.main = address_of(main);
  cache.config = c;
  cache.base_y = base_y;
  cache.base_z = base_z;
  cache.step_x = step_x;
  cache.step_y = step_y;
  cache.step_z = step_z;
  cache.y_count = y_count;
  cache.z_count = z_count;
  cache.first_x = base_x;
  cache.last_x = last_x;
  // Must come after the reuse copies above, which read the old columns from these same buffers.
  // The source is the finished output, so reused and computed columns are stored alike.
  __builtin_memcpy(cache.first, values, column_len * sizeof(double));
  __builtin_memcpy(cache.last, values + (x_count - 1) * column_len, column_len * sizeof(double));
  cache.valid = true;
}

}  // namespace

void blended_octaves_grid(BlendedList list, const std::uint8_t* data, const double* x,
                          std::size_t x_count, const double* z, std::size_t z_count,
                          const double* y, double smear, std::size_t y_count,
                          const double* selector, double* out) noexcept {
  NoTrace trace;
  grid_octaves(list, {data, x, x_count, z, z_count, y, smear, y_count, selector, out}, nullptr,
               trace);
}

// Reports the kernel choice without running it. Data, selector and output are null and smear is
// 0.0, so choose_kernel may depend on nothing but the coordinates and counts. The maximum list
// shares the minimum list's choice.
BlendedKernel choose_blended_kernel(BlendedList list, const double* x, std::size_t x_count,
                                    const double* z, std::size_t z_count, const double* y,
                                    std::size_t y_count) noexcept {
  const OctaveInputs in{nullptr, x, x_count, z, z_count, y, 0.0, y_count, nullptr, nullptr};
  return list == BlendedList::main ? choose_kernel<BlendedList::main>(in)
                                   : choose_kernel<BlendedList::minimum>(in);
}

// Runs the caller's kernel in place of a null one and counts the paths taken. The pointer to the
// by-value parameter stays good for the whole call.
void blended_octaves_grid_with(BlendedList list, BlendedKernel kernel, const std::uint8_t* data,
                               const double* x, std::size_t x_count, const double* z,
                               std::size_t z_count, const double* y, double smear,
                               std::size_t y_count, const double* selector, double* out,
                               BlendedPathCounts& counts) noexcept {
  PathCounter trace{&counts};
  grid_octaves(list, {data, x, x_count, z, z_count, y, smear, y_count, selector, out}, &kernel,
               trace);
}

// Uses the same grid instance as the cached path, but neither reads nor updates the thread's
// cache.
void blended_noise_grid_variants(const std::uint8_t* min, const std::uint8_t* max,
                                 const std::uint8_t* main, const BlendedNoiseConfig* config,
                                 std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                 std::int32_t step_x, std::int32_t step_y, std::int32_t step_z,
                                 std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                 double* values, std::size_t values_count) noexcept {
  NoTrace trace;
  blended_noise_grid_generic<true>(min, max, main, config, base_x, base_y, base_z, step_x, step_y,
                                   step_z, x_count, y_count, z_count, values, values_count, trace);
}

// Shares the calling thread's cache with the export, so the counts depend on earlier cached
// requests on that thread, and this call in turn affects later ones.
void blended_noise_grid_cached_counting(const std::uint8_t* min, const std::uint8_t* max,
                                        const std::uint8_t* main,
                                        const BlendedNoiseConfig* config, std::int32_t base_x,
                                        std::int32_t base_y, std::int32_t base_z,
                                        std::int32_t step_x, std::int32_t step_y,
                                        std::int32_t step_z, std::size_t x_count,
                                        std::size_t y_count, std::size_t z_count, double* values,
                                        BlendedPathCounts& counts) noexcept {
  PathCounter trace{&counts};
  blended_noise_grid_cached(min, max, main, config, base_x, base_y, base_z, step_x, step_y,
                            step_z, x_count, y_count, z_count, values, trace);
}

// Refers to the calling thread's live cache, not a snapshot: the next cached request on that
// thread changes it, and the reference must not outlive the thread.
const BlendedColumnCache& blended_column_cache_state() noexcept { return blended_column_cache; }

}  // namespace VH_UNIT::noise::blended

// Takes no output length, so values must have room for x_count * y_count * z_count doubles. config
// must be readable even for an empty grid, because it is copied before the counts decide anything.
extern "C" void vornhalite_blended_noise_grid_avx2(
    const std::uint8_t* min, const std::uint8_t* max, const std::uint8_t* main,
    const vornhalite::noise::types::BlendedNoiseConfig* config, std::int32_t base_x,
    std::int32_t base_y, std::int32_t base_z, std::int32_t step_x, std::int32_t step_y,
    std::int32_t step_z, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values) {
  VH_UNIT::noise::blended::NoTrace trace;
  VH_UNIT::noise::blended::blended_noise_grid_cached(min, max, main, config, base_x, base_y,
                                                     base_z, step_x, step_y, step_z, x_count,
                                                     y_count, z_count, values, trace);
}
#endif

#if VH_SMALL_BATCH_UNIT
namespace VH_UNIT::noise::blended {

// Gives the inline point routine an ordinary linkable symbol in the small-batch unit, with no
// tracing and no use of the column cache here.
void blended_noise_point(const std::uint8_t* min, const std::uint8_t* max,
                         const std::uint8_t* main, const BlendedNoiseConfig* config,
                         std::int32_t x, std::int32_t y, std::int32_t z, double* values) noexcept {
  blended_noise_point_inline(min, max, main, config, x, y, z, values);
}

}  // namespace VH_UNIT::noise::blended
#endif
