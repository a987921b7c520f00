// The slice and lattice instances of the density loop (portable and AVX2 units): the column form
// of normal noise, the policies, the lane layout of a W x W x H lattice with its noise opcodes,
// the per-thread lattice lane stack, the wrappers and the plain AVX2 exports.
#include "density/slice.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/options.hpp"
#include "backend/dispatch.hpp"
#include "density/interpreter_impl.hpp"
#include "density/lane_columns.hpp"
#include "density/math.hpp"
#include "density/noise.hpp"
#include "density/opcodes.hpp"
#include "vornhalite/exports.hpp"
#include "noise/blended.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"
#include "noise/types.hpp"
#if !VH_UNIT_AVX2
#include "jni/buffers.hpp"
#endif

namespace VH_UNIT::density::noise {

bool slice_grid_scale(double y_scale) noexcept {
  const std::uint64_t magnitude = math::bits_of(y_scale) & 0x7FFFFFFFFFFFFFFFull;
  if (magnitude == 0) return true;
  if ((magnitude & 0x000FFFFFFFFFFFFFull) != 0) return false;
  const std::uint64_t exponent = magnitude >> 52;
  return exponent >= 1023 - 64 && exponent <= 1023 + 64;
}

void density_normal_noise_slice(const DensityNoise& noise, std::int32_t x, std::int32_t y,
                                std::int32_t z, std::int32_t step, double* values,
                                std::size_t count, double xz_scale, double y_scale) noexcept {
  if (slice_grid_scale(y_scale)) {
    // For these scales y y_scale + i (step y_scale) is exactly (y + i step) y_scale.
    density_normal_noise_grid(noise.first, noise.first_octaves, noise.second,
                              noise.second_octaves, noise.factor,
                              static_cast<double>(x) * xz_scale, static_cast<double>(y) * y_scale,
                              static_cast<double>(z) * xz_scale, xz_scale,
                              static_cast<double>(step) * y_scale, 1, count, values, count);
    return;
  }
  const double k = vornhalite::noise::second_coordinate_scale;
  const double a = static_cast<double>(x) * xz_scale;
  const double b = static_cast<double>(z) * xz_scale;
  std::int64_t yi = y;
  for (std::size_t i = 0; i < count; ++i) {
    const double yy = static_cast<double>(yi) * y_scale;
    const double p1 = VH_UNIT::noise::scalar::perlin_value(noise.first, noise.first_octaves, a, yy, b);
    const double p2 = VH_UNIT::noise::scalar::perlin_value(noise.second, noise.second_octaves,
                                                           a * k, yy * k, b * k);
    values[i] = (p2 + p1) * noise.factor;
    yi += step;
  }
}

}  // namespace VH_UNIT::density::noise

namespace VH_UNIT::density::interpreter {
namespace {

constexpr bool avx2_unit = backend::options::is_simd_backend;
constexpr std::size_t lattice_capacity = 1280;

// The lattice lane stack of this unit and thread: 64 rows of 1280 lanes. Never cleared; a run
// reads only lanes 0 .. count - 1 of rows it wrote itself.
template <std::size_t Lanes>
struct LatticeStack {
  double values[vornhalite::density::stack_slots][Lanes];
};

thread_local LatticeStack<lattice_capacity> lattice_stack;

template <std::size_t Lanes, bool Shared>
struct SlicePolicy {
  static constexpr std::size_t lanes = Lanes;
  static constexpr bool accepts(std::uint8_t op) {
    return vornhalite::density::interpreter::accepts_lanes(op) &&
           op != static_cast<std::uint8_t>(vornhalite::density::DensityOpcode::op_interpolated);
  }
  // The AVX2 builds fail on an executed non-finite literal; nothing evaluates the request again.
  static constexpr LiteralRule literals = avx2_unit ? LiteralRule::fail : LiteralRule::accept;
  static constexpr bool fuse_constant = false;
  static constexpr bool fold_literals = true;
  static constexpr bool constant_splines = true;
  static constexpr bool constant_outside = avx2_unit;
  static constexpr bool four_lane_children = avx2_unit;
  static constexpr bool shared_stack = Shared;
};

// The lanes of a lattice; a slice is the lattice of width 1 (its step_xz is never used).
template <std::size_t Lanes>
struct LatticePoints : lane_columns::NoOptionalInputsOrCaches {
  std::int32_t x;
  std::int32_t y;
  std::int32_t z;
  std::int32_t step_xz;
  std::int32_t step_y;
  std::size_t w;  // width (x and z)
  std::size_t h;  // height (y)
  std::size_t lanes;
  double* output;
  const double* inputs;
  std::size_t input_length;

