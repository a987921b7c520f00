// firstAirCell0 through the fake JNI environment: answers against a plane-by-plane scan written
// from the definition, the chunked reads in the call log, every rejection (count, with no JNI call
// after the failing test), and the stack depth of the entry point and of the fused routing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/painted_stack.hpp"
#include "support/shaped_programs.hpp"
#include "support/units.hpp"

#include "support/portable_unit_begin.hpp"
#include "backend/dispatch.hpp"
#include "support/portable_unit_end.hpp"

namespace {

using vh_test::FakeJni;
namespace shaped = vh_test::shaped;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double lowest = -65536.0;
constexpr double highest = -0x1p-24;

// A program the scan accepts: the fused terrain shape with c4 <= 0 and terrain_scale > 0.
shaped::TerrainOperands accepted_operands() {
  shaped::TerrainOperands t = shaped::realistic_terrain(5, 1)[0];
  t.terrain_scale = 0.64;
  t.c4 = -0.1;
  return t;
}

bool negative(double v) { return lowest <= v && v <= highest; }

// The lowest r in [first_dry, count] with every plane r..count negative (r = count allowed
// vacuously), from the definition: min(L + 1, count) for the highest plane L in [first_dry, count]
// that is not negative, else first_dry.
int reference(const std::vector<double> (&c)[4], int first_dry, int count) {
  for (int k = count; k >= first_dry; --k) {
    if (!(negative(c[0][k]) && negative(c[1][k]) && negative(c[2][k]) && negative(c[3][k]))) {
      return std::min(k + 1, count);
    }
  }
  return first_dry;
}

struct Call {
  FakeJni jni;
  std::vector<std::uint8_t> program;
  jobject buffer = nullptr;
  jdoubleArray arrays[4] = {};

  Call(const std::vector<std::uint8_t>& bytes, const std::vector<double> (&columns)[4],
       jlong capacity = -2)
      : program(bytes) {
    buffer = jni.direct_buffer(program.data(), capacity == -2 ? static_cast<jlong>(program.size()) : capacity);
    for (int k = 0; k < 4; ++k) arrays[k] = jni.doubles(columns[k]);
    jni.clear_calls();
  }
  jint run(jint length, jint first_dry, jint count, JNIEnv* env = nullptr) {
    return Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0(
        env == nullptr ? jni.env() : env, nullptr, buffer, length, arrays[0], arrays[1], arrays[2],
        arrays[3], first_dry, count);
  }
};

void negative_columns(std::vector<double> (&c)[4], int planes, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (auto& column : c) {
    column.resize(static_cast<std::size_t>(planes));
    for (double& v : column) {
      const double r = u(rng);
      v = r < 0.1 ? lowest : (r < 0.2 ? highest : (r < 0.3 ? -1e-7 : -std::exp(u(rng) * 11.0)));
    }
  }
}

TEST(FirstAirCell, MatchesThePlaneByPlaneScanAndReadsInChunks) {
  std::mt19937_64 rng(1234);
  const std::vector<std::uint8_t> program = shaped::terrain_bytes(accepted_operands());
  const double not_negative[] = {std::nextafter(lowest, -1e9), -0x1p-25, std::nextafter(highest, 0.0),
                                 0.0, -0.0, nan, 1.0, -std::numeric_limits<double>::infinity()};
  int cases = 0;
  for (int count = 1; count <= 300; ++count) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> columns[4];
      negative_columns(columns, count + 1 + static_cast<int>(rng() % 3), rng);
      const int first_dry = trial == 0 ? 0 : (trial == 1 ? count - 1 : static_cast<int>(rng() % count));
      // Planes that are not negative: at the top, at chunk edges and their neighbours, at the
      // bottom plane, or none.
      const int edges[] = {count, count - 63, count - 64, count - 65, count - 128, count - 129,
                           first_dry, first_dry + 1, static_cast<int>(rng() % (count + 1)), -1};
      const int marks = static_cast<int>(rng() % 3);
      for (int m = 0; m < marks; ++m) {
        const int plane = edges[rng() % 10];
        if (plane < 0 || plane > count) continue;
        columns[rng() % 4][static_cast<std::size_t>(plane)] = not_negative[rng() % 8];
      }
      Call call(program, columns);
      const jint result = call.run(388, first_dry, count);
      ASSERT_EQ(result, reference(columns, first_dry, count))
          << "count " << count << " first_dry " << first_dry;
      ASSERT_TRUE(call.jni.errors().empty());
      // The call log: the checks, then four region reads per chunk, top down, each chunk sharing
      // its lowest plane with the next.
      std::vector<std::string> expected = {"GetDirectBufferCapacity", "GetDirectBufferAddress",
                                           "GetArrayLength", "GetArrayLength", "GetArrayLength",
                                           "GetArrayLength"};
      for (int top = count; top > first_dry;) {
        const int start = std::max(top - 64, first_dry);
        for (int k = 0; k < 4; ++k)
          expected.push_back("Get double[] " + std::to_string(start) + " " + std::to_string(top - start + 1));
        bool stop = false;
        for (int j = top; j >= start; --j) {
          if (j != top || top == count) {
            if (!(negative(columns[0][j]) && negative(columns[1][j]) && negative(columns[2][j]) &&
                  negative(columns[3][j]))) {
              stop = true;
              break;
            }
          }
        }
        if (stop) break;
        top = start;
      }
      ASSERT_EQ(call.jni.calls(), expected) << "count " << count << " first_dry " << first_dry;
      ++cases;
    }
  }
  EXPECT_EQ(cases, 1200);
}

