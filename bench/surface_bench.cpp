// Surface columns: 384 positions of a 40-node program per column, a new (x, z) for every column.
// The span form covers a column with calls of count -(positions left); the per-y forms call once
// per position with count 1, on the column's warm cache and on a fresh cache. Before timing, the
// three forms are checked to give the same state and inputs at every position of every column.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "jni/entry_points.hpp"
#include "surface/support.hpp"
#include "support/octave_lists.hpp"

namespace {

using namespace vh_test::surface;

constexpr int positions = 384;
constexpr int top_y = 320;
constexpr int column_count = 1024;

struct Fixture {
  std::vector<std::vector<std::uint8_t>> lists;
  Block block;
  std::vector<std::uint64_t> cache = std::vector<std::uint64_t>(8864 / 8, 0);
  std::vector<std::uint64_t> output = std::vector<std::uint64_t>(12, 0);
  std::vector<std::int32_t> xs, zs;
  double runs = 0;   // distinct runs per column, on average
  double calls = 0;  // span calls per column, on average

  std::int64_t address(const std::vector<std::uint64_t>& v) const {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(v.data()));
  }

  Fixture() {
    std::mt19937_64 rng(2026);
    const auto list = [&](std::size_t n) {
      lists.push_back(vh_test::random_octave_list(rng, n, 0.0).bytes());
      return lists.back().data();
    };
    ProgramSpec p;
    p.entries = {0};
    for (int i = 0; i < 3; ++i) {
      NoiseSpec n;
      n.first = list(2);
      n.second = list(2);
      n.first_count = n.second_count = 2;
      n.minimum = -0.25;
      n.maximum = 0.25;
      n.xz_scale = 0.02;
      p.noises.push_back(n);
    }
    SimplexSpec s;
    for (int k = 0; k < 3; ++k) {
      OctaveSpec o;
      for (int i = 0; i < 256; ++i) o.permutation[i] = static_cast<std::uint8_t>(i);
      for (int i = 255; i > 0; --i) std::swap(o.permutation[i], o.permutation[rng() % static_cast<std::uint64_t>(i + 1)]);
      s.octaves.push_back(o);
    }
    s.input = 0.5;
    s.value = 0.3;
    p.simplexes = {s};
    p.climates = {ClimateSpec{0.3f, 0, 0, 0, 0}};
    p.randoms = {RandomSpec{0x1234567u, 0, 2}};
    // Bands of 12 states in two runs, for the shore layers.
    p.indices = {20, 20, 20, 20, 20, 20, 21, 21, 21, 21, 21, 21};
    // A chain of tests that keep every run (the checks a host's rules make on the way).
    const int filler = 26;
    for (int i = 0; i < filler; ++i) {
      const int next = i + 1;
      switch (i % 4) {
        case 0: p.nodes.push_back({2, -10000, 0, 1, 0, next, next}); break;   // y + above >= -10000
        case 1: p.nodes.push_back({4, 0, 0, 0, 0, next, next}); break;        // no depth
        case 2: p.nodes.push_back({1, 100000, 0, 0, 1, next, next}); break;   // below <= 100001
        default: p.nodes.push_back({13, 0, 0, 0, 0, next, next}); break;      // steep
      }
    }
    const int b = filler;
    const auto at = [&](int k) { return b + k; };
    p.nodes.push_back({2, 256, 0, 0, 0, at(1), at(3)});      // 0: y >= 256
    p.nodes.push_back({11, 0, 0, 0, 0, at(13), at(2)});      // 1: cold climate above 80
    p.nodes.push_back({10, 0, 0, 0, 0, at(14), at(15)});     // 2: noise range, y-independent
    p.nodes.push_back({3, 0, 0, 0, 0, at(4), at(10)});       // 3: water, height form
    p.nodes.push_back({1, 0, 0, 0, 0, at(5), at(7)});        // 4: depth, above <= 1
    p.nodes.push_back({10, 1, 1, 0, 0, at(16), at(17)});     // 5: noise range, y-independent
    p.nodes.push_back({0, 0});                               // 6: (unused)
    p.nodes.push_back({1, 3, 1, 0, 0, at(18), at(8)});       // 7: depth + surface depth
    p.nodes.push_back({2, 50, 0, 0, 0, at(11), at(19)});     // 8: y >= 50
    p.nodes.push_back({0, 0});                               // 9: (unused)
    p.nodes.push_back({2, 50, 0, 0, 0, at(11), at(12)});     // 10: y >= 50, under water
    p.nodes.push_back({12, 2, 0, 12, 2});                    // 11: bands
    p.nodes.push_back({9, 0, 4, 0, 0, at(20), at(19)});      // 12: random band
    p.nodes.push_back({0, 1});                               // 13: snow
    p.nodes.push_back({0, 2});                               // 14
    p.nodes.push_back({0, 3});                               // 15
    p.nodes.push_back({0, 4});                               // 16: grass
    p.nodes.push_back({0, 5});                               // 17
    p.nodes.push_back({0, 7});                               // 18: dirt
    p.nodes.push_back({0, 9});                               // 19: stone
    p.nodes.push_back({0, 8});                               // 20: deep
    block = p.build();
    for (int i = 0; i < column_count; ++i) {
      xs.push_back(static_cast<std::int32_t>(rng() % 2000000) - 1000000);
      zs.push_back(static_cast<std::int32_t>(rng() % 2000000) - 1000000);
    }
  }

