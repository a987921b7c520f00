// Aquifer context entry points: a context block is built inside a host direct buffer and cells
// are prepared against it. Nothing is pinned: arrays are copied into and out of the per-thread
// scratch with the region functions, and a failed call writes no Java array. The context kernels
// exist only as AVX2 code; without AVX2 every entry point fails and nothing of the context unit
// is called.
#include <jni.h>

#include <cstdint>

#include "aquifer/avx2.hpp"
#include "aquifer/context.hpp"
#include "cpu_features/cpu_features.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::context {
namespace {

// This equals the length of the three arrays in ContextTable, so a count that passes it fits each
// staging copy.
constexpr jint max_locations = 4096;
constexpr jint max_cell_width = 32;
constexpr jint max_cell_height = 1024;
// The side limits alone allow far more blocks than the scratch holds, so the product needs its own
// bound. It equals the density, deferred and materials lengths of ContextCell, and half the length
// of the two candidate arrays, which hold two longs per block.
constexpr std::uint64_t max_cell_blocks = 1024;
constexpr jint coordinate_limit = 1073676287;

// A base at either limit plus the largest offset inside a cell, 1023, stays well inside the int
// range, so a coordinate derived that way cannot overflow.
bool within_limit(jint v) { return v >= -coordinate_limit && v <= coordinate_limit; }

// The cast turns negative bytes into 128 to 255, so they match none of the three values. The
// answer gates the solid-cell shortcut of prepare_context_result0; another type does not fail
// there, it goes on to the kernel.
bool valid_global_type(jbyte type) {
  const auto t = static_cast<std::uint8_t>(type);
  return t == 2 || t == 3 || t == 4;
}

// True when the low three bits are zero: 0x1008 passes, while 0x100c leaves 4 and fails. The null
// test also covers a buffer whose address JNI cannot give.
bool aligned_address(const void* address) {
  return address != nullptr && (reinterpret_cast<std::uintptr_t>(address) & 7u) == 0;
}

// Gives the size that create_context0 demands of its buffer for the same count. A result of 0
// means that the count is out of range or the machine lacks AVX2, so no context can be built.
jint context_bytes0(jint count) {
  if (!in_range(count, 1, max_locations)) return 0;
  if (vornhalite_has_avx2() == 0) return 0;
  return static_cast<jint>(vornhalite_aquifer_context_size(static_cast<std::uint64_t>(count)));
}

// Checks everything first, then stages the three arrays and lets the kernel build the block at the
// buffer's address. The length of locations sets the count; levels and types may be longer, and
// their extra entries are ignored.
jboolean create_context0(JNIEnv* env, jobject buffer, jshortArray locations, jintArray levels,
                         jbyteArray types, jint min_x, jint min_y, jint min_z, jint sx, jint sz) {
  if (vornhalite_has_avx2() == 0) return JNI_FALSE;
  if (env == nullptr || buffer == nullptr || locations == nullptr || levels == nullptr ||
      types == nullptr) {
    return JNI_FALSE;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::GetByteArrayRegion,
                        &JNINativeInterface_::GetShortArrayRegion,
                        &JNINativeInterface_::GetIntArrayRegion,
                        &JNINativeInterface_::GetDirectBufferAddress,
                        &JNINativeInterface_::GetDirectBufferCapacity>(env);
  if (fn == nullptr) return JNI_FALSE;
  const jint count = fn->GetArrayLength(env, locations);
  if (!in_range(count, 1, max_locations)) return JNI_FALSE;
  if (fn->GetArrayLength(env, levels) < count || fn->GetArrayLength(env, types) < count) {
    return JNI_FALSE;
  }
  const std::uint64_t size = vornhalite_aquifer_context_size(static_cast<std::uint64_t>(count));
  const jlong capacity = fn->GetDirectBufferCapacity(env, buffer);
  // A buffer that is not direct reports -1. The sign test must come before the cast, which would
  // turn -1 into a huge size that passes.
  if (capacity < 0 || static_cast<std::uint64_t>(capacity) < size) return JNI_FALSE;
  void* address = fn->GetDirectBufferAddress(env, buffer);
  if (!aligned_address(address)) return JNI_FALSE;

  // The table shares its memory with the cell of a preparation, so this overwrites what an earlier
  // call on the thread left there. The lengths checked above keep the three region copies from
  // raising.
  ContextTable& table = context_scratch().table;
  fn->GetShortArrayRegion(env, locations, 0, count, table.locations);
  fn->GetIntArrayRegion(env, levels, 0, count, table.levels);
  fn->GetByteArrayRegion(env, types, 0, count, table.types);
  return vornhalite_aquifer_context_init(address, static_cast<std::uint64_t>(capacity),
                                         table.locations, static_cast<std::uint64_t>(count),
                                         table.levels, table.types, min_x, min_y, min_z, sx,
                                         sz) != 0
             ? JNI_TRUE
             : JNI_FALSE;
}

// Returns -1 on failure, 0 when no block is deferred, or else the number of deferred blocks. In
// the last case the start of deferred holds their indices and their candidate pairs are written
// too. Every check and the kernel run before the first write to a host array.
jint prepare_context_result0(JNIEnv* env, jobject buffer, jdoubleArray density,
                             jlongArray candidates, jint global_level, jbyte global_type,
                             jint base_x, jint base_y, jint base_z, jint cell_width,
                             jint cell_height, jintArray deferred, jbyteArray output) {
  if (vornhalite_has_avx2() == 0) return -1;
  if (!in_range(cell_width, 1, max_cell_width) || !in_range(cell_height, 1, max_cell_height)) {
    return -1;
  }
  if (output == nullptr || buffer == nullptr || density == nullptr || candidates == nullptr ||
      deferred == nullptr) {
    return -1;
  }
  const auto width = static_cast<std::uint64_t>(cell_width);
  const auto height = static_cast<std::uint64_t>(cell_height);
  // The sides are already bounded, so the product is at most 32 x 32 x 1024 = 1048576 and cannot
  // wrap. A 16 x 16 x 4 cell gives 1024 and passes; one more layer gives 1280 and fails.
  const std::uint64_t total = width * width * height;
  if (total > max_cell_blocks) return -1;
  if (!within_limit(base_x) || !within_limit(base_y) || !within_limit(base_z)) return -1;
  if (env == nullptr) return -1;
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::GetLongArrayRegion,
                        &JNINativeInterface_::GetDoubleArrayRegion,
                        &JNINativeInterface_::SetByteArrayRegion,
                        &JNINativeInterface_::SetIntArrayRegion,
                        &JNINativeInterface_::SetLongArrayRegion,
                        &JNINativeInterface_::GetDirectBufferAddress,
                        &JNINativeInterface_::GetDirectBufferCapacity>(env);
  if (fn == nullptr) return -1;
  const auto blocks = static_cast<jint>(total);
  if (fn->GetArrayLength(env, density) < blocks ||
      fn->GetArrayLength(env, candidates) < 2 * blocks ||
      fn->GetArrayLength(env, deferred) < blocks || fn->GetArrayLength(env, output) < blocks) {
    return -1;
  }
  const jlong capacity = fn->GetDirectBufferCapacity(env, buffer);
  if (capacity < 0) return -1;
  const void* address = fn->GetDirectBufferAddress(env, buffer);
  if (!aligned_address(address)) return -1;
  // One reading of the header: what it validates bounds every read of the preparation below, so
  // a host that rewrites the block meanwhile changes results, never what memory is read.
  vornhalite::aquifer::AquiferContextView view;
  if (vornhalite_aquifer_context_view(address, static_cast<std::uint64_t>(capacity), &view) == 0) {
    return -1;
  }

  ContextCell& cell = context_scratch().cell;
  fn->GetDoubleArrayRegion(env, density, 0, blocks, cell.density);
  // The first density is tested before the full scan, so a cell that starts at or below zero, or
  // with NaN, skips it. When the shortcut holds, the materials are all 0 and the host's candidates
  // and deferred arrays stay as they were.
  if (valid_global_type(global_type) && cell.density[0] > 0 &&
      vornhalite_all_solid_avx2(cell.density, total) != 0) {
    __builtin_memset(cell.materials, 0, total);
    fn->SetByteArrayRegion(env, output, 0, blocks, cell.materials);
    return 0;
  }
  const std::uint64_t n = vornhalite_aquifer_context_prepare_view(
      &view, cell.density, cell.candidates, global_level, global_type, base_x, base_y, base_z,
      width, height, cell.deferred, cell.materials);
  // The count is unsigned, so this one test refuses any number the cell cannot hold and keeps the
  // loops below inside the scratch arrays.
  if (n > total) return -1;
  if (n == 0) {
    fn->SetByteArrayRegion(env, output, 0, blocks, cell.materials);
    return 0;
  }
  // The kernel lists distinct blocks of the cell; an index outside it would make a region call
  // raise, so it fails the call before anything is written.
  std::int32_t first = cell.deferred[0];
  std::int32_t last = first;
  // The list is not assumed to be sorted, so the smallest and the largest index are both searched
  // for: 7, 3, 5 gives first 3 and last 7.
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t d = cell.deferred[i];
    if (d < 0 || static_cast<std::uint64_t>(d) >= total) return -1;
    first = d < first ? d : first;
    last = d > last ? d : last;
  }
  const jint offset = 2 * first;
  if (n == 1) {
    fn->SetLongArrayRegion(env, candidates, offset, 2, cell.candidates + offset);
  } else {
    // The window from the first to the last deferred pair, read once and written back whole:
    // every pair inside it that is not deferred keeps the host's value.
    const jint span = 2 * (last - first) + 2;
    // With first 3 and last 7 the window starts at long 6 and spans 10 longs, up to 15. Without
    // this read, the undeferred blocks 4 and 6 would receive leftovers from the scratch.
    fn->GetLongArrayRegion(env, candidates, offset, span, cell.current_candidates);
    for (std::uint64_t i = 0; i < n; ++i) {
      // In that example block 5 is read at long 10 of the kernel's candidates and lands at 10 - 6
      // = 4 in the window.
      const jint source = 2 * cell.deferred[i];
      const jint target = source - offset;
      cell.current_candidates[target] = cell.candidates[source];
      cell.current_candidates[target + 1] = cell.candidates[source + 1];
    }
    fn->SetLongArrayRegion(env, candidates, offset, span, cell.current_candidates);
  }
  const auto count = static_cast<jint>(n);
  // Entries of the host array past count keep their old values, so the caller must read no further
  // than the returned count.
  fn->SetIntArrayRegion(env, deferred, 0, count, cell.deferred);
  fn->SetByteArrayRegion(env, output, 0, blocks, cell.materials);
  return count;
}

}  // namespace
}  // namespace VH_UNIT::jni::context

extern "C" {

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0(
    JNIEnv*, jclass, jint count) {
  return VH_UNIT::jni::context::context_bytes0(count);
}

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0(
    JNIEnv* env, jclass, jobject buffer, jshortArray locations, jintArray levels, jbyteArray types,
    jint min_x, jint min_y, jint min_z, jint sx, jint sz) {
  return VH_UNIT::jni::context::create_context0(env, buffer, locations, levels, types, min_x,
                                                min_y, min_z, sx, sz);
}

JNIEXPORT jint JNICALL
Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
    JNIEnv* env, jclass, jobject buffer, jdoubleArray density, jlongArray candidates,
    jint global_level, jbyte global_type, jint base_x, jint base_y, jint base_z, jint cell_width,
    jint cell_height, jintArray deferred, jbyteArray output) {
  return VH_UNIT::jni::context::prepare_context_result0(env, buffer, density, candidates,
                                                        global_level, global_type, base_x, base_y,
                                                        base_z, cell_width, cell_height, deferred,
                                                        output);
}

}  // extern "C"
