// Stack use of the column and grid chains: each runs on a thread whose stack we painted, and the
// deepest byte it changed gives its use. The column batch keeps a chunk's y axis and cell table on
// the stack, and the grids reach it through their column fallback, so these are the chains that
// grew with the cell tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "vornhalite/exports.hpp"
#include "support/octave_lists.hpp"
#include "support/painted_stack.hpp"
#include "support/units.hpp"

namespace {

struct Lists {
  std::vector<std::uint8_t> first, second;
  std::vector<double> out = std::vector<double>(4096);
  bool avx2 = false;
};

// Columns of 4096 samples (the longest a grid fallback passes), unwrapped and wrapped; grids on
// the lattice path and on the column fallback.
void column_and_grid_chains(Lists& l) {
  const std::uint8_t* a = l.first.data();
  const std::uint8_t* b = l.second.data();
  double* out = l.out.data();
  for (const double y : {-64.0, 3.0e7}) {
    vornhalite_native::noise::batch::normal_noise_batch(a, 16, b, 16, 0.75, 1.5, y, 2.5, 1.0, out,
                                                        4096);
    vornhalite_native::noise::normal::normal_noise_grid(a, 16, b, 16, 0.75, 1.5, y, 2.5, 1.0, 1.0,
                                                        1.0, 16, 16, 16, out, 4096);
    vornhalite_native::noise::normal::normal_noise_grid(a, 16, b, 16, 0.75, 1.5, y, 2.5, 1.0, 1.0,
                                                        1.0, 1, 4096, 1, out, 4096);
    if (l.avx2) {
      vornhalite_normal_noise_batch_avx2(a, 16, b, 16, 0.75, 1.5, y, 2.5, 1.0, 4096, out);
      vornhalite_normal_noise_batch_small_avx2(a, 16, b, 16, 0.75, 1.5, y, 2.5, 0.125, 4096, out);
      vornhalite_avx2::noise::normal::normal_noise_grid_avx2(a, 16, b, 16, 0.75, 1.5, y, 2.5, 1.0,
                                                             1.0, 1.0, 16, 16, 16, out, 4096);
      vornhalite_avx2::noise::normal::normal_noise_grid_avx2(a, 16, b, 16, 0.75, 1.5, y, 2.5, 1.0,
                                                             1.0, 1.0, 1, 4096, 1, out, 4096);
    }
  }
}

TEST(NoiseStack, ColumnAndGridChainsUseLittleStack) {
  std::mt19937_64 rng(31);
  Lists l;
  l.first = vh_test::random_octave_list(rng, 16).bytes();
  l.second = vh_test::random_octave_list(rng, 16).bytes();
  l.avx2 = vh_test::avx2_available();
  const std::size_t frames = vh_test::stack_used_by([&] { column_and_grid_chains(l); });
  std::printf("column and grid chains: %zu bytes of stack\n", frames);
  // Well inside a 1 MB Java thread stack, beside what a caller of the grids keeps itself.
  EXPECT_LT(frames, 160u * 1024u);
}

}  // namespace
