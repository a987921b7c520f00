/*
 * Turns each entry point of the grid noise into one compile-time instance of a single generic
 * routine. A call picks a flag type and a trace object, and run_instance passes both with the
 * unchanged arguments to perlin_value_grid_generic, which adds its terms onto out. The dispatcher
 * chooses the flag type from the octave list and the grid's steps and counts, while the counting
 * entry takes it from the caller and reports whether this unit could run it. Unit macros decide
 * which entries exist, so the same source serves the portable, AVX2 and small-batch builds. No
 * state is kept between calls: everything lives in the arguments and a local trace.
 */
#include "noise/grid.hpp"

#include "noise/grid_impl.hpp"

namespace VH_UNIT::noise::grid {

namespace {

// Whether the AVX2 grids with variants take the cell tables rather than the four lattice-run
// instances. Measured slower there (the z tiles and distinct-y blocks win), so they do not.
constexpr bool use_cells_instance = false;

// Flags selects the evaluation strategy and Trace the path recording, both as template parameters,
// so counting and non-counting calls are separate instantiations of the same routine. out must
// hold x_count * y_count * z_count doubles, with y varying fastest: in a grid of x_count 2,
// y_count 3 and z_count 4, sample i = 1, j = 2, l = 1 lands at (1 * 4 + 1) * 3 + 2 = 17 of 24.
// Since terms are added, the caller zeroes out first when it wants the noise alone.
template <class Flags, class Trace>
void run_instance(const std::uint8_t* data, std::size_t octaves, double x, double y, double z,
                  double x_step, double y_step, double z_step, double coordinate_scale,
                  std::size_t x_count, std::size_t y_count, std::size_t z_count, double* out,
                  Trace& trace) {
  perlin_value_grid_generic<Flags>(data, octaves, x, y, z, x_step, y_step, z_step,
                                   coordinate_scale, x_count, y_count, z_count, out, trace);
}

}  // namespace

// Out-of-line form of the inline helper, callable without including grid_impl.hpp. Each of the
// three output arrays needs room for count entries. For example, base 10, step 0.5,
// coordinate_scale 2 and input_factor 0.5 take sample 3 to 11.5, then 23, then 11.5 again; origin
// 0.25 makes it 11.75 before it is split into integer and fraction.
void prepare_grid_axis(double base, double step, std::size_t count, double coordinate_scale,
                       double input_factor, double origin, std::int32_t* integers,
                       double* fractions, double* fades) noexcept {
  prepare_grid_axis_inline(base, step, count, coordinate_scale, input_factor, origin, integers,
                           fractions, fades);
}

// reject_zero adds a condition and never relaxes one: a NaN or infinity gives false with either
// setting, while a zero of either sign gives false only when it is set.
bool grid_fractions_safe(const double* fractions, std::size_t count, bool reject_zero) noexcept {
  return grid_fractions_safe_inline(fractions, count, reject_zero);
}

// Exposes the decision the dispatcher makes, through the same inline function, so the two cannot
// disagree. With coordinate_scale 1, y_step 0.5 and a top input factor of 4 the y product is 2, so
// the list is sparse; with z_step 0.25, an initial input factor of 1, y_count 16 and z_count 8 the
// z product is 0.25, so z tiles apply too and the result is sparse_z_tile.
GridInstance choose_grid_instance(const std::uint8_t* data, std::size_t octaves, double y_step,
                                  double z_step, double coordinate_scale, std::size_t y_count,
                                  std::size_t z_count) noexcept {
  return choose_grid_instance_inline(data, octaves, y_step, z_step, coordinate_scale, y_count,
                                     z_count);
}

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
// Both the portable and the AVX2 unit define this, each in its own VH_UNIT namespace, so the two
// builds can be linked together and compared.
void perlin_value_grid_impl(const std::uint8_t* data, std::size_t octaves, double x, double y,
                            double z, double x_step, double y_step, double z_step,
                            double coordinate_scale, std::size_t x_count, std::size_t y_count,
                            std::size_t z_count, double* out) noexcept {
  NoGridTrace trace;
  run_instance<PlainGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                          x_count, y_count, z_count, out, trace);
}
#endif

