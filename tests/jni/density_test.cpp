// preliminarySurfaceLevel0 through the fake JNI environment: every check in its order, each
// rejection answering INT_MIN with no JNI call after it, the inputs and memo reaching the kernel,
// and the deepest stack of the entry point.
#include <gtest/gtest.h>


#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/density_programs.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/painted_stack.hpp"
#include "support/octave_lists.hpp"

namespace {

using vh_test::FakeJni;
using vh_test::density::address_of;
using vh_test::density::BlendedRef;
using vh_test::density::NoiseRef;
using vh_test::density::ProgramBuilder;

// Keeps the long exported name in one place and passes null for the receiver.
jint level(JNIEnv* env, jobject program, jint length, jobject inputs, jint input_count,
           jint cache_count, jint x, jint z, jint min_y, jint max_y, jint step) {
  return Java_net_tov_vornhalite_natives_NativeDensitySampler_preliminarySurfaceLevel0(
      env, nullptr, program, length, inputs, input_count, cache_count, x, z, min_y, max_y, step);
}

// 1.0 at y <= threshold, 0 above: the first qualifying level of a scan is min(max_y, threshold)
// on the scan's grid.
std::vector<std::uint8_t> step_program(std::int32_t threshold) {
  // threshold + 1 must fit in an int, so the highest usable threshold is INT_MAX - 1.
  ProgramBuilder p;
  p.y_gradient(threshold, threshold + 1, 1.0, 0.0);
  p.end();
  return p.bytes;
}

struct Request {
  std::vector<std::uint8_t> program = step_program(40);
  // Because -1 stands for the program's size, the negative-length case has to send another
  // negative number, -5.
  jint length = -1;  // the program's size
  jlong program_capacity = -2;  // the program's size
  bool program_null = false;
  bool program_address_null = false;
  // Two doubles per input, the value and then a presence flag: {0.25, 1.0} is a present 0.25 and
  // {0.25, 0.0} an absent input. Two inputs therefore need 32 bytes.
  std::vector<double> inputs;
  jint input_count = 0;
  // A capacity in bytes, given apart from the real size so that a case can report a wrong one.
  jlong input_capacity = -2;  // 8 * inputs.size()
  bool input_null = false;
  bool input_address_null = false;
  jint cache_count = 0;
  jint x = 3, z = -4, min_y = -64, max_y = 320, step = 1;
  bool env_null = false;
};

struct Outcome {
  jint result;
  std::vector<std::string> calls;
};

// The request is taken by value, so its vectors live until the native call has returned and the
// buffers point into this copy.
Outcome call(FakeJni& jni, Request r) {
  jobject program = nullptr;
  if (!r.program_null) {
    program = jni.direct_buffer(r.program_address_null ? nullptr : r.program.data(),
                                r.program_capacity == -2 ? static_cast<jlong>(r.program.size())
                                                         : r.program_capacity);
  }
  jobject inputs = nullptr;
  if (!r.input_null) {
    inputs = jni.direct_buffer(r.input_address_null ? nullptr : r.inputs.data(),
                               r.input_capacity == -2 ? static_cast<jlong>(8 * r.inputs.size())
                                                      : r.input_capacity);
  }
  // The fake is shared by many requests in a test; without clearing, the log would still hold the
  // calls of earlier ones.
  jni.clear_calls();
  const jint length = r.length == -1 ? static_cast<jint>(r.program.size()) : r.length;
  const jint result = level(r.env_null ? nullptr : jni.env(), program, length, inputs,
                            r.input_count, r.cache_count, r.x, r.z, r.min_y, r.max_y, r.step);
  return {result, jni.calls()};
}

const std::vector<std::string> no_calls{};
const std::vector<std::string> program_calls{"GetDirectBufferCapacity", "GetDirectBufferAddress"};
// The two program calls followed by the first n calls for the input buffer. Here a buffer's
// address is asked for right after its capacity, and there is no output array to query.
std::vector<std::string> with_input_calls(std::size_t n) {
  std::vector<std::string> c = program_calls;
  if (n >= 1) c.push_back("GetDirectBufferCapacity");
  if (n >= 2) c.push_back("GetDirectBufferAddress");
  return c;
}

TEST(DensityEntryPoints, SurfaceLevelAnswers) {
  FakeJni jni;
  Request r;
  Outcome o = call(jni, r);
  // The scan goes down from 320. The gradient is 0 at 41 and 1.0 at 40, so 40 is the first level
  // that qualifies.
  EXPECT_EQ(o.result, 40);
  EXPECT_EQ(o.calls, program_calls);
  // Accepted edges of every limit.
  struct Edge {
    const char* name;
    void (*apply)(Request&);
    jint expected;
  };
  // INT_MAX is the answer when no level qualifies. Step 7 from 45 visits 45 and then 38, jumping
  // over 40, so the answer is 38. Step 3 from 10 visits 10, 7, 4 and 1; the next would be -2,
  // below min_y, so level 0 is never tried although it would qualify. The span case is 64536 -
  // (-1000) = 65536, and one more is refused in the rejection test.
  const Edge edges[] = {
      {"min_y = max_y", [](Request& q) { q.min_y = q.max_y = 17; }, 17},
      {"min_y = max_y above the level", [](Request& q) { q.min_y = q.max_y = 41; }, INT_MAX},
      {"span 65536", [](Request& q) { q.min_y = -1000; q.max_y = 64536; }, 40},
      {"min_y = INT_MIN + 1", [](Request& q) { q.program = step_program(INT_MIN + 1); q.min_y = INT_MIN + 1; q.max_y = INT_MIN + 5; }, INT_MIN + 1},
      {"max_y = INT_MAX", [](Request& q) { q.program = step_program(INT_MAX - 1); q.min_y = INT_MAX - 10; q.max_y = INT_MAX; }, INT_MAX - 1},
      {"step 7 skipping the level", [](Request& q) { q.max_y = 45; q.min_y = 0; q.step = 7; }, 38},
      {"step not dividing the span never visits min_y", [](Request& q) { q.program = step_program(0); q.max_y = 10; q.min_y = 0; q.step = 3; }, INT_MAX},
      {"cache_count 1024", [](Request& q) { q.cache_count = 1024; }, 40},
      {"program length below the capacity", [](Request& q) { q.program.push_back(0); q.length = static_cast<jint>(q.program.size()) - 1; }, 40},
  };
  for (const Edge& e : edges) {
    // A fresh request for each edge, so that no change carries over to the next.
    Request q;
    e.apply(q);
    EXPECT_EQ(call(jni, q).result, e.expected) << e.name;
  }
  EXPECT_TRUE(jni.errors().empty());
}

TEST(DensityEntryPoints, SurfaceLevelInputsAndMemo) {
  FakeJni jni;
  // [optional input 1 -> fallback 0.0][cached call 0 -> 0.5][add][end]
  ProgramBuilder p;
  // The returned position is where the jump target belongs; land(o) fills it in behind the
  // fallback, so a present input skips the constant 0.0.
  const std::size_t o = p.optional_input(1);
  p.constant(0.0);
  p.land(o);
  // The target of the cached call is open until land(c), which points it at the code behind end.
  // That code runs only through the call and ends with cached_return.
  const std::size_t c = p.cached_call(0);
  p.simple(vh_test::density::op_add);
  p.end();
  p.land(c);
  p.y_gradient(0, 1, 0.5, 0.0);  // depends on y: the memo keeps the value of the first level
  p.cached_return();
  Request r;
  r.program = p.bytes;
  r.cache_count = 1;
  // The scan starts at 10, where the gradient is 0; the levels from 0 down, where it is 0.5, come
  // later. This is what tells a kept memo value from a fresh evaluation.
  r.max_y = 10;
  r.min_y = -10;
  // Absent input: 0 + (gradient at y = 10, i.e. 0). The memo keeps that 0 for every lower
  // level, where the gradient itself would be 0.5: no level qualifies.
  r.inputs = {0.0, 0.0, 0.25, 0.0};
  r.input_count = 2;
  EXPECT_EQ(call(jni, r).result, INT_MAX);
  // Present input 0.25: 0.25 + 0 does not qualify either; 0.5 does.
  r.inputs = {0.0, 0.0, 0.25, 1.0};
  EXPECT_EQ(call(jni, r).result, INT_MAX);
  r.inputs = {0.0, 0.0, 0.5, 1.0};
  // 0.5 + 0 qualifies at the first level visited, so the answer is max_y itself.
  EXPECT_EQ(call(jni, r).result, 10);
  // With the memo filled at a level whose gradient is 0.5 (max_y = 0), the first level qualifies.
  r.inputs = {0.0, 0.0, 0.0, 0.0};
  r.max_y = 0;
  // The first level is now 0, where the gradient gives 0.5, and the absent input adds 0.
  EXPECT_EQ(call(jni, r).result, 0);
  EXPECT_TRUE(jni.errors().empty());
}

TEST(DensityEntryPoints, SurfaceLevelRejections) {
  FakeJni jni;
  struct Rejection {
    const char* name;
    void (*apply)(Request&);
    std::vector<std::string> calls;
  };
  // INT_MIN is the failure answer, so a min_y of INT_MIN is refused and cannot be confused with a
  // level found. The program of length 262145 reports a 1 MiB capacity, leaving the length limit
  // as the only reason to refuse it. The span from INT_MIN + 1 to INT_MAX is 4294967294, which
  // wraps to -2 in 32 bits and would then pass a plain upper limit. The short input buffer holds
  // 24 bytes where two inputs need 32.
  const std::vector<Rejection> rejections = {
      {"null program buffer", [](Request& q) { q.program_null = true; }, no_calls},
      {"program length 0", [](Request& q) { q.length = 0; }, no_calls},
      {"program length -1", [](Request& q) { q.length = -5; }, no_calls},
      {"program length 262145", [](Request& q) { q.length = 262145; q.program_capacity = 1 << 20; }, no_calls},
      {"input_count 129", [](Request& q) { q.input_count = 129; }, no_calls},
      {"input_count -1", [](Request& q) { q.input_count = -1; }, no_calls},
      {"cache_count 1025", [](Request& q) { q.cache_count = 1025; }, no_calls},
      {"cache_count -1", [](Request& q) { q.cache_count = -1; }, no_calls},
      {"step 0", [](Request& q) { q.step = 0; }, no_calls},
      {"step -1", [](Request& q) { q.step = -1; }, no_calls},
      {"min_y INT_MIN", [](Request& q) { q.min_y = INT_MIN; q.max_y = INT_MIN + 10; }, no_calls},
      {"max_y below min_y", [](Request& q) { q.max_y = q.min_y - 1; }, no_calls},
      {"span 65537", [](Request& q) { q.min_y = -1000; q.max_y = 64537; }, no_calls},
      {"span of the whole int range", [](Request& q) { q.min_y = INT_MIN + 1; q.max_y = INT_MAX; }, no_calls},
      {"null environment", [](Request& q) { q.env_null = true; }, no_calls},
      {"program capacity one short", [](Request& q) { q.program_capacity = static_cast<jlong>(q.program.size()) - 1; }, {"GetDirectBufferCapacity"}},
      {"heap program buffer", [](Request& q) { q.program_capacity = -1; q.program_address_null = true; }, {"GetDirectBufferCapacity"}},
      {"program address null", [](Request& q) { q.program_address_null = true; }, program_calls},
      {"input buffer null", [](Request& q) { q.input_null = true; q.input_count = 1; }, program_calls},
      {"input capacity short", [](Request& q) { q.inputs = {1.0, 1.0, 2.0}; q.input_count = 2; }, with_input_calls(1)},
      {"input address null", [](Request& q) { q.inputs = {1.0, 1.0}; q.input_count = 1; q.input_address_null = true; }, with_input_calls(2)},
      {"failed evaluation", [](Request& q) { q.program = {0}; }, program_calls},
      {"cached call beyond cache_count", [](Request& q) {
         ProgramBuilder p;
         // With a cache_count of 2 the slots are 0 and 1, so slot 2 is just past the end. The
         // number is inside the program, so the request fails only in the evaluation, after both
         // program calls.
         p.patch_u32(p.cached_call(2), 10);
         p.end();
         p.constant(1.0);
         p.cached_return();
         q.program = p.bytes;
         q.cache_count = 2;
       }, program_calls},
  };
  for (const Rejection& rj : rejections) {
    Request q;
    rj.apply(q);
    const Outcome o = call(jni, q);
    EXPECT_EQ(o.result, INT_MIN) << rj.name;
    // Compares the whole log, so a call made after the failing check is caught as well as a
    // missing one.
    EXPECT_EQ(o.calls, rj.calls) << rj.name;
  }
  // A missing table entry: no call at all.
  for (int which = 0; which < 2; ++which) {
    // A fake of its own, since a removed table entry would break the later use of the shared one.
    FakeJni partial;
    if (which == 0) partial.table().GetDirectBufferAddress = nullptr;
    else partial.table().GetDirectBufferCapacity = nullptr;
    // The default request is valid and would answer 40, so the missing entry is the only cause of
    // the failure.
    const Outcome o = call(partial, Request{});
    EXPECT_EQ(o.result, INT_MIN);
    EXPECT_TRUE(o.calls.empty());
  }
  // Without inputs, the input buffer is not looked at.
  Request q;
  q.input_null = true;
  EXPECT_EQ(call(jni, q).result, 40);
  EXPECT_TRUE(jni.errors().empty());
}

// The deepest chains of the entry point (interpreted scans with every noise opcode and the memo,
// the HeightSlide path) on a painted stack: the bytes it changed give its use.
TEST(DensityEntryPoints, SurfaceLevelStackDepth) {
  struct Work {
    // The program stores the addresses of these lists, so they must stay alive and unchanged in
    // size from the building of the program to the end of the run.
    std::vector<std::uint8_t> lists[7];
    std::vector<std::uint8_t> program;
    jint results[2];
    static void* run(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      FakeJni jni;
      jobject buffer = jni.direct_buffer(w.program.data(), static_cast<jlong>(w.program.size()));
      // A cache_count of 4 is the smallest that covers slot 3, which the program uses. The scan
      // from 320 down to -64 has 385 levels.
      w.results[0] = level(jni.env(), buffer, static_cast<jint>(w.program.size()), nullptr, 0, 4,
                           100, -200, -64, 320, 1);
      return nullptr;
    }
  };
  Work w;
  // A fixed seed gives the same lists, and so the same program, on every run.
  std::mt19937_64 rng(77);
  const std::size_t counts[7] = {8, 8, 4, 4, 16, 16, 8};
  for (int i = 0; i < 7; ++i) {
    w.lists[i] = vh_test::random_octave_list(rng, counts[i], i >= 4 ? 0.0 : 0.2).bytes();
  }
  {
    ProgramBuilder p;
    // The lengths given here must match the entries of counts for the same lists: 8 and 8 for a, 4
    // and 4 for b.
    const NoiseRef a{address_of(w.lists[0].data()), 8, address_of(w.lists[1].data()), 8, 1.0};
    const NoiseRef b{address_of(w.lists[2].data()), 4, address_of(w.lists[3].data()), 4, 0.5};
    const double config[5] = {0.25, 0.125, 80.0, 160.0, 8.0};
    p.noise(a, 0.25, 0.125);
    p.shift_noise(0, b);
    p.simple(vh_test::density::op_add);
    p.shift_noise(2, b);
    p.simple(vh_test::density::op_add);
    // These three constants are the operands of the shifted noise below; the sum so far stays
    // beneath them.
    p.constant(0.1);
    p.constant(0.2);
    p.constant(0.3);
    p.shifted_noise(0, a, 1.0, 1.0);
    p.simple(vh_test::density::op_add);
    p.rarity_noise(1, b);
    const std::size_t c = p.cached_call(3);
    p.simple(vh_test::density::op_add);
    // The spline's coordinate. 0.0 lies between the two points at -1 and 1, so the spline has to
    // work between them rather than beyond an end.
    p.constant(0.0);
    p.spline_begin({{-1.0f, 0.0f}, {1.0f, 0.0f}});
    p.spline_literal_point(0, 0.0);
    p.spline_literal_point(1, 0.0);
    p.spline_end();
    p.simple(vh_test::density::op_add);
    p.constant(-1000.0);
    p.simple(vh_test::density::op_add);  // never qualifies: the whole scan runs
    p.end();
    p.land(c);
    // The blended noise sits in the memoized code, so it is evaluated at the first level and
    // reused by the later ones. One evaluation is enough for its frames to count in the deepest
    // use.
    p.blended_noise(BlendedRef{address_of(w.lists[4].data()),
                               address_of(w.lists[5].data()),
                               address_of(w.lists[6].data()),
                               {config[0], config[1], config[2], config[3], config[4]}});
    p.cached_return();
    w.program = p.bytes;
  }
  const std::size_t tls = vh_test::static_tls_bytes();
  const std::size_t frames = vh_test::stack_used_by([&w] { Work::run(&w); });
  // SIZE_MAX marks a failed measurement; it is checked first so that it is not reported as a
  // depth.
  ASSERT_NE(frames, SIZE_MAX);
  // Proves that the scan ran to its end with no qualifying level. A refused program would answer
  // INT_MIN and leave a stack depth that means little.
  EXPECT_EQ(w.results[0], INT_MAX);
  std::printf("preliminarySurfaceLevel0: %zu bytes of stack beside %zu bytes of TLS\n", frames,
              tls);
  // The thread-local size is only printed; the limit of 256 KiB applies to the frames alone.
  EXPECT_LT(frames, 256u * 1024u);
}

}  // namespace
