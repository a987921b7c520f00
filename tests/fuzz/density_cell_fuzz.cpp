// Differential fuzz target of the density cells (clang libFuzzer with AddressSanitizer and
// UndefinedBehaviorSanitizer). Input: one byte choosing the cell origin, then a program, made
// safe by the validator (its octave-list addresses point at fixture lists). What validates runs
// on the portable single-point interpreter, on 1 x 1 x 1 cells, and on portable and AVX2 cells of
// a few shapes; the results are compared where the instance rules agree:
//   - the single point and the portable 1 x 1 x 1 cell: outcome and value;
//   - every shape: the AVX2 export and vornhalite_density_scalar (a non-finite literal hands the
//     AVX2 request to the portable path), outcome and values;
//   - 4 x 4 x 8: the small cell with and without memo and the 128-lane instance, in both units;
//   - slices and lattices: a width-1 lattice and the slice of the same column in each unit, and
//     the AVX2 slices and lattices against the portable ones;
//   - every failed run leaves its output untouched.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "density/cell_exports.hpp"
#include "density/slice_exports.hpp"
#include "fuzz/density_cell_validator.hpp"
#include "support/units.hpp"

namespace {

using vornhalite::density::cell::CellResult;

constexpr std::uint64_t untouched = 0x7ff4dead0000beefull;

const vh_fuzz::Fixture& fixture() {
  static const vh_fuzz::Fixture f;
  return f;
}

bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, 8) == 0;
}

void require(bool c) {
  if (!c) std::abort();
}

bool all_untouched(const std::vector<double>& v) {
  for (double d : v) {
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    if (b != untouched) return false;
  }
  return true;
}

