// NativeDensitySampler.evaluate0 and evaluateWithInputs0 through the fake JNI environment: every
// check in order with the JNI calls made up to it and none after, the Java array untouched on any
// failure, exactly `total` values copied on success, both routes giving the same bits, and the
// native stack of the deepest requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vornhalite/exports.hpp"
#include "density/compare.hpp"
#include "jni/entry_points.hpp"
#include "support/density_programs.hpp"
#include "support/fake_jni.hpp"
#include "support/painted_stack.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_test::density;
using vh_density_test::same_value;
using vh_test::FakeJni;

constexpr double sentinel = -123.25;
constexpr double inf = std::numeric_limits<double>::infinity();

const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

std::vector<std::uint8_t> simple_program() {
  ProgramBuilder b;
  b.noise(fixture().reference(3, 2, 0.9), 0.25, 0.5);
  b.y_gradient(-8, 24, 1.0, -1.0);
  b.simple(op_add);
  b.end();
  return b.bytes;
}

// One request with everything it passes; `inputs` is used when input_count > 0.
struct Request {
  std::vector<std::uint8_t> program = simple_program();
  jlong program_capacity = -2;  // -2: the program's size
  bool program_null = false;
  bool program_address_null = false;
  jint program_length = -2;  // -2: the program's size
  std::vector<double> inputs;
  jint input_count = 0;
  jlong input_capacity = -2;  // -2: the inputs' size in bytes
  bool input_null = false;
  bool input_address_null = false;
  jint x = 5, y = -12, z = 77, width = 3, height = 5;
  std::size_t output_length = 45;
  bool output_null = false;
  bool with_inputs_entry = true;
  bool env_null = false;
  int null_entry = -1;  // 0..3: GetArrayLength, SetDoubleArrayRegion, Address, Capacity
};

struct Result {
  bool ok = false;
  std::vector<double> output;
  std::vector<std::string> calls;
  std::vector<std::string> errors;
};

Result call(Request r) {
  FakeJni jni;
  switch (r.null_entry) {
    case 0: jni.table().GetArrayLength = nullptr; break;
    case 1: jni.table().SetDoubleArrayRegion = nullptr; break;
    case 2: jni.table().GetDirectBufferAddress = nullptr; break;
    case 3: jni.table().GetDirectBufferCapacity = nullptr; break;
    default: break;
  }
  const jlong pcap = r.program_capacity == -2 ? static_cast<jlong>(r.program.size()) : r.program_capacity;
  jobject program = r.program_null ? nullptr
                                   : jni.direct_buffer(r.program_address_null ? nullptr : r.program.data(), pcap);
  const jint length = r.program_length == -2 ? static_cast<jint>(r.program.size()) : r.program_length;
  const jlong icap = r.input_capacity == -2 ? static_cast<jlong>(8 * r.inputs.size()) : r.input_capacity;
  jobject inputs = r.input_null ? nullptr
                                : jni.direct_buffer(r.input_address_null ? nullptr : r.inputs.data(), icap);
  jdoubleArray out = r.output_null ? nullptr : jni.doubles(std::vector<double>(r.output_length, sentinel));
  JNIEnv* env = r.env_null ? nullptr : jni.env();
  jni.clear_calls();
  Result res;
  if (r.with_inputs_entry) {
    res.ok = Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0(
                 env, nullptr, program, length, inputs, r.input_count, r.x, r.y, r.z, r.width,
                 r.height, out) == JNI_TRUE;
  } else {
    res.ok = Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0(
                 env, nullptr, program, length, r.x, r.y, r.z, r.width, r.height, out) == JNI_TRUE;
  }
  if (out != nullptr) res.output = jni.contents<double>(out);
  res.calls = jni.calls();
  res.errors = jni.errors();
  return res;
}

using Calls = std::vector<std::string>;
const std::string cap = "GetDirectBufferCapacity", len = "GetArrayLength",
                  addr = "GetDirectBufferAddress";

