// NativeDensitySampler.evaluateSlice0 and evaluateLattice0 through the fake JNI environment: every
// check in its order with the JNI calls made up to the failing one and none after, the Java array
// untouched on every failure, exactly the count of values copied on success and equal to the
// kernel's, the limits at their edges, and the deepest request's stack, measured and run on an
// 800 KiB thread.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vornhalite/exports.hpp"
#include "density/compare.hpp"
#include "jni/entry_points.hpp"
#include "support/density_programs.hpp"
#include "support/fake_jni.hpp"
#include "support/painted_stack.hpp"
#include "support/units.hpp"

namespace {

using vh_density_test::same_value;
using vh_test::FakeJni;
using namespace vh_test::density;

using vh_test::instrumented;

// Every output element is preset to this value, so an element that still holds it after a call was
// not written. -2.25 is exact in binary, so it can be compared with plain equality.
constexpr double sentinel = -2.25;

// A function-local static: it is built by the first call and kept until exit, so all programs made
// here draw on one instance.
const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

// A program with grid and per-point noise, blended noise, a gradient and an input channel.
std::vector<std::uint8_t> deep_program(bool with_input) {
  // The program is in postfix order, each simple operation combining the two values before it:
  // ((blended + noise) * noise + shift noise) + gradient, and then + input 0 if asked for.
  ProgramBuilder b;
  b.blended_noise(fixture().blended());
  b.noise(fixture().reference(4, 3, 0.7), 0.25, 0.125);
  b.simple(op_add);
  b.noise(fixture().reference(3, 4, 1.1), 1.0 / 3.0, 0.3);
  b.simple(op_mul);
  b.shift_noise(2, fixture().reference(2, 2, 1.0));
  b.simple(op_add);
  b.y_gradient(-64, 320, 1.5, -1.5);
  b.simple(op_add);
  // A program that reads channel 0 needs a request with at least one input. Cases that set
  // input_count to 0 must therefore also switch to deep_program(false).
  if (with_input) {
    b.input(0);
    b.simple(op_add);
  }
  b.end();
  return b.bytes;
}

// none and null_buffer both pass a null jobject; they differ only in what the case wants to say.
// heap has capacity -1, the JNI answer for a buffer that is not direct, while null_address keeps a
// full capacity, so that only the later address check can refuse it.
enum class Inputs { none, null_buffer, heap, short_buffer, null_address, ok };

// One request, and how its buffers are passed.
struct Request {
  std::vector<std::uint8_t> program = deep_program(true);
  // Since -1 is taken as a marker, a real length of -1 cannot be sent through this field.
  jint program_length = -1;           // -1: the program's size
  jlong program_capacity = -2;        // -2: the program's size; -1: not a direct buffer
  bool null_program_buffer = false;
  bool null_program_address = false;
  Inputs inputs = Inputs::ok;
  jint input_count = 1;
  bool null_output = false;
  // The three spare elements show a copy that runs past the count: 40 points get an array of 43.
  // With -1 the array has 39 and is one element short.
  std::int64_t output_extra = 3;      // output length - count
  jint x = 37, y = -61, z = -905;
  // The last y of a slice is y + (count - 1) * step, here -61 + 39 * 3 = 56.
  jint step = 3, count = 40;          // slice
  jint step_xz = 4, step_y = 8;       // lattice
  // The width serves both x and z, so the default lattice has 3 * 3 * 9 = 81 points. Its last x is
  // x + 2 * step_xz and its last y is y + 8 * step_y; the range cases below rely on these factors
  // 2 and 8 and must change with the defaults.
  jint width = 3, height = 9;         // lattice
  bool lattice = false;
  JNIEnv* env_override = nullptr;
  bool null_env = false;

