// Closes the portable unit opened by support/portable_unit_begin.hpp (no include guard).
#undef VH_UNIT
#undef VH_UNIT_AVX2
#undef VH_UNIT_SMALL_BATCH
#undef VH_UNIT_KERNEL
