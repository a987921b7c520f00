/*
 * Gives the grid tests their input, their expected output and one way to call the kernels under
 * test. A List holds encoded octave slots and a Request the sampled box; reference_grid turns the
 * two into expected values by calling the native scalar point form once per sample, and
 * first_difference compares by bits. One table holds plain function pointers, the other selectors
 * for run_counting, which also hands back path counters. Nothing here checks the processor, so a
 * caller has to read the avx2 flag before it calls.
 */
#pragma once
// Grid requests, the point-form reference of a grid, and every grid instance behind one signature.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/octave_lists.hpp"
#include "support/units.hpp"

namespace vh_grid_test {

using vh_test::bits_of;
using vornhalite::noise::grid::GridInstance;
using vornhalite::noise::grid::GridPath;
using vornhalite::noise::grid::GridPathCounts;

// Keeps an offset instead of a pointer, so data() is still right after the list is copied or
// moved.
struct List {
  std::vector<std::uint8_t> storage;
  std::size_t octaves = 0;
  std::size_t offset = 0;
  const std::uint8_t* data() const { return storage.data() + offset; }
};

// The offset given to bytes() must be the one data() adds. With the default of 3, storage aligned
// to 8 hands the kernel a list address that is not.
inline List make_list(const vh_test::OctaveListBuilder& b, std::size_t offset = 3) {
  List l;
  l.storage = b.bytes(offset);
  l.octaves = b.slots.size();
  l.offset = offset;
  return l;
}

// The tests fill this by position: base, steps, scale, then counts. A zero count makes size()
// zero.
struct Request {
  double x, y, z;
  double x_step, y_step, z_step;
  double coordinate_scale;
  std::size_t x_count, y_count, z_count;
  std::size_t size() const { return x_count * y_count * z_count; }
};

// %a prints doubles exactly, so a failing request can be typed in again bit for bit.
inline std::string describe(const Request& r) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "grid %zux%zux%zu at (%a, %a, %a) steps (%a, %a, %a) scale %a",
                r.x_count, r.y_count, r.z_count, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
                r.coordinate_scale);
  return buf;
}

// The sample coordinate ((f64)i * step + base) * coordinate_scale of the point form.
inline double coordinate(double base, double step, std::size_t i, double scale) {
  // The order of operations decides the last bit. Index 2 with step 0.25, base 1.5 and scale 1
  // gives (0.5 + 1.5) * 1 = 2.
  return (static_cast<double>(i) * step + base) * scale;
}

// The point form at every sample, added onto `initial` (grid output order).
inline std::vector<double> reference_grid(const List& list, const Request& r,
                                          const std::vector<double>& initial) {
  // Needs r.size() values in initial, which stays as it was for the next run.
  std::vector<double> out(initial);
  for (std::size_t i = 0; i < r.x_count; ++i) {
    for (std::size_t l = 0; l < r.z_count; ++l) {
      for (std::size_t j = 0; j < r.y_count; ++j) {
        // y runs fastest, then z, then x: in a 2 x 8 x 4 grid, sample x 1, z 0, y 0 lies at (1 * 4
        // + 0) * 8 = 32.
        const std::size_t at = (i * r.z_count + l) * r.y_count + j;
        // The value so far goes in and the updated one replaces it; adding a separately formed
        // total could round differently.
        out[at] = vornhalite_native::noise::scalar::add_perlin_terms(
            list.data(), list.octaves, coordinate(r.x, r.x_step, i, r.coordinate_scale),
            coordinate(r.y, r.y_step, j, r.coordinate_scale),
            coordinate(r.z, r.z_step, l, r.coordinate_scale), out[at]);
      }
    }
  }
  return out;
}

// Raw bits, except that any NaN matches any NaN (payloads are free).
inline bool same_value_bits(double a, double b) {
  // Bits tell 0.0 from -0.0, which == does not.
  return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b));
}

// The index of the first element that differs, or -1.
inline long first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  // The loop is bounded by a, so b must be at least as long.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value_bits(a[i], b[i])) return static_cast<long>(i);
  }
  return -1;
}

