/*
 * The spec structs describe a program in plain values, and ProgramSpec::build lays them out as one
 * contiguous block of header, tables and octave data. Reference::open checks that header and keeps
 * a pointer into the block, so the block, and the noise tables it points to, must outlive the
 * Reference. A walk starts from a node index, usually taken from the entry table, and follows
 * yes/no edges until a node returns a result or the walk fails. Along the way it draws on the
 * random, noise and climate helpers, and records which optional inputs of the RequestSpec it used
 * and in what order.
 */
#pragma once
// Test support for the surface rules: a builder of program blocks in the host's layout, and a
// plain reference written from the rules' definitions: it decodes the block on its own, walks the
// graph for one position at a time (no spans, no cache) and computes the simplex noise, the
// temperature and both random generators directly.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/reference_noise.hpp"

namespace vh_test::surface {

// ---------------------------------------------------------------------------------------------
// Host formats as the test writes them.

struct NodeSpec {
  std::uint32_t op = 0;
  // The meaning of a to d depends on op, as read in Reference::walk. The edges yes and no are node
  // indices, not byte offsets, and are range-checked only when followed.
  std::int32_t a = 0, b = 0, c = 0, d = 0, yes = 0, no = 0;
};

struct RandomSpec {
  std::uint64_t low = 0, high = 0;
  // A kind of 1 selects JavaRandom, which ignores high; any other value selects Xoroshiro128pp,
  // which takes high as its second state word.
  std::int32_t kind = 1;
};

struct NoiseSpec {
  // Only these addresses go into the block, not the tables behind them, so the caller must keep
  // the tables alive while the block is in use.
  const std::uint8_t* first = nullptr;
  const std::uint8_t* second = nullptr;
  std::uint32_t first_count = 0, second_count = 0;
  // The band from minimum to maximum includes both ends. A y_scale of 0.0 makes the noise
  // independent of y.
  double factor = 1.0, minimum = 0.0, maximum = 0.0, y_scale = 0.0, xz_scale = 1.0;
};

struct OctaveSpec {
  std::uint8_t permutation[256];
  // Zero silences the octave, but it keeps its record and its place in the frequency and amplitude
  // sequence.
  std::uint8_t present = 1;
};

struct SimplexSpec {
  std::vector<OctaveSpec> octaves;
  // Coordinate scale and amplitude of the first octave. Each later octave halves the former and
  // doubles the latter.
  double input = 1.0, value = 1.0;
};

struct ClimateSpec {
  float base = 0.5f;
  std::int32_t modifier = 0;
  // Indices of simplex sets. One past the set count is allowed and reads as NaN: for temperature
  // that makes the climate cold above y 80, for the other two it only stops the frozen patch.
  std::uint32_t temperature = 0, frozen = 0, information = 0;
};

// A program block of exactly its length, 8-aligned (new[] gives 16), so that a read past
// program_length is a read past the allocation.
struct Block {
  std::unique_ptr<std::uint8_t[]> storage;
  std::int32_t length = 0;
  std::uint8_t* data() const { return storage.get(); }
  std::int64_t address() const { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(data())); }
  template <class T>
  T get(std::size_t at) const {
    T v;
    // Copying the bytes avoids alignment and aliasing trouble at arbitrary offsets. Neither get
    // nor put checks the range.
    std::memcpy(&v, data() + at, sizeof v);
    return v;
  }
  template <class T>
  void put(std::size_t at, T v) {
    std::memcpy(data() + at, &v, sizeof v);
  }
};

struct ProgramSpec {
  std::vector<std::int32_t> entries;
  std::vector<NodeSpec> nodes;
  std::vector<RandomSpec> randoms;
  std::vector<NoiseSpec> noises;
  std::vector<SimplexSpec> simplexes;
  std::vector<ClimateSpec> climates;
  std::vector<std::int32_t> indices;
  std::size_t entry_gap = 0;  // unread bytes between the entries and the nodes (multiple of 8)
  // This is added after rounding, so it too must be a multiple of 8, or Reference::open rejects
  // the block.
  std::size_t index_gap = 0;  // unread bytes between the indices and the simplex data

