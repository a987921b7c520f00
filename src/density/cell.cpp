// The cell instances of the density loop (portable and AVX2 units): the policies, the lane layout
// of a W x W x H cell with its noise opcodes over lanes, the 4 x 4 x 8 layout with its memo and
// terrain-prefix start, the routing, and the plain exports of the cell kernels.
#include "density/cell.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/options.hpp"
#include "backend/dispatch.hpp"
#include "vornhalite/exports.hpp"
#include "density/cell_noise.hpp"
#include "density/fused.hpp"
#include "density/interpreter_impl.hpp"
#include "density/lane_columns.hpp"
#include "density/math.hpp"
#include "density/noise.hpp"
#include "density/validation.hpp"
#include "noise/blended.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"
#include "noise/types.hpp"

namespace VH_UNIT::density::cell {
namespace {

using interpreter::LiteralRule;
using interpreter::Outcome;
using vornhalite::density::cell::large_capacity;
using vornhalite::density::cell::small_capacity;

// Selects at compile time every difference in behaviour between the two units' cells.
constexpr bool avx2_unit = backend::options::is_simd_backend;

// Compile-time settings handed to evaluate_density_grid. Lanes is the capacity, not the lane count
// of the cell at hand, and must be at least that count.
template <std::size_t Lanes, bool Small = false>
struct CellPolicy {
  static constexpr std::size_t lanes = Lanes;
  // The AVX2 cells take no inputs: op_input fails there.
  static constexpr bool accepts(std::uint8_t op) {
    return vornhalite::density::interpreter::accepts_lanes(op) &&
           (!avx2_unit || op != static_cast<std::uint8_t>(vornhalite::density::DensityOpcode::op_input));
  }
  // A declined literal comes back as Outcome::declined, which result_of turns into nonfinite.
  static constexpr LiteralRule literals = avx2_unit ? LiteralRule::decline : LiteralRule::accept;
  static constexpr bool fuse_constant = false;
  static constexpr bool fold_literals = true;
  static constexpr bool constant_splines = true;
  static constexpr bool constant_outside = avx2_unit;
  static constexpr bool counted_intervals = avx2_unit && Small;
  // Spline children are decided four lanes at a time in the AVX2 cells, as in the slices.
  static constexpr bool four_lane_children = avx2_unit;
};

// Keeps declined apart from failure, because only a declined run is worth repeating on the
// portable path. Every outcome other than success and declined counts as failed.
CellResult result_of(Outcome o) {
  switch (o) {
    case Outcome::success:
      return CellResult::done;
    case Outcome::declined:
      return CellResult::nonfinite;
    default:
      return CellResult::failed;
  }
}

// The terrain-prefix start of the small cell: when the program begins with the fused terrain
// prefix, fills `terrain` and `noodle` (128 lanes each, lane order) with the two values that
// interpreting its first 376 bytes leaves in stack slots 0 and 1, and returns true.
bool terrain_prefix_start(const std::uint8_t* program, std::size_t length, double* terrain,
                          double* noodle) {
  // The kernels below run only on a recognised prefix. On false neither array is touched and
  // interpretation starts at the beginning of the program.
  if (!density::validation::is_terrain_prefix(program, length)) {
    return false;
  }
#if VH_UNIT_AVX2
  vornhalite_terrain_prefix_avx2(program, 8, terrain, noodle);
#else
  backend::dispatch::terrain_prefix_8(program, terrain, noodle);
#endif
  return true;
}

// The lanes of one cell. Small = true fixes the shape at 4 x 4 x 8 and adds the memo and the
// terrain-prefix start.
template <bool Small>
struct CellPoints : lane_columns::NoOptionalInputsOrCaches {
  // Block position of lane 0. The other lanes add their index in doubles, never in int32.
  std::int32_t base_x;
  std::int32_t base_y;
  std::int32_t base_z;
  std::size_t w;  // width (x and z)
  std::size_t h;  // height (y)
  std::size_t lanes;
  // Borrowed from the caller, like inputs, and written by finish alone.
  double* output;
  const double* inputs;
  // Counted in doubles over all channels together, not in channels or bytes.
  std::size_t input_length;
  // Read only when Small is true; the other instances set it to false.
  bool memo;
  // Used only when Small is true, and emptied by start before the first lookup.
  cell_noise::CellNoise cell_noise;