TEST(DensityCellEntry, EveryCheckInOrderWithNoJniCallAfterAFailure) {
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    Calls calls;  // the JNI calls made before the request is refused
  };
  const std::vector<Case> cases = {
      {"null program buffer", [](Request& r) { r.program_null = true; }, {}},
      {"null output", [](Request& r) { r.output_null = true; }, {}},
      {"length 0", [](Request& r) { r.program_length = 0; }, {}},
      {"length -1", [](Request& r) { r.program_length = -1; }, {}},
      {"length 262145", [](Request& r) { r.program_length = 262145; }, {}},
      {"width 0", [](Request& r) { r.width = 0; }, {}},
      {"width 33", [](Request& r) { r.width = 33; }, {}},
      {"width -4", [](Request& r) { r.width = -4; }, {}},
      {"height 0", [](Request& r) { r.height = 0; }, {}},
      {"height 1025", [](Request& r) { r.height = 1025; }, {}},
      {"input count -1", [](Request& r) { r.input_count = -1; }, {}},
      {"input count 8193", [](Request& r) { r.input_count = 8193; }, {}},
      {"32 x 32 x 2", [](Request& r) { r.width = 32; r.height = 2; r.output_length = 2048; }, {}},
      {"null env", [](Request& r) { r.env_null = true; }, {}},
      {"no GetArrayLength", [](Request& r) { r.null_entry = 0; }, {}},
      {"no SetDoubleArrayRegion", [](Request& r) { r.null_entry = 1; }, {}},
      {"no GetDirectBufferAddress", [](Request& r) { r.null_entry = 2; }, {}},
      {"no GetDirectBufferCapacity", [](Request& r) { r.null_entry = 3; }, {}},
      {"program buffer too small", [](Request& r) { r.program_capacity = static_cast<jlong>(r.program.size()) - 1; }, {cap}},
      {"program buffer not direct", [](Request& r) { r.program_capacity = -1; }, {cap}},
      {"output too short", [](Request& r) { r.output_length = 44; }, {cap, len}},
      {"program address null", [](Request& r) { r.program_address_null = true; }, {cap, len, addr}},
      {"inputs null", [](Request& r) { r.input_count = 1; r.input_null = true; }, {cap, len, addr}},
      {"input buffer too small", [](Request& r) { r.input_count = 2; r.inputs.assign(89, 0.0); }, {cap, len, addr, cap}},
      {"input address null", [](Request& r) { r.input_count = 1; r.inputs.assign(45, 0.0); r.input_address_null = true; }, {cap, len, addr, cap, addr}},
      {"program fails", [](Request& r) { r.program.back() = 3; }, {cap, len, addr}},
      {"op_input beyond the channels", [](Request& r) {
         ProgramBuilder b; b.input(1); b.end(); r.program = b.bytes;
         r.input_count = 1; r.inputs.assign(45, 0.5); }, {cap, len, addr, cap, addr}},
  };
  for (const Case& c : cases) {
    for (const bool entry : {true, false}) {
      Request r;
      c.change(r);
      if (!entry && (r.input_count != 0 || r.input_null)) continue;
      r.with_inputs_entry = entry;
      const Result res = call(r);
      EXPECT_FALSE(res.ok) << c.name;
      EXPECT_EQ(res.calls, c.calls) << c.name << (entry ? " (with inputs)" : "");
      EXPECT_TRUE(res.errors.empty()) << c.name;
      for (double v : res.output) ASSERT_EQ(v, sentinel) << c.name;
    }
  }
}

