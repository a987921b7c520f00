/*
 * Checks the JNI entry point that samples a blended noise grid, using a fake JNI environment that
 * logs each call. The fixture owns the noise lists and hands their raw addresses to the entry
 * point inside a Call; each test copies or changes that Call and compares the returned array with
 * the portable driver run on the same input. Refused requests must leave the output array as it
 * was, and accepted ones must store the grid with a single region copy. The lists have to stay
 * alive and unmoved while a Call holds their addresses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jni/entry_points.hpp"
#include "noise/blended_support.hpp"
#include "support/fake_jni.hpp"
#include "support/jni_rejections.hpp"

namespace {

using namespace vh_blended_test;
using vh_test::FakeJni;

// The entry point receives plain addresses, so nothing keeps the list alive on its behalf; the
// caller must.
jlong address_of(const List& l) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(l.data()));
}

// A plain value, copied and altered by the tests. The default shape of 5 x 33 x 5 has 825 points.
struct Call {
  jlong min, max, main;
  BlendedNoiseConfig config = usual_config();
  jint base[3] = {-120, -64, 512};
  jint step[3] = {4, 8, 4};
  jint count[3] = {5, 33, 5};
  // Each factor is widened before multiplying. The result is meaningful only for counts that are
  // not negative, as -1 would turn into a huge size.
  std::size_t total() const {
    return static_cast<std::size_t>(count[0]) * static_cast<std::size_t>(count[1]) *
           static_cast<std::size_t>(count[2]);
  }
};

jboolean call(JNIEnv* env, const Call& c, jdoubleArray out) {
  return Java_net_tov_vornhalite_natives_BlendedNativeSampler_sampleGrid0(
      env, nullptr, c.min, c.max, c.main, c.config.xz_multiplier, c.config.y_multiplier,
      c.config.xz_factor, c.config.y_factor, c.config.smear_scale_multiplier, c.base[0],
      c.base[1], c.base[2], c.step[0], c.step[1], c.step[2], c.count[0], c.count[1], c.count[2],
      out);
}

class BlendedEntryPoint : public ::testing::Test {
 protected:
  // The addresses are taken after `lists_` has its final contents; assigning to it later could
  // leave `base_` pointing at freed memory.
  BlendedEntryPoint() {
    std::mt19937_64 rng(71);
    lists_ = random_lists(rng);
    base_.min = address_of(lists_.min);
    base_.max = address_of(lists_.max);
    base_.main = address_of(lists_.main);
  }
  // The portable driver's values for the call.
  std::vector<double> expected(const Call& c) const {
    std::vector<double> out(c.total());
    vornhalite_native::noise::blended::blended_noise_grid_impl(
        lists_.min.data(), lists_.max.data(), lists_.main.data(), &c.config, c.base[0], c.base[1],
        c.base[2], c.step[0], c.step[1], c.step[2], static_cast<std::size_t>(c.count[0]),
        static_cast<std::size_t>(c.count[1]), static_cast<std::size_t>(c.count[2]), out.data(),
        out.size());
    return out;
  }
  Lists lists_;
  Call base_;
};

TEST_F(BlendedEntryPoint, RejectedRequestsWriteNothingAndCallNothing) {
  using Case = vh_test::RejectedCase<Call>;
  const jint int_min = std::numeric_limits<jint>::min();
  (void)int_min;
  // The shapes accepted further down reach 256 along an axis and 4096 points in total, and several
  // cases lie just past these limits: 257 on one axis, or 17 x 16 x 16 = 4352 points. A z count of
  // 4096 keeps the total at 4096 and fails on the axis alone.
  const Case cases[] = {
      {"x count 257", [](Call& c) { c.count[0] = 257; c.count[1] = 1; c.count[2] = 1; }},
      {"x count 0", [](Call& c) { c.count[0] = 0; c.count[1] = 1; c.count[2] = 1; }},
      {"32 x 32 x 8 (8192 points)", [](Call& c) { c.count[0] = 32; c.count[1] = 32; c.count[2] = 8; }},
      {"y count 257", [](Call& c) { c.count[0] = 1; c.count[1] = 257; c.count[2] = 1; }},
      {"z count 4096", [](Call& c) { c.count[0] = 1; c.count[1] = 1; c.count[2] = 4096; }},
      {"y count -1", [](Call& c) { c.count[1] = -1; }},
      {"z count INT_MIN", [](Call& c) { c.count[2] = std::numeric_limits<jint>::min(); }},
      {"z count 0", [](Call& c) { c.count[2] = 0; }},
      {"17 x 16 x 16", [](Call& c) { c.count[0] = 17; c.count[1] = 16; c.count[2] = 16; }},
      {"min address 0", [](Call& c) { c.min = 0; }},
      {"max address 0", [](Call& c) { c.max = 0; }},
      {"main address 0", [](Call& c) { c.main = 0; }},
  };
  vh_test::expect_rejected(base_, cases, 8200, &call);
}

TEST_F(BlendedEntryPoint, MissingJniFunctionsAndShortArraysFail) {
  const std::vector<double> initial(base_.total(), 9.0);
  // Removes one function at a time. Even with only SetDoubleArrayRegion missing the log must stay
  // empty, so both are checked before the first call.
  for (int missing = 0; missing < 2; ++missing) {
    FakeJni jni;
    jdoubleArray out = jni.doubles(initial);
    if (missing == 0) jni.table().GetArrayLength = nullptr;
    if (missing == 1) jni.table().SetDoubleArrayRegion = nullptr;
    EXPECT_EQ(call(jni.env(), base_, out), JNI_FALSE);
    EXPECT_TRUE(jni.calls().empty());
    EXPECT_EQ(jni.contents<double>(out), initial);
  }
  FakeJni jni;
  // One element short of the grid: the length is queried, and nothing may be written after that.
  const std::vector<double> short_initial(base_.total() - 1, 9.0);
  jdoubleArray out = jni.doubles(short_initial);
  EXPECT_EQ(call(jni.env(), base_, out), JNI_FALSE);
  EXPECT_EQ(jni.calls(), std::vector<std::string>{"GetArrayLength"});
  EXPECT_EQ(jni.contents<double>(out), short_initial);
}

TEST_F(BlendedEntryPoint, AcceptedRequestsWriteExactlyTheGrid) {
  struct Shape {
    jint x, y, z;
  };
  // Four of these shapes hold exactly 4096 points, such as 4 x 256 x 4, and 1 x 1 x 1 is the
  // smallest grid.
  const Shape shapes[] = {{256, 16, 1}, {16, 16, 16}, {5, 33, 5}, {4, 256, 4}, {1, 1, 1},
                          {1, 256, 16}, {3, 3, 3}};
  std::mt19937_64 rng(72);
  for (const Shape& s : shapes) {
    Call c = base_;
    c.count[0] = s.x;
    c.count[1] = s.y;
    c.count[2] = s.z;
    // The remainder is cast to a signed type before the subtraction, which gives -100000 to 99999;
    // in unsigned arithmetic the lower half would wrap.
    c.base[0] = static_cast<jint>(rng() % 200000) - 100000;
    c.base[2] = static_cast<jint>(rng() % 200000) - 100000;
    SCOPED_TRACE(std::to_string(s.x) + "x" + std::to_string(s.y) + "x" + std::to_string(s.z));
    FakeJni jni;
    // An output longer than the grid keeps its elements from the grid's size on.
    const std::vector<double> initial(c.total() + 7, -2.25);
    jdoubleArray out = jni.doubles(initial);
    ASSERT_EQ(call(jni.env(), c, out), JNI_TRUE);
    EXPECT_EQ(jni.calls(), (std::vector<std::string>{
                               "GetArrayLength", "Set double[] 0 " + std::to_string(c.total())}));
    EXPECT_TRUE(jni.errors().empty());
    const std::vector<double> got = jni.contents<double>(out);
    const std::vector<double> want = expected(c);
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(same_value(want[i], got[i])) << i;
    }
    // Compared by bits, so the tail must be untouched and not merely numerically equal.
    for (std::size_t i = want.size(); i < got.size(); ++i) {
      ASSERT_EQ(vh_test::bits_of(got[i]), vh_test::bits_of(-2.25)) << i;
    }
  }
}

TEST_F(BlendedEntryPoint, ConfigurationAndCoordinatesPassUnchecked) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, infinity and both signs of zero are valid input here: the entry point must accept them
  // and agree with the portable driver.
  const BlendedNoiseConfig configs[] = {
      {684.412, 684.412, 80.0, 160.0, 8.0},  {1.0, 2.0, 3.0, 4.0, 5.0},
      {684.412, 684.412, qnan, 160.0, 8.0},  {inf, 0.5, 80.0, 0.0, -0.0},
      {0.25, 0.125, 80.0, 160.0, 0.0},
  };
  for (const BlendedNoiseConfig& config : configs) {
    Call c = base_;
    c.config = config;
    // With a step of 4 the x coordinates leave the jint range from the second point on. In y, the
    // step of -1 reaches the minimum at index 3 and passes it at index 4.
    c.base[0] = std::numeric_limits<jint>::max();
    c.base[1] = std::numeric_limits<jint>::min() + 3;
    c.step[1] = -1;
    FakeJni jni;
    jdoubleArray out = jni.doubles(std::vector<double>(c.total(), 0.0));
    ASSERT_EQ(call(jni.env(), c, out), JNI_TRUE);
    const std::vector<double> got = jni.contents<double>(out);
    const std::vector<double> want = expected(c);
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(same_value(want[i], got[i])) << i;
    }
  }
}

TEST_F(BlendedEntryPoint, ThreadsGetTheSameValues) {
  const std::vector<double> want = expected(base_);
  // Each thread writes only its own element, and the results are read after the joins, so no lock
  // is needed. The lists, `base_` and `want` are shared but only read.
  bool same[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Every thread has its own environment and call log, so just the entry point and its input
      // lists are shared.
      FakeJni jni;
      bool ok = true;
      for (int n = 0; n < 3; ++n) {
        jdoubleArray out = jni.doubles(std::vector<double>(base_.total(), 0.0));
        // Failures are gathered in a flag and asserted on the main thread once all threads have
        // finished.
        ok &= call(jni.env(), base_, out) == JNI_TRUE;
        const std::vector<double> got = jni.contents<double>(out);
        for (std::size_t i = 0; i < want.size(); ++i) ok &= same_value(want[i], got[i]);
      }
      same[t] = ok;
    });
  }
  for (auto& t : threads) t.join();
  for (bool s : same) EXPECT_TRUE(s);
}

}  // namespace
