// The density cell entry points: NativeDensitySampler.evaluate0 and evaluateWithInputs0, which
// check every argument, bind the program and input buffers, route the cell and copy the staged
// values to the host; and vornhalite_density_scalar, the plain portable cell export.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "backend/dispatch.hpp"
#include "density/cell.hpp"
#include "vornhalite/exports.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::density {
namespace {

constexpr jint max_program_length = 262144;
// The limits bound each side alone: 32 x 32 x 1 and 1 x 1 x 1024 both pass, while 32 x 32 x 2 =
// 2048 is stopped by max_cell_total.
constexpr jint max_cell_width = 32;
constexpr jint max_cell_height = 1024;
constexpr std::int64_t max_cell_total = 1024;
constexpr std::uint32_t max_input_count = 8192;

// The staging buffer holds 1280 values and a cell at most 1024; raising the cell limit past the
// buffer stops the build here instead of letting a kernel write beyond it.
static_assert(max_cell_total <= static_cast<std::int64_t>(density_output_capacity));

// The shared body of both Java entry points. Ranges come first, then the product, the JNI
// functions and the buffers, because the later steps rely on values the earlier ones have bounded.
// A false result leaves the host array unwritten.
bool evaluate_density_jni(JNIEnv* env, jobject program_buffer, jint program_length,
                          jobject input_buffer, jint input_count, jint base_x, jint base_y,
                          jint base_z, jint cell_width, jint cell_height, jdoubleArray output) {
  // Argument ranges, tested together.
  const bool accepted = (program_buffer != nullptr) & (output != nullptr) &
                        in_range(program_length, 1, max_program_length) &
                        in_range(cell_width, 1, max_cell_width) &
                        in_range(cell_height, 1, max_cell_height) &
                        (as_unsigned(input_count) <= max_input_count);
  if (!accepted) return false;
  // Computed in 64 bits after the range tests, so the largest product is 32 x 32 x 1024 = 1048576.
  // The null test of env follows here because the next statement is the first to need it.
  const std::int64_t total = std::int64_t{cell_width} * cell_width * cell_height;
  if (total < 1 || total > max_cell_total || env == nullptr) return false;
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::SetDoubleArrayRegion,
                        &JNINativeInterface_::GetDirectBufferAddress,
                        &JNINativeInterface_::GetDirectBufferCapacity>(env);
  if (fn == nullptr) return false;
  // A buffer that is not direct reports a capacity of -1, which fails here because program_length
  // is at least 1.
  if (static_cast<std::int64_t>(fn->GetDirectBufferCapacity(env, program_buffer)) <
      std::int64_t{program_length}) {
    return false;
  }
  if (static_cast<std::int64_t>(fn->GetArrayLength(env, output)) < total) return false;
  const auto* program = static_cast<const std::uint8_t*>(fn->GetDirectBufferAddress(env, program_buffer));
  if (program == nullptr) return false;
  const double* inputs = nullptr;
  std::size_t input_length = 0;
  if (input_count > 0) {
    if (input_buffer == nullptr) return false;
    // Each input supplies one double per block of the cell: 2 inputs for a 4 x 4 x 8 cell need 8 x
    // 2 x 128 = 2048 bytes and give an input_length of 256. The largest request, 8192 inputs for
    // 1024 blocks, is 67108864 bytes.
    const std::int64_t input_bytes = 8 * std::int64_t{input_count} * total;
    if (static_cast<std::int64_t>(fn->GetDirectBufferCapacity(env, input_buffer)) < input_bytes) {
      return false;
    }
    inputs = static_cast<const double*>(fn->GetDirectBufferAddress(env, input_buffer));
    if (inputs == nullptr) return false;
    input_length = static_cast<std::size_t>(input_count) * static_cast<std::size_t>(total);
  }
  // The per-thread buffer is shared with the slice and lattice entry points, so its values must be
  // copied out before this thread makes another density call.
  double* staging = density_output().values;
  if (!backend::dispatch::density_cell(
          program, static_cast<std::size_t>(program_length), base_x, base_y, base_z,
          static_cast<std::size_t>(cell_width), static_cast<std::size_t>(cell_height), inputs,
          input_length, staging)) {
    return false;
  }
  // Exactly total values are copied, since the rest of the staging buffer may hold results of an
  // earlier, larger call.
  fn->SetDoubleArrayRegion(env, output, 0, static_cast<jsize>(total), staging);
  return true;
}

}  // namespace

// Checks nothing but the shape: a width or height of 0 or above 1024, or a product above 1024, is
// refused with nothing written.
int density_scalar_entry(const std::uint8_t* program, std::size_t program_length,
                         std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                         std::size_t width, std::size_t height, double* output) {
  using vornhalite::density::cell::large_capacity;
  // The sides are tested before the product, so the multiplication runs on values of at most 1024
  // and cannot wrap.
  if (width == 0 || height == 0 || width > large_capacity || height > large_capacity ||
      width * width * height > large_capacity) {
    return 0;
  }
  // The evaluator is given output itself, with no staging, and the product as the room available
  // there, so the caller must provide at least that many doubles. Any result other than done
  // becomes 0.
  return VH_UNIT::density::program::evaluate_density_cell(
             program, program_length, base_x, base_y, base_z, width, height, output,
             width * width * height, nullptr, 0) == VH_UNIT::density::program::CellResult::done
             ? 1
             : 0;
}

}  // namespace VH_UNIT::jni::density

extern "C" {

// A cell on the portable path without inputs (every build): 1 when all width x width x height
// values were written to output in cell output order, 0 otherwise with output untouched; a width
// or height of 0 or above 1024 and a product above 1024 are refused (0).
int vornhalite_density_scalar(const std::uint8_t* program, std::size_t program_length,
                              std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                              std::size_t width, std::size_t height, double* output) {
  return VH_UNIT::jni::density::density_scalar_entry(program, program_length, base_x, base_y,
                                                     base_z, width, height, output);
}

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0(
    JNIEnv* env, jclass, jobject program_buffer, jint program_length, jint base_x, jint base_y,
    jint base_z, jint cell_width, jint cell_height, jdoubleArray output) {
  // A null buffer with a count of 0 skips the input checks, so the dispatcher receives null inputs
  // and a length of 0.
  return VH_UNIT::jni::density::evaluate_density_jni(env, program_buffer, program_length, nullptr,
                                                     0, base_x, base_y, base_z, cell_width,
                                                     cell_height, output)
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL
Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0(
    JNIEnv* env, jclass, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint base_x, jint base_y, jint base_z, jint cell_width, jint cell_height,
    jdoubleArray output) {
  return VH_UNIT::jni::density::evaluate_density_jni(env, program_buffer, program_length,
                                                     input_buffer, input_count, base_x, base_y,
                                                     base_z, cell_width, cell_height, output)
             ? JNI_TRUE
             : JNI_FALSE;
}

}  // extern "C"
