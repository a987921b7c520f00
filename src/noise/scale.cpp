/*
 * Multiplies an array of doubles by one factor in place, two per pass, then any odd last element
 * alone.
 */
#include "noise/scale.hpp"

#include "backend/unit.hpp"

namespace VH_UNIT::noise::scale {

void scale_f64_values(double* values, std::size_t count, double factor) noexcept {
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    values[i] = values[i] * factor;
    values[i + 1] = values[i + 1] * factor;
  }
  for (; i < count; ++i) {
    values[i] = values[i] * factor;
  }
}

}  // namespace VH_UNIT::noise::scale
