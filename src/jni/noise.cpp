/*
 * Serves the Perlin noise requests from Java: one run of samples stepped along y, and three kinds
 * of 3D grid. A request is validated first, then a dispatched kernel fills this thread's staging
 * buffer, and the finished samples are copied into the Java array in one call. The grid variants
 * share their checks and copy through sample_grid and supply only a kernel as a lambda. The order
 * matters: the casts to unsigned sizes and the fixed staging capacity rely on the checks having
 * passed, and the next noise request on the same thread reuses the buffer.
 */
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "backend/dispatch.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/grid_size.hpp"
#include "jni/noise.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::noise {
namespace {

// Well under the 4096 samples the staging buffer holds, so an accepted count always fits.
inline constexpr std::uint32_t max_column_count = 256;
// An inclusive limit for each of the two lists. Zero octaves is accepted by the tests here.
inline constexpr std::uint32_t max_octave_count = 32;

// Samples count points with x and z fixed and y advancing by y_step. The count test subtracts 1
// first, so 0 wraps to 4294967295 and fails, while 256 becomes 255 and passes.
jboolean perlin_native_sampler_sample0(JNIEnv* env, jlong first_address, jint first_octaves,
                                       jlong second_address, jint second_octaves,
                                       jdouble value_factor, jdouble x, jdouble y, jdouble z,
                                       jdouble y_step, jint count, jdoubleArray output) {
  // One combined test; unsigned comparisons make negative counts fail the upper bounds.
  const bool accepted = (output != nullptr) & (first_address != 0) & (second_address != 0) &
                        (as_unsigned(count) - 1u < max_column_count) &
                        (as_unsigned(first_octaves) <= max_octave_count) &
                        (as_unsigned(second_octaves) <= max_octave_count) & (env != nullptr);
  // The operands above are plain comparisons that follow no pointer, which is why they can be
  // joined with & and evaluated together even when env or output is null.
  if (!accepted) {
    return JNI_FALSE;
  }
  // SetDoubleArrayRegion raises a Java exception if the range overruns the array, so the output is
  // checked against count before any sampling is done.
  const JNINativeInterface_* fn =
      output_functions<&JNINativeInterface_::SetDoubleArrayRegion>(env, output, count);
  if (fn == nullptr) {
    return JNI_FALSE;
  }
  // Staging memory belongs to the thread, so it needs no allocation or lock, but its contents last
  // only until the next noise request on that thread.
  double* values = noise_output().doubles;
  backend::dispatch::normal_batch(
      as_bytes(first_address), static_cast<std::size_t>(first_octaves), as_bytes(second_address),
      static_cast<std::size_t>(second_octaves), value_factor, x, y, z, y_step,
      static_cast<std::size_t>(count), values);
  // Copies count elements starting at index 0; a longer Java array keeps its remaining elements.
  fn->SetDoubleArrayRegion(env, output, 0, count, values);
  return JNI_TRUE;
}

// The checks the three grid entry points share, before any JNI call: the lists, the grid size, the
// environment and the table entries the call will use. Returns the number of samples, or 0 when
// the request is rejected (and `fn` is then unset).
template <auto SetRegion>
std::uint32_t checked_grid(JNIEnv* env, jlong first_address, jint first_octaves,
                           jlong second_address, jint second_octaves, jint x_count, jint y_count,
                           jint z_count, jarray output, const JNINativeInterface_*& fn) {
  // Neither the counts nor env are tested here: grid_size covers the counts and output_functions
  // the environment.
  const bool accepted = (output != nullptr) & (first_address != 0) & (second_address != 0) &
                        (as_unsigned(first_octaves) <= max_octave_count) &
                        (as_unsigned(second_octaves) <= max_octave_count);
  if (!accepted) {
    return 0;
  }
  // An accepted grid has at least one sample, so 0 is free to mean rejection. For example 32 x 16
  // x 8 gives 4096 and passes, while 64 x 64 x 2 gives 8192 and returns 0.
  const std::uint32_t total = grid_size(x_count, y_count, z_count);
  if (total == 0) {
    return 0;
  }
  // Signed: the array must hold every sample.
  fn = output_functions<SetRegion>(env, output, static_cast<jsize>(total));
  if (fn == nullptr) {
    return 0;
  }
  return total;
}

// The arguments of a grid request in kernel form.
struct GridArguments {
  // A view of memory owned by the caller, rebuilt from the jlong address; nothing here copies or
  // frees it.
  const std::uint8_t* first;
  std::size_t first_count;
  const std::uint8_t* second;
  std::size_t second_count;
  // After checked_grid, each is at least 1 and their product is at most 4096, so a kernel's output
  // fits the staging buffer.
  std::size_t x_count, y_count, z_count;
};

// Call only after checked_grid has accepted the request. A negative jint would turn into a huge
// std::size_t here: -1 becomes 18446744073709551615 on a 64-bit target.
inline GridArguments grid_arguments(jlong first_address, jint first_octaves, jlong second_address,
                                    jint second_octaves, jint x_count, jint y_count,
                                    jint z_count) {
  // Initialised by position, so the order must follow the struct's members. The two lists have the
  // same types, and swapping them would still compile.
  return {as_bytes(first_address),       static_cast<std::size_t>(first_octaves),
          as_bytes(second_address),      static_cast<std::size_t>(second_octaves),
          static_cast<std::size_t>(x_count), static_cast<std::size_t>(y_count),
          static_cast<std::size_t>(z_count)};
}

// A grid request: the shared checks, then `kernel`, which writes the staging buffer and returns it,
// and the copy of exactly the grid's samples. A rejected request runs no kernel and writes nothing.
template <auto SetRegion, class Array, class Kernel>
jboolean sample_grid(JNIEnv* env, jlong first_address, jint first_octaves, jlong second_address,
                     jint second_octaves, jint x_count, jint y_count, jint z_count, Array output,
                     Kernel kernel) {
  const JNINativeInterface_* fn = nullptr;
  const std::uint32_t total =
      checked_grid<SetRegion>(env, first_address, first_octaves, second_address, second_octaves,
                              x_count, y_count, z_count, output, fn);
  if (total == 0) {
    return JNI_FALSE;
  }
  // The pointer type comes from the kernel and must suit SetRegion: const double* for the double
  // setter, const float* for the float one. A mismatch fails to compile.
  const auto* values = kernel(grid_arguments(first_address, first_octaves, second_address,
                                             second_octaves, x_count, y_count, z_count));
  (fn->*SetRegion)(env, output, 0, static_cast<jsize>(total), values);
  return JNI_TRUE;
}

// The lambda captures the coordinates, steps and factor by reference. That is sound because
// sample_grid runs it before returning and does not keep it.
jboolean perlin_native_sampler_sample_grid0(JNIEnv* env, jlong first_address, jint first_octaves,
                                            jlong second_address, jint second_octaves,
                                            jdouble value_factor, jdouble x, jdouble y, jdouble z,
                                            jdouble x_step, jdouble y_step, jdouble z_step,
                                            jint x_count, jint y_count, jint z_count,
                                            jdoubleArray output) {
  return sample_grid<&JNINativeInterface_::SetDoubleArrayRegion>(
      env, first_address, first_octaves, second_address, second_octaves, x_count, y_count,
      z_count, output, [&](const GridArguments& a) {
        double* values = noise_output().doubles;
        backend::dispatch::normal_grid(a.first, a.first_count, a.second, a.second_count,
                                             value_factor, x, y, z, x_step, y_step, z_step,
                                             a.x_count, a.y_count, a.z_count, values);
        return values;
      });
}

// Differs from the grid function above only in the kernel it dispatches to; checks, staging and
// copy are the same.
jboolean perlin_native_sampler_sample_approximate_grid0(
    JNIEnv* env, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble x_step,
    jdouble y_step, jdouble z_step, jint x_count, jint y_count, jint z_count,
    jdoubleArray output) {
  return sample_grid<&JNINativeInterface_::SetDoubleArrayRegion>(
      env, first_address, first_octaves, second_address, second_octaves, x_count, y_count,
      z_count, output, [&](const GridArguments& a) {
        double* values = noise_output().doubles;
        backend::dispatch::approximate_grid(a.first, a.first_count, a.second,
                                                  a.second_count, value_factor, x, y, z, x_step,
                                                  y_step, z_step, a.x_count, a.y_count,
                                                  a.z_count, values);
        return values;
      });
}

// The setter, the staging member and the kernel all switch to float together, so samples go to the
// Java array without a conversion from double.
jboolean perlin_native_sampler_sample_approximate_grid_float0(
    JNIEnv* env, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble x_step,
    jdouble y_step, jdouble z_step, jint x_count, jint y_count, jint z_count,
    jfloatArray output) {
  return sample_grid<&JNINativeInterface_::SetFloatArrayRegion>(
      env, first_address, first_octaves, second_address, second_octaves, x_count, y_count,
      z_count, output, [&](const GridArguments& a) {
        float* values = noise_output().floats;
        backend::dispatch::approximate_grid_f32(a.first, a.first_count, a.second,
                                                      a.second_count, value_factor, x, y, z,
                                                      x_step, y_step, z_step, a.x_count,
                                                      a.y_count, a.z_count, values);
        return values;
      });
}

}  // namespace

