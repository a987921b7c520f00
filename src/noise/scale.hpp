// Scaling of value arrays. No include guard: tests include this file once per unit.
#include <cstddef>

#include "backend/unit.hpp"

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::scale {

// values[i] = values[i] * factor for i < count: one rounded product per element, so any lane width
// gives the same bits.
void scale_f64_values(double* values, std::size_t count, double factor) noexcept;

}  // namespace VH_UNIT::noise::scale
#endif
