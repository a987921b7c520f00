// Scaling of value buffers by one factor, in place.
//
// Declarations for the build unit named by VH_UNIT (no include guard; functions only).
#include <cstddef>

#include "backend/unit.hpp"

#if VH_UNIT_KERNEL
namespace VH_UNIT::noise::scale {

// values[i] = values[i] x factor for i < count, each product rounded to f32 on its own.
void scale_f32_values(float* values, std::size_t count, float factor) noexcept;

}  // namespace VH_UNIT::noise::scale
#endif
