// The single-point instances of the density loop: one lane, every opcode, the caller's memo and
// inputs. The portable unit calls the noise core's portable grid (or the AVX2 grid export, after
// the capability test) for the running-sum noise opcodes; the small-batch AVX2 unit goes through
// its own one-sample grid, and folds a literal into a directly following op_add or op_mul.
#include "density/interpreter.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/dispatch.hpp"
#include "backend/options.hpp"
#include "density/interpreter_impl.hpp"
#include "density/math.hpp"
#include "density/noise.hpp"
#include "noise/blended.hpp"
#include "vornhalite/exports.hpp"
#include "noise/grid.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"
#include "noise/types.hpp"

namespace VH_UNIT::density::interpreter {
namespace {

// Non-finite literals are accepted here, so a run ends only in success or failure and never in
// declined. That is why the entry function can reduce the outcome to a bool without losing a case.
struct SinglePointPolicy {
  static constexpr std::size_t lanes = 1;
  static constexpr bool accepts(std::uint8_t op) {
    return vornhalite::density::interpreter::accepts_all(op);
  }
  static constexpr LiteralRule literals = LiteralRule::accept;
  // Takes effect only while fold_literals is false, because the loop tests folding first. With 2.0
  // on top of the stack, the bytes for op_constant 3.0 and op_mul turn the top into 6.0 in one
  // step and advance by 10 bytes, without pushing a row.
  static constexpr bool fuse_constant = backend::options::is_simd_backend;
  static constexpr bool fold_literals = false;
  static constexpr bool constant_splines = true;
};

// The running-sum normal noise of one sample (first list, then second list into one value, then
// the factor).
void running_noise(const noise::DensityNoise& ref, double x, double y, double z, double x_step,
                   double y_step, double* destination) {
#if VH_UNIT_SMALL_BATCH
  noise::density_normal_noise_grid(ref.first, ref.first_octaves, ref.second, ref.second_octaves,
                                   ref.factor, x, y, z, x_step, y_step, destination);
#else
  backend::dispatch::density_point_noise(ref.first, ref.first_octaves, ref.second,
                                         ref.second_octaves, ref.factor, x, y, z, x_step, y_step,
                                         destination);
#endif
}

// Everything the loop asks about one block position. The scaled coordinates are formed once per
// run, and their grouping is part of the result: (x * 0.25) * k can round differently from x *
// (0.25 * k).
struct SinglePoint {
  double x;
  double y;
  double z;
  double x4;   // x * 0.25
  double y4;   // y * 0.25
  double z4;   // z * 0.25
  double x4k;  // (x * 0.25) * k
  double z4k;  // (z * 0.25) * k
  std::int32_t block_x;
  std::int32_t block_y;
  std::int32_t block_z;
  double* output;
  const double* inputs;
  std::size_t input_length;
  double* cache_values;
  std::uint8_t* cache_ready;
  std::size_t slots;

  template <class State>
  bool start(const std::uint8_t*, std::size_t, State&) {
    return true;
  }
  static constexpr std::size_t total() { return 1; }
  // Bodies of cached calls may lie behind op_end, where only op_cached_call can lead. Without
  // slots each such call fails its range check, so then op_end has to be the last byte.
  bool allows_trailing_bytes() const { return slots > 0; }
  void finish(const double* slot) { *output = slot[0]; }

  double lane_y(std::size_t) const { return y; }
  // With all fractions 0, op_interpolated returns its first corner when the corner differences are
  // finite. The lerps are still computed, so an infinite difference times 0 gives NaN.
  void fractions(std::size_t, double& fx, double& fy, double& fz) const {
    fx = 0.0;
    fy = 0.0;
    fz = 0.0;
  }

  void noise(const noise::DensityNoise& ref, double xz_scale, double y_scale, double* slot) {
    running_noise(ref, x * xz_scale, y * y_scale, z * xz_scale, xz_scale, y_scale, slot);
  }

  // Kind 2 evaluates the two octave lists itself, with z in the first coordinate, x in the second
  // and 0 in the third; only the second list gets the k-scaled pair. Kind 0 samples at the real
  // height and the remaining kind at height 0. The loop has already rejected kinds above 2.
  void shift_noise(std::uint8_t kind, const noise::DensityNoise& ref, double* slot) {
    if (kind == 2) {
      const double p1 =
          VH_UNIT::noise::scalar::perlin_value(ref.first, ref.first_octaves, z4, x4, 0.0);
      const double p2 =
          VH_UNIT::noise::scalar::perlin_value(ref.second, ref.second_octaves, z4k, x4k, 0.0);
      slot[0] = (ref.factor * (p2 + p1)) * 4.0;
      return;
    }
    double value;
    if (kind == 0) {
      running_noise(ref, x4, y4, z4, 0.25, 0.25, &value);
    } else {
      running_noise(ref, x4, 0.0, z4, 0.25, 0.0, &value);
    }
    slot[0] = value * 4.0;
  }

