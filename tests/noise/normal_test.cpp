/*
 * Checks the grid form of normal noise three ways: its values against a point-by-point reference,
 * the reuse of columns between requests, and the stack its call chains need. A request and two
 * octave lists go through a table of function pointers, so one loop can compare the portable and
 * AVX2 forms sample by sample. The cache tests compare traced calls with the uncached form and
 * also read the reported outcome, since a cache that is not used would still give right values.
 * Cached columns persist on a thread from one call to the next, so those tests start fresh threads
 * and the order of requests inside them is part of what is tested.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "noise/grid_support.hpp"
#include "support/painted_stack.hpp"
#include "vornhalite/exports.hpp"

namespace {

using namespace vh_grid_test;
using vh_test::OctaveListBuilder;
using vornhalite::noise::normal::GridCacheChoice;
using vornhalite::noise::normal::GridCacheOutcome;

namespace native_normal = vornhalite_native::noise::normal;
namespace avx2_normal = vornhalite_avx2::noise::normal;

// Scale handed to the instance choice for the second list, where the first list gets 1.0. The same
// list can therefore be given another instance depending on its position.
constexpr double k_scale = 1.0181268882175227;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Filled by position throughout the tests, so the field order matters: factor, start, steps,
// counts. {1.0, 100.0, 20.0, -30.0, 1.0, 0.5, 1.0, 5, 33, 5} is a 5x33x5 grid starting at (100,
// 20, -30).
struct NormalRequest {
  double value_factor;
  double x, y, z;
  double x_step, y_step, z_step;
  std::size_t x_count, y_count, z_count;
  // Number of samples, and so the length of the output: 5 * 33 * 5 = 825. A count of zero would
  // give an empty grid.
  std::size_t size() const { return x_count * y_count * z_count; }
};

std::string describe(const NormalRequest& r, const List& a, const List& b) {
  char buf[320];
  // %a prints the doubles in hexadecimal, which loses no bits, so a failing request can be rebuilt
  // exactly from the message. A text longer than the buffer would be cut, not overrun.
  std::snprintf(buf, sizeof buf,
                "%zu+%zu slots, grid %zux%zux%zu at (%a, %a, %a) steps (%a, %a, %a) factor %a",
                a.octaves, b.octaves, r.x_count, r.y_count, r.z_count, r.x, r.y, r.z, r.x_step,
                r.y_step, r.z_step, r.value_factor);
  return buf;
}

// The running-sum point form at every sample, in grid output order.
std::vector<double> reference(const List& a, const List& b, const NormalRequest& r) {
  std::vector<double> out(r.size());
  for (std::size_t i = 0; i < r.x_count; ++i) {
    for (std::size_t l = 0; l < r.z_count; ++l) {
      for (std::size_t j = 0; j < r.y_count; ++j) {
        // x is the outermost axis, then z, with y running fastest, so a column of y values is
        // contiguous. With z_count 5 and y_count 33, sample i = 1, l = 2, j = 3 lands at (1 * 5 +
        // 2) * 33 + 3 = 234.
        out[(i * r.z_count + l) * r.y_count + j] =
            vornhalite_native::noise::scalar::normal_noise_running_sum(
                a.data(), a.octaves, b.data(), b.octaves, r.value_factor,
                coordinate(r.x, r.x_step, i, 1.0), coordinate(r.y, r.y_step, j, 1.0),
                coordinate(r.z, r.z_step, l, 1.0));
      }
    }
  }
  return out;
}

// The grid's rule against the point form: raw bits, any NaN for any NaN, and a zero of either
// sign for a zero.
long first_mismatch(const std::vector<double>& got, const std::vector<double>& want) {
  // The loop runs over the length of want, so got must be at least as long. The result is the
  // first index that differs, or -1 when there is none.
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (same_value_bits(got[i], want[i])) continue;
    // +0.0 and -0.0 have different bits but compare equal with ==, so this second test lets them
    // stand for each other.
    if (got[i] == 0.0 && want[i] == 0.0) continue;
    return static_cast<long>(i);
  }
  return -1;
}

using NormalFn = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                          double, double, double, double, double, double, double, std::size_t,
                          std::size_t, std::size_t, double*, std::size_t) noexcept;

// One entry point under test. The avx2 flag tells the loops to skip the form on a machine without
// those instructions, where calling it could stop the process.
struct Form {
  const char* name;
  NormalFn fn;
  bool avx2;
};

const std::vector<Form>& forms() {
  // Built on the first call and then shared. A new entry point added here is picked up by the
  // exactness and shape tests without further changes.
  static const std::vector<Form> all = {
      {"portable", &native_normal::normal_noise_grid, false},
      {"portable form, avx2 unit", &avx2_normal::normal_noise_grid, true},
      {"impl", &avx2_normal::normal_noise_grid_impl, true},
      {"dispatcher", &avx2_normal::normal_noise_grid_avx2, true},
      {"export",
       [](const std::uint8_t* f, std::size_t fc, const std::uint8_t* s, std::size_t sc, double vf,
          double x, double y, double z, double xs, double ys, double zs, std::size_t xc,
          std::size_t yc, std::size_t zc, double* v, std::size_t) noexcept {
         // The export takes no capacity, so this lambda drops the last argument to fit NormalFn.
         // It captures nothing, which is what lets it convert to a plain function pointer.
         vornhalite_normal_noise_grid_avx2(f, fc, s, sc, vf, x, y, z, xs, ys, zs, xc, yc, zc, v);
       },
       true},
  };
  return all;
}

// Calls one form into a prefilled buffer and returns just the grid's samples. A sample the form
// failed to write keeps the fill value and so shows up as a mismatch against the reference.
std::vector<double> run(NormalFn fn, const List& a, const List& b, const NormalRequest& r,
                        double fill = -7.5) {
  // One element past the grid shows that nothing is written beyond it.
  std::vector<double> out(r.size() + 1, fill);
  // The capacity passed is r.size(), not the buffer's real length, so the form is told nothing of
  // the extra element.
  fn(a.data(), a.octaves, b.data(), b.octaves, r.value_factor, r.x, r.y, r.z, r.x_step, r.y_step,
     r.z_step, r.x_count, r.y_count, r.z_count, out.data(), r.size());
  // Compared by bits so that a NaN fill would work too, as NaN is unequal to itself under ==.
  EXPECT_EQ(bits_of(out.back()), bits_of(fill)) << "write past the grid";
  out.pop_back();
  return out;
}

// The baseline of the cache tests: it goes straight to the impl form, so its result does not
// depend on earlier requests.
std::vector<double> uncached(const List& a, const List& b, const NormalRequest& r) {
  return run(&avx2_normal::normal_noise_grid_impl, a, b, r);
}

// Like run, but through the traced entry point, which also reports through outcome how the cache
// was used. The call reads and updates the calling thread's cache, so its outcome depends on what
// that thread asked before.
std::vector<double> traced(const List& a, const List& b, const NormalRequest& r,
                           GridCacheOutcome& outcome) {
  std::vector<double> out(r.size() + 1, -7.5);
  avx2_normal::normal_noise_grid_avx2_traced(a.data(), a.octaves, b.data(), b.octaves,
                                             r.value_factor, r.x, r.y, r.z, r.x_step, r.y_step,
                                             r.z_step, r.x_count, r.y_count, r.z_count,
                                             out.data(), r.size(), outcome);
  EXPECT_EQ(out.back(), -7.5) << "write past the grid";
  out.pop_back();
  return out;
}

// Asks which cache a request would use without supplying an output buffer, so no samples are
// computed into one. Tests use it to confirm that a request is cacheable before they rely on
// reuse.
GridCacheChoice cache_of(const List& a, const List& b, const NormalRequest& r) {
  return avx2_normal::choose_grid_cache(a.data(), a.octaves, b.data(), b.octaves, r.value_factor,
                                        r.x, r.y, r.z, r.x_step, r.y_step, r.z_step, r.x_count,
                                        r.y_count, r.z_count);
}

// Runs `body` on a thread of its own, whose caches start empty.
void on_fresh_thread(const std::function<void()>& body) {
  // The join comes before the return, so a body may capture the caller's locals by reference. An
  // ASSERT that fails inside the body leaves just that body, and the calling test goes on.
  std::thread t(body);
  t.join();
}

// Takes its draws from the caller's generator, so adding or moving a call changes the lists and
// requests drawn after it.
List random_list(std::mt19937_64& rng, std::size_t n, double input_factor) {
  OctaveListBuilder b = vh_test::random_octave_list(rng, n, 0.15);
  b.initial_input_factor = input_factor;
  return make_list(b, 1 + rng() % 7);
}

struct Case {
  List first, second;
  NormalRequest request;
};

// Seeded random requests over the shapes the forms tell apart: single points, zero y steps
// (also with x_count = z_count = 1), y_count = 1, axes above 256, dense and sparse lists with
// and without z tiles, cacheable layouts, both caches, non-finite input.
std::vector<Case> corpus(std::uint64_t seed, std::size_t n) {
  // The same seed and n give the same cases within one build, which lets the coverage test
  // describe the very corpus the exactness test runs. An added or reordered draw changes the later
  // cases, and the coverage counts must then be checked again.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Draws a step of a certain kind: zero, a power of two from 0.125 to 4, a negative one down to
  // -3, or a whole number from 1 to 8. The remaining three of seven outcomes give an ordinary
  // fraction below 4.
  auto step = [&]() -> double {
    switch (rng() % 7) {
      case 0: return 0.0;
      case 1: return std::ldexp(1.0, static_cast<int>(rng() % 6) - 3);
      case 2: return -unit(rng) * 3.0;
      case 3: return std::floor(unit(rng) * 8.0) + 1.0;
      default: return unit(rng) * 4.0;
    }
  };
  const std::size_t counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33};
  auto count = [&] { return counts[rng() % (sizeof counts / sizeof counts[0])]; };
  std::vector<Case> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t shape = i % 10;
    // Four cases in ten have lists of up to 3 slots, four up to 9 and two up to 32. The first two
    // limits are those of the small and the large cache. Zero slots can be drawn in each group, so
    // empty lists occur as well.
    const std::size_t max_slots = shape < 4 ? 3 : (shape < 8 ? 9 : 32);
    const std::size_t first_n = rng() % (max_slots + 1), second_n = rng() % (max_slots + 1);
    // Members of a braced list are evaluated from left to right, so the draws happen in the order
    // written. The input factors run from 1 down to 2^-8.
    Case c{random_list(rng, first_n, std::ldexp(1.0, -static_cast<int>(rng() % 9))),
           random_list(rng, second_n, std::ldexp(1.0, -static_cast<int>(rng() % 9))),
           {(unit(rng) - 0.5) * 4.0, (unit(rng) - 0.5) * 4000.0, (unit(rng) - 0.5) * 300.0,
            (unit(rng) - 0.5) * 4000.0, step(), step(), step(), count(), count(), count()}};
    NormalRequest& r = c.request;
    if (rng() % 3 == 0) r.x = std::floor(r.x);
    // Eight or nine of the shapes a plain draw would seldom give are forced here; values 9 to 11
    // leave the request as drawn.
    switch (rng() % 12) {
      case 0: r.x_count = r.y_count = r.z_count = 1; break;
      case 1: r.y_step = 0.0; r.y_count = 2 + rng() % 20; break;
      case 2: r.y_step = 0.0; r.x_count = r.z_count = 1; r.y_count = 2 + rng() % 20; break;
      case 3: r.y_count = 1; break;
      // The long axis is 257 to 316 samples, just past the 256 limit. A long x may still be
      // shortened by the size loop below, but a long z is not.
      case 4: (rng() % 2 ? r.x_count : r.z_count) = 257 + rng() % 60; r.y_count = 1 + rng() % 3; break;
      case 5: r.y_count = 257 + rng() % 100; r.x_count = 1 + rng() % 3; r.z_count = 1 + rng() % 3; break;
      // A column here has at most 32 * 8 = 256 samples, the largest a cache accepts. The smallest
      // draw, 4x16x4, leaves 3 * 64 = 192 samples beyond one column and is too small to be cached.
      case 6: r.x_count = 4 + rng() % 12; r.y_count = 16 + rng() % 17; r.z_count = 4 + rng() % 5; break;
      case 7: r.value_factor = (rng() % 2) ? -0.0 : nan; break;
      case 8: (rng() % 2 ? r.y : r.z_step) = (rng() % 2) ? nan : inf; break;
      default: break;
    }
    while (r.size() > 4096) r.x_count = (r.x_count + 1) / 2;
    // The size loop above shortens x alone: 300x3x33 goes to 150, 75 and then 38, where 38 * 99 =
    // 3762 fits. It ends because y_count * z_count stays below 4096 in each shape drawn here; a
    // larger product would leave it stuck at x_count 1.
    out.push_back(std::move(c));
  }
  return out;
}

TEST(NormalGridExactness, EveryFormEqualsTheRunningSumPointForm) {
  const std::vector<Case> cases = corpus(20240707, 400);
  for (const Case& c : cases) {
    // Computed once per case and shared by the forms, since the point-by-point reference does not
    // depend on which form is checked.
    const std::vector<double> want = reference(c.first, c.second, c.request);
    for (const Form& f : forms()) {
      if (f.avx2 && !vh_test::avx2_available()) continue;
      const std::vector<double> got = run(f.fn, c.first, c.second, c.request);
      const long at = first_mismatch(got, want);
      // The streamed text is evaluated on failure alone, so got[at] is not read while at is -1.
      ASSERT_EQ(at, -1) << f.name << ", " << describe(c.request, c.first, c.second)
                        << ", element " << at << ": " << got[at] << " vs " << want[at];
    }
  }
}

// The corpus above reaches every grid variant for some list, both caches and the uncached path,
// so the exactness test really covers them.
TEST(NormalGridExactness, TheCorpusTakesEveryVariantAndCache) {
  VH_REQUIRE_AVX2();
  // Indexed by the enum values cast to int, so a new enumerator needs room here and a check below.
  std::size_t instances[6] = {}, caches[3] = {};
  std::size_t points = 0, zero_steps = 0, fallbacks = 0;
  for (const Case& c : corpus(20240707, 400)) {
    const NormalRequest& r = c.request;
    // The instance is chosen per list, so one case can count twice here, but the cache is chosen
    // once for the pair.
    for (const auto& [list, scale] : {std::pair{&c.first, 1.0}, std::pair{&c.second, k_scale}}) {
      if (list->octaves == 0) continue;
      ++instances[static_cast<int>(vornhalite_avx2::noise::grid::choose_grid_instance(
          list->data(), list->octaves, r.y_step, r.z_step, scale, r.y_count, r.z_count))];
    }
    ++caches[static_cast<int>(cache_of(c.first, c.second, r))];
    // Comparisons add 0 or 1. The counts are taken from the finished requests, after the corpus
    // has shortened oversized ones, so a long x axis that was halved away is not counted as a
    // fallback.
    points += r.size() == 1;
    zero_steps += r.y_step == 0.0 && r.y_count >= 2;
    fallbacks += r.x_count > 256 || r.y_count > 256 || r.z_count > 256;
  }
  for (GridInstance g : {GridInstance::dense, GridInstance::dense_z_tile, GridInstance::sparse,
                         GridInstance::sparse_z_tile}) {
    // The limits are floors that keep the corpus from losing a path unnoticed. They do not fix an
    // exact distribution.
    EXPECT_GT(instances[static_cast<int>(g)], 5u) << "instance " << static_cast<int>(g);
  }
  EXPECT_GT(caches[0], 20u);
  EXPECT_GT(caches[1], 5u);
  EXPECT_GT(caches[2], 5u);
  EXPECT_GT(points, 5u);
  EXPECT_GT(zero_steps, 5u);
  EXPECT_GT(fallbacks, 5u);
}

TEST(NormalGridShapes, ZeroYStepAndSinglePoints) {
  std::mt19937_64 rng(5);
  const List a = random_list(rng, 5, 0.125), b = random_list(rng, 4, 0.25);
  struct Shape {
    const char* what;
    NormalRequest r;
  };
  const Shape shapes[] = {
      {"zero y step, y 5", {1.5, 10.25, -3.5, 7.75, 0.75, 0.0, 1.25, 4, 5, 3}},
      {"zero y step, one column", {1.5, 10.25, -3.5, 7.75, 0.75, 0.0, 1.25, 1, 9, 1}},
      {"zero y step, y 1", {1.5, 10.25, -3.5, 7.75, 0.75, 0.0, 1.25, 4, 1, 3}},
      {"-0.0 y step", {1.5, 10.25, -3.5, 7.75, 0.75, -0.0, 1.25, 6, 4, 2}},
      {"single point", {-0.75, 1e3 + 0.3, 64.7, -900.1, 3.0, 2.0, 1.0, 1, 1, 1}},
      {"single point, NaN step", {-0.75, 1e3 + 0.3, 64.7, -900.1, nan, 2.0, 1.0, 1, 1, 1}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    const std::vector<double> want = reference(a, b, s.r);
    for (const Form& f : forms()) {
      if (f.avx2 && !vh_test::avx2_available()) continue;
      const std::vector<double> got = run(f.fn, a, b, s.r);
      EXPECT_EQ(first_mismatch(got, want), -1) << f.name;
      // -0.0 == 0.0 holds, so the row with a -0.0 step is checked here too.
      if (s.r.y_step == 0.0) {
        // Every y of a column holds the value at y itself.
        for (std::size_t c = 0; c < s.r.x_count * s.r.z_count; ++c) {
          for (std::size_t j = 1; j < s.r.y_count; ++j) {
            // Stricter than first_mismatch: within a column even the sign of a zero must agree.
            // Column c starts at c * y_count, so the 4x5x3 shape has 12 columns of 5.
            EXPECT_EQ(bits_of(got[c * s.r.y_count + j]), bits_of(got[c * s.r.y_count])) << f.name;
          }
        }
      }
    }
  }
}

TEST(NormalGridCache, ChoiceFollowsTheLayoutListsAndBounds) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(6);
  const List one = random_list(rng, 1, 1.0), three = random_list(rng, 3, 0.5),
             four = random_list(rng, 4, 0.5), nine = random_list(rng, 9, 0.0625),
             ten = random_list(rng, 10, 0.0625), none = random_list(rng, 0, 1.0);
  // Cacheable as it stands: a column has 33 * 5 = 165 samples and the other four have 660. The
  // rows below move one property at a time across a limit.
  const NormalRequest base{1.0, 100.0, 20.0, -30.0, 1.0, 0.5, 1.0, 5, 33, 5};
  struct Row {
    const char* what;
    const List* first;
    const List* second;
    void (*change)(NormalRequest&);
    GridCacheChoice want;
  };
  const auto keep = [](NormalRequest&) {};
  // The longer list picks the size: up to 3 slots small, 4 to 9 large, while an empty list or one
  // of 10 rules out both. A layout needs x_count of at least 4, at most 256 samples in a column
  // and at least 256 in the columns after the first. Thus 4x85x1 fails with 3 * 85 = 255 and
  // 5x64x1 passes with 4 * 64 = 256.
  const Row rows[] = {
      {"3 + 3 slots", &three, &three, keep, GridCacheChoice::small},
      {"1 + 3 slots", &one, &three, keep, GridCacheChoice::small},
      {"4 + 1 slots", &four, &one, keep, GridCacheChoice::large},
      {"3 + 9 slots", &three, &nine, keep, GridCacheChoice::large},
      {"0 slots", &none, &three, keep, GridCacheChoice::none},
      {"10 slots", &three, &ten, keep, GridCacheChoice::none},
      {"x 3", &three, &three, [](NormalRequest& r) { r.x_count = 3; }, GridCacheChoice::none},
      {"x 4", &three, &three, [](NormalRequest& r) { r.x_count = 4; }, GridCacheChoice::small},
      {"column 257", &three, &three, [](NormalRequest& r) { r.y_count = 257; r.z_count = 1; },
       GridCacheChoice::none},
      {"column 256", &three, &three, [](NormalRequest& r) { r.y_count = 256; r.z_count = 1; },
       GridCacheChoice::small},
      {"rest 255", &three, &three,
       [](NormalRequest& r) { r.x_count = 4; r.y_count = 85; r.z_count = 1; },
       GridCacheChoice::none},
      {"rest 256", &three, &three,
       [](NormalRequest& r) { r.x_count = 5; r.y_count = 64; r.z_count = 1; },
       GridCacheChoice::small},
      {"zero y step", &three, &three, [](NormalRequest& r) { r.y_step = 0.0; },
       GridCacheChoice::none},
      {"NaN x", &three, &three, [](NormalRequest& r) { r.x = nan; }, GridCacheChoice::none},
      {"infinite z step", &three, &three, [](NormalRequest& r) { r.z_step = inf; },
       GridCacheChoice::none},
      {"NaN factor", &three, &three, [](NormalRequest& r) { r.value_factor = nan; },
       GridCacheChoice::none},
      // |x| * 0.5 * 2^3 stays below 2^22 up to x = 2^20, and the second list's scale is larger.
      {"x just inside 2^22", &three, &three,
       [](NormalRequest& r) { r.x = 1e6; r.x_step = 1.0; }, GridCacheChoice::small},
      {"x at 2^22", &three, &three, [](NormalRequest& r) { r.x = 1048576.0 - 4.0; },
       GridCacheChoice::none},
      {"last x at 2^22", &three, &three,
       [](NormalRequest& r) { r.x = 1e6; r.x_step = 30000.0; }, GridCacheChoice::none},
  };
  // The bound covers the whole x range, not just its start. In the last row x starts at 1e6, which
  // is accepted elsewhere, but ends at 1e6 + 4 * 30000 = 1120000, above 2^20 = 1048576.
  for (const Row& row : rows) {
    // A fresh copy per row, so one row's change does not carry over to the next.
    NormalRequest r = base;
    row.change(r);
    EXPECT_EQ(cache_of(*row.first, *row.second, r), row.want) << row.what;
  }
}

// Checks one request of a sequence against the uncached form and returns what the cache did.
GridCacheOutcome expect_cached_equals_uncached(const List& a, const List& b,
                                               const NormalRequest& r, const char* what) {
  // Each call also leaves its request in the cache, so the helper's calls form a sequence and
  // cannot be reordered freely.
  GridCacheOutcome outcome{};
  const std::vector<double> got = traced(a, b, r, outcome);
  const std::vector<double> want = uncached(a, b, r);
  EXPECT_EQ(first_difference(got, want), -1) << what << ", " << describe(r, a, b);
  return outcome;
}

TEST(NormalGridCache, AdjacentReversedAndRepeatedRequestsReuseColumns) {
  VH_REQUIRE_AVX2();
  for (const std::size_t slots : {std::size_t{3}, std::size_t{9}}) {
    on_fresh_thread([slots] {
      std::mt19937_64 rng(7 + slots);
      const List a = random_list(rng, slots, 0.03125), b = random_list(rng, 2, 0.0625);
      // The second list has 2 slots, so the first one decides: 3 slots take the small cache and 9
      // the large one. The same walk then covers both.
      const GridCacheChoice cache = slots == 3 ? GridCacheChoice::small : GridCacheChoice::large;
      const NormalRequest first{0.8, 64.0, 30.5, -17.25, 4.0, 0.75, 4.0, 5, 33, 5};
      ASSERT_EQ(cache_of(a, b, first), cache);

      GridCacheOutcome o = expect_cached_equals_uncached(a, b, first, "first");
      EXPECT_FALSE(o.found);
      // Nothing is cached on a new thread, so the five columns from x = 64 to x = 80 are computed.
      EXPECT_EQ(o.computed_columns, 5u);

      // Starts at the first one's last x: its first column is copied.
      NormalRequest next = first;
      // 64 + 16 = 80, the last x of the first request. The grid then covers 80 to 96 and four of
      // its five columns are new.
      next.x = 64.0 + 4.0 * 4;
      o = expect_cached_equals_uncached(a, b, next, "adjacent");
      EXPECT_TRUE(o.found && o.same && o.reuse_first && !o.reuse_last);
      EXPECT_EQ(o.computed_columns, 4u);

      // Ends at the previous one's first x: its last column is copied.
      NormalRequest back = first;
      // 80 - 16 = 64, so this range ends at 80, where the cached request began. It equals the
      // first request, but that one's columns have since been replaced.
      back.x = next.x - 4.0 * 4;
      o = expect_cached_equals_uncached(a, b, back, "reversed");
      EXPECT_TRUE(o.same && o.reuse_last);

      // The same request again: both ends are copied.
      o = expect_cached_equals_uncached(a, b, back, "repeated");
      EXPECT_TRUE(o.reuse_first && o.reuse_last);
      // Even an identical request computes its three middle columns again, because just the two
      // end columns are reused.
      EXPECT_EQ(o.computed_columns, 3u);

      // x and x_step that are not whole numbers: only a last column is reused.
      NormalRequest frac = first;
      frac.x = 10.5;
      frac.x_step = 0.75;
      expect_cached_equals_uncached(a, b, frac, "fractional");
      NormalRequest frac_next = frac;
      // 10.5 + 3 = 13.5 is exact in binary, so this start equals the cached last x. The missing
      // reuse therefore comes from the rule on whole numbers, not from rounding.
      frac_next.x = 10.5 + 0.75 * 4;
      o = expect_cached_equals_uncached(a, b, frac_next, "fractional adjacent");
      EXPECT_TRUE(o.same && !o.reuse_first);
      NormalRequest frac_back = frac_next;
      frac_back.x = 10.5 + 0.75 * 4 - 0.75 * 4;
      o = expect_cached_equals_uncached(a, b, frac_back, "fractional reversed");
      EXPECT_TRUE(o.same && o.reuse_last && !o.reuse_first);

      // A request starting at x = 0 never reuses its first column.
      NormalRequest at_zero = first;
      // -16 + 4 * 4 = 0, so the cached last column lies at x = 0 and the next request would match
      // it but for the rule on zero.
      at_zero.x = -16.0;
      expect_cached_equals_uncached(a, b, at_zero, "ending at 0");
      at_zero.x = 0.0;
      o = expect_cached_equals_uncached(a, b, at_zero, "starting at 0");
      EXPECT_TRUE(o.same && !o.reuse_first);
    });
  }
}

TEST(NormalGridCache, ChangedBytesKeysAndCountsForceARecompute) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    std::mt19937_64 rng(8);
    // Not const, as the test edits the bytes of a and later its slot count while its address stays
    // the same.
    List a = random_list(rng, 3, 0.0625), b = random_list(rng, 3, 0.125);
    const NormalRequest r{1.5, 8.0, 2.25, 5.0, 2.0, 0.5, 1.0, 6, 16, 4};
    ASSERT_EQ(cache_of(a, b, r), GridCacheChoice::small);
    expect_cached_equals_uncached(a, b, r, "first");
    EXPECT_TRUE(expect_cached_equals_uncached(a, b, r, "repeat").reuse_first);

    // One byte of a permutation of the last slot, one of an origin, one active byte: the host
    // rebuilt the list at the same address.
    const std::size_t offsets[] = {16 + 33 * 3 + 256 * 2 + 200, 16 + 8 * 3 + 24 * 1 + 3,
                                   16 + 32 * 3 + 0};
    // The offsets follow the list's layout for 3 slots: 16 bytes, then 8 per slot, 24 per slot, 1
    // per slot and 256 per slot. The changes add up, since no byte is restored.
    for (std::size_t offset : offsets) {
      // Flipping bits with a nonzero mask changes the byte whatever it held. The edit is in place,
      // so the entry is still found by address and must be rejected by content.
      a.storage[a.offset + offset] ^= 0x5a;
      GridCacheOutcome o = expect_cached_equals_uncached(a, b, r, "changed byte");
      EXPECT_TRUE(o.found && !o.same && !o.reuse_first && !o.reuse_last) << offset;
      // The recompute has refreshed the entry, so the same bytes now match.
      EXPECT_TRUE(expect_cached_equals_uncached(a, b, r, "after change").same) << offset;
    }

    // A key field of -0.0 where the entry has +0.0, then back.
    struct KeyChange {
      const char* what;
      void (*change)(NormalRequest&);
    };
    // The rows with zeros differ from the entry in a sign alone, so they pass just when keys are
    // compared by bits and not with ==. The counts must stay cacheable: 6x15x4 still has 5 * 60 =
    // 300 samples after the first column.
    const KeyChange keys[] = {
        {"factor +0.0", [](NormalRequest& q) { q.value_factor = 0.0; }},
        {"factor -0.0", [](NormalRequest& q) { q.value_factor = -0.0; }},
        {"y +0.0", [](NormalRequest& q) { q.y = 0.0; }},
        {"y -0.0", [](NormalRequest& q) { q.y = -0.0; }},
        {"z -0.0", [](NormalRequest& q) { q.y = 0.0; q.z = -0.0; }},
        {"z step", [](NormalRequest& q) { q.z_step = std::nextafter(1.0, 2.0); }},
        {"y count", [](NormalRequest& q) { q.y_count = 15; }},
        {"z count", [](NormalRequest& q) { q.z_count = 5; }},
    };
    // Declared outside the loop, so the changes accumulate and each row is compared with the entry
    // the row before it left. The order of the rows therefore matters.
    NormalRequest q = r;
    for (const KeyChange& k : keys) {
      k.change(q);
      const GridCacheOutcome o = expect_cached_equals_uncached(a, b, q, k.what);
      EXPECT_TRUE(o.found && !o.same) << k.what;
      EXPECT_TRUE(expect_cached_equals_uncached(a, b, q, k.what).reuse_last) << k.what;
    }
    // Another slot count over the same addresses.
    a.octaves = 2;
    // Address and bytes are unchanged, so the entry is found, but the slot count is part of what
    // has to match.
    const GridCacheOutcome o = expect_cached_equals_uncached(a, b, q, "two slots");
    EXPECT_TRUE(o.found && !o.same);
  });
}

TEST(NormalGridCache, NewAddressPairsReplaceEntriesCyclically) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    std::mt19937_64 rng(9);
    // 25 distinct first lists with one shared second list: 25 address pairs.
    std::vector<List> lists;
    // One to three slots keep each pair in the small cache. The vector is complete before the
    // first request, so growing it cannot move a list whose address is already cached.
    for (int i = 0; i < 25; ++i) lists.push_back(random_list(rng, 1 + i % 3, 0.25));
    const List shared = random_list(rng, 2, 0.5);
    const NormalRequest r{-1.25, 40.0, 3.5, 12.0, 1.0, 0.25, 2.0, 4, 32, 4};
    for (std::size_t i = 0; i < 24; ++i) {
      const GridCacheOutcome o = expect_cached_equals_uncached(lists[i], shared, r, "fill");
      EXPECT_EQ(o.cache, GridCacheChoice::small);
      EXPECT_FALSE(o.found);
      // New pairs take entries in order, 0 to 23, which fills the 24 entries this test expects.
      EXPECT_EQ(o.entry, i);
    }
    // Every pair still has its entry: a repeat is found where it was put, and next stays.
    EXPECT_EQ(expect_cached_equals_uncached(lists[5], shared, r, "found").entry, 5u);
    // The 25th pair takes entry 0, so the first pair's columns are gone.
    GridCacheOutcome o = expect_cached_equals_uncached(lists[24], shared, r, "25th");
    EXPECT_FALSE(o.found);
    EXPECT_EQ(o.entry, 0u);
    o = expect_cached_equals_uncached(lists[0], shared, r, "first pair again");
    EXPECT_FALSE(o.found);
    // The first pair does not get its old place back. It takes the next entry in turn, 1, and
    // pushes out the second pair.
    EXPECT_EQ(o.entry, 1u);
    EXPECT_FALSE(o.reuse_first || o.reuse_last);
    // The third pair still has entry 2; the second lost entry 1 to the first.
    o = expect_cached_equals_uncached(lists[2], shared, r, "third pair");
    EXPECT_TRUE(o.found && o.same && o.reuse_first && o.reuse_last);
    EXPECT_EQ(o.entry, 2u);
    o = expect_cached_equals_uncached(lists[1], shared, r, "second pair");
    EXPECT_FALSE(o.found);
    // The third pair was used just before this and still loses entry 2. Replacement goes round in
    // order and takes no account of recent use, and the hit above did not move the position on.
    EXPECT_EQ(o.entry, 2u);
  });
}

// Random walks over x ranges of a few address pairs and layouts: every request equals the
// uncached form, whatever the cache holds.
TEST(NormalGridCache, RandomSequencesEqualTheUncachedForm) {
  VH_REQUIRE_AVX2();
  on_fresh_thread([] {
    std::mt19937_64 rng(10);
    std::vector<List> lists;
    // With 2 and 7 slots, a pair of the first list with itself uses the small cache and the other
    // three pairs the large one.
    lists.push_back(random_list(rng, 2, 0.0625));
    lists.push_back(random_list(rng, 7, 0.0625));
    // x is 0 here and is set for each request below. The layouts are all cacheable, with columns
    // of 165, 256 and 64 samples.
    const NormalRequest layouts[] = {{0.9, 0, 12.5, -40.0, 4.0, 0.5, 4.0, 5, 33, 5},
                                     {0.9, 0, 12.5, -40.0, 1.0, 2.0, 1.0, 4, 16, 16},
                                     {-1.1, 0, 3.0, 8.0, 0.5, 0.125, 0.5, 9, 64, 1}};
    std::size_t reused = 0;
    for (int n = 0; n < 300; ++n) {
      const List& a = lists[rng() % lists.size()];
      const List& b = lists[rng() % lists.size()];
      NormalRequest r = layouts[rng() % 3];
      // Distance from the first x to the last: 4 * 4 = 16 for the first layout. Starts at
      // multiples of it make neighbouring ranges share an end column, while the occasional half
      // step makes the ends miss.
      const double span = r.x_step * static_cast<double>(r.x_count - 1);
      r.x = static_cast<double>(static_cast<int>(rng() % 7) - 3) * span +
            (rng() % 4 == 0 ? r.x_step * 0.5 : 0.0);
      const GridCacheOutcome o = expect_cached_equals_uncached(a, b, r, "walk");
      reused += o.reuse_first + o.reuse_last;
    }
    // Without this floor the walk could pass with the cache never giving a column back.
    EXPECT_GT(reused, 20u);
  });
}

// Two threads take turns on the same lists and layouts; each sees only its own cache.
TEST(NormalGridCache, InterleavedThreadsGetTheirOwnResults) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(11);
  const List a = random_list(rng, 3, 0.0625), b = random_list(rng, 2, 0.125);
  // Even values let thread 0 run and odd values thread 1, so their requests alternate strictly.
  std::atomic<int> turn{0};
  int failures[2] = {0, 0};
  auto worker = [&](int me) {
    for (int round = 0; round < 40; ++round) {
      while (turn.load() % 2 != me) std::this_thread::yield();
      // The two threads walk the same x ranges in opposite directions, with other factors.
      NormalRequest r{me == 0 ? 1.0 : -2.0, 0, 5.5, 7.0, 2.0, 0.5, 1.0, 5, 16, 4};
      // Thread 0 goes up from slot 0 to 39 and thread 1 down from 40 to 1. A range is 4 * 2 = 8
      // long, the distance between slots, so thread 0 can reuse its first column and thread 1 its
      // last.
      const int slot = me == 0 ? round : 40 - round;
      r.x = 8.0 * slot;
      GridCacheOutcome o{};
      const std::vector<double> got = traced(a, b, r, o);
      // The threads count in separate elements, which the test reads after both joins, so the
      // plain ints need no lock.
      failures[me] += first_mismatch(got, reference(a, b, r)) != -1;
      // After the first round each request continues the thread's own previous one.
      failures[me] += round > 0 && !(me == 0 ? o.reuse_first : o.reuse_last);
      // Each round must reach this line. An early return from the worker would leave the other
      // thread waiting for its turn forever.
      turn.fetch_add(1);
    }
  };
  std::thread t0(worker, 0), t1(worker, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

// Stack: the exact grid's deepest chains (the export with its two caches, the uncached form, every
// grid instance and the portable form, on shapes that take every block strategy) stay far inside
// the 1 MB of a Java thread.
TEST(GridStack, TheDeepestChainsUseLittleStack) {
  VH_REQUIRE_AVX2();
  std::mt19937_64 rng(404);
  const List small = random_list(rng, 3, 0x1p-3);
  const List large = random_list(rng, 9, 0x1p-6);
  // The largest shape, 16x16x16, fills the 4096 samples of the output buffer exactly, so a bigger
  // one would be skipped by the size checks below.
  const NormalRequest shapes[] = {
      {0.75, -3.5, 40.25, 1.5, 4.0, 8.0, 4.0, 5, 33, 5},        // small cache
      {0.75, -3.5, 40.25, 1.5, 1.0, 0.25, 1.0, 16, 16, 16},     // large cache, fine y
      {0.75, 1e6, -2e5, 3e5, 0.5, 300.0, 0.5, 16, 8, 16},       // sparse y, distinct rows
      {0.75, -3.5, 40.25, 1.5, 0.9, 0.7, 0.3, 7, 3, 9},         // short y runs, z tiles
      {0.75, -3.5, 40.25, 1.5, 0.5, 0.5, 0.5, 300, 2, 3},       // column fallback
  };
  std::vector<double> out(4096);
  const std::size_t used = vh_test::stack_used_by([&] {
    for (const NormalRequest& r : shapes) {
      // The first list stays small. Pairing it with small asks for the small cache and with large
      // for the large one, so a cacheable shape goes through both.
      for (const List* b : {&small, &large}) {
        if (r.size() > out.size()) continue;
        vornhalite_normal_noise_grid_avx2(small.data(), small.octaves, b->data(), b->octaves,
                                          r.value_factor, r.x, r.y, r.z, r.x_step, r.y_step,
                                          r.z_step, r.x_count, r.y_count, r.z_count, out.data());
        avx2_normal::normal_noise_grid_impl(small.data(), small.octaves, b->data(), b->octaves,
                                            r.value_factor, r.x, r.y, r.z, r.x_step, r.y_step,
                                            r.z_step, r.x_count, r.y_count, r.z_count,
                                            out.data(), r.size());
        native_normal::normal_noise_grid(small.data(), small.octaves, b->data(), b->octaves,
                                         r.value_factor, r.x, r.y, r.z, r.x_step, r.y_step,
                                         r.z_step, r.x_count, r.y_count, r.z_count, out.data(),
                                         r.size());
      }
      // Called directly, not through the instance choice, so each variant is measured on each
      // shape, even one it would not be chosen for.
      for (const Instance& in : instances()) {
        if (r.size() > out.size()) continue;
        in.fn(large.data(), large.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step, 1.0,
              r.x_count, r.y_count, r.z_count, out.data());
      }
    }
  });
  // Keeps SIZE_MAX from being printed and judged as a measurement.
  ASSERT_NE(used, SIZE_MAX);
  std::printf("grid chains: %zu bytes of stack\n", used);
  // The figure is the deepest point over the whole run, not a sum of the calls. The limit is
  // 262144 bytes, a quarter of 1 MB.
  EXPECT_LT(used, 256u * 1024u);
}

}  // namespace
