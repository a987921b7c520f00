/*
 * Compares the batch climate sampler's JNI entry point, bit for bit, with a second computation of
 * the same noise, and checks the conditions under which it refuses a call. A test puts octave
 * lists into Lists, gathers Records pointing at them in a Plan, and encodes the plan into bytes
 * that a fake direct buffer exposes. The sample helper makes the call, after which the test reads
 * the result array and often the log of JNI calls. Result arrays start out filled with a sentinel,
 * so one left alone by a refusal is recognizable. Lists and Plan own the memory behind the raw
 * addresses and must outlive the calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/octave_lists.hpp"
#include "reference/noise.hpp"

namespace {

using vh_test::bits_of;
using vh_test::FakeJni;
using vh_test::OctaveListBuilder;

// These live at namespace scope so that the captureless lambdas of the record cases, which convert
// to plain function pointers, can use them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double sentinel = -12345.678;

// One record of a plan as the host writes it.
struct Record {
  // Both addresses point into memory owned by a Lists. A zero-slot list gets a real address as
  // well, because null is one of the refused values.
  const std::uint8_t* first;
  const std::uint8_t* second;
  // Slots in the list, from 0 to 32; 33 is refused for either count.
  std::uint32_t first_count;
  std::uint32_t second_count;
  // Multiplies the sum of the two lists' noise. Zero, minus zero and negative values are accepted,
  // but NaN and the infinities are not.
  double factor;
  // For an output record this multiplies x and z before the shifts are added. The two shift
  // records carry one too: the reference ignores it there, yet the entry point still requires it
  // to be finite.
  double scale;
};

// Owns the octave lists that plans point at.
class Lists {
 public:
  // The returned address holds for the life of this object: appending to a deque does not move the
  // elements already in it. Nothing is removed again, so records can keep bare pointers.
  const std::uint8_t* add(const OctaveListBuilder& b) {
    storage_.push_back(b.bytes(1));  // one byte in: unaligned, as a host may place it
    return storage_.back().data() + 1;
  }
  // Draws both slot counts before either list, in separate statements, so the order in which the
  // generator is consumed is fixed. The table reaches both ends of the accepted range, 0 and 32,
  // and either list of a record may come out empty.
  Record random_record(std::mt19937_64& rng, double factor, double scale) {
    static constexpr std::uint32_t counts[] = {0, 1, 2, 3, 5, 8, 16, 32};
    const std::uint32_t n1 = counts[rng() % 8];
    const std::uint32_t n2 = counts[rng() % 8];
    const std::uint8_t* a = add(vh_test::random_octave_list(rng, n1));
    const std::uint8_t* b = add(vh_test::random_octave_list(rng, n2));
    return {a, b, n1, n2, factor, scale};
  }

 private:
  std::deque<std::vector<std::uint8_t>> storage_;
};

// The plan bytes, `offset` bytes into their storage so that records are read unaligned.
struct Plan {
  std::vector<Record> records;
  std::vector<std::uint8_t> storage;
  std::size_t offset = 0;

  // Lays the records out back to back, 40 bytes each: two 8-byte addresses, two 4-byte counts,
  // then two doubles at offsets 24 and 32. Changes to records made afterwards don't reach the
  // bytes until the next encode, and that call may move the storage and so invalidate the address
  // returned earlier.
  std::uint8_t* encode(std::size_t at = 5) {
    offset = at;
    storage.assign(at + 40 * records.size(), 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Since 40 is a multiple of 8, all records share the misalignment of the first. With the
      // default offset of 5 the third record starts at byte 5 + 80 = 85.
      std::uint8_t* p = storage.data() + at + 40 * i;
      const Record& r = records[i];
      // Addresses are widened to 64 bits before the copy, so the layout stays the same where
      // pointers are narrower.
      const std::uint64_t first = reinterpret_cast<std::uintptr_t>(r.first);
      const std::uint64_t second = reinterpret_cast<std::uintptr_t>(r.second);
      // Fields are copied with memcpy because p may be unaligned, where a store through a typed
      // pointer would be undefined.
      std::memcpy(p, &first, 8);
      std::memcpy(p + 8, &second, 8);
      std::memcpy(p + 16, &r.first_count, 4);
      std::memcpy(p + 20, &r.second_count, 4);
      std::memcpy(p + 24, &r.factor, 8);
      std::memcpy(p + 32, &r.scale, 8);
    }
    return storage.data() + at;
  }
  // The exact capacity the entry point demands: 5 records, meaning 3 outputs, take 200 bytes.
  jlong size() const { return static_cast<jlong>(40 * records.size()); }
  std::size_t outputs() const { return records.size() - 2; }
};

// The sampler written out from its definition with the independent point-noise reference.
double reference_normal(const Record& r, double x, double y, double z) {
  const double k = 1.0181268882175227;
  // The sum is formed first and then multiplied. Distributing the factor over the two terms could
  // round differently, and the tests compare bits.
  return (vh_test::reference::perlin(r.first, r.first_count, x, y, z) +
          vh_test::reference::perlin(r.second, r.second_count, x * k, y * k, z * k)) *
         r.factor;
}

// Returns false where the entry point is expected to refuse because of the computed values. It
// doesn't check the records themselves, so malformed ones must not be passed in. After a failure
// on an output value, out holds the values computed up to that point.
bool reference_climate(const std::vector<Record>& records, jint x, jint z,
                       std::vector<double>& out) {
  const double X = x;
  const double Z = z;
  // The two shifts sample different points: the first takes the quartered x and z as its x and z,
  // the second takes the quartered z as x and the quartered x as y. For x = 6 and z = 22 these are
  // (1.5, 0, 5.5) and (5.5, 1.5, 0).
  const double dx = reference_normal(records[0], X / 4.0, 0.0, Z / 4.0) * 4.0;
  const double dz = reference_normal(records[1], Z / 4.0, X / 4.0, 0.0) * 4.0;
  // Written as a negated "within the limit" because comparisons with NaN are false: a NaN shift
  // fails here, whereas a plain "greater than 4096" test would let it through.
  if (!(std::fabs(dx) <= 4096.0 && std::fabs(dz) <= 4096.0)) return false;
  out.clear();
  for (std::size_t i = 2; i < records.size(); ++i) {
    const double v = reference_normal(records[i], records[i].scale * X + dx, 0.0,
                                      records[i].scale * Z + dz);
    if (!std::isfinite(v)) return false;
    out.push_back(v);
  }
  return true;
}

jboolean sample(JNIEnv* env, jobject plan, jint x, jint z, jdoubleArray out) {
  return Java_net_tov_vornhalite_natives_NativeClimateSampler_sampleBatch0(env, nullptr, plan, x,
                                                                            z, out);
}

// Comparing bit patterns tells 0.0 from -0.0, which compare equal as doubles, and lets equal NaN
// patterns match.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> b;
  for (double d : v) b.push_back(bits_of(d));
  return b;
}

// A list of one slot whose octave sum at the origin is exactly 0.5 (identity permutation, slot
// origin (0.5, 0, 0): both x corners give gradient 0.5), scaled by `amplitude`.
OctaveListBuilder half_at_origin(double amplitude) {
  OctaveListBuilder b;
  b.initial_value_factor = 1.0;
  b.initial_input_factor = 1.0;
  b.slots.resize(1);
  // A NaN, infinite or huge amplitude passes straight into the sum, for example 0.5 x 1e300 =
  // 5e299, which lets a test choose the noise value at the origin.
  b.slots[0].amplitude = amplitude;
  b.slots[0].origin[0] = 0.5;
  for (int i = 0; i < 256; ++i) b.slots[0].permutation[i] = static_cast<std::uint8_t>(i);
  return b;
}

// A plan of zero-slot records: every noise is (0 + 0) x factor.
Plan zero_plan(Lists& lists, std::size_t outputs) {
  // The records all share this one empty list; with no slots to read, the sharing cannot affect
  // the result.
  const std::uint8_t* empty = lists.add(OctaveListBuilder{});
  Plan plan;
  // Two shift records come before the outputs, so even zero outputs make a plan of two records.
  for (std::size_t i = 0; i < outputs + 2; ++i) plan.records.push_back({empty, empty, 0, 0, 1.0, 1.0});
  return plan;
}

TEST(ClimateSampler, MatchesTheReferenceBitForBit) {
  std::mt19937_64 rng(20240611);
  Lists lists;
  FakeJni jni;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The smallest jint is written as a subtraction because 2147483648 doesn't fit in an int
  // literal.
  const jint extremes[] = {0, 1, -1, 2147483647, -2147483647 - 1, 30000000, -29999999};
  int accepted = 0;
  for (int round = 0; round < 300; ++round) {
    Plan plan;
    // Between 2 and 6 outputs, the full range of accepted lengths.
    const std::size_t count = 2 + rng() % 5;
    plan.records.push_back(lists.random_record(rng, unit(rng) * 2.0 - 1.0, unit(rng) * 10.0 - 5.0));
    plan.records.push_back(lists.random_record(rng, unit(rng) * 2.0 - 1.0, unit(rng) * 8.0));
    for (std::size_t i = 0; i < count; ++i) {
      // About a quarter of the outputs get scale 0, where the sampled point is the shift alone and
      // no longer depends on x and z directly.
      const double scale = (rng() % 4 == 0) ? 0.0 : unit(rng) * 4.0 - 2.0;
      plan.records.push_back(lists.random_record(rng, unit(rng) * 3.0 - 1.5, scale));
    }
    // Offsets 0 to 7 cover aligned records as well as each possible misalignment of an 8-byte
    // field.
    std::uint8_t* bytes = plan.encode(rng() % 8);
    jobject buffer = jni.direct_buffer(bytes, plan.size());
    for (int p = 0; p < 4; ++p) {
      // The first point of a round uses extreme coordinates; the other three lie between -1000000
      // and 1000000.
      const jint x = (p == 0) ? extremes[rng() % 7] : static_cast<jint>(rng() % 2000001) - 1000000;
      const jint z = (p == 0) ? extremes[rng() % 7] : static_cast<jint>(rng() % 2000001) - 1000000;
      std::vector<double> expected;
      // A random plan has to be one the reference accepts. Otherwise the comparison below would
      // have nothing to compare, so such a plan stops the test.
      ASSERT_TRUE(reference_climate(plan.records, x, z, expected));
      jdoubleArray out = jni.doubles(std::vector<double>(count, sentinel));
      jni.clear_calls();
      ASSERT_EQ(sample(jni.env(), buffer, x, z, out), JNI_TRUE) << round << " " << x << " " << z;
      EXPECT_EQ(bits(jni.contents<double>(out)), bits(expected)) << round << " " << x << " " << z;
      // The log pins the order of the checks and a single copy of all values from index 0, so
      // results are not written one by one.
      const std::vector<std::string> calls = {"GetArrayLength", "GetDirectBufferCapacity",
                                              "GetDirectBufferAddress",
                                              "Set double[] 0 " + std::to_string(count)};
      EXPECT_EQ(jni.calls(), calls);
      ++accepted;
    }
  }
  // 300 rounds of 4 points; the count confirms that no point was skipped.
  EXPECT_EQ(accepted, 1200);
  EXPECT_TRUE(jni.errors().empty());
}

TEST(ClimateSampler, OutputLengthMustBeTwoToSix) {
  Lists lists;
  FakeJni jni;
  for (std::size_t length = 0; length <= 8; ++length) {
    // A plan that would fit this length, so only the length decides.
    Plan plan = zero_plan(lists, length);
    jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
    jdoubleArray out = jni.doubles(std::vector<double>(length, sentinel));
    jni.clear_calls();
    const bool ok = length >= 2 && length <= 6;
    EXPECT_EQ(sample(jni.env(), buffer, 3, 4, out), ok ? JNI_TRUE : JNI_FALSE) << length;
    if (!ok) {
      // A bad length is refused before the plan is looked at, so the buffer's capacity is not even
      // queried.
      EXPECT_EQ(jni.calls(), std::vector<std::string>{"GetArrayLength"}) << length;
      EXPECT_EQ(jni.contents<double>(out), std::vector<double>(length, sentinel));
    } else {
      EXPECT_EQ(jni.count_calls("Set double[]"), 1);
    }
  }
  EXPECT_TRUE(jni.errors().empty());
}

TEST(ClimateSampler, PlanCapacityMustMatchExactlyAndHaveAnAddress) {
  Lists lists;
  FakeJni jni;
  Plan plan = zero_plan(lists, 3);
  std::uint8_t* bytes = plan.encode();
  jdoubleArray out = jni.doubles(std::vector<double>(3, sentinel));
  const std::vector<std::string> two = {"GetArrayLength", "GetDirectBufferCapacity"};
  // The right size is 200. Besides being one byte off, the capacities include whole plans for
  // other lengths: 160 is 4 records and 240 is 6. A capacity of -1 is what JNI reports for a
  // buffer it cannot access directly.
  for (jlong capacity : {jlong{199}, jlong{201}, jlong{0}, jlong{-1}, jlong{240}, jlong{160}}) {
    jobject buffer = jni.direct_buffer(bytes, capacity);
    jni.clear_calls();
    EXPECT_EQ(sample(jni.env(), buffer, 0, 0, out), JNI_FALSE) << capacity;
    // The address is not requested after a capacity mismatch, so the values above 200 don't cause
    // reads beyond the real plan bytes.
    EXPECT_EQ(jni.calls(), two) << capacity;
  }
  // The capacity is right here, which leaves the null address as the sole reason to refuse.
  jobject no_address = jni.direct_buffer(nullptr, 200);
  jni.clear_calls();
  EXPECT_EQ(sample(jni.env(), no_address, 0, 0, out), JNI_FALSE);
  EXPECT_EQ(jni.calls(), (std::vector<std::string>{"GetArrayLength", "GetDirectBufferCapacity",
                                                   "GetDirectBufferAddress"}));
  EXPECT_EQ(jni.contents<double>(out), std::vector<double>(3, sentinel));
  jobject exact = jni.direct_buffer(bytes, 200);
  EXPECT_EQ(sample(jni.env(), exact, 0, 0, out), JNI_TRUE);
  EXPECT_TRUE(jni.errors().empty());
}

TEST(ClimateSampler, EveryRecordRuleIsCheckedOnEveryRecord) {
  std::mt19937_64 rng(99);
  Lists lists;
  FakeJni jni;
  const std::uint8_t* l32a = lists.add(vh_test::random_octave_list(rng, 32));
  const std::uint8_t* l32b = lists.add(vh_test::random_octave_list(rng, 32));
  struct Case {
    const char* what;
    void (*apply)(Record&);
    bool accepted;
  };
  // The count cases sit just above the limit of 32 and at the top of the type's range. With 2^32 -
  // 1, a check on the 32-bit sum of both counts would wrap: 4294967295 + 32 gives 31, which looks
  // acceptable. Each changed field appears alone, so a refusal points at one rule.
  static const Case cases[] = {
      {"first address 0", [](Record& r) { r.first = nullptr; }, false},
      {"second address 0", [](Record& r) { r.second = nullptr; }, false},
      {"first count 33", [](Record& r) { r.first_count = 33; }, false},
      {"second count 33", [](Record& r) { r.second_count = 33; }, false},
      {"first count 2^32 - 1", [](Record& r) { r.first_count = 0xffffffffu; }, false},
      {"factor NaN", [](Record& r) { r.factor = nan; }, false},
      {"factor +inf", [](Record& r) { r.factor = inf; }, false},
      {"factor -inf", [](Record& r) { r.factor = -inf; }, false},
      {"scale NaN", [](Record& r) { r.scale = nan; }, false},
      {"scale +inf", [](Record& r) { r.scale = inf; }, false},
      {"scale -inf", [](Record& r) { r.scale = -inf; }, false},
      {"scale largest finite", [](Record& r) { r.scale = -std::numeric_limits<double>::max(); }, true},
      {"factor 0", [](Record& r) { r.factor = 0.0; }, true},
  };
  // Records 0 and 1 are the shifts, 2 is the first output and 5 the last, so a check that skips
  // one kind of record or stops early shows up.
  for (std::size_t target : {0u, 1u, 2u, 5u}) {
    for (const Case& c : cases) {
      // Every record at 32 + 32 slots (the largest accepted count), factors small enough that no
      // shift comes near the limit; x = z = 0 keeps an extreme scale harmless.
      Plan plan;
      for (int i = 0; i < 6; ++i) plan.records.push_back({l32a, l32b, 32, 32, 0.25, 1.5});
      c.apply(plan.records[target]);
      jobject buffer = jni.direct_buffer(plan.encode(3), plan.size());
      jdoubleArray out = jni.doubles(std::vector<double>(4, sentinel));
      jni.clear_calls();
      // At the origin even the largest finite scale gives a product of zero, so the accepted scale
      // case ends at the same point as an ordinary scale.
      const jboolean result = sample(jni.env(), buffer, 0, 0, out);
      EXPECT_EQ(result, c.accepted ? JNI_TRUE : JNI_FALSE) << c.what << " in record " << target;
      if (c.accepted) {
        std::vector<double> expected;
        ASSERT_TRUE(reference_climate(plan.records, 0, 0, expected));
        EXPECT_EQ(bits(jni.contents<double>(out)), bits(expected)) << c.what;
      } else {
        EXPECT_EQ(jni.contents<double>(out), std::vector<double>(4, sentinel)) << c.what;
        EXPECT_EQ(jni.count_calls("Set"), 0) << c.what;
      }
    }
  }
  EXPECT_TRUE(jni.errors().empty());
}

TEST(ClimateSampler, ZeroSlotNoisesGiveSignedZerosAndMinusZeroIsAccepted) {
  Lists lists;
  FakeJni jni;
  Plan plan = zero_plan(lists, 4);
  // The sum of two empty lists is +0, so the factor's sign decides the sign of the result: 0 x -1
  // is -0 and 0 x 1 is +0. A factor of 1e308 still gives zero.
  plan.records[2].factor = -1.0;
  plan.records[3].factor = 1.0;
  plan.records[4].factor = -0.0;
  plan.records[5].factor = 1e308;
  jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
  jdoubleArray out = jni.doubles(std::vector<double>(4, sentinel));
  ASSERT_EQ(sample(jni.env(), buffer, 123, -456, out), JNI_TRUE);
  EXPECT_EQ(bits(jni.contents<double>(out)),
            (std::vector<std::uint64_t>{bits_of(-0.0), bits_of(0.0), bits_of(-0.0), bits_of(0.0)}));
}

TEST(ClimateSampler, ShiftMagnitudeOf4096IsTheLimit) {
  Lists lists;
  const std::uint8_t* half = lists.add(half_at_origin(1.0));
  // Checks the helper list itself, because the limits tested below hold only if this value is
  // exactly 0.5.
  ASSERT_EQ(vh_test::reference::perlin(half, 1, 0.0, 0.0, 0.0), 0.5);
  const std::uint8_t* empty = lists.add(OctaveListBuilder{});
  std::mt19937_64 rng(5);
  const Record out_noise = lists.random_record(rng, 0.75, 3.0);
  // The step to the next double survives the multiplications exactly, as 0.5 and 4 are powers of
  // two. The shift therefore becomes the next double above 4096, the closest value that must fail.
  const double above = std::nextafter(2048.0, inf);
  struct Case {
    double factor;
    bool accepted;
  };
  // At x = z = 0 a shift is 4 x 0.5 x factor: 4096 exactly for 2048, the next double above for
  // the next factor.
  const Case cases[] = {{2048.0, true}, {-2048.0, true}, {above, false}, {-above, false}, {1000.0, true}};
  FakeJni jni;
  // Runs the same limits on the first shift and then on the second. Both sample (0, 0, 0) here, so
  // one list serves for both.
  for (int which = 0; which < 2; ++which) {
    for (const Case& c : cases) {
      Plan plan;
      plan.records = {{empty, empty, 0, 0, 1.0, 1.0}, {empty, empty, 0, 0, 1.0, 1.0}, out_noise,
                      out_noise};
      plan.records[which] = {half, empty, 1, 0, c.factor, 1.0};
      jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
      jdoubleArray out = jni.doubles({sentinel, sentinel});
      EXPECT_EQ(sample(jni.env(), buffer, 0, 0, out), c.accepted ? JNI_TRUE : JNI_FALSE)
          << which << " " << c.factor;
      std::vector<double> expected;
      EXPECT_EQ(reference_climate(plan.records, 0, 0, expected), c.accepted);
      if (c.accepted) {
        EXPECT_EQ(bits(jni.contents<double>(out)), bits(expected));
      } else {
        EXPECT_EQ(jni.contents<double>(out), std::vector<double>(2, sentinel));
      }
    }
    // A NaN or infinite shift from an octave list with such an amplitude fails as well, even
    // where the output noises (zero slots here) would still give finite values.
    for (double amplitude : {nan, inf}) {
      const std::uint8_t* bad = lists.add(half_at_origin(amplitude));
      Plan plan;
      plan.records = {{empty, empty, 0, 0, 1.0, 1.0}, {empty, empty, 0, 0, 1.0, 1.0},
                      {empty, empty, 0, 0, 1.0, 1.0}, {empty, empty, 0, 0, 1.0, 1.0}};
      plan.records[which] = {bad, empty, 1, 0, 1.0, 1.0};
      jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
      jdoubleArray out = jni.doubles({sentinel, sentinel});
      EXPECT_EQ(sample(jni.env(), buffer, 0, 0, out), JNI_FALSE) << which << " " << amplitude;
      EXPECT_EQ(jni.contents<double>(out), std::vector<double>(2, sentinel));
    }
  }
  EXPECT_TRUE(jni.errors().empty());
}

TEST(ClimateSampler, ZShiftSamplesTheZQuarterFirstAndTheXQuarterSecond) {
  std::mt19937_64 rng(77);
  Lists lists;
  FakeJni jni;
  const std::uint8_t* empty = lists.add(OctaveListBuilder{});
  const std::uint8_t* a = lists.add(vh_test::random_octave_list(rng, 4, 0.0));
  const std::uint8_t* b = lists.add(vh_test::random_octave_list(rng, 3, 0.0));
  const Record shift = {a, b, 4, 3, 0.8, 1.0};
  // With scale 0 and an empty first shift, the point reduces to (0, 0, dz), so the output depends
  // on the second shift alone.
  const Record out_noise = lists.random_record(rng, 1.0, 0.0);  // scale 0: sampled at (dx, 0, dz)
  Plan plan;
  plan.records = {{empty, empty, 0, 0, 1.0, 1.0}, shift, out_noise, out_noise};
  jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
  for (auto [x, z] : {std::pair<jint, jint>{1000, -37}, {-37, 1000}, {6, 22}}) {
    jdoubleArray out = jni.doubles({sentinel, sentinel});
    ASSERT_EQ(sample(jni.env(), buffer, x, z, out), JNI_TRUE);
    const double dz = reference_normal(shift, z / 4.0, x / 4.0, 0.0) * 4.0;
    // This is the point the first shift would use. The assertion below requires it to give a
    // different output, since otherwise swapped coordinates would pass unnoticed.
    const double wrong_dz = reference_normal(shift, x / 4.0, 0.0, z / 4.0) * 4.0;
    const double expected = reference_normal(out_noise, 0.0, 0.0, dz);
    ASSERT_NE(bits_of(expected), bits_of(reference_normal(out_noise, 0.0, 0.0, wrong_dz)));
    EXPECT_EQ(bits_of(jni.contents<double>(out)[0]), bits_of(expected)) << x << " " << z;
  }
}

TEST(ClimateSampler, AtTheOriginEveryScaleSamplesTheShiftPoint) {
  std::mt19937_64 rng(31);
  Lists lists;
  FakeJni jni;
  Plan plan;
  plan.records.push_back(lists.random_record(rng, 0.9, 1.0));
  plan.records.push_back(lists.random_record(rng, -0.7, 1.0));
  const Record base = lists.random_record(rng, 1.25, 0.0);
  // Six scales fill the largest output length. Multiplied by a coordinate of 0 each gives a signed
  // zero, and adding that to a nonzero shift leaves the shift unchanged, even for 1e300 and -0.0.
  for (double scale : {0.0, 1.0, -3.5, 1e6, 1e300, -0.0}) {
    Record r = base;
    r.scale = scale;
    plan.records.push_back(r);
  }
  jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
  jdoubleArray out = jni.doubles(std::vector<double>(6, sentinel));
  ASSERT_EQ(sample(jni.env(), buffer, 0, 0, out), JNI_TRUE);
  const double dx = reference_normal(plan.records[0], 0.0, 0.0, 0.0) * 4.0;
  const double dz = reference_normal(plan.records[1], 0.0, 0.0, 0.0) * 4.0;
  // Random lists may be empty, which would make a shift zero and the sampled point just the
  // origin; these assertions rule that out.
  ASSERT_NE(dx, 0.0);
  ASSERT_NE(dz, 0.0);
  const double expected = reference_normal(base, dx, 0.0, dz);
  for (double v : jni.contents<double>(out)) EXPECT_EQ(bits_of(v), bits_of(expected));
}

TEST(ClimateSampler, ANonFiniteOutputValueFailsTheWholeCall) {
  Lists lists;
  FakeJni jni;
  const std::uint8_t* empty = lists.add(OctaveListBuilder{});
  const std::uint8_t* huge = lists.add(half_at_origin(1e300));
  const std::uint8_t* not_a_number = lists.add(half_at_origin(nan));
  std::mt19937_64 rng(8);
  const Record good = lists.random_record(rng, 1.0, 0.0);
  // The broken noise comes last: the earlier values are computed but never copied.
  for (const Record& bad : {Record{huge, empty, 1, 0, 1e300, 0.0},
                            Record{not_a_number, empty, 1, 0, 1.0, 0.0}}) {
    Plan plan;
    plan.records = {{empty, empty, 0, 0, 1.0, 1.0}, {empty, empty, 0, 0, 1.0, 1.0}, good, good, bad};
    jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
    jdoubleArray out = jni.doubles(std::vector<double>(3, sentinel));
    jni.clear_calls();
    EXPECT_EQ(sample(jni.env(), buffer, 0, 0, out), JNI_FALSE);
    EXPECT_EQ(jni.contents<double>(out), std::vector<double>(3, sentinel));
    EXPECT_EQ(jni.count_calls("Set"), 0);
  }
  // Huge terms are fine while the value stays finite.
  Plan plan;
  plan.records = {{empty, empty, 0, 0, 1.0, 1.0}, {empty, empty, 0, 0, 1.0, 1.0}, good,
                  {huge, empty, 1, 0, 1e-300, 0.0}};
  jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
  jdoubleArray out = jni.doubles(std::vector<double>(2, sentinel));
  ASSERT_EQ(sample(jni.env(), buffer, 0, 0, out), JNI_TRUE);
  std::vector<double> expected;
  ASSERT_TRUE(reference_climate(plan.records, 0, 0, expected));
  EXPECT_EQ(bits(jni.contents<double>(out)), bits(expected));
  // 5e299 x 1e-300 is 0.5 apart from rounding, because neither power of ten is exact as a double;
  // hence the tolerance next to the bit comparison.
  EXPECT_TRUE(std::fabs(expected[1] - 0.5) < 1e-12);
}

TEST(ClimateSampler, NullEnvironmentTableEntryOrReferenceFailsWithoutAJniCall) {
  Lists lists;
  FakeJni jni;
  Plan plan = zero_plan(lists, 2);
  jobject buffer = jni.direct_buffer(plan.encode(), plan.size());
  jdoubleArray out = jni.doubles({sentinel, sentinel});
  EXPECT_EQ(sample(nullptr, buffer, 0, 0, out), JNI_FALSE);
  // Value initialization leaves the function table pointer null, so this environment exists but
  // has nothing to call through.
  JNIEnv no_table{};
  EXPECT_EQ(sample(&no_table, buffer, 0, 0, out), JNI_FALSE);
  EXPECT_EQ(sample(jni.env(), nullptr, 0, 0, out), JNI_FALSE);
  EXPECT_EQ(sample(jni.env(), buffer, 0, 0, nullptr), JNI_FALSE);
  EXPECT_TRUE(jni.calls().empty());

  using Entry = std::pair<const char*, void (*)(JNINativeInterface_&)>;
  const Entry entries[] = {
      {"GetArrayLength", [](JNINativeInterface_& t) { t.GetArrayLength = nullptr; }},
      {"GetDirectBufferCapacity", [](JNINativeInterface_& t) { t.GetDirectBufferCapacity = nullptr; }},
      {"GetDirectBufferAddress", [](JNINativeInterface_& t) { t.GetDirectBufferAddress = nullptr; }},
      {"SetDoubleArrayRegion", [](JNINativeInterface_& t) { t.SetDoubleArrayRegion = nullptr; }},
  };
  for (const Entry& e : entries) {
    // A fresh environment for each entry, because a cleared table slot stays cleared and would
    // hide which missing function caused the refusal.
    FakeJni f;
    jobject b = f.direct_buffer(plan.storage.data() + plan.offset, plan.size());
    jdoubleArray o = f.doubles({sentinel, sentinel});
    e.second(f.table());
    EXPECT_EQ(sample(f.env(), b, 0, 0, o), JNI_FALSE) << e.first;
    // Even SetDoubleArrayRegion, which is needed last, is looked for before the first JNI call, so
    // no work is done that could not be delivered.
    EXPECT_TRUE(f.calls().empty()) << e.first;
    EXPECT_EQ(f.contents<double>(o), std::vector<double>(2, sentinel));
  }
  EXPECT_TRUE(jni.errors().empty());
}

TEST(ClimateSampler, AFailureAfterASuccessLeavesTheArrayAndEarlierCallsChangeNothing) {
  std::mt19937_64 rng(4242);
  Lists lists;
  FakeJni jni;
  Plan a;
  Plan b;
  for (int i = 0; i < 5; ++i) a.records.push_back(lists.random_record(rng, 0.6, 0.5 + i));
  for (int i = 0; i < 5; ++i) b.records.push_back(lists.random_record(rng, -0.4, 2.0 - i));
  jobject buffer_a = jni.direct_buffer(a.encode(), a.size());
  jobject buffer_b = jni.direct_buffer(b.encode(), b.size());
  jdoubleArray out = jni.doubles(std::vector<double>(3, sentinel));
  ASSERT_EQ(sample(jni.env(), buffer_a, 17, -9, out), JNI_TRUE);
  const std::vector<double> first = jni.contents<double>(out);

  // Failures of each stage on the same thread and array: the earlier values stay and are not
  // copied again.
  Plan broken = b;
  broken.records[4].factor = nan;
  jobject buffer_broken = jni.direct_buffer(broken.encode(), broken.size());
  // The same bytes as plan b, declared one byte short: 199 instead of 200.
  jobject wrong_size = jni.direct_buffer(b.storage.data() + b.offset, b.size() - 1);
  jni.clear_calls();
  EXPECT_EQ(sample(jni.env(), buffer_broken, 17, -9, out), JNI_FALSE);
  EXPECT_EQ(sample(jni.env(), wrong_size, 17, -9, out), JNI_FALSE);
  EXPECT_EQ(sample(jni.env(), buffer_b, 17, -9, nullptr), JNI_FALSE);
  EXPECT_EQ(jni.count_calls("Set"), 0);
  EXPECT_EQ(bits(jni.contents<double>(out)), bits(first));

  // Another plan in between does not change a later answer.
  jdoubleArray other = jni.doubles(std::vector<double>(3, sentinel));
  // Anything the entry point retained from plan b would show in the next call with plan a, which
  // has to reproduce the first result bit for bit.
  ASSERT_EQ(sample(jni.env(), buffer_b, 5, 5, other), JNI_TRUE);
  jdoubleArray again = jni.doubles(std::vector<double>(3, sentinel));
  ASSERT_EQ(sample(jni.env(), buffer_a, 17, -9, again), JNI_TRUE);
  EXPECT_EQ(bits(jni.contents<double>(again)), bits(first));
  EXPECT_TRUE(jni.errors().empty());
}

}  // namespace
