// The density interpreter's single-point instances: a program evaluated at one integer block
// position, with optional host inputs and a caller-owned memo of cached-call values.
//
//   vornhalite_native      portable instance (preliminary surface level)
//   vornhalite_avx2_small  AVX2 small-batch instance (the AVX2 preliminary height export)
// Both give the same bits and the same failures.
//
// Declarations for the build unit named by VH_UNIT; no include guard, functions only.
#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"

#if VH_PORTABLE_UNIT || VH_SMALL_BATCH_UNIT
namespace VH_UNIT::density::interpreter {

// Evaluates `program` at (base_x, base_y, base_z). True when op_end was reached under the end
// rule, with the value in *output; false leaves *output unwritten (memo entries filled before the
// failure stay filled). `inputs` is read only by op_input (slot < input_length) and
// op_optional_input (value 2s, flag 2s + 1, slot < input_length / 2); the memo arrays
// (cache_values, cache_ready, at least `slots` entries each) only by op_cached_call and
// op_cached_return after the check slot < slots. With slots above 0, bytes may follow op_end.
bool evaluate_density_program_generic(const std::uint8_t* program, std::size_t program_length,
                                      std::int32_t base_x, std::int32_t base_y,
                                      std::int32_t base_z, double* output, const double* inputs,
                                      std::size_t input_length, double* cache_values,
                                      std::uint8_t* cache_ready, std::size_t slots) noexcept;

}  // namespace VH_UNIT::density::interpreter
#endif
