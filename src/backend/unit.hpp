#pragma once
// Every source of the library is compiled inside the namespace of its build unit (VH_UNIT, set by
// the build: vornhalite_native, vornhalite_avx2, vornhalite_avx2_small, aquifer_context_avx2,
// cpu_features), with VH_UNIT_AVX2 (AVX2 code generation), VH_UNIT_SMALL_BATCH (the small-batch
// unit) and VH_UNIT_KERNEL (one of the three units that carry the noise and density kernels). A kernel compiled for several units therefore becomes several independent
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
#if !defined(VH_UNIT) || !defined(VH_UNIT_AVX2) || !defined(VH_UNIT_SMALL_BATCH) || \
    !defined(VH_UNIT_KERNEL)
#error "compile library sources through a build unit (VH_UNIT, VH_UNIT_AVX2, VH_UNIT_SMALL_BATCH, VH_UNIT_KERNEL)"
#endif

// The kernel units by role. A kernel source that defines a function for some units only does so
// under one of these conditions, and the header that declares the function uses the same one, so a
// call from a unit that lacks the definition fails to compile rather than to link. (No include
// guard: the tests include the declaration headers once per unit, and these stay the same text.)
#define VH_PORTABLE_UNIT (VH_UNIT_KERNEL && !VH_UNIT_AVX2)
#define VH_AVX2_UNIT (VH_UNIT_KERNEL && VH_UNIT_AVX2 && !VH_UNIT_SMALL_BATCH)
#define VH_SMALL_BATCH_UNIT (VH_UNIT_KERNEL && VH_UNIT_SMALL_BATCH)
