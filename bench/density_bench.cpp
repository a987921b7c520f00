// The single-point density interpreter and the preliminary surface level, side by side.
//   Evaluate/<instance>   one evaluation of a terrain-like program (noise, blended noise,
//                         splines three deep, a cached call whose memo is kept across levels) at
//                         successive levels of a column, as the surface scan runs it
//   Arithmetic/<instance> one evaluation each of a corpus of generated programs without noise,
//                         where the interpreter's own dispatch is what is measured
//   Scan/<form>           a 384-level scan (y = 319 down to -64) of a HeightSlide program with
//                         no qualifying level: the portable scan interprets every level, the
//                         AVX2 export computes the shape from its literals
// Every pair is checked bit-identical (values, levels) before timing.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "density_programs.hpp"
#include "vornhalite/exports.hpp"
#include "terrain_program.hpp"
#include "units.hpp"

namespace {

using vh_test::density::address_of;
using vh_test::density::NoiseRef;
using vh_test::density::ProgramBuilder;
using vh_test::density::TerrainProgram;

using Evaluate = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                          std::int32_t, double*, const double*, std::size_t, double*,
                          std::uint8_t*, std::size_t) noexcept;

// Times pairs of implementations on shared, seeded inputs that are built on first use and kept in
// function-local statics. Each run function first compares the portable and AVX2 results outside
// the timed loop, then times the function pointer it was given. The evaluation and scan checks
// abort the process on a difference, while the arithmetic check only skips the benchmark. Without
// AVX2 there is nothing to compare, so the checks pass and the portable rows still run; the AVX2
// rows are skipped before any of their code is called.
const TerrainProgram& terrain() {
  static const TerrainProgram p(31);
  return p;
}

// Evaluates the terrain program at one level of the column x = 123, z = -456. The memo belongs to
// the caller, who decides whether it lives for one call or for many. The callers pass arrays of
// one element together with the program's own slot count, so the program may use at most one slot.
double evaluate_at(Evaluate f, std::int32_t y, double* values, std::uint8_t* ready) {
  const TerrainProgram& t = terrain();
  double out = 0.0;
  if (!f(t.bytes.data(), t.bytes.size(), 123, y, -456, &out, nullptr, 0, values, ready,
         t.slots)) {
    std::fprintf(stderr, "terrain program failed\n");
    std::abort();
  }
  return out;
}

// The static flag makes the 384-level comparison run once per process, although each call of
// run_evaluate asks for it.
void check_same_evaluations() {
  static bool checked = false;
  if (checked || !vh_test::avx2_available()) return;
  for (std::int32_t y = -64; y < 320; ++y) {
    double v1[1], v2[1];
    // Each instance gets its own memo, cleared for each level, so neither can pick up a value
    // cached by the other or at an earlier level.
    std::uint8_t r1[1] = {0}, r2[1] = {0};
    const double a = evaluate_at(&vornhalite_native::density::interpreter::evaluate_density_program_generic, y, v1, r1);
    const double b = evaluate_at(&vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic, y, v2, r2);
    // Comparing bits tells 0.0 from -0.0, which == would not. The second half accepts two NaNs
    // whatever their bits, because only a NaN differs from itself.
    if (vh_test::bits_of(a) != vh_test::bits_of(b) && !(a != a && b != b)) {
      std::fprintf(stderr, "instances differ at y %d\n", y);
      std::abort();
    }
  }
  checked = true;
}