  // Returning constants for the small cell gives the compiler fixed loop bounds; w and h must
  // still hold the same shape.
  std::size_t width() const {
    if constexpr (Small) return 4;
    return w;
  }
  std::size_t height() const {
    if constexpr (Small) return 8;
    return h;
  }

  template <class State>
  bool start(const std::uint8_t* program, std::size_t length, State& s) {
    if constexpr (Small) {
      // Lookups are keyed by operands and shifts without the base position, so values kept from
      // another cell would be taken for this one's.
      cell_noise.clear();
      if (terrain_prefix_start(program, length, s.stack[0], s.stack[1])) {
        // Stack depth and program counter move together: the two filled slots stand for the
        // results of the skipped bytes, so interpretation resumes at byte 376 with both values on
        // the stack.
        s.stack_size = 2;
        s.pc = 376;
      }
    }
    return true;
  }
  std::size_t total() const {
    if constexpr (Small) return 128;
    return lanes;
  }
  static constexpr bool allows_trailing_bytes() { return false; }

  // Reorders from lane order, where y runs fastest, to output order, where y is outermost and
  // descending. In a 4 x 4 x 8 cell, xi 1, zi 2, yi 3 is read from lane (1 * 4 + 2) * 8 + 3 = 51
  // and written to index ((8 - 1 - 3) * 4 + 1) * 4 + 2 = 70.
  void finish(const double* slot) {
    const std::size_t W = width();
    const std::size_t H = height();
    for (std::size_t yi = 0; yi < H; ++yi) {
      for (std::size_t xi = 0; xi < W; ++xi) {
        double* row = output + ((H - 1 - yi) * W + xi) * W;
        for (std::size_t zi = 0; zi < W; ++zi) row[zi] = slot[(xi * W + zi) * H + yi];
      }
    }
  }

  // Both terms are converted before the addition, so a base of 2147483647 plus 3 gives 2147483650
  // instead of overflowing int32.
  double block_x(std::size_t xi) const {
    return static_cast<double>(base_x) + static_cast<double>(xi);
  }
  double block_y(std::size_t yi) const {
    return static_cast<double>(base_y) + static_cast<double>(yi);
  }
  double block_z(std::size_t zi) const {
    return static_cast<double>(base_z) + static_cast<double>(zi);
  }

  // y runs fastest within a column, so the remainder by the height is the layer: lane 51 at height
  // 8 is layer 3.
  double lane_y(std::size_t i) const { return block_y(i % height()); }

  // Splits a lane index back into its position in the cell. Lane 51 of a 4 x 4 x 8 cell is column
  // 6, so fx is 1 / 4, fz is 2 / 4 and fy is 3 / 8. No fraction reaches 1, since the far faces
  // belong to the next cell.
  void fractions(std::size_t i, double& fx, double& fy, double& fz) const {
    const std::size_t W = width();
    const std::size_t H = height();
    const std::size_t column = i / H;
    fx = static_cast<double>(column / W) / static_cast<double>(W);
    fz = static_cast<double>(column % W) / static_cast<double>(W);
    fy = static_cast<double>(i % H) / static_cast<double>(H);
  }

  // op_interpolated with the cell fractions i / W and j / H: the y stage once per layer, the x
  // stage once per x index and layer, the z stage per lane.
  void interpolate(const double* c, double* slot) const {
    const std::size_t W = width();
    const std::size_t H = height();
    // The digits in the names are x, y, z, but the corners are stored with y slowest, then x, then
    // z: c[2] is the x neighbour of c[0] and c[4] its y neighbour.
    const double n000 = c[0], n001 = c[1], n100 = c[2], n101 = c[3];
    const double n010 = c[4], n011 = c[5], n110 = c[6], n111 = c[7];
    // 32 entries are enough: W * W * H is at most 1024 and H at least 1, so W cannot exceed 32.
    double fw[32];
    for (std::size_t i = 0; i < W; ++i) fw[i] = static_cast<double>(i) / static_cast<double>(W);
    for (std::size_t yi = 0; yi < H; ++yi) {
      const double fy = static_cast<double>(yi) / static_cast<double>(H);
      // Each stage computes (far - near) * fraction + near, so 2 and 6 at 0.25 give 3. Reordering
      // the stages or rewriting this form can change the last bits of the result.
      const double y00 = (n010 - n000) * fy + n000;
      const double y01 = (n011 - n001) * fy + n001;
      const double y10 = (n110 - n100) * fy + n100;
      const double y11 = (n111 - n101) * fy + n101;
      for (std::size_t xi = 0; xi < W; ++xi) {
        const double x0 = (y10 - y00) * fw[xi] + y00;
        const double x1 = (y11 - y01) * fw[xi] + y01;
        double* column = slot + xi * W * H + yi;
        // Neighbouring z positions are H lanes apart, because a whole column of y lies between
        // them.
        for (std::size_t zi = 0; zi < W; ++zi) column[zi * H] = (x1 - x0) * fw[zi] + x0;
      }
    }
  }

