#pragma once
// Conventions shared by the JNI entry points: a call uses the JNI function table only after all
// argument tests that need no JNI call have passed, and only when the environment and every entry
// of the table it will use are present.
#include <jni.h>

#include <cstdint>

#include "backend/unit.hpp"

namespace VH_UNIT::jni {

// The function table of `env` when `env` is non-null and each listed entry is non-null, else null.
// Entries are given as pointers to members of JNINativeInterface_, e.g.
//   checked_functions<&JNINativeInterface_::GetArrayLength>(env)
template <auto... Entries>
inline const JNINativeInterface_* checked_functions(JNIEnv* env) {
  if (env == nullptr) {
    return nullptr;
  }
  const JNINativeInterface_* table = env->functions;
  if (table == nullptr) {
    return nullptr;
  }
  if (((table->*Entries == nullptr) || ...)) {
    return nullptr;
  }
  return table;
}

// The function table of a call that copies `length` elements to `output` with SetRegion: as
// checked_functions<GetArrayLength, SetRegion>, and null as well when `output` holds fewer than
// `length` elements (a signed comparison).
template <auto SetRegion>
inline const JNINativeInterface_* output_functions(JNIEnv* env, jarray output, jsize length) {
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength, SetRegion>(env);
  if (fn == nullptr) {
    return nullptr;
  }
  if (fn->GetArrayLength(env, output) < length) {
    return nullptr;
  }
  return fn;
}

// A jint count taken as an unsigned 32-bit value, so negative counts fail every upper bound.
inline std::uint32_t as_unsigned(jint value) { return static_cast<std::uint32_t>(value); }

inline bool in_range(jint value, jint low, jint high) { return value >= low && value <= high; }

// A Java long carrying a native address.
inline const std::uint8_t* as_bytes(jlong address) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

}  // namespace VH_UNIT::jni
