// Recognisers of the fixed program shapes that the fused evaluators replace: pure predicates over
// the program bytes that read nothing past `length` (the terrain prefix nothing past byte 375),
// write nothing and never fail. The portable and the AVX2 unit each carry an instance.
//
//   terrain prefix       bytes 0-375, leaving `terrain` and `noodle` on the stack
//   fused terrain        exactly 388 bytes: the prefix, then min, + c4, end
//   fused ridge          exactly 144 bytes: max(abs first, abs second) + offset, end
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only.
#include <cstddef>
#include <cstdint>

namespace VH_UNIT::density::validation {

// |v| <= 1e100; NaN and both infinities fail.
bool is_bounded(double v) noexcept;

bool is_terrain_prefix(const std::uint8_t* program, std::size_t length) noexcept;
bool is_fused_terrain_program(const std::uint8_t* program, std::size_t length) noexcept;
bool is_fused_ridge_program(const std::uint8_t* program, std::size_t length) noexcept;

}  // namespace VH_UNIT::density::validation
