#include <jni.h>

#include "backend/dispatch.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::runtime {
namespace {

jint vornhalite_natives_capabilities0() {
  return backend::dispatch::avx2() ? 1 : 0;
}

jlong surface_native_sampler_address0(JNIEnv* env, jobject buffer) {
  // A null buffer has no address, and the JVM may not be handed a null reference.
  if (buffer == nullptr) {
    return 0;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetDirectBufferAddress>(env);
  if (fn == nullptr) {
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(fn->GetDirectBufferAddress(env, buffer)));
}

}  // namespace
}  // namespace VH_UNIT::jni::runtime

extern "C" {

// The host binds every entry point by its export name, so nothing is registered here.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_8; }

// Needs no JNI function and answers even without an environment.
JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_VornhaliteNatives_capabilities0(JNIEnv*,
                                                                                       jclass) {
  return VH_UNIT::jni::runtime::vornhalite_natives_capabilities0();
}

JNIEXPORT jlong JNICALL Java_net_tov_vornhalite_natives_NativeSurfaceSampler_address0(
    JNIEnv* env, jclass, jobject buffer) {
  return VH_UNIT::jni::runtime::surface_native_sampler_address0(env, buffer);
}

JNIEXPORT jlong JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0(
    JNIEnv* env, jclass, jobject buffer) {
  return VH_UNIT::jni::runtime::surface_native_sampler_address0(env, buffer);
}

}  // extern "C"
