#pragma once
// The generic density loop instantiated as a unit of its own for the tests' oracles, so that no
// symbol is shared with the library. Its two out-of-line helpers are defined once per program by
// oracle_unit_helpers.hpp (the test support library does it for the test programs).
#include <cstddef>
#include <cstdint>

// The loop as a unit of its own (no symbol shared with the library).
#define VH_UNIT vh_fused_oracle
#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0
#define VH_UNIT_KERNEL 1
#include "density/interpreter_impl.hpp"
#include "density/noise.hpp"
#include "density/spline.hpp"
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH
#undef VH_UNIT_KERNEL
