// Density slices and lattices of a terrain-like program (nested splines over shifted, 2-D and
// 3-D noise, blended noise, a guard, a range choice, clamps; the corner sets of the cell form
// replaced by gradients, since slices and lattices refuse op_interpolated). Side by side, one run:
//   - a column of 256 points: the portable slice, the AVX2 slice export, and 256 evaluations of
//     the portable single-point interpreter;
//   - a 16 x 16 x 5 lattice: the portable lattice, the AVX2 lattice export, and 1280 evaluations of
//     the portable single-point interpreter.
// The portable forms take the AVX2 noise services wherever the capability test reports AVX2, so
// on an AVX2 machine they spend most of their time in the same noise code as the AVX2 forms. This
// program defines the capability test itself: portable rows with avx2_services:1 see the
// processor's answer, rows with avx2_services:0 see 0, which is what the portable path runs on a
// processor without AVX2 (its own noise code throughout).
// The noise scales of the program are powers of two, so every form samples the same coordinates;
// each is checked to give the same bits as the single-point evaluations before timing. Every
// iteration moves to another column (another lattice), as a generator does, so no per-thread
// noise cache answers a repeated request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "density/slice_exports.hpp"
#include "support/density_programs.hpp"
#include "support/units.hpp"

// 1: the processor's answer; 0: no AVX2.
int reported_avx2 = 1;

extern "C" int vornhalite_has_avx2(void) {
  return reported_avx2 != 0 && __builtin_cpu_supports("avx2") ? 1 : 0;
}

namespace {

using namespace vh_test::density;

const NoiseFixture& fixture() {
  static const NoiseFixture f(0x5eed0de5u, 4);
  return f;
}

std::vector<std::uint8_t> make_program() {
  const NoiseFixture& f = fixture();
  ProgramBuilder b;
  const NoiseRef shift = f.reference(3, 3, 1.0);
  const NoiseRef continents = f.reference(4, 4, 0.9);
  const NoiseRef erosion = f.reference(3, 2, 1.1);
  const NoiseRef ridges = f.reference(2, 3, 1.0);
  const NoiseRef cave = f.reference(4, 3, 0.7);
  b.y_gradient(-64, 320, 1.5, -1.5);
  // The continents are height independent: shifts taken in the plane y = 0.
  b.shift_noise(1, shift);
  b.constant(0.0);
  b.shift_noise(1, shift);
  b.shifted_noise(1, continents, 0.25, 0.0);
  b.spline_begin({{-1.1f, 0.0f}, {-0.45f, 0.2f}, {-0.1f, 0.0f}, {0.3f, 0.6f}, {1.0f, 0.0f}});
  b.spline_literal_point(0, -0.2);
  {
    const std::size_t e = b.spline_point(1);
    b.constant(0.0);
    b.spline_point_end(e);
  }
  for (std::uint32_t j = 2; j < 5; ++j) {
    const std::size_t e = b.spline_point(j);
    b.noise(erosion, 0.25, 0.0);
    b.spline_begin({{-0.8f, 0.0f}, {-0.2f, -0.5f}, {0.4f, 0.0f}, {0.9f, 0.3f}});
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::size_t e2 = b.spline_point(k);
      if (k == 1 || k == 2) {
        b.noise(ridges, 0.25, 0.0);
        b.simple(op_abs);
        b.spline_begin({{-0.6f, 0.0f}, {0.0f, 0.4f}, {0.6f, 0.0f}});
        b.spline_literal_point(0, 0.05 * j);
        b.spline_literal_point(1, 0.2 * k);
        b.spline_literal_point(2, -0.1 * (j + k));
        b.spline_end();
      } else {
        b.constant(0.1 * (j + k) - 0.3);
      }
      b.spline_point_end(e2);
    }
    b.spline_end();
    b.spline_point_end(e);
  }
  b.spline_end();
  b.simple(op_add);
  b.constant(4.0);
  b.simple(op_mul);
  b.simple(op_quarter_negative);
  b.blended_noise(f.blended());
  b.simple(op_add);
  {
    b.y_gradient(-64, 320, 0.3, 0.2);
    const std::size_t g = b.guard(1, 0.0);
    b.noise(cave, 1.0, 0.5);
    b.simple(op_mul_or_zero);
    b.land(g);
  }
  b.simple(op_add);
  {
    b.noise(erosion, 0.25, 0.0);
    const auto r = b.range_begin(-1e9, 0.0);
    b.constant(1.0);
    b.shift_noise(2, shift);
    b.simple(op_add);
    b.range_inside_end(r);
    b.constant(0.5);
    b.range_end(r);
  }
  b.simple(op_mul);
  b.clamp(-64.0, 64.0);
  b.constant(0.64);
  b.simple(op_mul);
  b.simple(op_squeeze);
  b.y_gradient(-64, 320, 0.9, 0.7);
  b.simple(op_min);
  b.end();
  return b.bytes;
}