#if VH_AVX2_UNIT
void perlin_value_grid_dense(const std::uint8_t* data, std::size_t octaves, double x, double y,
                             double z, double x_step, double y_step, double z_step,
                             double coordinate_scale, std::size_t x_count, std::size_t y_count,
                             std::size_t z_count, double* out) noexcept {
  NoGridTrace trace;
  run_instance<DenseGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                          x_count, y_count, z_count, out, trace);
}

// The z-tile variants differ from their plain counterparts only in the flag type, so a caller may
// swap one for the other without changing arguments or the layout of out.
void perlin_value_grid_dense_z_tile(const std::uint8_t* data, std::size_t octaves, double x,
                                    double y, double z, double x_step, double y_step,
                                    double z_step, double coordinate_scale, std::size_t x_count,
                                    std::size_t y_count, std::size_t z_count,
                                    double* out) noexcept {
  NoGridTrace trace;
  run_instance<DenseZTileGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                               coordinate_scale, x_count, y_count, z_count, out, trace);
}

void perlin_value_grid_sparse(const std::uint8_t* data, std::size_t octaves, double x, double y,
                              double z, double x_step, double y_step, double z_step,
                              double coordinate_scale, std::size_t x_count, std::size_t y_count,
                              std::size_t z_count, double* out) noexcept {
  NoGridTrace trace;
  run_instance<SparseGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                           x_count, y_count, z_count, out, trace);
}

void perlin_value_grid_sparse_z_tile(const std::uint8_t* data, std::size_t octaves, double x,
                                     double y, double z, double x_step, double y_step,
                                     double z_step, double coordinate_scale, std::size_t x_count,
                                     std::size_t y_count, std::size_t z_count,
                                     double* out) noexcept {
  NoGridTrace trace;
  run_instance<SparseZTileGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                coordinate_scale, x_count, y_count, z_count, out, trace);
}

// Works below the grid level: it bypasses run_instance and adds a single octave from axes the
// caller has already prepared. Each axis brings three parallel arrays, integers, fractions and
// fades, which must come from the same slot and hold at least that axis's count of entries.
void perlin_mixed_y_octave(const std::uint8_t* permutation, const std::int32_t* integer_x,
                           const std::int32_t* integer_y, const std::int32_t* integer_z,
                           std::size_t x_count, std::size_t y_count, std::size_t z_count,
                           const double* fraction_x, const double* fraction_y,
                           const double* fraction_z, const double* smooth_x,
                           const double* smooth_y, const double* smooth_z, double* out,
                           double amplitude, double factor) noexcept {
  NoGridTrace trace;
  mixed_y_octave_inline(permutation, integer_x, integer_y, integer_z, x_count, y_count, z_count,
                        fraction_x, fraction_y, fraction_z, smooth_x, smooth_y, smooth_z, out,
                        amplitude, factor, trace);
}
#endif

#if VH_SMALL_BATCH_UNIT
// Takes no counts because only out[0] is touched. The steps still matter in one case: the sample
// is 0 * x_step + x, which is x for a finite step but NaN for an infinite one.
void perlin_value_grid_one_point(const std::uint8_t* data, std::size_t octaves, double x,
                                 double y, double z, double x_step, double y_step, double z_step,
                                 double coordinate_scale, double* out) noexcept {
  perlin_value_grid_one_point_inline(data, octaves, x, y, z, x_step, y_step, z_step,
                                     coordinate_scale, out);
}
#endif

#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
void perlin_value_grid_cells(const std::uint8_t* data, std::size_t octaves, double x, double y,
                             double z, double x_step, double y_step, double z_step,
                             double coordinate_scale, std::size_t x_count, std::size_t y_count,
                             std::size_t z_count, double* out) noexcept {
  NoGridTrace trace;
  run_instance<CellsGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                          x_count, y_count, z_count, out, trace);
}

