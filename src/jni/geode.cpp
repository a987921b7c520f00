// The geode filter entry point: the box positions whose weighted closeness to up to 64 points,
// disturbed by normal noise, reaches a threshold. Every argument is checked before the kernel
// runs; the kernel writes the selected indices into this thread's positions buffer (the AVX2
// kernel through its output pointer), and exactly that many are copied to the host.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "backend/geode_dispatch.hpp"
#include "features/geode.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::geode {
namespace {

using vornhalite::features::geode::max_size;

constexpr jint max_octaves = 32;
constexpr jsize record_ints = 4;
constexpr jsize max_point_ints = 64 * record_ints;
constexpr std::int64_t box_end_limit = std::int64_t{1} << 31;

static_assert(max_size * max_size * max_size <= feature_output_capacity);

bool finite(double v) { return __builtin_isfinite(v); }

// The last position of the box, origin + size - 1, is still an int.
bool box_fits(jint origin, jint size) {
  return std::int64_t{origin} + std::int64_t{size} <= box_end_limit;
}

jint filter(JNIEnv* env, jlong first_address, jint first_count, jlong second_address,
            jint second_count, jdouble factor, jint x, jint y, jint z, jint size,
            jdouble multiplier, jdouble threshold, jintArray points_array,
            jintArray output_array) {
  if (first_address == 0 || second_address == 0) return -1;
  if (!in_range(first_count, 1, max_octaves) || !in_range(second_count, 1, max_octaves)) {
    return -1;
  }
  if (!in_range(size, 1, static_cast<jint>(max_size))) return -1;
  if (points_array == nullptr || output_array == nullptr) return -1;
  if (!finite(factor) || !finite(multiplier)) return -1;
  if (!finite(threshold) || !(threshold > 0.0)) return -1;
  if (!box_fits(x, size) || !box_fits(y, size) || !box_fits(z, size)) return -1;
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::GetIntArrayRegion,
                        &JNINativeInterface_::SetIntArrayRegion>(env);
  if (fn == nullptr) return -1;
  const jsize point_ints = fn->GetArrayLength(env, points_array);
  if (point_ints < record_ints || point_ints > max_point_ints || point_ints % record_ints != 0) {
    return -1;
  }
  const jsize total = size * size * size;
  if (fn->GetArrayLength(env, output_array) < total) return -1;

  std::int32_t points[max_point_ints];
  fn->GetIntArrayRegion(env, points_array, 0, point_ints, points);
  for (jsize i = record_ints - 1; i < point_ints; i += record_ints) {
    if (points[i] < 0) return -1;
  }

  std::int32_t* const positions = feature_output().positions;
  const std::size_t count = backend::geode_dispatch::candidates(
      as_bytes(first_address), static_cast<std::size_t>(first_count), as_bytes(second_address),
      static_cast<std::size_t>(second_count), factor, x, y, z, static_cast<std::size_t>(size),
      multiplier, threshold, points, static_cast<std::size_t>(point_ints), positions);
  if (count == 0) return 0;
  // At most size^3 <= 64,000 positions, so the count is an int and fits the output array.
  const jsize written = static_cast<jsize>(count);
  fn->SetIntArrayRegion(env, output_array, 0, written, positions);
  return written;
}

}  // namespace
}  // namespace VH_UNIT::jni::geode

extern "C" {

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeGeodeSampler_filter0(
    JNIEnv* env, jclass, jlong first_address, jint first_count, jlong second_address,
    jint second_count, jdouble factor, jint x, jint y, jint z, jint size, jdouble multiplier,
    jdouble threshold, jintArray points_array, jintArray output_array) {
  return VH_UNIT::jni::geode::filter(env, first_address, first_count, second_address,
                                     second_count, factor, x, y, z, size, multiplier, threshold,
                                     points_array, output_array);
}

}  // extern "C"