TEST(DensityCellEntry, AcceptedRequestsCopyExactlyTheCell) {
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
  };
  const std::vector<Case> cases = {
      {"3 x 3 x 5", [](Request&) {}},
      {"32 x 32 x 1", [](Request& r) { r.width = 32; r.height = 1; r.output_length = 1024; }},
      {"1 x 1 x 1024", [](Request& r) { r.width = 1; r.height = 1024; r.output_length = 1024; }},
      {"4 x 4 x 8", [](Request& r) { r.width = 4; r.height = 8; r.output_length = 128; }},
      {"longer output", [](Request& r) { r.output_length = 60; }},
      {"length 262144", [](Request& r) {
         r.program.resize(262144, 0);
         r.program.back() = 0;
         // op_constant 1.5, then op_guard over a long gap, then op_end at the last byte.
         ProgramBuilder b; b.constant(1.5);
         const std::size_t end = b.guard(3, 0.0);
         std::memcpy(r.program.data(), b.bytes.data(), b.bytes.size());
         const std::uint32_t last = 262143;
         std::memcpy(r.program.data() + end, &last, 4); }},
      {"input count 8192 on one lane", [](Request& r) {
         r.width = 1; r.height = 1; r.output_length = 1; r.input_count = 8192;
         r.inputs.assign(8192, 0.25); }},
      {"input count 0, null input buffer", [](Request& r) { r.input_null = true; }},
  };
  for (const Case& c : cases) {
    Request r;
    c.change(r);
    const Result res = call(r);
    ASSERT_TRUE(res.ok) << c.name;
    const std::size_t total = static_cast<std::size_t>(r.width) * r.width * r.height;
    std::vector<double> want(total);
    if (r.input_count == 0) {
      ASSERT_EQ(vornhalite_density_scalar(r.program.data(), r.program.size(), r.x, r.y, r.z,
                                          r.width, r.height, want.data()),
                1);
      for (std::size_t i = 0; i < total; ++i) ASSERT_TRUE(same_value(res.output[i], want[i])) << c.name;
      // evaluate0 gives the same.
      r.with_inputs_entry = false;
      const Result plain = call(r);
      ASSERT_TRUE(plain.ok);
      EXPECT_EQ(plain.output, res.output) << c.name;
    }
    for (std::size_t i = total; i < res.output.size(); ++i) EXPECT_EQ(res.output[i], sentinel);
    EXPECT_EQ(res.calls.back(), "Set double[] 0 " + std::to_string(total)) << c.name;
  }
}

// evaluate0 on 4 x 8 takes the AVX2 cell kernel; evaluateWithInputs0 with a channel the program
// never reads takes the portable cell: the same bits, failures included, on generated programs
// and their mutations, and through the rerun of a program with a non-finite literal.
TEST(DensityCellEntry, TheAvx2RouteEqualsThePortableRoute) {
  std::mt19937_64 rng(0x4a8ull);
  ProgramGenerator gen(fixture(), GeneratorOptions::cell(0), 0x4a8);
  std::vector<std::vector<std::uint8_t>> programs;
  for (int i = 0; i < 150; ++i) {
    const GeneratedProgram p = gen.next();
    programs.push_back(p.bytes);
    programs.push_back(mutate(p, rng));
  }
  ProgramBuilder rerun;
  rerun.noise(fixture().reference(2, 2, 1.0), 0.5, 0.25);
  rerun.constant(inf);
  rerun.simple(op_min);
  rerun.end();
  programs.push_back(rerun.bytes);
  std::size_t accepted = 0;
  for (const auto& program : programs) {
    if (program.empty()) continue;
    Request r;
    r.program = program;
    r.width = 4;
    r.height = 8;
    r.output_length = 128;
    r.x = static_cast<jint>(rng() % 4000) - 2000;
    r.with_inputs_entry = false;
    const Result avx2 = call(r);
    r.with_inputs_entry = true;
    r.input_count = 1;
    r.inputs.assign(128, 0.5);
    const Result portable = call(r);
    ASSERT_EQ(avx2.ok, portable.ok);
    for (std::size_t i = 0; i < 128; ++i) ASSERT_TRUE(same_value(avx2.output[i], portable.output[i]));
    accepted += avx2.ok;
  }
  EXPECT_GT(accepted, 100u);
}

// --- stack ---------------------------------------------------------------------------------------

using vh_test::instrumented;

// The deepest requests: 1024 lanes with blended noise (the largest lane stack and the blended
// driver beneath it), and a 4 x 8 cell whose non-finite literal sends it from the AVX2 kernel to
// the portable one. Both run on an 800 KiB thread, and their measured use is printed.
std::vector<std::uint8_t> blended_program() {
  ProgramBuilder b;
  b.blended_noise(fixture().blended());
  b.noise(fixture().reference(4, 4, 1.0), 0.25, 0.125);
  b.simple(op_add);
  b.constant(0.5);
  b.rarity_noise(0, fixture().reference(2, 2, 1.0));
  b.simple(op_add);
  b.end();
  return b.bytes;
}

struct StackCase {
  const char* name;
  Request request;
};

