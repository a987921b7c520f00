#pragma once
// The check of one column call against the reference walk, for the surface tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "surface/generator.hpp"

namespace vh_test::surface {

// Holds the outcome of one call against the reference walk: every covered position has the
// record's state and inputs; a failed call stopped exactly where the walk meets -3; records are
// never mergeable neighbours and a code below -1 ends them. Returns the positions covered.
inline std::uint32_t check_against_reference(const Reference& ref, const RequestSpec& base,
                                             std::uint32_t budget, std::int32_t x,
                                             std::int32_t z, std::int32_t ret,
                                             const Output& out, const std::string& what) {
  const std::int32_t entry = ref.entry(static_cast<std::uint32_t>(base.biome));
  int records = 0;
  if (ret == -1) {
    while (records < 8 && out.written(records)) ++records;
  } else {
    EXPECT_GE(ret, 1) << what;
    EXPECT_LE(ret, 8) << what;
    records = ret;
  }
  for (int i = records; i < 8; ++i) EXPECT_FALSE(out.written(i)) << what << " record " << i;
  std::uint32_t consumed = 0;
  for (int i = 0; i < records; ++i) {
    const std::int32_t state = out.field(i, 0), inputs = out.field(i, 1), bottom = out.field(i, 2);
    const std::uint32_t end = static_cast<std::uint32_t>(base.y) + 1u - static_cast<std::uint32_t>(bottom);
    if (!(end > consumed && end <= budget)) {
      ADD_FAILURE() << what << ": record " << i << " ends at " << end << " after " << consumed;
      return consumed;
    }
    if (i > 0) {
      EXPECT_FALSE(state >= -1 && state == out.field(i - 1, 0) && inputs == out.field(i - 1, 1))
          << what << ": records " << i - 1 << " and " << i << " should have merged";
      EXPECT_GE(out.field(i - 1, 0), -1) << what << ": a code below -1 ends the records";
    }
    for (std::uint32_t p = consumed; p < end; ++p) {
      const RefResult e = ref.walk(entry, base.lowered(p), x, z);
      if (e.result != state || e.inputs != inputs) {
        ADD_FAILURE() << what << ": position " << p << " (y " << base.lowered(p).y << ") record " << i
                      << " {" << state << ", " << inputs << "} reference {" << e.result << ", "
                      << e.inputs << "}";
        return end;
      }
    }
    consumed = end;
  }
  if (ret == -1) {
    EXPECT_LT(consumed, budget) << what;
    EXPECT_EQ(ref.walk(entry, base.lowered(consumed), x, z).result, -3)
        << what << ": the call failed at position " << consumed;
  } else if (consumed < budget && out.field(records - 1, 0) >= -1) {
    // The call stopped early only after 8 iterations; every iteration covers one run at least,
    // so the records cannot cover fewer runs than that without a code.
    EXPECT_GE(consumed, 8u) << what;
  }
  return consumed;
}

}  // namespace vh_test::surface
