#pragma once
// A plain reading of the density program format and the meaning of each opcode at one point,
// written from their definitions and kept free of shortcuts: no literal folding, no whole-spline
// evaluation, every instruction decoded and checked as it executes. Noise comes from the noise
// core's point forms (running sum, separate sums) and the portable blended driver on a single
// point.
//
// One point of any evaluation mode: the point's block coordinates, the fractions op_interpolated
// uses there (0 at a single point, the lane's cell fractions in a cell), the inputs as that point
// sees them and the cached-call memo are all parameters, and the accepted opcodes are an option.
// For a lane, pass the lane's own channel values as the inputs (channel c of the lane at
// values[c]) and set Point::grid_lane with the grid's base and the lane's indices.
//
// What one lane evaluated alone cannot show: that a range with mixed lanes runs both branches for
// every lane (so a failing branch fails the whole run), that a height-independent op_shifted_noise
// gives every row of a column the value of row 0, and the direct output of op_interpolated.
// Compare lane modes with it on programs where these do not decide the outcome.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/units.hpp"

namespace vh_test::density_reference {

// What an instance accepts (opcodes it does not fail on) and how its op_noise sums.
struct Mode {
  bool interpolated = true;    // op_interpolated (15)
  bool input = true;           // op_input (29)
  bool context_opcodes = true; // op_cached_call, op_cached_return, op_optional_input (32 to 34)

  static Mode single_point() { return {}; }
  static Mode cell() { return {true, true, false}; }
  static Mode avx2_cell() { return {true, false, false}; }
  static Mode slice() { return {false, true, false}; }
};

struct Point {
  std::int32_t x = 0, y = 0, z = 0;
  double fraction_x = 0.0, fraction_y = 0.0, fraction_z = 0.0;
  // A lane of a grid evaluation: the grid noise opcodes (op_noise, op_shift_noise kinds 0 and 1)
  // form the lane's coordinate as origin + index * step, origin = base * scale, instead of
  // (base + index) * scale; x, y, z above stay the lane's block position.
  bool grid_lane = false;
  std::int32_t base_x = 0, base_y = 0, base_z = 0;
  std::uint32_t xi = 0, yi = 0, zi = 0;
  // Grid steps in blocks per index (lattices): a grid coordinate is then
  // origin + index * (scale * step).
  double step_x = 1.0, step_y = 1.0, step_z = 1.0;
  // A lane of a single column (slices, lattices of width 1): op_noise takes the grid coordinates
  // above and the running sum only for a y scale of 0 or +-2^e, -64 <= e <= 64, and else sums the
  // two sets separately at (x * xz_scale, y * y_scale, z * xz_scale).
  bool column_noise = false;
};

// Whether a column's op_noise with this y scale is a grid (0 of either sign, or a power of two
// from 2^-64 to 2^64).
inline bool column_grid_scale(double y_scale) {
  if (y_scale == 0.0) return true;
  if (!std::isfinite(y_scale)) return false;
  int e = 0;
  const double m = std::frexp(std::fabs(y_scale), &e);
  return m == 0.5 && e - 1 >= -64 && e - 1 <= 64;
}

// The inputs one point reads: op_input takes values[slot], op_optional_input the pair at 2 * slot.
struct Inputs {
  const double* values = nullptr;
  std::size_t length = 0;
};

// The caller's cached-call memo (single point).
struct Memo {
  double* values = nullptr;
  std::uint8_t* ready = nullptr;
  std::size_t slots = 0;
};

// Counts of what a run did, for checks on the programs themselves.
struct Trace {
  std::uint64_t executed[256] = {};
  std::size_t max_stack = 0;
  std::size_t max_ranges = 0;
  std::size_t max_splines = 0;
  std::size_t max_calls = 0;
  std::uint64_t children_run = 0;
  std::uint64_t children_skipped = 0;
  std::uint64_t subroutines_run = 0;
  std::uint64_t memo_hits = 0;
};

struct Outcome {
  bool ok = false;
  double value = 0.0;
};

// The integer a spline's interval slot stands for. The slot is an ordinary stack slot that child
// code may overwrite, so any f64 is mapped: NaN or at least `count` is `count`, at most -1 is -1,
// anything else is truncated toward zero.
inline std::int64_t spline_interval(double v, std::size_t count) {
  if (std::isnan(v) || v >= static_cast<double>(count)) return static_cast<std::int64_t>(count);
  if (v <= -1.0) return -1;
  return static_cast<std::int64_t>(std::trunc(v));
}

inline std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
inline double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// op_min's rule: a NaN operand wins (left first), two zeros give their bitwise OR.
inline double min_rule(double a, double b) {
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  if (a == 0.0 && b == 0.0) return from_bits(bits(a) | bits(b));
  return b < a ? b : a;
}
inline double max_rule(double a, double b) {
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  if (a == 0.0 && b == 0.0) return from_bits(bits(a) & bits(b));
  return b > a ? b : a;
}
inline double clamp_rule(double v, double minimum, double maximum) {
  if (minimum > v) return minimum;
  return min_rule(v, maximum);
}

inline double rarity(std::uint8_t kind, double v) {
  if (kind == 0) {
    if (v < -0.75) return 0.75;
    if (v < -0.5) return 0.75;
    if (v < 0.0) return 1.0;
    if (v < 0.5) return 1.5;
    if (v < 0.75) return 2.0;
    return 2.0;
  }
  if (v < -0.75) return 0.5;
  if (v < -0.5) return 0.75;
  if (v < 0.0) return 1.0;
  if (v < 0.5) return 1.0;
  if (v < 0.75) return 2.0;
  return 3.0;
}

class Interpreter {
 public:
  Interpreter(const std::uint8_t* program, std::size_t length, const Point& point,
              const Inputs& inputs, const Memo& memo, const Mode& mode, Trace* trace)
      : p_(program), n_(length), pt_(point), in_(inputs), memo_(memo), mode_(mode), trace_(trace) {}

