#pragma once
// A JNI environment of our own for the entry-point tests. It implements the handful of functions
// the library uses on fake arrays and direct buffers, records every call, lets a test remove any
// entry of the function table or make a pin fail, and notes every misuse (an out-of-range region,
// a null or foreign reference, an unbalanced release) as an error.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vh_test {

class FakeJni {
 public:
  FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &holder_.env; }
  // The function table; a test sets an entry to nullptr to simulate a JVM without it.
  JNINativeInterface_& table() { return table_; }

  jdoubleArray doubles(const std::vector<double>& values);
  jfloatArray floats(const std::vector<float>& values);
  jintArray ints(const std::vector<std::int32_t>& values);
  jlongArray longs(const std::vector<std::int64_t>& values);
  jshortArray shorts(const std::vector<std::int16_t>& values);
  jbyteArray bytes(const std::vector<std::int8_t>& values);
  // A direct buffer over caller memory; a capacity of -1 and a null address model a heap buffer.
  jobject direct_buffer(void* address, jlong capacity);

  template <class T>
  std::vector<T> contents(jarray array) const {
    const Object& o = object(array);
    std::vector<T> out(o.bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), o.bytes.data(), o.bytes.size());
    return out;
  }

  // Every JNI call in order, e.g. "GetArrayLength", "SetDoubleArrayRegion 0 5", "Pin 2",
  // "Release 2 0".
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // Misuse seen by the fake functions; a correct library leaves it empty.
  const std::vector<std::string>& errors() const { return errors_; }
  // Number of arrays still pinned.
  int pinned() const { return pinned_; }
  // The n-th GetPrimitiveArrayCritical call from now on (0 = the next) returns null.
  void fail_pin(int n) { fail_pin_at_ = pins_seen_ + n; }
  // Count of calls whose name starts with `prefix`.
  int count_calls(const std::string& prefix) const;

  enum class Kind { byte_array, short_array, int_array, long_array, float_array, double_array,
                    buffer };
  struct Object {
    Kind kind;
    std::size_t element_size;
    std::vector<unsigned char> bytes;
    void* address;
    jlong capacity;
    int id;
  };

 private:
  struct Holder {
    JNIEnv env;
    FakeJni* self;
  };
  static FakeJni& self(JNIEnv* env);
  Object* find(jobject ref, const char* function);
  const Object& object(jarray array) const;
  jobject add(Kind kind, std::size_t element_size, const void* data, std::size_t count);
  template <Kind K, class A, class T>
  static void JNICALL get_region(JNIEnv* env, A array, jsize start, jsize len, T* buf);
  template <Kind K, class A, class T>
  static void JNICALL set_region(JNIEnv* env, A array, jsize start, jsize len, const T* buf);

  static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array);
  static void* JNICALL GetDirectBufferAddress(JNIEnv* env, jobject buf);
  static jlong JNICALL GetDirectBufferCapacity(JNIEnv* env, jobject buf);
  static void* JNICALL GetPrimitiveArrayCritical(JNIEnv* env, jarray array, jboolean* is_copy);
  static void JNICALL ReleasePrimitiveArrayCritical(JNIEnv* env, jarray array, void* carray,
                                                    jint mode);

  JNINativeInterface_ table_{};
  Holder holder_{};
  std::deque<Object> objects_;
  std::vector<std::string> calls_;
  std::vector<std::string> errors_;
  int pinned_ = 0;
  int pins_seen_ = 0;
  int fail_pin_at_ = -1;
};

}  // namespace vh_test
