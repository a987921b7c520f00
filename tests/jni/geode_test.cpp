/*
 * Checks the JNI entry point filter0, which writes the indices of selected box positions into an
 * int array, against reference_selection on a fake JNI environment. A Call bundles the noise, the
 * box and the raw arguments, filter spreads it over the long argument list, and expect_outcome
 * runs it and compares the result, the array contents and the log of JNI calls. The tests take a
 * call from base_call or a random box, change it and state whether it is accepted. They share no
 * state, and the seeds are fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference/geode.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/painted_stack.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_geode_test;
using vh_test::FakeJni;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Marks an output element as not written. Selected positions are indices below 40 * 40 * 40 =
// 64000, so this value can't be mistaken for one.
constexpr std::int32_t sentinel = 0x7eadbeef;

// The result holds only while the vector lives and isn't reallocated, which is why Call keeps its
// lists and their addresses together.
jlong address_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(bytes.data()));
}

// One filter0 call: the noise, the box and its points, and how it is passed.
struct Call {
  Noise noise;
  Box box;
  // These raw arguments stand apart from noise and box so that a test can pass a bad address,
  // count or size. For an accepted call they have to agree with noise and box, because the
  // reference reads only those two.
  jlong first = 0, second = 0;
  jint first_count = 0, second_count = 0;
  jint size = 0;
  // Length of the output array in ints. It may exceed the number of positions, but for an accepted
  // call it must hold the whole selection, since expect_outcome copies the wanted indices into a
  // buffer of this length.
  std::size_t output_length = 0;

  static Call of(Noise n, Box b) {
    Call c;
    c.noise = std::move(n);
    c.box = std::move(b);
    // The addresses are taken after the moves, from the lists this Call now owns. Returning c
    // keeps them right: either the copy is elided or, as the declared copy constructor rules out
    // an implicit move, operator= re-points them.
    c.first = address_of(c.noise.first);
    c.second = address_of(c.noise.second);
    c.first_count = static_cast<jint>(c.noise.first_count);
    c.second_count = static_cast<jint>(c.noise.second_count);
    c.size = static_cast<jint>(c.box.size);
    c.output_length = c.box.positions();
    return c;
  }
  // After a copy the addresses still name the original's lists; re-point them.
  Call(const Call& o) { *this = o; }
  Call& operator=(const Call& o) {
    // The lists are copied first, since the assignment may reallocate them and the addresses below
    // must name the new storage.
    noise = o.noise;
    box = o.box;
    // An address is re-pointed only if it named the source's own list. One that a test changed on
    // purpose, such as 0, is carried over as it is.
    first = o.first == address_of(o.noise.first) ? address_of(noise.first) : o.first;
    second = o.second == address_of(o.noise.second) ? address_of(noise.second) : o.second;
    first_count = o.first_count;
    second_count = o.second_count;
    size = o.size;
    output_length = o.output_length;
    return *this;
  }
  Call() = default;
};

// Addresses, counts and size come from the raw fields, not from noise and box, so a changed
// argument reaches the entry point as the test set it.
jint filter(JNIEnv* env, const Call& c, jintArray points, jintArray output) {
  return Java_net_tov_vornhalite_natives_NativeGeodeSampler_filter0(
      env, nullptr, c.first, c.first_count, c.second, c.second_count, c.noise.factor, c.box.x,
      c.box.y, c.box.z, c.size, c.box.multiplier, c.box.threshold, points, output);
}

// Runs the call on a fresh output array of sentinels and checks the outcome: on success the
// reference selection in front, the rest untouched, and exactly one copy of exactly the count;
// on failure -1 and an untouched array. Returns the result.
jint expect_outcome(FakeJni& jni, const Call& c, bool accepted, const std::string& what) {
  jintArray points = jni.ints(c.box.points);
  jintArray out = jni.ints(std::vector<std::int32_t>(c.output_length, sentinel));
  // Drops whatever making the two arrays logged. Callers rely on this too: after expect_outcome,
  // jni.calls() describes the latest filter call alone.
  jni.clear_calls();
  const jint got = filter(jni.env(), c, points, out);
  // Stays all sentinels for a rejected call. For a selection of 3 in an array of 216, the first 3
  // elements become indices and 213 stay sentinels.
  std::vector<std::int32_t> after(c.output_length, sentinel);
  if (!accepted) {
    EXPECT_EQ(got, -1) << what;
  } else {
    const std::vector<std::int32_t> want = reference_selection(c.noise, c.box);
    EXPECT_EQ(got, static_cast<jint>(want.size())) << what;
    std::copy(want.begin(), want.end(), after.begin());
    // The order is part of the check: both array lengths are asked for before the points are read,
    // in one region copy from index 0.
    std::vector<std::string> calls{"GetArrayLength", "GetArrayLength",
                                   "Get int[] 0 " + std::to_string(c.box.points.size())};
    // An empty selection must not reach SetIntArrayRegion at all, not even with a length of 0.
    if (!want.empty()) calls.push_back("Set int[] 0 " + std::to_string(want.size()));
    EXPECT_EQ(jni.calls(), calls) << what;
  }
  EXPECT_EQ(jni.contents<std::int32_t>(out), after) << what;
  EXPECT_TRUE(jni.errors().empty()) << what;
  return got;
}

// A small valid call whose box selects some of its positions.
Call base_call(std::uint64_t seed, std::size_t size = 6) {
  std::mt19937_64 rng(seed);
  Noise n = Noise::random(rng, 2, 3, 1.25);
  Box b;
  b.size = size;
  b.x = 1000;
  b.y = -64;
  b.z = -2000;
  b.multiplier = 0.25;
  // Three records of four ints: x, y and z relative to the box origin, then a weight. The last
  // point lies outside the box, as its x is -3, and that is valid.
  b.points = {1, 1, 1, 0, 4, 2, 3, 2, -3, 5, 9, 7};
  std::vector<double> d = densities(n, b);
  std::sort(d.begin(), d.end());
  // The median density: size 6 gives 216 values and d[108] is taken, so the selection is neither
  // empty nor full. It has to be positive, because a threshold of 0 is rejected.
  b.threshold = d[d.size() / 2];
  return Call::of(std::move(n), std::move(b));
}

// ---------------------------------------------------------------------------------------------

TEST(GeodeFilter, AcceptedCallsCopyExactlyTheReferenceSelection) {
  std::mt19937_64 rng(31337);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  FakeJni jni;
  int nonempty = 0;
  for (std::size_t size : {1u, 2u, 4u, 7u, 13u, 40u}) {
    for (int round = 0; round < 3; ++round) {
      Noise n = Noise::random(rng, 1 + rng() % 5, 1 + rng() % 5, unit(rng) * 4.0 - 2.0);
      Box b;
      b.size = size;
      // x and z span -30000000 to 29999999 and y spans -64 to 335, so even a box of 40 ends far
      // below INT_MAX.
      b.x = static_cast<std::int32_t>(rng() % 60000000) - 30000000;
      b.y = static_cast<std::int32_t>(rng() % 400) - 64;
      b.z = static_cast<std::int32_t>(rng() % 60000000) - 30000000;
      b.multiplier = unit(rng) - 0.5;
      b.points = random_points(rng, size, 1 + rng() % 64);
      std::vector<double> d = densities(n, b);
      std::sort(d.begin(), d.end());
      // Takes the density at a random rank, so the share of selected positions varies; a low rank
      // selects many. The floor of 1e-9 keeps the threshold above zero.
      b.threshold = std::max(d[static_cast<std::size_t>(unit(rng) * (d.size() - 1))], 1e-9);
      Call c = Call::of(std::move(n), std::move(b));
      // Some output arrays are longer than the box.
      if (round == 2) c.output_length += 17;
      if (expect_outcome(jni, c, true, "size " + std::to_string(size)) > 0) ++nonempty;
    }
  }
  // Guards against passing on empty selections: at least 12 of the 18 calls, six sizes by three
  // rounds, have to select something.
  EXPECT_GE(nonempty, 12);
}

// The scalar checks (addresses, counts, size, array references, the doubles, the box end and the
// environment) each fail before any JNI call, and their boundary values are accepted.
TEST(GeodeFilter, ScalarChecksOnBothSides) {
  FakeJni jni;
  const Call base = base_call(1);
  std::mt19937_64 rng(2);
  // Lists for the largest accepted count. The base lists are shorter, so raising only its counts
  // to 32 would read past them; the rejected counts of 33 need no list, as nothing may be read.
  const Noise wide = Noise::random(rng, 32, 32, 0.5);
  struct Case {
    const char* what;
    std::function<void(Call&)> change;
    bool accepted;
  };
  const jint top = INT_MAX;
  // An accepted case changes a raw argument together with its twin in noise or box, so the
  // reference sees the same request; a rejected one may change the argument alone. With size 6, x
  // = INT_MAX - 5 puts the last position on INT_MAX and is accepted, while INT_MAX - 4 puts it one
  // past, where the sum no longer fits a jint. Size 41 also gets an output of 41 cubed elements,
  // so a short array isn't a second reason to fail.
  const Case cases[] = {
      {"base", [](Call&) {}, true},
      {"first address 0", [](Call& c) { c.first = 0; }, false},
      {"second address 0", [](Call& c) { c.second = 0; }, false},
      {"first count 0", [](Call& c) { c.first_count = 0; }, false},
      {"first count 33", [](Call& c) { c.first_count = 33; }, false},
      {"first count -1", [](Call& c) { c.first_count = -1; }, false},
      {"second count 0", [](Call& c) { c.second_count = 0; }, false},
      {"second count 33", [](Call& c) { c.second_count = 33; }, false},
      {"first count 1", [](Call& c) { c.first_count = 1; c.noise.first_count = 1; }, true},
      {"second count 1", [](Call& c) { c.second_count = 1; c.noise.second_count = 1; }, true},
      {"counts 32",
       [&](Call& c) {
         c.noise = wide;
         c.noise.factor = 0.5;
         // Assigning the noise may have reallocated the lists, so both addresses are taken again.
         c.first = address_of(c.noise.first);
         c.second = address_of(c.noise.second);
         c.first_count = 32;
         c.second_count = 32;
       },
       true},
      {"size 0", [](Call& c) { c.size = 0; }, false},
      {"size 41", [](Call& c) { c.size = 41; c.output_length = 41 * 41 * 41; }, false},
      {"size -1", [](Call& c) { c.size = -1; }, false},
      {"size 1", [](Call& c) { c.size = 1; c.box.size = 1; c.box.threshold = 1.0; c.output_length = 1; }, true},
      {"size 40", [](Call& c) { c.size = 40; c.box.size = 40; c.output_length = 64000; }, true},
      {"factor inf", [](Call& c) { c.noise.factor = inf; }, false},
      {"factor -inf", [](Call& c) { c.noise.factor = -inf; }, false},
      {"factor NaN", [](Call& c) { c.noise.factor = nan; }, false},
      {"factor 0", [](Call& c) { c.noise.factor = 0.0; }, true},
      {"multiplier NaN", [](Call& c) { c.box.multiplier = nan; }, false},
      {"multiplier inf", [](Call& c) { c.box.multiplier = inf; }, false},
      {"multiplier 0", [](Call& c) { c.box.multiplier = 0.0; }, true},
      {"multiplier 1e308", [](Call& c) { c.box.multiplier = 1e308; }, true},
      {"threshold 0", [](Call& c) { c.box.threshold = 0.0; }, false},
      {"threshold -0", [](Call& c) { c.box.threshold = -0.0; }, false},
      {"threshold negative", [](Call& c) { c.box.threshold = -1.0; }, false},
      {"threshold inf", [](Call& c) { c.box.threshold = inf; }, false},
      {"threshold NaN", [](Call& c) { c.box.threshold = nan; }, false},
      {"threshold smallest", [](Call& c) { c.box.threshold = 4.9e-324; }, true},
      {"threshold largest", [](Call& c) { c.box.threshold = 1.7976931348623157e308; }, true},
      // The last position of the box is INT_MAX, or one past it.
      {"x at the end", [=](Call& c) { c.box.x = top - c.size + 1; }, true},
      {"x past the end", [=](Call& c) { c.box.x = top - c.size + 2; }, false},
      {"y at the end", [=](Call& c) { c.box.y = top - c.size + 1; }, true},
      {"y past the end", [=](Call& c) { c.box.y = top - c.size + 2; }, false},
      {"z at the end", [=](Call& c) { c.box.z = top - c.size + 1; }, true},
      {"z past the end", [=](Call& c) { c.box.z = top - c.size + 2; }, false},
      {"x INT_MAX", [=](Call& c) { c.box.x = top; }, false},
      {"origin INT_MIN", [](Call& c) { c.box.x = INT_MIN; c.box.y = INT_MIN; c.box.z = INT_MIN; }, true},
      {"size 40 at the end",
       [=](Call& c) { c.size = 40; c.box.size = 40; c.output_length = 64000; c.box.y = top - 39; },
       true},
  };
  for (const Case& k : cases) {
    Call c = base;
    k.change(c);
    expect_outcome(jni, c, k.accepted, k.what);
    // expect_outcome checks the log only for accepted calls. A scalar failure has to come before
    // even the first GetArrayLength.
    if (!k.accepted) EXPECT_TRUE(jni.calls().empty()) << k.what;
  }
}

// The environment, both arrays and the three function pointers are checked up front, so a missing
// SetIntArrayRegion is found before the work is done and not after it.
TEST(GeodeFilter, NullEnvironmentTableEntryOrArrayFailsWithoutAJniCall) {
  const Call c = base_call(3);
  FakeJni jni;
  jintArray points = jni.ints(c.box.points);
  jintArray out = jni.ints(std::vector<std::int32_t>(c.output_length, sentinel));
  jni.clear_calls();
  EXPECT_EQ(filter(nullptr, c, points, out), -1);
  EXPECT_EQ(filter(jni.env(), c, nullptr, out), -1);
  EXPECT_EQ(filter(jni.env(), c, points, nullptr), -1);
  const char* names[] = {"GetArrayLength", "GetIntArrayRegion", "SetIntArrayRegion"};
  for (const char* name : names) {
    // A new environment for each name, as an edit of table() stays in place and would hide the
    // next check behind the previous one.
    FakeJni broken;
    jintArray p = broken.ints(c.box.points);
    jintArray o = broken.ints(std::vector<std::int32_t>(c.output_length, sentinel));
    if (std::strcmp(name, "GetArrayLength") == 0) broken.table().GetArrayLength = nullptr;
    if (std::strcmp(name, "GetIntArrayRegion") == 0) broken.table().GetIntArrayRegion = nullptr;
    if (std::strcmp(name, "SetIntArrayRegion") == 0) broken.table().SetIntArrayRegion = nullptr;
    broken.clear_calls();
    EXPECT_EQ(filter(broken.env(), c, p, o), -1) << name;
    EXPECT_TRUE(broken.calls().empty()) << name;
    EXPECT_EQ(broken.contents<std::int32_t>(o),
              std::vector<std::int32_t>(c.output_length, sentinel))
        << name;
  }
  EXPECT_TRUE(jni.calls().empty());
  EXPECT_EQ(jni.contents<std::int32_t>(out), std::vector<std::int32_t>(c.output_length, sentinel));
}

// The array checks: the point array's length, the output's length and the weights, each failing
// with nothing written.
TEST(GeodeFilter, ArrayChecksOnBothSides) {
  FakeJni jni;
  const Call base = base_call(4);
  // Fills a point array of the given length, which needn't be a multiple of four. Coordinates run
  // from -2 to 8, so for size 6 they can fall inside or outside the box.
  auto with_records = [](std::size_t ints) {
    std::vector<std::int32_t> p(ints);
    for (std::size_t i = 0; i < ints; ++i) p[i] = static_cast<std::int32_t>((i * 7) % 11) - 2;
    // The weights are overwritten with 0 to 4, since the coordinate formula can give -1 or -2 and
    // a negative weight would be rejected. The first record becomes (-2, 5, 1) with weight 3.
    for (std::size_t i = 3; i < ints; i += 4) p[i] = static_cast<std::int32_t>(i % 5);
    return p;
  };
  struct Case {
    const char* what;
    std::function<void(Call&)> change;
    bool accepted;
    std::size_t calls_on_failure;  // JNI calls made before the failing check
  };
  // The call counts give the order of the checks: 1 when the point length fails, 2 when the output
  // length does, 3 when the points have been copied in and a weight is negative. 256 ints are 64
  // records, the most accepted, and 260 would be 65. For size 6 the output needs 216 elements; 215
  // fail even though only some positions are selected.
  const Case cases[] = {
      {"0 point ints", [&](Call& c) { c.box.points.clear(); }, false, 1},
      {"4 point ints", [&](Call& c) { c.box.points = with_records(4); }, true, 0},
      {"6 point ints", [&](Call& c) { c.box.points = with_records(6); }, false, 1},
      {"10 point ints", [&](Call& c) { c.box.points = with_records(10); }, false, 1},
      {"256 point ints", [&](Call& c) { c.box.points = with_records(256); }, true, 0},
      {"260 point ints", [&](Call& c) { c.box.points = with_records(260); }, false, 1},
      {"output size^3 - 1", [](Call& c) { c.output_length -= 1; }, false, 2},
      {"output empty", [](Call& c) { c.output_length = 0; }, false, 2},
      {"weight -1 first", [](Call& c) { c.box.points[3] = -1; }, false, 3},
      {"weight -1 last", [](Call& c) { c.box.points.back() = -1; }, false, 3},
      {"weight INT_MIN", [](Call& c) { c.box.points[7] = INT_MIN; }, false, 3},
      {"weight INT_MAX", [](Call& c) { c.box.points[7] = INT_MAX; }, true, 0},
      {"weight 0 on a position",
       [](Call& c) {
         c.box.points = {2, 3, 4, 0};
         c.box.threshold = 1e300;
       },
       true, 0},
  };
  for (const Case& k : cases) {
    Call c = base;
    k.change(c);
    expect_outcome(jni, c, k.accepted, k.what);
    if (!k.accepted) {
      EXPECT_EQ(jni.calls().size(), k.calls_on_failure) << k.what;
      EXPECT_EQ(jni.count_calls("Set"), 0) << k.what;
    }
  }
  // The point on a position with weight 0 is the one candidate of a huge threshold.
  Call c = base;
  c.box.points = {2, 3, 4, 0};
  c.box.threshold = 1e300;
  // The index is x + size * (y + size * z), here 164. This pins the reference itself, so the last
  // case of the table can't pass with an empty selection.
  ASSERT_EQ(reference_selection(c.noise, c.box),
            std::vector<std::int32_t>{2 + 6 * (3 + 6 * 4)});
}

// Nothing of an earlier call reaches the host: a count of 0 leaves the array as it was, and a
// failed or smaller call after a larger one copies only its own values.
TEST(GeodeFilter, EarlierCallsDoNotLeakIntoLaterResults) {
  FakeJni jni;
  // Selects all 8000 positions of a box of 20, so anything kept between calls is full of indices
  // when the later calls run.
  Call big = base_call(5, 20);
  big.noise.factor = 0.0;
  big.box.threshold = 1e-9;  // every position: the density is positive
  Call none = base_call(5, 20);
  none.box.threshold = 1e300;
  // The only point is far outside the box, so the huge threshold leaves no candidate.
  none.box.points = {-100, -100, -100, 3};
  Call some = base_call(6, 20);
  Call failing = big;
  // A negative weight is found only after the points are copied in, so this call gets past the
  // scalar and length checks before it fails.
  failing.box.points[3] = -1;
  ASSERT_EQ(expect_outcome(jni, big, true, "everything"), 8000);
  ASSERT_EQ(expect_outcome(jni, none, true, "nothing"), 0);
  EXPECT_EQ(jni.count_calls("Set"), 0);
  expect_outcome(jni, failing, false, "failing after a full result");
  const jint n = expect_outcome(jni, some, true, "some");
  // Strictly between none and all: a result of 8000 couldn't be told from what the first call left
  // behind.
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 8000);
}

// Stack use of the deepest chain, on a painted stack of our own: the entry point with the largest
// box and the most records, and the portable kernel called directly.
TEST(GeodeFilter, StackUseStaysSmall) {
  struct Work {
    // Built when Work is constructed, outside the measured run, so computing and sorting the
    // densities isn't counted.
    Call c = base_call(7, 40);
    bool ok = false;
    static void* run(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      std::mt19937_64 rng(8);
      // 64 records are 256 ints. The noise addresses stay right, as only the points are replaced.
      w.c.box.points = random_points(rng, 40, 64);
      FakeJni jni;
      jintArray points = jni.ints(w.c.box.points);
      jintArray out = jni.ints(std::vector<std::int32_t>(64000, 0));
      const jint got = filter(jni.env(), w.c, points, out);
      const std::size_t portable = vornhalite_native::features::geode::candidates(
          w.c.noise.first.data(), w.c.noise.first_count, w.c.noise.second.data(),
          w.c.noise.second_count, w.c.noise.factor, w.c.box.x, w.c.box.y, w.c.box.z, 40,
          w.c.box.multiplier, w.c.box.threshold, w.c.box.points.data(), 256);
      // The sign is tested first, because -1 cast to std::size_t would be a huge count.
      w.ok = got >= 0 && static_cast<std::size_t>(got) == portable;
      return nullptr;
    }
  };
  Work w;
  const std::size_t tls = vh_test::static_tls_bytes();
  // The figure also takes in the locals of run, such as the generator with its 2496 bytes of
  // state.
  const std::size_t frames = vh_test::stack_used_by([&w] { Work::run(&w); });
  ASSERT_NE(frames, SIZE_MAX);
  EXPECT_TRUE(w.ok);
  std::printf("geode filter: %zu bytes of stack beside %zu bytes of TLS\n", frames, tls);
  EXPECT_LT(frames, 128u * 1024u);
}

}  // namespace
