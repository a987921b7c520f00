// Single-point density evaluations: the portable and the small-batch AVX2 interpreter on the same
// programs and points, side by side. "terrain" is the fixed terrain-like program (noise, blended
// noise, splines three deep); "arithmetic" a corpus of generated programs without noise, where
// the interpreter's own dispatch is what is measured. Both instances are checked to give the same
// bits on every point before any timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/density_programs.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_test::density;

using SinglePointFn = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                               std::int32_t, double*, const double*, std::size_t, double*,
                               std::uint8_t*, std::size_t) noexcept;

// Times a single-point interpreter, passed as a function pointer, over a list of programs and 1024
// seeded points. The programs and points live in one static Corpus, and terrain() and arithmetic()
// return pointers into it rather than copies. run compares the two instances on these inputs first
// and skips the benchmark if they differ, then cycles through the same pairs in the timed loop.
// The AVX2 wrappers test for support before calling run, since run itself would go on to execute
// the function it is given.
struct Point {
  std::int32_t x, y, z;
};

struct Corpus {
  // Must stay above terrain: members are initialised in declaration order, and terrain is built
  // from the fixture.
  NoiseFixture fixture;
  std::vector<std::uint8_t> terrain;
  std::vector<std::vector<std::uint8_t>> arithmetic;
  std::vector<Point> points;
  Corpus() : terrain(terrain_program(fixture)) {
    GeneratorOptions o;
    o.noise = false;
    o.blended = false;
    ProgramGenerator gen(fixture, o, 2026);
    for (int i = 0; i < 256; ++i) arithmetic.push_back(gen.next().bytes);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1024; ++i) {
      points.push_back({static_cast<std::int32_t>(rng() % 20000) - 10000,
                        static_cast<std::int32_t>(rng() % 384) - 64,
                        static_cast<std::int32_t>(rng() % 20000) - 10000});
    }
  }
};

// One object for the whole process, so pointers to its programs stay valid between benchmarks.
const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// Bitwise equality, so 0.0 and -0.0 count as different, but two NaNs match whatever their bits.
// memcpy reads the bits without breaking the aliasing rules.
bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y || (a != a && b != b);
}

// True when both instances agree on every (program, point) pair that will be timed.
bool instances_agree(const std::vector<const std::vector<std::uint8_t>*>& programs) {
  if (!vh_test::avx2_available()) return true;
  const Corpus& c = corpus();
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    // With the single terrain program the index is always 0, so it meets all 1024 points; each of
    // the 256 arithmetic programs meets four.
    const std::vector<std::uint8_t>& p = *programs[i % programs.size()];
    const Point& at = c.points[i];
    double a = 0.0, b = 0.0;
    const bool ra = vornhalite_native::density::interpreter::evaluate_density_program_generic(
        p.data(), p.size(), at.x, at.y, at.z, &a, nullptr, 0, nullptr, nullptr, 0);
    const bool rb = vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic(
        p.data(), p.size(), at.x, at.y, at.z, &b, nullptr, 0, nullptr, nullptr, 0);
    // Outputs are compared only when both calls succeed; two failures count as agreement.
    if (ra != rb || (ra && !same_bits(a, b))) return false;
  }
  return true;
}

void run(benchmark::State& state, SinglePointFn fn,
         const std::vector<const std::vector<std::uint8_t>*>& programs) {
  if (!instances_agree(programs)) return state.SkipWithError("instances disagree");
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t>& p = *programs[i % programs.size()];
    // The point index wraps at 1024, a multiple of both list sizes (1 and 256), so later rounds
    // repeat exactly the pairs that were checked. Another list size could time pairs that were
    // not.
    const Point& at = c.points[i & 1023];
    double out;
    benchmark::DoNotOptimize(fn(p.data(), p.size(), at.x, at.y, at.z, &out, nullptr, 0, nullptr,
                                nullptr, 0));
    benchmark::DoNotOptimize(out);
    ++i;
  }
  // The value 1 is multiplied by the iterations, divided by the time and then inverted, giving
  // time per evaluation: a million iterations in 0.05 s show as 50 ns.
  state.counters["per_evaluation"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<const std::vector<std::uint8_t>*> terrain() { return {&corpus().terrain}; }
std::vector<const std::vector<std::uint8_t>*> arithmetic() {
  std::vector<const std::vector<std::uint8_t>*> v;
  // The loop variable must be a reference; with a copy, the stored pointers would dangle after
  // each step.
  for (const auto& p : corpus().arithmetic) v.push_back(&p);
  return v;
}

void terrain_portable(benchmark::State& s) {
  run(s, &vornhalite_native::density::interpreter::evaluate_density_program_generic, terrain());
}
void terrain_avx2(benchmark::State& s) {
  // Returns before any AVX2 code can run, leaving a skipped row in the output.
  if (!vh_test::avx2_available()) return s.SkipWithError("no AVX2");
  run(s, &vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic, terrain());
}
void arithmetic_portable(benchmark::State& s) {
  run(s, &vornhalite_native::density::interpreter::evaluate_density_program_generic, arithmetic());
}
void arithmetic_avx2(benchmark::State& s) {
  if (!vh_test::avx2_available()) return s.SkipWithError("no AVX2");
  run(s, &vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic,
      arithmetic());
}

}  // namespace

// Explicit names put the instance last, so a filter on the common prefix selects both rows of a
// pair.
BENCHMARK(terrain_portable)->Name("density_point/terrain/portable");
BENCHMARK(terrain_avx2)->Name("density_point/terrain/avx2_small");
BENCHMARK(arithmetic_portable)->Name("density_point/arithmetic/portable");
BENCHMARK(arithmetic_avx2)->Name("density_point/arithmetic/avx2_small");
