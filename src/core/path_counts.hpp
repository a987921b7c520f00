#pragma once
// The paths a kernel took, for tests and tools: one counter per enumerator of a path enum, and the
// two observers a traced kernel is instantiated with. Production instances take NoPathTrace,
// whose calls compile to nothing; the counting instances take PathCounter. The grid, blended and
// later interpreter traces share these.
#include <cstddef>
#include <cstdint>

namespace vornhalite::core {

// Counts of the paths of `Path` (enumerators 0 .. Count - 1), zero-initialised by `{}`.
template <class Path, std::size_t Count>
struct PathCounts {
  using path_type = Path;
  static constexpr std::size_t count = Count;
  std::uint64_t taken[Count];
};

}  // namespace vornhalite::core

#if defined(VH_UNIT)
#include "backend/unit.hpp"

namespace VH_UNIT::core {

using vornhalite::core::PathCounts;

// Records nothing.
template <class Path>
struct NoPathTrace {
  void taken(Path, std::uint64_t = 1) {}
};

// Adds n to the counter of each path taken.
template <class Counts>
struct PathCounter {
  Counts* counts;
  void taken(typename Counts::path_type path, std::uint64_t n = 1) {
    counts->taken[static_cast<std::size_t>(path)] += n;
  }
};

}  // namespace VH_UNIT::core
#endif
