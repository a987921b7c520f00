/*
 * Turns the inline column bodies of batch_impl.hpp into callable functions of one build unit. The
 * two octave-list entries run the same sample loop and differ only in the observer they pass. The
 * normal-noise entries, namespaced or exported, share one body, which calls this unit's
 * perlin_value_batch once per list.
 */
#include "noise/batch.hpp"

#include "vornhalite/exports.hpp"
#include "noise/batch_impl.hpp"

namespace VH_UNIT::noise::batch {

void perlin_value_batch(const std::uint8_t* data, std::size_t octaves, double* out,
                        std::size_t count, double x, double y, double z, double y_step,
                        double coordinate_scale) noexcept {
  NoRowTrace trace;
  // A zero count or octave count returns before data is read and before count - 1 could wrap
  // around.
  perlin_value_batch_inline(data, octaves, out, count, x, y, z, y_step, coordinate_scale, trace);
}

void perlin_value_batch_counting_rows(const std::uint8_t* data, std::size_t octaves, double* out,
                                      std::size_t count, double x, double y, double z,
                                      double y_step, double coordinate_scale,
                                      BatchRowCounts& counts) noexcept {
  RowCounter trace{&counts};
  // The observer is only told of blocks taken, so the sums match the uncounted call. On four
  // lanes, 130 samples give 32 blocks and then 2 singles per present octave.
  perlin_value_batch_inline(data, octaves, out, count, x, y, z, y_step, coordinate_scale, trace);
}

void normal_noise_batch(const std::uint8_t* first, std::size_t first_count,
                        const std::uint8_t* second, std::size_t second_count,
                        double value_factor, double x, double y, double z, double y_step,
                        double* out, std::size_t count) noexcept {
  // The body zeroes out first, so earlier contents are lost, unlike the adding entries above.
  normal_noise_batch_inline(first, first_count, second, second_count, value_factor, x, y, z,
                            y_step, out, count);
}

}  // namespace VH_UNIT::noise::batch

#if VH_AVX2_UNIT
extern "C" void vornhalite_normal_noise_batch_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double y_step,
    std::size_t count, double* values) {
  // The exported signature ends in count, values; the body takes them the other way round.
  VH_UNIT::noise::batch::normal_noise_batch_inline(first, first_count, second, second_count,
                                                   value_factor, x, y, z, y_step, values, count);
}
#endif

#if VH_SMALL_BATCH_UNIT
// C linkage ignores the unit's namespace, so this build needs a symbol name of its own.
extern "C" void vornhalite_normal_noise_batch_small_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double y_step,
    std::size_t count, double* values) {
  VH_UNIT::noise::batch::normal_noise_batch_inline(first, first_count, second, second_count,
                                                   value_factor, x, y, z, y_step, values, count);
}
#endif