TEST(FirstAirCell, WorkedExampleAndListedCases) {
  std::mt19937_64 rng(99);
  const std::vector<std::uint8_t> program = shaped::terrain_bytes(accepted_operands());
  std::vector<double> columns[4];
  negative_columns(columns, 201, rng);
  {
    Call call(program, columns);
    EXPECT_EQ(call.run(388, 0, 200), 0);  // every plane negative
    EXPECT_EQ(call.jni.count_calls("Get double[]"), 16);  // [136,200] [72,136] [8,72] [0,8]
  }
  columns[2][150] = 0.0;
  {
    Call call(program, columns);
    EXPECT_EQ(call.run(388, 0, 200), 151);
    EXPECT_EQ(call.jni.count_calls("Get double[]"), 4);
  }
  columns[2][150] = -1.0;
  columns[1][200] = nan;  // the top plane: count, even with all below negative
  {
    Call call(program, columns);
    EXPECT_EQ(call.run(388, 0, 200), 200);
  }
  columns[1][200] = -1.0;
  columns[0][10] = -0x1p-25;  // only plane first_dry not negative
  {
    Call call(program, columns);
    EXPECT_EQ(call.run(388, 10, 200), 11);
    // first_dry = count - 1 reads exactly the two top planes.
    call.jni.clear_calls();
    EXPECT_EQ(call.run(388, 199, 200), 199);
    EXPECT_EQ(call.jni.count_calls("Get double[] 199 2"), 4);
  }
  // c4 = 0 and c4 = -0 are accepted.
  for (double c4 : {0.0, -0.0}) {
    shaped::TerrainOperands t = accepted_operands();
    t.c4 = c4;
    Call call(shaped::terrain_bytes(t), columns);
    EXPECT_EQ(call.run(388, 0, 200), 11) << c4;
  }
}