  // Header field offsets.
  enum Field {
    version = 0, entry_count = 4, node_count = 8, offset = 12, random_count = 16,
    noise_count = 20, simplex_count = 24, climate_count = 28, noise_offset = 32,
    simplex_offset = 36, climate_offset = 40, index_offset = 44, index_count = 48,
    simplex_data = 52, simplex_bytes = 56,
  };

  // The section order is fixed, and only the two gaps may separate sections, because open demands
  // exact offsets for the noise, simplex, climate and index tables. With one entry, one node and
  // nothing else, entries_end is 68, node_at rounds up to 72, and all later offsets and the length
  // are 104.
  Block build() const {
    const std::size_t entries_end = 64 + 4 * entries.size();
    const std::size_t node_at = ((entries_end + 7) & ~std::size_t{7}) + entry_gap;
    const std::size_t random_at = node_at + 32 * nodes.size();
    const std::size_t noise_at = random_at + 32 * randoms.size();
    const std::size_t simplex_at = noise_at + 64 * noises.size();
    const std::size_t climate_at = simplex_at + 32 * simplexes.size();
    const std::size_t index_at = climate_at + 24 * climates.size();
    const std::size_t data_at = ((index_at + 4 * indices.size() + 7) & ~std::size_t{7}) + index_gap;
    std::size_t octaves = 0;
    for (const auto& s : simplexes) octaves += s.octaves.size();
    const std::size_t length = data_at + 264 * octaves;
    Block b;
    b.storage.reset(new std::uint8_t[length]);
    b.length = static_cast<std::int32_t>(length);
    // Unread bytes hold a pattern, not zeros, so that a stray read shows.
    std::memset(b.data(), 0x5C, length);
    // The words follow the order of Field. The sixteenth has no field and carries the filler
    // pattern.
    const std::int32_t header[16] = {
        7, i32(entries.size()), i32(nodes.size()), i32(node_at), i32(randoms.size()),
        i32(noises.size()), i32(simplexes.size()), i32(climates.size()), i32(noise_at),
        i32(simplex_at), i32(climate_at), i32(index_at), i32(indices.size()), i32(data_at),
        i32(length - data_at), 0x5C5C5C5C};
    std::memcpy(b.data(), header, 64);
    for (std::size_t i = 0; i < entries.size(); ++i) b.put(64 + 4 * i, entries[i]);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const NodeSpec& n = nodes[i];
      const std::int32_t f[8] = {static_cast<std::int32_t>(n.op), n.a, n.b, n.c, n.d, n.yes, n.no, 0x5C5C5C5C};
      std::memcpy(b.data() + node_at + 32 * i, f, 32);
    }
    for (std::size_t i = 0; i < randoms.size(); ++i) {
      // A random record takes 32 bytes but only the first 20 are written, so the rest keeps the
      // filler.
      const std::size_t at = random_at + 32 * i;
      b.put(at, randoms[i].low);
      b.put(at + 8, randoms[i].high);
      b.put(at + 16, randoms[i].kind);
    }
    for (std::size_t i = 0; i < noises.size(); ++i) {
      const NoiseSpec& n = noises[i];
      const std::size_t at = noise_at + 64 * i;
      b.put(at, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n.first)));
      b.put(at + 8, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n.second)));
      b.put(at + 16, n.first_count);
      b.put(at + 20, n.second_count);
      b.put(at + 24, n.factor);
      b.put(at + 32, n.minimum);
      b.put(at + 40, n.maximum);
      b.put(at + 48, n.y_scale);
      b.put(at + 56, n.xz_scale);
    }
    // Runs on across all sets, so the octaves of one set lie next to each other and directly after
    // those of the set before.
    std::size_t octave_at = data_at;
    for (std::size_t i = 0; i < simplexes.size(); ++i) {
      const SimplexSpec& s = simplexes[i];
      const std::size_t at = simplex_at + 32 * i;
      // The offset counts from the start of the block, not from the simplex data section.
      b.put(at, static_cast<std::uint32_t>(octave_at));
      b.put(at + 4, static_cast<std::uint32_t>(s.octaves.size()));
      b.put(at + 8, s.input);
      b.put(at + 16, s.value);
      for (const OctaveSpec& o : s.octaves) {
        std::memcpy(b.data() + octave_at, o.permutation, 256);
        b.data()[octave_at + 256] = o.present;
        // One octave record is 256 permutation bytes, the present flag and 7 filler bytes, which
        // keeps records 8-aligned.
        octave_at += 264;
      }
    }
    for (std::size_t i = 0; i < climates.size(); ++i) {
      const ClimateSpec& c = climates[i];
      const std::size_t at = climate_at + 24 * i;
      b.put(at, c.base);
      b.put(at + 4, c.modifier);
      b.put(at + 8, c.temperature);
      b.put(at + 12, c.frozen);
      b.put(at + 16, c.information);
    }
    for (std::size_t i = 0; i < indices.size(); ++i) b.put(index_at + 4 * i, indices[i]);
    return b;
  }

  static std::int32_t i32(std::size_t v) { return static_cast<std::int32_t>(v); }
};

