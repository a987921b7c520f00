// Aquifer cell entry points: the kernels run in place on the host's arrays, pinned with
// GetPrimitiveArrayCritical after every check and released in reverse order with mode 0 on every
// path. A failing kernel may leave partial writes, which the mode-0 release commits.
#include <jni.h>

#include <cstdint>

#include "aquifer/cell.hpp"
#include "aquifer/cell_impl.hpp"
#include "backend/dispatch.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::aquifer {
namespace {

// Bounds on each side alone; cell_total applies max_cell_blocks to the product as well. The widest
// cell can be only one block high, since 32 x 32 x 1 is already 1,024 blocks, and the tallest only
// one block wide, since 1 x 1 x 1,024 is too.
constexpr jint max_cell_width = 32;
constexpr jint max_cell_height = 1024;
constexpr std::uint64_t max_cell_blocks = 1024;
// Longest location table accepted. It also keeps the location counts small enough for the jint
// cast in has_length.
constexpr jint max_locations = 4096;

// W x W x H for a cell of 1..32 x 1..1024 blocks with at most 1,024 blocks. Width and height are
// bounded before they are multiplied, so no product can wrap below the limit.
bool cell_total(jint width, jint height, std::uint64_t& total) {
  // Nothing is written to total on this return, so a caller may read it only after a true answer.
  if (width <= 0 || height <= 0 || width > max_cell_width || height > max_cell_height) {
    return false;
  }
  // The largest product that can arise here is 32 x 32 x 1,024 = 1,048,576. A 16 x 16 x 4 cell
  // gives 1,024 and passes; 16 x 16 x 5 gives 1,280 and fails, with total already set to the
  // rejected value.
  total = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(width) *
          static_cast<std::uint64_t>(height);
  return total <= max_cell_blocks;
}

// Fetches the JNI entries that this file calls, checked once per request. Each entry point answers
// JNI_FALSE on nullptr, before it has asked for a length or pinned an array.
const JNINativeInterface_* pinning_functions(JNIEnv* env) {
  return checked_functions<&JNINativeInterface_::GetArrayLength,
                           &JNINativeInterface_::GetPrimitiveArrayCritical,
                           &JNINativeInterface_::ReleasePrimitiveArrayCritical>(env);
}

// Arrays pinned so far in this call; released in reverse order, mode 0, when it goes out of scope.
class Pins {
 public:
  // Nothing is pinned on construction. Both pointers are kept because the destructor needs them
  // for the releases, so they must outlive the object.
  Pins(JNIEnv* env, const JNINativeInterface_* fn) : env_(env), fn_(fn) {}
  // A copy would hold the same addresses and release every pin a second time.
  Pins(const Pins&) = delete;
  Pins& operator=(const Pins&) = delete;
  ~Pins() { release_all(); }

  // Pins one array and returns its elements as T, or nullptr if the VM refuses. T is not checked
  // against the array's element type, so the caller must name the matching one. JNI allows no
  // other JNI calls while a critical array is held, apart from further critical pairs, which is
  // why the entry points finish their length checks before the first pin.
  template <class T>
  T* pin(jarray array) {
    // The null last argument declines to learn whether the VM handed out a copy; a release with
    // mode 0 is right in both cases.
    void* address = fn_->GetPrimitiveArrayCritical(env_, array, nullptr);
    // A refused array is not recorded, so the destructor releases just the ones pinned before it.
    if (address == nullptr) return nullptr;
    // There is no bounds test here: a Pins object can take at most eight arrays.
    arrays_[count_] = array;
    addresses_[count_] = address;
    ++count_;
    return static_cast<T*>(address);
  }

  void release_all() {
    while (count_ > 0) {
      // count_ is one past the last pin, so it is lowered before it is used as an index. It ends
      // at 0, which makes a second call do nothing.
      --count_;
      fn_->ReleasePrimitiveArrayCritical(env_, arrays_[count_], addresses_[count_], 0);
    }
  }