void perlin_value_grid(bool variants, const std::uint8_t* data, std::size_t octaves, double x,
                       double y, double z, double x_step, double y_step, double z_step,
                       double coordinate_scale, std::size_t x_count, std::size_t y_count,
                       std::size_t z_count, double* out) noexcept {
  NoGridTrace trace;
#if VH_AVX2_UNIT
  {
    // The choice depends on the list's top and initial input factors, which an empty list does not
    // have, so octaves == 0 skips it and goes to the plain instance below.
    if (variants && octaves != 0) {
      // An ordinary if on a constant, so the cells branch is still compiled and type-checked while
      // it is switched off.
      if (use_cells_instance) {
        run_instance<CellsGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                coordinate_scale, x_count, y_count, z_count, out, trace);
        return;
      }
      switch (choose_grid_instance_inline(data, octaves, y_step, z_step, coordinate_scale,
                                          y_count, z_count)) {
        case GridInstance::sparse_z_tile:
          run_instance<SparseZTileGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                        coordinate_scale, x_count, y_count, z_count, out, trace);
          return;
        case GridInstance::sparse:
          run_instance<SparseGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                   coordinate_scale, x_count, y_count, z_count, out, trace);
          return;
        case GridInstance::dense_z_tile:
          run_instance<DenseZTileGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                       coordinate_scale, x_count, y_count, z_count, out, trace);
          return;
        // Covers dense, and makes every path through the switch return, so a variant call never
        // runs on into the plain instance and adds its terms to out twice.
        default:
          run_instance<DenseGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                  coordinate_scale, x_count, y_count, z_count, out, trace);
          return;
      }
    }
  }
#endif
  (void)variants;
#if VH_PORTABLE_UNIT
  // The portable unit's grids take the column tile where it serves, else the cell tables, on two
  // SSE2 lanes.
  run_instance<CellsGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                          x_count, y_count, z_count, out, trace);
#else
  // Reached in the AVX2 unit when variants is false or the octave list is empty.
  run_instance<PlainGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                          x_count, y_count, z_count, out, trace);
#endif
}
#endif

// Takes the instance as given and does not consult choose_grid_instance, so a test can force a
// form the dispatcher would not pick for that grid. Callers must check the result, because false
// means that out holds no new terms.
bool perlin_value_grid_counting(GridInstance instance, const std::uint8_t* data,
                                std::size_t octaves, double x, double y, double z, double x_step,
                                double y_step, double z_step, double coordinate_scale,
                                std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                double* out, GridPathCounts& counts) noexcept {
  // The counter holds a pointer to the caller's counts, so tallies accumulate over successive
  // calls until the caller resets them. It is marked maybe_unused because a unit with only the
  // one-point form never passes it on.
  [[maybe_unused]] GridCounter trace{&counts};
#if VH_PORTABLE_UNIT || VH_AVX2_UNIT
  if (instance == GridInstance::plain) {
    run_instance<PlainGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                            x_count, y_count, z_count, out, trace);
    return true;
  }
  if (instance == GridInstance::cells) {
    run_instance<CellsGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                            x_count, y_count, z_count, out, trace);
    return true;
  }
#endif
#if VH_SMALL_BATCH_UNIT
  if (instance == GridInstance::one_point) {
    // The one-point routine receives no counts and would fill only the first sample, so any other
    // shape is refused before out is touched; a 1 x 2 x 1 request returns false.
    if (x_count != 1 || y_count != 1 || z_count != 1) {
      return false;
    }
    perlin_value_grid_one_point_inline(data, octaves, x, y, z, x_step, y_step, z_step,
                                       coordinate_scale, out);
    return true;
  }
#endif
#if VH_AVX2_UNIT
  switch (instance) {
    case GridInstance::dense:
      run_instance<DenseGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                              x_count, y_count, z_count, out, trace);
      return true;
    case GridInstance::dense_z_tile:
      run_instance<DenseZTileGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                   coordinate_scale, x_count, y_count, z_count, out, trace);
      return true;
    case GridInstance::sparse:
      run_instance<SparseGrid>(data, octaves, x, y, z, x_step, y_step, z_step, coordinate_scale,
                               x_count, y_count, z_count, out, trace);
      return true;
    case GridInstance::sparse_z_tile:
      run_instance<SparseZTileGrid>(data, octaves, x, y, z, x_step, y_step, z_step,
                                    coordinate_scale, x_count, y_count, z_count, out, trace);
      return true;
    // Plain and cells have already returned above, so what arrives here is an instance this unit
    // does not build, such as one_point without the small-batch flag.
    default:
      break;
  }
#endif
  (void)instance;
  (void)data;
  (void)octaves;
  (void)x;
  (void)y;
  (void)z;
  (void)x_step;
  (void)y_step;
  (void)z_step;
  (void)coordinate_scale;
  (void)x_count;
  (void)y_count;
  (void)z_count;
  (void)out;
  // No instance has run on this path, so both out and counts are as the caller left them.
  return false;
}

}  // namespace VH_UNIT::noise::grid