using GridFn = void (*)(const std::uint8_t*, std::size_t, double, double, double, double, double,
                        double, double, std::size_t, std::size_t, std::size_t, double*) noexcept;

struct Instance {
  const char* name;
  GridFn fn;
  bool avx2;
};

// A unit's grid dispatcher `Dispatch` with its variants allowed or not, as a GridFn.
template <auto Dispatch, bool Variants>
void dispatcher(const std::uint8_t* d, std::size_t n, double x, double y, double z, double xs,
                double ys, double zs, double cs, std::size_t xc, std::size_t yc, std::size_t zc,
                double* out) noexcept {
  // Function and flag are template parameters, so each pair becomes a function of its own whose
  // address fits GridFn.
  Dispatch(Variants, d, n, x, y, z, xs, ys, zs, cs, xc, yc, zc, out);
}

// Every general instance, called directly, and the dispatchers.
inline const std::vector<Instance>& instances() {
  static const std::vector<Instance> all = {
      {"portable", &vornhalite_native::noise::grid::perlin_value_grid_impl, false},
      {"portable dispatcher", &dispatcher<&vornhalite_native::noise::grid::perlin_value_grid, true>,
       false},
      {"portable cells", &vornhalite_native::noise::grid::perlin_value_grid_cells, false},
      {"plain avx2", &vornhalite_avx2::noise::grid::perlin_value_grid_impl, true},
      {"avx2 cells", &vornhalite_avx2::noise::grid::perlin_value_grid_cells, true},
      {"dense", &vornhalite_avx2::noise::grid::perlin_value_grid_dense, true},
      {"dense z-tile", &vornhalite_avx2::noise::grid::perlin_value_grid_dense_z_tile, true},
      {"sparse", &vornhalite_avx2::noise::grid::perlin_value_grid_sparse, true},
      {"sparse z-tile", &vornhalite_avx2::noise::grid::perlin_value_grid_sparse_z_tile, true},
      {"avx2 dispatcher", &dispatcher<&vornhalite_avx2::noise::grid::perlin_value_grid, true>,
       true},
      {"avx2 dispatcher without variants",
       &dispatcher<&vornhalite_avx2::noise::grid::perlin_value_grid, false>, true},
  };
  return all;
}

// The instances that have a counting form, with the unit that carries them.
struct CountingInstance {
  const char* name;
  GridInstance instance;
  bool avx2;
};

// The names serve as keys: the path tests look up their expectations by this text.
inline const std::vector<CountingInstance>& counting_instances() {
  static const std::vector<CountingInstance> all = {
      {"portable", GridInstance::plain, false},
      {"plain avx2", GridInstance::plain, true},
      {"dense", GridInstance::dense, true},
      {"dense z-tile", GridInstance::dense_z_tile, true},
      {"sparse", GridInstance::sparse, true},
      {"sparse z-tile", GridInstance::sparse_z_tile, true},
      {"portable cells", GridInstance::cells, false},
      {"avx2 cells", GridInstance::cells, true},
  };
  return all;
}

// Hands on the kernel's own success flag. The counters go by reference, so one set can serve
// several runs.
inline bool run_counting(const CountingInstance& c, const List& list, const Request& r,
                         double* out, GridPathCounts& counts) {
  if (c.avx2) {
    return vornhalite_avx2::noise::grid::perlin_value_grid_counting(
        c.instance, list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
        r.coordinate_scale, r.x_count, r.y_count, r.z_count, out, counts);
  }
  return vornhalite_native::noise::grid::perlin_value_grid_counting(
      c.instance, list.data(), list.octaves, r.x, r.y, r.z, r.x_step, r.y_step, r.z_step,
      r.coordinate_scale, r.x_count, r.y_count, r.z_count, out, counts);
}

inline std::uint64_t taken(const GridPathCounts& c, GridPath p) {
  return c.taken[static_cast<std::size_t>(p)];
}

}  // namespace vh_grid_test