  // Serves noises whose coordinates are evenly spaced, so that one call fills all lanes; shifted
  // coordinates need shifted_noise instead.
  void grid(const noise::DensityNoise& ref, double x, double y, double z, double xz_step,
            double y_step, double* slot) const {
    noise::density_normal_noise_grid(ref.first, ref.first_octaves, ref.second, ref.second_octaves,
                                     ref.factor, x, y, z, xz_step, y_step, width(), height(),
                                     slot, total());
  }

  void noise(const noise::DensityNoise& ref, double xz_scale, double y_scale, double* slot,
             const std::uint8_t* operands) {
    bool remember = false;
    if constexpr (Small) {
      // With y_scale 0 the y coordinate is zero on every layer, so the values depend on the column
      // alone; other noises bypass the memo.
      remember = memo && y_scale == 0.0;
      // A hit has already filled slot, so the grid is not evaluated.
      if (remember && cell_noise.find(operands, slot)) return;
    }
    grid(ref, xz_scale * static_cast<double>(base_x), static_cast<double>(base_y) * y_scale,
         xz_scale * static_cast<double>(base_z), xz_scale, y_scale, slot);
    if constexpr (Small) {
      if (remember) cell_noise.remember(operands, slot);
    }
  }

  void shift_noise(std::uint8_t kind, const noise::DensityNoise& ref, double* slot) const {
    const std::size_t W = width();
    const std::size_t H = height();
    const std::size_t n = total();
    // This kind is finished by the column helper and returns before the multiplication by 4 at the
    // end.
    if (kind == 2) {
      lane_columns::shift_noise_columns(
          ref, W, H, [this](std::size_t xi) { return block_x(xi); },
          [this](std::size_t zi) { return block_z(zi); }, slot);
      return;
    }
    // Coordinates are a quarter of the block position: base 5 starts at 1.25 and the next block,
    // at step 0.25, is 1.5, the same as 6 * 0.25.
    const double x = static_cast<double>(base_x) * 0.25;
    const double z = static_cast<double>(base_z) * 0.25;
    if (kind == 0) {
      grid(ref, x, static_cast<double>(base_y) * 0.25, z, 0.25, 0.25, slot);
    } else {
      // A zero y start and a zero y step remove the height, so all layers of a column sample the
      // same point.
      grid(ref, x, 0.0, z, 0.25, 0.0, slot);
    }
    for (std::size_t i = 0; i < n; ++i) slot[i] = slot[i] * 4.0;
  }

  // Reads the three shifts from sx, sy and sz in lane order and leaves the result in sx, so the x
  // shifts are gone afterwards.
  void shifted_noise(bool height_independent, const noise::DensityNoise& ref, double xz_scale,
                     double y_scale, double* sx, double* sy, double* sz,
                     const std::uint8_t* operands) {
    const std::size_t W = width();
    const std::size_t H = height();
    if constexpr (Small) {
      // Must come before the loops, which overwrite the x shifts this lookup takes. On a hit sx
      // receives the remembered result.
      if (memo && height_independent && cell_noise.find_shifted(operands, sx, sy, sz, sx)) return;
    }
    // When height_independent is set only layer 0 of each column is sampled. That is correct only
    // if the shifts and the scaled y do not vary within the column, which the caller must ensure.
    const std::size_t rows = height_independent ? 1 : H;
    for (std::size_t xi = 0; xi < W; ++xi) {
      // (base + index) x scale, in doubles: the index never wraps the block coordinate.
      const double xs = block_x(xi) * xz_scale;
      for (std::size_t zi = 0; zi < W; ++zi) {
        const double zs = block_z(zi) * xz_scale;
        const std::size_t column = (xi * W + zi) * H;
        for (std::size_t yi = 0; yi < rows; ++yi) {
          const std::size_t l = column + yi;
          const double px = xs + sx[l];
          const double py = y_scale * block_y(yi) + sy[l];
          const double pz = zs + sz[l];
          // The shifts of lane l are read into px, py and pz before this store replaces sx[l], and
          // no other lane's sample reads it.
          sx[l] = noise::sample_density_noise(ref, px, py, pz);
        }
        if (height_independent) {
          // Copies the layer 0 sample to the remaining H - 1 lanes, which still hold x shifts at
          // this point.
          for (std::size_t yi = 1; yi < H; ++yi) sx[column + yi] = sx[column];
        }
      }
    }
    if constexpr (Small) {
      // By now sx holds the result, so no shifts are passed here; keep this call paired with the
      // find_shifted call above, which saw them.
      if (memo && height_independent) cell_noise.remember_shifted(operands, sx);
    }
  }

