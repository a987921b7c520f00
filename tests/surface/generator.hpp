/*
 * Draws random inputs from one seed and holds the memory a column call works on. Generator makes a
 * program first and then requests to fit it, because a request picks its entry and climate from
 * that program's counts. A Generator has one engine, so the order of its draws is part of what a
 * seed reproduces. Its programs point into its own octave lists, so it must outlive them. Cache,
 * Output and Request64 store 64-bit words, which keeps the addresses they hand out 8-aligned.
 */
#pragma once
// Seeded random surface-rule programs and requests of every node kind, and the blocks a column
// call takes (program, request, output records, cache).

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/octave_lists.hpp"
#include "surface/support.hpp"

namespace vh_test::surface {

// Owns the octave lists that noise records point at.
class Lists {
 public:
  const std::uint8_t* add(const OctaveListBuilder& b) {
    storage_.push_back(b.bytes(3));  // unaligned, as a host may place it
    return storage_.back().data() + 3;
  }

 private:
  // A deque's push_back leaves earlier elements where they are, so a pointer handed out by add
  // stays good for as long as this object lives.
  std::deque<std::vector<std::uint8_t>> storage_;
};

inline OctaveSpec random_octave(std::mt19937_64& rng, double absent_share = 0.2) {
  OctaveSpec o;
  for (int i = 0; i < 256; ++i) o.permutation[i] = static_cast<std::uint8_t>(i);
  for (int i = 255; i > 0; --i) std::swap(o.permutation[i], o.permutation[rng() % static_cast<std::uint64_t>(i + 1)]);
  o.present = std::uniform_real_distribution<double>(0, 1)(rng) < absent_share ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
  return o;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng(seed) {}

  std::mt19937_64 rng;
  Lists lists;

  int pick(int low, int high) {  // inclusive
    return low + static_cast<int>(rng() % static_cast<std::uint64_t>(high - low + 1));
  }
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); }
  bool chance(double p) { return uniform(0, 1) < p; }

  // The cache slot of noise record i: one slot per record, not the record's own index.
  static std::int32_t slot_of(std::int32_t i, std::int32_t count) { return count - 1 - i; }

  ProgramSpec program() {
    ProgramSpec p;
    const int nn = pick(2, 44);
    const int nc = pick(0, 4);
    const int rc = pick(0, 3);
    const int sc = pick(0, 4);
    const int cc = pick(1, 3);
    for (int i = 0; i < nc; ++i) {
      NoiseSpec s;
      const std::uint32_t n1 = static_cast<std::uint32_t>(pick(0, 3));
      const std::uint32_t n2 = static_cast<std::uint32_t>(pick(0, 2));
      s.first = lists.add(random_octave_list(rng, n1));
      s.second = lists.add(random_octave_list(rng, n2));
      s.first_count = n1;
      s.second_count = n2;
      s.factor = uniform(-1.5, 1.5);
      s.minimum = uniform(-0.6, 0.2);
      s.maximum = s.minimum + uniform(0.0, 0.8);
      const int ys = pick(0, 9);
      // Draws 0 to 4 give +0.0 and 5 gives -0.0, so six in ten noises do not depend on y and can
      // be cached for the column.
      s.y_scale = ys < 5 ? 0.0 : ys == 5 ? -0.0 : uniform(-0.1, 0.1);
      s.xz_scale = uniform(0.001, 0.08);
      if (chance(0.05)) s.factor = 1e300;  // noise_bands falls back on huge values
      p.noises.push_back(s);
    }
    for (int i = 0; i < rc; ++i) {
      RandomSpec r;
      static constexpr std::int32_t kinds[] = {1, 1, 2, 0, 7};
      r.kind = kinds[rng() % 5];
      r.low = chance(0.2) ? 0 : rng();
      r.high = chance(0.3) ? 0 : rng();
      p.randoms.push_back(r);
    }
    for (int i = 0; i < sc; ++i) {
      SimplexSpec s;
      const int octaves = pick(1, 4);
      for (int k = 0; k < octaves; ++k) s.octaves.push_back(random_octave(rng));
      s.input = uniform(0.05, 1.0);
      s.value = uniform(0.1, 1.0);
      p.simplexes.push_back(s);
    }
    for (int i = 0; i < cc; ++i) {
      ClimateSpec c;
      c.base = static_cast<float>(uniform(0.05, 0.6));
      c.modifier = chance(0.35) ? 1 : pick(0, 2) * 2;
      // One in ten indices lands at sc to sc + 3, past the last simplex set, where a temperature
      // that reads it becomes NaN. With no sets at all, even the ordinary branch's 0 is past the
      // end.
      const auto index = [&] { return static_cast<std::uint32_t>(chance(0.1) ? sc + pick(0, 3) : pick(0, sc > 0 ? sc - 1 : 0)); };
      c.temperature = index();
      c.frozen = index();
      c.information = index();
      p.climates.push_back(c);
    }
    // Targets normally lie after node i, so a walk moves forward and ends at the last node at the
    // latest, which is always terminal. With i = 3 and nn = 10 the choice is 4 to 9; about 1.5 in
    // 100 break this rule.
    const auto target = [&](int i) {
      if (chance(0.015)) {
        static constexpr std::int32_t bad[] = {-1, 2147483647, -2147483647 - 1};
        const int k = pick(0, 3);
        return k < 3 ? bad[k] : pick(0, i);  // out of range, or backwards (may cycle)
      }
      return i + 1 >= nn ? nn - 1 : pick(i + 1, nn - 1);
    };
    const auto state = [&] {
      if (chance(0.05)) {
        static constexpr std::int32_t codes[] = {-2, -4, -9, -100, -3};
        return codes[rng() % 5];
      }
      return pick(-1, 6);
    };
    for (int i = 0; i < nn; ++i) {
      NodeSpec n;
      const bool terminal = i + 1 >= nn || chance(0.12);
      if (terminal) {
        if (nc > 0 && chance(0.3)) {
          n.op = 12;
          n.a = pick(0, nc - 1);
          // Slots run opposite to records: with 4 noises, record 0 uses slot 3, so mixing up the
          // two numbers reads another noise's cached value.
          n.d = slot_of(n.a, nc);
          n.c = pick(1, 6);
          n.b = static_cast<std::int32_t>(p.indices.size());
          const int pool = pick(1, 3);
          for (int k = 0; k < n.c; ++k) p.indices.push_back(chance(0.03) ? state() : pick(0, pool - 1));
        } else {
          n.op = 0;
          n.a = state();
        }
        p.nodes.push_back(n);
        continue;
      }
      // Ops 1, 2, 6, 9, 10 and 11 are listed twice to double their share; 0 and 12 are absent
      // because they end a walk and are made above.
      static constexpr std::uint32_t tests[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14, 1, 2, 6, 9, 10, 11};
      n.op = chance(0.01) ? 8 : tests[rng() % (sizeof tests / sizeof tests[0])];
      // pick needs low <= high: without noises, the pick(0, nc - 1) for op 10 below would take a
      // remainder by zero.
      if (n.op == 10 && nc == 0) n.op = 6;
      n.yes = target(i);
      n.no = target(i);
      switch (n.op) {
        case 1:
          n.a = pick(-5, 30);
          n.b = pick(0, 1);
          n.c = chance(0.5) ? 0 : pick(-40, 40);
          n.d = pick(0, 1);
          break;
        case 2:
          n.a = pick(-80, 330);
          n.b = pick(-3, 3);
          n.c = pick(0, 1);
          break;
        case 3:
          n.a = pick(-10, 10);
          n.b = pick(-2, 2);
          n.c = pick(0, 1);
          break;
        case 6:
          n.a = pick(-80, 330);
          // The second form gives a - 4 to a + 30, so bands that are empty because b <= a turn up
          // as well as narrow ones.
          n.b = chance(0.5) ? pick(-80, 330) : n.a + pick(-4, 30);
          break;
        case 9:
          n.a = pick(-80, 300);
          n.b = n.a + pick(-5, 30);
          n.c = rc > 0 && !chance(0.03) ? pick(0, rc - 1) : rc;
          break;
        case 10:
          n.a = chance(0.02) ? nc : pick(0, nc - 1);
          n.b = slot_of(n.a, nc);
          break;
        case 14: {
          n.a = static_cast<std::int32_t>(p.indices.size());
          for (int k = 0; k < 256; ++k) p.indices.push_back(target(i));
          break;
        }
        default:
          break;
      }
      p.nodes.push_back(n);
    }
    const int ec = pick(1, 3);
    for (int i = 0; i < ec; ++i) p.entries.push_back(pick(0, nn < 3 ? nn - 1 : 2));
    p.entry_gap = 8 * static_cast<std::size_t>(pick(0, 2));
    p.index_gap = 8 * static_cast<std::size_t>(pick(0, 1));
    return p;
  }

  // p needs at least one entry and one climate, or the picks below have an empty range; program()
  // gives both.
  RequestSpec request(const ProgramSpec& p) {
    RequestSpec r;
    r.y = pick(-70, 340);
    r.above = pick(0, 20);
    r.below = pick(0, 120);
    r.water = chance(0.3) ? std::numeric_limits<std::int32_t>::min() : pick(30, 100);
    r.depth = pick(-3, 12);
    r.minimum = pick(-64, 200);
    r.secondary = chance(0.05) ? (chance(0.5) ? std::nan("") : -std::numeric_limits<double>::infinity()) : uniform(-1.0, 1.0);
    r.biome = pick(0, static_cast<int>(p.entries.size()) - 1);
    // 31 sets bits 0 to 4, which mark inputs as present; other values may leave some out, and a
    // test that needs a missing one ends the walk with that input's code.
    r.reserved = chance(0.7) ? 31 : pick(0, 255);
    r.steep = pick(0, 1);
    r.climate = chance(0.03) ? static_cast<std::int32_t>(p.climates.size()) : pick(0, static_cast<int>(p.climates.size()) - 1);
    r.temperature_x = pick(-2000000, 2000000);
    r.temperature_z = pick(-2000000, 2000000);
    r.temperature_y = chance(0.5) ? r.y : pick(60, 400);
    r.padding = 0x5C5C5C5C;
    if (chance(0.1)) {
      // Near the ends of the i32 range.
      constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
      constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
      // Going down a column lowers y, below and temperature_y and raises above, so apart from y
      // near hi, these starts put the i32 limit within a few positions.
      switch (pick(0, 4)) {
        case 0: r.y = lo + pick(0, 5); break;
        case 1: r.y = hi - pick(0, 5); break;
        case 2: r.above = hi - pick(0, 5); break;
        case 3: r.below = lo + pick(0, 5); break;
        default: r.temperature_y = lo + pick(0, 5); break;
      }
    }
    return r;
  }

  // Never 0, and never more than 4096 in size; the checks take the magnitude as the number of
  // positions, whichever the sign.
  std::int32_t count() {
    const int k = pick(0, 9);
    if (k < 6) return -pick(1, 400);
    if (k < 8) return pick(1, 128);
    if (k < 9) return -4096;
    return -pick(1, 4096);
  }

  std::int32_t coordinate() {
    if (chance(0.05)) {
      static constexpr std::int32_t extremes[] = {0, -1, 2147483647, -2147483647 - 1, 30000000, -29999999};
      return extremes[rng() % 6];
    }
    return pick(-3000000, 3000000);
  }
};

