#include "noise/scale_f32.hpp"

#include "backend/unit.hpp"
#include "noise/lanes_impl.hpp"

namespace VH_UNIT::noise::scale {
namespace {

// values[i] *= factor for the whole groups of L's f32 width from i on.
template <class L>
inline void scale_groups(float* values, std::size_t& i, std::size_t count, float factor) {
  const typename L::F32 f = L::set1_f32(factor);
  for (; i + L::width_f32 <= count; i += L::width_f32) {
    L::store_f32(values + i, L::mul(L::load_f32(values + i), f));
  }
}

}  // namespace

// Every element is one independent product, so the vector widths give the same bits as the scalar
// tail.
void scale_f32_values(float* values, std::size_t count, float factor) noexcept {
  std::size_t i = 0;
  scale_groups<lanes::WideF32>(values, i, count, factor);
  scale_groups<lanes::Sse2>(values, i, count, factor);
  scale_groups<lanes::Scalar>(values, i, count, factor);
}

}  // namespace VH_UNIT::noise::scale