std::vector<double> fresh(std::size_t n) {
  double u;
  std::memcpy(&u, &untouched, 8);
  return std::vector<double>(n, u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  static const std::int32_t origins[8][3] = {{0, 0, 0},       {-37, 64, 1200},
                                             {INT32_MAX, INT32_MAX, INT32_MAX},
                                             {INT32_MIN, INT32_MIN, INT32_MIN},
                                             {29999984, -64, -29999984},
                                             {5, 319, -5},
                                             {-1, -1, -1},
                                             {INT32_MAX - 3, 0, INT32_MIN + 3}};
  const std::int32_t* o = origins[data[0] % 8];
  std::vector<std::uint8_t> program(data + 1, data + size);
  if (!vh_fuzz::validate(program, fixture())) return 0;
  const std::uint8_t* p = program.empty() ? nullptr : program.data();
  const std::size_t n = program.size();

  // The single point and the 1 x 1 x 1 cell.
  {
    std::vector<double> point = fresh(1), cell = fresh(1);
    const bool a = vornhalite_native::density::interpreter::evaluate_density_program_generic(
        p, n, o[0], o[1], o[2], point.data(), nullptr, 0, nullptr, nullptr, 0);
    const CellResult b = vornhalite_native::density::program::evaluate_density_cell(
        p, n, o[0], o[1], o[2], 1, 1, cell.data(), 1, nullptr, 0);
    require(a == (b == CellResult::done));
    require(a ? same(point[0], cell[0]) : all_untouched(point) && all_untouched(cell));
  }

  const bool avx2 = vornhalite_has_avx2() != 0;
  static const std::size_t shapes[][2] = {{1, 1}, {3, 5}, {4, 8}, {2, 32}, {5, 6}};
  for (const auto& s : shapes) {
    const std::size_t total = s[0] * s[0] * s[1];
    std::vector<double> scalar = fresh(total);
    const int rs = vornhalite_density_scalar(p, n, o[0], o[1], o[2], s[0], s[1], scalar.data());
    require(rs == 1 || all_untouched(scalar));
    if (!avx2) continue;
    std::vector<double> fast = fresh(total);
    const int ra = vornhalite_density_cell_avx2(p, n, o[0], o[1], o[2], s[0], s[1], fast.data());
    require(ra == rs);
    for (std::size_t i = 0; i < total; ++i) require(same(fast[i], scalar[i]));
  }

  // The 4 x 4 x 8 cell: memo on and off, and the 128-lane instance over the same cell.
  for (int unit = 0; unit < (avx2 ? 2 : 1); ++unit) {
    const auto small = unit ? &vornhalite_avx2::density::cell::evaluate_small_cell
                            : &vornhalite_native::density::cell::evaluate_small_cell;
    const auto lanes = unit ? &vornhalite_avx2::density::cell::evaluate_cell_lanes_128
                            : &vornhalite_native::density::cell::evaluate_cell_lanes_128;
    std::vector<double> on = fresh(128), off = fresh(128), wide = fresh(128);
    const CellResult a = small(p, n, o[0], o[1], o[2], on.data(), nullptr, 0, true);
    const CellResult b = small(p, n, o[0], o[1], o[2], off.data(), nullptr, 0, false);
    const CellResult c = lanes(p, n, o[0], o[1], o[2], 4, 8, wide.data(), nullptr, 0);
    require(a == b && b == c);
    if (a == CellResult::done) {
      for (std::size_t i = 0; i < 128; ++i) require(same(on[i], off[i]) && same(on[i], wide[i]));
    } else {
      require(all_untouched(on) && all_untouched(off) && all_untouched(wide));
    }
  }

  // Slices and lattices: in each unit a width-1 lattice equals the slice of the same column
  // (outcome and values); across units the AVX2 build either fails alone (a non-finite literal)
  // or gives the portable build's values; a failed run writes nothing.
  static const std::size_t columns[][2] = {{1, 1}, {5, 3}, {64, 1}, {65, 2}, {256, 1}};
  for (const auto& c : columns) {
    const std::size_t count = c[0];
    const std::int32_t step = static_cast<std::int32_t>(c[1]);
    std::vector<double> slice[2] = {fresh(count), fresh(count)};
    bool ok[2] = {false, false};
    for (int unit = 0; unit < (avx2 ? 2 : 1); ++unit) {
      const auto slice_fn = unit ? &vornhalite_avx2::density::interpreter::evaluate_density_slice
                                 : &vornhalite_native::density::interpreter::evaluate_density_slice;
      const auto lattice_fn = unit ? &vornhalite_avx2::density::interpreter::evaluate_density_lattice
                                   : &vornhalite_native::density::interpreter::evaluate_density_lattice;
      std::vector<double> column = fresh(count);
      ok[unit] = slice_fn(p, n, o[0], o[1], o[2], step, count, nullptr, 0, slice[unit].data());
      const bool b = lattice_fn(p, n, o[0], o[1], o[2], 1, count, 3, step, count, nullptr, 0,
                                column.data());
      require(ok[unit] == b);
      if (!b) require(all_untouched(slice[unit]) && all_untouched(column));
      for (std::size_t i = 0; b && i < count; ++i) require(same(slice[unit][i], column[i]));
    }
    if (!avx2) continue;
    require(!ok[1] || ok[0]);
    for (std::size_t i = 0; ok[1] && i < count; ++i) require(same(slice[0][i], slice[1][i]));
  }
  static const std::size_t lattices[][2] = {{2, 3}, {3, 7}, {16, 5}};
  for (const auto& l : lattices) {
    if (!avx2) break;
    const std::size_t total = l[0] * l[0] * l[1];
    std::vector<double> portable = fresh(total), fast = fresh(total);
    const bool a = vornhalite_native::density::interpreter::evaluate_density_lattice(
        p, n, o[0], o[1], o[2], l[0], l[1], 2, 3, total, nullptr, 0, portable.data());
    const bool b = vornhalite_density_lattice_avx2(p, n, o[0], o[1], o[2], l[0], l[1], 2, 3,
                                                   nullptr, 0, fast.data()) == 1;
    require(!b || a);
    if (!a) require(all_untouched(portable));
    if (!b) require(all_untouched(fast));
    for (std::size_t i = 0; b && i < total; ++i) require(same(portable[i], fast[i]));
  }
  return 0;
}