const std::vector<std::uint8_t>& program() {
  static const std::vector<std::uint8_t> p = make_program();
  return p;
}

constexpr std::int32_t x0 = -1234, y0 = -64, z0 = 5678;
// Lattice steps: cell corners (4, 8) by default; the benchmarks also run the dense lattice (1, 1).
std::int32_t step_xz = 4, step_y = 8;

void set_steps(const benchmark::State& state) {
  step_xz = static_cast<std::int32_t>(state.range(0));
  step_y = static_cast<std::int32_t>(state.range(1));
}

// The portable rows' capability answer, from the last argument.
void set_services(const benchmark::State& state, int index) {
  reported_avx2 = static_cast<int>(state.range(index));
}

// The x of the request of iteration k: a new column each time.
std::int32_t x_of(std::size_t k) { return x0 + 64 * static_cast<std::int32_t>(k % 4096); }

bool same(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y || (a != a && b != b);
}

double point(std::int32_t x, std::int32_t y, std::int32_t z) {
  double v = 0.0;
  if (!vornhalite_native::density::interpreter::evaluate_density_program_generic(
          program().data(), program().size(), x, y, z, &v, nullptr, 0, nullptr, nullptr, 0)) {
    std::fprintf(stderr, "single-point evaluation failed\n");
    std::exit(1);
  }
  return v;
}

void check(bool ok, const double* v, bool lattice, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
  const std::size_t w = lattice ? 16 : 1, h = lattice ? 5 : 256;
  const std::int32_t sy = lattice ? step_y : 1;
  for (std::size_t xi = 0; xi < w; ++xi) {
    for (std::size_t zi = 0; zi < w; ++zi) {
      for (std::size_t yi = 0; yi < h; ++yi) {
        const double e = point(x0 + static_cast<std::int32_t>(xi) * step_xz,
                               y0 + static_cast<std::int32_t>(yi) * sy,
                               z0 + static_cast<std::int32_t>(zi) * step_xz);
        const double g = v[(xi * w + zi) * h + yi];
        if (!same(e, g) && !(e == 0.0 && g == 0.0)) {
          std::fprintf(stderr, "%s differs from the single points at %zu %zu %zu\n", what, xi, zi, yi);
          std::exit(1);
        }
      }
    }
  }
}

