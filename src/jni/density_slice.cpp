// The density slice and lattice entry points: NativeDensitySampler.evaluateSlice0 and
// evaluateLattice0, which check every argument in a fixed order, bind the program and input
// buffers, choose the kernel and copy exactly the staged count of values to the host.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "backend/dispatch.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::density {
namespace {

constexpr jint max_program_length = 262144;
constexpr std::uint32_t max_input_count = 128;
constexpr jint max_slice_count = 256;
constexpr jint max_lattice_width = 16;
constexpr jint max_lattice_height = 256;
// A full 16 x 16 layer leaves room for 5 heights, 1280 points in all; a narrower lattice can be
// taller, such as 2 x 2 x 256 = 1024.
constexpr std::int64_t max_lattice_count = 1280;

// Slices need no check of their own while their limit of 256 points stays below this count.
static_assert(max_lattice_count <= static_cast<std::int64_t>(density_output_capacity));

// Callers pass a sum formed in 64 bits, so a result outside the int range is seen here rather than
// wrapped.
bool fits_int(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The four JNI functions both entry points use.
const JNINativeInterface_* slice_functions(JNIEnv* env) {
  return checked_functions<&JNINativeInterface_::GetArrayLength,
                           &JNINativeInterface_::SetDoubleArrayRegion,
                           &JNINativeInterface_::GetDirectBufferAddress,
                           &JNINativeInterface_::GetDirectBufferCapacity>(env);
}

// The program buffer, the output length and the inputs, in this order; false at the first test
// that fails. `count` is the number of points.
bool bind(JNIEnv* env, const JNINativeInterface_* fn, jobject program_buffer, jint program_length,
          jobject input_buffer, jint input_count, jdoubleArray output, std::int64_t count,
          const std::uint8_t*& program, const double*& inputs, std::size_t& input_length) {
  // The capacity of a buffer that is not direct is -1, below the smallest accepted program_length.
  if (static_cast<std::int64_t>(fn->GetDirectBufferCapacity(env, program_buffer)) <
      std::int64_t{program_length}) {
    return false;
  }
  // Checked before the evaluation, so the final copy of count values cannot run past the array and
  // raise.
  if (static_cast<std::int64_t>(fn->GetArrayLength(env, output)) < count) return false;
  program = static_cast<const std::uint8_t*>(fn->GetDirectBufferAddress(env, program_buffer));
  if (program == nullptr) return false;
  // Both are set before the branch, so an input_count of 0 hands the kernel null and 0 rather than
  // the caller's uninitialised variables.
  inputs = nullptr;
  input_length = 0;
  if (input_count > 0) {
    if (input_buffer == nullptr) return false;
    // One double per input and point: 3 inputs over 20 points need 480 bytes and give an
    // input_length of 60. At the limits, 128 inputs over 1280 points need 1310720 bytes.
    const std::int64_t input_bytes = 8 * (std::int64_t{input_count} * count);
    if (static_cast<std::int64_t>(fn->GetDirectBufferCapacity(env, input_buffer)) < input_bytes) {
      return false;
    }
    inputs = static_cast<const double*>(fn->GetDirectBufferAddress(env, input_buffer));
    if (inputs == nullptr) return false;
    input_length = static_cast<std::size_t>(input_count) * static_cast<std::size_t>(count);
  }
  return true;
}

// The tail both entry points share, after their argument checks: the JNI functions, the bound
// buffers, `evaluate(program, inputs, input_length, staging)` into the staging buffer, and the
// copy of its `count` values to the host; false at the first step that fails.
template <class Evaluate>
bool bind_and_evaluate(JNIEnv* env, jobject program_buffer, jint program_length,
                       jobject input_buffer, jint input_count, jdoubleArray output,
                       std::int64_t count, Evaluate evaluate) {
  const JNINativeInterface_* fn = slice_functions(env);
  if (fn == nullptr) return false;
  // All three are assigned by the time bind returns true; after false, program may still be unset,
  // so none of them may be read.
  const std::uint8_t* program;
  const double* inputs;
  std::size_t input_length;
  if (!bind(env, fn, program_buffer, program_length, input_buffer, input_count, output, count,
            program, inputs, input_length)) {
    return false;
  }
  // This is the same per-thread buffer the cell entry points use. Both callers bound count by 1280
  // or less before they get here, so the values fit.
  double* staging = density_output().values;
  // Whatever a failed kernel left in staging stays there; the host array has not been touched at
  // this point.
  if (!evaluate(program, inputs, input_length, staging)) return false;
  fn->SetDoubleArrayRegion(env, output, 0, static_cast<jsize>(count), staging);
  return true;
}

bool evaluate_slice_jni(JNIEnv* env, jobject program_buffer, jint program_length,
                        jobject input_buffer, jint input_count, jint x, jint y, jint z, jint step,
                        jint count, jdoubleArray output) {
  // Argument ranges, tested together.
  const bool accepted = (program_buffer != nullptr) & (output != nullptr) &
                        in_range(program_length, 1, max_program_length) &
                        (as_unsigned(input_count) <= max_input_count) &
                        in_range(count, 1, max_slice_count) & (step >= 1);
  if (!accepted) return false;
  // The last y is y + (count - 1) * step: -64 with 256 points at step 8 ends at 1976. The product
  // is formed in 64 bits, so even a step of 2147483647 cannot overflow it.
  if (!fits_int(std::int64_t{y} + std::int64_t{count - 1} * step) || env == nullptr) return false;
  // The lambda captures by reference, which holds because bind_and_evaluate calls it before
  // returning and keeps no copy.
  return bind_and_evaluate(
      env, program_buffer, program_length, input_buffer, input_count, output, count,
      [&](const std::uint8_t* program, const double* inputs, std::size_t input_length,
          double* staging) {
        return backend::dispatch::density_slice(
            program, static_cast<std::size_t>(program_length), x, y, z, step,
            static_cast<std::size_t>(count), inputs, input_length, staging);
      });
}

bool evaluate_lattice_jni(JNIEnv* env, jobject program_buffer, jint program_length,
                          jobject input_buffer, jint input_count, jint x, jint y, jint z,
                          jint step_xz, jint step_y, jint width, jint height,
                          jdoubleArray output) {
  // The terms are all evaluated, as & does not short-circuit, and the unsigned compare also
  // refuses a negative input_count.
  const bool accepted = (program_buffer != nullptr) & (output != nullptr) &
                        in_range(program_length, 1, max_program_length) &
                        (as_unsigned(input_count) <= max_input_count) &
                        in_range(width, 1, max_lattice_width) &
                        in_range(height, 1, max_lattice_height) & (step_xz >= 1) & (step_y >= 1);
  if (!accepted) return false;
  // The side limits alone allow 16 x 16 x 256 = 65536 points, far more than the staging buffer
  // holds, so the product is bounded too, before any buffer size is derived from it.
  const std::int64_t count = std::int64_t{width} * width * height;
  if (count > max_lattice_count) return false;
  // The step is at least 1, so coordinates only grow and the low end needs no test. An x of
  // 2147483600 with width 4 and step 16 would end at 2147483648, one above the int maximum, and is
  // refused. The same holds for z.
  if (std::int64_t{x} + std::int64_t{width - 1} * step_xz > INT32_MAX) return false;
  if (std::int64_t{z} + std::int64_t{width - 1} * step_xz > INT32_MAX) return false;
  if (!fits_int(std::int64_t{y} + std::int64_t{height - 1} * step_y) || env == nullptr) {
    return false;
  }
  return bind_and_evaluate(
      env, program_buffer, program_length, input_buffer, input_count, output, count,
      [&](const std::uint8_t* program, const double* inputs, std::size_t input_length,
          double* staging) {
        // Width and height come before the two steps here, while the entry point takes the steps
        // first. All four are integers, so a swapped pair would still compile.
        return backend::dispatch::density_lattice(
            program, static_cast<std::size_t>(program_length), x, y, z,
            static_cast<std::size_t>(width), static_cast<std::size_t>(height), step_xz, step_y,
            inputs, input_length, staging);
      });
}

}  // namespace
}  // namespace VH_UNIT::jni::density

extern "C" {

// On JNI_FALSE the output array is as the host left it; on JNI_TRUE its first count entries are
// new and any beyond them are unchanged.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateSlice0(
    JNIEnv* env, jclass, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint x, jint y, jint z, jint step, jint count, jdoubleArray output) {
  return VH_UNIT::jni::density::evaluate_slice_jni(env, program_buffer, program_length,
                                                   input_buffer, input_count, x, y, z, step,
                                                   count, output)
             ? JNI_TRUE
             : JNI_FALSE;
}

// The number of values written is width x width x height, so the host must size output by that
// product and not by a single column.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateLattice0(
    JNIEnv* env, jclass, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint x, jint y, jint z, jint step_xz, jint step_y, jint width, jint height,
    jdoubleArray output) {
  return VH_UNIT::jni::density::evaluate_lattice_jni(env, program_buffer, program_length,
                                                     input_buffer, input_count, x, y, z, step_xz,
                                                     step_y, width, height, output)
             ? JNI_TRUE
             : JNI_FALSE;
}

}  // extern "C"
