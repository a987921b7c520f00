#include "noise/approximate.hpp"

#include <cstddef>
#include <cstdint>

#include "backend/unit.hpp"
#include "core/math.hpp"
#include "vornhalite/exports.hpp"
#include "noise/lanes_impl.hpp"
#include "noise/octave_list.hpp"
#include "noise/scale_f32.hpp"

// Every value is computed in f32, one rounded operation at a time, in the order written below.
// The instances differ only in how many samples one operation carries and in how they share work:
// the portable one hashes a cell once per run of samples in it and evaluates its y runs 4, then 1
// at a time; the AVX2 one hashes eight consecutive y samples at once, each lane its own cell, and
// evaluates them together. Per sample the operations are the same, so they give the same bits.

namespace VH_UNIT::noise::approximate {
namespace {

// The AVX2 instance moves cells and lines as whole vectors.
#if VH_UNIT_AVX2
#define VH_APPROX_ALIGN alignas(32)
#else
#define VH_APPROX_ALIGN
#endif

// Length of the per-axis work arrays; longer axes are walked in pieces of this size.
constexpr std::size_t axis_piece = 256;

// Used by the AVX2 unit's float lanes only.
[[maybe_unused]] constexpr std::uint32_t sign_bit = 0x80000000u;

using core::math::bits_of;

inline float from_bits(std::uint32_t b) {
  float v;
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

inline float negate_if(float v, std::uint32_t negate) {
  return from_bits(bits_of(v) ^ (negate << 31));
}

// NaN payloads: a binary operation on two NaNs returns one of them, and which one depends on the
// operand order the compiler picks, which differs between the instances; a sign flip of a NaN
// gives another one. So the noise of a sample that is NaN, and an amplitude or value factor that
// is NaN, are replaced by the processor's default NaN, which is also what the operations
// themselves produce (inf - inf, 0 x inf). From there on only one NaN pattern is in play and the
// instances agree on NaN results bit for bit. (Not-a-number values are not otherwise changed.)
constexpr std::uint32_t default_nan_bits = 0xFFC00000u;

inline float default_nan_if_nan(float v) { return v == v ? v : from_bits(default_nan_bits); }

inline std::size_t min_size(std::size_t a, std::size_t b) { return a < b ? a : b; }

// The published 32-bit integer hash "lowbias32".
inline std::uint32_t lowbias32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

constexpr std::uint32_t hash_x = 0x85EBCA6Bu;
constexpr std::uint32_t hash_y = 0xC2B2AE35u;
constexpr std::uint32_t hash_z = 0x27D4EB2Fu;

// The seed of slot k depends on its index and on the bit patterns of its origin (which never
// shift a coordinate here): permuted origin triples at one index share a seed.
inline std::uint32_t quick_seed(const std::uint8_t* data, std::size_t octaves, std::size_t k) {
  const std::uint8_t* origin = octave_list::origin(data, octaves, k);
  const std::uint64_t b = core::math::read_u64(origin) ^ core::math::read_u64(origin + 8) ^
                          core::math::read_u64(origin + 16);
  const std::uint32_t index = static_cast<std::uint32_t>(k) * 0x9E3779B9u;
  return lowbias32(index ^ static_cast<std::uint32_t>(b) ^ static_cast<std::uint32_t>(b >> 32));
}

// The wrap at 2^25 of the exact noise, in f32.
inline float wrap_approx(float v) {
  float w = v * 0x1p-25f;
  w = w + 0.5f;
  w = core::math::floor(w);
  w = w * -33554432.0f;
  return v + w;
}

inline float smoothstep_approx(float t) {
  return ((t * 6.0f + -15.0f) * t + 10.0f) * ((t * t) * t);
}

struct AxisArrays {
  std::int32_t integer[axis_piece];
  float fraction[axis_piece];
  float smooth[axis_piece];
};

// Samples first .. first + count - 1 of one axis (count <= axis_piece) into entries 0 .. count - 1.
// The coordinate uses the absolute sample index, so a piece yields what an unsplit axis would.
void prepare_grid_axis_approx(float base, float step, float coordinate_scale, float input_factor,
                              std::size_t first, std::size_t count, AxisArrays& axis) {
  for (std::size_t i = 0; i < count; ++i) {
    float sample = static_cast<float>(first + i) * step;
    sample = sample + base;
    sample = sample * coordinate_scale;
    sample = sample * input_factor;
    const float shifted = wrap_approx(sample);
    const std::int32_t integer = core::math::truncate_i32(core::math::floor(shifted));
    const float fraction = shifted - static_cast<float>(integer);
    axis.integer[i] = integer;
    axis.fraction[i] = fraction;
    axis.smooth[i] = smoothstep_approx(fraction);
  }
}

// The gradient numbers (0..15) of the eight corners of one lattice cell,
// corner c = dx + 2 dy + 4 dz.
struct VH_APPROX_ALIGN QuickGradientCell {
  std::uint32_t gradient[8];
};

#if !VH_UNIT_AVX2
void quick_gradient_cell(std::uint32_t seed, std::int32_t x, std::int32_t y, std::int32_t z,
                         QuickGradientCell& cell) {
  const std::uint32_t ux = static_cast<std::uint32_t>(x);
  const std::uint32_t uy = static_cast<std::uint32_t>(y);
  const std::uint32_t uz = static_cast<std::uint32_t>(z);
  const std::uint32_t hx[2] = {ux * hash_x, (ux + 1u) * hash_x};
  const std::uint32_t hy[2] = {uy * hash_y, (uy + 1u) * hash_y};
  const std::uint32_t hz[2] = {uz * hash_z, (uz + 1u) * hash_z};
  for (unsigned c = 0; c < 8; ++c) {
    cell.gradient[c] = lowbias32(seed ^ hx[c & 1u] ^ hy[(c >> 1) & 1u] ^ hz[c >> 2]) & 15u;
  }
}
#endif

// How a corner term depends on the sample's y fraction fy.
enum QuickGradientMode : std::uint8_t { mode_none = 0, mode_add = 1, mode_subtract = 2 };

// One corner term at a fixed (x, z) sample: `none` gives base, `add` (base + fy) + y_offset and
// `subtract` (base - fy) - y_offset; y_offset is 0.0 for the lower corners and -1.0 for the
// upper ones.
struct QuickGradientTerm {
  float base;
  float y_offset;
  QuickGradientMode mode;
};

// Gradient g as a base of one or two signed offsets, first + second for `none`, first alone
// otherwise (index 0 = x', 1 = z'). These are the sixteen gradients of the exact noise.
struct QuickGradientRow {
  std::uint8_t first;
  std::uint8_t first_negated;
  std::uint8_t second;
  std::uint8_t second_negated;
  QuickGradientMode mode;
};

constexpr QuickGradientRow quick_gradient_rows[16] = {
    {0, 0, 1, 0, mode_add},      {0, 1, 1, 0, mode_add},       // x' + y, -x' + y
    {0, 0, 1, 0, mode_subtract}, {0, 1, 1, 0, mode_subtract},  // x' - y, -x' - y
    {0, 0, 1, 0, mode_none},     {1, 0, 0, 1, mode_none},      // x' + z', z' - x'
    {0, 0, 1, 1, mode_none},     {0, 1, 1, 1, mode_none},      // x' - z', -x' - z'
    {1, 0, 0, 0, mode_add},      {1, 0, 0, 0, mode_subtract},  // z' + y, z' - y
    {1, 1, 0, 0, mode_add},      {1, 1, 0, 0, mode_subtract},  // -z' + y, -z' - y
    {0, 0, 1, 0, mode_add},      {1, 0, 0, 0, mode_subtract},  // x' + y, z' - y
    {0, 1, 1, 0, mode_add},      {1, 1, 0, 0, mode_subtract},  // -x' + y, -z' - y
};

inline QuickGradientTerm quick_gradient_term(std::uint32_t gradient, float x_offset,
                                             float z_offset, std::uint32_t upper) {
  const QuickGradientRow row = quick_gradient_rows[gradient];
  const float offsets[2] = {x_offset, z_offset};
  const float one = negate_if(offsets[row.first], row.first_negated);
  // a - b is a + (-b) in every case, signed zeros included.
  const float two = one + negate_if(offsets[row.second], row.second_negated);
  const std::uint32_t pair = row.mode == mode_none ? ~0u : 0u;
  const float base = from_bits((bits_of(two) & pair) | (bits_of(one) & ~pair));
  return {base, upper ? -1.0f : 0.0f, row.mode};
}

// The eight terms of one (x, z) sample in the form the evaluation uses: each term is
// (base + (fy ^ y_sign)) + y_shift, or base alone where keep is set. Subtracting is adding the
// negation, so `subtract` is stored with both signs flipped; the result is the same bits.
struct VH_APPROX_ALIGN QuickGradientLine {
  float base[8];
  std::uint32_t y_sign[8];
  float y_shift[8];
  std::uint32_t keep[8];
};

#if VH_UNIT_AVX2
// The eight distinct bases of a corner, in the lanes of one vector: x', -x', z', -z', then the
// pair sums x' + z', z' + (-x'), x' + (-z'), (-x') + (-z'). As (first, first negated, second,
// second negated) rows: a gradient's base is the candidate with its row (for `none`) or its
// first offset alone.
constexpr QuickGradientRow quick_base_candidates[8] = {
    {0, 0, 0, 0, mode_add},  {0, 1, 0, 0, mode_add},  {1, 0, 0, 0, mode_add},
    {1, 1, 0, 0, mode_add},  {0, 0, 1, 0, mode_none}, {1, 0, 0, 1, mode_none},
    {0, 0, 1, 1, mode_none}, {0, 1, 1, 1, mode_none},
};

// Per gradient, one byte for a byte shuffle: bits 0-2 the candidate lane of its base, bit 6 set
// for `none` (the base is the term) and bit 7 for `subtract`.
struct QuickGradientCodes {
  std::uint8_t code[16];
};

constexpr QuickGradientCodes make_quick_gradient_codes() {
  QuickGradientCodes t{};
  for (unsigned g = 0; g < 16; ++g) {
    const QuickGradientRow r = quick_gradient_rows[g];
    const bool pair = r.mode == mode_none;
    unsigned lane = 8;
    for (unsigned c = 0; c < 8; ++c) {
      const QuickGradientRow q = quick_base_candidates[c];
      const bool candidate_pair = q.mode == mode_none;
      if (candidate_pair != pair || q.first != r.first || q.first_negated != r.first_negated) {
        continue;
      }
      if (pair && (q.second != r.second || q.second_negated != r.second_negated)) continue;
      lane = c;
    }
    t.code[g] = static_cast<std::uint8_t>(lane | (pair ? 0x40u : 0u) |
                                          (r.mode == mode_subtract ? 0x80u : 0u));
  }
  return t;
}

constexpr QuickGradientCodes quick_gradient_codes = make_quick_gradient_codes();

constexpr bool every_gradient_has_a_candidate() {
  for (unsigned g = 0; g < 16; ++g) {
    if ((quick_gradient_codes.code[g] & 7u) != (quick_gradient_codes.code[g] & 15u)) return false;
  }
  return true;
}
static_assert(every_gradient_has_a_candidate(), "a gradient base is missing from the candidates");
#else
inline void quick_gradient_line(const QuickGradientCell& cell, float fx, float fz,
                                QuickGradientLine& line) {
  const float x_offsets[2] = {fx, fx + -1.0f};
  const float z_offsets[2] = {fz, fz + -1.0f};
  for (unsigned c = 0; c < 8; ++c) {
    const QuickGradientTerm term = quick_gradient_term(
        cell.gradient[c], x_offsets[c & 1u], z_offsets[c >> 2], (c >> 1) & 1u);
    const std::uint32_t negate = term.mode == mode_subtract ? 1u : 0u;
    line.base[c] = term.base;
    line.y_sign[c] = negate << 31;
    line.y_shift[c] = negate_if(term.y_offset, negate);
    line.keep[c] = term.mode == mode_none ? ~0u : 0u;
  }
}
#endif

// One generic evaluation runs on 8 (AVX2), 4 (SSE2) or 1 y samples, written against the f32
// lanes of noise/lanes_impl.hpp.

// NaN lanes become the default NaN (0xFFC00000), as the point form's conversion gives them.
template <class L>
inline typename L::F32 default_nan_if_nan(typename L::F32 a) {
  return L::blend(L::is_nan(a), L::bits_f32(default_nan_bits), a);
}

// lerp(t, a, b) = (b - a) x t + a.
template <class L>
inline typename L::F32 lerp_approx(typename L::F32 t, typename L::F32 a, typename L::F32 b) {
  return L::add(L::mul(L::sub(b, a), t), a);
}

template <class L>
inline typename L::F32 lerp3_approx(typename L::F32 sx, typename L::F32 sy, typename L::F32 sz,
                                    const typename L::F32 (&t)[8]) {
  const typename L::F32 a01 = lerp_approx<L>(sx, t[0], t[1]);
  const typename L::F32 a23 = lerp_approx<L>(sx, t[2], t[3]);
  const typename L::F32 a45 = lerp_approx<L>(sx, t[4], t[5]);
  const typename L::F32 a67 = lerp_approx<L>(sx, t[6], t[7]);
  const typename L::F32 b0 = lerp_approx<L>(sy, a01, a23);
  const typename L::F32 b1 = lerp_approx<L>(sy, a45, a67);
  return lerp_approx<L>(sz, b0, b1);
}

// Adds the term of L's f32 width of consecutive y samples to out[0 ..].
template <class L>
inline void add_y_samples(const QuickGradientLine& line, typename L::F32 sx, typename L::F32 sz,
                          typename L::F32 weight_amplitude, typename L::F32 weight_factor,
                          const float* fy, const float* sy, float* out) {
  using V = typename L::F32;
  const V y = L::load_f32(fy);
  V t[8];
  for (unsigned c = 0; c < 8; ++c) {
    const V base = L::set1_f32(line.base[c]);
    const V moving =
        L::add(L::add(base, L::flip_sign(y, line.y_sign[c])), L::set1_f32(line.y_shift[c]));
    t[c] = L::select_bits(line.keep[c], base, moving);
  }
  const V noise = default_nan_if_nan<L>(lerp3_approx<L>(sx, L::load_f32(sy), sz, t));
  const V term = L::mul(L::mul(noise, weight_amplitude), weight_factor);
  L::store_f32(out, L::add(L::load_f32(out), term));
}

template <class L>
inline void add_y_run_of_width(const QuickGradientLine& line, float sx, float sz, float amplitude,
                               float value_factor, const float* fy, const float* sy, float* out,
                               std::size_t& j, std::size_t end) {
  constexpr std::size_t width = L::width_f32;
  const typename L::F32 vsx = L::set1_f32(sx), vsz = L::set1_f32(sz);
  const typename L::F32 vamp = L::set1_f32(amplitude), vvf = L::set1_f32(value_factor);
  for (; j + width <= end; j += width) {
    add_y_samples<L>(line, vsx, vsz, vamp, vvf, fy + j, sy + j, out + j);
  }
}

// Samples j0 .. j1 - 1 of the y piece, all in one lattice cell.
inline void add_y_run(const QuickGradientLine& line, float sx, float sz, float amplitude,
                      float value_factor, const float* fy, const float* sy, float* out,
                      std::size_t j0, std::size_t j1) {
  std::size_t j = j0;
  add_y_run_of_width<lanes::Sse2>(line, sx, sz, amplitude, value_factor, fy, sy, out, j, j1);
  add_y_run_of_width<lanes::Scalar>(line, sx, sz, amplitude, value_factor, fy, sy, out, j, j1);
}

using core::math::run_end;

struct Piece {
  std::size_t first;  // absolute index of entry 0
  std::size_t count;
};

#if VH_UNIT_AVX2
using W = lanes::Avx2;

// Eight consecutive y samples of one lattice column (fixed X and Z): per corner, the lanes hold
// what the gradient of each sample's own cell asks of the term. The hash is done for eight
// samples at once, so short y runs cost no more than long ones, and one block serves every
// (x, z) sample of the x and z runs.
struct CornerBlock {
  W::I32x8 base_lane[8];  // candidate lane of the base (bits 0-2; the rest is ignored)
  W::F32 pair[8];         // sign bit set where the base is the term (`none`)
  W::F32 y_moving[8];     // fy with the sign of the corner's y term
  W::F32 y_shift[8];      // y_offset with that sign
  W::F32 sy;              // the samples' y fade
  W::I32x8 lanes;         // the samples of the piece (all eight unless it is the tail block)
  bool full;
};

inline W::I32x8 lowbias32_8(W::I32x8 h) {
  h = W::xor_i32x8(h, W::shift_right_i32x8<16>(h));
  h = W::mul_low_i32x8(h, W::set1_i32x8(0x7FEB352D));
  h = W::xor_i32x8(h, W::shift_right_i32x8<15>(h));
  h = W::mul_low_i32x8(h, W::set1_i32x8(static_cast<std::int32_t>(0x846CA68Bu)));
  return W::xor_i32x8(h, W::shift_right_i32x8<16>(h));
}

// xz[dx + 2 dz] = seed ^ (X + dx) hash_x ^ (Z + dz) hash_z; y_hash[dy] = (Y + dy) hash_y per lane.
inline void corner_block(const std::uint32_t (&xz)[4], const W::I32x8 (&y_hash)[2], W::F32 fy,
                         CornerBlock& block) {
  const W::I32x8 codes = W::table16(quick_gradient_codes.code);
  const W::I32x8 sign = W::set1_i32x8(static_cast<std::int32_t>(sign_bit));
  for (unsigned c = 0; c < 8; ++c) {
    const unsigned dx = c & 1u, dy = (c >> 1) & 1u, dz = c >> 2;
    const W::I32x8 h = lowbias32_8(
        W::xor_i32x8(W::set1_i32x8(static_cast<std::int32_t>(xz[dx | (dz << 1)])), y_hash[dy]));
    // The upper bytes of each lane pick code[0]; only the low byte is used.
    const W::I32x8 code = W::lookup_bytes(codes, W::and_i32x8(h, W::set1_i32x8(15)));
    const W::F32 y_sign = W::as_f32(W::and_i32x8(W::shift_left_i32x8<24>(code), sign));
    block.base_lane[c] = code;
    block.pair[c] = W::as_f32(W::shift_left_i32x8<25>(code));
    block.y_moving[c] = W::xor_bits(fy, y_sign);
    block.y_shift[c] = W::xor_bits(W::set1_f32(dy ? -1.0f : 0.0f), y_sign);
  }
}

// The eight candidate bases for the corner offsets x' and z', with the operations of the line
// form: a pair is one + other of the signed offsets.
inline W::F32 base_candidates(float x_offset, float z_offset) {
  const W::F32 x = W::set1_f32(x_offset), z = W::set1_f32(z_offset);
  const W::F32 s = W::bits_f32(sign_bit);
  const W::F32 zero = W::zero_f32();
  // first: x', x', z', z', x', z', x', x' with signs -, -, on lanes 1, 3, 7.
  const W::F32 one = W::xor_bits(W::blend_const<0x2C>(x, z), W::blend_const<0x8A>(zero, s));
  // second (lanes 4-7): z', x', z', z' with signs on lanes 5, 6, 7.
  const W::F32 other = W::xor_bits(W::blend_const<0x20>(z, x), W::blend_const<0xE0>(zero, s));
  return W::blend_const<0xF0>(one, W::add(one, other));
}

// The eight y samples of a block at one (x, z) sample, from the candidate bases of its four
// corner offset pairs (x' + 2 z' order): per lane the operations of the line form
// (quick_gradient_line, then add_y_samples), in the same order.
inline void add_block_samples(const CornerBlock& block, const W::F32 (&candidates)[4], W::F32 sx,
                              W::F32 sz, W::F32 amplitude, W::F32 value_factor, float* out) {
  W::F32 t[8];
  for (unsigned c = 0; c < 8; ++c) {
    const W::F32 base = W::permute(candidates[(c & 1u) | ((c >> 2) << 1)], block.base_lane[c]);
    const W::F32 moving = W::add(W::add(base, block.y_moving[c]), block.y_shift[c]);
    t[c] = W::blend(block.pair[c], base, moving);
  }
  const W::F32 noise = default_nan_if_nan<W>(lerp3_approx<W>(sx, block.sy, sz, t));
  const W::F32 term = W::mul(W::mul(noise, amplitude), value_factor);
  if (block.full) {
    W::store_f32(out, W::add(W::load_f32(out), term));
  } else {
    W::store_f32_masked(out, block.lanes, W::add(W::load_f32_masked(out, block.lanes), term));
  }
}

// Up to this many blocks (32 y samples) are hashed together, so the candidate bases of an (x, z)
// sample are built once for all of them.
constexpr std::size_t blocks_per_group = 4;

// Hashed y blocks: the y axis of one x run [i0, i1) and z run [k0, k1) walked in blocks of eight
// samples, each block hashed once and applied to every (x, z) sample of the runs.
// What every run pair of a slot shares: the weights as lanes and the lane indices.
struct RunPairConstants {
  W::F32 amplitude, value_factor;
  W::I32x8 lane_index;
};

inline RunPairConstants run_pair_constants(float amplitude, float value_factor) {
  return {W::set1_f32(amplitude), W::set1_f32(value_factor), W::index_i32x8()};
}

__attribute__((always_inline)) inline void add_run_pair(
    std::uint32_t seed, const RunPairConstants& constants, const AxisArrays& ax, Piece px,
    const AxisArrays& ay, Piece py, const AxisArrays& az, Piece pz, std::size_t y_count,
    std::size_t z_count, float* output, std::size_t i0, std::size_t i1, std::size_t k0,
    std::size_t k1) {
  const W::F32 vamp = constants.amplitude, vvf = constants.value_factor;
  const W::I32x8 lane_index = constants.lane_index;
  const std::uint32_t ux = static_cast<std::uint32_t>(ax.integer[i0]);
  const std::uint32_t uz = static_cast<std::uint32_t>(az.integer[k0]);
  const std::uint32_t xz[4] = {seed ^ (ux * hash_x) ^ (uz * hash_z),
                               seed ^ ((ux + 1u) * hash_x) ^ (uz * hash_z),
                               seed ^ (ux * hash_x) ^ ((uz + 1u) * hash_z),
                               seed ^ ((ux + 1u) * hash_x) ^ ((uz + 1u) * hash_z)};
  for (std::size_t g = 0; g < py.count; g += 8 * blocks_per_group) {
    CornerBlock blocks[blocks_per_group];
    std::size_t block_count = 0;
    for (std::size_t j = g; j < py.count && block_count < blocks_per_group; j += 8) {
      const std::size_t left = py.count - j;
      CornerBlock& block = blocks[block_count++];
      block.full = left >= 8;
      block.lanes = W::greater_i32x8(
          W::set1_i32x8(static_cast<std::int32_t>(block.full ? 8 : left)), lane_index);
      // The tail block reads only its own lanes of the axis arrays (the others are zero).
      const W::I32x8 y_int = W::load_i32x8_masked(ay.integer + j, block.lanes);
      const W::F32 fy = W::load_f32_masked(ay.fraction + j, block.lanes);
      block.sy = W::load_f32_masked(ay.smooth + j, block.lanes);
      const W::I32x8 y_hash[2] = {
          W::mul_low_i32x8(y_int, W::set1_i32x8(static_cast<std::int32_t>(hash_y))),
          W::mul_low_i32x8(W::add_i32x8(y_int, W::set1_i32x8(1)),
                           W::set1_i32x8(static_cast<std::int32_t>(hash_y)))};
      corner_block(xz, y_hash, fy, block);
    }
    for (std::size_t i = i0; i < i1; ++i) {
      const W::F32 sx = W::set1_f32(ax.smooth[i]);
      const float x0 = ax.fraction[i], x1 = x0 + -1.0f;
      for (std::size_t k = k0; k < k1; ++k) {
        const float z0 = az.fraction[k], z1 = z0 + -1.0f;
        const W::F32 candidates[4] = {base_candidates(x0, z0), base_candidates(x1, z0),
                                      base_candidates(x0, z1), base_candidates(x1, z1)};
        const W::F32 sz = W::set1_f32(az.smooth[k]);
        float* row = output + ((px.first + i) * z_count + (pz.first + k)) * y_count +
                     py.first + g;
        for (std::size_t b = 0; b < block_count; ++b) {
          add_block_samples(blocks[b], candidates, sx, sz, vamp, vvf, row + 8 * b);
        }
      }
    }
  }
}
#else
// The portable walk needs only the weights.
struct RunPairConstants {
  float amplitude, value_factor;
};

inline RunPairConstants run_pair_constants(float amplitude, float value_factor) {
  return {amplitude, value_factor};
}

// Y runs: the y axis of one x run [i0, i1) and z run [k0, k1) walked in lattice runs; the corner
// gradients of a cell are computed once per triple of runs.
__attribute__((always_inline)) inline void add_run_pair(
    std::uint32_t seed, const RunPairConstants& constants, const AxisArrays& ax, Piece px,
    const AxisArrays& ay, Piece py, const AxisArrays& az, Piece pz, std::size_t y_count,
    std::size_t z_count, float* output, std::size_t i0, std::size_t i1, std::size_t k0,
    std::size_t k1) {
  const float amplitude = constants.amplitude, value_factor = constants.value_factor;
  for (std::size_t j0 = 0; j0 < py.count;) {
    const std::size_t j1 = run_end(ay.integer, j0, py.count);
    QuickGradientCell cell;
    quick_gradient_cell(seed, ax.integer[i0], ay.integer[j0], az.integer[k0], cell);
    for (std::size_t i = i0; i < i1; ++i) {
      for (std::size_t k = k0; k < k1; ++k) {
        QuickGradientLine line;
        quick_gradient_line(cell, ax.fraction[i], az.fraction[k], line);
        float* row = output + ((px.first + i) * z_count + (pz.first + k)) * y_count + py.first;
        add_y_run(line, ax.smooth[i], az.smooth[k], amplitude, value_factor, ay.fraction,
                  ay.smooth, row, j0, j1);
      }
    }
    j0 = j1;
  }
}
#endif

// One slot over one piece of the grid: runs of x samples in one lattice column, within them runs
// of z, and for each pair of runs the y axis by this unit's strategy.
void add_piece(std::uint32_t seed, float amplitude, float value_factor, const AxisArrays& ax,
               Piece px, const AxisArrays& ay, Piece py, const AxisArrays& az, Piece pz,
               std::size_t y_count, std::size_t z_count, float* output) {
  const RunPairConstants constants = run_pair_constants(amplitude, value_factor);
  for (std::size_t i0 = 0; i0 < px.count;) {
    const std::size_t i1 = run_end(ax.integer, i0, px.count);
    for (std::size_t k0 = 0; k0 < pz.count;) {
      const std::size_t k1 = run_end(az.integer, k0, pz.count);
      add_run_pair(seed, constants, ax, px, ay, py, az, pz, y_count, z_count, output, i0, i1,
                   k0, k1);
      k0 = k1;
    }
    i0 = i1;
  }
}

inline void normal_noise_grid_approx_float_impl(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    float* values) {
  const std::size_t total = x_count * y_count * z_count;
  __builtin_memset(values, 0, total * sizeof(float));
  const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
  const float sx = static_cast<float>(x_step), sy = static_cast<float>(y_step),
              sz = static_cast<float>(z_step);
  perlin_value_grid_approx(first, first_count, fx, fy, fz, sx, sy, sz, 1.0f, x_count, y_count,
                           z_count, values);
  // The second list's terms go onto what the first left: the running-sum form.
  perlin_value_grid_approx(second, second_count, fx, fy, fz, sx, sy, sz,
                           vornhalite::noise::second_coordinate_scale_f32, x_count, y_count,
                           z_count, values);
  scale::scale_f32_values(values, total, default_nan_if_nan(static_cast<float>(value_factor)));
}

constexpr std::size_t max_grid_values = 4096;

inline void normal_noise_grid_approx_impl(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values) {
  float work[max_grid_values];
  normal_noise_grid_approx_float_impl(first, first_count, second, second_count, value_factor, x,
                                      y, z, x_step, y_step, z_step, x_count, y_count, z_count,
                                      work);
  const std::size_t total = x_count * y_count * z_count;
  for (std::size_t i = 0; i < total; ++i) values[i] = static_cast<double>(work[i]);
}

}  // namespace

void perlin_value_grid_approx(const std::uint8_t* data, std::size_t octaves, float x, float y,
                              float z, float x_step, float y_step, float z_step,
                              float coordinate_scale, std::size_t x_count, std::size_t y_count,
                              std::size_t z_count, float* output) noexcept {
  if (octaves == 0) return;
  float value_factor =
      default_nan_if_nan(static_cast<float>(octave_list::initial_value_factor(data)));
  float input_factor = static_cast<float>(octave_list::initial_input_factor(data));
  AxisArrays ax, ay, az;
  for (std::size_t k = 0; k < octaves; ++k) {
    if (octave_list::active(data, octaves, k)) {
      const float amplitude = default_nan_if_nan(
          static_cast<float>(core::math::read_f64(octave_list::amplitude(data, k))));
      const std::uint32_t seed = quick_seed(data, octaves, k);
      // Grids of at most 256 samples per axis are one piece; a longer axis is cut into pieces
      // whose samples keep their absolute index in the coordinate.
      for (std::size_t x0 = 0; x0 < x_count; x0 += axis_piece) {
        const Piece px{x0, min_size(axis_piece, x_count - x0)};
        prepare_grid_axis_approx(x, x_step, coordinate_scale, input_factor, px.first, px.count, ax);
        for (std::size_t z0 = 0; z0 < z_count; z0 += axis_piece) {
          const Piece pz{z0, min_size(axis_piece, z_count - z0)};
          prepare_grid_axis_approx(z, z_step, coordinate_scale, input_factor, pz.first, pz.count,
                                   az);
          for (std::size_t y0 = 0; y0 < y_count; y0 += axis_piece) {
            const Piece py{y0, min_size(axis_piece, y_count - y0)};
            prepare_grid_axis_approx(y, y_step, coordinate_scale, input_factor, py.first,
                                     py.count, ay);
            add_piece(seed, amplitude, value_factor, ax, px, ay, py, az, pz, y_count, z_count,
                      output);
          }
        }
      }
    }
    value_factor = value_factor * 0.5f;
    input_factor = input_factor * 2.0f;
  }
}

void normal_noise_grid_approx_float(const std::uint8_t* first, std::size_t first_count,
                                    const std::uint8_t* second, std::size_t second_count,
                                    double value_factor, double x, double y, double z,
                                    double x_step, double y_step, double z_step,
                                    std::size_t x_count, std::size_t y_count, std::size_t z_count,
                                    float* values) noexcept {
  normal_noise_grid_approx_float_impl(first, first_count, second, second_count, value_factor, x, y,
                                      z, x_step, y_step, z_step, x_count, y_count, z_count, values);
}

void normal_noise_grid_approx(const std::uint8_t* first, std::size_t first_count,
                              const std::uint8_t* second, std::size_t second_count,
                              double value_factor, double x, double y, double z, double x_step,
                              double y_step, double z_step, std::size_t x_count,
                              std::size_t y_count, std::size_t z_count, double* values) noexcept {
  normal_noise_grid_approx_impl(first, first_count, second, second_count, value_factor, x, y, z,
                                x_step, y_step, z_step, x_count, y_count, z_count, values);
}

}  // namespace VH_UNIT::noise::approximate

#if VH_AVX2_UNIT
extern "C" void vornhalite_normal_noise_grid_approx_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    double* values) {
  VH_UNIT::noise::approximate::normal_noise_grid_approx(first, first_count, second, second_count,
                                                        value_factor, x, y, z, x_step, y_step,
                                                        z_step, x_count, y_count, z_count, values);
}

extern "C" void vornhalite_normal_noise_grid_approx_float_avx2(
    const std::uint8_t* first, std::size_t first_count, const std::uint8_t* second,
    std::size_t second_count, double value_factor, double x, double y, double z, double x_step,
    double y_step, double z_step, std::size_t x_count, std::size_t y_count, std::size_t z_count,
    float* values) {
  VH_UNIT::noise::approximate::normal_noise_grid_approx_float(
      first, first_count, second, second_count, value_factor, x, y, z, x_step, y_step, z_step,
      x_count, y_count, z_count, values);
}
#endif
