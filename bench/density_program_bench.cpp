// Single-point density evaluations: the portable and the small-batch AVX2 interpreter on the same
// programs and points, side by side. "terrain" is the fixed terrain-like program (noise, blended
// noise, splines three deep); "arithmetic" a corpus of generated programs without noise, where
// the interpreter's own dispatch is what is measured. Both instances are checked to give the same
// bits on every point before any timing.
//
// "scan384": the preliminary surface level of a column over 384 levels (-64 .. 319) for a program
// of the HeightSlide shape that no level satisfies, so every level is computed: the portable scan
// interprets the program at each level, the AVX2 export computes the levels from the shape's
// literals. Both are checked to give the same answer first.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "density/height_exports.hpp"
#include "support/density_programs.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_test::density;

using SinglePointFn = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                               std::int32_t, double*, const double*, std::size_t, double*,
                               std::uint8_t*, std::size_t) noexcept;

struct Point {
  std::int32_t x, y, z;
};

// A HeightSlide column whose value stays below the threshold at every level: gradients between
// 0.1 and 1, the tail clamped to [-64, 64] and shifted down by 100; the two subroutines are
// height-independent noises.
std::vector<std::uint8_t> scan_program(const NoiseFixture& f) {
  ProgramGenerator::HeightSlideLiterals h;
  h.rows[0] = {-64, 320, 1.0, 0.1};
  h.rows[1] = {-64, 320, 0.2, 1.0};
  h.rows[2] = {-64, 320, 1.5, -1.5};
  const double p[8] = {4.0, -0.703125, -64.0, 64.0, 0.0, 0.0, 0.0, -100.0};
  for (int i = 0; i < 8; ++i) h.parameters[i] = p[i];
  h.slots[0] = 0;
  h.slots[1] = 1;
  ProgramBuilder b;
  std::size_t entries[2];
  ProgramGenerator::height_slide(b, h, entries);
  b.land(entries[0]);
  b.noise(f.reference(4, 4, 1.0), 0.25, 0.0);
  b.cached_return();
  b.land(entries[1]);
  b.shift_noise(1, f.reference(3, 3, 1.0));
  b.constant(2.0);
  b.simple(op_add);
  b.cached_return();
  return b.bytes;
}

struct Corpus {
  NoiseFixture fixture;
  std::vector<std::uint8_t> scan;
  std::vector<std::uint8_t> terrain;
  std::vector<std::vector<std::uint8_t>> arithmetic;
  std::vector<Point> points;
  Corpus() : scan(scan_program(fixture)), terrain(terrain_program(fixture)) {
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

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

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
    const std::vector<std::uint8_t>& p = *programs[i % programs.size()];
    const Point& at = c.points[i];
    double a = 0.0, b = 0.0;
    const bool ra = vornhalite_native::density::interpreter::evaluate_density_program_generic(
        p.data(), p.size(), at.x, at.y, at.z, &a, nullptr, 0, nullptr, nullptr, 0);
    const bool rb = vornhalite_avx2_small::density::interpreter::evaluate_density_program_generic(
        p.data(), p.size(), at.x, at.y, at.z, &b, nullptr, 0, nullptr, nullptr, 0);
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
    const Point& at = c.points[i & 1023];
    double out;
    benchmark::DoNotOptimize(fn(p.data(), p.size(), at.x, at.y, at.z, &out, nullptr, 0, nullptr,
                                nullptr, 0));
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.counters["per_evaluation"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<const std::vector<std::uint8_t>*> terrain() { return {&corpus().terrain}; }
std::vector<const std::vector<std::uint8_t>*> arithmetic() {
  std::vector<const std::vector<std::uint8_t>*> v;
  for (const auto& p : corpus().arithmetic) v.push_back(&p);
  return v;
}

void terrain_portable(benchmark::State& s) {
  run(s, &vornhalite_native::density::interpreter::evaluate_density_program_generic, terrain());
}
void terrain_avx2(benchmark::State& s) {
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

using ScanFn = std::int32_t (*)(const std::uint8_t*, std::size_t, const double*, std::size_t,
                                std::size_t, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t);

std::int32_t portable_scan(const std::uint8_t* p, std::size_t n, const double* in, std::size_t m,
                           std::size_t slots, std::int32_t x, std::int32_t z, std::int32_t lo,
                           std::int32_t hi, std::int32_t step) {
  return vornhalite_native::density::height::preliminary_surface_level(p, n, in, m, slots, x, z,
                                                                       lo, hi, step);
}

void scan(benchmark::State& state, ScanFn fn) {
  const Corpus& c = corpus();
  for (std::size_t i = 0; i < 64; ++i) {
    const Point& at = c.points[i];
    const std::int32_t a = portable_scan(c.scan.data(), c.scan.size(), nullptr, 0, 2, at.x, at.z,
                                         -64, 319, 1);
    const std::int32_t b = vh_test::avx2_available()
                               ? vornhalite_preliminary_height_avx2(c.scan.data(), c.scan.size(),
                                                                    nullptr, 0, 2, at.x, at.z,
                                                                    -64, 319, 1)
                               : a;
    if (a != b || a != INT32_MAX) return state.SkipWithError("scans disagree or a level qualifies");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Point& at = c.points[i & 1023];
    benchmark::DoNotOptimize(
        fn(c.scan.data(), c.scan.size(), nullptr, 0, 2, at.x, at.z, -64, 319, 1));
    ++i;
  }
  state.counters["per_level"] = benchmark::Counter(
      384.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void scan_portable(benchmark::State& s) { scan(s, &portable_scan); }
void scan_avx2(benchmark::State& s) {
  if (!vh_test::avx2_available()) return s.SkipWithError("no AVX2");
  scan(s, &vornhalite_preliminary_height_avx2);
}

}  // namespace

BENCHMARK(scan_portable)->Name("density_point/scan384/portable");
BENCHMARK(scan_avx2)->Name("density_point/scan384/avx2_export");
BENCHMARK(terrain_portable)->Name("density_point/terrain/portable");
BENCHMARK(terrain_avx2)->Name("density_point/terrain/avx2_small");
BENCHMARK(arithmetic_portable)->Name("density_point/arithmetic/portable");
BENCHMARK(arithmetic_avx2)->Name("density_point/arithmetic/avx2_small");
