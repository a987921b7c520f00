/*
 * Packs programs into one growing byte vector: a one-byte opcode, then its operands in native byte
 * order with no padding. The returned position is that of the opcode, and the patch methods add
 * the fixed distance from there to a jump field, so a forward jump is emitted as 0 and filled in
 * later from size(). The order of calls is the order of the bytes, and stack depth, nesting and
 * operand ranges are left to the caller.
 */
#pragma once
// A small assembler of density programs for the hand-written tests: each method appends one
// instruction in the byte layout of the format and returns its offset, so jump operands can be
// patched once their targets are known.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vh_test::density {

struct Builder {
  std::vector<std::uint8_t> bytes;

  std::size_t size() const { return bytes.size(); }

  // The argument's type sets the operand's width, so a double takes 8 bytes, a uint32_t 4 and a
  // uint8_t 1; passing another type would shift every later field.
  template <class T>
  void raw(T v) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof v);
    // Operands are usually unaligned (a double after an opcode at 0 starts at byte 1), hence
    // memcpy instead of a typed store.
    std::memcpy(bytes.data() + at, &v, sizeof v);
  }
  // Overwrites in place and never grows the vector: at + sizeof v must not exceed size(), and T
  // must be as wide as the field already there.
  template <class T>
  void patch(std::size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
  }
  std::size_t op(std::uint8_t code) {
    bytes.push_back(code);
    return bytes.size() - 1;
  }

  std::size_t end() { return op(0); }
  std::size_t constant(double v) {
    const std::size_t at = op(2);
    raw(v);
    return at;
  }
  std::size_t add() { return op(3); }
  std::size_t mul() { return op(4); }
  std::size_t clamp(double minimum, double maximum) {
    const std::size_t at = op(5);
    raw(minimum);
    raw(maximum);
    return at;
  }
  std::size_t abs() { return op(6); }
  std::size_t square() { return op(7); }
  std::size_t cube() { return op(8); }
  std::size_t half_negative() { return op(9); }
  std::size_t quarter_negative() { return op(10); }
  std::size_t squeeze() { return op(11); }
  std::size_t min() { return op(12); }
  std::size_t max() { return op(13); }
  std::size_t range_select(double minimum, double maximum) {
    const std::size_t at = op(14);
    raw(minimum);
    raw(maximum);
    return at;
  }
  std::size_t interpolated(const double (&corners)[8]) {
    const std::size_t at = op(15);
    for (double c : corners) raw(c);
    return at;
  }
  // outside and end patched later with patch_range.
  std::size_t range_begin(double minimum, double maximum, std::uint32_t outside = 0,
                          std::uint32_t end = 0) {
    const std::size_t at = op(16);
    raw(minimum);
    raw(maximum);
    raw(outside);
    raw(end);
    return at;
  }
  // The opcode and two doubles come first, so outside lies at 1 + 8 + 8 = 17 and end at 21.
  // Outside is the offset just past the range_inside_end byte, end the one just past range_end.
  void patch_range(std::size_t at, std::uint32_t outside, std::uint32_t end) {
    patch(at + 17, outside);
    patch(at + 21, end);
  }
  std::size_t range_inside_end() { return op(17); }
  std::size_t range_end() { return op(18); }
  std::size_t guard(std::uint8_t kind, double bound, std::uint32_t end = 0) {
    const std::size_t at = op(19);
    raw(kind);
    raw(bound);
    raw(end);
    return at;
  }
  // The end field follows the opcode, the one-byte kind and the 8-byte bound: 1 + 1 + 8 = 10.
  void patch_guard(std::size_t at, std::uint32_t end) { patch(at + 10, end); }
  std::size_t mul_or_zero() { return op(20); }
  std::size_t y_gradient(std::int32_t from_y, std::int32_t to_y, double from, double to) {
    const std::size_t at = op(21);
    raw(from_y);
    raw(to_y);
    raw(from);
    raw(to);
    return at;
  }
  // Appends 32 bytes without an opcode. Addresses are stored as 64-bit integers whatever the
  // pointer size, and the lists are not copied, so they must outlive any run of the program.
  void noise_reference(const void* first, std::uint32_t first_octaves, const void* second,
                       std::uint32_t second_octaves, double factor) {
    raw(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(first)));
    raw(first_octaves);
    raw(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(second)));
    raw(second_octaves);
    raw(factor);
  }
  // Passed on field by field, since copying the struct whole would bring alignment padding into
  // the packed layout.
  struct Noise {
    const void* first;
    std::uint32_t first_octaves;
    const void* second;
    std::uint32_t second_octaves;
    double factor;
  };
  std::size_t noise(const Noise& n, double xz_scale, double y_scale) {
    const std::size_t at = op(1);
    noise_reference(n.first, n.first_octaves, n.second, n.second_octaves, n.factor);
    raw(xz_scale);
    raw(y_scale);
    return at;
  }
  std::size_t shift_noise(std::uint8_t kind, const Noise& n) {
    const std::size_t at = op(22);
    raw(kind);
    noise_reference(n.first, n.first_octaves, n.second, n.second_octaves, n.factor);
    return at;
  }
  std::size_t shifted_noise(std::uint8_t height_independent, const Noise& n, double xz_scale,
                            double y_scale) {
    const std::size_t at = op(23);
    raw(height_independent);
    noise_reference(n.first, n.first_octaves, n.second, n.second_octaves, n.factor);
    raw(xz_scale);
    raw(y_scale);
    return at;
  }
  std::size_t rarity_noise(std::uint8_t kind, const Noise& n) {
    const std::size_t at = op(24);
    raw(kind);
    noise_reference(n.first, n.first_octaves, n.second, n.second_octaves, n.factor);
    return at;
  }
  struct Knot {
    float location;
    float derivative;
  };
  std::size_t spline_begin(const std::vector<Knot>& knots) {
    return spline_begin(static_cast<std::uint32_t>(knots.size()), knots);
  }
  // The count is written as given and may differ from knots.size(); the knots take 8 bytes each,
  // so three make a 29-byte instruction.
  std::size_t spline_begin(std::uint32_t count, const std::vector<Knot>& knots) {
    const std::size_t at = op(25);
    raw(count);
    for (const Knot& k : knots) {
      raw(k.location);
      raw(k.derivative);
    }
    return at;
  }
  std::size_t spline_point(std::uint32_t point, std::uint32_t end = 0) {
    const std::size_t at = op(26);
    raw(point);
    raw(end);
    return at;
  }
  // The end field follows the opcode and the 4-byte point index.
  void patch_point(std::size_t at, std::uint32_t end) { patch(at + 5, end); }
  std::size_t spline_point_end() { return op(27); }
  std::size_t spline_end() { return op(28); }
  std::size_t input(std::uint32_t slot) {
    const std::size_t at = op(29);
    raw(slot);
    return at;
  }
  std::size_t blended_noise(const void* min, const void* max, const void* main,
                            const double (&config)[5]) {
    const std::size_t at = op(30);
    raw(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(min)));
    raw(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(max)));
    raw(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(main)));
    for (double c : config) raw(c);
    return at;
  }
  std::size_t reciprocal() { return op(31); }
  std::size_t cached_call(std::uint32_t slot, std::uint32_t entry = 0) {
    const std::size_t at = op(32);
    raw(slot);
    raw(entry);
    return at;
  }
  // Here entry is the absolute offset of the subroutine's first instruction, which can lie after
  // end().
  void patch_call(std::size_t at, std::uint32_t entry) { patch(at + 5, entry); }
  std::size_t cached_return() { return op(33); }
  std::size_t optional_input(std::uint32_t slot, std::uint32_t end = 0) {
    const std::size_t at = op(34);
    raw(slot);
    raw(end);
    return at;
  }
  void patch_optional(std::size_t at, std::uint32_t end) { patch(at + 5, end); }

  // A spline whose children are literals, one [point j][constant][point end] group per knot.
  void literal_spline(const std::vector<Knot>& knots, const std::vector<double>& children) {
    // The spline's coordinate must already have been emitted by the caller.
    spline_begin(knots);
    for (std::size_t j = 0; j < children.size(); ++j) {
      const std::size_t p = spline_point(static_cast<std::uint32_t>(j));
      constant(children[j]);
      spline_point_end();
      // Patched after the point end is appended, so the jump lands past it: a group starting at
      // 100 takes 9 + 9 + 1 bytes and gets end 119.
      patch_point(p, static_cast<std::uint32_t>(size()));
    }
    spline_end();
  }
};

}  // namespace vh_test::density
