#pragma once
// Records of the surface rules, shared by every build unit: the host's program, request, result
// and column cache formats, and the in-memory sample of one span evaluation. Plain data only; the
// routines live in the unit namespace (surface/rules.hpp).
//
// Every record is little-endian and read in place at the host's address. Program records are
// decoded with memcpy (their sections start on 8-byte boundaries, but nothing relies on it); the
// column cache is used in place, its address being checked to be a multiple of 8.
#include <cstddef>
#include <cstdint>

namespace vornhalite::surface {

// Program header limits.
inline constexpr std::int32_t program_version = 7;
inline constexpr std::int64_t min_program_length = 64;
inline constexpr std::int64_t max_program_length = 8388608;
inline constexpr std::int32_t max_entries = 16384;
inline constexpr std::int32_t max_nodes = 65536;
inline constexpr std::int32_t max_randoms = 1024;
inline constexpr std::int32_t max_noises = 1024;
inline constexpr std::int32_t max_simplexes = 16;
inline constexpr std::int32_t max_climates = 16384;
inline constexpr std::int32_t max_indices = 262144;
inline constexpr std::uint32_t max_noise_octaves = 32;
inline constexpr std::uint32_t max_simplex_octaves = 32;

// Record sizes in the program block.
inline constexpr std::size_t header_bytes = 64;
inline constexpr std::size_t node_bytes = 32;
inline constexpr std::size_t random_bytes = 32;
inline constexpr std::size_t noise_bytes = 64;
inline constexpr std::size_t simplex_bytes = 32;
inline constexpr std::size_t climate_bytes = 24;
inline constexpr std::size_t octave_record_bytes = 264;
inline constexpr std::size_t octave_present_byte = 256;

// Column call limits: |count| positions, at most 8 result records.
inline constexpr std::int32_t max_down_count = 4096;
inline constexpr std::int32_t max_up_count = 128;
inline constexpr int max_results = 8;

// Node kinds.
enum class Op : std::uint32_t {
  result_node = 0,
  depth_test = 1,
  y_above = 2,
  water_test = 3,
  no_depth = 4,
  above_minimum = 5,
  y_band = 6,
  input_flag = 7,
  unsupported = 8,
  random_y_band = 9,
  noise_range = 10,
  cold_climate = 11,
  noise_bands = 12,
  steep_test = 13,
  column_switch = 14,
};
inline constexpr std::uint32_t max_op = 14;

// Result codes below -1.
inline constexpr std::int32_t code_fallback = -2;
inline constexpr std::int32_t code_invalid = -3;
inline constexpr std::int32_t code_no_minimum = -4;
inline constexpr std::int32_t code_no_secondary = -5;
inline constexpr std::int32_t code_no_flag = -6;
inline constexpr std::int32_t code_no_steep = -7;
inline constexpr std::int32_t code_no_climate = -8;

// Host inputs: bit k of the request's availability byte, used-input flag 1 << k, first-use code
// k + 1.
inline constexpr int input_flag_bit = 0;
inline constexpr int input_minimum_bit = 1;
inline constexpr int input_secondary_bit = 2;
inline constexpr int input_steep_bit = 3;
inline constexpr int input_climate_bit = 4;

struct Header {
  std::int32_t version;
  std::int32_t entry_count;
  std::int32_t node_count;
  std::int32_t offset;
  std::int32_t random_count;
  std::int32_t noise_count;
  std::int32_t simplex_count;
  std::int32_t climate_count;
  std::int32_t noise_offset;
  std::int32_t simplex_offset;
  std::int32_t climate_offset;
  std::int32_t index_offset;
  std::int32_t index_count;
  std::int32_t simplex_data;
  std::int32_t simplex_bytes;
  std::int32_t unused;
};
static_assert(sizeof(Header) == header_bytes);

struct Node {
  std::uint32_t op;
  std::int32_t a;
  std::int32_t b;
  std::int32_t c;
  std::int32_t d;
  std::int32_t yes;
  std::int32_t no;
  std::int32_t reserved;
};
static_assert(sizeof(Node) == node_bytes);

struct RandomConfig {
  std::uint64_t low;
  std::uint64_t high;
  std::int32_t kind;  // 1: the 48-bit linear congruential step; otherwise xoroshiro128++
  std::int32_t reserved;
  std::uint64_t padding;
};
static_assert(sizeof(RandomConfig) == random_bytes);

// The surface-rule layout of a noise reference.
struct Noise {
  std::uint64_t first;
  std::uint64_t second;
  std::uint32_t first_count;
  std::uint32_t second_count;
  double factor;
  double minimum;
  double maximum;
  double y_scale;
  double xz_scale;
};
static_assert(sizeof(Noise) == noise_bytes);

struct Simplex {
  std::uint32_t offset;  // program offset of the first 264-byte octave record
  std::uint32_t count;
  double input;
  double value;
  std::uint64_t reserved;
};
static_assert(sizeof(Simplex) == simplex_bytes);

struct Climate {
  float base;
  std::int32_t modifier;  // 1 enables the frozen override
  std::uint32_t temperature;
  std::uint32_t frozen;
  std::uint32_t information;
  std::int32_t reserved;
};
static_assert(sizeof(Climate) == climate_bytes);

struct Request {
  std::int32_t y;
  std::int32_t above;
  std::int32_t below;
  std::int32_t water;
  std::int32_t depth;
  std::int32_t minimum;
  double secondary;
  std::int32_t biome;
  std::int32_t reserved;  // low byte: input-availability bits
  std::int32_t steep;
  std::int32_t climate;
  std::int32_t temperature_x;
  std::int32_t temperature_y;
  std::int32_t temperature_z;
  std::int32_t padding;
};
static_assert(sizeof(Request) == 64);

struct Result {
  std::int32_t state;
  std::int32_t inputs;
  std::int32_t bottom;
};
static_assert(sizeof(Result) == 12);

inline constexpr std::size_t cache_noise_slots = 1024;
inline constexpr std::size_t cache_simplex_slots = 64;

struct ColumnCache {
  std::uint64_t program;
  std::int32_t x;
  std::int32_t z;
  std::int32_t temperature_x;
  std::int32_t temperature_z;
  std::uint64_t noise_valid[cache_noise_slots / 64];
  std::uint64_t simplex_valid;
  double noises[cache_noise_slots];
  double simplexes[cache_simplex_slots];
};
static_assert(sizeof(ColumnCache) == 8864);
static_assert(offsetof(ColumnCache, noise_valid) == 24);
static_assert(offsetof(ColumnCache, simplex_valid) == 152);
static_assert(offsetof(ColumnCache, noises) == 160);
static_assert(offsetof(ColumnCache, simplexes) == 8352);

// One span evaluation: `span` positions from the request's y down give `result`.
struct Sample {
  std::size_t span;
  std::int32_t result;
  std::int32_t inputs;
};

// A section of the program block: its first byte and its number of records.
struct View {
  const std::uint8_t* data;
  std::size_t count;
};

// The program as seven views into the host's block.
struct Program {
  View bytes;
  View nodes;
  View randoms;
  View noises;
  View simplexes;
  View climates;
  View indices;
  std::size_t simplex_data;  // offset of the octave records; simplex offsets lie at or after it
};

}  // namespace vornhalite::surface