  Outcome run() {
    Outcome out;
    if (n_ == 0) return out;
    const double x = pt_.x, y = pt_.y, z = pt_.z;
    std::size_t pc = 0;
    for (;;) {
      if (pc >= n_) return out;  // every continuation must lie inside the program
      const std::uint8_t op = p_[pc];
      if (!accepted(op)) return out;
      if (trace_) trace_->executed[op]++;
      std::size_t next = pc + size_of(op);
      switch (op) {
        case 0: {  // op_end
          if (sp_ != 1 || ranges_ != 0 || splines_ != 0 || calls_ != 0) return out;
          if (pc + 1 != n_ && memo_.slots == 0) return out;
          out.ok = true;
          out.value = stack_[0];
          return out;
        }
        case 1: {  // op_noise
          Noise r;
          double xz, ys;
          if (!noise(pc + 1, r) || !f64(pc + 33, xz) || !f64(pc + 41, ys) || !room()) return out;
          if (pt_.column_noise && !column_grid_scale(ys)) {
            push(vornhalite_native::noise::scalar::normal_noise_value(
                r.first, r.first_octaves, r.second, r.second_octaves, r.factor, x * xz, y * ys,
                z * xz));
            break;
          }
          push(vornhalite_native::noise::scalar::normal_noise_running_sum(
              r.first, r.first_octaves, r.second, r.second_octaves, r.factor,
              grid_coordinate(x, pt_.base_x, pt_.xi, xz, pt_.step_x), grid_coordinate(y, pt_.base_y, pt_.yi, ys, pt_.step_y),
              grid_coordinate(z, pt_.base_z, pt_.zi, xz, pt_.step_z)));
          break;
        }
        case 2: {  // op_constant
          double v;
          if (!f64(pc + 1, v) || !room()) return out;
          push(v);
          break;
        }
        case 3:
        case 4:
        case 12:
        case 13:
        case 20: {
          if (sp_ < 2) return out;
          const double l = stack_[sp_ - 2], r = stack_[sp_ - 1];
          double v;
          if (op == 3) v = l + r;
          else if (op == 4) v = l * r;
          else if (op == 12) v = min_rule(l, r);
          else if (op == 13) v = max_rule(l, r);
          else v = l == 0.0 ? 0.0 : l * r;
          --sp_;
          stack_[sp_ - 1] = v;
          break;
        }
        case 5: {  // op_clamp
          double lo, hi;
          if (!f64(pc + 1, lo) || !f64(pc + 9, hi) || sp_ < 1) return out;
          stack_[sp_ - 1] = clamp_rule(stack_[sp_ - 1], lo, hi);
          break;
        }
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 31: {
          if (sp_ < 1) return out;
          double& v = stack_[sp_ - 1];
          if (op == 6) {
            v = from_bits(bits(v) & ~(std::uint64_t{1} << 63));
          } else if (op == 7) {
            v = v * v;
          } else if (op == 8) {
            v = (v * v) * v;
          } else if (op == 9) {
            if (v <= 0.0) v = v * 0.5;
          } else if (op == 10) {
            if (v <= 0.0) v = v * 0.25;
          } else if (op == 11) {
            const double c = v < -1.0 ? -1.0 : (std::isnan(v) ? v : (v < 1.0 ? v : 1.0));
            v = ((c * c) * c) / -24.0 + 0.5 * c;
          } else {
            v = 1.0 / v;
          }
          break;
        }
        case 14: {  // op_range_select
          double lo, hi;
          if (!f64(pc + 1, lo) || !f64(pc + 9, hi) || sp_ < 3) return out;
          const double in = stack_[sp_ - 3];
          const double v = (lo <= in && in < hi) ? stack_[sp_ - 2] : stack_[sp_ - 1];
          sp_ -= 2;
          stack_[sp_ - 1] = v;
          break;
        }
        case 15: {  // op_interpolated
          double c[8];
          for (int i = 0; i < 8; ++i) {
            if (!f64(pc + 1 + 8 * static_cast<std::size_t>(i), c[i])) return out;
          }
          if (!room()) return out;
          // corner (x, y, z) at operand y * 4 + x * 2 + z
          auto n = [&](int cx, int cy, int cz) { return c[cy * 4 + cx * 2 + cz]; };
          double Y[2][2];
          for (int cx = 0; cx < 2; ++cx) {
            for (int cz = 0; cz < 2; ++cz) {
              Y[cx][cz] = (n(cx, 1, cz) - n(cx, 0, cz)) * pt_.fraction_y + n(cx, 0, cz);
            }
          }
          double X[2];
          for (int cz = 0; cz < 2; ++cz) X[cz] = (Y[1][cz] - Y[0][cz]) * pt_.fraction_x + Y[0][cz];
          push((X[1] - X[0]) * pt_.fraction_z + X[0]);
          break;
        }
        case 16: {  // op_range_begin
          double lo, hi;
          std::uint32_t outside, end;
          if (!f64(pc + 1, lo) || !f64(pc + 9, hi) || !u32(pc + 17, outside) ||
              !u32(pc + 21, end)) {
            return out;
          }
          if (ranges_ >= 64 || sp_ < 1) return out;
          if (!(pc + 25 < outside && outside < end && end < n_)) return out;
          const double in = stack_[sp_ - 1];
          Range& f = range_[ranges_++];
          f.base = sp_ - 1;
          f.outside = outside;
          f.end = end;
          f.inside = lo <= in && in < hi;
          --sp_;  // one point: never mixed, the input is always popped
          if (trace_ && ranges_ > trace_->max_ranges) trace_->max_ranges = ranges_;
          next = f.inside ? pc + 25 : outside;
          break;
        }
        case 17: {  // op_range_inside_end
          if (ranges_ == 0) return out;
          Range& f = range_[ranges_ - 1];
          if (f.outside != pc + 1 || !f.inside || sp_ != f.base + 1) return out;
          --ranges_;
          next = f.end;
          break;
        }
        case 18: {  // op_range_end
          if (ranges_ == 0) return out;
          Range& f = range_[ranges_ - 1];
          if (f.end != pc + 1 || f.inside || sp_ != f.base + 1) return out;
          --ranges_;
          break;
        }
        case 19: {  // op_guard
          std::uint8_t kind;
          double bound;
          std::uint32_t end;
          if (!u8(pc + 1, kind) || !f64(pc + 2, bound) || !u32(pc + 10, end)) return out;
          if (kind < 1 || kind > 3 || sp_ < 1) return out;
          if (!(pc + 14 < end && end < n_)) return out;
          double& v = stack_[sp_ - 1];
          const bool holds = kind == 1 ? v == 0.0 : kind == 2 ? v < bound : v > bound;
          if (holds) {
            if (kind == 1) v = 0.0;
            next = end;
          }
          break;
        }
        case 21: {  // op_y_gradient
          std::int32_t from_y, to_y;
          double from, to;
          if (!i32(pc + 1, from_y) || !i32(pc + 5, to_y) || !f64(pc + 9, from) ||
              !f64(pc + 17, to) || !room()) {
            return out;
          }
          const double up = y - static_cast<double>(from_y);
          const double span = static_cast<double>(to_y) - static_cast<double>(from_y);
          const double t = up / span;
          push(t < 0.0 ? from : t > 1.0 ? to : (to - from) * t + from);
          break;
        }
        case 22: {  // op_shift_noise
          std::uint8_t kind;
          Noise r;
          if (!u8(pc + 1, kind) || kind > 2 || !noise(pc + 2, r) || !room()) return out;
          double v;
          if (kind == 2) {
            v = vornhalite_native::noise::scalar::normal_noise_value(
                    r.first, r.first_octaves, r.second, r.second_octaves, r.factor, z * 0.25,
                    x * 0.25, 0.0) *
                4.0;
          } else {
            v = vornhalite_native::noise::scalar::normal_noise_running_sum(
                    r.first, r.first_octaves, r.second, r.second_octaves, r.factor,
                    grid_coordinate(x, pt_.base_x, pt_.xi, 0.25, pt_.step_x),
                    kind == 0 ? grid_coordinate(y, pt_.base_y, pt_.yi, 0.25, pt_.step_y) : 0.0,
                    grid_coordinate(z, pt_.base_z, pt_.zi, 0.25, pt_.step_z)) *
                4.0;
          }
          push(v);
          break;
        }
        case 23: {  // op_shifted_noise
          std::uint8_t height_independent;
          Noise r;
          double xz, ys;
          if (!u8(pc + 1, height_independent) || height_independent > 1 || !noise(pc + 2, r) ||
              !f64(pc + 34, xz) || !f64(pc + 42, ys) || sp_ < 3) {
            return out;
          }
          const double sx = xz * x + stack_[sp_ - 3];
          const double sy = ys * y + stack_[sp_ - 2];
          const double sz = xz * z + stack_[sp_ - 1];
          sp_ -= 2;
          stack_[sp_ - 1] = vornhalite_native::noise::scalar::normal_noise_value(
              r.first, r.first_octaves, r.second, r.second_octaves, r.factor, sx, sy, sz);
          break;
        }
        case 24: {  // op_rarity_noise
          std::uint8_t kind;
          Noise r;
          if (!u8(pc + 1, kind) || kind > 1 || !noise(pc + 2, r) || sp_ < 1) return out;
          const double q = rarity(kind, stack_[sp_ - 1]);
          const double v = vornhalite_native::noise::scalar::normal_noise_value(
              r.first, r.first_octaves, r.second, r.second_octaves, r.factor, x / q, y / q, z / q);
          stack_[sp_ - 1] = std::fabs(v) * q;
          break;
        }
        case 25: {  // op_spline_begin
          std::uint32_t count;
          if (!u32(pc + 1, count)) return out;
          if (sp_ < 1 || sp_ > 61 || splines_ >= 64 || count < 1 || count > 8192) return out;
          const std::size_t knots = pc + 5;
          if (!(knots <= n_ && n_ - knots >= 8 * std::size_t{count})) return out;
          const float c = static_cast<float>(stack_[sp_ - 1]);
          stack_[sp_ - 1] = static_cast<double>(c);
          std::size_t lo = 0, hi = count;
          while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (location(knots, mid) > c) hi = mid;
            else lo = mid + 1;
          }
          Spline& f = spline_[splines_++];
          f.base = sp_ - 1;
          f.knots = knots;
          f.count = count;
          f.point = 0;
          stack_[sp_++] = static_cast<double>(static_cast<std::int64_t>(lo) - 1);
          stack_[sp_++] = 0.0;
          stack_[sp_++] = 0.0;
          if (trace_ && splines_ > trace_->max_splines) trace_->max_splines = splines_;
          next = knots + 8 * std::size_t{count};
          break;
        }
        case 26: {  // op_spline_point
          std::uint32_t point, end;
          if (!u32(pc + 1, point) || !u32(pc + 5, end) || splines_ == 0) return out;
          Spline& f = spline_[splines_ - 1];
          if (point >= f.count || sp_ != f.base + 4 || !(pc + 9 < end && end < n_)) return out;
          f.point = point;
          const std::int64_t i = spline_interval(stack_[f.base + 1], f.count);
          const std::int64_t last = static_cast<std::int64_t>(f.count) - 1;
          const std::int64_t p = point;
          const bool needed = i < 0 ? p == 0 : i >= last ? p == last : (p == i || p == i + 1);
          if (trace_) (needed ? trace_->children_run : trace_->children_skipped)++;
          if (!needed) next = end;
          break;
        }
        case 27: {  // op_spline_point_end
          if (splines_ == 0) return out;
          Spline& f = spline_[splines_ - 1];
          if (sp_ != f.base + 5) return out;
          const double r = static_cast<double>(static_cast<float>(stack_[sp_ - 1]));
          const std::int64_t i = spline_interval(stack_[f.base + 1], f.count);
          const std::int64_t p = static_cast<std::int64_t>(f.point);
          if (p == i || (i < 0 && p == 0)) stack_[f.base + 2] = r;
          if (i >= 0 && i + 1 == p) stack_[f.base + 3] = r;
          --sp_;
          break;
        }
        case 28: {  // op_spline_end
          if (splines_ == 0) return out;
          Spline f = spline_[--splines_];
          if (sp_ != f.base + 4) return out;
          const float c = static_cast<float>(stack_[f.base]);
          const std::int64_t i = spline_interval(stack_[f.base + 1], f.count);
          const float left = static_cast<float>(stack_[f.base + 2]);
          const float right = static_cast<float>(stack_[f.base + 3]);
          float v;
          if (i >= 0 && i < static_cast<std::int64_t>(f.count) - 1) {
            const std::size_t k = static_cast<std::size_t>(i);
            const float x0 = location(f.knots, k), x1 = location(f.knots, k + 1);
            const float d0 = derivative(f.knots, k), d1 = derivative(f.knots, k + 1);
            const float w = x1 - x0;
            const float t = (c - x0) / w;
            const float d = right - left;
            const float a = d0 * w - d;
            const float b = d - w * d1;
            const float pv = d * t + left;
            const float q = (1.0f - t) * t;
            v = ((b - a) * t + a) * q + pv;
          } else {
            const std::size_t e = i < 0 ? 0 : f.count - 1;
            const float de = derivative(f.knots, e);
            v = de == 0.0f ? left : (c - location(f.knots, e)) * de + left;
          }
          stack_[f.base] = static_cast<double>(v);
          sp_ = f.base + 1;
          break;
        }
        case 29: {  // op_input
          std::uint32_t slot;
          if (!u32(pc + 1, slot) || slot >= in_.length || !room()) return out;
          push(in_.values[slot]);
          break;
        }
        case 30: {  // op_blended_noise
          std::uint64_t a[3];
          vornhalite::noise::types::BlendedNoiseConfig config;
          double cfg[5];
          for (int i = 0; i < 3; ++i) {
            if (!u64(pc + 1 + 8 * static_cast<std::size_t>(i), a[i]) || a[i] == 0) return out;
          }
          for (int i = 0; i < 5; ++i) {
            if (!f64(pc + 25 + 8 * static_cast<std::size_t>(i), cfg[i])) return out;
          }
          if (!room()) return out;
          config.xz_multiplier = cfg[0];
          config.y_multiplier = cfg[1];
          config.xz_factor = cfg[2];
          config.y_factor = cfg[3];
          config.smear_scale_multiplier = cfg[4];
          double v = 0.0;
          vornhalite_native::noise::blended::blended_noise_grid_impl(
              address(a[0]), address(a[1]), address(a[2]), &config, pt_.x, pt_.y, pt_.z, 1, 1, 1,
              1, 1, 1, &v, 1);
          push(v);
          break;
        }
        case 32: {  // op_cached_call
          std::uint32_t slot, entry;
          if (!u32(pc + 1, slot) || !u32(pc + 5, entry)) return out;
          if (slot >= memo_.slots || entry >= n_) return out;
          if (memo_.ready[slot] == 1) {
            if (!room()) return out;
            push(memo_.values[slot]);
            if (trace_) trace_->memo_hits++;
          } else {
            if (calls_ >= 64) return out;
            Call& f = call_[calls_++];
            f.counter = pc + 9;
            f.base = sp_;
            f.slot = slot;
            if (trace_) {
              trace_->subroutines_run++;
              if (calls_ > trace_->max_calls) trace_->max_calls = calls_;
            }
            next = entry;
          }
          break;
        }
        case 33: {  // op_cached_return
          if (calls_ == 0) return out;
          const Call f = call_[calls_ - 1];
          if (sp_ != f.base + 1) return out;
          --calls_;
          memo_.values[f.slot] = stack_[sp_ - 1];
          memo_.ready[f.slot] = 1;
          next = f.counter;
          break;
        }
        case 34: {  // op_optional_input
          std::uint32_t slot, end;
          if (!u32(pc + 1, slot) || !u32(pc + 5, end)) return out;
          if (slot >= in_.length / 2 || !(pc + 9 < end && end < n_)) return out;
          if (in_.values[2 * std::size_t{slot} + 1] == 1.0) {
            if (!room()) return out;
            push(in_.values[2 * std::size_t{slot}]);
            next = end;
          }
          break;
        }
        default:
          return out;
      }
      if (trace_ && sp_ > trace_->max_stack) trace_->max_stack = sp_;
      pc = next;
    }
  }

