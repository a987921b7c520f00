#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "backend/noise_dispatch.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/noise.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::noise {
namespace {

inline constexpr std::uint32_t max_column_count = 256;
inline constexpr std::uint32_t max_octave_count = 32;

jboolean perlin_native_sampler_sample0(JNIEnv* env, jlong first_address, jint first_octaves,
                                       jlong second_address, jint second_octaves,
                                       jdouble value_factor, jdouble x, jdouble y, jdouble z,
                                       jdouble y_step, jint count, jdoubleArray output) {
  // One combined test; unsigned comparisons make negative counts fail the upper bounds.
  const bool accepted = (output != nullptr) & (first_address != 0) & (second_address != 0) &
                        (as_unsigned(count) - 1u < max_column_count) &
                        (as_unsigned(first_octaves) <= max_octave_count) &
                        (as_unsigned(second_octaves) <= max_octave_count) & (env != nullptr);
  if (!accepted) {
    return JNI_FALSE;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::SetDoubleArrayRegion>(env);
  if (fn == nullptr) {
    return JNI_FALSE;
  }
  if (fn->GetArrayLength(env, output) < count) {
    return JNI_FALSE;
  }
  double* values = noise_output().doubles;
  backend::noise_dispatch::normal_batch(
      as_bytes(first_address), static_cast<std::size_t>(first_octaves), as_bytes(second_address),
      static_cast<std::size_t>(second_octaves), value_factor, x, y, z, y_step,
      static_cast<std::size_t>(count), values);
  fn->SetDoubleArrayRegion(env, output, 0, count, values);
  return JNI_TRUE;
}

}  // namespace

vornhalite::backend::noise_dispatch::ColumnKernel column_kernel(double y_step) noexcept {
  return backend::noise_dispatch::column_kernel(
      backend::runtime::supports(backend::options::InstructionSet::avx2), y_step);
}

}  // namespace VH_UNIT::jni::noise

extern "C" {

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0(
    JNIEnv* env, jclass, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble y_step,
    jint count, jdoubleArray output) {
  return VH_UNIT::jni::noise::perlin_native_sampler_sample0(env, first_address, first_octaves,
                                                            second_address, second_octaves,
                                                            value_factor, x, y, z, y_step, count,
                                                            output);
}

}  // extern "C"
