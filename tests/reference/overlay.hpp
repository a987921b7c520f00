#pragma once
// Values of overlay programs written from the definition of the shape, point by point with plain
// doubles (the fused shapes' reference for the prefix terms):
//   base = min(terrain, ((noodle + add_before) * scale) + add_after)
//   capped = min(cap, extra), H = left or min(left, the flat spline value)
//   value = (base + (capped + H * height_multiplier)) + last
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fused.hpp"
#include "support/overlay_programs.hpp"

namespace vh_test::overlay_ref {

namespace ref = vh_test::fused_ref;
using overlay::Operands;

// op_y_gradient at y.
inline double y_gradient(double y, const Operands& o) {
  const double fy = static_cast<double>(o.from_y), ty = static_cast<double>(o.to_y);
  const double t = (y - fy) / (ty - fy);
  if (t < 0.0) return o.from;
  if (t > 1.0) return o.to;
  return (o.to - o.from) * t + o.from;
}

// The cell-constant H when the definition makes it so: the guard taken, or every spline
// coordinate of the cell (rounded to f32) beyond a flat edge knot whose child is a literal.
inline bool flat_height(const Operands& o, std::int32_t base_y, double& h) {
  if (o.left < o.height_threshold) {
    h = o.left;
    return true;
  }
  if (!o.filler.empty() || o.knots.size() < 2) return false;
  for (std::size_t j = 1; j < o.knots.size(); ++j) {
    if (!(o.knots[j].location >= o.knots[j - 1].location)) return false;
  }
  const double shift = o.first_shift * o.second_shift;
  bool below = o.knots.front().derivative == 0.0f && !o.children.front().pair;
  bool above = o.knots.back().derivative == 0.0f && !o.children.back().pair;
  for (int dy = 0; dy < 8; ++dy) {
    const float c = static_cast<float>(
        y_gradient(static_cast<double>(base_y) + dy, o) + shift);
    below = below && c < o.knots.front().location;
    above = above && c >= o.knots.back().location;
  }
  if (!below && !above) return false;
  const double edge = static_cast<double>(
      static_cast<float>(below ? o.children.front().literal : o.children.back().literal));
  h = ref::op_min(o.left, edge);
  return true;
}

// The 128 values in cell output order for height H; `channel` is the slot's 128 inputs in the
// input form.
inline std::vector<double> cell(const Operands& o, double h, const double* channel) {
  std::vector<double> out(128);
  const double height_term = h * o.height_multiplier;
  for (std::size_t i = 0; i < 8; ++i)
    for (int x = 0; x < 4; ++x)
      for (int z = 0; z < 4; ++z) {
        const ref::Point p = ref::point(x, i, z, 8);
        const double noodle = ref::noodle_value(o.prefix, p);
        const double base =
            ref::op_min(ref::terrain_value(o.prefix, p), ((noodle + o.add_before) * o.scale) + o.add_after);
        const double capped = ref::op_min(o.cap, ref::interp(o.extra, p.fx, p.fy, p.fz));
        const std::size_t index = ref::cell_index(x, i, z, 8);
        const double last = o.input_form ? channel[index] : o.final_literal;
        out[index] = (base + (capped + height_term)) + last;
      }
  return out;
}

}  // namespace vh_test::overlay_ref
