/*
 * Fills a three-dimensional grid with noise built from two octave lists: both lists are summed
 * into one buffer, the second at its own input scale, and the sum is multiplied by a value factor.
 * A grid whose y step is zero is computed as one value per (x, z) column and copied along y. AVX2
 * units add a single-point shortcut and per-thread caches that keep the first and last x column of
 * earlier grids, so that a neighbouring grid can copy a shared edge. There, control runs from the
 * dispatcher through the cache choice to either the cached or the direct form, and the cached form
 * still computes its remaining columns through the direct one. Cache entries are matched by list
 * addresses first, then by the full contents of the lists and the grid parameters.
 */
#include "noise/normal.hpp"

#include "backend/unit.hpp"
#include "core/math.hpp"
#include "noise/grid.hpp"
#include "vornhalite/exports.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"
#include "noise/scalar_impl.hpp"
#include "noise/scale.hpp"

namespace VH_UNIT::noise::normal {

namespace {

// Input scale passed for the second list; the first list is sampled at 1.0.
constexpr double second_scale = vornhalite::noise::second_coordinate_scale;

// One grid call as a bundle. Sample i along x lies at x + i * x_step. Output is ordered with x
// outermost, then z, then y, so a run of y_count values shares one (x, z), and y_count * z_count
// values share one x.
struct Request {
  const std::uint8_t* first;
  std::size_t first_count;
  const std::uint8_t* second;
  std::size_t second_count;
  double value_factor;
  double x, y, z;
  double x_step, y_step, z_step;
  std::size_t x_count, y_count, z_count;
};

// Both lists onto values[0 .. length), zeroed first, then one product per value.
inline void add_both_lists(const Request& r, bool variants, double* values, std::size_t length) {
  // The grid calls accumulate into values, so stale contents would leak into the sum without this.
  __builtin_memset(values, 0, sizeof(double) * length);
  grid::perlin_value_grid(variants, r.first, r.first_count, r.x, r.y, r.z, r.x_step, r.y_step,
                          r.z_step, 1.0, r.x_count, r.y_count, r.z_count, values);
  grid::perlin_value_grid(variants, r.second, r.second_count, r.x, r.y, r.z, r.x_step, r.y_step,
                          r.z_step, second_scale, r.x_count, r.y_count, r.z_count, values);
  // The factor is applied once, after both lists are in; scaling between the two calls would
  // weight the first list twice.
  scale::scale_f64_values(values, length, r.value_factor);
}

// Spreads the first `columns` values, one per (x, z) column, over y_count elements each. Going
// downwards, every column's value is read before any block covers its index.
inline void replicate_columns(double* values, std::size_t columns, std::size_t y_count) {
  // With 3 columns and y_count 4, column 2 fills 8..11, column 1 fills 4..7 and column 0 fills
  // 0..3. Going upwards, column 0 would overwrite indices 1 and 2 before they were read.
  for (std::size_t column = columns; column-- > 0;) {
    const double value = values[column];
    double* block = values + column * y_count;
    for (std::size_t j = 0; j < y_count; ++j) block[j] = value;
  }
}

// With y_count 1 there is nothing to copy, so the test asks for at least 2. A step of -0.0 also
// counts as zero, while NaN does not.
inline bool zero_y_step(const Request& r) { return r.y_step == 0.0 && r.y_count >= 2; }

// Baseline path, which asks the grid for its non-variant code. For a zero y step the single layer
// is written packed at the front of values and then spread over the same buffer, so no scratch
// memory is needed.
inline void portable_form(const Request& r, double* values, std::size_t length) {
  if (zero_y_step(r)) {
    Request flat = r;
    flat.y_count = 1;
    const std::size_t columns = r.z_count * r.x_count;
    add_both_lists(flat, false, values, columns);
    replicate_columns(values, columns, r.y_count);
    return;
  }
  add_both_lists(r, false, values, length);
}

#if VH_AVX2_UNIT

// A 1 x 1 x 1 grid from the point form of a grid, else both lists through the grid variants.
inline void point_or_variants(const Request& r, double* values, std::size_t length) {
  if (r.x_count == 1 && r.y_count == 1 && r.z_count == 1) {
    // Both point calls add into this one value, which is why it starts at zero and is scaled only
    // at the end, as in the grid path.
    double value = 0.0;
    scalar::perlin_grid_point_inline(r.first, r.first_count, r.x, r.y, r.z, r.x_step, r.y_step,
                                     r.z_step, 1.0, &value);
    scalar::perlin_grid_point_inline(r.second, r.second_count, r.x, r.y, r.z, r.x_step,
                                     r.y_step, r.z_step, second_scale, &value);
    values[0] = r.value_factor * value;
    return;
  }
  add_both_lists(r, true, values, length);
}

// Uncached AVX2 path, also used by cached_form for the columns it cannot copy. It differs from
// portable_form in going through point_or_variants, so a flat request with one x and one z becomes
// a single point evaluation.
inline void impl_form(const Request& r, double* values, std::size_t length) {
  if (zero_y_step(r)) {
    // One value per (x, z) column (a single point when x_count = z_count = 1), copied along y.
    Request flat = r;
    flat.y_count = 1;
    const std::size_t columns = r.z_count * r.x_count;
    point_or_variants(flat, values, columns);
    replicate_columns(values, columns, r.y_count);
    return;
  }
  point_or_variants(r, values, length);
}

using core::math::finite;

inline bool whole(double v) { return core::math::floor(v) == v; }

// Decides whether a request may use a cache and which one. The checks are also the preconditions
// of cached_form, which copies columns and list bytes into fixed entries without testing sizes
// itself.
inline GridCacheChoice cache_choice(const Request& r) {
  // At least 4 columns also keeps the count left after reusing both edges at 2 or more.
  if (r.x_count < 4) return GridCacheChoice::none;
  const std::size_t column_len = r.y_count * r.z_count;
  if (column_len > vornhalite::noise::normal::max_cached_column) return GridCacheChoice::none;
  // This is the number of values still to compute when one column is reused. With 5 columns, a
  // column of 64 values gives 256 and passes, while 63 gives 252 and is turned away.
  if ((r.x_count - 1) * column_len < 256) return GridCacheChoice::none;
  constexpr std::size_t max_slots = vornhalite::noise::normal::large_cache_octaves;
  // Subtracting 1 from an unsigned zero wraps to a huge number, so an empty list is rejected by
  // the same comparison as one that is too long. It also bounds the counts before they are used as
  // shift amounts below.
  if (r.first_count - 1 >= max_slots || r.second_count - 1 >= max_slots) {
    return GridCacheChoice::none;
  }
  // A zero y step is left to the direct form, which computes only one value per (x, z). NaN gets
  // past this test and is stopped by the finite checks that follow.
  if (!(r.y_step != 0.0)) return GridCacheChoice::none;
  if (!(finite(r.x) && finite(r.y) && finite(r.z) && finite(r.value_factor) && finite(r.x_step) &&
        finite(r.y_step) && finite(r.z_step))) {
    return GridCacheChoice::none;
  }
  // Every scaled x of every slot stays below 2^22, where the grid neither wraps nor moves a
  // coordinate, so a column's values depend on its own x alone. Testing both products is the
  // test of the larger scale, and a NaN fails either way.
  const double edge_x = static_cast<double>(r.x_count - 1) * r.x_step + r.x;
  // The samples run in a straight line from x to edge_x, so one of the two ends has the largest
  // magnitude. For x = -100, x_step = 10 and 16 columns, edge_x is 50 and max_x is 100.
  const double abs_edge = __builtin_fabs(edge_x), abs_x = __builtin_fabs(r.x);
  const double max_x = abs_edge > abs_x ? abs_edge : abs_x;
  // The factor is multiplied by two to the slot count. An initial factor of 0.25 with 8 slots
  // gives 64, so max_x has to stay below 65536 for this list.
  const double first_scale =
      __builtin_fabs(octave_list::initial_input_factor(r.first)) *
      static_cast<double>(std::uint64_t{1} << r.first_count);
  const double second_scale_factor =
      (__builtin_fabs(octave_list::initial_input_factor(r.second)) * second_scale) *
      static_cast<double>(std::uint64_t{1} << r.second_count);
  constexpr double limit = 4194304.0;  // 2^22
  // Written as a negated less-than so that a NaN product is refused; a plain greater-or-equal test
  // would let it through.
  if (!(first_scale * max_x < limit) || !(second_scale_factor * max_x < limit)) {
    return GridCacheChoice::none;
  }
  constexpr std::size_t small_slots = vornhalite::noise::normal::small_cache_octaves;
  // Both lists must fit the small entries; one longer list is enough to send the request to the
  // large cache.
  return r.first_count <= small_slots && r.second_count <= small_slots ? GridCacheChoice::small
                                                                       : GridCacheChoice::large;
}

using core::math::same_bytes;

// Bytewise, so 0.0 and -0.0 count as different keys. That costs a recomputation but cannot produce
// a false match. The x start is not in the key, because requests that differ only there are the
// ones that can share a column.
inline bool same_key(const vornhalite::noise::normal::GridColumnKey& a,
                     const vornhalite::noise::normal::GridColumnKey& b) {
  return same_bytes(reinterpret_cast<const std::uint8_t*>(&a),
                    reinterpret_cast<const std::uint8_t*>(&b), sizeof a);
}

// Size of a list's header plus its slots, used both to snapshot a list into an entry and to
// compare it later.
inline std::size_t list_bytes(std::size_t slots) {
  return vornhalite::noise::octave_list_header_bytes +
         vornhalite::noise::octave_list_slot_bytes * slots;
}

template <std::size_t Entries, std::size_t Octaves>
void cached_form(vornhalite::noise::normal::GridColumnCache<Entries, Octaves>& cache,
                 const Request& r, double* values, GridCacheOutcome& outcome) {
  const vornhalite::noise::normal::GridColumnKey key{r.value_factor, r.y,
                                                     r.z, r.x_step, r.y_step, r.z_step};
  const std::size_t column_len = r.y_count * r.z_count;
  const std::uintptr_t first_ptr = reinterpret_cast<std::uintptr_t>(r.first);
  const std::uintptr_t second_ptr = reinterpret_cast<std::uintptr_t>(r.second);

  std::size_t index = Entries;
  for (std::size_t i = 0; i < Entries; ++i) {
    const auto& e = cache.entries[i];
    // An address pair only locates an entry; the bytes behind it may have changed since, so the
    // contents are compared below before anything is reused.
    if (e.valid && e.first_ptr == first_ptr && e.second_ptr == second_ptr) {
      index = i;
      break;
    }
  }
  const bool found = index != Entries;
  if (!found) index = cache.next;
  auto& entry = cache.entries[index];

  const std::size_t first_bytes = list_bytes(r.first_count);
  const std::size_t second_bytes = list_bytes(r.second_count);
  // The counts are compared before the list bytes, so same_bytes reads no further than what was
  // stored for this entry. Any difference makes the whole entry unusable for this request, though
  // its place is still taken over.
  const bool same = found && entry.first_count == r.first_count &&
                    entry.second_count == r.second_count && entry.y_count == r.y_count &&
                    entry.z_count == r.z_count && same_key(entry.key, key) &&
                    same_bytes(entry.first_data, r.first, first_bytes) &&
                    same_bytes(entry.second_data, r.second, second_bytes);

  // Computed with the sample formula for index 0 rather than taken from x, so that -0.0 with a
  // positive step becomes 0.0, in the same form as the end samples it is compared with.
  const std::uint64_t first_x = core::math::bits_of(r.x + r.x_step * 0.0);
  const std::uint64_t last_x = core::math::bits_of(r.x + r.x_step * static_cast<double>(r.x_count - 1));
  // A first column is reused only when the restarted axis (x + x_step) + i * x_step reproduces
  // the original samples exactly: whole numbers well inside the exact range. x = 0 is excluded.
  const bool integer_x = __builtin_fabs(r.x) < 35184372088832.0 && r.x != 0.0 &&
                         r.x_step > 0.0 && r.x_step < 16777216.0 && whole(r.x) && whole(r.x_step);
  const bool reuse_first = same && integer_x && (entry.first_x == first_x || entry.last_x == first_x);
  // No whole-number condition is needed here: dropping the last column leaves the start and step
  // alone, so the remaining samples are computed from the same x as before.
  const bool reuse_last = same && (entry.first_x == last_x || entry.last_x == last_x);

  const std::size_t column_bytes = sizeof(double) * column_len;
  double* last_out = values + (r.x_count - 1) * column_len;
  if (reuse_first) {
    // Either edge of the entry can serve, since a column depends only on its x once the key and
    // lists match. These copies must come before the entry is overwritten at the end.
    __builtin_memcpy(values, entry.first_x == first_x ? entry.first_column : entry.last_column,
                     column_bytes);
  }
  if (reuse_last) {
    __builtin_memcpy(last_out, entry.first_x == last_x ? entry.first_column : entry.last_column,
                     column_bytes);
  }
  const std::size_t skip_first = reuse_first ? 1 : 0;
  // With 5 columns and both edges reused, 3 are computed, written from the second column onwards.
  // impl_form clears and scales only the range it is given, so the copied edges are not scaled
  // again.
  const std::size_t count = r.x_count - skip_first - (reuse_last ? 1 : 0);
  Request rest = r;
  if (reuse_first) rest.x = r.x + r.x_step;
  rest.x_count = count;
  impl_form(rest, values + skip_first * column_len, count * column_len);

  // When the contents matched, the stored lists are already equal and the copy is skipped.
  if (!same) {
    __builtin_memcpy(entry.first_data, r.first, first_bytes);
    __builtin_memcpy(entry.second_data, r.second, second_bytes);
  }
  entry.first_ptr = first_ptr;
  entry.second_ptr = second_ptr;
  entry.first_count = r.first_count;
  entry.second_count = r.second_count;
  entry.key = key;
  entry.y_count = r.y_count;
  entry.z_count = r.z_count;
  entry.first_x = first_x;
  entry.last_x = last_x;
  // Taken from the finished output, so the entry describes the latest request whether its edges
  // were copied or computed.
  __builtin_memcpy(entry.first_column, values, column_bytes);
  __builtin_memcpy(entry.last_column, last_out, column_bytes);
  entry.valid = true;
  // A found entry is reused in place; new address pairs take the entries cyclically.
  if (!found) cache.next = (cache.next + 1) % Entries;

  outcome.entry = index;
  outcome.found = found;
  outcome.same = same;
  outcome.reuse_first = reuse_first;
  outcome.reuse_last = reuse_last;
  outcome.computed_columns = count;
}

// Per-thread caches: zero-initialised plain data (every entry invalid, next = 0), no constructor
// or destructor, touched only by the owning thread.
alignas(64) thread_local vornhalite::noise::normal::SmallGridColumnCache small_grid_cache;
alignas(64) thread_local vornhalite::noise::normal::LargeGridColumnCache large_grid_cache;

// Resets the outcome, picks the path and records what was done. On the direct path only the choice
// and the column count are filled in, with every column counted as computed. The cached path
// derives its sizes from the counts and does not use length.
inline void dispatch(const Request& r, double* values, std::size_t length,
                     GridCacheOutcome& outcome) {
  outcome = GridCacheOutcome{};
  outcome.cache = cache_choice(r);
  switch (outcome.cache) {
    case GridCacheChoice::small:
      cached_form(small_grid_cache, r, values, outcome);
      return;
    case GridCacheChoice::large:
      cached_form(large_grid_cache, r, values, outcome);
      return;
    case GridCacheChoice::none:
      break;
  }
  outcome.computed_columns = r.x_count;
  impl_form(r, values, length);
}

#endif  // VH_AVX2_UNIT

}  // namespace

// Available in every unit, with no caching. The length must be the product of the three counts, as
// it sets how much is cleared and scaled.
void normal_noise_grid(const std::uint8_t* first, std::size_t first_count,
                       const std::uint8_t* second, std::size_t second_count, double value_factor,
                       double x, double y, double z, double x_step, double y_step, double z_step,
                       std::size_t x_count, std::size_t y_count, std::size_t z_count,
                       double* values, std::size_t length) noexcept {
  portable_form({first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step,
                 z_step, x_count, y_count, z_count},
                values, length);
}

#if VH_AVX2_UNIT
// Direct AVX2 path without touching the thread's caches.
void normal_noise_grid_impl(const std::uint8_t* first, std::size_t first_count,
                            const std::uint8_t* second, std::size_t second_count,
                            double value_factor, double x, double y, double z, double x_step,
                            double y_step, double z_step, std::size_t x_count,
                            std::size_t y_count, std::size_t z_count, double* values,
                            std::size_t length) noexcept {
  impl_form({first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step,
             z_step, x_count, y_count, z_count},
            values, length);
}

// Runs only the eligibility checks; no cache is read or changed.
GridCacheChoice choose_grid_cache(const std::uint8_t* first, std::size_t first_count,
                                  const std::uint8_t* second, std::size_t second_count,
                                  double value_factor, double x, double y, double z,
                                  double x_step, double y_step, double z_step,
                                  std::size_t x_count, std::size_t y_count,
                                  std::size_t z_count) noexcept {
  return cache_choice({first, first_count, second, second_count, value_factor, x, y, z, x_step,
                       y_step, z_step, x_count, y_count, z_count});
}

// Skips the eligibility checks, so call it only for requests for which choose_grid_cache returns
// small; otherwise the copies into the entry are unbounded by any test here.
void normal_noise_grid_cached_small(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double value_factor, double x, double y, double z,
                                    double x_step, double y_step, double z_step,
                                    std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                    double* values) noexcept {
  GridCacheOutcome outcome{};
  cached_form(small_grid_cache,
              {first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step,
               z_step, x_count, y_count, z_count},
              values, outcome);
}

// As with the small variant, the caller must already have established the choice, here large. It
// uses a separate cache, so entries from small requests are not found.
void normal_noise_grid_cached_large(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double value_factor, double x, double y, double z,
                                    double x_step, double y_step, double z_step,
                                    std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                    double* values) noexcept {
  GridCacheOutcome outcome{};
  cached_form(large_grid_cache,
              {first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step,
               z_step, x_count, y_count, z_count},
              values, outcome);
}

// Normal entry point of the AVX2 unit; the outcome is needed by dispatch but dropped here.
void normal_noise_grid_avx2(const std::uint8_t* first, std::size_t first_count,
                            const std::uint8_t* second, std::size_t second_count,
                            double value_factor, double x, double y, double z, double x_step,
                            double y_step, double z_step, std::size_t x_count,
                            std::size_t y_count, std::size_t z_count, double* values,
                            std::size_t length) noexcept {
  GridCacheOutcome outcome;
  dispatch({first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step,
            z_step, x_count, y_count, z_count},
           values, length, outcome);
}

// Same path and same caches as normal_noise_grid_avx2, but hands the outcome to the caller, so
// calls to either one affect what the other can reuse.
void normal_noise_grid_avx2_traced(const std::uint8_t* first, std::size_t first_count,
                                   const std::uint8_t* second, std::size_t second_count,
                                   double value_factor, double x, double y, double z,
                                   double x_step, double y_step, double z_step,
                                   std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                   double* values, std::size_t length,
                                   GridCacheOutcome& outcome) noexcept {
  dispatch({first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step,
            z_step, x_count, y_count, z_count},
           values, length, outcome);
}
#endif

}  // namespace VH_UNIT::noise::normal

#if VH_AVX2_UNIT
// C-linkage entry that derives the length from the counts; values must have room for x_count *
// y_count * z_count doubles.
extern "C" void vornhalite_normal_noise_grid_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values) {
  VH_UNIT::noise::normal::normal_noise_grid_avx2(first, first_count, second, second_count,
                                                 value_factor, x, y, z, x_step, y_step, z_step,
                                                 x_count, y_count, z_count, values,
                                                 x_count * y_count * z_count);
}
#endif
