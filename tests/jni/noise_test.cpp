/*
 * Drives the native column sampler through a fake JNI environment and compares its samples, bit
 * for bit, with the scalar running sum computed directly. The fixture owns two octave lists and a
 * valid base Request that points into them; tests change fields of that request and pass it to
 * call, while expected_column works out the answer from the same request. FakeJni records the JNI
 * calls, so tests can also check that refused requests copy nothing. A separate test checks which
 * kernel a y step selects.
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
#include "support/fake_jni.hpp"
#include "support/jni_rejections.hpp"
#include "support/octave_lists.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
using vh_test::FakeJni;
using vornhalite::backend::dispatch::ColumnKernel;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The vector keeps ownership, so it must outlive the address and must not reallocate.
jlong address_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(bytes.data()));
}

// A column request; each test case changes one field.
struct Request {
  jlong first;
  jint first_octaves;
  jlong second;
  jint second_octaves;
  double value_factor = 1.25;
  double x = 13.5, y = -20.25, z = 101.75, y_step = 0.5;
  jint count = 16;
};

jboolean call(JNIEnv* env, const Request& r, jdoubleArray output) {
  return Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0(
      env, nullptr, r.first, r.first_octaves, r.second, r.second_octaves, r.value_factor, r.x, r.y,
      r.z, r.y_step, r.count, output);
}

// Sample i lies at i * y_step + y, multiplied afresh for each i rather than accumulated. The two
// round differently and the comparisons are bitwise, so the form matters. With the defaults,
// sample 3 is at 3 * 0.5 - 20.25 = -18.75. count must not be negative, as it becomes the vector
// size.
std::vector<double> expected_column(const Request& r) {
  std::vector<double> v(static_cast<std::size_t>(r.count));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = vornhalite_native::noise::scalar::normal_noise_running_sum(
        reinterpret_cast<const std::uint8_t*>(r.first), static_cast<std::size_t>(r.first_octaves),
        reinterpret_cast<const std::uint8_t*>(r.second),
        static_cast<std::size_t>(r.second_octaves), r.value_factor, r.x,
        static_cast<double>(static_cast<std::int32_t>(i)) * r.y_step + r.y, r.z);
  }
  return v;
}

class ColumnEntryPoint : public ::testing::Test {
 protected:
  ColumnEntryPoint() {
    std::mt19937_64 rng(31);
    first_ = vh_test::random_octave_list(rng, 32).bytes(3);
    second_ = vh_test::random_octave_list(rng, 32).bytes(5);
    // The lists start 3 and 5 bytes into their buffers, so the sampler is given addresses that are
    // not multiples of eight.
    base_.first = address_of(first_) + 3;
    base_.first_octaves = 16;
    base_.second = address_of(second_) + 5;
    base_.second_octaves = 16;
  }
  std::vector<std::uint8_t> first_, second_;
  Request base_;
};

// Accepted ranges are 1 to 256 for count and 0 to 32 for octaves; each case leaves one of them or
// zeroes an address. A zero address is refused even with no octaves to read from it.
TEST_F(ColumnEntryPoint, RejectedRequestsWriteNothingAndCallNothing) {
  using Case = vh_test::RejectedCase<Request>;
  const Case cases[] = {
      {"count 0", [](Request& r) { r.count = 0; }},
      {"count 257", [](Request& r) { r.count = 257; }},
      {"count -1", [](Request& r) { r.count = -1; }},
      {"count INT_MIN", [](Request& r) { r.count = std::numeric_limits<jint>::min(); }},
      {"first octaves 33", [](Request& r) { r.first_octaves = 33; }},
      {"first octaves -1", [](Request& r) { r.first_octaves = -1; }},
      {"second octaves 33", [](Request& r) { r.second_octaves = 33; }},
      {"second octaves -1", [](Request& r) { r.second_octaves = -1; }},
      {"first address 0", [](Request& r) { r.first = 0; }},
      {"second address 0", [](Request& r) { r.second = 0; }},
      {"zero address with no octaves", [](Request& r) { r.first = 0; r.first_octaves = 0; }},
  };
  vh_test::expect_rejected(base_, cases, 300, &call);
}

TEST_F(ColumnEntryPoint, MissingJniFunctionsAndShortArraysFail) {
  // Sixteen entries match the base count, so the length cannot be the reason for a refusal in the
  // first two blocks.
  const std::vector<double> initial(16, 9.0);
  {
    FakeJni jni;
    jdoubleArray out = jni.doubles(initial);
    jni.table().GetArrayLength = nullptr;
    EXPECT_EQ(call(jni.env(), base_, out), JNI_FALSE);
    EXPECT_TRUE(jni.calls().empty());
  }
  {
    // Checked before any JNI call, so the length is not even asked for.
    FakeJni jni;
    jdoubleArray out = jni.doubles(initial);
    jni.table().SetDoubleArrayRegion = nullptr;
    EXPECT_EQ(call(jni.env(), base_, out), JNI_FALSE);
    EXPECT_TRUE(jni.calls().empty());
    EXPECT_EQ(jni.contents<double>(out), initial);
  }
  {
    FakeJni jni;
    jdoubleArray out = jni.doubles(std::vector<double>(15, 9.0));
    EXPECT_EQ(call(jni.env(), base_, out), JNI_FALSE);
    EXPECT_EQ(jni.calls(), std::vector<std::string>{"GetArrayLength"});
    EXPECT_EQ(jni.contents<double>(out), std::vector<double>(15, 9.0));
    EXPECT_TRUE(jni.errors().empty());
  }
}

TEST_F(ColumnEntryPoint, WritesExactlyTheRunningSumColumn) {
  std::mt19937_64 rng(32);
  // 0.125 and the next double above it sit on either side of the step at which the kernel choice
  // changes. n % 8 uses each step five times in the 40 rounds.
  const double steps[] = {0.125, -0.125, std::nextafter(0.125, 1.0), 0.0, 1.0, 3.0, -2.0, 0.01};
  for (int n = 0; n < 40; ++n) {
    Request r = base_;
    r.first_octaves = static_cast<jint>(rng() % 33);
    r.second_octaves = static_cast<jint>(rng() % 33);
    r.count = n == 0 ? 1 : (n == 1 ? 256 : static_cast<jint>(1 + rng() % 256));
    r.y_step = steps[n % 8];
    std::uniform_real_distribution<double> d(-1e4, 1e4);
    r.x = d(rng);
    r.y = d(rng);
    r.z = d(rng);
    FakeJni jni;
    // Longer than the column: the tail keeps its values.
    std::vector<double> initial(static_cast<std::size_t>(r.count) + 4, 0.5);
    jdoubleArray out = jni.doubles(initial);
    ASSERT_EQ(call(jni.env(), r, out), JNI_TRUE);
    EXPECT_EQ(jni.calls(), (std::vector<std::string>{
                               "GetArrayLength", "Set double[] 0 " + std::to_string(r.count)}));
    const std::vector<double> got = jni.contents<double>(out);
    const std::vector<double> want = expected_column(r);
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
      ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << "sample " << i << " step " << r.y_step;
    }
    for (std::size_t i = want.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0.5);
    EXPECT_TRUE(jni.errors().empty());
  }
}

TEST_F(ColumnEntryPoint, NoOctavesGiveZeroTimesTheFactor) {
  const double factors[] = {3.0, -3.0, nan, -std::numeric_limits<double>::infinity()};
  for (double factor : factors) {
    Request r = base_;
    r.first_octaves = r.second_octaves = 0;
    r.value_factor = factor;
    r.count = 7;
    FakeJni jni;
    jdoubleArray out = jni.doubles(std::vector<double>(7, 1.0));
    ASSERT_EQ(call(jni.env(), r, out), JNI_TRUE);
    for (double v : jni.contents<double>(out)) {
      // An empty sum is 0.0, so factor 3 gives 0.0, -3 gives -0.0, and NaN or -infinity gives NaN.
      // NaN results are tested by kind, since their bit patterns may differ.
      if (std::isnan(0.0 * factor)) {
        EXPECT_TRUE(std::isnan(v));
      } else {
        EXPECT_EQ(bits_of(v), bits_of(0.0 * factor));
      }
    }
  }
}

// Steps with a magnitude up to and including 0.125 take the small kernel, and NaN falls in with
// the large steps. Without AVX2 both expectations collapse to portable.
TEST(ColumnKernelChoice, FollowsTheStepOnAvx2Machines) {
  using vornhalite_native::jni::noise::column_kernel;
  const bool avx2 = vh_test::avx2_available();
  const ColumnKernel small = avx2 ? ColumnKernel::avx2_small : ColumnKernel::portable;
  const ColumnKernel wide = avx2 ? ColumnKernel::avx2 : ColumnKernel::portable;
  EXPECT_EQ(column_kernel(0.125), small);
  EXPECT_EQ(column_kernel(-0.125), small);
  EXPECT_EQ(column_kernel(0.0), small);
  EXPECT_EQ(column_kernel(-0.0), small);
  EXPECT_EQ(column_kernel(std::nextafter(0.125, 1.0)), wide);
  EXPECT_EQ(column_kernel(-std::nextafter(0.125, 1.0)), wide);
  EXPECT_EQ(column_kernel(8.0), wide);
  EXPECT_EQ(column_kernel(nan), wide);
  EXPECT_EQ(column_kernel(std::numeric_limits<double>::infinity()), wide);
}

TEST_F(ColumnEntryPoint, ResultsDoNotDependOnTheThreadOrEarlierCalls) {
  Request r = base_;
  r.count = 256;
  r.y_step = 0.0625;
  const std::vector<double> want = expected_column(r);
  // Sized before the threads start; each thread writes only its own element, and the elements are
  // read after the joins, so no lock is needed.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      FakeJni jni;
      for (int round = 0; round < 20; ++round) {
        // A different request first fills this thread's staging with other values.
        Request other = r;
        // Counts stay within 1 to 256: round 7 on thread 0 gives 1 + 259 % 256 = 4. A step of at
        // least 1 also selects a different kernel from 0.0625 on AVX2 machines.
        other.count = 1 + (round * 37 + t) % 256;
        other.y_step = 1.0 + t;
        jdoubleArray scratch = jni.doubles(std::vector<double>(256, 0.0));
        call(jni.env(), other, scratch);
        jdoubleArray out = jni.doubles(std::vector<double>(256, 0.0));
        if (call(jni.env(), r, out) != JNI_TRUE) ++failures[t];
        const std::vector<double> got = jni.contents<double>(out);
        for (std::size_t i = 0; i < want.size(); ++i) failures[t] += bits_of(got[i]) != bits_of(want[i]);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