  double (*lane_stack())[Lanes] { return lattice_stack.values; }

  template <class State>
  bool start(const std::uint8_t*, std::size_t, State&) {
    return true;
  }
  std::size_t total() const { return lanes; }
  static constexpr bool allows_trailing_bytes() { return false; }

  void finish(const double* slot) const {
    __builtin_memcpy(output, slot, lanes * sizeof(double));
  }

  double xv(std::size_t xi) const {
    return static_cast<double>(xi) * static_cast<double>(step_xz) + static_cast<double>(x);
  }
  double yv(std::size_t yi) const {
    return static_cast<double>(yi) * static_cast<double>(step_y) + static_cast<double>(y);
  }
  double zv(std::size_t zi) const {
    return static_cast<double>(zi) * static_cast<double>(step_xz) + static_cast<double>(z);
  }

  double lane_y(std::size_t i) const { return yv(i % h); }

  // Never called: op_interpolated fails before it is formed.
  static void fractions(std::size_t, double& fx, double& fy, double& fz) {
    fx = 0.0;
    fy = 0.0;
    fz = 0.0;
  }

  void grid(const noise::DensityNoise& ref, double gx, double gy, double gz, double xz_step,
            double y_step, double* slot) const {
    noise::density_normal_noise_grid(ref.first, ref.first_octaves, ref.second, ref.second_octaves,
                                     ref.factor, gx, gy, gz, xz_step, y_step, w, h, slot, lanes);
  }

  void noise(const noise::DensityNoise& ref, double xz_scale, double y_scale, double* slot) const {
    if (w == 1) {
      noise::density_normal_noise_slice(ref, x, y, z, step_y, slot, lanes, xz_scale, y_scale);
      return;
    }
    grid(ref, static_cast<double>(x) * xz_scale, static_cast<double>(y) * y_scale,
         static_cast<double>(z) * xz_scale, xz_scale * static_cast<double>(step_xz),
         y_scale * static_cast<double>(step_y), slot);
  }

  void shift_noise(std::uint8_t kind, const noise::DensityNoise& ref, double* slot) const {
    if (kind == 2) {
      lane_columns::shift_noise_columns(
          ref, w, h, [this](std::size_t xi) { return xv(xi); },
          [this](std::size_t zi) { return zv(zi); }, slot);
      return;
    }
    if (w == 1) {
      if (kind == 0) {
        noise::density_normal_noise_slice(ref, x, y, z, step_y, slot, lanes, 0.25, 0.25);
      } else {
        noise::density_normal_noise_slice(ref, x, 0, z, step_y, slot, lanes, 0.25, 0.0);
      }
    } else {
      const double gx = static_cast<double>(x) * 0.25;
      const double gz = static_cast<double>(z) * 0.25;
      const double xz_step = static_cast<double>(step_xz) * 0.25;
      if (kind == 0) {
        grid(ref, gx, static_cast<double>(y) * 0.25, gz, xz_step,
             static_cast<double>(step_y) * 0.25, slot);
      } else {
        grid(ref, gx, 0.0, gz, xz_step, 0.0, slot);
      }
    }
    for (std::size_t i = 0; i < lanes; ++i) slot[i] = slot[i] * 4.0;
  }

  void shifted_noise(bool height_independent, const noise::DensityNoise& ref, double xz_scale,
                     double y_scale, double* sx, double* sy, double* sz) const {
    const std::size_t rows = height_independent ? 1 : h;
    for (std::size_t xi = 0; xi < w; ++xi) {
      const double xs = xv(xi) * xz_scale;
      for (std::size_t zi = 0; zi < w; ++zi) {
        const double zs = zv(zi) * xz_scale;
        const std::size_t column = (xi * w + zi) * h;
        for (std::size_t yi = 0; yi < rows; ++yi) {
          const std::size_t l = column + yi;
          const double px = sx[l] + xs;
          const double py = yv(yi) * y_scale + sy[l];
          const double pz = sz[l] + zs;
          sx[l] = noise::sample_density_noise(ref, px, py, pz);
        }
        if (height_independent) {
          for (std::size_t yi = 1; yi < h; ++yi) sx[column + yi] = sx[column];
        }
      }
    }
  }

