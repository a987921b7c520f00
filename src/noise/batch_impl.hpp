#pragma once
// Inline bodies of the column batch (noise/batch.hpp) for the kernels of one build unit. The one
// generic sample loop below is instantiated per unit; the unit's options decide which block rows
// it has, the line builder is a template parameter, and the lane width follows the unit.
#include <cstddef>
#include <cstdint>

#include "backend/options.hpp"
#include "core/math.hpp"
#include "noise/batch.hpp"
#include "noise/gradients_impl.hpp"
#include "noise/lanes_impl.hpp"
#include "noise/octave_list.hpp"
#include "noise/scale.hpp"
#if VH_UNIT_AVX2
#include "noise/sampling_impl.hpp"
#endif

namespace VH_UNIT::noise::batch {

// Which rows this unit's sample loop has.
inline constexpr bool has_distinct_y_rows =
    backend::options::is_simd_backend && !backend::options::selected.small_batch;
inline constexpr bool has_wide_shared_rows =
    backend::options::is_simd_backend && backend::options::selected.small_batch;

template <std::size_t N>
struct SizeTag {
  static constexpr std::size_t value = N;
};

// Observers of the sample loop: the production instance records nothing.
struct NoRowTrace {
  void taken(BatchRow) {}
  void instance(bool) {}
};

struct RowCounter {
  BatchRowCounts* counts;
  void taken(BatchRow row) { ++counts->blocks[static_cast<std::size_t>(row)]; }
  void instance(bool paired) { ++(paired ? counts->paired_calls : counts->line_calls); }
};

// The state of one present octave over the column.
struct OctaveColumn {
  const std::uint8_t* permutation;
  double amplitude;
  double value_factor;
  double input_factor;
  std::int32_t x_hash;
  std::int32_t next_x_hash;
  std::int32_t integer_z;
  double fraction_x;
  double fraction_z;
  double smooth_x;
  double smooth_z;
  double origin_y;
  bool no_wrap_y;
  double lattice_step;
  // The column, shared by all octaves.
  double y;
  double y_step;
  double coordinate_scale;
};

// The y lattice values of a run of up to 16 consecutive samples [start, end).
inline constexpr std::size_t window_capacity = 16;
struct YWindow {
  alignas(32) std::int32_t integer[window_capacity];
  alignas(32) double fraction[window_capacity];
  alignas(32) double smooth[window_capacity];
  std::size_t start;
  std::size_t end;
};

// Sample i's y: sample_y = (f64)i * y_step + y, scaled = (sample_y * coordinate_scale) *
// input_factor, wrapped unless the column is known small, shifted by the origin, then floor,
// fraction and fade as in scalar::improved_noise. Indices are 32-bit integers, exact in a double.
template <class L>
inline void fill_y_lanes(const OctaveColumn& o, std::int32_t first, std::int32_t* integer,
                         double* fraction, double* smooth) {
  using F = typename L::F;
  const F sample_y =
      L::add(L::mul(L::to_f64(L::index(first)), L::set1(o.y_step)), L::set1(o.y));
  const F scaled =
      L::mul(L::mul(sample_y, L::set1(o.coordinate_scale)), L::set1(o.input_factor));
  const F wrapped = o.no_wrap_y ? scaled : lanes::wrap<L>(scaled);
  const F shifted = L::add(wrapped, L::set1(o.origin_y));
  const typename L::I cell = L::floor_i32(shifted);
  const F frac = L::sub(shifted, L::to_f64(cell));
  L::store_i32(integer, cell);
  L::store(fraction, frac);
  L::store(smooth, lanes::smoothstep<L>(frac));
}

// Makes the window hold samples [index, index + need); refills it from `index` when it does not.
inline void ensure_window(const OctaveColumn& o, YWindow& w, std::size_t index, std::size_t need,
                          std::size_t count) {
  if (index + need <= w.end) {
    return;
  }
  using L = lanes::For<window_capacity>;
  const std::size_t left = count - index;
  const std::size_t n = left < window_capacity ? left : window_capacity;
  for (std::size_t j = 0; j < n; j += L::width) {
    fill_y_lanes<L>(o, static_cast<std::int32_t>(index + j), w.integer + j, w.fraction + j,
                    w.smooth + j);
  }
  w.start = index;
  w.end = index + n;
}

inline bool same_cell(const std::int32_t* integer, std::size_t n) {
  bool same = true;
  for (std::size_t j = 1; j < n; ++j) {
    same &= integer[j] == integer[0];
  }
  return same;
}

// out[j] = out[j] + ((v[j] * amplitude) * value_factor), each product rounded on its own.
template <std::size_t N>
inline void add_terms(double* out, const double* v, double amplitude, double value_factor) {
  using L = lanes::For<N>;
  const typename L::F a = L::set1(amplitude);
  const typename L::F f = L::set1(value_factor);
  for (std::size_t j = 0; j < N; j += L::width) {
    L::store(out + j, L::add(L::load(out + j), L::mul(L::mul(L::load(v + j), a), f)));
  }
}

// The samples of one present octave. Paired selects the line builder.
template <bool Paired, class Trace>
inline void sample_octave(const OctaveColumn& o, double* out, std::size_t count, Trace& trace) {
  using gradients::GradientLine;
  gradients::CornerBases bases;
  if constexpr (Paired) {
    bases = gradients::corner_bases_inline(o.fraction_x, o.fraction_z);
  }
  // The cell cache: the line of cell (x, previous_integer_y, z), empty at the start.
  bool has_line = false;
  std::int32_t previous_integer_y = 0;
  GradientLine line;
  auto line_for = [&](std::int32_t integer_y) {
    if (!has_line || integer_y != previous_integer_y) {
      const gradients::GradientCell cell = gradients::init_cell_inline(
          o.permutation, o.x_hash, o.next_x_hash, integer_y, o.integer_z);
      if constexpr (Paired) {
        line = gradients::line_paired_inline(cell, bases);
      } else {
        line = gradients::line_inline(cell, o.fraction_x, o.fraction_z);
      }
      previous_integer_y = integer_y;
      has_line = true;
    }
  };
  // A block of N samples in one cell.
  auto shared = [&](const YWindow& w, std::size_t index, auto n_tag) {
    constexpr std::size_t N = decltype(n_tag)::value;
    const std::size_t at = index - w.start;
    line_for(w.integer[at]);
    alignas(32) double values[N];
    gradients::sample_smoothed_n_inline<N>(line, w.fraction + at, o.smooth_x, w.smooth + at,
                                           o.smooth_z, values);
    add_terms<N>(out + index, values, o.amplitude, o.value_factor);
  };

  YWindow w;
  w.start = 0;
  w.end = 0;
  std::size_t index = 0;
  while (index < count) {
    if constexpr (has_distinct_y_rows) {
#if VH_UNIT_AVX2
      auto distinct = [&](auto n_tag) {
        constexpr std::size_t N = decltype(n_tag)::value;
        ensure_window(o, w, index, N, count);
        const std::size_t at = index - w.start;
        alignas(32) double values[N];
        sampling::sample_distinct_y_inline<N>(o.permutation, o.x_hash, o.next_x_hash,
                                              w.integer + at, o.integer_z, o.fraction_x,
                                              w.fraction + at, o.fraction_z, o.smooth_x,
                                              w.smooth + at, o.smooth_z, values);
        add_terms<N>(out + index, values, o.amplitude, o.value_factor);
      };
      if (o.lattice_step >= 1.0) {
        if (index + 8 <= count) {
          distinct(SizeTag<8>{});
          trace.taken(BatchRow::distinct_y8);
          index += 8;
          continue;
        }
        if (index + 4 <= count) {
          distinct(SizeTag<4>{});
          trace.taken(BatchRow::distinct_y4);
          index += 4;
          continue;
        }
      }
#endif
    }
    if constexpr (has_wide_shared_rows) {
      if (index + 16 <= count && o.lattice_step < 0.25) {
        ensure_window(o, w, index, 16, count);
        if (same_cell(w.integer + (index - w.start), 16)) {
          shared(w, index, SizeTag<16>{});
          trace.taken(BatchRow::shared16);
          index += 16;
          continue;
        }
      }
      if (index + 8 <= count && o.lattice_step < 0.5) {
        ensure_window(o, w, index, 8, count);
        if (same_cell(w.integer + (index - w.start), 8)) {
          shared(w, index, SizeTag<8>{});
          trace.taken(BatchRow::shared8);
          index += 8;
          continue;
        }
      }
    }
    if (index + 4 <= count && o.lattice_step < 1.0) {
      ensure_window(o, w, index, 4, count);
      if (same_cell(w.integer + (index - w.start), 4)) {
        shared(w, index, SizeTag<4>{});
        trace.taken(BatchRow::shared4);
        index += 4;
        continue;
      }
      // The block straddles a cell boundary: its first sample goes alone (below), and the next
      // attempt starts one sample later.
    }
    ensure_window(o, w, index, 1, count);
    const std::size_t at = index - w.start;
    line_for(w.integer[at]);
    const double v = gradients::sample_smoothed_inline(line, w.fraction[at], o.smooth_x,
                                                       w.smooth[at], o.smooth_z);
    out[index] = out[index] + ((v * o.amplitude) * o.value_factor);
    trace.taken(BatchRow::single);
    ++index;
  }
}

template <bool Paired, class Trace>
inline void perlin_value_batch_impl(const std::uint8_t* data, std::size_t octaves, double* out,
                                    std::size_t count, double x, double y, double z,
                                    double y_step, double coordinate_scale, Trace& trace) {
  using core::math::read_f64;
  using core::math::wrap;
  const double x_cs = x * coordinate_scale;
  const double z_cs = z * coordinate_scale;
  const double y_cs = y * coordinate_scale;
  const double y_last_cs = (static_cast<double>(count - 1) * y_step + y) * coordinate_scale;
  const double y_step_cs = y_step * coordinate_scale;
  double value_factor = octave_list::initial_value_factor(data);
  double input_factor = octave_list::initial_input_factor(data);
  for (std::size_t k = 0; k < octaves; ++k) {
    if (octave_list::active(data, octaves, k)) {
      OctaveColumn o;
      o.permutation = octave_list::permutation(data, octaves, k);
      o.amplitude = read_f64(octave_list::amplitude(data, k));
      const std::uint8_t* origin = octave_list::origin(data, octaves, k);
      o.value_factor = value_factor;
      o.input_factor = input_factor;
      const double shifted_x = wrap(x_cs * input_factor) + read_f64(origin);
      const double shifted_z = wrap(z_cs * input_factor) + read_f64(origin + 16);
      const std::int32_t integer_x = core::math::floor_int(shifted_x);
      o.integer_z = core::math::floor_int(shifted_z);
      o.fraction_x = shifted_x - static_cast<double>(integer_x);
      o.fraction_z = shifted_z - static_cast<double>(o.integer_z);
      o.smooth_x = core::math::smoothstep(o.fraction_x);
      o.smooth_z = core::math::smoothstep(o.fraction_z);
      const std::uint32_t ux = static_cast<std::uint32_t>(integer_x);
      o.x_hash = static_cast<std::int32_t>(core::math::permutation_value(o.permutation, ux));
      o.next_x_hash =
          static_cast<std::int32_t>(core::math::permutation_value(o.permutation, ux + 1u));
      o.origin_y = read_f64(origin + 8);
      const double first_y_scaled = y_cs * input_factor;
      const double last_y_scaled = y_last_cs * input_factor;
      // Finite and below 2^24 at both ends (NaN fails the comparisons): the samples lie between
      // them, and wrap leaves all such values unchanged but 2^24 - 2^-29.
      o.no_wrap_y = __builtin_fabs(first_y_scaled) < 16777216.0 &&
                    __builtin_fabs(last_y_scaled) < 16777216.0;
      o.lattice_step = __builtin_fabs(y_step_cs * input_factor);
      o.y = y;
      o.y_step = y_step;
      o.coordinate_scale = coordinate_scale;
      sample_octave<Paired>(o, out, count, trace);
    }
    value_factor = value_factor * 0.5;
    input_factor = input_factor * 2.0;
  }
}

template <class Trace>
inline void perlin_value_batch_inline(const std::uint8_t* data, std::size_t octaves, double* out,
                                      std::size_t count, double x, double y, double z,
                                      double y_step, double coordinate_scale, Trace& trace) {
  if (count == 0 || octaves == 0) {
    return;
  }
  // Steps of two or more put nearly every sample of the fine octaves in a cell of its own, so
  // lines are built branch-free there; the lines of both builders are identical.
  if (__builtin_fabs(y_step) >= 2.0) {
    trace.instance(true);
    perlin_value_batch_impl<true>(data, octaves, out, count, x, y, z, y_step, coordinate_scale,
                                  trace);
  } else {
    trace.instance(false);
    perlin_value_batch_impl<false>(data, octaves, out, count, x, y, z, y_step, coordinate_scale,
                                   trace);
  }
}

inline void normal_noise_batch_inline(const std::uint8_t* first, std::size_t first_count,
                                      const std::uint8_t* second, std::size_t second_count,
                                      double value_factor, double x, double y, double z,
                                      double y_step, double* out, std::size_t count) {
  __builtin_memset(out, 0, sizeof(double) * count);
  perlin_value_batch(first, first_count, out, count, x, y, z, y_step, 1.0);
  perlin_value_batch(second, second_count, out, count, x, y, z, y_step,
                     vornhalite::noise::second_coordinate_scale);
  scale::scale_f64_values(out, count, value_factor);
}

}  // namespace VH_UNIT::noise::batch