  // The flag for height independence is ignored: one sample has no rows to share, so y is computed
  // in full. All three offsets are read before sx[0] is overwritten, and the result must land in
  // sx because the loop then drops the two rows above it.
  void shifted_noise(bool, const noise::DensityNoise& ref, double xz_scale, double y_scale,
                     double* sx, const double* sy, const double* sz) {
    const double px = xz_scale * x + sx[0];
    const double py = y_scale * y + sy[0];
    const double pz = xz_scale * z + sz[0];
    sx[0] = noise::sample_density_noise(ref, px, py, pz);
  }

  // The slot is input and output at once: its old value selects r, the position is divided by r,
  // and the absolute noise value is multiplied by r.
  void rarity_noise(std::uint8_t kind, const noise::DensityNoise& ref, double* slot) {
    const double r = math::density_rarity(kind, slot[0]);
    const double v = noise::sample_density_noise(ref, x / r, y / r, z / r);
    slot[0] = math::density_abs(v) * r;
  }

  void blended_noise(const std::uint8_t* min, const std::uint8_t* max, const std::uint8_t* main,
                     const vornhalite::noise::types::BlendedNoiseConfig& config, double* slot) {
#if VH_UNIT_SMALL_BATCH
    VH_UNIT::noise::blended::blended_noise_point(min, max, main, &config, block_x, block_y,
                                                 block_z, slot);
#else
    backend::dispatch::density_point_blended(min, max, main, &config, block_x, block_y, block_z,
                                             slot);
#endif
  }

  bool input(std::uint32_t slot, double* destination) const {
    if (slot >= input_length) {
      return false;
    }
    destination[0] = inputs[slot];
    return true;
  }

  // Inputs are read as value and flag pairs, so an odd last element belongs to no pair: with 5
  // inputs, slots 0 and 1 pass and slot 1 reads elements 2 and 3.
  bool optional_input_in_range(std::uint32_t slot) const { return slot < input_length / 2; }
  // Present only when the flag is exactly 1.0.
  bool optional_input(std::uint32_t slot, double& value) const {
    // Widened before doubling, so that 2 * s is not computed in 32 bits. The index is not checked
    // here; the loop calls optional_input_in_range first.
    const std::size_t s = static_cast<std::size_t>(slot);
    if (inputs[2 * s + 1] == 1.0) {
      value = inputs[2 * s];
      return true;
    }
    return false;
  }

  bool cache_slot_in_range(std::uint32_t slot) const { return slot < slots; }
  // Only the flag value 1 counts as ready, so the caller must have initialised the flags. The slot
  // must already have passed cache_slot_in_range.
  bool cache_lookup(std::uint32_t slot, double& value) const {
    if (cache_ready[slot] == 1) {
      value = cache_values[slot];
      return true;
    }
    return false;
  }
  // The entry carries no position. A later run given the same arrays reuses it wherever that run
  // is placed, so a caller may keep it only while the cached value holds for the new position. The
  // slot was range-checked when the call was opened.
  void cache_store(std::size_t slot, const double* value) {
    cache_values[slot] = value[0];
    cache_ready[slot] = 1;
  }
};

}  // namespace

bool evaluate_density_program_generic(const std::uint8_t* program, std::size_t program_length,
                                      std::int32_t base_x, std::int32_t base_y,
                                      std::int32_t base_z, double* output, const double* inputs,
                                      std::size_t input_length, double* cache_values,
                                      std::uint8_t* cache_ready, std::size_t slots) noexcept {
  SinglePoint points;
  points.x = static_cast<double>(base_x);
  points.y = static_cast<double>(base_y);
  points.z = static_cast<double>(base_z);
  points.x4 = points.x * 0.25;
  points.y4 = points.y * 0.25;
  points.z4 = points.z * 0.25;
  points.x4k = points.x4 * vornhalite::noise::second_coordinate_scale;
  points.z4k = points.z4 * vornhalite::noise::second_coordinate_scale;
  points.block_x = base_x;
  points.block_y = base_y;
  points.block_z = base_z;
  points.output = output;
  points.inputs = inputs;
  points.input_length = input_length;
  points.cache_values = cache_values;
  points.cache_ready = cache_ready;
  points.slots = slots;
  // The output is written only by finish, which the loop calls just before it returns success, so
  // a false result leaves it untouched.
  return evaluate_density_grid<SinglePointPolicy>(program, program_length, points) ==
         Outcome::success;
}

}  // namespace VH_UNIT::density::interpreter