  void rarity_noise(std::uint8_t kind, const noise::DensityNoise& ref, double* slot) const {
    lane_columns::rarity_noise_columns(
        kind, ref, w, h, [this](std::size_t xi) { return xv(xi); },
        [this](std::size_t yi) { return yv(yi); }, [this](std::size_t zi) { return zv(zi); },
        slot);
  }

  void blended_noise(const std::uint8_t* min, const std::uint8_t* max, const std::uint8_t* main,
                     const vornhalite::noise::types::BlendedNoiseConfig& config,
                     double* slot) const {
#if VH_UNIT_AVX2
    // The unit's grid instance of the driver (the AVX2 octave sums; the same values as the
    // plain density instance).
    VH_UNIT::noise::blended::blended_noise_grid_variants(min, max, main, &config, x, y, z,
                                                         step_xz, step_y, step_xz, w, h, w, slot,
                                                         lanes);
#else
    backend::dispatch::blended_grid_into(min, max, main, &config, x, y, z, step_xz, step_y,
                                         step_xz, w, h, w, slot, lanes);
#endif
  }

  // Channel `slot` of the inputs, already in lane order: one block copy.
  bool input(std::uint32_t slot, double* destination) const {
    if (slot >= input_length / lanes) return false;
    __builtin_memcpy(destination, inputs + static_cast<std::size_t>(slot) * lanes,
                     lanes * sizeof(double));
    return true;
  }
};

// Whether first + (n - 1) step, in 64 bits, stays in the int range.
bool end_in_range(std::int32_t first, std::size_t n, std::int32_t step) {
  const std::int64_t last =
      std::int64_t{first} + static_cast<std::int64_t>(n - 1) * std::int64_t{step};
  return last >= INT32_MIN && last <= INT32_MAX;
}

template <std::size_t Lanes, bool Shared>
bool run(const std::uint8_t* program, std::size_t program_length, std::int32_t x, std::int32_t y,
         std::int32_t z, std::size_t width, std::size_t height, std::int32_t step_xz,
         std::int32_t step_y, const double* inputs, std::size_t input_length, double* output) {
  LatticePoints<Lanes> points;
  points.x = x;
  points.y = y;
  points.z = z;
  points.step_xz = step_xz;
  points.step_y = step_y;
  points.w = width;
  points.h = height;
  points.lanes = width * width * height;
  points.output = output;
  points.inputs = inputs;
  points.input_length = inputs == nullptr ? 0 : input_length;
  return evaluate_density_grid<SlicePolicy<Lanes, Shared>>(program, program_length, points) ==
         Outcome::success;
}

}  // namespace

// Each instance is a function of its own, so only the chosen lane stack is ever on the stack.
__attribute__((noinline)) bool evaluate_slice_lanes_64(
    const std::uint8_t* program, std::size_t program_length, std::int32_t x, std::int32_t y,
    std::int32_t z, std::int32_t step, std::size_t count, const double* inputs,
    std::size_t input_length, double* output) noexcept {
  if (count == 0 || count > 64 || !end_in_range(y, count, step)) return false;
  return run<64, false>(program, program_length, x, y, z, 1, count, 1, step, inputs, input_length,
                        output);
}

__attribute__((noinline)) bool evaluate_slice_lanes_256(
    const std::uint8_t* program, std::size_t program_length, std::int32_t x, std::int32_t y,
    std::int32_t z, std::int32_t step, std::size_t count, const double* inputs,
    std::size_t input_length, double* output) noexcept {
  if (count == 0 || count > 256 || !end_in_range(y, count, step)) return false;
  return run<256, false>(program, program_length, x, y, z, 1, count, 1, step, inputs,
                         input_length, output);
}

bool evaluate_density_slice(const std::uint8_t* program, std::size_t program_length,
                            std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                            std::size_t count, const double* inputs, std::size_t input_length,
                            double* output) noexcept {
  if (count <= 64) {
    return evaluate_slice_lanes_64(program, program_length, x, y, z, step, count, inputs,
                                   input_length, output);
  }
  return evaluate_slice_lanes_256(program, program_length, x, y, z, step, count, inputs,
                                  input_length, output);
}

__attribute__((noinline)) bool evaluate_density_lattice(
    const std::uint8_t* program, std::size_t program_length, std::int32_t x, std::int32_t y,
    std::int32_t z, std::size_t width, std::size_t height, std::int32_t step_xz,
    std::int32_t step_y, std::size_t count, const double* inputs, std::size_t input_length,
    double* output) noexcept {
  // Each factor is bounded first, so the product cannot wrap.
  if (width == 0 || height == 0 || width > lattice_capacity || height > lattice_capacity ||
      width * width * height > lattice_capacity || count != width * width * height) {
    return false;
  }
  if (!end_in_range(x, width, step_xz) || !end_in_range(z, width, step_xz) ||
      !end_in_range(y, height, step_y)) {
    return false;
  }
  return run<lattice_capacity, true>(program, program_length, x, y, z, width, height, step_xz,
                                     step_y, inputs, input_length, output);
}

}  // namespace VH_UNIT::density::interpreter