 private:
  struct Noise {
    const std::uint8_t* first;
    std::uint32_t first_octaves;
    const std::uint8_t* second;
    std::uint32_t second_octaves;
    double factor;
  };
  struct Range {
    std::size_t base, outside, end;
    bool inside;
  };
  struct Spline {
    std::size_t base, knots, count, point;
  };
  struct Call {
    std::size_t counter, base, slot;
  };

  static std::size_t size_of(std::uint8_t op) {
    constexpr std::uint8_t sizes[35] = {1,  49, 9, 1, 1,  17, 1,  1,  1, 1,  1, 1,
                                        1,  1,  17, 65, 25, 1,  1,  14, 1, 25, 34, 50,
                                        34, 5,  9, 1,  1, 5,  65, 1,  9, 1,  9};
    return op < 35 ? sizes[op] : 1;
  }
  bool accepted(std::uint8_t op) const {
    if (op >= 35) return false;
    if (op >= 32) return mode_.context_opcodes;
    if (op == 15) return mode_.interpolated;
    if (op == 29) return mode_.input;
    return true;
  }
  // At least w bytes between offset o and the end.
  bool have(std::size_t o, std::size_t w) const { return o <= n_ && n_ - o >= w; }
  bool u8(std::size_t o, std::uint8_t& v) const {
    if (!have(o, 1)) return false;
    v = p_[o];
    return true;
  }
  bool u32(std::size_t o, std::uint32_t& v) const {
    if (!have(o, 4)) return false;
    std::memcpy(&v, p_ + o, 4);
    return true;
  }
  bool i32(std::size_t o, std::int32_t& v) const {
    if (!have(o, 4)) return false;
    std::memcpy(&v, p_ + o, 4);
    return true;
  }
  bool u64(std::size_t o, std::uint64_t& v) const {
    if (!have(o, 8)) return false;
    std::memcpy(&v, p_ + o, 8);
    return true;
  }
  bool f64(std::size_t o, double& v) const {
    if (!have(o, 8)) return false;
    std::memcpy(&v, p_ + o, 8);
    return true;
  }
  float location(std::size_t knots, std::size_t k) const {
    float v;
    std::memcpy(&v, p_ + knots + 8 * k, 4);
    return v;
  }
  float derivative(std::size_t knots, std::size_t k) const {
    float v;
    std::memcpy(&v, p_ + knots + 8 * k + 4, 4);
    return v;
  }
  static const std::uint8_t* address(std::uint64_t a) {
    return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(a));
  }
  bool noise(std::size_t o, Noise& r) const {
    std::uint64_t a, b;
    std::uint32_t na, nb;
    if (!u64(o, a) || !u32(o + 8, na) || !u64(o + 12, b) || !u32(o + 20, nb) ||
        !f64(o + 24, r.factor)) {
      return false;
    }
    if (a == 0 || b == 0 || na > 32 || nb > 32) return false;
    r.first = address(a);
    r.first_octaves = na;
    r.second = address(b);
    r.second_octaves = nb;
    return true;
  }
  bool room() const { return sp_ <= 63; }
  // The coordinate a grid noise call gives this point on one axis.
  double grid_coordinate(double block, std::int32_t base, std::uint32_t index, double scale,
                         double step) const {
    if (!pt_.grid_lane) return block * scale;
    return static_cast<double>(base) * scale + static_cast<double>(index) * (scale * step);
  }
  void push(double v) { stack_[sp_++] = v; }

  const std::uint8_t* p_;
  std::size_t n_;
  Point pt_;
  Inputs in_;
  Memo memo_;
  Mode mode_;
  Trace* trace_;
  double stack_[64] = {};
  std::size_t sp_ = 0;
  Range range_[64] = {};
  std::size_t ranges_ = 0;
  Spline spline_[64] = {};
  std::size_t splines_ = 0;
  Call call_[64] = {};
  std::size_t calls_ = 0;
};

