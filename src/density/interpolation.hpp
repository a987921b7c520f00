#pragma once
// Corner sets of op_interpolated and their trilinear interpolation over a 4-wide cell: y first
// (values j and j + 4), then x (y-plane entries z and 2 + z), then z. Every step is
// a + (b - a) * t, each operation rounded on its own, also at fraction 0 (which turns a -0 corner
// into +0 when the difference times 0 is +0): the arithmetic of the interpreters' op_interpolated,
// so the fused evaluators give their bits.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "density/quad.hpp"

namespace VH_UNIT::density::interpolation {

// Corner index y * 4 + x * 2 + z.
struct DensityCorners {
  double values[8];
};

struct YPlane {
  double values[4];  // index x * 2 + z
};

struct Row {
  double values[2];  // index z
};

inline DensityCorners load(const std::uint8_t* program, std::size_t offset) {
  DensityCorners c;
  __builtin_memcpy(c.values, program + offset, sizeof c.values);
  return c;
}

inline YPlane y(const DensityCorners& c, double fy) {
  YPlane p;
  for (int j = 0; j < 4; ++j) {
    p.values[j] = c.values[j] + (c.values[j + 4] - c.values[j]) * fy;
  }
  return p;
}

inline Row row(const YPlane& p, double fx) {
  Row r;
  for (int z = 0; z < 2; ++z) {
    r.values[z] = p.values[z] + (p.values[2 + z] - p.values[z]) * fx;
  }
  return r;
}

// The four z samples (fractions 0, 0.25, 0.5, 0.75) of a row.
inline quad::Quad sample(const Row& r) {
  using namespace quad;
  return add(set1(r.values[0]),
             mul(set1(r.values[1] - r.values[0]), set4(0.0, 0.25, 0.5, 0.75)));
}

// The same interpolation for all 16 points of a row of the cell at once. Each group holds one z
// column across the four x positions (lanes x = 0..3): point (x, z) of the row is lane x of
// group z. Every value goes through exactly the operations above.
struct CornerQuads {
  quad::Quad low;    // the y = 0 plane, lanes x * 2 + z
  quad::Quad delta;  // values[j + 4] - values[j]
};

struct RowSamples {
  quad::Quad z[4];
};

// A corner set straight from the 64 operand bytes at `offset` of a program.
inline CornerQuads prepare_quads(const std::uint8_t* program, std::size_t offset) {
  using namespace quad;
  const Quad low = load_bytes(program + offset);
  return {low, sub(load_bytes(program + offset + 32), low)};
}

// The row's samples from its y-plane Y[x * 2 + z] (as row_samples forms it).
inline RowSamples plane_samples(quad::Quad plane) {
  using namespace quad;
  const Quad across = sub(swap_halves(plane), plane);      // lanes 0, 1: Y[2 + z] - Y[z]
  const Quad fx = set4(0.0, 0.25, 0.5, 0.75);
  const Quad r0 = add(broadcast<0>(plane), mul(broadcast<0>(across), fx));  // R[0] per x
  const Quad r1 = add(broadcast<1>(plane), mul(broadcast<1>(across), fx));  // R[1] per x
  const Quad d = sub(r1, r0);
  RowSamples s;
  s.z[0] = add(r0, mul(d, set1(0.0)));
  s.z[1] = add(r0, mul(d, set1(0.25)));
  s.z[2] = add(r0, mul(d, set1(0.5)));
  s.z[3] = add(r0, mul(d, set1(0.75)));
  return s;
}

// The y-plane of a row at fraction fy, lanes x * 2 + z.
inline quad::Quad plane_at(const CornerQuads& c, double fy) {
  using namespace quad;
  return add(c.low, mul(c.delta, set1(fy)));
}

inline RowSamples row_samples(const CornerQuads& c, double fy) {
  return plane_samples(plane_at(c, fy));
}

}  // namespace VH_UNIT::density::interpolation
