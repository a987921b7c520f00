// Compiled, not run: each unit sees only the functions it defines. The plain build calls every
// instance where it exists and must compile; with WRONG_UNIT it also calls one instance from a unit
// that does not define it, which must not compile (the declaration is missing, not the definition).
#include "support/units.hpp"

void calls(const std::uint8_t* data, double* out) {
  vornhalite_native::noise::grid::perlin_value_grid_impl(data, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, out);
  vornhalite_avx2::noise::grid::perlin_value_grid_dense(data, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, out);
  vornhalite_avx2_small::noise::grid::perlin_value_grid_one_point(data, 1, 0, 0, 0, 1, 1, 1, 1, out);
#if WRONG_UNIT == 1
  vornhalite_native::noise::grid::perlin_value_grid_dense(data, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, out);
#elif WRONG_UNIT == 2
  vornhalite_avx2_small::noise::grid::perlin_value_grid_impl(data, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, out);
#elif WRONG_UNIT == 3
  std::int8_t materials[1];
  vornhalite_native::aquifer::cell::fill_aquifer_materials_avx2(out, materials, 1);
#endif
}