void BM_SlicePortable(benchmark::State& state) {
  set_services(state, 0);
  std::vector<double> out(256);
  check(vornhalite_native::density::interpreter::evaluate_density_slice(
            program().data(), program().size(), x0, y0, z0, 1, 256, nullptr, 0, out.data()),
        out.data(), false, "portable slice");
  std::size_t k = 0;
  for (auto _ : state) {
    vornhalite_native::density::interpreter::evaluate_density_slice(
        program().data(), program().size(), x_of(k++), y0, z0, 1, 256, nullptr, 0, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 256);
  reported_avx2 = 1;
}

void BM_SliceAvx2(benchmark::State& state) {
  if (!vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  std::vector<double> out(256);
  check(vornhalite_density_slice_avx2(program().data(), program().size(), x0, y0, z0, 1, 256,
                                      nullptr, 0, out.data()) == 1,
        out.data(), false, "AVX2 slice");
  std::size_t k = 0;
  for (auto _ : state) {
    vornhalite_density_slice_avx2(program().data(), program().size(), x_of(k++), y0, z0, 1, 256, nullptr,
                                  0, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 256);
  reported_avx2 = 1;
}

void BM_SlicePointByPoint(benchmark::State& state) {
  set_services(state, 0);
  std::vector<double> out(256);
  std::size_t k = 0;
  for (auto _ : state) {
    const std::int32_t x = x_of(k++);
    for (std::int32_t i = 0; i < 256; ++i) {
      vornhalite_native::density::interpreter::evaluate_density_program_generic(
          program().data(), program().size(), x, y0 + i, z0, &out[static_cast<std::size_t>(i)],
          nullptr, 0, nullptr, nullptr, 0);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 256);
  reported_avx2 = 1;
}

void BM_LatticePortable(benchmark::State& state) {
  set_steps(state);
  set_services(state, 2);
  std::vector<double> out(1280);
  check(vornhalite_native::density::interpreter::evaluate_density_lattice(
            program().data(), program().size(), x0, y0, z0, 16, 5, step_xz, step_y, 1280, nullptr,
            0, out.data()),
        out.data(), true, "portable lattice");
  std::size_t k = 0;
  for (auto _ : state) {
    vornhalite_native::density::interpreter::evaluate_density_lattice(
        program().data(), program().size(), x_of(k++), y0, z0, 16, 5, step_xz, step_y, 1280, nullptr, 0,
        out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1280);
  reported_avx2 = 1;
}

void BM_LatticeAvx2(benchmark::State& state) {
  set_steps(state);
  if (!vh_test::avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  std::vector<double> out(1280);
  check(vornhalite_density_lattice_avx2(program().data(), program().size(), x0, y0, z0, 16, 5,
                                        step_xz, step_y, nullptr, 0, out.data()) == 1,
        out.data(), true, "AVX2 lattice");
  std::size_t k = 0;
  for (auto _ : state) {
    vornhalite_density_lattice_avx2(program().data(), program().size(), x_of(k++), y0, z0, 16, 5, step_xz,
                                    step_y, nullptr, 0, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1280);
  reported_avx2 = 1;
}

void BM_LatticePointByPoint(benchmark::State& state) {
  set_steps(state);
  set_services(state, 2);
  std::vector<double> out(1280);
  std::size_t k = 0;
  for (auto _ : state) {
    const std::int32_t x = x_of(k++);
    for (std::int32_t xi = 0; xi < 16; ++xi) {
      for (std::int32_t zi = 0; zi < 16; ++zi) {
        for (std::int32_t yi = 0; yi < 5; ++yi) {
          vornhalite_native::density::interpreter::evaluate_density_program_generic(
              program().data(), program().size(), x + xi * step_xz, y0 + yi * step_y,
              z0 + zi * step_xz, &out[static_cast<std::size_t>((xi * 16 + zi) * 5 + yi)], nullptr,
              0, nullptr, nullptr, 0);
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1280);
  reported_avx2 = 1;
}

BENCHMARK(BM_SlicePortable)->ArgNames({"avx2_services"})->Arg(1)->Arg(0);
BENCHMARK(BM_SliceAvx2);
BENCHMARK(BM_SlicePointByPoint)->ArgNames({"avx2_services"})->Arg(1)->Arg(0);
BENCHMARK(BM_LatticePortable)
    ->ArgNames({"step_xz", "step_y", "avx2_services"})
    ->Args({4, 8, 1})->Args({4, 8, 0})->Args({1, 1, 1})->Args({1, 1, 0});
BENCHMARK(BM_LatticeAvx2)->ArgNames({"step_xz", "step_y"})->Args({4, 8})->Args({1, 1});
BENCHMARK(BM_LatticePointByPoint)
    ->ArgNames({"step_xz", "step_y", "avx2_services"})
    ->Args({4, 8, 1})->Args({4, 8, 0})->Args({1, 1, 1})->Args({1, 1, 0});

}  // namespace
