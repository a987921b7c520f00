/*
 * Scans a column's corner densities from the top plane down and stops at the first plane that is
 * not wholly negative. A separate check on the program decides whether negative corners can stand
 * for the whole cell.
 */
#include "density/air_column.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/shapes.hpp"
#include "density/validation.hpp"

namespace VH_UNIT::density::air_column {
namespace {

namespace shapes = vornhalite::density::shapes;

double f64_at(const std::uint8_t* program, std::size_t offset) {
  double v;
  __builtin_memcpy(&v, program + offset, sizeof v);
  return v;
}

constexpr double lowest = -65536.0;
constexpr double highest = -0x1p-24;  // -5.960464477539063e-08

// Zero, -0.0 and negatives closer to zero than -2^-24 fail, as does anything below -65536.
bool negative(double v) { return lowest <= v && v <= highest; }

}  // namespace

bool supports_terrain_bounds(const std::uint8_t* program) noexcept {
  if (!validation::is_fused_terrain_program(program, shapes::fused_terrain_length)) {
    return false;
  }
  const double c4 = f64_at(program, shapes::c4);
  const double scale = f64_at(program, shapes::terrain_scale);
  // A NaN in either field makes its comparison false, so the program is rejected.
  return (c4 <= 0.0) & (scale > 0.0);
}

bool negative_plane(double left_near, double left_far, double right_near,
                    double right_far) noexcept {
  return negative(left_near) && negative(left_far) && negative(right_near) && negative(right_far);
}

std::int64_t first_air_cell(const double* left_near, const double* left_far,
                            const double* right_near, const double* right_far, std::int64_t start,
                            std::size_t planes) noexcept {
  for (std::size_t j = planes; j-- > 0;) {
    if (!negative_plane(left_near[j], left_far[j], right_near[j], right_far[j])) {
      // With start 128 and 65 planes, j = 10 gives 139, while j = 64 is capped at 192.
      const std::size_t above = j + 1 < planes - 1 ? j + 1 : planes - 1;
      return start + static_cast<std::int64_t>(above);
    }
  }
  return -1;
}

}  // namespace VH_UNIT::density::air_column