  // The request at the column's top, `down` positions lower: the surface at y 70.
  RequestSpec request(int column, std::uint32_t down) const {
    RequestSpec r;
    r.y = top_y;
    r.above = -250;
    r.below = positions;
    r.water = 62;
    r.depth = 3;
    r.reserved = 31;
    r.temperature_x = xs[static_cast<std::size_t>(column)];
    r.temperature_z = zs[static_cast<std::size_t>(column)];
    r.temperature_y = top_y;
    return r.lowered(down);
  }

  std::int32_t call(const RequestSpec& r, std::int64_t cache_address, std::int32_t count, int column) {
    return Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
        nullptr, nullptr, block.address(), block.length,
        static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&r)), address(output),
        cache_address, count, xs[static_cast<std::size_t>(column)], zs[static_cast<std::size_t>(column)]);
  }

  std::int32_t field(int i, int f) const {
    std::int32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(output.data()) + 12 * i + 4 * f, 4);
    return v;
  }

  // Calls of count -(positions left) until the column is covered; the number of calls. With a
  // record sink, every position's state and inputs.
  int spans(int column, std::vector<std::int64_t>* per_position = nullptr) {
    int covered = 0;
    int calls_made = 0;
    while (covered < positions) {
      RequestSpec r = request(column, static_cast<std::uint32_t>(covered));
      const std::int32_t n = call(r, address(cache), -(positions - covered), column);
      ++calls_made;
      if (n <= 0) std::abort();
      for (int i = 0; i < n; ++i) {
        const int end = top_y + 1 - field(i, 2);
        if (per_position) {
          for (int p = covered; p < end; ++p) per_position->push_back((std::int64_t{field(i, 0)} << 32) | static_cast<std::uint32_t>(field(i, 1)));
        }
        covered = end;
      }
      if (field(n - 1, 0) < -1) std::abort();
    }
    return calls_made;
  }

  void per_y(int column, bool fresh, std::vector<std::int64_t>* per_position = nullptr) {
    for (int p = 0; p < positions; ++p) {
      if (fresh) std::memset(cache.data(), 0, 8864);
      RequestSpec r = request(column, static_cast<std::uint32_t>(p));
      if (call(r, address(cache), 1, column) != 1) std::abort();
      if (per_position) per_position->push_back((std::int64_t{field(0, 0)} << 32) | static_cast<std::uint32_t>(field(0, 1)));
    }
  }

  // Same states and inputs at every position in the three forms; the runs per column.
  void verify() {
    long total_runs = 0, total_calls = 0;
    int most_runs = 0;
    for (int c = 0; c < column_count; ++c) {
      std::vector<std::int64_t> a, w, f;
      total_calls += spans(c, &a);
      per_y(c, false, &w);
      per_y(c, true, &f);
      if (a != w || a != f) {
        std::fprintf(stderr, "column %d: the forms differ\n", c);
        std::abort();
      }
      int runs_here = 1;
      for (int p = 1; p < positions; ++p) runs_here += a[static_cast<std::size_t>(p)] != a[static_cast<std::size_t>(p - 1)];
      total_runs += runs_here;
      most_runs = runs_here > most_runs ? runs_here : most_runs;
    }
    runs = static_cast<double>(total_runs) / column_count;
    calls = static_cast<double>(total_calls) / column_count;
    if (most_runs > 16) {
      std::fprintf(stderr, "a column has %d runs\n", most_runs);
      std::abort();
    }
  }
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture g;
    g.verify();
    return g;
  }();
  return f;
}

void BM_SurfaceColumnSpans(benchmark::State& state) {
  Fixture& f = fixture();
  int column = 0;
  for (auto _ : state) {
    f.spans(column);
    column = (column + 1) % column_count;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["runs"] = f.runs;
  state.counters["calls"] = f.calls;
}

void BM_SurfaceColumnPerYWarm(benchmark::State& state) {
  Fixture& f = fixture();
  int column = 0;
  for (auto _ : state) {
    f.per_y(column, false);
    column = (column + 1) % column_count;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SurfaceColumnPerYFresh(benchmark::State& state) {
  Fixture& f = fixture();
  int column = 0;
  for (auto _ : state) {
    f.per_y(column, true);
    column = (column + 1) % column_count;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SurfaceColumnSpans);
BENCHMARK(BM_SurfaceColumnPerYWarm);
BENCHMARK(BM_SurfaceColumnPerYFresh);

}  // namespace