 private:
  JNIEnv* env_;
  const JNINativeInterface_* fn_;
  // Eight slots are exactly what the longest path of prepare0 fills. An entry point that pins a
  // ninth array needs both tables enlarged.
  jarray arrays_[8] = {};
  void* addresses_[8] = {};
  int count_ = 0;
};

// True if the array has at least the needed number of elements; a longer array is accepted. The
// cast to jint loses nothing for the values passed here, which are at most 2 x 1,024 per cell or
// 4,096 locations. The array must not be null, which the entry points test first.
bool has_length(const JNINativeInterface_* fn, JNIEnv* env, jarray array, std::uint64_t needed) {
  return fn->GetArrayLength(env, array) >= static_cast<jint>(needed);
}

// Takes the number of locations from the array's own length, as the host passes no separate count.
// count is set even when the answer is false.
bool location_length(const JNINativeInterface_* fn, JNIEnv* env, jarray array, jint& count) {
  count = fn->GetArrayLength(env, array);
  return in_range(count, 1, max_locations);
}

// Gates the two shortcuts of prepare0. Another type is not rejected there: it goes on to the full
// kernel, which receives the type as well. The unsigned cast turns negative bytes into values of
// 128 and above, which match none of the three.
bool valid_global_type(jbyte type) {
  const auto t = static_cast<std::uint8_t>(type);
  return t == 2 || t == 3 || t == 4;
}

// Computes the materials of one cell from barrier values the host supplies, with the listed
// deferred indices handed to the kernel. The checks run from cheap to costly: nulls, cell shape,
// function table, array lengths, and only then the pins.
jboolean evaluate0(JNIEnv* env, jdoubleArray density_values, jdoubleArray barrier_values,
                   jlongArray candidates, jintArray fluid_levels, jbyteArray fluid_types,
                   jint global_fluid_level, jbyte global_fluid_type, jint base_y, jint cell_width,
                   jint cell_height, jintArray deferred_indices, jint deferred_count,
                   jbyteArray output) {
  if (density_values == nullptr || barrier_values == nullptr || candidates == nullptr ||
      fluid_levels == nullptr || fluid_types == nullptr || deferred_indices == nullptr ||
      output == nullptr) {
    return JNI_FALSE;
  }
  std::uint64_t total;
  if (!cell_total(cell_width, cell_height, total)) return JNI_FALSE;
  // At most one deferred entry per block; zero is accepted, and the index array may then be empty.
  if (deferred_count < 0 || static_cast<std::uint64_t>(deferred_count) > total) return JNI_FALSE;
  const JNINativeInterface_* fn = pinning_functions(env);
  if (fn == nullptr) return JNI_FALSE;

  jint fluid_count;
  // The length of fluid_levels sets the number of locations, and fluid_types must be at least as
  // long.
  if (!location_length(fn, env, fluid_levels, fluid_count)) return JNI_FALSE;
  // Candidates take two longs per block: a 4 x 4 x 8 cell has 128 blocks and needs 256 of them.
  // Density, barrier and output need one element per block.
  if (!has_length(fn, env, density_values, total) || !has_length(fn, env, barrier_values, total) ||
      !has_length(fn, env, candidates, 2 * total) ||
      !has_length(fn, env, deferred_indices, static_cast<std::uint64_t>(deferred_count)) ||
      !has_length(fn, env, output, total) ||
      !has_length(fn, env, fluid_types, static_cast<std::uint64_t>(fluid_count))) {
    return JNI_FALSE;
  }

  // Declared after the last length query, because its lifetime is the critical region. Each early
  // return below releases whatever has been pinned so far.
  Pins pins(env, fn);
  const auto* density = pins.pin<const double>(density_values);
  if (density == nullptr) return JNI_FALSE;
  const auto* barrier = pins.pin<const double>(barrier_values);
  if (barrier == nullptr) return JNI_FALSE;
  const auto* pairs = pins.pin<const std::int64_t>(candidates);
  if (pairs == nullptr) return JNI_FALSE;
  const auto* levels = pins.pin<const std::int32_t>(fluid_levels);
  if (levels == nullptr) return JNI_FALSE;
  const auto* types = pins.pin<const std::int8_t>(fluid_types);
  if (types == nullptr) return JNI_FALSE;
  const auto* deferred = pins.pin<const std::int32_t>(deferred_indices);
  if (deferred == nullptr) return JNI_FALSE;
  auto* materials = pins.pin<std::int8_t>(output);
  if (materials == nullptr) return JNI_FALSE;

  // The one count serves both tables. Extra elements in a longer fluid_types are never offered to
  // the kernel.
  const auto count = static_cast<std::uint64_t>(fluid_count);
  const bool ok = VH_UNIT::aquifer::cell::evaluate_aquifer_cell(
      density, total, barrier, pairs, levels, count, types, count, global_fluid_level,
      global_fluid_type, base_y, static_cast<std::uint64_t>(cell_width),
      static_cast<std::uint64_t>(cell_height), deferred,
      static_cast<std::uint64_t>(deferred_count), materials);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Fills the candidates array for one cell from the packed locations. The other three arrays are
// pinned as const and serve as input; evaluate0, classify0 and prepare0 take a candidates array of
// the same two-per-block size.
jboolean locate0(JNIEnv* env, jdoubleArray density_values, jbyteArray global_materials,
                 jlongArray candidates, jshortArray packed_locations, jint min_grid_x,
                 jint min_grid_y, jint min_grid_z, jint grid_size_x, jint grid_size_z,
                 jint base_x, jint base_y, jint base_z, jint cell_width, jint cell_height) {
  if (density_values == nullptr || global_materials == nullptr || candidates == nullptr ||
      packed_locations == nullptr) {
    return JNI_FALSE;
  }
  std::uint64_t total;
  if (!cell_total(cell_width, cell_height, total)) return JNI_FALSE;
  // Only the x and z sizes of the grid are passed, and both must be positive. The kernel gets the
  // number of packed locations as its other measure of the grid.
  if (grid_size_x <= 0 || grid_size_z <= 0) return JNI_FALSE;
  const JNINativeInterface_* fn = pinning_functions(env);
  if (fn == nullptr) return JNI_FALSE;

  jint location_count;
  // The length of packed_locations is handed to the kernel as the location count, so the host must
  // not pass an array with unused space at its end.
  if (!location_length(fn, env, packed_locations, location_count)) return JNI_FALSE;
  if (!has_length(fn, env, density_values, total) ||
      !has_length(fn, env, global_materials, total) ||
      !has_length(fn, env, candidates, 2 * total)) {
    return JNI_FALSE;
  }

  Pins pins(env, fn);
  const auto* density = pins.pin<const double>(density_values);
  if (density == nullptr) return JNI_FALSE;
  const auto* globals = pins.pin<const std::int8_t>(global_materials);
  if (globals == nullptr) return JNI_FALSE;
  auto* pairs = pins.pin<std::int64_t>(candidates);
  if (pairs == nullptr) return JNI_FALSE;
  const auto* packed = pins.pin<const std::int16_t>(packed_locations);
  if (packed == nullptr) return JNI_FALSE;

  const bool ok = VH_UNIT::aquifer::cell::locate_aquifer_cell(
      density, globals, pairs, packed, static_cast<std::uint64_t>(location_count), min_grid_x,
      min_grid_y, min_grid_z, grid_size_x, grid_size_z, base_x, base_y, base_z,
      static_cast<std::uint64_t>(cell_width), static_cast<std::uint64_t>(cell_height));
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Writes one requirement byte per block, from the density, the global materials, the candidates
// and the fluid tables. It takes no global fluid level or type, unlike evaluate0; the global side
// comes in as one material per block.
jboolean classify0(JNIEnv* env, jdoubleArray density_values, jbyteArray global_materials,
                   jlongArray candidates, jintArray fluid_levels, jbyteArray fluid_types,
                   jint base_y, jint cell_width, jint cell_height, jbyteArray output) {
  if (density_values == nullptr || global_materials == nullptr || candidates == nullptr ||
      fluid_levels == nullptr || fluid_types == nullptr || output == nullptr) {
    return JNI_FALSE;
  }
  std::uint64_t total;
  if (!cell_total(cell_width, cell_height, total)) return JNI_FALSE;
  const JNINativeInterface_* fn = pinning_functions(env);
  if (fn == nullptr) return JNI_FALSE;

  // As in evaluate0, fluid_levels sets the count and fluid_types may only be longer.
  jint fluid_count;
  if (!location_length(fn, env, fluid_levels, fluid_count)) return JNI_FALSE;
  if (!has_length(fn, env, density_values, total) ||
      !has_length(fn, env, global_materials, total) ||
      !has_length(fn, env, candidates, 2 * total) ||
      !has_length(fn, env, fluid_types, static_cast<std::uint64_t>(fluid_count)) ||
      !has_length(fn, env, output, total)) {
    return JNI_FALSE;
  }

  Pins pins(env, fn);
  const auto* density = pins.pin<const double>(density_values);
  if (density == nullptr) return JNI_FALSE;
  const auto* globals = pins.pin<const std::int8_t>(global_materials);
  if (globals == nullptr) return JNI_FALSE;
  const auto* pairs = pins.pin<const std::int64_t>(candidates);
  if (pairs == nullptr) return JNI_FALSE;
  const auto* levels = pins.pin<const std::int32_t>(fluid_levels);
  if (levels == nullptr) return JNI_FALSE;
  const auto* types = pins.pin<const std::int8_t>(fluid_types);
  if (types == nullptr) return JNI_FALSE;
  auto* requirements = pins.pin<std::int8_t>(output);
  if (requirements == nullptr) return JNI_FALSE;

  const auto count = static_cast<std::uint64_t>(fluid_count);
  const bool ok = VH_UNIT::aquifer::cell::classify_aquifer_cell(
      density, globals, pairs, levels, count, types, count, base_y,
      static_cast<std::uint64_t>(cell_width), static_cast<std::uint64_t>(cell_height),
      requirements);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Does a whole cell in one call by the first of three paths that fits: all solid, all air above
// the fluid, or the full kernel. Each path pins only the arrays it needs. The two shortcuts leave
// candidates and deferred_indices untouched, so after a success the host may read only the first
// deferred_count[0] indices.
jboolean prepare0(JNIEnv* env, jdoubleArray density_values, jlongArray candidates,
                  jshortArray packed_locations, jintArray fluid_levels, jbyteArray fluid_types,
                  jint global_fluid_level, jbyte global_fluid_type, jint min_grid_x,
                  jint min_grid_y, jint min_grid_z, jint grid_size_x, jint grid_size_z,
                  jint base_x, jint base_y, jint base_z, jint cell_width, jint cell_height,
                  jintArray deferred_indices, jintArray deferred_count, jbyteArray output) {
  if (density_values == nullptr || candidates == nullptr || packed_locations == nullptr ||
      fluid_levels == nullptr || fluid_types == nullptr || deferred_indices == nullptr ||
      deferred_count == nullptr || output == nullptr) {
    return JNI_FALSE;
  }
  std::uint64_t total;
  if (!cell_total(cell_width, cell_height, total)) return JNI_FALSE;
  if (grid_size_x <= 0 || grid_size_z <= 0) return JNI_FALSE;
  const JNINativeInterface_* fn = pinning_functions(env);
  if (fn == nullptr) return JNI_FALSE;

  jint location_count;
  // Here the packed locations set the count, not fluid_levels as in evaluate0; both fluid tables
  // must reach at least that far.
  if (!location_length(fn, env, packed_locations, location_count)) return JNI_FALSE;
  const auto locations = static_cast<std::uint64_t>(location_count);
  // Any block may end up deferred, so deferred_indices needs room for the whole cell.
  // deferred_count is an output array of which only element 0 is written.
  if (!has_length(fn, env, density_values, total) || !has_length(fn, env, candidates, 2 * total) ||
      !has_length(fn, env, deferred_indices, total) || !has_length(fn, env, deferred_count, 1) ||
      !has_length(fn, env, output, total) || !has_length(fn, env, fluid_levels, locations) ||
      !has_length(fn, env, fluid_types, locations)) {
    return JNI_FALSE;
  }
  const auto width = static_cast<std::uint64_t>(cell_width);
  const auto height = static_cast<std::uint64_t>(cell_height);

  Pins pins(env, fn);
  // Density comes first because the all-solid test needs nothing else. Reading density[0] is valid
  // since an accepted cell has at least one block; it spares the full scan when the first block is
  // already open.
  const auto* density = pins.pin<const double>(density_values);
  if (density == nullptr) return JNI_FALSE;

  // All solid: every block keeps its block; only the density decides it.
  if (density[0] > 0 && valid_global_type(global_fluid_type) &&
      backend::dispatch::aquifer_all_solid(density, total)) {
    auto* count_out = pins.pin<jint>(deferred_count);
    if (count_out == nullptr) return JNI_FALSE;
    auto* materials = pins.pin<std::int8_t>(output);
    if (materials == nullptr) return JNI_FALSE;
    // The output holds one byte per block, so total is also the byte count. Elements past total
    // keep their old values.
    __builtin_memset(materials, 0, total);
    count_out[0] = 0;
    return JNI_TRUE;
  }

  // Pinned before the air test, which reads the levels, and still held for the full kernel if that
  // test fails.
  const auto* levels = pins.pin<const std::int32_t>(fluid_levels);
  if (levels == nullptr) return JNI_FALSE;

  // Air: every open block lies above the global fluid and out of reach of every centre of the
  // cell's grid box. Only cells whose coordinates do not wrap take it, so that the box names the
  // grid cells the kernel would use.
  if (std::int64_t{global_fluid_level} + 5 <= std::int64_t{base_y} &&
      valid_global_type(global_fluid_type) &&
      std::int64_t{base_y} + cell_height - 1 <= INT32_MAX &&
      VH_UNIT::aquifer::cell::cell_coordinates_exact(base_x, base_y, base_z, width, height) &&
      backend::dispatch::aquifer_air_bounds(levels, locations, min_grid_x, min_grid_y,
                                            min_grid_z, grid_size_x, grid_size_z, base_x, base_y,
                                            base_z, width, height)) {
    // The height test is inclusive: with a global level of 63, a cell with base_y 68 gets here (63
    // + 5 <= 68) and one with base_y 67 does not. The sums are made in 64 bits, so levels near the
    // int limits cannot wrap into a false match.
    auto* count_out = pins.pin<jint>(deferred_count);
    if (count_out == nullptr) return JNI_FALSE;
    auto* materials = pins.pin<std::int8_t>(output);
    if (materials == nullptr) return JNI_FALSE;
    // The density goes along because the cell was not found all solid or open throughout: it may
    // mix both kinds of block.
    backend::dispatch::aquifer_fill_air(density, materials, total);
    count_out[0] = 0;
    return JNI_TRUE;
  }

  // Full path: six more pins join density and levels, which fills all eight slots of Pins.
  auto* pairs = pins.pin<std::int64_t>(candidates);
  if (pairs == nullptr) return JNI_FALSE;
  const auto* packed = pins.pin<const std::int16_t>(packed_locations);
  if (packed == nullptr) return JNI_FALSE;
  const auto* types = pins.pin<const std::int8_t>(fluid_types);
  if (types == nullptr) return JNI_FALSE;
  auto* deferred = pins.pin<std::int32_t>(deferred_indices);
  if (deferred == nullptr) return JNI_FALSE;
  auto* count_out = pins.pin<jint>(deferred_count);
  if (count_out == nullptr) return JNI_FALSE;
  auto* materials = pins.pin<std::int8_t>(output);
  if (materials == nullptr) return JNI_FALSE;

  // The kernel counts in a local, so deferred_count is written only after success. On failure the
  // host's element keeps its old value, while the other outputs may be partly written.
  std::uint64_t count = 0;
  if (!backend::dispatch::aquifer_prepare_cell(
          density, total, pairs, packed, locations, levels, locations, types, global_fluid_level,
          global_fluid_type, min_grid_x, min_grid_y, min_grid_z, grid_size_x, grid_size_z, base_x,
          base_y, base_z, width, height, deferred, total, materials, count) ||
      count > total) {
    return JNI_FALSE;
  }
  // The count is at most 1,024 after the test above, so the cast is exact.
  count_out[0] = static_cast<jint>(count);
  return JNI_TRUE;
}

}  // namespace
}  // namespace VH_UNIT::jni::aquifer

extern "C" {

// JNI finds this function by its symbol name, built from the Java package, class and method, so a
// rename on either side must be made on both. The unused jclass marks the Java method as static.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_evaluate0(
    JNIEnv* env, jclass, jdoubleArray density_values, jdoubleArray barrier_values,
    jlongArray candidates, jintArray fluid_levels, jbyteArray fluid_types,
    jint global_fluid_level, jbyte global_fluid_type, jint base_y, jint cell_width,
    jint cell_height, jintArray deferred_indices, jint deferred_count, jbyteArray output) {
  return VH_UNIT::jni::aquifer::evaluate0(env, density_values, barrier_values, candidates,
                                          fluid_levels, fluid_types, global_fluid_level,
                                          global_fluid_type, base_y, cell_width, cell_height,
                                          deferred_indices, deferred_count, output);
}

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_locate0(
    JNIEnv* env, jclass, jdoubleArray density_values, jbyteArray global_materials,
    jlongArray candidates, jshortArray packed_locations, jint min_grid_x, jint min_grid_y,
    jint min_grid_z, jint grid_size_x, jint grid_size_z, jint base_x, jint base_y, jint base_z,
    jint cell_width, jint cell_height) {
  return VH_UNIT::jni::aquifer::locate0(env, density_values, global_materials, candidates,
                                        packed_locations, min_grid_x, min_grid_y, min_grid_z,
                                        grid_size_x, grid_size_z, base_x, base_y, base_z,
                                        cell_width, cell_height);
}

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_classify0(
    JNIEnv* env, jclass, jdoubleArray density_values, jbyteArray global_materials,
    jlongArray candidates, jintArray fluid_levels, jbyteArray fluid_types, jint base_y,
    jint cell_width, jint cell_height, jbyteArray output) {
  return VH_UNIT::jni::aquifer::classify0(env, density_values, global_materials, candidates,
                                          fluid_levels, fluid_types, base_y, cell_width,
                                          cell_height, output);
}

// Twelve of these arguments are plain jints in a row or nearly so, and the compiler will not
// notice two that are swapped; keep the order equal to the Java declaration and to prepare0.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0(
    JNIEnv* env, jclass, jdoubleArray density_values, jlongArray candidates,
    jshortArray packed_locations, jintArray fluid_levels, jbyteArray fluid_types,
    jint global_fluid_level, jbyte global_fluid_type, jint min_grid_x, jint min_grid_y,
    jint min_grid_z, jint grid_size_x, jint grid_size_z, jint base_x, jint base_y, jint base_z,
    jint cell_width, jint cell_height, jintArray deferred_indices, jintArray deferred_count,
    jbyteArray output) {
  return VH_UNIT::jni::aquifer::prepare0(
      env, density_values, candidates, packed_locations, fluid_levels, fluid_types,
      global_fluid_level, global_fluid_type, min_grid_x, min_grid_y, min_grid_z, grid_size_x,
      grid_size_z, base_x, base_y, base_z, cell_width, cell_height, deferred_indices,
      deferred_count, output);
}

}  // extern "C"
