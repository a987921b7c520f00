#pragma once
// Four doubles handled together: the four z samples of one row of a 4-wide cell. The lane type is
// part of the shared lane vocabulary (core/lanes_impl.hpp, lanes::quad); density kernels name it
// density::quad.
#include "backend/unit.hpp"
#include "core/lanes_impl.hpp"

namespace VH_UNIT::density {
namespace quad = core::lanes::quad;
}  // namespace VH_UNIT::density
