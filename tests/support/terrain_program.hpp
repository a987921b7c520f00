#pragma once
// A terrain-like density program for benchmarks and stack measurements: cell corners, normal
// noises with and without a zero y scale, a height-independent shifted noise, blended noise,
// splines three deep with noise-driven coordinates, clamps and gradients, and a cached call.
#include <cstdint>
#include <random>
#include <vector>

#include "density_programs.hpp"
#include "octave_lists.hpp"

namespace vh_test::density {

struct TerrainProgram {
  std::vector<std::vector<std::uint8_t>> lists;
  std::vector<std::uint8_t> bytes;
  std::size_t slots = 1;

  explicit TerrainProgram(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const std::size_t counts[] = {4, 4, 3, 3, 6, 6, 2, 2, 16, 16, 8};
    for (std::size_t n : counts) {
      lists.push_back(vh_test::random_octave_list(rng, n, n >= 8 ? 0.0 : 0.2).bytes());
    }
    auto noise = [&](std::size_t i, std::uint32_t a, std::uint32_t b, double factor) {
      return NoiseRef{address_of(lists[i].data()), a, address_of(lists[i + 1].data()), b, factor};
    };
    const NoiseRef continents = noise(0, 4, 4, 1.0);
    const NoiseRef erosion = noise(2, 3, 3, 0.8);
    const NoiseRef ridges = noise(4, 6, 6, 0.6);
    const NoiseRef shift = noise(6, 2, 2, 1.0);
    const double blended[5] = {0.25, 0.125, 80.0, 160.0, 8.0};
    ProgramBuilder p;
    // Offset: spline of continents over spline of erosion over spline of ridges.
    p.noise(continents, 0.25, 0.0);
    p.spline_begin({{-1.1f, 0.0f}, {-0.2f, 0.5f}, {0.3f, 0.2f}, {1.0f, 0.0f}});
    for (std::uint32_t j = 0; j < 4; ++j) {
      const std::size_t at = p.spline_point(j);
      if (j == 1 || j == 2) {
        p.noise(erosion, 0.25, 0.0);
        p.spline_begin({{-1.0f, 0.1f}, {0.0f, -0.3f}, {1.0f, 0.0f}});
        for (std::uint32_t m = 0; m < 3; ++m) {
          const std::size_t in = p.spline_point(m);
          if (m == 1) {
            p.noise(ridges, 0.25, 0.0);
            p.spline_begin({{-1.0f, 0.0f}, {-0.4f, 0.3f}, {0.4f, 0.3f}, {1.0f, 0.0f}});
            const double children[] = {-0.1, 0.05, 0.2, 0.4};
            for (std::uint32_t c = 0; c < 4; ++c) p.spline_literal_point(c, children[c]);
            p.spline_end();
          } else {
            p.constant(0.1 * m - 0.05);
          }
          p.spline_point_end(in);
        }
        p.spline_end();
      } else {
        p.constant(j == 0 ? -0.5 : 0.6);
      }
      p.spline_point_end(at);
    }
    p.spline_end();
    // Depth: gradient plus the offset, scaled by a factor from a cached call.
    p.y_gradient(-64, 320, 1.5, -1.5);
    p.simple(op_add);
    const std::size_t call = p.cached_call(0);
    p.simple(op_mul);
    p.simple(op_quarter_negative);
    // Jagged 3-D noise and a shifted noise with a height-independent shift.
    p.noise(ridges, 1.0, 0.5);
    p.constant(0.3);
    p.simple(op_mul);
    p.simple(op_add);
    p.shift_noise(1, shift);
    p.constant(0.0);
    p.shift_noise(2, shift);
    p.shifted_noise(1, erosion, 0.5, 0.0);
    p.constant(0.1);
    p.simple(op_mul);
    p.simple(op_add);
    // Blended noise and the cell corners, clamped and squeezed.
    p.blended_noise(BlendedRef{address_of(lists[8].data()),
                               address_of(lists[9].data()),
                               address_of(lists[10].data()),
                               {blended[0], blended[1], blended[2], blended[3], blended[4]}});
    p.constant(0.2);
    p.simple(op_mul);
    p.simple(op_add);
    const double corners[8] = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08};
    p.interpolated(corners);
    p.simple(op_add);
    p.clamp(-64.0, 64.0);
    p.constant(0.64);
    p.simple(op_mul);
    p.simple(op_squeeze);
    p.y_gradient(-64, -40, 0.0, 1.0);
    p.simple(op_mul);
    p.end();
    p.land(call);
    p.noise(continents, 0.5, 0.0);
    p.simple(op_abs);
    p.constant(4.0);
    p.simple(op_add);
    p.cached_return();
    bytes = p.bytes;
  }
};

}  // namespace vh_test::density
