#pragma once
// Plain records shared by the noise kernels and their callers.
#include <cstdint>

namespace vornhalite::noise::types {

// The scales of one blended noise, five doubles in this order (40 bytes). The limit lists sample
// (x * xz_multiplier, y * y_multiplier, z * xz_multiplier), the main list those inputs divided by
// xz_factor and y_factor; the smear quantum is y_multiplier * smear_scale_multiplier (divided by
// y_factor for the main list). No field is validated: zero, infinite and NaN values flow into the
// arithmetic.
struct BlendedNoiseConfig {
  double xz_multiplier;
  double y_multiplier;
  double xz_factor;
  double y_factor;
  double smear_scale_multiplier;
};
static_assert(sizeof(BlendedNoiseConfig) == 40);

}  // namespace vornhalite::noise::types
