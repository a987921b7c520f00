// Surface rules: the program checks, the column loop, the span evaluation of the node graph and the
// climate temperature with its simplex noise. Portable unit only.
//
// Declarations for the build unit named by VH_UNIT; included once per unit by the tests, so no
// include guard and functions only.
#include <cstddef>
#include <cstdint>

#include "surface/types.hpp"

namespace VH_UNIT::surface::rules {

// The column call behind the entry point: the number of records written (1 to 8), or -1.
std::int32_t column(std::int64_t program_address, std::int32_t program_length,
                    std::int64_t input_address, std::int64_t output_address,
                    std::int64_t cache_address, std::int32_t count, std::int32_t x,
                    std::int32_t z) noexcept;

// The header tests; on success fills the views of the block at `bytes`.
bool read_program(const std::uint8_t* bytes, std::int64_t program_length,
                  vornhalite::surface::Program& out) noexcept;
// The record tests of every noise and simplex record.
bool check_records(const vornhalite::surface::Program& program) noexcept;
bool noise_valid(const vornhalite::surface::Noise& noise) noexcept;
bool simplex_valid(const vornhalite::surface::Program& program,
                   const vornhalite::surface::Simplex& simplex) noexcept;

// One walk of the graph from `entry` for the request, covering at most `maximum` (>= 1) positions.
vornhalite::surface::Sample evaluate_span(const vornhalite::surface::Program& program,
                                          vornhalite::surface::ColumnCache* cache,
                                          std::int32_t entry,
                                          const vornhalite::surface::Request& r,
                                          std::size_t maximum, std::int32_t x,
                                          std::int32_t z) noexcept;

// The noise of record `index` at the integer position, y-independent values kept in cache slot
// `slot`. The record must have passed noise_valid.
double cached_noise(const vornhalite::surface::Program& program,
                    vornhalite::surface::ColumnCache* cache, std::size_t index, std::size_t slot,
                    std::int32_t x, std::int32_t y, std::int32_t z) noexcept;
// factor x (P2 + P1) of one noise record at the integer position.
double noise_value(const vornhalite::surface::Noise& noise, std::int32_t x, std::int32_t y,
                   std::int32_t z) noexcept;

float positional_float(const vornhalite::surface::RandomConfig& config, std::int32_t x,
                       std::int32_t y, std::int32_t z) noexcept;
std::int32_t java_integer(double value) noexcept;

// The climate temperature at the temperature position (x, y, z), in single precision. The simplex
// records the climate names must have passed simplex_valid.
float temperature(const vornhalite::surface::Program& program,
                  vornhalite::surface::ColumnCache* cache,
                  const vornhalite::surface::Climate& climate, std::int32_t x, std::int32_t y,
                  std::int32_t z) noexcept;
double temperature_noise(const vornhalite::surface::Program& program,
                         vornhalite::surface::ColumnCache* cache, std::uint32_t index,
                         std::uint32_t kind, std::int32_t x, std::int32_t z) noexcept;
double simplex_value(const vornhalite::surface::Program& program, std::uint32_t index, double nx,
                     double nz) noexcept;
// One octave of two-dimensional simplex noise over a 256-byte permutation.
double simplex_sample(const std::uint8_t* permutation, double x, double z) noexcept;

}  // namespace VH_UNIT::surface::rules
