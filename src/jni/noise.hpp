// The column noise entry point's kernel choice, for tests. Defined in the portable unit only (the
// entry points live there). No include guard: tests include this file once per unit.
#include "backend/kernels.hpp"
#include "backend/unit.hpp"

#if VH_PORTABLE_UNIT
namespace VH_UNIT::jni::noise {

// The column kernel PerlinNativeSampler.sample0 runs for `y_step` on this processor.
vornhalite::backend::dispatch::ColumnKernel column_kernel(double y_step) noexcept;

}  // namespace VH_UNIT::jni::noise
#endif