  // Computed in 64 bits. The result can be zero or negative for requests meant to be refused,
  // which call() allows for when it sizes its buffers.
  std::int64_t points() const {
    return lattice ? std::int64_t{width} * width * height : std::int64_t{count};
  }
};

struct Outcome {
  jboolean result = JNI_FALSE;
  std::vector<std::string> calls;
  std::vector<std::string> errors;
  std::vector<double> output;
  std::vector<double> inputs;
};

// Builds the buffers for one request in a fresh fake environment, makes the native call and copies
// out everything the checks need, because the fake is gone when this returns. The tweak runs
// before the environment is used, so it can remove entries from the function table.
Outcome call(const Request& r, const std::function<void(FakeJni&)>& tweak = {}) {
  FakeJni jni;
  if (tweak) tweak(jni);
  Outcome o;
  const std::int64_t n = r.points();
  // Counts meant to be refused, such as 0 or -1, would give unusable buffer sizes. They get
  // buffers for one point, while the entry point still receives the original count.
  const std::int64_t safe_n = n > 0 && n <= 1 << 20 ? n : 1;
  const jint input_count = r.input_count;
  std::size_t in_values = 0;
  // One value per channel and point: 128 channels of 40 points take 5120 doubles. Counts outside 1
  // to 256 get no values, so -1 never turns into a huge size.
  if (input_count > 0 && input_count <= 256) in_values = static_cast<std::size_t>(input_count) * safe_n;
  // The seed depends only on the request, so a repeated request sees the same inputs; the default
  // slice is seeded with 40 * 31 + 37 = 1277.
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 31 + r.x);
  o.inputs = vh_density_test::random_inputs(rng, in_values);
  std::vector<std::uint8_t> program = r.program;
  jobject program_buffer = nullptr;
  if (!r.null_program_buffer) {
    // Any capacity other than -2 is passed on as it stands, even if it disagrees with the real
    // size. A negative one also forces a null address, as for a buffer that is not direct.
    const jlong cap = r.program_capacity == -2 ? static_cast<jlong>(program.size()) : r.program_capacity;
    program_buffer = jni.direct_buffer(r.null_program_address || cap < 0 ? nullptr : program.data(), cap);
  }
  jobject input_buffer = nullptr;
  switch (r.inputs) {
    case Inputs::none:
    case Inputs::null_buffer:
      break;
    case Inputs::heap:
      input_buffer = jni.direct_buffer(nullptr, -1);
      break;
    case Inputs::short_buffer:
      // One byte less than needed, the tightest case: 40 doubles need 320 bytes and the buffer
      // reports 319.
      input_buffer = jni.direct_buffer(o.inputs.data(), static_cast<jlong>(8 * o.inputs.size()) - 1);
      break;
    case Inputs::null_address:
      input_buffer = jni.direct_buffer(nullptr, static_cast<jlong>(8 * o.inputs.size()));
      break;
    case Inputs::ok:
      input_buffer = jni.direct_buffer(o.inputs.data(), static_cast<jlong>(8 * o.inputs.size()));
      break;
  }
  // Based on safe_n, so a request with count 0 still has an array of 1 + 3 elements whose contents
  // can be checked.
  const std::int64_t out_length = safe_n + r.output_extra;
  jdoubleArray output =
      r.null_output ? nullptr
                    : jni.doubles(std::vector<double>(static_cast<std::size_t>(out_length > 0 ? out_length : 0), sentinel));
  const jint length = r.program_length == -1 ? static_cast<jint>(program.size()) : r.program_length;
  JNIEnv* env = r.null_env ? nullptr : jni.env();
  if (r.lattice) {
    o.result = Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateLattice0(
        env, nullptr, program_buffer, length, input_buffer, input_count, r.x, r.y, r.z, r.step_xz,
        r.step_y, r.width, r.height, output);
  } else {
    o.result = Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateSlice0(
        env, nullptr, program_buffer, length, input_buffer, input_count, r.x, r.y, r.z, r.step,
        r.count, output);
  }
  // The log is copied before the array is read back, so that reading cannot show up among the
  // entry point's calls.
  o.calls = jni.calls();
  o.errors = jni.errors();
  // With a null array the output stays empty, and expect_untouched then has nothing to compare.
  if (output != nullptr) o.output = jni.contents<double>(output);
  return o;
}

