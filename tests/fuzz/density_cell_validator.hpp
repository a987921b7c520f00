#pragma once
// Makes an arbitrary byte string safe to run as a density program in a test: every instruction
// the interpreter could reach (from byte 0, following every fall-through and every jump operand)
// is visited, and the octave-list addresses of its noise operands are pointed at fixture lists
// the test owns. A normal-noise reference with a non-zero address and an octave count of at most
// 32 gets the fixture list with exactly that many slots; a zero address or a larger count is left
// as it is (the interpreter refuses those itself). Blended-noise addresses that are not zero get
// the fixture's minimum, maximum and main lists. A program whose reachable instructions overlap
// so that a patch would change another reachable reference is rejected.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/octave_lists.hpp"

namespace vh_fuzz {

struct Fixture {
  std::vector<std::vector<std::uint8_t>> lists;  // lists[n]: n slots, n = 0 .. 32
  std::vector<std::uint8_t> min, max, main;       // 16, 16 and 8 slots

  Fixture() {
    std::mt19937_64 rng(0xf122);
    for (std::size_t n = 0; n <= 32; ++n) lists.push_back(vh_test::random_octave_list(rng, n, 0.2).bytes());
    min = vh_test::random_octave_list(rng, 16, 0.2).bytes();
    max = vh_test::random_octave_list(rng, 16, 0.2).bytes();
    main = vh_test::random_octave_list(rng, 8, 0.2).bytes();
  }
};

inline std::uint64_t address_of(const std::vector<std::uint8_t>& v) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.data()));
}

// Size of the instruction at pc, or 0 when it is cut off or the opcode ends every path (above 31).
inline std::size_t instruction_size(const std::vector<std::uint8_t>& p, std::size_t pc) {
  static const std::uint8_t sizes[32] = {1, 49, 9,  1,  1, 17, 1, 1, 1,  1,  1,  1, 1, 1, 17, 65,
                                         25, 1, 1, 14, 1, 25, 34, 50, 34, 0, 9, 1, 1, 5, 65, 1};
  const std::uint8_t op = p[pc];
  if (op > 31) return 0;
  std::size_t n = sizes[op];
  if (op == 25) {
    if (p.size() - pc < 5) return 0;
    std::uint32_t count;
    std::memcpy(&count, p.data() + pc + 1, 4);
    if (count > 8192) return 0;
    n = 5 + 8 * static_cast<std::size_t>(count);
  }
  return p.size() - pc >= n ? n : 0;
}

// Offsets of the jump operands (u32) of the instruction at pc.
inline void jump_operands(std::uint8_t op, std::size_t pc, std::vector<std::size_t>& out) {
  out.clear();
  if (op == 16) {
    out.push_back(pc + 17);
    out.push_back(pc + 21);
  } else if (op == 19) {
    out.push_back(pc + 10);
  } else if (op == 26) {
    out.push_back(pc + 5);
  }
}

// Offsets of every normal-noise reference (address u64 at +0, count u32 at +8, twice) and of the
// blended addresses of the instruction at pc.
inline std::size_t reference_at(std::uint8_t op, std::size_t pc) {
  if (op == 1) return pc + 1;
  if (op == 22 || op == 23 || op == 24) return pc + 2;
  return 0;
}

enum class Walk { patch, check };

// Visits every reachable instruction; in `patch` mode rewrites its references, in `check` mode
// tells whether every reachable reference is already a fixture's (or one the interpreter refuses).
inline bool walk(std::vector<std::uint8_t>& p, const Fixture& f, Walk mode) {
  std::vector<std::uint8_t> seen(p.size(), 0);
  std::vector<std::size_t> todo = {0};
  std::vector<std::size_t> jumps;
  auto u64_at = [&](std::size_t o) {
    std::uint64_t v;
    std::memcpy(&v, p.data() + o, 8);
    return v;
  };
  auto u32_at = [&](std::size_t o) {
    std::uint32_t v;
    std::memcpy(&v, p.data() + o, 4);
    return v;
  };
  while (!todo.empty()) {
    const std::size_t pc = todo.back();
    todo.pop_back();
    if (pc >= p.size() || seen[pc]) continue;
    seen[pc] = 1;
    const std::size_t n = instruction_size(p, pc);
    if (n == 0) continue;
    const std::uint8_t op = p[pc];
    if (const std::size_t r = reference_at(op, pc)) {
      for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t a = r + 12 * k;
        const std::uint64_t address = u64_at(a);
        const std::uint32_t count = u32_at(a + 8);
        if (address == 0 || count > 32) continue;
        const std::uint64_t want = address_of(f.lists[count]);
        if (mode == Walk::patch) {
          std::memcpy(p.data() + a, &want, 8);
        } else if (address != want) {
          return false;
        }
      }
    }
    if (op == 30) {
      const std::uint64_t want[3] = {address_of(f.min), address_of(f.max), address_of(f.main)};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t address = u64_at(pc + 1 + 8 * k);
        if (address == 0) continue;
        if (mode == Walk::patch) {
          std::memcpy(p.data() + pc + 1 + 8 * k, &want[k], 8);
        } else if (address != want[k]) {
          return false;
        }
      }
    }
    jump_operands(op, pc, jumps);
    for (std::size_t j : jumps) todo.push_back(u32_at(j));
    if (op != 0) todo.push_back(pc + n);
  }
  return true;
}

// True when the program may run: its references now point at the fixture.
inline bool validate(std::vector<std::uint8_t>& p, const Fixture& f) {
  if (p.empty()) return true;
  walk(p, f, Walk::patch);
  return walk(p, f, Walk::check);
}

}  // namespace vh_fuzz
