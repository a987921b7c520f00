#pragma once
// Every source of the library is compiled inside the namespace of its build unit (VH_UNIT, set by
// the build: vornhalite_native, vornhalite_avx2, vornhalite_avx2_small, aquifer_context_avx2,
// cpu_features). A kernel compiled for several units therefore becomes several independent
// functions, and no inline function or template instance built with AVX2 code generation can be
// merged by the linker into the portable path.
//
// Rules that keep it so:
//  - all code (functions, inline or not, and templates) lives in a unit namespace or has internal
//    linkage; the unit-independent namespace `vornhalite` holds only types and constants;
//  - kernels use no inline function of the standard library, whose instances would be shared
//    between units (the binary check rejects any symbol defined by two units);
//  - the portable unit reaches AVX2 code only through the exported plain `vornhalite_*_avx2`
//    functions, after the capability test.
#if !defined(VH_UNIT) || !defined(VH_UNIT_AVX2) || !defined(VH_UNIT_SMALL_BATCH)
#error "compile library sources through a build unit (VH_UNIT, VH_UNIT_AVX2, VH_UNIT_SMALL_BATCH)"
#endif