void run_evaluate(benchmark::State& state, Evaluate f) {
  check_same_evaluations();
  double values[1];
  // Cleared once, outside the loop: a slot filled at one level stays marked for the levels after
  // it.
  std::uint8_t ready[1] = {0};
  std::int32_t y = 319;
  for (auto _ : state) {
    benchmark::DoNotOptimize(evaluate_at(f, y, values, ready));
    // Walks down from 319 to -64 and starts again at the top, 384 levels per round.
    y = y == -64 ? 319 : y - 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Evaluate_portable(benchmark::State& state) {
  run_evaluate(state, &vornhalite_native::density::interpreter::evaluate_density_program_generic);
}
void BM_Evaluate_avx2_small(benchmark::State& state) {
  // Tested here as well as in check_same_evaluations, which merely returns without AVX2 and would
  // let the timed loop run the AVX2 instance.
  if (!vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  run_evaluate(state,
               &vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic);
}
BENCHMARK(BM_Evaluate_portable);
BENCHMARK(BM_Evaluate_avx2_small);

// Generated programs without noise or blended noise, cycled over seeded points; the two instances
// are checked to give the same result and bits on every (program, point) pair that is timed.
struct ArithmeticCorpus {
  struct Point {
    std::int32_t x, y, z;
  };
  // Declared first so that it is built before the constructor body hands it to the generator, and
  // destroyed after the programs.
  vh_test::density::NoiseFixture fixture;
  std::vector<std::vector<std::uint8_t>> programs;
  std::vector<Point> points;
  ArithmeticCorpus() {
    vh_test::density::GeneratorOptions o;
    // The options must be set before the generator is constructed from them.
    o.noise = false;
    o.blended = false;
    vh_test::density::ProgramGenerator gen(fixture, o, 2026);
    for (int i = 0; i < 256; ++i) programs.push_back(gen.next().bytes);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1024; ++i) {
      // x and z lie in -10000 to 9999, y in -64 to 319.
      points.push_back({static_cast<std::int32_t>(rng() % 20000) - 10000,
                        static_cast<std::int32_t>(rng() % 384) - 64,
                        static_cast<std::int32_t>(rng() % 20000) - 10000});
    }
  }
};

const ArithmeticCorpus& arithmetic() {
  static const ArithmeticCorpus c;
  return c;
}

// Pairs point i with program i modulo 256, so each program is compared at four points. It runs
// again at each call of run_arithmetic, but before the loop starts the timer.
bool arithmetic_instances_agree() {
  if (!vh_test::avx2_available()) return true;
  const ArithmeticCorpus& c = arithmetic();
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const std::vector<std::uint8_t>& p = c.programs[i % c.programs.size()];
    const ArithmeticCorpus::Point& at = c.points[i];
    double a = 0.0, b = 0.0;
    const bool ra = vornhalite_native::density::interpreter::evaluate_density_program_generic(
        p.data(), p.size(), at.x, at.y, at.z, &a, nullptr, 0, nullptr, nullptr, 0);
    const bool rb = vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic(
        p.data(), p.size(), at.x, at.y, at.z, &b, nullptr, 0, nullptr, nullptr, 0);
    // When both instances report failure the pair counts as agreeing and the outputs are not
    // compared.
    if (ra != rb || (ra && vh_test::bits_of(a) != vh_test::bits_of(b) && !(a != a && b != b))) {
      return false;
    }
  }
  return true;
}

void run_arithmetic(benchmark::State& state, Evaluate f) {
  if (!arithmetic_instances_agree()) return state.SkipWithError("instances disagree");
  const ArithmeticCorpus& c = arithmetic();
  std::size_t i = 0;
  for (auto _ : state) {
    // The timed pairs are the checked ones because 1024 is a multiple of 256: at i = 1300 the
    // program is 20 and the point 276, and the check also paired point 276 with program 20. The
    // mask needs the number of points to stay a power of two, and 1024 is written out here.
    const std::vector<std::uint8_t>& p = c.programs[i % c.programs.size()];
    const ArithmeticCorpus::Point& at = c.points[i & 1023];
    double out;
    // No memo is passed, so nothing carries over from one evaluation to the next.
    benchmark::DoNotOptimize(
        f(p.data(), p.size(), at.x, at.y, at.z, &out, nullptr, 0, nullptr, nullptr, 0));
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Arithmetic_portable(benchmark::State& state) {
  run_arithmetic(state, &vornhalite_native::density::interpreter::evaluate_density_program_generic);
}
void BM_Arithmetic_avx2_small(benchmark::State& state) {
  if (!vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  run_arithmetic(state,
                 &vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic);
}
BENCHMARK(BM_Arithmetic_portable);
BENCHMARK(BM_Arithmetic_avx2_small);

// A HeightSlide program whose subroutines are noises; its p7 keeps every level below the
// threshold.
struct Slide {
  // The program stores the addresses of these lists, so they must live as long as bytes does. A
  // copied Slide would still point into the lists of the original, which is why slide() hands out
  // a reference to one static object.
  TerrainProgram noise_source{41};
  std::vector<std::uint8_t> bytes;
  Slide() {
    using namespace vh_test::density;
    const auto& l = noise_source.lists;
    const NoiseRef a{address_of(l[0].data()), 4, address_of(l[1].data()), 4, 1.0};
    const NoiseRef b{address_of(l[2].data()), 3, address_of(l[3].data()), 3, 0.8};
    ProgramBuilder p;
    p.y_gradient(-64, -40, 0.0, 1.0);
    // The numbers patched into the three guards are literals; adding or removing steps below does
    // not adjust them.
    p.patch_u32(p.guard(1, 0.0), 207);
    p.y_gradient(240, 256, 1.0, 0.0);
    p.patch_u32(p.guard(1, 0.0), 186);
    p.y_gradient(-64, 320, 1.5, -1.5);
    // The subroutine's place is not known yet, so the call's position is kept and resolved by
    // land(c0) after end(). The two calls use slots 0 and 1, which is why the scans are given 2
    // slots.
    const std::size_t c0 = p.cached_call(0);
    p.simple(op_add);
    p.patch_u32(p.guard(1, 0.0), 137);
    const std::size_t c1 = p.cached_call(1);
    p.simple(op_mul_or_zero);
    p.simple(op_quarter_negative);
    p.constant(0.5);
    p.simple(op_mul);
    p.constant(-0.1);
    p.simple(op_add);
    p.clamp(-64.0, 64.0);
    p.constant(0.1);
    p.simple(op_add);
    p.simple(op_mul_or_zero);
    p.constant(-0.1);
    p.simple(op_add);
    p.constant(0.1);
    p.simple(op_add);
    p.simple(op_mul_or_zero);
    p.constant(-100.0);
    p.simple(op_add);
    p.end();
    p.land(c0);
    p.noise(a, 0.25, 0.0);
    p.cached_return();
    p.land(c1);
    p.noise(b, 0.25, 0.0);
    p.constant(4.0);
    p.simple(op_add);
    p.cached_return();
    bytes = p.bytes;
  }
};

const Slide& slide() {
  static const Slide s;
  return s;
}

using Scan = std::int32_t (*)(const std::uint8_t*, std::size_t, const double*, std::size_t,
                              std::size_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t);

// Forwards its arguments unchanged, giving the portable scan the same function type as the export
// so that run_scan can take either.
std::int32_t portable_scan(const std::uint8_t* p, std::size_t n, const double* in, std::size_t m,
                           std::size_t slots, std::int32_t x, std::int32_t z, std::int32_t lo,
                           std::int32_t hi, std::int32_t step) {
  return vornhalite_native::density::height::preliminary_surface_level(p, n, in, m, slots, x, z,
                                                                       lo, hi, step);
}

void run_scan(benchmark::State& state, Scan f) {
  const Slide& s = slide();
  if (vh_test::avx2_available()) {
    for (std::int32_t x = 0; x < 64; ++x) {
      const std::int32_t a = portable_scan(s.bytes.data(), s.bytes.size(), nullptr, 0, 2, x, x, -64, 319, 1);
      const std::int32_t b = vornhalite_preliminary_height_avx2(s.bytes.data(), s.bytes.size(), nullptr, 0, 2, x, x, -64, 319, 1);
      // INT_MAX stands for no qualifying level. Equal results alone are not enough, because the
      // item count below takes each scan to cover the full height.
      if (a != b || a != INT_MAX) {
        std::fprintf(stderr, "scans differ or qualify: %d %d\n", a, b);
        std::abort();
      }
    }
  }
  std::int32_t x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(s.bytes.data(), s.bytes.size(), nullptr, 0, 2, x, -x, -64, 319, 1));
    ++x;
  }
  // Levels 319 down to -64 at step 1 are 319 + 64 + 1 = 384.
  state.SetItemsProcessed(state.iterations() * 384);
}

void BM_Scan_portable(benchmark::State& state) { run_scan(state, &portable_scan); }
void BM_Scan_avx2_export(benchmark::State& state) {
  if (!vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  run_scan(state, &vornhalite_preliminary_height_avx2);
}
BENCHMARK(BM_Scan_portable);
BENCHMARK(BM_Scan_avx2_export);

}  // namespace