#if VH_PORTABLE_UNIT
namespace VH_UNIT::density::program {

bool evaluate_density_slice(const std::uint8_t* program, std::size_t program_length,
                            std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t step,
                            std::size_t count, const double* inputs,
                            std::size_t input_length) noexcept {
  return interpreter::evaluate_density_slice(program, program_length, x, y, z, step, count, inputs,
                                             input_length, jni::density_output().values);
}

bool evaluate_density_lattice(const std::uint8_t* program, std::size_t program_length,
                              std::int32_t x, std::int32_t y, std::int32_t z, std::size_t width,
                              std::size_t height, std::int32_t step_xz, std::int32_t step_y,
                              std::size_t count, const double* inputs,
                              std::size_t input_length) noexcept {
  return interpreter::evaluate_density_lattice(program, program_length, x, y, z, width, height,
                                               step_xz, step_y, count, inputs, input_length,
                                               jni::density_output().values);
}

}  // namespace VH_UNIT::density::program
#endif

#if VH_AVX2_UNIT
// The AVX2 slice and lattice: 1 when the values were written to output in lane order (point
// index; grid output order), 0 otherwise with output untouched. They fail, without any second
// evaluation, on a program that executes a non-finite literal. The slice refuses a count outside
// 1 .. 256; the lattice refuses a width or height of 0 and a count above 1280; both refuse
// coordinates whose last point leaves the int range. May be called only where
// vornhalite_has_avx2() is nonzero.
extern "C" int vornhalite_density_slice_avx2(const std::uint8_t* program,
                                             std::size_t program_length, std::int32_t x,
                                             std::int32_t y, std::int32_t z, std::int32_t step,
                                             std::size_t count, const double* inputs,
                                             std::size_t input_length, double* output) {
  // A count of 0 would divide by zero in op_input and one above 256 would run past the lane
  // stack: both are refused with the rest of the request's shape.
  return VH_UNIT::density::interpreter::evaluate_density_slice(
             program, program_length, x, y, z, step, count, inputs, input_length, output)
             ? 1
             : 0;
}

extern "C" int vornhalite_density_lattice_avx2(const std::uint8_t* program,
                                               std::size_t program_length, std::int32_t x,
                                               std::int32_t y, std::int32_t z, std::size_t width,
                                               std::size_t height, std::int32_t step_xz,
                                               std::int32_t step_y, const double* inputs,
                                               std::size_t input_length, double* output) {
  // The count is formed here; a width or height of 0 or a product above 1280 is refused before
  // it is formed, so it cannot wrap.
  using VH_UNIT::density::interpreter::evaluate_density_lattice;
  if (width == 0 || height == 0 || width > 1280 || height > 1280) return 0;
  return evaluate_density_lattice(program, program_length, x, y, z, width, height, step_xz,
                                  step_y, width * width * height, inputs, input_length, output)
             ? 1
             : 0;
}
#endif