TEST(FirstAirCell, EveryRejectionAnswersCountWithNoFurtherCall) {
  std::mt19937_64 rng(7);
  std::vector<double> columns[4];
  negative_columns(columns, 41, rng);  // all negative: an accepted call would answer first_dry
  const std::vector<std::uint8_t> good = shaped::terrain_bytes(accepted_operands());
  auto with = [&](auto edit) {
    shaped::TerrainOperands t = accepted_operands();
    edit(t);
    return shaped::terrain_bytes(t);
  };
  const std::vector<std::string> cap = {"GetDirectBufferCapacity"};
  const std::vector<std::string> cap_addr = {"GetDirectBufferCapacity", "GetDirectBufferAddress"};
  auto lengths = [&](int n) {
    std::vector<std::string> v = cap_addr;
    for (int i = 0; i < n; ++i) v.push_back("GetArrayLength");
    return v;
  };

  // Argument tests made before any JNI call.
  struct Args {
    const char* name;
    jint length, first_dry, count;
  } args[] = {{"length 389", 389, 0, 40},          {"length 387", 387, 0, 40},
              {"first_dry -1", 388, -1, 40},       {"first_dry = count", 388, 40, 40},
              {"first_dry > count", 388, 41, 40},  {"count INT_MAX", 388, 0, INT_MAX},
              {"count 0", 388, 0, 0},              {"negative count", 388, 0, -5}};
  for (const Args& a : args) {
    Call call(good, columns);
    EXPECT_EQ(call.run(a.length, a.first_dry, a.count), a.count) << a.name;
    EXPECT_TRUE(call.jni.calls().empty()) << a.name;
  }
  {
    Call call(good, columns);
    call.buffer = nullptr;
    EXPECT_EQ(call.run(388, 0, 40), 40);
    EXPECT_TRUE(call.jni.calls().empty());
  }
  {
    Call call(good, columns);
    EXPECT_EQ(Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0(
                  nullptr, nullptr, call.buffer, 388, call.arrays[0], call.arrays[1],
                  call.arrays[2], call.arrays[3], 0, 40),
              40);
  }
  // A missing function of the table.
  for (int missing = 0; missing < 4; ++missing) {
    Call call(good, columns);
    auto& t = call.jni.table();
    if (missing == 0) t.GetArrayLength = nullptr;
    if (missing == 1) t.GetDoubleArrayRegion = nullptr;
    if (missing == 2) t.GetDirectBufferAddress = nullptr;
    if (missing == 3) t.GetDirectBufferCapacity = nullptr;
    EXPECT_EQ(call.run(388, 0, 40), 40) << missing;
    EXPECT_TRUE(call.jni.calls().empty()) << missing;
  }
  // The buffer: too small, not direct, no address.
  for (jlong capacity : {jlong{387}, jlong{-1}, jlong{0}}) {
    Call call(good, columns, capacity);
    EXPECT_EQ(call.run(388, 0, 40), 40) << capacity;
    EXPECT_EQ(call.jni.calls(), cap) << capacity;
  }
  {
    Call call(good, columns);
    call.buffer = call.jni.direct_buffer(nullptr, 388);
    call.jni.clear_calls();
    EXPECT_EQ(call.run(388, 0, 40), 40);
    EXPECT_EQ(call.jni.calls(), cap_addr);
  }
  // The program: another shape, c4 above 0, a scale that is not positive, NaN literals.
  std::vector<std::uint8_t> wrong_opcode = good;
  wrong_opcode[386] = 4;
  std::vector<std::uint8_t> wrong_prefix = good;
  wrong_prefix[75] = 6;
  const std::vector<std::vector<std::uint8_t>> programs = {
      wrong_opcode, wrong_prefix,
      with([](auto& t) { t.c4 = 1e-300; }), with([](auto& t) { t.c4 = nan; }),
      with([](auto& t) { t.c4 = shaped::kAboveBound * -1.0; }),
      with([](auto& t) { t.terrain_scale = 0.0; }), with([](auto& t) { t.terrain_scale = -0.0; }),
      with([](auto& t) { t.terrain_scale = -1.0; }), with([](auto& t) { t.terrain_scale = nan; }),
      with([](auto& t) { t.ridge_a[3] = std::numeric_limits<double>::infinity(); })};
  for (std::size_t i = 0; i < programs.size(); ++i) {
    Call call(programs[i], columns);
    EXPECT_EQ(call.run(388, 0, 40), 40) << i;
    EXPECT_EQ(call.jni.calls(), cap_addr) << i;
  }
  // The arrays, in order: null, or one value short (count values for count + 1 planes).
  for (int k = 0; k < 4; ++k) {
    for (bool null : {true, false}) {
      Call call(good, columns);
      if (null) {
        call.arrays[k] = nullptr;
      } else {
        std::vector<double> shorter(columns[k].begin(), columns[k].begin() + 40);
        call.arrays[k] = call.jni.doubles(shorter);
        call.jni.clear_calls();
      }
      EXPECT_EQ(call.run(388, 0, 40), 40) << k << null;
      EXPECT_EQ(call.jni.calls(), lengths(null ? k : k + 1)) << k << null;
    }
  }
  // The same request accepted.
  Call call(good, columns);
  EXPECT_EQ(call.run(388, 0, 40), 0);
  EXPECT_EQ(call.run(388, 3, 40), 3);
}

// The bytes of stack `work` changed on a painted stack of 1 MiB of our own, beside the thread's
// static TLS block, which sits in the same memory.
template <class Work>
std::size_t stack_use(Work& work) {
  return vh_test::stack_bytes_used([&work] { work(); }, std::size_t{1} << 20);
}

TEST(FirstAirCell, StackDepthOfTheEntryPointAndTheFusedRoute) {
  std::mt19937_64 rng(3);
  std::vector<double> columns[4];
  negative_columns(columns, 301, rng);
  const std::vector<std::uint8_t> program = shaped::terrain_bytes(accepted_operands());
  Call call(program, columns);
  auto scan = [&] { EXPECT_EQ(call.run(388, 0, 300), 0); };
  const std::size_t scan_bytes = stack_use(scan);

  const std::vector<std::uint8_t> ridge = shaped::ridge_bytes(shaped::realistic_ridges(3, 1)[0]);
  auto fused = [&] {
    for (std::size_t h : {1u, 8u, 64u}) {
      vornhalite_native::backend::dispatch::evaluate_fused(program.data(), 388, 4, h);
      vornhalite_native::backend::dispatch::evaluate_fused(ridge.data(), 144, 4, h);
      vornhalite_native::density::fused::evaluate_fused_terrain(program.data(), h);
      vornhalite_native::density::fused::evaluate_fused_ridge(ridge.data(), h);
    }
  };
  const std::size_t fused_bytes = stack_use(fused);
  std::printf("firstAirCell0: %zu bytes of stack; fused routing and evaluators: %zu bytes\n",
              scan_bytes, fused_bytes);
  EXPECT_LT(scan_bytes, 16u * 1024u);
  EXPECT_LT(fused_bytes, 16u * 1024u);
}

}  // namespace