// The values the kernel of this machine gives for the request.
std::vector<double> kernel_values(const Request& r, const std::vector<double>& inputs, bool& ok) {
  // The request must be one the entry point accepts: its point count sizes the vectors here
  // without any check.
  const std::size_t n = static_cast<std::size_t>(r.points());
  std::vector<double> v(n);
  // The inputs must be those of the same Outcome, since call() generates them; there are
  // input_count * n of them.
  const std::size_t il = static_cast<std::size_t>(r.input_count) * n;
  const double* in = r.input_count > 0 ? inputs.data() : nullptr;
  const std::size_t length =
      r.program_length == -1 ? r.program.size() : static_cast<std::size_t>(r.program_length);
  // Follows the machine's own kernel choice, so the entry point is compared with the code it
  // should have run. The AVX2 functions report success as 1, the portable ones as a bool, and ok
  // takes either form.
  if (vh_test::avx2_available()) {
    ok = (r.lattice ? vornhalite_density_lattice_avx2(r.program.data(), length, r.x, r.y,
                                                      r.z, r.width, r.height, r.step_xz, r.step_y,
                                                      in, il, v.data())
                    : vornhalite_density_slice_avx2(r.program.data(), length, r.x, r.y,
                                                    r.z, r.step, n, in, il, v.data())) == 1;
  } else {
    ok = r.lattice ? vornhalite_native::density::interpreter::evaluate_density_lattice(
                         r.program.data(), length, r.x, r.y, r.z, r.width, r.height,
                         r.step_xz, r.step_y, n, in, il, v.data())
                   : vornhalite_native::density::interpreter::evaluate_density_slice(
                         r.program.data(), length, r.x, r.y, r.z, r.step, n, in, il,
                         v.data());
  }
  return v;
}

// The binding order: program capacity, output length, program address, then input capacity and
// input address. A request without inputs stops after the first three.
const std::vector<std::string> all_calls = {"GetDirectBufferCapacity", "GetArrayLength",
                                            "GetDirectBufferAddress", "GetDirectBufferCapacity",
                                            "GetDirectBufferAddress"};

// The calls of the first `k` binding steps.
std::vector<std::string> first_calls(std::size_t k) {
  // k must lie between 0 and 5; nothing checks it, and a larger value would read past the list.
  return {all_calls.begin(), all_calls.begin() + static_cast<long>(k)};
}

// A failing ASSERT returns from this helper only, so the caller goes on with its next case.
void expect_untouched(const Outcome& o, const std::string& what) {
  for (double v : o.output) ASSERT_TRUE(same_value(v, sentinel)) << what;
}

// A case: how to change the valid request, and how far the entry point gets (JNI calls made).
struct Case {
  std::string name;
  std::function<void(Request&)> change;
  // Only the rejection cases use this number. check_accepted leaves it at 0 and works out the
  // expected calls from input_count.
  std::size_t calls;  // binding calls made before the failure (0: none at all)
};