  void rarity_noise(std::uint8_t kind, const noise::DensityNoise& ref, double* slot) const {
    lane_columns::rarity_noise_columns(
        kind, ref, width(), height(), [this](std::size_t xi) { return block_x(xi); },
        [this](std::size_t yi) { return block_y(yi); },
        [this](std::size_t zi) { return block_z(zi); }, slot);
  }

  void blended_noise(const std::uint8_t* min, const std::uint8_t* max, const std::uint8_t* main,
                     const vornhalite::noise::types::BlendedNoiseConfig& config,
                     double* slot) const {
    const std::size_t W = width();
    const std::size_t H = height();
#if !VH_UNIT_AVX2
    // The portable unit goes through the dispatch layer, while the AVX2 unit calls the driver of
    // its own namespace directly.
    backend::dispatch::blended_grid_into(min, max, main, &config, base_x, base_y, base_z, 1, 1,
                                         1, W, H, W, slot, total());
#else
    // The driver on the AVX2 grid octave sums: the same values as every other instance.
    VH_UNIT::noise::blended::blended_noise_grid_variants(min, max, main, &config, base_x, base_y,
                                                         base_z, 1, 1, 1, W, H, W, slot,
                                                         total());
#endif
  }

  // Channel `slot` of the inputs, held in cell output order.
  bool input(std::uint32_t slot, double* destination) const {
    const std::size_t W = width();
    const std::size_t H = height();
    const std::size_t n = total();
    // The quotient is the number of complete channels: 256 values at 128 lanes hold channels 0 and
    // 1, so slot 2 is refused. With input_length 0 every slot is refused, so a null inputs pointer
    // is never read. The lane count must not be 0.
    if (slot >= input_length / n) return false;
    const double* channel = inputs + static_cast<std::size_t>(slot) * n;
    for (std::size_t yi = 0; yi < H; ++yi) {
      for (std::size_t xi = 0; xi < W; ++xi) {
        // The inverse of the mapping in finish, with the top layer first in the channel.
        const double* row = channel + ((H - 1 - yi) * W + xi) * W;
        for (std::size_t zi = 0; zi < W; ++zi) destination[(xi * W + zi) * H + yi] = row[zi];
      }
    }
    return true;
  }
};

// Describes the cell in a CellPoints and runs the shared interpreter on it. The shape is not
// checked here: width * width * height must already be known to fit in Lanes.
template <std::size_t Lanes>
CellResult run_lanes(const std::uint8_t* program, std::size_t program_length,
                     std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                     std::size_t width, std::size_t height, double* output, const double* inputs,
                     std::size_t input_length) {
  CellPoints<false> points;
  points.base_x = base_x;
  points.base_y = base_y;
  points.base_z = base_z;
  points.w = width;
  points.h = height;
  points.lanes = width * width * height;
  points.output = output;
  points.inputs = inputs;
  points.input_length = input_length;
  points.memo = false;
  return result_of(
      interpreter::evaluate_density_grid<CellPolicy<Lanes>>(program, program_length, points));
}

}  // namespace

// Each instance is a function of its own, never inlined into the routing, so a caller that runs
// the portable evaluation after a `nonfinite` result never holds both frames.
__attribute__((noinline)) CellResult evaluate_cell_lanes_128(
    const std::uint8_t* program, std::size_t program_length, std::int32_t base_x,
    std::int32_t base_y, std::int32_t base_z, std::size_t width, std::size_t height,
    double* output, const double* inputs, std::size_t input_length) noexcept {
  return run_lanes<small_capacity>(program, program_length, base_x, base_y, base_z, width, height,
                                   output, inputs, input_length);
}

__attribute__((noinline)) CellResult evaluate_cell_lanes_1024(
    const std::uint8_t* program, std::size_t program_length, std::int32_t base_x,
    std::int32_t base_y, std::int32_t base_z, std::size_t width, std::size_t height,
    double* output, const double* inputs, std::size_t input_length) noexcept {
  return run_lanes<large_capacity>(program, program_length, base_x, base_y, base_z, width,
                                   height, output, inputs, input_length);
}

__attribute__((noinline)) CellResult evaluate_small_cell(
    const std::uint8_t* program, std::size_t program_length, std::int32_t base_x,
    std::int32_t base_y, std::int32_t base_z, double* output, const double* inputs,
    std::size_t input_length, bool memo) noexcept {
  // The shape fields repeat the constants that width(), height() and total() return for Small, so
  // both descriptions must stay at 4, 8 and 128.
  CellPoints<true> points;
  points.base_x = base_x;
  points.base_y = base_y;
  points.base_z = base_z;
  points.w = 4;
  points.h = 8;
  points.lanes = 128;
  points.output = output;
  points.inputs = inputs;
  points.input_length = input_length;
  points.memo = memo;
  return result_of(
      interpreter::evaluate_density_grid<CellPolicy<small_capacity, true>>(program,
                                                                           program_length, points));
}

}  // namespace VH_UNIT::density::cell

