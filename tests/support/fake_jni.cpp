/*
 * Fakes the part of the JNI function table that array and direct buffer code needs, so such code
 * runs in tests without a JVM. Objects are created first through the typed factories, which store
 * them in objects_ and hand out their addresses as references. Code under test then calls through
 * the env pointer. Each table entry recovers its FakeJni from that pointer, logs the call in
 * calls_ and looks the reference up. Misuse it detects goes to errors_, for the test to inspect
 * afterwards.
 */
#include "support/fake_jni.hpp"

#include <algorithm>

namespace vh_test {

namespace {
// These texts become part of the logged call, as in "Get int[] 2 3", so changing one breaks tests
// that match on it.
const char* kind_name(FakeJni::Kind kind) {
  switch (kind) {
    case FakeJni::Kind::byte_array: return "byte[]";
    case FakeJni::Kind::short_array: return "short[]";
    case FakeJni::Kind::int_array: return "int[]";
    case FakeJni::Kind::long_array: return "long[]";
    case FakeJni::Kind::float_array: return "float[]";
    case FakeJni::Kind::double_array: return "double[]";
    case FakeJni::Kind::buffer: return "buffer";
  }
  return "?";
}
}  // namespace

FakeJni::FakeJni() {
  // The env points at table_ and the holder at this object, so the FakeJni must stay at its
  // address while the env is in use.
  holder_.env.functions = &table_;
  holder_.self = this;
  table_.GetArrayLength = &FakeJni::GetArrayLength;
  table_.GetDirectBufferAddress = &FakeJni::GetDirectBufferAddress;
  table_.GetDirectBufferCapacity = &FakeJni::GetDirectBufferCapacity;
  table_.GetPrimitiveArrayCritical = &FakeJni::GetPrimitiveArrayCritical;
  table_.ReleasePrimitiveArrayCritical = &FakeJni::ReleasePrimitiveArrayCritical;
  // The kind, array type and element type of each instantiation must agree: bounds are counted
  // with the stored element size, while the copy scales by sizeof the element type.
  table_.GetByteArrayRegion = &get_region<Kind::byte_array, jbyteArray, jbyte>;
  table_.GetShortArrayRegion = &get_region<Kind::short_array, jshortArray, jshort>;
  table_.GetIntArrayRegion = &get_region<Kind::int_array, jintArray, jint>;
  table_.GetLongArrayRegion = &get_region<Kind::long_array, jlongArray, jlong>;
  table_.GetFloatArrayRegion = &get_region<Kind::float_array, jfloatArray, jfloat>;
  table_.GetDoubleArrayRegion = &get_region<Kind::double_array, jdoubleArray, jdouble>;
  table_.SetByteArrayRegion = &set_region<Kind::byte_array, jbyteArray, jbyte>;
  table_.SetShortArrayRegion = &set_region<Kind::short_array, jshortArray, jshort>;
  table_.SetIntArrayRegion = &set_region<Kind::int_array, jintArray, jint>;
  table_.SetLongArrayRegion = &set_region<Kind::long_array, jlongArray, jlong>;
  table_.SetFloatArrayRegion = &set_region<Kind::float_array, jfloatArray, jfloat>;
  table_.SetDoubleArrayRegion = &set_region<Kind::double_array, jdoubleArray, jdouble>;
}

// The cast relies on env being at the start of Holder, so that both share one address.
FakeJni& FakeJni::self(JNIEnv* env) { return *reinterpret_cast<Holder*>(env)->self; }

// Copies the data, so later changes to the caller's vector don't show. The reference is the
// address of the stored element, which means objects_ must not move its elements as it grows. The
// id is the creation index, buffers included: the third object gets 2 and is logged as "Pin 2".
jobject FakeJni::add(Kind kind, std::size_t element_size, const void* data, std::size_t count) {
  Object o{kind, element_size, std::vector<unsigned char>(element_size * count), nullptr, 0,
           static_cast<int>(objects_.size())};
  // An empty vector may give a null data pointer, which must not reach memcpy.
  if (count != 0) std::memcpy(o.bytes.data(), data, element_size * count);
  objects_.push_back(std::move(o));
  return reinterpret_cast<jobject>(&objects_.back());
}

jdoubleArray FakeJni::doubles(const std::vector<double>& v) {
  return static_cast<jdoubleArray>(add(Kind::double_array, sizeof(double), v.data(), v.size()));
}
jfloatArray FakeJni::floats(const std::vector<float>& v) {
  return static_cast<jfloatArray>(add(Kind::float_array, sizeof(float), v.data(), v.size()));
}
jintArray FakeJni::ints(const std::vector<std::int32_t>& v) {
  return static_cast<jintArray>(add(Kind::int_array, sizeof(std::int32_t), v.data(), v.size()));
}
jlongArray FakeJni::longs(const std::vector<std::int64_t>& v) {
  return static_cast<jlongArray>(add(Kind::long_array, sizeof(std::int64_t), v.data(), v.size()));
}
jshortArray FakeJni::shorts(const std::vector<std::int16_t>& v) {
  return static_cast<jshortArray>(add(Kind::short_array, sizeof(std::int16_t), v.data(), v.size()));
}
jbyteArray FakeJni::bytes(const std::vector<std::int8_t>& v) {
  return static_cast<jbyteArray>(add(Kind::byte_array, 1, v.data(), v.size()));
}
// Only the address and capacity are recorded; the memory stays the caller's and must outlive its
// use through the buffer.
jobject FakeJni::direct_buffer(void* address, jlong capacity) {
  jobject ref = add(Kind::buffer, 1, nullptr, 0);
  Object* o = reinterpret_cast<Object*>(ref);
  o->address = address;
  o->capacity = capacity;
  return ref;
}

// A plain prefix match: "Pin 1" also counts "Pin 10", and an empty prefix counts every call. "Get
// " with its space counts region reads but not "GetArrayLength".
int FakeJni::count_calls(const std::string& prefix) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

// Compares addresses without dereferencing ref, so an unknown reference becomes a recorded error
// instead of a bad read.
FakeJni::Object* FakeJni::find(jobject ref, const char* function) {
  if (ref == nullptr) {
    errors_.push_back(std::string(function) + ": null reference");
    return nullptr;
  }
  for (Object& o : objects_) {
    if (reinterpret_cast<jobject>(&o) == ref) return &o;
  }
  errors_.push_back(std::string(function) + ": unknown reference");
  return nullptr;
}

// Unlike find, this casts without a lookup, so the array must come from this FakeJni.
const FakeJni::Object& FakeJni::object(jarray array) const {
  return *reinterpret_cast<const Object*>(array);
}

jsize JNICALL FakeJni::GetArrayLength(JNIEnv* env, jarray array) {
  FakeJni& f = self(env);
  f.calls_.push_back("GetArrayLength");
  Object* o = f.find(array, "GetArrayLength");
  if (o == nullptr) return 0;
  if (o->kind == Kind::buffer) {
    f.errors_.push_back("GetArrayLength: not an array");
    return 0;
  }
  // Bytes become elements: three doubles take 24 bytes, and 24 / 8 gives 3.
  return static_cast<jsize>(o->bytes.size() / o->element_size);
}

void* JNICALL FakeJni::GetDirectBufferAddress(JNIEnv* env, jobject buf) {
  FakeJni& f = self(env);
  f.calls_.push_back("GetDirectBufferAddress");
  Object* o = f.find(buf, "GetDirectBufferAddress");
  // A known array that is not a buffer yields null without an error, the JNI answer for an object
  // that is no direct buffer.
  return (o != nullptr && o->kind == Kind::buffer) ? o->address : nullptr;
}

jlong JNICALL FakeJni::GetDirectBufferCapacity(JNIEnv* env, jobject buf) {
  FakeJni& f = self(env);
  f.calls_.push_back("GetDirectBufferCapacity");
  Object* o = f.find(buf, "GetDirectBufferCapacity");
  return (o != nullptr && o->kind == Kind::buffer) ? o->capacity : -1;
}

void* JNICALL FakeJni::GetPrimitiveArrayCritical(JNIEnv* env, jarray array, jboolean* is_copy) {
  FakeJni& f = self(env);
  Object* o = f.find(array, "GetPrimitiveArrayCritical");
  f.calls_.push_back("Pin " + std::to_string(o != nullptr ? o->id : -1));
  if (is_copy != nullptr) *is_copy = JNI_FALSE;
  // Every attempt takes an index from 0, failed ones too, so fail_pin_at_ = 1 makes the second
  // call return null. A failed pin leaves pinned_ alone and must not be released.
  const int index = f.pins_seen_++;
  if (o == nullptr || o->kind == Kind::buffer || index == f.fail_pin_at_) return nullptr;
  ++f.pinned_;
  // A zero-length array still pins to a valid, distinct address.
  return o->bytes.empty() ? static_cast<void*>(o) : static_cast<void*>(o->bytes.data());
}

// The pin handed out the stored bytes themselves, so there is nothing to copy back and mode is
// only logged.
void JNICALL FakeJni::ReleasePrimitiveArrayCritical(JNIEnv* env, jarray array, void* carray,
                                                    jint mode) {
  FakeJni& f = self(env);
  Object* o = f.find(array, "ReleasePrimitiveArrayCritical");
  f.calls_.push_back("Release " + std::to_string(o != nullptr ? o->id : -1) + " " +
                     std::to_string(mode));
  if (o == nullptr) return;
  // Must mirror the pointer choice in GetPrimitiveArrayCritical, including the object's own
  // address for an empty array.
  void* expected = o->bytes.empty() ? static_cast<void*>(o) : static_cast<void*>(o->bytes.data());
  if (carray != expected) f.errors_.push_back("ReleasePrimitiveArrayCritical: wrong pointer");
  if (f.pinned_ <= 0) f.errors_.push_back("ReleasePrimitiveArrayCritical: not pinned");
  --f.pinned_;
}

template <FakeJni::Kind K, class A, class T>
void JNICALL FakeJni::get_region(JNIEnv* env, A array, jsize start, jsize len, T* buf) {
  FakeJni& f = self(env);
  std::string name = std::string("Get ") + kind_name(K) + " " + std::to_string(start) + " " +
                     std::to_string(len);
  f.calls_.push_back(name);
  Object* o = f.find(array, name.c_str());
  if (o == nullptr) return;
  const jsize length = static_cast<jsize>(o->bytes.size() / o->element_size);
  // Comparing len with length - start avoids the overflow start + len could cause; the earlier
  // tests keep that difference from going negative. With length 10 and start 8, len 2 passes and 3
  // is refused. An empty region at start 10 is valid, even with a null buf.
  if (o->kind != K || start < 0 || len < 0 || start > length || len > length - start ||
      (len > 0 && buf == nullptr)) {
    f.errors_.push_back(name + ": bad region or type");
    return;
  }
  if (len > 0) std::memcpy(buf, o->bytes.data() + sizeof(T) * start, sizeof(T) * len);
}

template <FakeJni::Kind K, class A, class T>
void JNICALL FakeJni::set_region(JNIEnv* env, A array, jsize start, jsize len, const T* buf) {
  FakeJni& f = self(env);
  std::string name = std::string("Set ") + kind_name(K) + " " + std::to_string(start) + " " +
                     std::to_string(len);
  f.calls_.push_back(name);
  Object* o = f.find(array, name.c_str());
  if (o == nullptr) return;
  const jsize length = static_cast<jsize>(o->bytes.size() / o->element_size);
  // The bounds rule is that of get_region. A refused write leaves the array untouched, since the
  // check comes before any copying.
  if (o->kind != K || start < 0 || len < 0 || start > length || len > length - start ||
      (len > 0 && buf == nullptr)) {
    f.errors_.push_back(name + ": bad region or type");
    return;
  }
  if (len > 0) std::memcpy(o->bytes.data() + sizeof(T) * start, buf, sizeof(T) * len);
}

}  // namespace vh_test