// A zero-filled column cache block, 8-aligned.
struct Cache {
  // The zero fill matters because a set valid bit would make a stored noise be served without
  // computing it.
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(8864 / 8, 0);
  std::int64_t address() const { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(words.data())); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
  std::vector<std::uint8_t> snapshot() const { return {bytes(), bytes() + 8864}; }
};

// The 8 result records, filled with a pattern before each call.
struct Output {
  static constexpr std::uint8_t pattern = 0xA5;
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(12, 0);
  Output() { clear(); }
  void clear() { std::memset(words.data(), pattern, 96); }
  std::int64_t address() const { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(words.data())); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
  bool untouched() const {
    for (int i = 0; i < 96; ++i) if (bytes()[i] != pattern) return false;
    return true;
  }
  bool written(int i) const {
    for (int k = 0; k < 12; ++k) if (bytes()[12 * i + k] != pattern) return true;
    return false;
  }
  // Records are 12 bytes, three i32 fields each, so field(2, 1) reads bytes 28 to 31. i must be 0
  // to 7 and f 0 to 2; nothing checks them.
  std::int32_t field(int i, int f) const {
    std::int32_t v;
    std::memcpy(&v, bytes() + 12 * i + 4 * f, 4);
    return v;
  }
};

// Holds a 64-byte copy, so later changes to the spec do not reach it. The address is good only
// while the object lives; a temporary in a call's argument list lasts until the call returns.
struct Request64 {
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(8, 0);
  explicit Request64(const RequestSpec& r) { std::memcpy(words.data(), &r, 64); }
  std::int64_t address() const { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(words.data())); }
};

}  // namespace vh_test::surface