// The number in each entry proves which check refused the request. Program length 262145, for
// example, also exceeds the buffer's capacity, but with 0 calls it must have been refused by the
// length limit, before the capacity was asked for. A null input buffer costs no call of its own,
// so it stops at 3, while a short one stops at 4.
std::vector<Case> rejections(bool lattice) {
  std::vector<Case> c = {
      {"null program buffer", [](Request& r) { r.null_program_buffer = true; }, 0},
      {"null output", [](Request& r) { r.null_output = true; }, 0},
      {"program length 0", [](Request& r) { r.program_length = 0; }, 0},
      {"program length 262145", [](Request& r) { r.program_length = 262145; }, 0},
      {"input count 129", [](Request& r) { r.input_count = 129; }, 0},
      {"input count -1", [](Request& r) { r.input_count = -1; }, 0},
      {"null env", [](Request& r) { r.null_env = true; }, 0},
      {"program capacity short", [](Request& r) { r.program_capacity = static_cast<jlong>(r.program.size()) - 1; }, 1},
      {"program not direct", [](Request& r) { r.program_capacity = -1; }, 1},
      {"output short", [](Request& r) { r.output_extra = -1; }, 2},
      {"program address null", [](Request& r) { r.null_program_address = true; }, 3},
      {"input buffer null", [](Request& r) { r.inputs = Inputs::null_buffer; }, 3},
      {"input buffer short", [](Request& r) { r.inputs = Inputs::short_buffer; }, 4},
      {"input not direct", [](Request& r) { r.inputs = Inputs::heap; }, 4},
      {"input address null", [](Request& r) { r.inputs = Inputs::null_address; }, 5},
  };
  if (!lattice) {
    c.push_back({"count 0", [](Request& r) { r.count = 0; }, 0});
    c.push_back({"count 257", [](Request& r) { r.count = 257; }, 0});
    c.push_back({"count -1", [](Request& r) { r.count = -1; }, 0});
    c.push_back({"step 0", [](Request& r) { r.step = 0; }, 0});
    c.push_back({"step -1", [](Request& r) { r.step = -1; }, 0});
    // The last y is INT_MAX - 254 + 255, one above INT_MAX. The accepted case that starts one
    // lower ends exactly on INT_MAX.
    c.push_back({"last y above int", [](Request& r) { r.y = INT_MAX - 254; r.step = 1; r.count = 256; }, 0});
    // The true last y is 3 * INT_MAX. Wrapped to 32 bits it would be 2147483645, which looks like
    // a valid level, so this case fails if the range check is done in 32-bit arithmetic.
    c.push_back({"last y far above", [](Request& r) { r.y = INT_MAX; r.step = INT_MAX; r.count = 3; }, 0});
  } else {
    c.push_back({"width 0", [](Request& r) { r.width = 0; }, 0});
    // 17 * 17 * 1 is only 289 points, far below the 1280 that are accepted elsewhere, so it is the
    // width itself that is refused. The 257 points of the height case work the same way.
    c.push_back({"width 17", [](Request& r) { r.width = 17; r.height = 1; }, 0});
    c.push_back({"height 0", [](Request& r) { r.height = 0; }, 0});
    c.push_back({"height 257", [](Request& r) { r.width = 1; r.height = 257; }, 0});
    // Width and height are each acceptable here; the product, 1536 points, is what is refused. One
    // layer less gives the accepted 1280.
    c.push_back({"16 x 16 x 6", [](Request& r) { r.width = 16; r.height = 6; }, 0});
    c.push_back({"step_xz 0", [](Request& r) { r.step_xz = 0; }, 0});
    c.push_back({"step_y 0", [](Request& r) { r.step_y = 0; }, 0});
    c.push_back({"step_y -8", [](Request& r) { r.step_y = -8; }, 0});
    // With width 3 the last x is x + 2 * step_xz, which comes to INT_MAX + 1.
    c.push_back({"last x above int", [](Request& r) { r.x = INT_MAX - 2 * r.step_xz + 1; }, 0});
    c.push_back({"last z above int", [](Request& r) { r.z = INT_MAX - 2 * r.step_xz + 1; }, 0});
    c.push_back({"last y above int", [](Request& r) { r.y = INT_MAX - 8 * r.step_y + 1; }, 0});
  }
  return c;
}

