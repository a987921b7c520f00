// Lanes past the count: the lattice's per-thread lane stack keeps what the last run left in it and
// a slice's lane stack is whatever its frame's memory held. Neither may steer a decision: guards,
// range choices, spline children and the whole-spline shortcuts test exactly the count lanes, also
// in the AVX2 builds' blocks of four. Each program below fails when one stale lane is taken into a
// decision; the tests fill the stale lanes with values that flip it and run counts that end inside
// a block of four. Lattices on several threads at once equal the same lattices on one thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "density/slice_exports.hpp"
#include "density/slice_support.hpp"
#include "support/density_programs.hpp"
#include "support/units.hpp"

namespace {

using namespace vh_slice_test;
using namespace vh_test::density;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const double stale_values[] = {5.0, -5.0, 0.0, nan, 0.5};

const NoiseFixture& fixture() {
  static const NoiseFixture f;
  return f;
}

const double corners[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};

// A constant lane value that is not a literal (no folding): op_y_gradient with equal ends.
void lane_constant(ProgramBuilder& b, double v) { b.y_gradient(0, 10, v, v); }

struct Decision {
  std::string name;
  std::vector<std::uint8_t> program;
};

// Programs whose real lanes all decide one way, with code that fails on the other way.
std::vector<Decision> decisions() {
  std::vector<Decision> d;
  for (std::uint8_t kind : {1, 2, 3}) {
    // kind 1: every lane zero; kind 2: every lane below 1; kind 3: every lane above 0.
    ProgramBuilder b;
    lane_constant(b, kind == 1 ? 0.0 : 0.5);
    const std::size_t end = b.guard(kind, kind == 2 ? 1.0 : 0.0);
    b.interpolated(corners);
    b.simple(op_add);
    b.land(end);
    b.end();
    d.push_back({"guard kind " + std::to_string(kind), b.bytes});
  }
  for (bool inside : {true, false}) {
    ProgramBuilder b;
    lane_constant(b, inside ? 0.5 : 3.0);
    const auto r = b.range_begin(0.0, 1.0);
    if (inside) {
      b.constant(2.0);
    } else {
      b.interpolated(corners);
    }
    b.range_inside_end(r);
    if (inside) {
      b.interpolated(corners);
    } else {
      b.constant(-2.0);
    }
    b.range_end(r);
    b.end();
    d.push_back({inside ? "range all inside" : "range all outside", b.bytes});
  }
  for (float first_derivative : {1.0f, 0.0f}) {
    // Coordinates -1.5: the interval before the first knot, which needs point 0 only; a lane at
    // or above the last knot would need the last point, whose child fails. With a flat first knot
    // the AVX2 builds take the outside shortcut first.
    ProgramBuilder b;
    lane_constant(b, -1.5);
    b.spline_begin({{-1.0f, first_derivative}, {0.0f, 0.5f}, {1.0f, 0.25f}});
    b.spline_literal_point(0, 0.75);
    const std::size_t e1 = b.spline_point(1);
    lane_constant(b, 0.125);
    b.spline_point_end(e1);
    const std::size_t e2 = b.spline_point(2);
    b.interpolated(corners);
    b.spline_point_end(e2);
    b.spline_end();
    b.end();
    d.push_back({first_derivative == 0.0f ? "spline outside shortcut" : "spline children", b.bytes});
  }
  for (double v : {4.0, -4.0}) {
    // Coordinates beyond both edges: the children shortcut or the plain path; a stale lane
    // inside the knots would need the failing middle child.
    ProgramBuilder b;
    lane_constant(b, v);
    b.spline_begin({{-1.0f, 0.0f}, {0.0f, 0.5f}, {1.0f, 0.0f}});
    b.spline_literal_point(0, -0.5);
    const std::size_t e1 = b.spline_point(1);
    b.interpolated(corners);
    b.spline_point_end(e1);
    b.spline_literal_point(2, 0.5);
    b.spline_end();
    b.end();
    d.push_back({"spline beyond " + std::to_string(v), b.bytes});
  }
  return d;
}

// Fills lanes 0 .. 1279 of the lane stack's first eight rows with v (a 16 x 16 x 5 lattice).
std::vector<std::uint8_t> filler(double v) {
  ProgramBuilder b;
  for (int i = 0; i < 8; ++i) {
    if (std::isnan(v)) {
      // Without a NaN literal, which the AVX2 builds refuse: (1 / 0) x 0.
      lane_constant(b, 0.0);
      b.simple(op_reciprocal);
      lane_constant(b, 0.0);
      b.simple(op_mul);
    } else {
      lane_constant(b, v);
    }
  }
  for (int i = 0; i < 7; ++i) b.simple(op_max);
  b.end();
  return b.bytes;
}

struct Unit {
  const char* name;
  LatticeFn lattice;
  SliceFn slice;
};

std::vector<Unit> units() {
  std::vector<Unit> u = {{"portable", &vornhalite_native::density::interpreter::evaluate_density_lattice,
                          &vornhalite_native::density::interpreter::evaluate_density_slice}};
  if (vh_test::avx2_available()) {
    u.push_back({"avx2", &vornhalite_avx2::density::interpreter::evaluate_density_lattice,
                 &vornhalite_avx2::density::interpreter::evaluate_density_slice});
  }
  return u;
}

std::vector<Lattice> small_lattices() {
  std::vector<Lattice> s;
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 3}, {1, 5}, {1, 7},
                      {2, 1}, {3, 1}, {2, 3}, {3, 3}, {1, 255}, {5, 51}}) {
    Lattice l;
    l.x = 17;
    l.y = -3;
    l.z = 40;
    l.width = w;
    l.height = h;
    l.step_xz = 2;
    l.step_y = 3;
    s.push_back(l);
  }
  return s;
}

