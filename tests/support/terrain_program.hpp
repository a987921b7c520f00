#pragma once
// A terrain-like density program for benchmarks and stack measurements: cell corners, normal
// noises with and without a zero y scale, a height-independent shifted noise, blended noise,
// splines three deep with noise-driven coordinates, clamps and gradients, and a cached call.
#include <cstdint>
#include <random>
#include <vector>

#include "density_builder.hpp"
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
      return Builder::Noise{lists[i].data(), a, lists[i + 1].data(), b, factor};
    };
    const Builder::Noise continents = noise(0, 4, 4, 1.0);
    const Builder::Noise erosion = noise(2, 3, 3, 0.8);
    const Builder::Noise ridges = noise(4, 6, 6, 0.6);
    const Builder::Noise shift = noise(6, 2, 2, 1.0);
    const double blended[5] = {0.25, 0.125, 80.0, 160.0, 8.0};
    Builder p;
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
            p.literal_spline({{-1.0f, 0.0f}, {-0.4f, 0.3f}, {0.4f, 0.3f}, {1.0f, 0.0f}},
                             {-0.1, 0.05, 0.2, 0.4});
          } else {
            p.constant(0.1 * m - 0.05);
          }
          p.spline_point_end();
          p.patch_point(in, static_cast<std::uint32_t>(p.size()));
        }
        p.spline_end();
      } else {
        p.constant(j == 0 ? -0.5 : 0.6);
      }
      p.spline_point_end();
      p.patch_point(at, static_cast<std::uint32_t>(p.size()));
    }
    p.spline_end();
    // Depth: gradient plus the offset, scaled by a factor from a cached call.
    p.y_gradient(-64, 320, 1.5, -1.5);
    p.add();
    const std::size_t call = p.cached_call(0);
    p.mul();
    p.quarter_negative();
    // Jagged 3-D noise and a shifted noise with a height-independent shift.
    p.noise(ridges, 1.0, 0.5);
    p.constant(0.3);
    p.mul();
    p.add();
    p.shift_noise(1, shift);
    p.constant(0.0);
    p.shift_noise(2, shift);
    p.shifted_noise(1, erosion, 0.5, 0.0);
    p.constant(0.1);
    p.mul();
    p.add();
    // Blended noise and the cell corners, clamped and squeezed.
    p.blended_noise(lists[8].data(), lists[9].data(), lists[10].data(), blended);
    p.constant(0.2);
    p.mul();
    p.add();
    p.interpolated({0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08});
    p.add();
    p.clamp(-64.0, 64.0);
    p.constant(0.64);
    p.mul();
    p.squeeze();
    p.y_gradient(-64, -40, 0.0, 1.0);
    p.mul();
    p.end();
    p.patch_call(call, static_cast<std::uint32_t>(p.size()));
    p.noise(continents, 0.5, 0.0);
    p.abs();
    p.constant(4.0);
    p.add();
    p.cached_return();
    bytes = p.bytes;
  }
};

}  // namespace vh_test::density
