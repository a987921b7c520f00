/*
 * Tests three JNI entry points that fill a grid with noise from two octave lists: an exact one,
 * and two approximate ones that write doubles or floats. A GridCall holds one request, call picks
 * the entry point for an Entry, and make_array and contents hide the array type, so that one test
 * body can serve all three. The fixture owns the octave data and base_ points into it. Value tests
 * go through sample, which runs a request on a new fake environment, and compare the result with
 * the kernels, the point form or another request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jni/entry_points.hpp"
#include "vornhalite/exports.hpp"
#include "support/fake_jni.hpp"
#include "support/octave_lists.hpp"
#include "support/units.hpp"

namespace {

using vh_test::bits_of;
using vh_test::FakeJni;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr jint int_min = std::numeric_limits<jint>::min();

// The last test uses the values as indices into an array of three, so they have to stay 0, 1 and
// 2.
enum class Entry { exact, approximate, approximate_float };
constexpr Entry all_entries[] = {Entry::exact, Entry::approximate, Entry::approximate_float};

const char* name_of(Entry e) {
  switch (e) {
    case Entry::exact: return "sampleGrid0";
    case Entry::approximate: return "sampleApproximateGrid0";
    default: return "sampleApproximateGridFloat0";
  }
}

// Takes an offset because the fixture's lists begin some bytes into their buffers.
jlong address_of(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(bytes.data() + offset));
}

// The way back from a request's jlong, for calling the kernels directly on the data the entry
// point reads.
const std::uint8_t* pointer(jlong address) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// One request: two octave lists by address and count, a factor, and an origin, a step and a sample
// count for each axis. The addresses are borrowed, so the buffers behind them have to outlive it.
// The defaults make a grid of 4 * 9 * 5 = 180 samples.
struct GridCall {
  jlong first;
  jint first_octaves;
  jlong second;
  jint second_octaves;
  double value_factor = 1.25;
  double x = 13.25, y = -20.5, z = 101.75;
  double x_step = 0.1875, y_step = 0.375, z_step = 0.625;
  jint x_count = 4, y_count = 9, z_count = 5;
  // Each count is widened before multiplying, so the product isn't formed in a jint. It makes
  // sense for valid counts only: -1 would turn into a huge number.
  std::size_t size() const {
    return static_cast<std::size_t>(x_count) * static_cast<std::size_t>(y_count) *
           static_cast<std::size_t>(z_count);
  }
};

// output must come from make_array for the same entry, because the casts to jdoubleArray and
// jfloatArray aren't checked. A null output passes through, which the rejection test uses.
jboolean call(Entry e, JNIEnv* env, const GridCall& c, jarray output) {
  switch (e) {
    case Entry::exact:
      return Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0(
          env, nullptr, c.first, c.first_octaves, c.second, c.second_octaves, c.value_factor, c.x,
          c.y, c.z, c.x_step, c.y_step, c.z_step, c.x_count, c.y_count, c.z_count,
          static_cast<jdoubleArray>(output));
    case Entry::approximate:
      return Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGrid0(
          env, nullptr, c.first, c.first_octaves, c.second, c.second_octaves, c.value_factor, c.x,
          c.y, c.z, c.x_step, c.y_step, c.z_step, c.x_count, c.y_count, c.z_count,
          static_cast<jdoubleArray>(output));
    default:
      return Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGridFloat0(
          env, nullptr, c.first, c.first_octaves, c.second, c.second_octaves, c.value_factor, c.x,
          c.y, c.z, c.x_step, c.y_step, c.z_step, c.x_count, c.y_count, c.z_count,
          static_cast<jfloatArray>(output));
  }
}

// The fills in use, 0.5, -3.5 and 9.0, are exact as float, so untouched elements still compare
// equal after widening. A fill of 0.1 wouldn't.
jarray make_array(FakeJni& jni, Entry e, std::size_t n, double fill) {
  if (e == Entry::approximate_float) {
    return jni.floats(std::vector<float>(n, static_cast<float>(fill)));
  }
  return jni.doubles(std::vector<double>(n, fill));
}

// The array's elements, floats widened exactly.
std::vector<double> contents(const FakeJni& jni, Entry e, jarray a) {
  if (e != Entry::approximate_float) return jni.contents<double>(a);
  std::vector<double> out;
  for (float f : jni.contents<float>(a)) out.push_back(static_cast<double>(f));
  return out;
}

// The log entry expected for one copy of n elements from index 0, such as "Set float[] 0 180" for
// the float entry and the default grid.
std::string set_call(Entry e, std::size_t n) {
  return std::string(e == Entry::approximate_float ? "Set float[] 0 " : "Set double[] 0 ") +
         std::to_string(n);
}

// Compares bits, so 0.0 and -0.0 differ, but takes two NaNs as equal whatever their sign or
// payload.
bool same_value(double a, double b) {
  return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b));
}

// Returns the index of the first differing element, or -1 if the first n agree. Both vectors have
// to hold at least n elements; what lies beyond isn't looked at.
long first_difference(const std::vector<double>& a, const std::vector<double>& b,
                      std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_value(a[i], b[i])) return static_cast<long>(i);
  }
  return -1;
}

// Runs an accepted request and returns the first size() elements.
std::vector<double> sample(Entry e, const GridCall& c) {
  FakeJni jni;
  jarray out = make_array(jni, e, c.size(), 0.5);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so doesn't
  // compile in a function that returns a vector. If the request fails, the test goes on with the
  // fill of 0.5.
  EXPECT_EQ(call(e, jni.env(), c, out), JNI_TRUE) << name_of(e);
  EXPECT_TRUE(jni.errors().empty());
  return contents(jni, e, out);
}

class GridEntryPoints : public ::testing::Test {
 protected:
  GridEntryPoints() {
    std::mt19937_64 rng(41);
    // Requests may ask for up to 32 octaves, so the lists are made that long. They start 5 and 2
    // bytes into their buffers, which gives the entry points unaligned addresses. bytes and
    // address_of have to be given the same offset.
    first_ = vh_test::random_octave_list(rng, 32).bytes(5);
    second_ = vh_test::random_octave_list(rng, 32).bytes(2);
    base_.first = address_of(first_, 5);
    base_.first_octaves = 6;
    base_.second = address_of(second_, 2);
    base_.second_octaves = 4;
  }
  // base_ keeps raw addresses into these buffers, so they mustn't be resized or reassigned after
  // the constructor.
  std::vector<std::uint8_t> first_, second_;
  GridCall base_;
};

TEST_F(GridEntryPoints, RejectedRequestsWriteNothingAndCallNothing) {
  struct Case {
    const char* what;
    void (*change)(GridCall&);
  };
  // The product of the counts is limited, not only each count: 64 * 64 * 2 = 8192 is above 4096
  // although each factor is small. 4096 cubed is 2^36, which is 0 in 32 bits, so a product formed
  // there would look small. In the last case there is nothing to read from the second list, yet
  // its zero address is still rejected.
  const Case cases[] = {
      {"x 4097", [](GridCall& c) { c.x_count = 4097; c.y_count = c.z_count = 1; }},
      {"y 0", [](GridCall& c) { c.x_count = 0; c.y_count = c.z_count = 5; }},
      {"x -1", [](GridCall& c) { c.x_count = -1; c.y_count = c.z_count = 1; }},
      {"z INT_MIN", [](GridCall& c) { c.z_count = int_min; }},
      {"64 x 64 x 2", [](GridCall& c) { c.x_count = 64; c.y_count = 64; c.z_count = 2; }},
      {"4096 x 4096 x 4096",
       [](GridCall& c) { c.x_count = 4096; c.y_count = 4096; c.z_count = 4096; }},
      {"first octaves 33", [](GridCall& c) { c.first_octaves = 33; }},
      {"first octaves -1", [](GridCall& c) { c.first_octaves = -1; }},
      {"second octaves 33", [](GridCall& c) { c.second_octaves = 33; }},
      {"second octaves INT_MIN", [](GridCall& c) { c.second_octaves = int_min; }},
      {"first address 0", [](GridCall& c) { c.first = 0; }},
      {"second address 0", [](GridCall& c) { c.second = 0; }},
      {"zero address, no octaves", [](GridCall& c) { c.second = 0; c.second_octaves = 0; }},
  };
  for (Entry e : all_entries) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(name_of(e)) + ": " + k.what);
      FakeJni jni;
      // Longer than the 4096 samples a grid may have, with a fill that would show a write. As no
      // call may be logged, the rejection has to come before the array's length is asked for.
      jarray out = make_array(jni, e, 5000, -3.5);
      GridCall c = base_;
      k.change(c);
      EXPECT_EQ(call(e, jni.env(), c, out), JNI_FALSE);
      EXPECT_TRUE(jni.calls().empty());
      EXPECT_EQ(contents(jni, e, out), std::vector<double>(5000, -3.5));
      EXPECT_TRUE(jni.errors().empty());
    }
    FakeJni jni;
    EXPECT_EQ(call(e, jni.env(), base_, nullptr), JNI_FALSE);
    // Only the environment is wrong here. The array argument is just a non-null pointer that
    // mustn't be used, so that a null array can't be the reason for the failure.
    EXPECT_EQ(call(e, nullptr, base_, reinterpret_cast<jarray>(&base_)), JNI_FALSE);
    EXPECT_TRUE(jni.calls().empty());
  }
}

TEST_F(GridEntryPoints, MissingJniFunctionsAndShortArraysFail) {
  for (Entry e : all_entries) {
    SCOPED_TRACE(name_of(e));
    // Each block below makes its own FakeJni, because an edit of table() stays in force.
    const std::size_t n = base_.size();
    {
      FakeJni jni;
      jarray out = make_array(jni, e, n, 9.0);
      jni.table().GetArrayLength = nullptr;
      EXPECT_EQ(call(e, jni.env(), base_, out), JNI_FALSE);
      EXPECT_TRUE(jni.calls().empty());
    }
    {
      // The entry's own region copy is checked before any JNI call; the other one is not needed.
      FakeJni jni;
      jarray out = make_array(jni, e, n, 9.0);
      if (e == Entry::approximate_float) {
        jni.table().SetFloatArrayRegion = nullptr;
      } else {
        jni.table().SetDoubleArrayRegion = nullptr;
      }
      EXPECT_EQ(call(e, jni.env(), base_, out), JNI_FALSE);
      EXPECT_TRUE(jni.calls().empty());
      EXPECT_EQ(contents(jni, e, out), std::vector<double>(n, 9.0));
    }
    {
      FakeJni jni;
      jarray out = make_array(jni, e, n, 9.0);
      if (e == Entry::approximate_float) {
        jni.table().SetDoubleArrayRegion = nullptr;
      } else {
        jni.table().SetFloatArrayRegion = nullptr;
      }
      EXPECT_EQ(call(e, jni.env(), base_, out), JNI_TRUE);
    }
    {
      FakeJni jni;
      // One element short: 179 for 180 samples. This can be found only by asking for the length,
      // so one call is logged, but nothing is written.
      jarray out = make_array(jni, e, n - 1, 9.0);
      EXPECT_EQ(call(e, jni.env(), base_, out), JNI_FALSE);
      EXPECT_EQ(jni.calls(), std::vector<std::string>{"GetArrayLength"});
      EXPECT_EQ(contents(jni, e, out), std::vector<double>(n - 1, 9.0));
      EXPECT_TRUE(jni.errors().empty());
    }
  }
}

TEST_F(GridEntryPoints, AcceptedSizesWriteExactlyTheGrid) {
  // Apart from 1 x 1 x 1 and 5 x 33 x 5, the shapes have 4096 samples, the largest accepted
  // product, reached along each axis alone and spread over two or three.
  const jint sizes[][3] = {{4096, 1, 1}, {1, 4096, 1}, {1, 1, 4096}, {16, 16, 16}, {1, 1, 1},
                           {5, 33, 5}, {2, 2048, 1}};
  for (Entry e : all_entries) {
    for (const auto& s : sizes) {
      GridCall c = base_;
      c.x_count = s[0];
      c.y_count = s[1];
      c.z_count = s[2];
      SCOPED_TRACE(std::string(name_of(e)) + " " + std::to_string(s[0]) + "x" +
                   std::to_string(s[1]) + "x" + std::to_string(s[2]));
      FakeJni jni;
      // Longer than the grid: the tail keeps its values.
      jarray out = make_array(jni, e, c.size() + 3, 0.5);
      ASSERT_EQ(call(e, jni.env(), c, out), JNI_TRUE);
      // The result has to arrive in one copy of the whole grid, not row by row. The outer
      // parentheses keep the comma inside the braces from splitting the macro's arguments.
      EXPECT_EQ(jni.calls(), (std::vector<std::string>{"GetArrayLength", set_call(e, c.size())}));
      const std::vector<double> got = contents(jni, e, out);
      for (std::size_t i = c.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0.5);
      EXPECT_TRUE(jni.errors().empty());
    }
  }
}

// sampleGrid0 gives the running-sum point form at every sample, and the bits of the kernel of
// each unit.
TEST_F(GridEntryPoints, ExactGridEqualsTheRunningSumPointForm) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> d(-3000.0, 3000.0);
  const double steps[] = {0.0, 0.25, 1.0, 4.0, -1.5, 0.01, 8.0, 2.0 / 3.0};
  const jint counts[] = {1, 2, 4, 5, 8, 16, 33};
  for (int n = 0; n < 60; ++n) {
    GridCall c = base_;
    c.first_octaves = static_cast<jint>(rng() % 17);
    c.second_octaves = static_cast<jint>(rng() % 17);
    c.x = d(rng);
    c.y = d(rng) * 0.1;
    c.z = d(rng);
    c.x_step = steps[rng() % 8];
    c.y_step = steps[rng() % 8];
    c.z_step = steps[rng() % 8];
    c.x_count = counts[rng() % 7];
    c.y_count = counts[rng() % 7];
    c.z_count = counts[rng() % 7];
    if (n % 10 == 0) c.x_count = 300;  // beyond the lattice path on x
    // Halves y and z, rounding up, until the grid fits, and leaves x alone so that a long x axis
    // survives. With 300 x 33 x 33 both go through 17, 9 and 5 to 3, which gives 2700 samples. No
    // count drops to 0, as (1 + 1) / 2 is 1.
    while (c.size() > 4096) {
      c.y_count = (c.y_count + 1) / 2;
      c.z_count = (c.z_count + 1) / 2;
    }
    const std::vector<double> got = sample(Entry::exact, c);
    std::vector<double> want(c.size());
    for (jint i = 0; i < c.x_count; ++i) {
      for (jint l = 0; l < c.z_count; ++l) {
        for (jint j = 0; j < c.y_count; ++j) {
          // y runs fastest, then z, then x. In a grid of 4 x 9 x 5 the sample i = 1, l = 2, j = 3
          // sits at (1 * 5 + 2) * 9 + 3 = 66. The coordinates are formed as index * step + origin;
          // another form could round differently and break the comparison.
          want[static_cast<std::size_t>((i * c.z_count + l) * c.y_count + j)] =
              vornhalite_native::noise::scalar::normal_noise_running_sum(
                  pointer(c.first), static_cast<std::size_t>(c.first_octaves), pointer(c.second),
                  static_cast<std::size_t>(c.second_octaves), c.value_factor,
                  static_cast<double>(i) * c.x_step + c.x, static_cast<double>(j) * c.y_step + c.y,
                  static_cast<double>(l) * c.z_step + c.z);
        }
      }
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The sign of a zero may differ from the point form. The comparison with the grid kernel
      // below makes no such allowance.
      ASSERT_TRUE(same_value(got[i], want[i]) || (got[i] == 0.0 && want[i] == 0.0))
          << "request " << n << " element " << i << ": " << got[i] << " vs " << want[i];
    }
    std::vector<double> portable(c.size());
    vornhalite_native::noise::normal::normal_noise_grid(
        pointer(c.first), static_cast<std::size_t>(c.first_octaves), pointer(c.second),
        static_cast<std::size_t>(c.second_octaves), c.value_factor, c.x, c.y, c.z, c.x_step,
        c.y_step, c.z_step, static_cast<std::size_t>(c.x_count),
        static_cast<std::size_t>(c.y_count), static_cast<std::size_t>(c.z_count), portable.data(),
        c.size());
    EXPECT_EQ(first_difference(got, portable, c.size()), -1) << "request " << n;
  }
}

// Both approximate entry points give, on this machine, the bits of the portable and of the AVX2
// kernel, and the double form is the float form widened.
TEST_F(GridEntryPoints, ApproximateGridsEqualBothKernelsAndEachOther) {
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> d(-3000.0, 3000.0);
  const jint counts[] = {1, 3, 8, 9, 16, 17, 40};
  for (int n = 0; n < 60; ++n) {
    GridCall c = base_;
    // 0 to 32 octaves, the whole range the entry points accept, so a list can also be empty.
    c.first_octaves = static_cast<jint>(rng() % 33);
    c.second_octaves = static_cast<jint>(rng() % 33);
    c.value_factor = d(rng) / 1000.0;
    c.x = d(rng);
    c.y = d(rng) * 0.1;
    c.z = d(rng);
    c.x_step = d(rng) / 500.0;
    c.y_step = d(rng) / 2000.0;
    c.z_step = d(rng) / 500.0;
    c.x_count = counts[rng() % 7];
    c.y_count = counts[rng() % 7];
    c.z_count = counts[rng() % 7];
    // Every eighth request gets a y axis of 300 to 499 samples, and the loop then shrinks only x
    // and z, so it stays long. 499 x 40 x 40 goes through 20, 10, 5 and 3 to 2 on both axes, which
    // gives 1996 samples.
    if (n % 8 == 0) c.y_count = 300 + static_cast<jint>(rng() % 200);
    while (c.size() > 4096) {
      c.x_count = (c.x_count + 1) / 2;
      c.z_count = (c.z_count + 1) / 2;
    }
    const std::vector<double> wide = sample(Entry::approximate, c);
    const std::vector<double> narrow = sample(Entry::approximate_float, c);
    // narrow holds floats widened by contents, so this can pass only if the double entry writes
    // values that are exact as float.
    EXPECT_EQ(first_difference(wide, narrow, c.size()), -1) << "request " << n;

    const auto xc = static_cast<std::size_t>(c.x_count), yc = static_cast<std::size_t>(c.y_count),
               zc = static_cast<std::size_t>(c.z_count);
    std::vector<float> kernel(c.size());
    vornhalite_native::noise::approximate::normal_noise_grid_approx_float(
        pointer(c.first), static_cast<std::size_t>(c.first_octaves), pointer(c.second),
        static_cast<std::size_t>(c.second_octaves), c.value_factor, c.x, c.y, c.z, c.x_step,
        c.y_step, c.z_step, xc, yc, zc, kernel.data());
    // Copied out before the AVX2 kernel writes to the same buffer.
    std::vector<double> portable(kernel.begin(), kernel.end());
    EXPECT_EQ(first_difference(narrow, portable, c.size()), -1) << "request " << n;
    // On a processor without AVX2 the kernel would end the test with an illegal instruction. There
    // the entry points are compared with the portable kernel alone.
    if (vh_test::avx2_available()) {
      vornhalite_normal_noise_grid_approx_float_avx2(
          pointer(c.first), static_cast<std::size_t>(c.first_octaves), pointer(c.second),
          static_cast<std::size_t>(c.second_octaves), c.value_factor, c.x, c.y, c.z, c.x_step,
          c.y_step, c.z_step, xc, yc, zc, kernel.data());
      std::vector<double> avx2(kernel.begin(), kernel.end());
      EXPECT_EQ(first_difference(narrow, avx2, c.size()), -1) << "request " << n;
    }
  }
}

// An axis of more than 256 samples: every sample equals the one a request of at most 256
// samples computes at the same absolute position. The coordinates are exact in f32 and f64
// (multiples of 1/16 below 2^10), so base + i * step is the same point in both requests.
TEST_F(GridEntryPoints, LongAxesGiveTheValuesOfShortRequestsAtTheSameIndices) {
  // Exactly one axis of each shape is above 256, and the comparisons of s with 256 below depend on
  // that to find the long axis.
  const jint shapes[][3] = {{300, 1, 1}, {1, 4096, 1}, {1, 1, 300}, {2, 1, 2000}, {3, 1100, 1}};
  for (Entry e : all_entries) {
    for (const auto& s : shapes) {
      GridCall c = base_;
      c.first_octaves = 8;
      c.second_octaves = 8;
      c.x_count = s[0];
      c.y_count = s[1];
      c.z_count = s[2];
      SCOPED_TRACE(std::string(name_of(e)) + " " + std::to_string(s[0]) + "x" +
                   std::to_string(s[1]) + "x" + std::to_string(s[2]));
      const std::vector<double> whole = sample(e, c);
      std::size_t nonzero = 0;
      for (double v : whole) nonzero += v != 0.0;
      // Rules out comparing zeros with zeros: of 300 samples, more than 270 have to be nonzero.
      EXPECT_GT(nonzero, whole.size() * 9 / 10);
      // Windows of 200 along the long axis, starting at each multiple of 170.
      jint* axis_count = s[0] > 256 ? &c.x_count : (s[1] > 256 ? &c.y_count : &c.z_count);
      const jint long_count = *axis_count;
      // Neighbouring windows overlap by 30 samples. An axis of 300 gives 0 to 199 and 170 to 299,
      // so the second window computes the samples around index 256 within one short request.
      for (jint start = 0; start < long_count; start += 170) {
        GridCall w = c;
        // Has to point into w, while axis_count points into c, whose full counts are still needed
        // to index whole.
        jint* w_count = s[0] > 256 ? &w.x_count : (s[1] > 256 ? &w.y_count : &w.z_count);
        *w_count = std::min<jint>(200, long_count - start);
        if (s[0] > 256) w.x = c.x + start * c.x_step;
        // The origin moves by whole steps: on y, start 170 gives -20.5 + 170 * 0.375 = 43.25.
        if (s[1] > 256) w.y = c.y + start * c.y_step;
        if (s[2] > 256) w.z = c.z + start * c.z_step;
        const std::vector<double> part = sample(e, w);
        for (jint i = 0; i < w.x_count; ++i) {
          for (jint l = 0; l < w.z_count; ++l) {
            for (jint j = 0; j < w.y_count; ++j) {
              // The same sample's indices in the whole grid. Only the long axis is shifted, and
              // each of the two lookups uses the counts of its own request.
              const jint wi = i + (s[0] > 256 ? start : 0), wj = j + (s[1] > 256 ? start : 0),
                         wl = l + (s[2] > 256 ? start : 0);
              const double want = part[static_cast<std::size_t>((i * w.z_count + l) * w.y_count + j)];
              const double got =
                  whole[static_cast<std::size_t>((wi * c.z_count + wl) * c.y_count + wj)];
              ASSERT_TRUE(same_value(got, want))
                  << "window " << start << " sample (" << wi << ", " << wj << ", " << wl
                  << "): " << got << " vs " << want;
            }
          }
        }
      }
    }
  }
}

// The sum over no octaves is 0, and the factor is still applied. -3.0 therefore gives -0.0, which
// same_value tells from 0.0, and NaN gives NaN. 1e300 gives 0.0 in the exact grid but NaN in the
// approximate ones, as zero times infinity is NaN.
TEST_F(GridEntryPoints, NoOctavesGiveZeroTimesTheFactor) {
  const double factors[] = {3.0, -3.0, nan, 1e300};
  for (Entry e : all_entries) {
    for (double factor : factors) {
      GridCall c = base_;
      c.first_octaves = c.second_octaves = 0;
      c.value_factor = factor;
      // The approximate grids scale by the factor in f32: 1e300 becomes infinity.
      const double f = e == Entry::exact ? factor : static_cast<double>(static_cast<float>(factor));
      for (double v : sample(e, c)) {
        EXPECT_TRUE(same_value(v, 0.0 * f)) << name_of(e) << " factor " << factor << ": " << v;
      }
    }
  }
}

// Threads that interleave cacheable requests of their own with other requests get, every time,
// the values of a single request on a fresh thread.
TEST_F(GridEntryPoints, ResultsDoNotDependOnTheThreadOrEarlierCalls) {
  GridCall r = base_;
  r.first_octaves = 9;
  r.second_octaves = 9;
  r.x_count = 5;
  r.y_count = 33;
  r.z_count = 5;
  // Five x samples 4 apart run from 64 to 80, and the next request starts 16 further on, so
  // neighbouring requests share one column, here the one at x = 80.
  r.x = 64.0;
  r.x_step = 4.0;
  std::vector<std::vector<double>> want[3];
  for (Entry e : all_entries) {
    for (int step = 0; step < 10; ++step) {
      GridCall s = r;
      s.x = r.x + 16.0 * step;
      // A new thread has no earlier calls behind it, so nothing kept per thread can affect these
      // values. Joining at once adds the ten results in step order and without a race on want.
      std::thread([&] { want[static_cast<int>(e)].push_back(sample(e, s)); }).join();
    }
  }
  // One counter per thread, so the threads write to different elements and need no lock. They are
  // read only after the joins.
  std::vector<int> failures(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        // Adjacent x ranges, forwards or backwards, so that the caches reuse columns.
        const int step = t % 2 == 0 ? round % 10 : 9 - round % 10;
        for (Entry e : all_entries) {
          GridCall other = r;
          // At most 16 * 64 * 4 = 4096 samples, the limit, so these requests have to be accepted
          // as well, which sample checks.
          other.x_count = 1 + (round * 7 + t) % 16;
          other.y_count = 1 + (round * 13 + t) % 64;
          other.z_count = 1 + (round + t) % 4;
          other.first_octaves = 3;
          other.second = r.first;  // another address pair, so this pair keeps its entry
          sample(e, other);
          GridCall s = r;
          s.x = r.x + 16.0 * step;
          // Adds 1 for a request with any difference. want is only read from here on, so the
          // threads can share it.
          failures[t] += first_difference(sample(e, s), want[static_cast<int>(e)][step],
                                          s.size()) != -1;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