TEST(DensityLatticeStack, StaleLanesNeverSteerADecision) {
  const std::vector<Decision> programs = decisions();
  for (const Unit& u : units()) {
    for (double stale : stale_values) {
      const std::vector<std::uint8_t> fill = filler(stale);
      for (const Decision& d : programs) {
        for (const Lattice& l : small_lattices()) {
          Lattice big;
          big.width = 16;
          big.height = 5;
          ASSERT_TRUE(run_lattice(u.lattice, fill, big).ok);
          const LaneRun r = run_lattice(u.lattice, d.program, l);
          ASSERT_TRUE(r.ok) << u.name << " " << d.name << " " << l.name() << " after lanes of "
                            << stale;
          // Also after a run that failed half-way through (partial values left behind).
          ASSERT_TRUE(run_lattice(u.lattice, fill, big).ok);
          std::vector<std::uint8_t> failing = fill;
          failing.back() = 15;  // op_interpolated where op_end was
          ASSERT_FALSE(run_lattice(u.lattice, failing, big).ok);
          const LaneRun again = run_lattice(u.lattice, d.program, l);
          ASSERT_TRUE(again.ok);
          ASSERT_EQ(first_difference(again.values, r.values), -1) << u.name << " " << d.name;
        }
      }
    }
  }
}

// Runs `work` on a thread whose whole stack was filled with the bytes of `v` first.
void on_painted_stack(double v, const std::function<void()>& work) {
  const std::size_t size = std::size_t{8} << 20;
  std::vector<double> memory(size / sizeof(double) + 8192, v);
  auto* base = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(memory.data()) + 65535) & ~std::uintptr_t{65535});
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, base, size - 65536), 0);
  pthread_t t;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(DensitySliceStack, StaleLanesOnAPaintedStackNeverSteerADecision) {
  const std::vector<Decision> programs = decisions();
  const std::size_t counts[] = {1, 2, 3, 5, 7, 63, 64, 65, 66, 67, 255};
  for (const Unit& u : units()) {
    for (double stale : stale_values) {
      std::vector<std::string> failures;
      on_painted_stack(stale, [&] {
        for (const Decision& d : programs) {
          for (std::size_t count : counts) {
            const LaneRun r = run_slice(u.slice, d.program, 17, -3, 40, 3, count);
            if (!r.ok || !r.guard_intact()) {
              failures.push_back(d.name + " count " + std::to_string(count));
            }
          }
        }
      });
      EXPECT_TRUE(failures.empty()) << u.name << " stale " << stale << ": " << failures.front();
    }
  }
}

// The exports follow the same rules (the AVX2 lattice export on its own unit's stack).
TEST(DensityLatticeStack, ExportsIgnoreStaleLanes) {
  VH_REQUIRE_AVX2();
  for (double stale : stale_values) {
    Lattice big;
    big.width = 16;
    big.height = 5;
    ASSERT_TRUE(run_lattice_export(filler(stale), big).ok);
    for (const Decision& d : decisions()) {
      for (const Lattice& l : small_lattices()) {
        EXPECT_TRUE(run_lattice_export(d.program, l).ok) << d.name << " " << l.name();
        if (l.width == 1) {
          EXPECT_TRUE(run_slice_export(d.program, l.x, l.y, l.z, l.step_y, l.height).ok) << d.name;
        }
      }
    }
  }
}

// Generated lattices on four threads at once, each in its own order, equal the same lattices on
// one thread; so do the portable ones.
TEST(DensityLatticeStack, ThreadsEqualOneThread) {
  struct Job {
    std::vector<std::uint8_t> program;
    Lattice lattice;
    std::vector<double> inputs;
  };
  std::mt19937_64 rng(0x7a2);
  std::vector<Job> jobs;
  GeneratorOptions o = GeneratorOptions::slice(1);
  ProgramGenerator gen(fixture(), o, rng());
  const std::pair<std::size_t, std::size_t> shapes[] = {{16, 5}, {1, 256}, {3, 7}, {2, 2}, {1, 3}};
  for (std::size_t i = 0; i < 60; ++i) {
    Job j;
    j.program = gen.next().bytes;
    j.lattice.width = shapes[i % 5].first;
    j.lattice.height = shapes[i % 5].second;
    random_origin(rng, j.lattice);
    j.lattice.step_xz = 1 + static_cast<std::int32_t>(rng() % 4);
    j.lattice.step_y = 1 + static_cast<std::int32_t>(rng() % 4);
    j.inputs = vh_density_test::random_inputs(rng, j.lattice.count());
    jobs.push_back(std::move(j));
  }
  for (const Unit& u : units()) {
    std::vector<LaneRun> expected;
    for (const Job& j : jobs) expected.push_back(run_lattice(u.lattice, j.program, j.lattice, j.inputs));
    std::vector<std::vector<LaneRun>> got(4, std::vector<LaneRun>(jobs.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          for (std::size_t k = 0; k < jobs.size(); ++k) {
            // Strides prime to the job count: every thread runs every job, each in its order.
            const std::size_t strides[4] = {1, 7, 11, 13};
            const std::size_t i = (k * strides[t] + 5 * t) % jobs.size();
            got[t][i] = run_lattice(u.lattice, jobs[i].program, jobs[i].lattice, jobs[i].inputs);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < 4; ++t) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_EQ(got[t][i].ok, expected[i].ok) << u.name << " thread " << t << " job " << i;
        ASSERT_EQ(first_difference(got[t][i].values, expected[i].values), -1)
            << u.name << " thread " << t << " job " << i;
      }
    }
  }
}

}  // namespace