void check_rejections(bool lattice) {
  for (const Case& k : rejections(lattice)) {
    // Each case starts from a fresh valid request, so the one change is the only reason for a
    // refusal.
    Request r;
    r.lattice = lattice;
    k.change(r);
    const Outcome o = call(r);
    EXPECT_EQ(o.result, JNI_FALSE) << k.name;
    EXPECT_EQ(o.calls, first_calls(k.calls)) << k.name;
    EXPECT_TRUE(o.errors.empty()) << k.name;
    expect_untouched(o, k.name);
  }
  // A missing JNI function: nothing is called.
  for (int missing = 0; missing < 4; ++missing) {
    // SetDoubleArrayRegion would be needed only at the very end, yet its absence must also be
    // noticed before the first call. Otherwise the log would hold the binding calls.
    Request r;
    r.lattice = lattice;
    const Outcome o = call(r, [missing](FakeJni& jni) {
      if (missing == 0) jni.table().GetArrayLength = nullptr;
      if (missing == 1) jni.table().SetDoubleArrayRegion = nullptr;
      if (missing == 2) jni.table().GetDirectBufferAddress = nullptr;
      if (missing == 3) jni.table().GetDirectBufferCapacity = nullptr;
    });
    EXPECT_EQ(o.result, JNI_FALSE) << missing;
    EXPECT_TRUE(o.calls.empty()) << missing;
    expect_untouched(o, "missing function");
  }
  // A program the kernel refuses (op_interpolated): every binding call, no copy.
  {
    Request r;
    r.lattice = lattice;
    ProgramBuilder b;
    const double c[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    b.interpolated(c);
    b.end();
    r.program = b.bytes;
    const Outcome o = call(r);
    EXPECT_EQ(o.result, JNI_FALSE);
    // The five binding calls and no "Set double[]" entry after them: a failed evaluation must not
    // copy partial results.
    EXPECT_EQ(o.calls, first_calls(5));
    expect_untouched(o, "kernel failure");
  }
}

TEST(DensitySliceEntryPoint, EachCheckInOrderAndNothingAfterAFailure) { check_rejections(false); }
TEST(DensityLatticeEntryPoint, EachCheckInOrderAndNothingAfterAFailure) { check_rejections(true); }

// Accepted requests, limits at their edges included: the kernel's values, exactly count of them,
// the rest of the array untouched.
void check_accepted(bool lattice) {
  // In the case with a length below the capacity, the vector is really grown to 1 MiB, so the
  // reported capacity is true. It also shows that the limit on the program length does not apply
  // to the buffer's capacity.
  std::vector<Case> cases = {
      {"plain", [](Request&) {}, 0},
      {"no inputs", [](Request& r) { r.inputs = Inputs::none; r.input_count = 0; r.program = deep_program(false); }, 0},
      {"no inputs, null buffer ignored", [](Request& r) { r.inputs = Inputs::null_buffer; r.input_count = 0; r.program = deep_program(false); }, 0},
      {"input count 128", [](Request& r) { r.input_count = 128; }, 0},
      {"program length below capacity", [](Request& r) { r.program_capacity = 1 << 20; r.program.resize(1 << 20); r.program_length = static_cast<jint>(deep_program(true).size()); }, 0},
      {"long output", [](Request& r) { r.output_extra = 100; }, 0},
      {"exact output", [](Request& r) { r.output_extra = 0; }, 0},
  };
  if (!lattice) {
    cases.push_back({"count 256", [](Request& r) { r.count = 256; }, 0});
    cases.push_back({"count 1", [](Request& r) { r.count = 1; }, 0});
    cases.push_back({"count 64", [](Request& r) { r.count = 64; }, 0});
    cases.push_back({"count 65", [](Request& r) { r.count = 65; }, 0});
    cases.push_back({"last y is INT_MAX", [](Request& r) { r.y = INT_MAX - 255; r.step = 1; r.count = 256; }, 0});
    // The last y is INT_MIN + 99 * 7, so the whole slice stays at the bottom of the int range.
    cases.push_back({"first y is INT_MIN", [](Request& r) { r.y = INT_MIN; r.step = 7; r.count = 100; }, 0});
  } else {
    cases.push_back({"16 x 16 x 5", [](Request& r) { r.width = 16; r.height = 5; }, 0});
    cases.push_back({"1 x 1 x 256", [](Request& r) { r.width = 1; r.height = 256; }, 0});
    cases.push_back({"2 x 2 x 3", [](Request& r) { r.width = 2; r.height = 3; }, 0});
    // z copies x after x has been set, so both axes end exactly on INT_MAX.
    cases.push_back({"last x and z are INT_MAX", [](Request& r) { r.x = INT_MAX - 2 * r.step_xz; r.z = r.x; }, 0});
    cases.push_back({"last y is INT_MAX", [](Request& r) { r.y = INT_MAX - 8 * r.step_y; }, 0});
  }
  for (const Case& k : cases) {
    Request r;
    r.lattice = lattice;
    k.change(r);
    const Outcome o = call(r);
    // An ASSERT, because the comparisons below make sense only after a success.
    ASSERT_EQ(o.result, JNI_TRUE) << k.name;
    // Without inputs the input buffer is not queried, which leaves three binding calls. Then
    // exactly one copy must follow, from index 0 and of the full count, such as "Set double[] 0
    // 40" for the plain slice and 81 for the plain lattice.
    std::vector<std::string> want = first_calls(r.input_count > 0 ? 5 : 3);
    want.push_back("Set double[] 0 " + std::to_string(r.points()));
    EXPECT_EQ(o.calls, want) << k.name;
    EXPECT_TRUE(o.errors.empty()) << k.name;
    bool ok = false;
    const std::vector<double> expected = kernel_values(r, o.inputs, ok);
    ASSERT_TRUE(ok) << k.name;
    const std::size_t n = static_cast<std::size_t>(r.points());
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(same_value(o.output[i], expected[i])) << k.name << " " << i;
    // Checks the spare tail; it is empty for the exact-output case.
    for (std::size_t i = n; i < o.output.size(); ++i) ASSERT_EQ(o.output[i], sentinel) << k.name << " " << i;
  }
}

TEST(DensitySliceEntryPoint, AcceptedRequestsCopyExactlyTheKernelsValues) { check_accepted(false); }
TEST(DensityLatticeEntryPoint, AcceptedRequestsCopyExactlyTheKernelsValues) { check_accepted(true); }

// On an AVX2 machine a non-finite literal fails the request; the portable path is not tried.
TEST(DensitySliceEntryPoint, NonFiniteLiteralFailsOnAvx2Machines) {
  VH_REQUIRE_AVX2();
  for (bool lattice : {false, true}) {
    Request r;
    r.lattice = lattice;
    ProgramBuilder b;
    b.constant(std::numeric_limits<double>::infinity());
    b.end();
    r.program = b.bytes;
    r.inputs = Inputs::none;
    r.input_count = 0;
    const Outcome o = call(r);
    EXPECT_EQ(o.result, JNI_FALSE);
    expect_untouched(o, "non-finite literal");
  }
}

std::size_t static_tls_bytes() {
  // The qualified name matters: an unqualified call would find this function again and recurse
  // without end.
  return vh_test::static_tls_bytes() + 16384;  // glibc's own per-thread data beside the block
}

// The deepest request of each entry point (blended noise in the longest slice and the largest
// lattice), measured on a painted stack, and run on a thread of 800 KiB.
TEST(DensitySliceEntryPoint, DeepestRequestsStackDepth) {
  // Each run builds all it needs and returns whether it succeeded, because it is executed twice:
  // once for the measurement and once on the small thread.
  struct Deep {
    const char* name;
    std::function<bool()> run;
  };
  // The entry point runs go through call(), so their figures include the test's own frames. On an
  // AVX2 machine the entry points do not reach the portable kernels, which is why those are also
  // called directly.
  const std::vector<Deep> deep = {
      {"evaluateSlice0 256 points",
       [] {
         Request r;
         r.count = 256;
         return call(r).result == JNI_TRUE;
       }},
      {"evaluateLattice0 16x16x5",
       [] {
         Request r;
         r.lattice = true;
         r.width = 16;
         r.height = 5;
         return call(r).result == JNI_TRUE;
       }},
      {"evaluateLattice0 1x1x256",
       [] {
         Request r;
         r.lattice = true;
         r.width = 1;
         r.height = 256;
         return call(r).result == JNI_TRUE;
       }},
      {"portable slice kernel 256 points",
       [] {
         const std::vector<std::uint8_t> p = deep_program(false);
         std::vector<double> out(256);
         return vornhalite_native::density::interpreter::evaluate_density_slice(
             p.data(), p.size(), 5, -64, 9, 1, 256, nullptr, 0, out.data());
       }},
      {"portable lattice kernel 16x16x5",
       [] {
         const std::vector<std::uint8_t> p = deep_program(false);
         // 16 * 16 * 5 = 1280 values, the same number that is passed to the kernel as the point
         // count.
         std::vector<double> out(1280);
         return vornhalite_native::density::interpreter::evaluate_density_lattice(
             p.data(), p.size(), 5, -64, 9, 16, 5, 4, 8, 1280, nullptr, 0, out.data());
       }},
  };
  for (const Deep& d : deep) {
    bool ok = false;
    const std::size_t used = vh_test::stack_bytes_used([&] { ok = d.run(); });
    std::printf("%-40s %zu stack bytes\n", d.name, used);
    EXPECT_TRUE(ok) << d.name;
    // A reading of 0 would pass the upper bound below without having measured anything.
    EXPECT_GT(used, 0u);
    // Instrumented builds check only that the request succeeds and that some stack use was seen.
    if (instrumented) continue;
    EXPECT_LT(used, 512u * 1024u) << d.name;
    // The same request on a thread of 800 KiB of stack. This test program links the library
    // statically, so glibc carves the static thread-local block out of each thread's stack; it
    // is added on top (the JVM loads the library with its thread-local data apart from the stack).
    const std::size_t tls = static_tls_bytes();
    bool small_ok = false;
    // Rounds the size up to a multiple of 4096. 800 KiB is already 200 * 4096, so only the added
    // thread-local part can cause rounding. The ASSERT covers the running of the thread, and
    // small_ok the result of the request on it.
    ASSERT_TRUE(vh_test::run_with_stack_size(((800 * 1024 + tls) + 4095) & ~std::size_t{4095},
                                             [&] { small_ok = d.run(); }));
    EXPECT_TRUE(small_ok) << d.name << " on 800 KiB";
  }
}

}  // namespace
