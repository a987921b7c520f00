#pragma once
// The check that an entry point refuses requests before touching anything: each changed request
// is answered JNI_FALSE with no JNI call, no error and the output array as it was, and so are a
// missing environment and a missing output array.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstddef>
#include <vector>

#include "support/fake_jni.hpp"

namespace vh_test {

// A request made invalid by one change.
template <class Request>
struct RejectedCase {
  const char* what;
  void (*change)(Request&);
};

// `call(env, request, out)` runs the entry point on a request; `length` is the output array's.
template <class Request, std::size_t N, class CallFn>
void expect_rejected(const Request& base, const RejectedCase<Request> (&cases)[N],
                     std::size_t length, CallFn call) {
  for (const RejectedCase<Request>& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJni jni;
    const std::vector<double> initial(length, -3.5);
    jdoubleArray out = jni.doubles(initial);
    Request r = base;
    c.change(r);
    EXPECT_EQ(call(jni.env(), r, out), JNI_FALSE);
    EXPECT_TRUE(jni.calls().empty());
    EXPECT_EQ(jni.contents<double>(out), initial);
    EXPECT_TRUE(jni.errors().empty());
  }
  // No environment, no output array.
  EXPECT_EQ(call(nullptr, base, reinterpret_cast<jdoubleArray>(const_cast<Request*>(&base))),
            JNI_FALSE);
  FakeJni jni;
  EXPECT_EQ(call(jni.env(), base, nullptr), JNI_FALSE);
  EXPECT_TRUE(jni.calls().empty());
}

}  // namespace vh_test
