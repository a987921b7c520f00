/*
 * Checks a request for a preliminary surface level, binds the host's program and optional input
 * buffers, and returns the dispatcher's answer unchanged. Each failed check yields INT_MIN. The
 * range tests come before the first JNI call, so a bad number is refused without touching a
 * buffer. Both buffers are passed on by address rather than copied here.
 */
#include <jni.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "backend/density_dispatch.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::density {
namespace {

inline constexpr jint max_program_length = 262144;
inline constexpr std::uint32_t max_input_pairs = 128;
inline constexpr std::uint32_t max_cache_slots = 1024;
inline constexpr std::int64_t max_level_span = 65536;

jint preliminary_surface_level0(JNIEnv* env, jobject program_buffer, jint program_length,
                                jobject input_buffer, jint input_count, jint cache_count, jint x,
                                jint z, jint min_y, jint max_y, jint step) {
  // The single & evaluates all terms, which works because none depends on another. The unsigned
  // compare refuses negative counts as well as large ones: -1 becomes 4294967295. INT_MIN is
  // barred as min_y because it already stands for failure.
  const bool accepted = (program_buffer != nullptr) &
                        in_range(program_length, 1, max_program_length) &
                        (as_unsigned(input_count) <= max_input_pairs) &
                        (as_unsigned(cache_count) <= max_cache_slots) & (step >= 1) &
                        (min_y != INT_MIN) & (max_y >= min_y);
  if (!accepted) {
    return INT_MIN;
  }
  // The span is taken in 64 bits, since 2000000000 - (-2000000000), for example, does not fit an
  // int.
  if (static_cast<std::int64_t>(max_y) - static_cast<std::int64_t>(min_y) > max_level_span ||
      env == nullptr) {
    return INT_MIN;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetDirectBufferAddress,
                        &JNINativeInterface_::GetDirectBufferCapacity>(env);
  if (fn == nullptr) {
    return INT_MIN;
  }
  if (fn->GetDirectBufferCapacity(env, program_buffer) < static_cast<jlong>(program_length)) {
    return INT_MIN;
  }
  const auto* program =
      static_cast<const std::uint8_t*>(fn->GetDirectBufferAddress(env, program_buffer));
  if (program == nullptr) {
    return INT_MIN;
  }
  const double* inputs = nullptr;
  std::size_t input_length = 0;
  if (input_count > 0) {
    if (input_buffer == nullptr) {
      return INT_MIN;
    }
    // Each pair is two doubles, 16 bytes: an input_count of 3 needs 48 bytes and gives an
    // input_length of 6. With a count of 0 the input buffer is not looked at and may be null.
    if (fn->GetDirectBufferCapacity(env, input_buffer) < 16 * static_cast<jlong>(input_count)) {
      return INT_MIN;
    }
    inputs = static_cast<const double*>(fn->GetDirectBufferAddress(env, input_buffer));
    if (inputs == nullptr) {
      return INT_MIN;
    }
    input_length = 2 * static_cast<std::size_t>(input_count);
  }
  return backend::density_dispatch::preliminary_surface_level(
      program, static_cast<std::size_t>(program_length), inputs, input_length,
      static_cast<std::size_t>(cache_count), x, z, min_y, max_y, step);
}

}  // namespace
}  // namespace VH_UNIT::jni::density

extern "C" {

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_preliminarySurfaceLevel0(
    JNIEnv* env, jclass, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint cache_count, jint x, jint z, jint min_y, jint max_y, jint step) {
  return VH_UNIT::jni::density::preliminary_surface_level0(env, program_buffer, program_length,
                                                           input_buffer, input_count, cache_count,
                                                           x, z, min_y, max_y, step);
}

}  // extern "C"