namespace VH_UNIT::density::program {

CellResult evaluate_density_cell(const std::uint8_t* program, std::size_t program_length,
                                 std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                                 std::size_t width, std::size_t height, double* output,
                                 std::size_t total, const double* inputs,
                                 std::size_t input_length) noexcept {
  using vornhalite::density::cell::large_capacity;
  using vornhalite::density::cell::small_capacity;
  // The two upper limits are tested before the product: with both at most 1024 it is at most 2^30
  // and cannot wrap, whereas unchecked sizes could wrap to a small total and pass.
  if (width == 0 || height == 0 || width > large_capacity || height > large_capacity ||
      total != width * width * height || total > large_capacity) {
    return CellResult::failed;
  }
  // Tested before the capacity check because this shape has exactly 128 lanes and would otherwise
  // go to the general instance, without memo or prefix start. A 4 x 4 x 7 cell, with 112 lanes,
  // does go there.
  if (width == 4 && height == 8) {
    return cell::evaluate_small_cell(program, program_length, base_x, base_y, base_z, output,
                                     inputs, input_length, true);
  }
  if (total <= small_capacity) {
    return cell::evaluate_cell_lanes_128(program, program_length, base_x, base_y, base_z, width,
                                         height, output, inputs, input_length);
  }
  return cell::evaluate_cell_lanes_1024(program, program_length, base_x, base_y, base_z, width,
                                        height, output, inputs, input_length);
}

}  // namespace VH_UNIT::density::program

#if VH_AVX2_UNIT
// The same on the AVX2 path, handing a request that meets a non-finite literal to
// vornhalite_density_scalar; may be called only where vornhalite_has_avx2() is nonzero.
extern "C" int vornhalite_density_cell_avx2(const std::uint8_t* program,
                                            std::size_t program_length, std::int32_t base_x,
                                            std::int32_t base_y, std::int32_t base_z,
                                            std::size_t width, std::size_t height,
                                            double* output) {
  using vornhalite::density::cell::large_capacity;
  // Bounds the sizes before the product is formed as the total argument below, so that argument
  // cannot have wrapped.
  if (width == 0 || height == 0 || width > large_capacity || height > large_capacity ||
      width * width * height > large_capacity) {
    return 0;
  }
  // Passes no inputs, since op_input is not accepted in this unit.
  const VH_UNIT::density::cell::CellResult r = VH_UNIT::density::program::evaluate_density_cell(
      program, program_length, base_x, base_y, base_z, width, height, output,
      width * width * height, nullptr, 0);
  // Only nonfinite is retried; a failed run returns 0 without a second evaluation. The retry
  // starts from the original arguments, as nothing has been written to output.
  if (r == VH_UNIT::density::cell::CellResult::nonfinite) {
    // The AVX2 frame has returned; the portable evaluation answers for the whole request.
    return vornhalite_density_scalar(program, program_length, base_x, base_y, base_z, width,
                                     height, output);
  }
  return r == VH_UNIT::density::cell::CellResult::done ? 1 : 0;
}
#endif
