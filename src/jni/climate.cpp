// The climate batch sampler: two shift noises displace a horizontal position, then each output
// noise of the plan is sampled at its own scale of the displaced position. The plan is a direct
// buffer of 40-byte records (shift x, shift z, then one per output value); every noise is a
// normal noise in the separate-sums form. There is no AVX2 form: one position costs a handful of
// point samples, and the portable path serves every machine.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"

namespace VH_UNIT::jni::climate {

// One record of a plan, decoded. The octave lists behind the addresses are the host's; only the
// record's own fields are checked.
struct Noise {
  const std::uint8_t* first;
  const std::uint8_t* second;
  std::size_t first_count;
  std::size_t second_count;
  double factor;
  double scale;
};

namespace {

constexpr std::size_t record_bytes = 40;
constexpr std::size_t shift_records = 2;
constexpr jint min_outputs = 2;
constexpr jint max_outputs = 6;
// A larger displacement means a broken shift noise, not a climate the host can use.
constexpr double max_shift = 4096.0;

bool is_finite(double v) { return __builtin_isfinite(v); }

// Fills `noise` from the record at `bytes` (any alignment); false when a field breaks its rule:
// a zero address, an octave count above the list limit, a factor or scale that is not finite.
bool decode(const std::uint8_t* bytes, Noise& noise) {
  const std::uint64_t first = core::math::read_u64(bytes);
  const std::uint64_t second = core::math::read_u64(bytes + 8);
  if (first == 0 || second == 0) {
    return false;
  }
  const std::uint32_t first_count = core::math::read_u32(bytes + 16);
  const std::uint32_t second_count = core::math::read_u32(bytes + 20);
  constexpr std::size_t max_count = vornhalite::noise::max_octaves;
  if (first_count > max_count || second_count > max_count) {
    return false;
  }
  const double factor = core::math::read_f64(bytes + 24);
  if (!is_finite(factor)) {
    return false;
  }
  const double scale = core::math::read_f64(bytes + 32);
  if (!is_finite(scale)) {
    return false;
  }
  noise.first = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(first));
  noise.second = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(second));
  noise.first_count = first_count;
  noise.second_count = second_count;
  noise.factor = factor;
  noise.scale = scale;
  return true;
}

double sample(const Noise& noise, double x, double y, double z) {
  return noise::scalar::normal_noise_value(noise.first, noise.first_count, noise.second,
                                           noise.second_count, noise.factor, x, y, z);
}

jboolean sample_batch(JNIEnv* env, jobject plan, jint x, jint z, jdoubleArray output) {
  if (plan == nullptr || output == nullptr) {
    return JNI_FALSE;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::GetDirectBufferCapacity,
                        &JNINativeInterface_::GetDirectBufferAddress,
                        &JNINativeInterface_::SetDoubleArrayRegion>(env);
  if (fn == nullptr) {
    return JNI_FALSE;
  }
  const jsize count = fn->GetArrayLength(env, output);
  if (!in_range(count, min_outputs, max_outputs)) {
    return JNI_FALSE;
  }
  // Exactly the records the output needs: a longer plan is as wrong as a shorter one. A buffer
  // that is not direct reports -1 and fails here.
  const jlong expected =
      static_cast<jlong>(record_bytes * (shift_records + static_cast<std::size_t>(count)));
  if (fn->GetDirectBufferCapacity(env, plan) != expected) {
    return JNI_FALSE;
  }
  const std::uint8_t* bytes =
      static_cast<const std::uint8_t*>(fn->GetDirectBufferAddress(env, plan));
  if (bytes == nullptr) {
    return JNI_FALSE;
  }

  Noise shift_x;
  Noise shift_z;
  if (!decode(bytes, shift_x) || !decode(bytes + record_bytes, shift_z)) {
    return JNI_FALSE;
  }
  const double px = static_cast<double>(x);
  const double pz = static_cast<double>(z);
  const double dx = sample(shift_x, px * 0.25, 0.0, pz * 0.25) * 4.0;
  // The z shift takes the z quarter first and the x quarter second.
  const double dz = sample(shift_z, pz * 0.25, px * 0.25, 0.0) * 4.0;
  // The negated form also rejects NaN.
  if (!(__builtin_fabs(dx) <= max_shift) || !(__builtin_fabs(dz) <= max_shift)) {
    return JNI_FALSE;
  }

  // Staged on the stack; nothing reaches the array unless every value is good.
  double values[max_outputs];
  for (jsize i = 0; i < count; ++i) {
    Noise noise;
    if (!decode(bytes + record_bytes * (shift_records + static_cast<std::size_t>(i)), noise)) {
      return JNI_FALSE;
    }
    const double sx = (noise.scale * px) + dx;
    const double sz = (noise.scale * pz) + dz;
    const double v = sample(noise, sx, 0.0, sz);
    if (!is_finite(v)) {
      return JNI_FALSE;
    }
    values[i] = v;
  }
  fn->SetDoubleArrayRegion(env, output, 0, count, values);
  return JNI_TRUE;
}

}  // namespace
}  // namespace VH_UNIT::jni::climate

extern "C" {

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeClimateSampler_sampleBatch0(
    JNIEnv* env, jclass, jobject plan, jint x, jint z, jdoubleArray output) {
  return VH_UNIT::jni::climate::sample_batch(env, plan, x, z, output);
}

}  // extern "C"