std::vector<StackCase> deepest_requests() {
  std::vector<StackCase> out;
  for (const auto [w, h] : {std::pair{32, 1}, std::pair{1, 1024}, std::pair{16, 4}}) {
    Request r;
    r.program = blended_program();
    r.width = w;
    r.height = h;
    r.output_length = static_cast<std::size_t>(w) * w * h;
    r.with_inputs_entry = false;
    out.push_back({"evaluate0, 1024 lanes, blended noise", r});
    r.with_inputs_entry = true;
    r.input_count = 1;
    r.inputs.assign(r.output_length, 0.0);
    out.push_back({"evaluateWithInputs0, 1024 lanes, blended noise", r});
  }
  Request rerun;
  rerun.program = blended_program();
  rerun.program.pop_back();
  ProgramBuilder tail;
  tail.constant(std::numeric_limits<double>::quiet_NaN());
  tail.simple(op_max);
  tail.end();
  rerun.program.insert(rerun.program.end(), tail.bytes.begin(), tail.bytes.end());
  rerun.width = 4;
  rerun.height = 8;
  rerun.output_length = 128;
  rerun.with_inputs_entry = false;
  out.push_back({"evaluate0, 4 x 8 rerun", rerun});
  return out;
}

TEST(DensityCellEntry, TheDeepestRequestsFitAnEightHundredKibThread) {
  for (const StackCase& c : deepest_requests()) {
    bool ok = false;
    const std::size_t used = vh_test::stack_bytes_used([&] { ok = call(c.request).ok; });
    std::printf("%-55s %dx%dx%d: %zu bytes of stack\n", c.name, c.request.width, c.request.width,
                c.request.height, used);
    EXPECT_TRUE(ok) << c.name;
    if (!instrumented) EXPECT_LT(used, 800u * 1024u - 64u * 1024u) << c.name;
  }
  // The plain AVX2 export on 1024 lanes with a rerun: its frame has returned before the portable
  // evaluation starts, so the two large lane stacks never add up.
  if (vh_test::avx2_available()) {
    const std::vector<std::uint8_t> rerun = deepest_requests().back().request.program;
    int result = 0;
    std::vector<double> out(1024);
    const std::size_t used = vh_test::stack_bytes_used([&] {
      result = vornhalite_density_cell_avx2(rerun.data(), rerun.size(), 0, 0, 0, 32, 1, out.data());
    });
    std::printf("%-55s 32x32x1: %zu bytes of stack\n", "vornhalite_density_cell_avx2, 1024-lane rerun",
                used);
    EXPECT_EQ(result, 1);
    if (!instrumented) EXPECT_LT(used, 800u * 1024u - 64u * 1024u);
  }
  if (instrumented) GTEST_SKIP() << "sanitizer frames say nothing about the release build";
  // On a thread with 800 KiB of stack beside its static TLS (which glibc places in the same
  // block; a JVM sizes its threads the same way).
  const std::size_t tls = vh_test::static_tls_bytes();
  for (const StackCase& c : deepest_requests()) {
    bool ok = false;
    ASSERT_TRUE(vh_test::run_with_stack_size(((800 * 1024 + tls) + 65535) & ~std::size_t{65535},
                                             [&] { ok = call(c.request).ok; }));
    EXPECT_TRUE(ok) << c.name;
  }
}

// Results do not depend on the thread or on earlier calls: the same requests on several threads
// at once, each after a different earlier request, give the bits of a lone call.
TEST(DensityCellEntry, ResultsDoNotDependOnTheThreadOrEarlierCalls) {
  std::vector<Request> requests;
  for (const auto& c : deepest_requests()) requests.push_back(c.request);
  Request small;
  requests.push_back(small);
  std::vector<Result> alone;
  for (const Request& r : requests) alone.push_back(call(r));
  std::vector<std::thread> threads;
  std::vector<int> bad(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < 3 * requests.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t)) % requests.size();
        const Result r = call(requests[i]);
        if (r.ok != alone[i].ok || r.output.size() != alone[i].output.size()) { ++bad[t]; continue; }
        for (std::size_t j = 0; j < r.output.size(); ++j) {
          if (!same_value(r.output[j], alone[i].output[j])) { ++bad[t]; break; }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
