#pragma once
// The per-thread result buffers of the portable unit, declared by name, for code that reads what a
// portable kernel staged there (the geode filter writes its positions into them).
#include "portable_unit_begin.hpp"
#include "jni/buffers.hpp"
#include "portable_unit_end.hpp"