// Sits outside the unnamed namespace because noise.hpp declares it for tests, which need external
// linkage. It asks the dispatcher with the processor's AVX2 state and y_step and samples nothing.
vornhalite::backend::dispatch::ColumnKernel column_kernel(double y_step) noexcept {
  return backend::dispatch::column_kernel(backend::dispatch::avx2(), y_step);
}

}  // namespace VH_UNIT::jni::noise

extern "C" {

// Drops the unused jclass and forwards; the implementation has internal linkage, so this wrapper
// is the symbol Java binds to.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0(
    JNIEnv* env, jclass, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble y_step,
    jint count, jdoubleArray output) {
  return VH_UNIT::jni::noise::perlin_native_sampler_sample0(env, first_address, first_octaves,
                                                            second_address, second_octaves,
                                                            value_factor, x, y, z, y_step, count,
                                                            output);
}

// Parameters common to the three grid wrappers. The output array is left out because its element
// type varies, and each wrapper appends its own.
#define VH_GRID_PARAMETERS                                                                 \
  JNIEnv *env, jclass, jlong first_address, jint first_octaves, jlong second_address,    \
      jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z,         \
      jdouble x_step, jdouble y_step, jdouble z_step, jint x_count, jint y_count,         \
      jint z_count
// Expands to the parameter names of VH_GRID_PARAMETERS, so both macros must change together and
// keep the order the implementations expect. Swapped neighbours of equal type, such as x_step and
// y_step, would compile silently.
#define VH_GRID_ARGUMENTS                                                                   \
  env, first_address, first_octaves, second_address, second_octaves, value_factor, x, y, z, \
      x_step, y_step, z_step, x_count, y_count, z_count

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0(
    VH_GRID_PARAMETERS, jdoubleArray output) {
  return VH_UNIT::jni::noise::perlin_native_sampler_sample_grid0(VH_GRID_ARGUMENTS, output);
}

JNIEXPORT jboolean JNICALL
Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGrid0(VH_GRID_PARAMETERS,
                                                                           jdoubleArray output) {
  return VH_UNIT::jni::noise::perlin_native_sampler_sample_approximate_grid0(VH_GRID_ARGUMENTS,
                                                                             output);
}

// The one wrapper here that appends a jfloatArray; passing it to a double implementation would not
// compile in C++, where the JNI array types are distinct classes.
JNIEXPORT jboolean JNICALL
Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGridFloat0(
    VH_GRID_PARAMETERS, jfloatArray output) {
  return VH_UNIT::jni::noise::perlin_native_sampler_sample_approximate_grid_float0(
      VH_GRID_ARGUMENTS, output);
}

#undef VH_GRID_PARAMETERS
#undef VH_GRID_ARGUMENTS

}  // extern "C"
