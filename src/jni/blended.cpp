/*
 * Samples a blended noise grid for the host. The request is checked first, then the dispatched
 * kernel fills the unit's own output buffer, and one JNI call copies the result into the Java
 * array. No array is pinned, and a rejected request leaves the output unchanged.
 */
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "backend/dispatch.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/grid_size.hpp"
#include "jni/support.hpp"
#include "noise/types.hpp"

namespace VH_UNIT::jni::noise {
namespace {

// Limit for each axis alone. It keeps the product at or below 256 x 256 x 256 = 16,777,216, well
// inside 32 bits.
inline constexpr jint max_blended_axis = 256;

jboolean blended_native_sampler_sample_grid0(JNIEnv* env, jlong min_address, jlong max_address,
                                             jlong main_address, jdouble xz_multiplier,
                                             jdouble y_multiplier, jdouble xz_factor,
                                             jdouble y_factor, jdouble smear_scale_multiplier,
                                             jint base_x, jint base_y, jint base_z, jint step_x,
                                             jint step_y, jint step_z, jint x_count, jint y_count,
                                             jint z_count, jdoubleArray output) {
  // One combined test; the size rule below rejects zero and negative counts.
  const bool accepted = (output != nullptr) & (min_address != 0) & (max_address != 0) &
                        (main_address != 0) & (x_count <= max_blended_axis) &
                        (y_count <= max_blended_axis) & (z_count <= max_blended_axis);
  if (!accepted) {
    return JNI_FALSE;
  }
  // Zero stands for a rejected size, so it never reaches the kernel as an empty grid.
  const std::uint32_t total = grid_size(x_count, y_count, z_count);
  if (total == 0) {
    return JNI_FALSE;
  }
  // Resolved before the sampling, so that a failure here costs no kernel run.
  const JNINativeInterface_* fn = output_functions<&JNINativeInterface_::SetDoubleArrayRegion>(
      env, output, static_cast<jsize>(total));
  if (fn == nullptr) {
    return JNI_FALSE;
  }
  // The initialiser is positional: the order must follow the fields of BlendedNoiseConfig.
  const vornhalite::noise::types::BlendedNoiseConfig config{
      xz_multiplier, y_multiplier, xz_factor, y_factor, smear_scale_multiplier};
  // This buffer is reused by later calls, so its values must be copied out before returning.
  double* values = noise_output().doubles;
  backend::dispatch::blended_grid(
      as_bytes(min_address), as_bytes(max_address), as_bytes(main_address), &config, base_x,
      base_y, base_z, step_x, step_y, step_z, static_cast<std::size_t>(x_count),
      static_cast<std::size_t>(y_count), static_cast<std::size_t>(z_count), values);
  // Copies exactly total values from element 0; a longer array keeps its tail.
  fn->SetDoubleArrayRegion(env, output, 0, static_cast<jsize>(total), values);
  return JNI_TRUE;
}

}  // namespace
}  // namespace VH_UNIT::jni::noise

extern "C" {

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_BlendedNativeSampler_sampleGrid0(
    JNIEnv* env, jclass, jlong min_address, jlong max_address, jlong main_address,
    jdouble xz_multiplier, jdouble y_multiplier, jdouble xz_factor, jdouble y_factor,
    jdouble smear_scale_multiplier, jint base_x, jint base_y, jint base_z, jint step_x,
    jint step_y, jint step_z, jint x_count, jint y_count, jint z_count, jdoubleArray output) {
  return VH_UNIT::jni::noise::blended_native_sampler_sample_grid0(
      env, min_address, max_address, main_address, xz_multiplier, y_multiplier, xz_factor,
      y_factor, smear_scale_multiplier, base_x, base_y, base_z, step_x, step_y, step_z, x_count,
      y_count, z_count, output);
}

}  // extern "C"