// The 64-byte request.
struct RequestSpec {
  std::int32_t y = 0, above = 0, below = 0, water = 0, depth = 0, minimum = 0;
  double secondary = 0.0;
  // Here reserved is a bit mask of the inputs the walk may use: bit 1 for minimum, bit 2 for
  // secondary, bit 3 for steep and bit 4 for climate. Bit 0 is demanded by node op 7, which reads
  // no field. A missing bit ends the walk with an error code.
  std::int32_t biome = 0, reserved = 0, steep = 0, climate = 0;
  std::int32_t temperature_x = 0, temperature_y = 0, temperature_z = 0, padding = 0;

  // The request `down` positions lower: y, below and temperature_y fall, above rises (wrapping).
  RequestSpec lowered(std::uint32_t down) const {
    // The arithmetic goes through unsigned because signed overflow is undefined. Lowering by 3
    // turns y 64 and above 2 into y 61 and above 5; water, depth and minimum stay as they are.
    RequestSpec r = *this;
    r.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - down);
    r.above = static_cast<std::int32_t>(static_cast<std::uint32_t>(above) + down);
    r.below = static_cast<std::int32_t>(static_cast<std::uint32_t>(below) - down);
    r.temperature_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(temperature_y) - down);
    return r;
  }
};
// Six integers fill 24 bytes, so the double falls on an 8-byte boundary and no hidden padding
// arises: 24 + 8 + 32 = 64.
static_assert(sizeof(RequestSpec) == 64);

// ---------------------------------------------------------------------------------------------
// Random generators, as the two published algorithms define them.

// java.util.Random: the 48-bit linear congruential generator.
struct JavaRandom {
  std::uint64_t seed;
  explicit JavaRandom(std::int64_t s) : seed((static_cast<std::uint64_t>(s) ^ 0x5DEECE66DULL) & ((1ULL << 48) - 1)) {}
  std::int32_t next(int bits) {
    seed = (seed * 0x5DEECE66DULL + 0xBULL) & ((1ULL << 48) - 1);
    // The seed stays below 2^48, so the signed shift never sees a negative value. For 24 bits the
    // result lies in 0 to 2^24 - 1, which a float holds exactly, and next_float stays below 1.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(seed) >> (48 - bits));
  }
  float next_float() { return static_cast<float>(next(24)) / static_cast<float>(1 << 24); }
};

// xoroshiro128++ (Blackman and Vigna), with the fixed seed pair in place of an all-zero state.
struct Xoroshiro128pp {
  std::uint64_t s0, s1;
  Xoroshiro128pp(std::uint64_t a, std::uint64_t b) : s0(a), s1(b) {
    // From a zero pair the step below would produce zero forever.
    if (s0 == 0 && s1 == 0) {
      s0 = 0x9E3779B97F4A7C15ULL;
      s1 = 0x6A09E667F3BCC909ULL;
    }
  }
  // k must be 1 to 63, since a shift by 64 is undefined.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t next_long() {
    // The result is taken from the state before it is advanced.
    const std::uint64_t result = rotl(s0 + s1, 17) + s0;
    const std::uint64_t t = s1 ^ s0;
    s0 = rotl(s0, 49) ^ t ^ (t << 21);
    s1 = rotl(t, 28);
    return result;
  }
  // The top 24 bits scaled by 2^-24 give a float in [0, 1) with no rounding.
  float next_float() { return static_cast<float>(next_long() >> 40) * 0x1p-24f; }
};

