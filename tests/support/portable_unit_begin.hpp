// Opens the portable unit for the headers included after it (no include guard: used around each
// such group of includes, closed by support/portable_unit_end.hpp).
#define VH_UNIT vornhalite_native
#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0
#define VH_UNIT_KERNEL 1