// One evaluation at one point.
inline Outcome evaluate(const std::uint8_t* program, std::size_t length, const Point& point,
                        const Inputs& inputs = {}, const Memo& memo = {},
                        const Mode& mode = Mode::single_point(), Trace* trace = nullptr) {
  Interpreter in(program, length, point, inputs, memo, mode, trace);
  return in.run();
}

// The preliminary surface level of a column: the highest y of the descending scan max_y,
// max_y - step, ... (>= min_y) whose value exceeds 0.390625, evaluated with one memo for the
// whole scan; INT_MAX when none does, INT_MIN when an evaluation fails. Requests the scan cannot
// serve give INT_MIN: more than 1024 memo slots (before anything else), and a step below 1 once
// the first level neither qualified nor failed (the scan would never end).
inline std::int32_t surface_level(const std::uint8_t* program, std::size_t length,
                                  const double* inputs, std::size_t input_length,
                                  std::size_t slots, std::int32_t x, std::int32_t z,
                                  std::int32_t min_y, std::int32_t max_y, std::int32_t step) {
  if (slots > 1024) return INT32_MIN;
  static thread_local double values[1024];
  static thread_local std::uint8_t ready[1024];
  for (std::size_t i = 0; i < slots; ++i) ready[i] = 0;
  if (max_y < min_y) return INT32_MAX;
  for (std::int64_t y = max_y; y >= min_y; y -= step) {
    const Outcome o = evaluate(program, length, {x, static_cast<std::int32_t>(y), z},
                               {inputs, input_length}, {values, ready, slots});
    if (!o.ok) return INT32_MIN;
    if (o.value > 0.390625) return static_cast<std::int32_t>(y);
    if (step <= 0) return INT32_MIN;
  }
  return INT32_MAX;
}

}  // namespace vh_test::density_reference