// The positional seed of a random band: the block hash, then the config's low word.
inline std::int64_t positional_seed(std::uint64_t low, std::int32_t x, std::int32_t y, std::int32_t z) {
  // The x product wraps to 32 bits before it is widened, while the z product is formed in 64 bits.
  // For x = 1000 the product 3129871000 becomes -1165096296; widening first would give another
  // seed.
  const std::int64_t xh = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * 3129871u);
  const std::int64_t seed = static_cast<std::int64_t>(static_cast<std::int32_t>(xh) ^ y) ^
                            (static_cast<std::int64_t>(z) * 116129781);
  const std::uint64_t us = static_cast<std::uint64_t>(seed);
  const std::uint64_t h = (us * 42317861u + 11u) * us;
  // The shift is arithmetic and so keeps the sign of the hash. At (0, 0, 0) the hash is 0 and the
  // seed is low itself; at (0, 1, 0) the hash is 42317872, which shifts to 645 before the xor.
  return (static_cast<std::int64_t>(h) >> 16) ^ static_cast<std::int64_t>(low);
}

inline float positional_float(const RandomSpec& c, std::int32_t x, std::int32_t y, std::int32_t z) {
  const std::int64_t v = positional_seed(c.low, x, y, z);
  if (c.kind == 1) return JavaRandom(v).next_float();
  return Xoroshiro128pp(static_cast<std::uint64_t>(v), c.high).next_float();
}

// ---------------------------------------------------------------------------------------------
// Simplex noise, written out plainly.

