#pragma once
// The lane vocabulary of the kernels lives in core/lanes_impl.hpp, shared with the aquifer and
// density kernels; noise kernels name it noise::lanes.
#include "core/lanes_impl.hpp"

namespace VH_UNIT::noise {
namespace lanes = core::lanes;
}  // namespace VH_UNIT::noise
