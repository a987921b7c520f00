/*
 * Checks, on hand-picked sizes, that grid_size returns x * y * z when all three sizes are at least
 * 1 and the product is at most 4096, and 0 otherwise.
 */
#include <gtest/gtest.h>

#define VH_UNIT grid_size_test
#define VH_UNIT_AVX2 0
#define VH_UNIT_SMALL_BATCH 0
#define VH_UNIT_KERNEL 1
#include "jni/grid_size.hpp"

namespace {

TEST(GridSize, AcceptsUpToFourThousandNinetySixSamples) {
  using grid_size_test::jni::noise::grid_size;
  // 2 x 2049 is 4098, just over the limit although both factors are within it.
  struct Case {
    jint x, y, z;
    std::uint32_t total;
  } cases[] = {
      {4096, 1, 1, 4096}, {1, 4096, 1, 4096}, {1, 1, 4096, 4096}, {16, 16, 16, 4096},
      {5, 33, 5, 825},    {1, 1, 1, 1},       {4097, 1, 1, 0},    {0, 5, 5, 0},
      {-1, 1, 1, 0},      {64, 64, 2, 0},     {32, 32, 8, 0},     {4096, 4096, 4096, 0},
      {INT32_MIN, 1, 1, 0}, {1, -4096, 1, 0}, {2, 2049, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid_size(c.x, c.y, c.z), c.total) << c.x << " x " << c.y << " x " << c.z;
  }
}

}  // namespace