inline std::int32_t floor_to_int(double v) {
  const double f = std::floor(v);
  // The negated test also catches NaN, which fails both comparisons. Casting such a value directly
  // would be undefined.
  if (!(f >= -2147483648.0 && f < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(f);
}

// Skews the point onto a square grid, finds the triangle holding it, and sums the fading
// contributions of its three corners. The permutation must have 256 entries. At the origin the
// result is 0: the nearest corner has a zero offset and the other two are out of reach.
inline double simplex(const std::uint8_t* perm, double x, double z) {
  static const int grad3[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
                                   {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                   {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
  const double F2 = 0.5 * (std::sqrt(3.0) - 1.0);
  const double G2 = (3.0 - std::sqrt(3.0)) / 6.0;
  const double s = (x + z) * F2;
  const std::int32_t i = floor_to_int(x + s);
  const std::int32_t j = floor_to_int(z + s);
  // i + j wraps through unsigned, because floor_to_int can return INT32_MIN for both.
  const double t = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(j))) * G2;
  const double x0 = x - (i - t);
  const double z0 = z - (j - t);
  // Chooses the middle corner: a step in x when x0 is larger, otherwise a step in z, ties
  // included.
  const int i1 = x0 > z0 ? 1 : 0;
  const int j1 = x0 > z0 ? 0 : 1;
  const double xs[3] = {x0, (x0 - i1) + G2, (x0 - 1.0) + 2.0 * G2};
  const double zs[3] = {z0, (z0 - j1) + G2, (z0 - 1.0) + 2.0 * G2};
  const std::uint32_t ii = static_cast<std::uint32_t>(i), jj = static_cast<std::uint32_t>(j);
  // The mask keeps each lookup inside the 256 entries, whatever the cell coordinates or the sum
  // with an inner lookup.
  auto P = [&](std::uint32_t v) -> std::uint32_t { return perm[v & 255u]; };
  const std::uint32_t h[3] = {P(ii + P(jj)), P(ii + i1 + P(jj + j1)), P(ii + 1 + P(jj + 1))};
  double n[3];
  for (int c = 0; c < 3; ++c) {
    double tt = 0.5 - xs[c] * xs[c] - zs[c] * zs[c];
    // A corner beyond the radius adds nothing. NaN fails this test and so carries through to the
    // result.
    if (tt < 0) {
      n[c] = 0.0;
    } else {
      tt *= tt;
      const int* g = grad3[h[c] % 12];
      n[c] = tt * tt * (g[0] * xs[c] + g[1] * zs[c] + g[2] * 0.0);
    }
  }
  return 70.0 * (n[0] + n[1] + n[2]);
}

// ---------------------------------------------------------------------------------------------
// The reference: decodes the block by itself and walks one position.

struct RefResult {
  std::int32_t result;
  // The low bits are a mask of the inputs used; from bit 8 up follow 3-bit groups holding bit
  // number plus one, in order of first use.
  std::int32_t inputs;
  bool operator==(const RefResult&) const = default;
};

class Reference {
 public:
  // Null when the header or a record breaks its rule.
  static std::unique_ptr<Reference> open(const std::uint8_t* bytes, std::int64_t length) {
    // This must come before the header copy, which reads 64 bytes.
    if (length < 64 || length > 8388608) return nullptr;
    std::int32_t h[16];
    std::memcpy(h, bytes, 64);
    for (int i = 3; i <= 14; ++i)
      if (h[i] < 0) return nullptr;
    // Widened to 64 bits so that the sums below cannot overflow when an offset is close to
    // INT32_MAX.
    const std::int64_t e = h[1], n = h[2], off = h[3], rc = h[4], nc = h[5], sc = h[6], cc = h[7];
    if (h[0] != 7 || e < 1 || e > 16384 || n < 1 || n > 65536) return nullptr;
    if (off < 64 + 4 * e || off % 8 != 0) return nullptr;
    if (rc > 1024 || nc > 1024 || sc > 16 || cc > 16384) return nullptr;
    // Each table must begin exactly where the one before ends. Together with the final check that
    // the data section ends at length, this puts every table inside the block.
    if (h[8] != off + 32 * n + 32 * rc) return nullptr;
    if (h[9] != h[8] + 64 * nc) return nullptr;
    if (h[10] != h[9] + 32 * sc) return nullptr;
    if (h[11] != h[10] + 24 * cc) return nullptr;
    if (h[12] > 262144) return nullptr;
    if (h[13] < std::int64_t{h[11]} + 4 * std::int64_t{h[12]} || h[13] % 8 != 0) return nullptr;
    if (std::int64_t{h[13]} + h[14] != length) return nullptr;
    auto r = std::unique_ptr<Reference>(new Reference);
    r->bytes_ = bytes;
    r->length_ = length;
    std::memcpy(r->h_, h, 64);
    // A bad noise or simplex record only clears records_ok_; open still succeeds. The walk checks
    // again the records it reaches, so a bad record that is never visited does not change its
    // result.
    for (std::int64_t i = 0; i < nc; ++i) {
      const NoiseSpec s = r->noise(static_cast<std::int32_t>(i));
      if (!s.first || !s.second || s.first_count > 32 || s.second_count > 32) r->records_ok_ = false;
    }
    for (std::int64_t i = 0; i < sc; ++i) {
      const std::size_t at = static_cast<std::size_t>(h[9] + 32 * i);
      const std::uint32_t o = r->get<std::uint32_t>(at), c = r->get<std::uint32_t>(at + 4);
      // The end is computed in 64 bits. In 32 bits an offset of 4294967288 plus 264 would wrap to
      // 256 and pass.
      if (o < static_cast<std::uint32_t>(h[13]) || c < 1 || c > 32 || std::uint64_t{o} + 264ull * c > static_cast<std::uint64_t>(length))
        r->records_ok_ = false;
    }
    return r;
  }

  bool records_ok() const { return records_ok_; }
  std::int32_t entry_count() const { return h_[1]; }
  // No range check is made here: biome must be below entry_count().
  std::int32_t entry(std::uint32_t biome) const { return get<std::int32_t>(64 + 4 * std::size_t{biome}); }

  // The walk at one position.
  RefResult walk(std::int32_t entry, const RequestSpec& r, std::int32_t x, std::int32_t z) const {
    std::int32_t pc = entry;
    std::int64_t steps = 0;
    std::int32_t inputs = 0, order = 0;
    const auto done = [&](std::int32_t result) { return RefResult{result, inputs | (order << 8)}; };
    // Unlike done, this discards the inputs gathered so far.
    const RefResult bad{-3, 0};
    // Reports whether an input is available and notes its first use. A refused input is not
    // recorded. Using bit 2 and then bit 0 gives inputs 5 and order 3 | (1 << 3) = 11, so done
    // packs 5 | (11 << 8) = 2821.
    const auto need = [&](int bit) {
      if (!((r.reserved >> bit) & 1)) return false;
      const std::int32_t flag = 1 << bit;
      if (!(inputs & flag)) {
        int used = 0;
        for (int k = 0; k < 5; ++k) used += (inputs >> k) & 1;
        order |= (bit + 1) << (3 * used);
        inputs |= flag;
      }
      return true;
    };
    // Adds modulo 2^32, so extreme operands wrap instead of overflowing.
    const auto add = [](std::int64_t a, std::int64_t b) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    for (;;) {
      // Checked on every step, so the starting entry, the yes/no edges and jump table targets are
      // all covered here.
      if (pc < 0 || pc >= h_[2]) return bad;
      const std::size_t at = static_cast<std::size_t>(h_[3]) + 32 * static_cast<std::size_t>(pc);
      const std::uint32_t op = get<std::uint32_t>(at);
      const std::int32_t a = get<std::int32_t>(at + 4), b = get<std::int32_t>(at + 8),
                         c = get<std::int32_t>(at + 12), d = get<std::int32_t>(at + 16);
      const std::int32_t yes = get<std::int32_t>(at + 20), no = get<std::int32_t>(at + 24);
      bool pass = false;
      switch (op) {
        case 0: return done(a);
        case 1: {
          std::int32_t term = 0;
          // With c zero, secondary is neither required nor recorded as used.
          if (c != 0) {
            if (!need(2)) return done(-5);
            if (!std::isfinite(r.secondary)) return done(-2);
            // Maps secondary from -1..1 onto 0..c: with c = 5 and secondary 0.5 this is 3.75, cut
            // to 3. The next line clamps first, since casting an out-of-range double is undefined.
            const double v = static_cast<double>(c) * ((r.secondary + 1.0) * 0.5);
            term = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<std::int32_t>(v);
          }
          const std::int32_t limit = add(add(add(a, 1), term), b != 0 ? r.depth : 0);
          pass = (d != 0 ? r.below : r.above) <= limit;
          break;
        }
        case 2: {
          const std::int32_t rhs = add(a, static_cast<std::int32_t>(static_cast<std::uint32_t>(b) * static_cast<std::uint32_t>(r.depth)));
          pass = (c != 0 ? add(r.y, r.above) : r.y) >= rhs;
          break;
        }
        case 3: {
          // INT32_MIN in water passes at once and never enters the sum below, where it could wrap.
          if (r.water == INT32_MIN) { pass = true; break; }
          const std::int32_t rhs = add(add(a, r.water), static_cast<std::int32_t>(static_cast<std::uint32_t>(b) * static_cast<std::uint32_t>(r.depth)));
          pass = (c != 0 ? add(r.y, r.above) : r.y) >= rhs;
          break;
        }
        case 4: pass = r.depth <= 0; break;
        case 5:
          if (!need(1)) return done(-4);
          pass = r.y >= r.minimum;
          break;
        case 6:
        case 9:
          // The ends are settled before any draw, so op 6 fails and a bad config index is noticed
          // only strictly between a and b. When a >= b one of these tests always applies, so the
          // division below never has a zero divisor.
          if (r.y <= a) { pass = true; break; }
          if (r.y >= b) { pass = false; break; }
          if (op == 6) return done(-2);
          {
            if (c < 0 || c >= h_[4]) return bad;
            const std::size_t ra = static_cast<std::size_t>(h_[3]) + 32 * static_cast<std::size_t>(h_[2]) + 32 * static_cast<std::size_t>(c);
            RandomSpec cfg;
            cfg.low = get<std::uint64_t>(ra);
            cfg.high = get<std::uint64_t>(ra + 8);
            cfg.kind = get<std::int32_t>(ra + 16);
            const float f = positional_float(cfg, x, r.y, z);
            const double t = (static_cast<double>(r.y) - a) / (static_cast<double>(b) - a);
            // The chance of passing falls linearly with height: with a = 0, b = 5 and y = 1, t is
            // 0.2 and draws below 0.8 pass.
            pass = (1.0 - t) > f;
          }
          break;
        case 7:
          if (!need(0)) return done(-6);
          pass = true;
          break;
        case 10: {
          // b must also be a valid noise index, though only record a is sampled.
          if (a < 0 || a >= h_[5] || b < 0 || b >= h_[5]) return bad;
          const NoiseSpec s = noise(a);
          if (!s.first || !s.second || s.first_count > 32 || s.second_count > 32) return bad;
          const double v = noise_at(s, x, r.y, z);
          // A NaN sample fails both comparisons and takes the no edge.
          pass = s.minimum <= v && v <= s.maximum;
          break;
        }
        case 11: {
          if (!need(4)) return done(-8);
          if (r.climate < 0 || r.climate >= h_[7]) return bad;
          // The simplex records must be checked before cold, which reads octaves without checks of
          // its own.
          if (!climate_records_ok(r.climate)) return bad;
          pass = cold(r.climate, r.temperature_x, r.temperature_y, r.temperature_z);
          break;
        }
        case 12: {
          // The whole range from b to b + c must lie in the index table, and c > 0 also protects
          // the remainder below.
          if (a < 0 || a >= h_[5] || d < 0 || d >= h_[5] || b < 0 || c <= 0 ||
              std::int64_t{b} + c > h_[12])
            return bad;
          const NoiseSpec s = noise(a);
          if (!s.first || !s.second || s.first_count > 32 || s.second_count > 32) return bad;
          // Sampled at y 0, so the offset is the same for a whole column and only r.y moves the
          // index.
          const double v = noise_at(s, x, 0, z) * 4.0;
          if (!std::isfinite(v) || std::fabs(v) > 1073741824.0) return done(-2);
          // Halves round up, so -2.5 becomes -2. The limit of 2^30 above keeps the cast in range.
          const std::int32_t rounded = static_cast<std::int32_t>(std::floor(v + 0.5));
          const std::int32_t sum = add(add(rounded, c), r.y);
          // With c = 192, rounded = -3 and y = 10 the sum is 199 and the index 7. The remainder
          // takes the sign of the sum, so a sum below zero can give a negative index, which is
          // refused rather than wrapped into range.
          const std::int32_t index = sum % c;
          if (index < 0) return done(-2);
          return done(index_at(b + index));
        }
        case 13:
          if (!need(3)) return done(-7);
          pass = r.steep != 0;
          break;
        case 14:
          if (a < 0 || std::int64_t{a} + 256 > h_[12]) return bad;
          // A 16 by 16 jump table supplies the next node directly, without yes or no. The mask
          // works for negative coordinates too: x = 17, z = -1 selects slot 1 * 16 + 15 = 31.
          pc = index_at(a + (x & 15) * 16 + (z & 15));
          if (++steps == h_[2]) return bad;
          continue;
        default:
          return bad;
      }
      pc = pass ? yes : no;
      // A path without repeats through N nodes makes at most N - 1 moves, so the Nth move proves a
      // cycle.
      if (++steps == h_[2]) return bad;
    }
  }

  // The temperature of climate c at a temperature position, without any cache.
  float temperature(std::int32_t c, std::int32_t x, std::int32_t y, std::int32_t z) const {
    // Reads the climate and its octaves without range checks, so c must be a valid climate index
    // and its simplex records sound.
    const std::size_t at = static_cast<std::size_t>(h_[10]) + 24 * static_cast<std::size_t>(c);
    float t = get<float>(at);
    const std::int32_t modifier = get<std::int32_t>(at + 4);
    const std::uint32_t tmp = get<std::uint32_t>(at + 8), frz = get<std::uint32_t>(at + 12),
                        inf = get<std::uint32_t>(at + 16);
    if (modifier == 1) {
      const double frozen = simplex_set(frz, x * 0.05, z * 0.05) * 7.0;
      const double information = simplex_set(inf, x * 0.2, z * 0.2);
      // A NaN from a set index out of range makes the comparison false, leaving the base
      // temperature in place.
      if (information + frozen < 0.3 && simplex_set(inf, x * 0.09, z * 0.09) < 0.8) t = 0.2f;
    }
    if (y > 80) {
      const float n = static_cast<float>(simplex_set(tmp, static_cast<float>(x) * 0.125f, static_cast<float>(z) * 0.125f) * 8.0);
      // Kept in single precision throughout. With y = 120 and n = 0, h is -2 and the temperature
      // drops by 0.05, which is 0.00125 per position above 80.
      const float h = ((static_cast<float>(y) + n) - 80.0f) * -0.05f;
      t = t + h / 40.0f;
    }
    return t;
  }
  bool cold(std::int32_t c, std::int32_t x, std::int32_t y, std::int32_t z) const {
    const float t = temperature(c, x, y, z);
    // NaN counts as cold, and has to be tested separately because it fails the comparison.
    return std::isnan(t) || t < 0.15f;
  }

  // The octave sum of simplex set `index`; NaN beyond the simplex count.
  double simplex_set(std::uint32_t index, double nx, double nz) const {
    if (index >= static_cast<std::uint32_t>(h_[6])) return std::nan("");
    const std::size_t at = static_cast<std::size_t>(h_[9]) + 32 * std::size_t{index};
    const std::uint32_t o = get<std::uint32_t>(at), count = get<std::uint32_t>(at + 4);
    double in = get<double>(at + 8), amp = get<double>(at + 16), sum = 0.0;
    // Scale and amplitude advance even for an absent octave. With input and value 1, three octaves
    // use scales 1, 0.5, 0.25 and amplitudes 1, 2, 4.
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint8_t* rec = bytes_ + o + 264 * std::size_t{k};
      if (rec[256]) sum += amp * simplex(rec, nx * in, nz * in);
      in *= 0.5;
      amp *= 2.0;
    }
    return sum;
  }

  NoiseSpec noise(std::int32_t i) const {
    const std::size_t at = static_cast<std::size_t>(h_[8]) + 64 * static_cast<std::size_t>(i);
    NoiseSpec s;
    s.first = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(get<std::uint64_t>(at)));
    s.second = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(get<std::uint64_t>(at + 8)));
    s.first_count = get<std::uint32_t>(at + 16);
    s.second_count = get<std::uint32_t>(at + 20);
    s.factor = get<double>(at + 24);
    s.minimum = get<double>(at + 32);
    s.maximum = get<double>(at + 40);
    s.y_scale = get<double>(at + 48);
    s.xz_scale = get<double>(at + 56);
    return s;
  }

  // The noise of a record at an integer position; a y-independent record is taken at y +0.0.
  static double noise_at(const NoiseSpec& s, std::int32_t x, std::int32_t y, std::int32_t z) {
    const double X = x * s.xz_scale, Z = z * s.xz_scale;
    // Multiplying a zero scale by a negative y would give -0.0, hence the explicit case.
    const double Y = s.y_scale == 0.0 ? 0.0 : s.y_scale * y;
    // The second sampler reads the same position with its coordinates stretched by k.
    const double k = 1.0181268882175227;
    const double p1 = vh_test::reference::perlin(s.first, s.first_count, X, Y, Z);
    const double p2 = vh_test::reference::perlin(s.second, s.second_count, X * k, Y * k, Z * k);
    return s.factor * (p2 + p1);
  }

 private:
  template <class T>
  T get(std::size_t at) const {
    T v;
    std::memcpy(&v, bytes_ + at, sizeof v);
    return v;
  }
  // Callers check i against the index count first. The 64-bit parameter keeps 4 * i from
  // overflowing.
  std::int32_t index_at(std::int64_t i) const {
    return get<std::int32_t>(static_cast<std::size_t>(h_[11] + 4 * i));
  }
  bool climate_records_ok(std::int32_t c) const {
    const std::size_t at = static_cast<std::size_t>(h_[10]) + 24 * static_cast<std::size_t>(c);
    for (std::size_t f = 8; f <= 16; f += 4) {
      const std::uint32_t i = get<std::uint32_t>(at + f);
      // An index past the set count is not an error, because simplex_set answers it with NaN
      // without reading a record.
      if (i >= static_cast<std::uint32_t>(h_[6])) continue;
      const std::size_t sa = static_cast<std::size_t>(h_[9]) + 32 * std::size_t{i};
      const std::uint32_t o = get<std::uint32_t>(sa), n = get<std::uint32_t>(sa + 4);
      if (o < static_cast<std::uint32_t>(h_[13]) || n < 1 || n > 32 ||
          std::uint64_t{o} + 264ull * n > static_cast<std::uint64_t>(length_))
        return false;
    }
    return true;
  }

  // Not owned and not copied: later changes to the block are seen by the walk, except in the
  // header, which h_ holds as it was at open.
  const std::uint8_t* bytes_ = nullptr;
  std::int64_t length_ = 0;
  std::int32_t h_[16] = {};
  bool records_ok_ = true;
};

}  // namespace vh_test::surface
