#pragma once
// The per-thread result buffers of the portable unit, declared by name, for code that reads what a
// portable kernel staged there (the geode filter writes its positions into them).
#define VH_UNIT vornhalite_native
#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0
#define VH_UNIT_KERNEL 1
#include "jni/buffers.hpp"
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH
#undef VH_UNIT_KERNEL
