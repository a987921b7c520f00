// The terrain overlay kernel on realistic overlay cells (consecutive cells of generated columns,
// height splines that are flat below and above their band and straddle knots inside it), beside
// the routes that would evaluate the same cells without it: the AVX2 cell kernel (literal form;
// it starts from the fused terrain prefix and interprets the tail) and the portable 4x4x8
// interpreter (input form, the route taken when inputs are present). Every cell the kernel takes
// is checked bit-identical with both before any timing; the share of declines and of each path
// over the set is printed once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "overlay_programs.hpp"
#include "units.hpp"
#include "vornhalite/exports.hpp"

namespace {

namespace ov = vh_test::overlay;
namespace kernel = vornhalite_avx2::density::overlay;
namespace cells = vornhalite_native::density::cell;
using vornhalite::density::overlay::OverlayPath;

struct Cell {
  std::vector<std::uint8_t> program;
  std::int32_t y;
};

struct Sets {
  std::vector<double> inputs = ov::inputs(7, 3);
  std::vector<Cell> literal, input, fixed, declined, all;
  bool ready = false;
};

const Sets& sets() {
  static const Sets s = [] {
    Sets s;
    if (!vh_test::avx2_available()) return s;
    int paths[6] = {};
    int dominance[3] = {};
    std::size_t total = 0;
    std::vector<double> a(128), b(128);
    for (const ov::OverlayCell& c : ov::realistic(2026, 6000)) {
      Cell cell{ov::bytes(c.operands), c.base_y};
      const double* in = c.operands.input_form ? s.inputs.data() : nullptr;
      const std::size_t in_length = c.operands.input_form ? s.inputs.size() : 0;
      const auto run = kernel::evaluate(cell.program.data(), cell.program.size(), cell.y, in,
                                        in_length, a.data());
      ++paths[static_cast<int>(run.path)];
      ++dominance[run.dominance];
      ++total;
      s.all.push_back(cell);
      if (run.path == OverlayPath::declined) {
        s.declined.push_back(cell);
        continue;
      }
      // Identity with interpretation of the same bytes.
      if (cells::evaluate_small_cell(cell.program.data(), cell.program.size(), 0, cell.y, 0,
                                     b.data(), in, in_length, true) != cells::CellResult::done ||
          std::memcmp(a.data(), b.data(), 8 * 128) != 0) {
        std::fprintf(stderr, "overlay and the 4x4x8 interpreter differ\n");
        std::abort();
      }
      if (!c.operands.input_form) {
        if (vornhalite_density_cell_avx2(cell.program.data(), cell.program.size(), 0, cell.y, 0, 4,
                                         8, b.data()) == 0 ||
            std::memcmp(a.data(), b.data(), 8 * 128) != 0) {
          std::fprintf(stderr, "overlay and the AVX2 cell kernel differ\n");
          std::abort();
        }
      }
      (c.operands.input_form ? s.input : s.literal).push_back(cell);
      if (run.path == OverlayPath::fixed && !c.operands.input_form) s.fixed.push_back(cell);
    }
    const char* names[6] = {"declined", "fixed", "squeeze-only rows", "inside rows",
                            "outside rows", "mixed rows"};
    std::printf("overlay paths over %zu realistic cells:\n", total);
    for (int k = 0; k < 6; ++k) {
      std::printf("  %-18s %5.1f %%\n", names[k], 100.0 * paths[k] / static_cast<double>(total));
    }
    std::printf("  ridge dominance 0/1/2: %d / %d / %d\n", dominance[0], dominance[1], dominance[2]);
    std::printf("  taken: %zu literal form, %zu input form (%zu literal on the fixed path)\n",
                s.literal.size(), s.input.size(), s.fixed.size());
    // Timings walk at most 384 cells of each set, taken evenly across it: a host rewrites one
    // program buffer per cell, so its bytes are in cache; thousands of distinct programs would
    // measure the memory system instead.
    for (std::vector<Cell>* set : {&s.literal, &s.input, &s.fixed, &s.declined}) {
      if (set->size() <= 384) continue;
      std::vector<Cell> kept;
      for (std::size_t k = 0; k < 384; ++k) kept.push_back((*set)[k * set->size() / 384]);
      *set = kept;
    }
    s.ready = true;
    return s;
  }();
  return s;
}

template <class F>
void walk(benchmark::State& state, const std::vector<Cell>& set, F f) {
  if (!sets().ready || set.empty()) {
    state.SkipWithError("no AVX2, or no such cells");
    return;
  }
  alignas(32) double out[128];
  for (auto _ : state) {
    for (const Cell& c : set) {
      benchmark::DoNotOptimize(f(c, out));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.size()));
}

const double* in() { return sets().inputs.data(); }
std::size_t in_length() { return sets().inputs.size(); }

int overlay_literal(const Cell& c, double* out) {
  return vornhalite_terrain_overlay_avx2(c.program.data(), c.program.size(), c.y, nullptr, 0, out);
}
int overlay_input(const Cell& c, double* out) {
  return vornhalite_terrain_overlay_avx2(c.program.data(), c.program.size(), c.y, in(), in_length(),
                                         out);
}
int cell_kernel(const Cell& c, double* out) {
  return vornhalite_density_cell_avx2(c.program.data(), c.program.size(), 0, c.y, 0, 4, 8, out);
}
int small_portable(const Cell& c, double* out) {
  return static_cast<int>(cells::evaluate_small_cell(c.program.data(), c.program.size(), 0, c.y, 0,
                                                     out, in(), in_length(), true));
}

void BM_LiteralForm_Overlay(benchmark::State& s) { walk(s, sets().literal, overlay_literal); }
void BM_LiteralForm_CellAvx2(benchmark::State& s) { walk(s, sets().literal, cell_kernel); }
void BM_InputForm_Overlay(benchmark::State& s) { walk(s, sets().input, overlay_input); }
void BM_InputForm_Portable4x4x8(benchmark::State& s) { walk(s, sets().input, small_portable); }
void BM_FixedPath_Overlay(benchmark::State& s) { walk(s, sets().fixed, overlay_literal); }
void BM_FixedPath_CellAvx2(benchmark::State& s) { walk(s, sets().fixed, cell_kernel); }
// What a decline costs before the caller's own route.
void BM_Declined_Overlay(benchmark::State& s) { walk(s, sets().declined, overlay_input); }

BENCHMARK(BM_LiteralForm_Overlay);
BENCHMARK(BM_LiteralForm_CellAvx2);
BENCHMARK(BM_InputForm_Overlay);
BENCHMARK(BM_InputForm_Portable4x4x8);
BENCHMARK(BM_FixedPath_Overlay);
BENCHMARK(BM_FixedPath_CellAvx2);
BENCHMARK(BM_Declined_Overlay);

}  // namespace
