// The ore blob collector: the blocks of a width x height x width region covered by up to 64 balls,
// each block reported once, by the first ball in array order that covers it, as a packed code
// (ball << 24) | (lz << 16) | (ly << 8) | lx. A per-thread bitset over the region (one 64-bit word
// per (x, y) column, bit lz per block) remembers what has been emitted.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "core/lanes_impl.hpp"
#include "core/math.hpp"
#include "jni/buffers.hpp"
#include "jni/entry_points.hpp"
#include "jni/support.hpp"

namespace VH_UNIT::jni::ore {
namespace {

constexpr jint max_balls = 64;
constexpr jint ball_doubles = 4;
// The region is at most 40 blocks along each axis, so that a z column fits one 64-bit word and the
// local coordinates fit the 8-bit fields of a code; 40 x 40 columns is the size of the bitset.
constexpr jint max_extent = 40;
constexpr jint max_origin_xz = 30001000;
constexpr jint max_abs_y = 65536;
constexpr double max_radius = 8.0;
constexpr double max_centre_distance = 128.0;
constexpr jsize max_codes = static_cast<jsize>(feature_output_capacity);

static_assert(max_extent * max_extent <= static_cast<jint>(ore_visited_words));
static_assert(max_extent <= 64);

std::int32_t max_i32(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
std::int32_t min_i32(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

// ((c + 0.5 - centre) / r)^2, each step rounded on its own: the normalised squared distance of the
// block at coordinate c from the centre along one axis.
double distance_term(std::int32_t c, double centre, double r) {
  double t = static_cast<double>(c) + 0.5;
  t = t - centre;
  t = t / r;
  return t * t;
}

// Within 128 blocks of the origin; false for NaN.
bool near_origin(double centre, jint origin) {
  return __builtin_fabs(centre - static_cast<double>(origin)) <= max_centre_distance;
}

// Bit j set where s + z_squared[j] < 1.0, for j < 4 x groups; the lanes are tested four at a
// time. The sum rounds as the scalar one would, and an unordered compare is false, so NaN terms
// cover nothing.
std::uint64_t z_mask(double s, const double* z_squared, std::int32_t groups) {
  using L = core::lanes::Sse2;
  const L::F sum = L::set1(s);
  const L::F one = L::set1(1.0);
  std::uint64_t mask = 0;
  for (std::int32_t g = 0; g < groups; ++g) {
    const L::F lo = L::add(sum, L::load(z_squared + 4 * g));
    const L::F hi = L::add(sum, L::load(z_squared + 4 * g + 2));
    const unsigned low_bits = L::mask_bits(L::less(lo, one));
    const unsigned high_bits = L::mask_bits(L::less(hi, one));
    const std::uint64_t bits = static_cast<std::uint64_t>(low_bits | (high_bits << 2));
    mask |= bits << (4 * g);
  }
  return mask;
}

jint collect(JNIEnv* env, jdoubleArray balls_array, jint count, jintArray output_array,
             jint origin_x, jint origin_y, jint origin_z, jint width, jint height, jint min_y,
             jint max_y) {
  if (balls_array == nullptr || output_array == nullptr) {
    return -1;
  }
  if (!in_range(count, 1, max_balls)) {
    return -1;
  }
  if (!in_range(width, 1, max_extent) || !in_range(height, 1, max_extent)) {
    return -1;
  }
  if (!in_range(origin_x, -max_origin_xz, max_origin_xz) ||
      !in_range(origin_z, -max_origin_xz, max_origin_xz)) {
    return -1;
  }
  if (!in_range(origin_y, -max_abs_y, max_abs_y) || min_y < -max_abs_y || max_y > max_abs_y ||
      min_y >= max_y) {
    return -1;
  }
  const JNINativeInterface_* fn =
      checked_functions<&JNINativeInterface_::GetArrayLength,
                        &JNINativeInterface_::GetDoubleArrayRegion,
                        &JNINativeInterface_::SetIntArrayRegion>(env);
  if (fn == nullptr) {
    return -1;
  }
  const jsize capacity = fn->GetArrayLength(env, output_array);
  const jsize ball_length = fn->GetArrayLength(env, balls_array);
  if (ball_length < ball_doubles * count || capacity <= 0) {
    return -1;
  }

  double balls[ball_doubles * max_balls];
  fn->GetDoubleArrayRegion(env, balls_array, 0, ball_doubles * count, balls);
  const jsize limit = capacity < max_codes ? capacity : max_codes;
  jsize n = 0;

  std::uint64_t* const visited = ore_visited().words;
  __builtin_memset(visited, 0,
                   sizeof(std::uint64_t) * static_cast<std::size_t>(width) *
                       static_cast<std::size_t>(height));
  std::int32_t* const positions = feature_output().positions;

  for (jint i = 0; i < count; ++i) {
    const double cx = balls[ball_doubles * i];
    const double cy = balls[ball_doubles * i + 1];
    const double cz = balls[ball_doubles * i + 2];
    const double r = balls[ball_doubles * i + 3];
    if (r < 0.0) {
      continue;
    }
    if (!(r <= max_radius)) {
      return -1;
    }
    if (!near_origin(cx, origin_x) || !near_origin(cy, origin_y) || !near_origin(cz, origin_z)) {
      return -1;
    }
    // From here each centre lies within 128 of an origin of magnitude at most 30001000 and r is in
    // [0, 8], so every c -/+ r below lies within 136 of the origin and its floor converts exactly;
    // floor_int would give INT_MIN only outside the int range, which cannot happen here.
    const std::int32_t x0 = max_i32(core::math::floor_int(cx - r), origin_x);
    const std::int32_t y0 = max_i32(core::math::floor_int(cy - r), origin_y);
    const std::int32_t z0 = max_i32(core::math::floor_int(cz - r), origin_z);
    const std::int32_t x1 = max_i32(core::math::floor_int(cx + r), x0);
    const std::int32_t y1 = min_i32(max_i32(core::math::floor_int(cy + r), y0), max_y - 1);
    const std::int32_t z1 = max_i32(core::math::floor_int(cz + r), z0);
    const std::int32_t y_start = max_i32(y0, min_y);
    // Entirely above or below the y limits: nothing to emit, and no reason to fail.
    if (y1 < y_start) {
      continue;
    }
    if (x1 - origin_x >= width || y1 - origin_y >= height || z1 - origin_z >= width) {
      return -1;
    }
    // Now origin <= x0 <= x1 < origin + width, likewise in z, and origin_y <= y_start <= y1 <
    // origin_y + height: every local coordinate is below 40, every word index below
    // width x height, and every bit of a shifted z mask below bit 40.
    const std::int32_t y_count = y1 - y_start + 1;
    const std::int32_t z_count = z1 - z0 + 1;
    const std::int32_t z_groups = (z_count + 3) / 4;
    const std::int32_t z_offset = z0 - origin_z;
    const std::uint64_t z_lanes = (std::uint64_t{1} << z_count) - 1;

    double y_squared[max_extent];
    double z_squared[max_extent];
    for (std::int32_t k = 0; k < y_count; ++k) {
      y_squared[k] = distance_term(y_start + k, cy, r);
    }
    // Whole groups of four; the lanes past z1 are computed but masked off.
    for (std::int32_t j = 0; j < 4 * z_groups; ++j) {
      z_squared[j] = distance_term(z0 + j, cz, r);
    }

    const std::uint32_t ball = static_cast<std::uint32_t>(i) << 24;
    for (std::int32_t x = x0; x <= x1; ++x) {
      const double dx2 = distance_term(x, cx, r);
      if (!(dx2 < 1.0)) {
        continue;
      }
      const std::int32_t lx = x - origin_x;
      for (std::int32_t k = 0; k < y_count; ++k) {
        const double s = dx2 + y_squared[k];
        if (!(s < 1.0)) {
          continue;
        }
        const std::int32_t ly = y_start + k - origin_y;
        const std::uint64_t inside = (z_mask(s, z_squared, z_groups) & z_lanes) << z_offset;
        std::uint64_t& word = visited[ly * width + lx];
        std::uint64_t fresh = inside & ~word;
        word |= inside;
        const std::uint32_t column = ball | (static_cast<std::uint32_t>(ly) << 8) |
                                     static_cast<std::uint32_t>(lx);
        while (fresh != 0) {
          const std::uint32_t lz = static_cast<std::uint32_t>(__builtin_ctzll(fresh));
          fresh &= fresh - 1;
          if (n >= limit) {
            return -1;
          }
          positions[n] = static_cast<std::int32_t>(column | (lz << 16));
          ++n;
        }
      }
    }
  }

  if (n == 0) {
    return 0;
  }
  fn->SetIntArrayRegion(env, output_array, 0, n, positions);
  return n;
}

}  // namespace
}  // namespace VH_UNIT::jni::ore

extern "C" {

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_worldgen_OreCandidateBatch_collect0(
    JNIEnv* env, jclass, jdoubleArray balls_array, jint count, jintArray output_array,
    jint origin_x, jint origin_y, jint origin_z, jint width, jint height, jint min_y, jint max_y) {
  return VH_UNIT::jni::ore::collect(env, balls_array, count, output_array, origin_x, origin_y,
                                    origin_z, width, height, min_y, max_y);
}

}  // extern "C"
