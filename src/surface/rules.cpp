// Surface rules for runs of a column. The host compiles its rules into a node graph inside one
// program block; a column call walks the graph once per run of positions over which every test on
// the path keeps its outcome, and hands back up to 8 run-length records. Each test narrows the run
// to the positions where its own outcome cannot change, which the position rule (going down, y,
// below and temperature_y fall by one and above rises by one) makes exact.
//
// Everything here runs in the portable unit: a walk is a handful of compares per node, and the
// noise it needs comes from the point form.
//
// Bounds: the header tests put every section inside the block; every node, index, random, noise
// and climate read is then checked against its section count as the walk makes it. The noise and
// simplex records are tested as a whole only when a cache is first tied to the program address,
// and are trusted afterwards, but the walk still tests the record it is about to use (a handful of
// compares), so a host that rebuilds a program under a warm cache gets a failed call, never a read
// outside the block or through a null octave list.
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "core/math.hpp"
#include "jni/entry_points.hpp"
#include "noise/octave_list.hpp"
#include "noise/scalar.hpp"
#include "surface/rules.hpp"

namespace VH_UNIT::surface::rules {

using vornhalite::surface::Climate;
using vornhalite::surface::ColumnCache;
using vornhalite::surface::Header;
using vornhalite::surface::Node;
using vornhalite::surface::Noise;
using vornhalite::surface::Op;
using vornhalite::surface::Program;
using vornhalite::surface::RandomConfig;
using vornhalite::surface::Request;
using vornhalite::surface::Result;
using vornhalite::surface::Sample;
using vornhalite::surface::Simplex;
using vornhalite::surface::View;
namespace fmt = vornhalite::surface;

namespace {

constexpr std::int64_t two_31 = std::int64_t{1} << 31;
constexpr std::int32_t int_min = -2147483647 - 1;
constexpr std::int32_t int_max = 2147483647;

template <class T>
T record(const View& view, std::size_t i) {
  T out;
  __builtin_memcpy(&out, view.data + sizeof(T) * i, sizeof(T));
  return out;
}

std::int32_t read_i32(const std::uint8_t* p) {
  std::int32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// i32 arithmetic with wrap-around, done unsigned.
std::int32_t add_wrap(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t mul_wrap(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
std::int32_t sub_wrap(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - b);
}

bool in_range(std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; }

bool bit_set(const std::uint64_t* words, std::size_t bit) {
  return ((words[bit >> 6] >> (bit & 63)) & 1u) != 0;
}
void set_bit(std::uint64_t* words, std::size_t bit) {
  words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// min(span, limit): the narrowing of a test. Every limit a test applies is >= 1.
std::int64_t bounded(std::int64_t span, std::int64_t limit) { return limit < span ? limit : span; }

const std::uint8_t* address_of(std::uint64_t value) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(value));
}

// The walk of one span evaluation.
struct Walk {
  std::int64_t span;
  std::int32_t inputs;  // used-input flags
  std::int32_t order;   // first-use codes, 3 bits each
};

// Records the first use of an input: its code goes after the codes of the inputs used before.
void use_input(Walk& w, std::int32_t flag, std::int32_t code) {
  if ((w.inputs & flag) == 0) {
    w.order |= code << (3 * __builtin_popcount(static_cast<unsigned>(w.inputs)));
    w.inputs |= flag;
  }
}

bool available(const Request& r, int bit) { return ((r.reserved >> bit) & 1) != 0; }

Sample finish(const Walk& w, std::int32_t result) {
  const std::int32_t inputs = w.inputs | (w.order << 8);
  return {static_cast<std::size_t>(w.span), result, inputs};
}
// A code below -1 covers the one position it was met at.
Sample code(const Walk& w, std::int32_t result) {
  return {1, result, w.inputs | (w.order << 8)};
}
Sample invalid() { return {1, fmt::code_invalid, 0}; }

// Does the climate temperature count as cold? NaN does.
bool is_cold(float t) { return !(t >= 0.15f); }

bool simplex_records_usable(const Program& p, const Climate& climate) {
  const std::uint32_t used[3] = {climate.temperature, climate.frozen, climate.information};
  for (std::uint32_t index : used) {
    if (index < p.simplexes.count &&
        !simplex_valid(p, record<Simplex>(p.simplexes, index))) {
      return false;
    }
  }
  return true;
}

// `cold_climate`: the temperature at the request's position, and above y 80 the run over which
// the temperature stays on the same side of 0.15 (it rises monotonically going down there).
// Returns false for an invalid walk.
bool cold_climate(const Program& p, ColumnCache* cache, const Request& r, Walk& w, bool& pass) {
  const std::int32_t c = r.climate;
  if (c < 0 || static_cast<std::size_t>(c) >= p.climates.count) {
    return false;
  }
  const Climate climate = record<Climate>(p.climates, static_cast<std::size_t>(c));
  if (!simplex_records_usable(p, climate)) {
    return false;
  }
  const std::int32_t tx = r.temperature_x;
  const std::int32_t ty = r.temperature_y;
  const std::int32_t tz = r.temperature_z;
  const bool cold = is_cold(temperature(p, cache, climate, tx, ty, tz));
  if (ty <= 80) {
    // Constant in y from here down, but temperature_y itself must not wrap within the run.
    w.span = bounded(w.span, static_cast<std::int64_t>(ty) + two_31 + 1);
    pass = cold;
    return true;
  }
  w.span = bounded(w.span, static_cast<std::int64_t>(ty) - 80);
  if (!cold) {
    pass = false;
    return true;
  }
  pass = true;
  if (w.span < 2) {
    return true;
  }
  const auto cold_at = [&](std::int64_t offset) {
    return is_cold(temperature(p, cache, climate, tx, static_cast<std::int32_t>(ty - offset), tz));
  };
  if (cold_at(w.span - 1)) {
    return true;
  }
  std::int64_t low = 1;
  std::int64_t high = w.span - 1;
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (!cold_at(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  w.span = low;
  return true;
}

// `noise_bands`: a y-independent noise picks an offset into a cyclic band of c states; going down,
// the band index falls by one per position. Terminal.
Sample noise_bands(const Program& p, ColumnCache* cache, const Node& n, const Request& r,
                   Walk& w, std::int32_t x, std::int32_t z) {
  const std::int32_t a = n.a;
  const std::int32_t b = n.b;
  const std::int32_t c = n.c;
  const std::int32_t d = n.d;
  const std::int64_t noise_count = static_cast<std::int64_t>(p.noises.count);
  if (a < 0 || a >= noise_count || d < 0 || d >= noise_count || b < 0 || c <= 0 ||
      static_cast<std::int64_t>(b) + c > static_cast<std::int64_t>(p.indices.count)) {
    return invalid();
  }
  if (!noise_valid(record<Noise>(p.noises, static_cast<std::size_t>(a)))) {
    return invalid();
  }
  const double v = cached_noise(p, cache, static_cast<std::size_t>(a),
                                static_cast<std::size_t>(d), x, 0, z) * 4.0;
  if (!__builtin_isfinite(v) || __builtin_fabs(v) > 0x1p30) {
    return code(w, fmt::code_fallback);
  }
  const std::int32_t rounded = core::math::floor_int(v + 0.5);
  const std::int32_t sum = add_wrap(add_wrap(rounded, c), r.y);
  std::int32_t index = sum % c;
  if (index < 0) {
    return code(w, fmt::code_fallback);
  }
  const std::int64_t limit =
      sum < 0 ? 1 : bounded(w.span, static_cast<std::int64_t>(static_cast<std::uint32_t>(sum)) + 1);
  const auto state_at = [&](std::int32_t i) {
    return read_i32(p.indices.data + 4 * (static_cast<std::size_t>(b) + static_cast<std::size_t>(i)));
  };
  const std::int32_t state = state_at(index);
  std::int64_t run = 1;
  const std::int64_t cap = bounded(limit, c);
  while (run < cap) {
    const std::int32_t next = (index == 0 ? c : index) - 1;
    if (state_at(next) != state) {
      break;
    }
    index = next;
    ++run;
  }
  w.span = run == c ? limit : run;
  return finish(w, state);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Program checks

bool read_program(const std::uint8_t* bytes, std::int64_t length, Program& out) noexcept {
  Header h;
  __builtin_memcpy(&h, bytes, sizeof h);
  if (h.version != fmt::program_version || !in_range(h.entry_count, 1, fmt::max_entries) ||
      !in_range(h.node_count, 1, fmt::max_nodes)) {
    return false;
  }
  // Every field from the node offset to the simplex data length is a non-negative i32.
  const std::int32_t fields[] = {h.offset,         h.random_count,   h.noise_count,
                                 h.simplex_count,  h.climate_count,  h.noise_offset,
                                 h.simplex_offset, h.climate_offset, h.index_offset,
                                 h.index_count,    h.simplex_data,   h.simplex_bytes};
  for (std::int32_t f : fields) {
    if (f < 0) {
      return false;
    }
  }
  using I = std::int64_t;
  if (h.offset < 64 + 4 * I{h.entry_count} || h.offset % 8 != 0 ||
      h.random_count > fmt::max_randoms || h.noise_count > fmt::max_noises ||
      h.simplex_count > fmt::max_simplexes || h.climate_count > fmt::max_climates ||
      h.noise_offset != I{h.offset} + 32 * I{h.node_count} + 32 * I{h.random_count} ||
      h.simplex_offset != I{h.noise_offset} + 64 * I{h.noise_count} ||
      h.climate_offset != I{h.simplex_offset} + 32 * I{h.simplex_count} ||
      h.index_offset != I{h.climate_offset} + 24 * I{h.climate_count} ||
      h.index_count > fmt::max_indices ||
      h.simplex_data < I{h.index_offset} + 4 * I{h.index_count} || h.simplex_data % 8 != 0 ||
      I{h.simplex_data} + I{h.simplex_bytes} != length) {
    return false;
  }
  const auto view = [&](std::int32_t at, std::int32_t count) {
    return View{bytes + at, static_cast<std::size_t>(count)};
  };
  out.bytes = View{bytes, static_cast<std::size_t>(length)};
  out.nodes = view(h.offset, h.node_count);
  out.randoms = view(static_cast<std::int32_t>(h.offset + 32 * h.node_count), h.random_count);
  out.noises = view(h.noise_offset, h.noise_count);
  out.simplexes = view(h.simplex_offset, h.simplex_count);
  out.climates = view(h.climate_offset, h.climate_count);
  out.indices = view(h.index_offset, h.index_count);
  out.simplex_data = static_cast<std::size_t>(h.simplex_data);
  // The root nodes of the biomes sit at byte 64; their count is that of the header.
  return true;
}

bool noise_valid(const Noise& noise) noexcept {
  return noise.first != 0 && noise.second != 0 && noise.first_count <= fmt::max_noise_octaves &&
         noise.second_count <= fmt::max_noise_octaves;
}

bool simplex_valid(const Program& program, const Simplex& simplex) noexcept {
  return simplex.offset >= program.simplex_data && simplex.count >= 1 &&
         simplex.count <= fmt::max_simplex_octaves &&
         std::uint64_t{simplex.offset} + fmt::octave_record_bytes * std::uint64_t{simplex.count} <=
             program.bytes.count;
}

bool check_records(const Program& program) noexcept {
  for (std::size_t i = 0; i < program.noises.count; ++i) {
    if (!noise_valid(record<Noise>(program.noises, i))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < program.simplexes.count; ++i) {
    if (!simplex_valid(program, record<Simplex>(program.simplexes, i))) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Noise, random floats, conversions

double noise_value(const Noise& noise, std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
  const double X = static_cast<double>(x) * noise.xz_scale;
  const double Y = noise.y_scale * static_cast<double>(y);
  const double Z = static_cast<double>(z) * noise.xz_scale;
  constexpr double k = vornhalite::noise::second_coordinate_scale;
  const double p1 = noise::scalar::perlin_value(address_of(noise.first), noise.first_count, X, Y, Z);
  const double p2 = noise::scalar::perlin_value(address_of(noise.second), noise.second_count,
                                                X * k, Y * k, Z * k);
  return noise.factor * (p2 + p1);
}

double cached_noise(const Program& program, ColumnCache* cache, std::size_t index,
                    std::size_t slot, std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
  const Noise cfg = record<Noise>(program.noises, index);
  if (!(cfg.y_scale == 0.0)) {
    return noise_value(cfg, x, y, z);
  }
  if (bit_set(cache->noise_valid, slot)) {
    return cache->noises[slot];
  }
  // y exactly +0.0: the scale may be -0.0, and -0.0 x y would give either zero.
  Noise flat = cfg;
  flat.y_scale = 0.0;
  const double v = noise_value(flat, x, 0, z);
  cache->noises[slot] = v;
  set_bit(cache->noise_valid, slot);
  return v;
}

float positional_float(const RandomConfig& config, std::int32_t x, std::int32_t y,
                       std::int32_t z) noexcept {
  const std::int32_t x_hash = mul_wrap(x, 3129871);
  const std::uint64_t seed = static_cast<std::uint64_t>(static_cast<std::int64_t>(x_hash ^ y)) ^
                             static_cast<std::uint64_t>(static_cast<std::int64_t>(z) * 116129781);
  const std::uint64_t h = (seed * 42317861u + 11u) * seed;
  const std::uint64_t v =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(h) >> 16) ^ config.low;
  std::uint64_t bits;
  if (config.kind == 1) {
    constexpr std::uint64_t multiplier = 0x5DEECE66Du;
    bits = ((((v ^ multiplier) * multiplier) + 11u) >> 24) & 0xFFFFFFu;
  } else {
    std::uint64_t s0 = v;
    std::uint64_t s1 = config.high;
    if (s0 == 0 && s1 == 0) {
      s0 = 0x9E3779B97F4A7C15u;
      s1 = 0x6A09E667F3BCC909u;
    }
    const std::uint64_t sum = s0 + s1;
    bits = (((sum << 17) | (sum >> 47)) + s0) >> 40;
  }
  return static_cast<float>(bits) * 0x1p-24f;
}

std::int32_t java_integer(double value) noexcept {
  if (value >= 2147483647.0) {
    return int_max;
  }
  if (value <= -2147483648.0) {
    return int_min;
  }
  // NaN gives 0, as Java's conversion does (no caller passes one: the depth test's operand is
  // finite or infinite).
  if (value != value) {
    return 0;
  }
  return core::math::truncate_i32(value);
}

// ---------------------------------------------------------------------------------------------
// Climate temperature

namespace {

constexpr double skew = 0.3660254037844386;        // (sqrt 3 - 1) / 2
constexpr double unskew = 0.21132486540518713;     // (3 - sqrt 3) / 6
constexpr double unskew_2 = 0.42264973081037427;   // 2 x unskew

constexpr std::int8_t simplex_gradients[12][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
    {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
};

// One corner of a simplex octave. The z gradient of the three-dimensional table multiplies 0.0:
// it only decides the sign of a zero contribution, and is kept so.
double simplex_corner(std::uint32_t hash, double x, double z) {
  double t = (0.5 - x * x) - z * z;
  if (0.0 > t) {
    return 0.0;
  }
  t = t * t;
  t = t * t;
  const std::int8_t* g = simplex_gradients[hash % 12];
  return ((static_cast<double>(g[0]) * x + static_cast<double>(g[1]) * z) +
          static_cast<double>(g[2]) * 0.0) *
         t;
}

}  // namespace

double simplex_sample(const std::uint8_t* perm, double x, double z) noexcept {
  const double s = (x + z) * skew;
  // Unbounded input (host factors, NaN, infinities): INT_MIN when the floor does not fit.
  const std::int32_t i = core::math::floor_int(x + s);
  const std::int32_t j = core::math::floor_int(z + s);
  const double t = static_cast<double>(add_wrap(i, j)) * unskew;
  const double x0 = x - (static_cast<double>(i) - t);
  const double z0 = z - (static_cast<double>(j) - t);
  const std::uint32_t i1 = x0 > z0 ? 1u : 0u;
  const std::uint32_t j1 = 1u - i1;
  const double x1 = (x0 - static_cast<double>(i1)) + unskew;
  const double z1 = (z0 - static_cast<double>(j1)) + unskew;
  const double x2 = (x0 + -1.0) + unskew_2;
  const double z2 = (z0 + -1.0) + unskew_2;
  const std::uint32_t ui = static_cast<std::uint32_t>(i);
  const std::uint32_t uj = static_cast<std::uint32_t>(j);
  const auto p = [perm](std::uint32_t v) -> std::uint32_t { return perm[v & 255u]; };
  const std::uint32_t h0 = p(ui + p(uj));
  const std::uint32_t h1 = p(ui + i1 + p(uj + j1));
  const std::uint32_t h2 = p(ui + 1u + p(uj + 1u));
  return ((simplex_corner(h0, x0, z0) + simplex_corner(h1, x1, z1)) + simplex_corner(h2, x2, z2)) *
         70.0;
}

double simplex_value(const Program& program, std::uint32_t index, double nx,
                     double nz) noexcept {
  const Simplex s = record<Simplex>(program.simplexes, index);
  double result = 0.0;
  double input = s.input;
  double value = s.value;
  for (std::uint32_t k = 0; k < s.count; ++k) {
    const std::uint8_t* octave =
        program.bytes.data + s.offset + fmt::octave_record_bytes * std::size_t{k};
    if (octave[fmt::octave_present_byte] != 0) {
      result = result + value * simplex_sample(octave, nx * input, nz * input);
    }
    input = input * 0.5;
    value = value * 2.0;
  }
  return result;
}

double temperature_noise(const Program& program, ColumnCache* cache, std::uint32_t index,
                         std::uint32_t kind, std::int32_t x, std::int32_t z) noexcept {
  if (index >= program.simplexes.count) {
    return __builtin_nan("");
  }
  const std::size_t slot = std::size_t{index} * 4 + (kind & 3u);
  if (((cache->simplex_valid >> slot) & 1u) != 0) {
    return cache->simplexes[slot];
  }
  double nx;
  double nz;
  switch (kind & 3u) {
    case 0:
      nx = static_cast<double>(static_cast<float>(x) * 0.125f);
      nz = static_cast<double>(static_cast<float>(z) * 0.125f);
      break;
    case 1:
      nx = static_cast<double>(x) * 0.05;
      nz = static_cast<double>(z) * 0.05;
      break;
    case 2:
      nx = static_cast<double>(x) * 0.2;
      nz = static_cast<double>(z) * 0.2;
      break;
    default:
      nx = static_cast<double>(x) * 0.09;
      nz = static_cast<double>(z) * 0.09;
      break;
  }
  const double value = simplex_value(program, index, nx, nz);
  cache->simplexes[slot] = value;
  cache->simplex_valid |= std::uint64_t{1} << slot;
  return value;
}

float temperature(const Program& program, ColumnCache* cache, const Climate& climate,
                  std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
  if (cache->temperature_x != x || cache->temperature_z != z) {
    cache->temperature_x = x;
    cache->temperature_z = z;
    cache->simplex_valid = 0;
  }
  float t = climate.base;
  if (climate.modifier == 1) {
    const double frozen = temperature_noise(program, cache, climate.frozen, 1, x, z) * 7.0;
    const double information = temperature_noise(program, cache, climate.information, 2, x, z);
    if (information + frozen < 0.3 &&
        temperature_noise(program, cache, climate.information, 3, x, z) < 0.8) {
      t = 0.2f;
    }
  }
  if (y > 80) {
    const float noise =
        static_cast<float>(temperature_noise(program, cache, climate.temperature, 0, x, z) * 8.0);
    t = t + ((((static_cast<float>(y) + noise) + (-80.0f)) * (-0.05f)) / 40.0f);
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// Span evaluation

Sample evaluate_span(const Program& p, ColumnCache* cache, std::int32_t entry, const Request& r,
                     std::size_t maximum, std::int32_t x, std::int32_t z) noexcept {
  // The three limits keep y, above and below inside the i32 range over the span.
  Walk w{static_cast<std::int64_t>(maximum), 0, 0};
  w.span = bounded(w.span, static_cast<std::int64_t>(r.y) + two_31 + 1);
  w.span = bounded(w.span, two_31 - r.above);
  w.span = bounded(w.span, static_cast<std::int64_t>(r.below) + two_31 + 1);

  const std::int64_t node_count = static_cast<std::int64_t>(p.nodes.count);
  std::int32_t pc = entry;
  std::int64_t left = node_count;
  for (;;) {
    if (pc < 0 || pc >= node_count) {
      return invalid();
    }
    const Node n = record<Node>(p.nodes, static_cast<std::size_t>(pc));
    if (n.op > fmt::max_op) {
      return invalid();
    }
    bool pass = false;
    switch (static_cast<Op>(n.op)) {
      case Op::result_node:
        return n.a < -1 ? code(w, n.a) : finish(w, n.a);

      case Op::depth_test: {
        std::int32_t term = 0;
        if (n.c != 0) {
          if (!available(r, fmt::input_secondary_bit)) {
            return code(w, fmt::code_no_secondary);
          }
          use_input(w, 4, 3);
          const double s = r.secondary;
          if (!__builtin_isfinite(s)) {
            return code(w, fmt::code_fallback);
          }
          term = java_integer(static_cast<double>(n.c) * ((s + 1.0) * 0.5));
        }
        const std::int32_t limit = add_wrap(add_wrap(add_wrap(n.a, 1), term), n.b != 0 ? r.depth : 0);
        const std::int32_t v = n.d != 0 ? r.below : r.above;
        pass = v <= limit;
        const std::int64_t lv = limit;
        const std::int64_t vv = v;
        if (n.d == 0 && pass) {
          w.span = bounded(w.span, lv - vv + 1);
        } else if (n.d != 0 && !pass) {
          w.span = bounded(w.span, vv - lv);
        }
        if ((n.d == 0 && vv + w.span > int_max) || (n.d != 0 && vv - w.span < int_min)) {
          w.span = 1;
        }
        break;
      }

      case Op::y_above: {
        const std::int32_t rhs = add_wrap(n.a, mul_wrap(n.b, r.depth));
        if (n.c != 0) {
          pass = add_wrap(r.y, r.above) >= rhs;
        } else {
          pass = r.y >= rhs;
          if (pass) {
            w.span = bounded(w.span, std::int64_t{r.y} - rhs + 1);
          }
        }
        break;
      }

      case Op::water_test: {
        if (r.water == int_min) {
          pass = true;
          break;
        }
        const std::int32_t rhs = add_wrap(add_wrap(n.a, r.water), mul_wrap(n.b, r.depth));
        if (n.c != 0) {
          pass = add_wrap(r.above, r.y) >= rhs;
        } else {
          pass = r.y >= rhs;
          if (pass) {
            w.span = bounded(w.span, std::int64_t{r.y} - rhs + 1);
          }
        }
        break;
      }

      case Op::no_depth:
        pass = r.depth <= 0;
        break;

      case Op::above_minimum:
        if (!available(r, fmt::input_minimum_bit)) {
          return code(w, fmt::code_no_minimum);
        }
        use_input(w, 2, 2);
        pass = r.y >= r.minimum;
        if (pass) {
          w.span = bounded(w.span, std::int64_t{r.y} - r.minimum + 1);
        }
        break;

      case Op::y_band:
      case Op::random_y_band: {
        if (r.y <= n.a) {
          pass = true;
          break;
        }
        if (r.y >= n.b) {
          // Fails down to b, or down to a + 1 when the band is empty (a >= b): at a it passes.
          pass = false;
          w.span = bounded(w.span, std::int64_t{r.y} - n.b + 1);
          w.span = bounded(w.span, std::int64_t{r.y} - n.a);
          break;
        }
        if (static_cast<Op>(n.op) == Op::y_band) {
          return code(w, fmt::code_fallback);
        }
        if (n.c < 0 || static_cast<std::size_t>(n.c) >= p.randoms.count) {
          return invalid();
        }
        const float f =
            positional_float(record<RandomConfig>(p.randoms, static_cast<std::size_t>(n.c)), x,
                             r.y, z);
        const double t = (static_cast<double>(r.y) - static_cast<double>(n.a)) /
                         (static_cast<double>(n.b) - static_cast<double>(n.a));
        pass = (1.0 - t) > static_cast<double>(f);
        w.span = 1;
        break;
      }

      case Op::input_flag:
        if (!available(r, fmt::input_flag_bit)) {
          return code(w, fmt::code_no_flag);
        }
        use_input(w, 1, 1);
        pass = true;
        break;

      case Op::unsupported:
        return invalid();

      case Op::noise_range: {
        const std::int64_t noise_count = static_cast<std::int64_t>(p.noises.count);
        if (n.a < 0 || n.a >= noise_count || n.b < 0 || n.b >= noise_count) {
          return invalid();
        }
        const Noise cfg = record<Noise>(p.noises, static_cast<std::size_t>(n.a));
        if (!noise_valid(cfg)) {
          return invalid();
        }
        const double v = cached_noise(p, cache, static_cast<std::size_t>(n.a),
                                      static_cast<std::size_t>(n.b), x, r.y, z);
        pass = cfg.minimum <= v && v <= cfg.maximum;
        if (!(cfg.y_scale == 0.0)) {
          w.span = 1;
        }
        break;
      }

      case Op::cold_climate:
        if (!available(r, fmt::input_climate_bit)) {
          return code(w, fmt::code_no_climate);
        }
        use_input(w, 16, 5);
        if (!cold_climate(p, cache, r, w, pass)) {
          return invalid();
        }
        break;

      case Op::noise_bands:
        return noise_bands(p, cache, n, r, w, x, z);

      case Op::steep_test:
        if (!available(r, fmt::input_steep_bit)) {
          return code(w, fmt::code_no_steep);
        }
        use_input(w, 8, 4);
        pass = r.steep != 0;
        break;

      case Op::column_switch:
        if (n.a < 0 || std::int64_t{n.a} + 256 > static_cast<std::int64_t>(p.indices.count)) {
          return invalid();
        }
        pc = read_i32(p.indices.data +
                      4 * (static_cast<std::size_t>(n.a) + static_cast<std::size_t>(x & 15) * 16 +
                           static_cast<std::size_t>(z & 15)));
        if (--left == 0) {
          return invalid();
        }
        continue;
    }
    pc = pass ? n.yes : n.no;
    if (--left == 0) {
      return invalid();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Column loop

std::int32_t column(std::int64_t program_address, std::int32_t program_length,
                    std::int64_t input_address, std::int64_t output_address,
                    std::int64_t cache_address, std::int32_t count, std::int32_t x,
                    std::int32_t z) noexcept {
  if (!in_range(count, -fmt::max_down_count, -1) && !in_range(count, 1, fmt::max_up_count)) {
    return -1;
  }
  if (!in_range(program_length, fmt::min_program_length, fmt::max_program_length)) {
    return -1;
  }
  const std::uint64_t addresses[4] = {
      static_cast<std::uint64_t>(program_address), static_cast<std::uint64_t>(input_address),
      static_cast<std::uint64_t>(output_address), static_cast<std::uint64_t>(cache_address)};
  for (std::uint64_t a : addresses) {
    if (a == 0) {
      return -1;
    }
  }
  for (std::uint64_t a : addresses) {
    if ((a & 7u) != 0) {
      return -1;
    }
  }
  Program program;
  if (!read_program(address_of(addresses[0]), program_length, program)) {
    return -1;
  }
  auto* cache = reinterpret_cast<ColumnCache*>(static_cast<std::uintptr_t>(addresses[3]));
  // The host keeps a program block unchanged while a cache belongs to its address.
  if (cache->program != addresses[0] && !check_records(program)) {
    return -1;
  }
  if (cache->program != addresses[0] || cache->x != x || cache->z != z) {
    cache->program = addresses[0];
    cache->x = x;
    cache->z = z;
    __builtin_memset(cache->noise_valid, 0, sizeof cache->noise_valid);
    cache->simplex_valid = 0;
  }
  Request base;
  __builtin_memcpy(&base, address_of(addresses[1]), sizeof base);
  const std::uint32_t biome = static_cast<std::uint32_t>(base.biome);
  if (biome >= static_cast<std::uint32_t>(read_i32(program.bytes.data + 4))) {
    return -1;
  }
  const std::int32_t entry = read_i32(program.bytes.data + fmt::header_bytes + 4 * std::size_t{biome});

  std::uint8_t* output = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(addresses[2]));
  const std::size_t budget = count < 0 ? static_cast<std::size_t>(-std::int64_t{count})
                                       : static_cast<std::size_t>(count);
  std::size_t consumed = 0;
  std::int32_t produced = 0;
  Result last{0, 0, 0};
  for (int iteration = 0; iteration < fmt::max_results && consumed < budget; ++iteration) {
    const std::uint32_t down = static_cast<std::uint32_t>(consumed);
    Request request = base;
    request.y = sub_wrap(base.y, down);
    request.above = add_wrap(base.above, static_cast<std::int32_t>(down));
    request.below = sub_wrap(base.below, down);
    request.temperature_y = sub_wrap(base.temperature_y, down);
    const Sample sample = evaluate_span(program, cache, entry, request, budget - consumed, x, z);
    if (sample.result == fmt::code_invalid) {
      return -1;
    }
    consumed += sample.span;
    const std::int32_t bottom =
        sub_wrap(add_wrap(base.y, 1), static_cast<std::uint32_t>(consumed));
    if (produced > 0 && sample.result >= -1 && sample.result == last.state &&
        sample.inputs == last.inputs) {
      last.bottom = bottom;
      __builtin_memcpy(output + 12 * std::size_t(produced - 1) + 8, &bottom, sizeof bottom);
      continue;
    }
    last = Result{sample.result, sample.inputs, bottom};
    __builtin_memcpy(output + 12 * std::size_t(produced), &last, sizeof last);
    ++produced;
    if (last.state < -1) {
      return produced;
    }
  }
  return produced;
}

}  // namespace VH_UNIT::surface::rules

extern "C" {

// Takes raw addresses only: the environment is never read, and no JNI function is called.
JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
    JNIEnv*, jclass, jlong program_address, jint program_length, jlong input_address,
    jlong output_address, jlong cache_address, jint count, jint x, jint z) {
  return VH_UNIT::surface::rules::column(program_address, program_length, input_address,
                                          output_address, cache_address, count, x, z);
}

}  // extern "C"
