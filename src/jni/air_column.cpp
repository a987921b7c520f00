// NativeDensitySampler.firstAirCell0: from which cell of a column upward the column counts as air,
// decided from the host's corner densities alone (the program is never evaluated). Only the fused
// terrain program with c4 <= 0 and terrain_scale > 0 qualifies; any other request, and every
// rejected argument, answers `count` (no cell counts as air) without a further JNI call.
#include <jni.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "density/air_column.hpp"
#include "density/shapes.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::air_column {
namespace {

namespace scan = density::air_column;
constexpr jint program_bytes = static_cast<jint>(vornhalite::density::shapes::fused_terrain_length);

jint first_air_cell(JNIEnv* env, jobject bytecode, jint length, jdoubleArray left_near,
                    jdoubleArray left_far, jdoubleArray right_near, jdoubleArray right_far,
                    jint first_dry, jint count) {
  if (!(length == program_bytes && bytecode != nullptr && first_dry >= 0 && first_dry < count &&
        count != INT_MAX && env != nullptr)) {
    return count;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::GetDoubleArrayRegion,
                        &JNINativeInterface_::GetDirectBufferAddress,
                        &JNINativeInterface_::GetDirectBufferCapacity>(env);
  if (fn == nullptr) {
    return count;
  }
  // A buffer that is not direct reports -1 and fails here.
  if (fn->GetDirectBufferCapacity(env, bytecode) < static_cast<jlong>(program_bytes)) {
    return count;
  }
  const auto* program = static_cast<const std::uint8_t*>(fn->GetDirectBufferAddress(env, bytecode));
  if (program == nullptr || !scan::supports_terrain_bounds(program)) {
    return count;
  }
  jdoubleArray arrays[4] = {left_near, left_far, right_near, right_far};
  for (jdoubleArray a : arrays) {
    // Planes 0..count: count + 1 values, compared as signed ints (count < INT_MAX here).
    if (a == nullptr || !(fn->GetArrayLength(env, a) > count)) {
      return count;
    }
  }

  double planes[4][scan::chunk_planes];
  jint top = count;
  while (top > first_dry) {
    const jint start = top - 64 > first_dry ? top - 64 : first_dry;
    const jint read = top - start + 1;
    for (int k = 0; k < 4; ++k) {
      fn->GetDoubleArrayRegion(env, arrays[k], start, read, planes[k]);
    }
    const std::int64_t found =
        scan::first_air_cell(planes[0], planes[1], planes[2], planes[3], start,
                             static_cast<std::size_t>(read));
    if (found >= 0) {
      return static_cast<jint>(found);
    }
    top = start;
  }
  return first_dry;
}

}  // namespace
}  // namespace VH_UNIT::jni::air_column

extern "C" {

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0(
    JNIEnv* env, jclass, jobject bytecode, jint length, jdoubleArray left_near,
    jdoubleArray left_far, jdoubleArray right_near, jdoubleArray right_far, jint first_dry,
    jint count) {
  return VH_UNIT::jni::air_column::first_air_cell(env, bytecode, length, left_near, left_far,
                                                  right_near, right_far, first_dry, count);
}

}  // extern "C"
