// The realistic terrain-like density program per point, side by side: the portable single-point
// interpreter over the 1024 block positions of an 8 x 8 x 16 cell, the portable and AVX2
// 1024-lane cells over the same cell, and the portable and AVX2 4 x 4 x 8 cells.
//
// The portable instances take the AVX2 noise services wherever the capability test reports AVX2,
// so on this machine they spend most of their time in the same noise code as the AVX2 instances.
// This program defines the capability test itself: rows marked /machine see the processor's
// answer, rows marked /no_avx2 see 0, which is what the portable path runs on a processor without
// AVX2 (its own noise code throughout). The cells of one
// shape are checked to give the same bits before timing (the single-point loop differs from the
// cells only where the lane rules do: a height-independent op_shifted_noise takes its column's
// bottom lane).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "density_programs.hpp"
#include "units.hpp"

// 1: the processor's answer; 0: no AVX2.
int reported_avx2 = 1;

extern "C" int vornhalite_has_avx2(void) {
  return reported_avx2 != 0 && __builtin_cpu_supports("avx2") ? 1 : 0;
}

namespace {

using vornhalite::density::cell::CellResult;

bool machine_avx2() { return __builtin_cpu_supports("avx2"); }

const vh_test::density::NoiseFixture& fixture() {
  static const vh_test::density::NoiseFixture f;
  return f;
}
const std::vector<std::uint8_t>& program() {
  static const std::vector<std::uint8_t> p = vh_test::density::terrain_program(fixture());
  return p;
}

constexpr std::int32_t bx = -1234, by = 40, bz = 5678;

// Each timed call takes the next cell along x, as a generator walking a chunk would, so no
// per-thread column cache answers a repeat of the same request.
std::int32_t next_x(std::int64_t i, std::int32_t width) {
  return bx + static_cast<std::int32_t>(i % 4096) * width;
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

void check_cells_once() {
  const auto& p = program();
  std::vector<double> a(1024), b(1024), c(128), d(128), e(128);
  bool ok = vornhalite_native::density::cell::evaluate_cell_lanes_1024(
                p.data(), p.size(), bx, by, bz, 8, 16, a.data(), nullptr, 0) == CellResult::done;
  ok = ok && vornhalite_native::density::cell::evaluate_small_cell(
                 p.data(), p.size(), bx, by, bz, c.data(), nullptr, 0, true) == CellResult::done;
  ok = ok && vornhalite_native::density::cell::evaluate_cell_lanes_128(
                 p.data(), p.size(), bx, by, bz, 4, 8, e.data(), nullptr, 0) == CellResult::done;
  ok = ok && same(c, e);
  if (machine_avx2()) {
    ok = ok && vornhalite_avx2::density::cell::evaluate_cell_lanes_1024(
                   p.data(), p.size(), bx, by, bz, 8, 16, b.data(), nullptr, 0) == CellResult::done;
    ok = ok && vornhalite_avx2::density::cell::evaluate_small_cell(
                   p.data(), p.size(), bx, by, bz, d.data(), nullptr, 0, true) == CellResult::done;
    ok = ok && same(a, b) && same(c, d);
  }
  if (!ok) {
    std::fprintf(stderr, "the cells disagree; nothing timed\n");
    std::exit(1);
  }
}

// Under both answers of the capability test; then the answer of the row.
void check_cells(benchmark::State& state) {
  for (int r : {0, 1}) {
    reported_avx2 = r;
    check_cells_once();
  }
  reported_avx2 = static_cast<int>(state.range(0));
}

void single_point(benchmark::State& state) {
  check_cells(state);
  const auto& p = program();
  double out = 0.0;
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::int32_t cx = next_x(i++, 8);
    for (std::int32_t x = 0; x < 8; ++x) {
      for (std::int32_t z = 0; z < 8; ++z) {
        for (std::int32_t y = 0; y < 16; ++y) {
          vornhalite_native::density::interpreter::evaluate_density_program_generic(
              p.data(), p.size(), cx + x, by + y, bz + z, &out, nullptr, 0, nullptr, nullptr, 0);
          benchmark::DoNotOptimize(out);
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}

template <CellResult (*Fn)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                           std::int32_t, std::size_t, std::size_t, double*, const double*,
                           std::size_t) noexcept>
void lanes_1024(benchmark::State& state) {
  if (Fn == &vornhalite_avx2::density::cell::evaluate_cell_lanes_1024 && !machine_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  check_cells(state);
  const auto& p = program();
  std::vector<double> out(1024);
  std::int64_t i = 0;
  for (auto _ : state) {
    Fn(p.data(), p.size(), next_x(i++, 8), by, bz, 8, 16, out.data(), nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}

template <CellResult (*Fn)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                           std::int32_t, double*, const double*, std::size_t, bool) noexcept>
void small_cell(benchmark::State& state) {
  if (Fn == &vornhalite_avx2::density::cell::evaluate_small_cell && !machine_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  check_cells(state);
  const auto& p = program();
  std::vector<double> out(128);
  std::int64_t i = 0;
  for (auto _ : state) {
    Fn(p.data(), p.size(), next_x(i++, 4), by, bz, out.data(), nullptr, 0, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 128);
}

void rows(benchmark::internal::Benchmark* b, bool portable) {
  if (portable) b->Arg(0);
  b->Arg(1);
  b->ArgName("machine_avx2");
}

BENCHMARK(single_point)->Name("density/single_point_portable")->Apply([](auto* b) { rows(b, true); });
BENCHMARK(lanes_1024<&vornhalite_native::density::cell::evaluate_cell_lanes_1024>)
    ->Name("density/cell_1024_portable")->Apply([](auto* b) { rows(b, true); });
BENCHMARK(lanes_1024<&vornhalite_avx2::density::cell::evaluate_cell_lanes_1024>)
    ->Name("density/cell_1024_avx2")->Apply([](auto* b) { rows(b, false); });
BENCHMARK(small_cell<&vornhalite_native::density::cell::evaluate_small_cell>)
    ->Name("density/cell_4x4x8_portable")->Apply([](auto* b) { rows(b, true); });
BENCHMARK(small_cell<&vornhalite_avx2::density::cell::evaluate_small_cell>)
    ->Name("density/cell_4x4x8_avx2")->Apply([](auto* b) { rows(b, false); });

}  // namespace
