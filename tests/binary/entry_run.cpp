// Loads a built library by path, calls JNI_OnLoad through a minimal JavaVM and every JNI entry point
// of the export list through the fake JNI environment on fixed requests, and writes one line per
// request: its name, the entry point's result and the raw bits of everything it wrote. The same
// source is built for Linux and, with mingw-w64, for Windows: the Linux run writes the expected
// file, and the Windows program, run under Wine on the DLL, compares its own lines with it.
//
// Usage: entry_run <library> <exports.txt> <output file> [expected file]
// Exit status: 0 when every entry point ran (and, with an expected file, every line agrees).
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reference/aquifer.hpp"
#include "jni/entry_points.hpp"
#include "support/fake_jni.hpp"
#include "support/terrain_program.hpp"
#include "support/octave_lists.hpp"
#include "support/shaped_programs.hpp"
#include "support/overlay_programs.hpp"
#include "surface/generator.hpp"

namespace {

using vh_test::FakeJni;

// Handle of the loaded library. It is set once in main before the first lookup and stays open
// until the process ends, so entry points fetched from it remain callable.
void* library = nullptr;

// Gives null for a name the library does not export. For the names listed for all platforms, main
// checks this before any request runs.
void* lookup(const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

// The entry point of that name in the loaded library, with the type of its declaration.
#define ENTRY(name) reinterpret_cast<decltype(&name)>(lookup(#name))

// Lower case, without prefix or leading zeros. A 64-bit value needs at most sixteen digits and the
// terminator, which fit in the buffer.
std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%" PRIx64, v);
  return b;
}

// Collects the text of the run. Lines are later matched by position, so the order of the calls to
// add is part of the expected file; the covered names let main find entry points that no request
// reached.
struct Output {
  std::vector<std::string> lines;
  std::set<std::string> covered;

  // One line: entry point, request label, result, then each written word in hexadecimal.
  template <class T>
  void add(const std::string& entry, const std::string& label, std::int64_t result,
           const std::vector<T>& written) {
    covered.insert(entry);
    std::ostringstream s;
    // The signed result is widened before it is printed, so -1 appears as sixteen f digits on both
    // platforms.
    s << entry << ' ' << label << " result=" << hex(static_cast<std::uint64_t>(result)) << " n="
      << written.size() << ':';
    for (const T& v : written) {
      // The word is zeroed first because a value may be narrower than eight bytes: the 32-bit
      // value -7 prints as fffffff9. Copying bits instead of formatting numbers keeps negative
      // zero and NaN payloads distinct. A type wider than eight bytes would overrun b.
      std::uint64_t b = 0;
      std::memcpy(&b, &v, sizeof v);
      s << ' ' << hex(b);
    }
    lines.push_back(s.str());
  }
};

// The engine's sequence is fixed by the C++ standard, so the same seed gives both platforms the
// same draws.
std::vector<std::uint8_t> list_bytes(std::uint64_t seed, std::size_t slots) {
  std::mt19937_64 rng(seed);
  return vh_test::random_octave_list(rng, slots).bytes(3);
}
// The list starts three bytes into the storage, matching the bytes(3) call above. The result is a
// bare address, so the vector must outlive each call that uses it and must not be resized
// meanwhile.
jlong address_of(std::vector<std::uint8_t>& bytes) {
  return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(bytes.data() + 3));
}

void runtime_requests(Output& out) {
  FakeJni jni;
  std::vector<std::uint8_t> storage(64);
  jobject direct = jni.direct_buffer(storage.data(), 64);
  // A null address with capacity -1 is what JNI reports for a buffer that is not direct.
  jobject heap = jni.direct_buffer(nullptr, -1);
  const auto addr = reinterpret_cast<std::uintptr_t>(storage.data());
  // Addresses differ between processes: the line says whether the buffer's own address came back.
  auto surface = ENTRY(Java_net_tov_vornhalite_natives_NativeSurfaceSampler_address0);
  auto perlin = ENTRY(Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0);
  for (auto [name, f] : {std::pair{"Java_net_tov_vornhalite_natives_NativeSurfaceSampler_address0", surface},
                         std::pair{"Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0", perlin}}) {
    out.add<int>(name, "direct", f(jni.env(), nullptr, direct) == static_cast<jlong>(addr), {});
    // The direct case records a comparison, but for the heap buffer and the null object the
    // returned number itself goes into the line, since it does not depend on where memory was
    // allocated.
    out.add<int>(name, "heap", f(jni.env(), nullptr, heap), {});
    out.add<int>(name, "null", f(jni.env(), nullptr, nullptr), {});
  }
  // This entry point is called with null for both the environment and the class, so it has to work
  // without touching either.
  auto caps = ENTRY(Java_net_tov_vornhalite_natives_VornhaliteNatives_capabilities0);
  // The same processor runs both builds, so the same bit comes back.
  out.add<int>("Java_net_tov_vornhalite_natives_VornhaliteNatives_capabilities0", "caps",
               caps(nullptr, nullptr), {});
}

void noise_requests(Output& out) {
  std::vector<std::uint8_t> a = list_bytes(11, 16), b = list_bytes(12, 16), c = list_bytes(13, 9);
  const char* column = "Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0";
  auto sample0 = ENTRY(Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0);
  struct Col { double x, y, z, step; int count; };
  // The counts go from a short column to 256 and one past it. A refusal is a valid outcome: its
  // result and the array it left behind are recorded like any other.
  for (const Col& r : {Col{10.5, 64.0, -3.25, 1.0, 256}, Col{-1e6, 0.0, 7.75, 0.125, 33},
                       Col{123456.0, -64.0, 0.5, 8.0, 17}, Col{0, 0, 0, 1.0, 257}}) {
    FakeJni jni;
    // The array is longer than the largest count and filled with 0.5. The whole of it is recorded,
    // so a value written past the requested count changes the line.
    jdoubleArray o = jni.doubles(std::vector<double>(260, 0.5));
    const jboolean ok = sample0(jni.env(), nullptr, address_of(a), 16, address_of(b), 16, 1.25,
                                r.x, r.y, r.z, r.step, r.count, o);
    out.add(column, std::to_string(r.count), ok, jni.contents<double>(o));
  }

  struct Grid { double x, y, z, sx, sy, sz; int nx, ny, nz; };
  // The first grid has 16 * 16 * 16 = 4096 points, which leaves four spare values in the arrays of
  // 4100. The last one would need 17 * 16 * 16 = 4352 and does not fit. The third has a zero and a
  // negative step.
  const Grid grids[] = {{0.5, -64.0, 17.0, 1, 1, 1, 16, 16, 16},
                        {1024.0, -64.0, -2048.0, 4, 8, 4, 5, 33, 5},
                        {3.0, 5.0, 7.0, 0.25, 0.0, -1.5, 3, 7, 2},
                        {0, 0, 0, 1, 1, 1, 17, 16, 16}};
  auto grid = ENTRY(Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0);
  auto approx = ENTRY(Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGrid0);
  auto approx_f = ENTRY(Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGridFloat0);
  int k = 0;
  // The three samplers get the same lists and the same grid, each in its own environment with a
  // newly filled array, so no result can come from the call before.
  for (const Grid& g : grids) {
    const std::string label = "grid" + std::to_string(k++);
    {
      FakeJni jni;
      jdoubleArray o = jni.doubles(std::vector<double>(4100, -2.0));
      const jboolean ok = grid(jni.env(), nullptr, address_of(a), 16, address_of(c), 9, 0.75, g.x,
                               g.y, g.z, g.sx, g.sy, g.sz, g.nx, g.ny, g.nz, o);
      out.add("Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0", label, ok,
              jni.contents<double>(o));
    }
    {
      FakeJni jni;
      jdoubleArray o = jni.doubles(std::vector<double>(4100, -2.0));
      const jboolean ok = approx(jni.env(), nullptr, address_of(a), 16, address_of(c), 9, 0.75,
                                 g.x, g.y, g.z, g.sx, g.sy, g.sz, g.nx, g.ny, g.nz, o);
      out.add("Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGrid0", label,
              ok, jni.contents<double>(o));
    }
    {
      FakeJni jni;
      // Single precision values are recorded as 32-bit words: an untouched -2.0f reads c0000000,
      // where the double arrays show c000000000000000.
      jfloatArray o = jni.floats(std::vector<float>(4100, -2.0f));
      const jboolean ok = approx_f(jni.env(), nullptr, address_of(a), 16, address_of(c), 9, 0.75,
                                   g.x, g.y, g.z, g.sx, g.sy, g.sz, g.nx, g.ny, g.nz, o);
      out.add("Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGridFloat0",
              label, ok, jni.contents<float>(o));
    }
  }

  auto blended = ENTRY(Java_net_tov_vornhalite_natives_BlendedNativeSampler_sampleGrid0);
  // The call below passes the addresses of these lists but no slot counts, unlike the samplers
  // above, so a change of the lengths here is not seen by the callee through its arguments.
  std::vector<std::uint8_t> lo = list_bytes(21, 16), hi = list_bytes(22, 16), mid = list_bytes(23, 8);
  struct Blend { int bx, by, bz, sx, sy, sz, nx, ny, nz; };
  // Restarting the counter makes the labels begin again at blend0. Labels need to be unique only
  // for the reader, since lines are compared by position.
  k = 0;
  // The cases are a coarse grid of 5 * 33 * 5 = 825 points within the 1000 values, a small grid
  // far out at x = -1048576, and one whose first size is zero.
  for (const Blend& r : {Blend{16, -64, 32, 4, 8, 4, 5, 33, 5}, Blend{-1 << 20, 0, 5, 1, 1, 1, 3, 7, 2},
                         Blend{0, 0, 0, 1, 1, 1, 0, 1, 1}}) {
    FakeJni jni;
    jdoubleArray o = jni.doubles(std::vector<double>(1000, 9.0));
    const jboolean ok = blended(jni.env(), nullptr, address_of(lo), address_of(hi), address_of(mid),
                                171.103, 85.5515, 80.0, 160.0, 8.0, r.bx, r.by, r.bz, r.sx, r.sy,
                                r.sz, r.nx, r.ny, r.nz, o);
    out.add("Java_net_tov_vornhalite_natives_BlendedNativeSampler_sampleGrid0",
            "blend" + std::to_string(k++), ok, jni.contents<double>(o));
  }
}

void feature_requests(Output& out) {
  std::vector<std::vector<std::uint8_t>> lists;
  // The lists have four to eight slots in turn. The plan below works out the same counts again
  // from the list number, so both formulas have to change together.
  for (int i = 0; i < 16; ++i) lists.push_back(list_bytes(100 + static_cast<unsigned>(i), 4 + i % 5));
  auto climate = ENTRY(Java_net_tov_vornhalite_natives_NativeClimateSampler_sampleBatch0);
  for (int count : {2, 4, 6}) {
    // A plan holds count + 2 records of 40 bytes. For a count of 6 that is eight records and 320
    // bytes, which uses all sixteen lists.
    std::vector<std::uint8_t> plan(80 + 40 * static_cast<std::size_t>(count));
    for (int r = 0; r < count + 2; ++r) {
      // Each record holds two list addresses at bytes 0 and 8, their slot counts at 16 and 20, and
      // two doubles at 24 and 32. The fields are copied bytewise because the plan is plain byte
      // storage.
      std::uint8_t* p = plan.data() + 40 * r;
      const jlong first = address_of(lists[static_cast<std::size_t>(2 * r)]);
      const jlong second = address_of(lists[static_cast<std::size_t>(2 * r + 1)]);
      const std::uint32_t fc = 4 + (2 * r) % 5, sc = 4 + (2 * r + 1) % 5;
      const double factor = 0.8 + 0.05 * r, scale = 0.25;
      std::memcpy(p, &first, 8);
      std::memcpy(p + 8, &second, 8);
      std::memcpy(p + 16, &fc, 4);
      std::memcpy(p + 20, &sc, 4);
      std::memcpy(p + 24, &factor, 8);
      std::memcpy(p + 32, &scale, 8);
    }
    // The second coordinate is the negated x divided by 3 and cut toward zero: 77 gives -25, and
    // -4096 gives 1365.
    for (int x : {-4096, 77, 1 << 24}) {
      FakeJni jni;
      jobject buffer = jni.direct_buffer(plan.data(), static_cast<jlong>(plan.size()));
      jdoubleArray o = jni.doubles(std::vector<double>(static_cast<std::size_t>(count), 3.0));
      const jboolean ok = climate(jni.env(), nullptr, buffer, x, -x / 3, o);
      out.add("Java_net_tov_vornhalite_natives_NativeClimateSampler_sampleBatch0",
              std::to_string(count) + "@" + std::to_string(x), ok, jni.contents<double>(o));
    }
  }

  auto ore = ENTRY(Java_net_tov_vornhalite_worldgen_OreCandidateBatch_collect0);
  // Twelve doubles, four for each of the three entries that the larger count takes in. With a
  // count of 1 the array still holds the others, so reading beyond the count would change the
  // result.
  const std::vector<double> balls = {8.5, 8.5, 8.5, 3.0, 12.0, 9.0, 8.5, 2.5, 3.25, 14.0, 1.0, 4.5};
  for (int count : {1, 3}) {
    FakeJni jni;
    jdoubleArray b = jni.doubles(balls);
    // Room for 16 * 16 * 16 = 4096 values. Those not written keep -7 and are recorded as well,
    // next to the returned number.
    jintArray o = jni.ints(std::vector<std::int32_t>(4096, -7));
    const jint n = ore(jni.env(), nullptr, b, count, o, 0, 0, 0, 16, 16, 0, 16);
    out.add("Java_net_tov_vornhalite_worldgen_OreCandidateBatch_collect0", std::to_string(count), n,
            jni.contents<std::int32_t>(o));
  }
}

// Program bytes: `n` raw bytes of `v`, a double, a 32-bit word.
void put(std::vector<std::uint8_t>& p, const void* v, std::size_t n) {
  // Appends the bytes in the machine's own order and without padding, so the fields of a program
  // follow each other at whatever offset comes next. The source must not lie inside p, which may
  // be reallocated.
  const auto* b = static_cast<const std::uint8_t*>(v);
  p.insert(p.end(), b, b + n);
}
void f64(std::vector<std::uint8_t>& p, double v) { put(p, &v, 8); }
void u32(std::vector<std::uint8_t>& p, std::uint32_t v) { put(p, &v, 4); }

// Density cells: a program with grid noise, a vertical gradient and a corner set, on the AVX2
// route (4 x 8 without inputs), a portable lane shape and a 1024-lane cell that reads an input
// channel.
void density_cell_requests(Output& out) {
  std::vector<std::uint8_t> a = list_bytes(31, 3);
  // Builds the operations in postfix order: noise and gradient are added, the sum is multiplied by
  // the interpolated corners, and the input is added last if asked for. The bytes contain the
  // address of a, so a has to stay alive until the last evaluation.
  auto program = [&](bool with_input) {
    std::vector<std::uint8_t> p;
    const std::uint64_t list = static_cast<std::uint64_t>(address_of(a));
    p.push_back(1);  // op_noise
    put(p, &list, 8);
    u32(p, 3);
    // The same list is named twice, with three slots and then with two. The second use thus reads
    // a prefix of the list and needs no storage of its own.
    put(p, &list, 8);
    u32(p, 2);
    f64(p, 0.8);
    f64(p, 0.25);
    f64(p, 0.5);
    p.push_back(21);  // op_y_gradient
    // The gradient's operands are two heights as 32-bit integers, then the values at those
    // heights. From 1.5 at -10 to -1.5 at 40 it crosses zero at height 15.
    std::int32_t ys[2] = {-10, 40};
    put(p, ys, 8);
    f64(p, 1.5);
    f64(p, -1.5);
    p.push_back(3);   // op_add
    p.push_back(15);  // op_interpolated
    // The eight corner values follow their operation code directly, with no count before them.
    for (double c : {0.1, 0.2, -0.3, 0.4, 0.5, -0.6, 0.7, 0.8}) f64(p, c);
    p.push_back(4);  // op_mul
    if (with_input) {
      p.push_back(29);  // op_input 0
      u32(p, 0);
      p.push_back(3);
    }
    // A zero byte ends the program, whichever form was built.
    p.push_back(0);
    return p;
  };
  using Scalar = int (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                         std::int32_t, std::size_t, std::size_t, double*);
  // This export is a plain C function and no JNI entry point, so it takes raw pointers; its type
  // is spelled out here for the cast.
  auto scalar = reinterpret_cast<Scalar>(lookup("vornhalite_density_scalar"));
  auto evaluate = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0);
  auto with_inputs = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0);
  struct Cell { int x, y, z, width, height; };
  // The cells hold 4 * 4 * 8 = 128, 3 * 3 * 5 = 45 and 32 * 32 * 1 = 1024 values, and each one
  // goes through three entry points.
  for (const Cell& c : {Cell{16, -8, -32, 4, 8}, Cell{-300, 60, 9, 3, 5}, Cell{5, 0, 5, 32, 1}}) {
    const std::size_t total = static_cast<std::size_t>(c.width) * c.width * c.height;
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
    {
      FakeJni jni;
      std::vector<std::uint8_t> p = program(false);
      jdoubleArray o = jni.doubles(std::vector<double>(total, -7.0));
      const jboolean ok = evaluate(jni.env(), nullptr,
                                   jni.direct_buffer(p.data(), static_cast<jlong>(p.size())),
                                   static_cast<jint>(p.size()), c.x, c.y, c.z, c.width, c.height, o);
      out.add("Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0", label, ok,
              jni.contents<double>(o));
    }
    {
      std::vector<std::uint8_t> p = program(false);
      // The scalar function writes straight to memory, so a vector stands where the JNI calls use
      // a fake array. It has the same length and fill, which keeps its line comparable with the
      // one before.
      std::vector<double> o(total, -7.0);
      const int ok = scalar(p.data(), p.size(), c.x, c.y, c.z, static_cast<std::size_t>(c.width),
                            static_cast<std::size_t>(c.height), o.data());
      out.add("vornhalite_density_scalar", label, ok, o);
    }
    {
      FakeJni jni;
      std::vector<std::uint8_t> p = program(true);
      std::vector<double> in(total);
      // A ramp from -1.0 in steps of 0.01 gives each lane its own value, so inputs read in the
      // wrong order change the result.
      for (std::size_t i = 0; i < total; ++i) in[i] = 0.01 * static_cast<double>(i) - 1.0;
      jdoubleArray o = jni.doubles(std::vector<double>(total, -7.0));
      const jboolean ok = with_inputs(
          jni.env(), nullptr, jni.direct_buffer(p.data(), static_cast<jlong>(p.size())),
          static_cast<jint>(p.size()), jni.direct_buffer(in.data(), static_cast<jlong>(8 * total)),
          1, c.x, c.y, c.z, c.width, c.height, o);
      out.add("Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0", label,
              ok, jni.contents<double>(o));
    }
  }
}

// Slices and lattices: a program with grid and per-point noise (y scales 0.25 and 3), a gradient
// and an input channel, on a short and a long column and on lattices of width 1, 2 and 16.
void slice_requests(Output& out) {
  std::vector<std::uint8_t> a = list_bytes(41, 3);
  std::vector<std::uint8_t> p;
  const std::uint64_t list = static_cast<std::uint64_t>(address_of(a));
  // The two noise operations differ in their last scale alone. Both results are still pending
  // after the loop, and the addition that follows joins them before the gradient is multiplied in.
  for (double y_scale : {0.25, 3.0}) {
    p.push_back(1);  // op_noise
    put(p, &list, 8);
    u32(p, 3);
    put(p, &list, 8);
    u32(p, 2);
    f64(p, 0.8);
    f64(p, 0.125);
    f64(p, y_scale);
  }
  p.push_back(3);   // op_add
  p.push_back(21);  // op_y_gradient
  std::int32_t ys[2] = {-10, 40};
  put(p, ys, 8);
  f64(p, 1.5);
  f64(p, -1.5);
  p.push_back(4);   // op_mul
  p.push_back(29);  // op_input 0
  u32(p, 0);
  p.push_back(3);  // op_add
  p.push_back(0);
  auto slice = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateSlice0);
  auto lattice = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateLattice0);
  // Gives the same ramp as the density cells, with one value for each output point. The returned
  // vector has to live through the call, because the direct buffer refers to its storage.
  auto inputs = [](std::size_t n) {
    std::vector<double> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = 0.01 * static_cast<double>(i) - 1.0;
    return in;
  };
  struct Column { int x, y, z, step, count; };
  for (const Column& c : {Column{16, -8, -32, 1, 7}, Column{-300, -64, 9, 2, 256}}) {
    FakeJni jni;
    std::vector<double> in = inputs(static_cast<std::size_t>(c.count));
    // One value more than the column needs: the last one should keep -7.0, and a write past the
    // end would show in the line.
    jdoubleArray o = jni.doubles(std::vector<double>(static_cast<std::size_t>(c.count) + 1, -7.0));
    const jboolean ok = slice(jni.env(), nullptr,
                              jni.direct_buffer(p.data(), static_cast<jlong>(p.size())),
                              static_cast<jint>(p.size()), jni.direct_buffer(in.data(), 8 * c.count),
                              1, c.x, c.y, c.z, c.step, c.count, o);
    out.add("Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateSlice0",
            std::to_string(c.count), ok, jni.contents<double>(o));
  }
  struct Lattice { int x, y, z, step_xz, step_y, width, height; };
  // The lattices have 9, 12 and 1280 points. Their steps in the horizontal and vertical directions
  // differ, so mixing up the two changes the sampled positions.
  for (const Lattice& l : {Lattice{16, -8, -32, 4, 8, 1, 9}, Lattice{-300, 60, 9, 3, 2, 2, 3},
                           Lattice{5, -64, 5, 4, 8, 16, 5}}) {
    FakeJni jni;
    const std::size_t count = static_cast<std::size_t>(l.width) * l.width * l.height;
    std::vector<double> in = inputs(count);
    jdoubleArray o = jni.doubles(std::vector<double>(count, -7.0));
    const jboolean ok = lattice(jni.env(), nullptr,
                                jni.direct_buffer(p.data(), static_cast<jlong>(p.size())),
                                static_cast<jint>(p.size()),
                                jni.direct_buffer(in.data(), static_cast<jlong>(8 * count)), 1, l.x,
                                l.y, l.z, l.step_xz, l.step_y, l.width, l.height, o);
    out.add("Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateLattice0",
            std::to_string(l.width) + "x" + std::to_string(l.height), ok,
            jni.contents<double>(o));
  }
}

void geode_requests(Output& out) {
  std::vector<std::uint8_t> a = list_bytes(31, 4), b = list_bytes(32, 4);
  auto filter = ENTRY(Java_net_tov_vornhalite_natives_NativeGeodeSampler_filter0);
  struct Box { int x, y, z, size, points; double threshold; };
  // Sizes 16, 40 and 41 need 4096, 64000 and 68921 output values. The array is sized for each, so
  // a refusal of a large box could not be blamed on lack of room.
  for (const Box& r : {Box{100, -40, 7, 16, 4, 0.6}, Box{-30000000, 0, 5, 40, 8, 1.2},
                       Box{0, 0, 0, 41, 4, 0.5}}) {
    FakeJni jni;
    std::vector<std::int32_t> points;
    for (int i = 0; i < r.points; ++i) {
      // Each point is four integers: three positions kept inside the box by the remainder and a
      // value from 0 to 2. For i = 3 and size 16 this is 15, 10, 7 and 0.
      points.insert(points.end(), {(i * 5) % r.size, (i * 3 + 1) % r.size, (i * 7 + 2) % r.size, i % 3});
    }
    const std::size_t cube = static_cast<std::size_t>(r.size) * r.size * r.size;
    jintArray o = jni.ints(std::vector<std::int32_t>(cube, -5));
    const jint n = filter(jni.env(), nullptr, address_of(a), 4, address_of(b), 4, 0.75, r.x, r.y,
                          r.z, r.size, 0.125, r.threshold, jni.ints(points), o);
    out.add("Java_net_tov_vornhalite_natives_NativeGeodeSampler_filter0", std::to_string(r.size),
            n, jni.contents<std::int32_t>(o));
  }
}

void surface_requests(Output& out) {
  namespace surface = vh_test::surface;
  auto column = ENTRY(Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5);
  // All random choices come from this one seeded generator, so adding or moving a single draw
  // changes every request after it and with it the expected file.
  surface::Generator g(0x5EED5u);
  std::vector<surface::Block> blocks;  // alive while the cache refers to them
  // One cache serves all 48 calls, so later results may rest on what earlier calls stored. The
  // requests therefore cannot be reordered or run on their own.
  surface::Cache cache;
  for (int round = 0; round < 12; ++round) {
    const surface::ProgramSpec spec = g.program();
    blocks.push_back(spec.build());
    // The reference is taken after the push, since growing the vector may move the blocks that are
    // already in it.
    const surface::Block& b = blocks.back();
    for (int c = 0; c < 4; ++c) {
      const surface::Request64 request(g.request(spec));
      const std::int32_t count = g.count();
      // Separate initialisers run from left to right. Had the two draws been written as call
      // arguments, their order would be up to the compiler, and the two builds could swap x and z.
      const std::int32_t x = g.coordinate(), z = g.coordinate();
      surface::Output records;
      // This entry point works on addresses alone and gets no environment or class. The records
      // are new for each call, so nothing can be left over from the previous one.
      const jint n = column(nullptr, nullptr, b.address(), b.length, request.address(),
                            records.address(), cache.address(), count, x, z);
      out.add("Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5",
              std::to_string(round) + "." + std::to_string(c), n, records.words);
    }
  }
}

void density_requests(Output& out) {
  auto level = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_preliminarySurfaceLevel0);
  vh_test::density::TerrainProgram terrain(77);
  struct Scan { int x, z, min_y, max_y, step; };
  // The scans vary in range and step; the last one has its lower bound above its upper bound, so
  // the answer for an empty range is recorded too.
  for (const Scan& r : {Scan{0, 0, -64, 320, 8}, Scan{-5000, 1234, -64, 320, 1},
                        Scan{1 << 20, -(1 << 20), 0, 256, 4}, Scan{0, 0, 320, -64, 8}}) {
    FakeJni jni;
    jobject buffer = jni.direct_buffer(terrain.bytes.data(), static_cast<jlong>(terrain.bytes.size()));
    // The program reads no inputs, hence the null buffer and the channel count of zero.
    const jint n = level(jni.env(), nullptr, buffer, static_cast<jint>(terrain.bytes.size()), nullptr,
                         0, static_cast<jint>(terrain.slots), r.x, r.z, r.min_y, r.max_y, r.step);
    out.add<int>("Java_net_tov_vornhalite_natives_NativeDensitySampler_preliminarySurfaceLevel0",
                 std::to_string(r.x) + "," + std::to_string(r.step), n, {});
  }
}

void air_column_requests(Output& out) {
  namespace shaped = vh_test::shaped;
  auto first_air = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0);
  shaped::TerrainOperands t = shaped::realistic_terrain(5, 1)[0];
  // These two operands are replaced before the program is encoded; changing t after the next line
  // would have no effect on the bytes.
  t.terrain_scale = 0.64;
  t.c4 = -0.1;
  std::vector<std::uint8_t> program = shaped::terrain_bytes(t);
  for (int count : {1, 48, 200, 4096}) {
    FakeJni jni;
    jobject buffer = jni.direct_buffer(program.data(), static_cast<jlong>(program.size()));
    jdoubleArray columns[4];
    for (int k = 0; k < 4; ++k) {
      // A column of cells has one more plane than cells, since each cell lies between two planes.
      std::vector<double> planes(static_cast<std::size_t>(count) + 1);
      // The single positive plane is at count / (k + 2): for 48 cells at planes 24, 16, 12 and 9.
      // All other planes lie between -1.0 and -2.5. For one cell all four positive planes fall on
      // plane 0.
      for (std::size_t i = 0; i < planes.size(); ++i) {
        // Negative high up, one plane that is not at a height depending on the corner.
        planes[i] = i == static_cast<std::size_t>(count / (k + 2)) ? 0.5 : -1.0 - 0.25 * static_cast<double>(i % 7);
      }
      columns[k] = jni.doubles(planes);
    }
    const jint n = first_air(jni.env(), nullptr, buffer, static_cast<jint>(program.size()), columns[0],
                             columns[1], columns[2], columns[3], 0, count);
    out.add<int>("Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0",
                 std::to_string(count), n, {});
  }
}

// Overlay programs through both cell entries: cells the overlay kernel takes and cells it
// declines, literal and input form.
void overlay_requests(Output& out) {
  namespace ov = vh_test::overlay;
  auto evaluate = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0);
  auto with_inputs = ENTRY(Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0);
  std::vector<double> in = ov::inputs(3, 3);
  const std::vector<ov::OverlayCell> cells = ov::realistic(4, 96);
  // One cell in eight is requested, and the label keeps its index in the full list, so a differing
  // line can be traced to its cell.
  for (std::size_t k = 0; k < cells.size(); k += 8) {
    const ov::OverlayCell& c = cells[k];
    std::vector<std::uint8_t> p = ov::bytes(c.operands);
    const std::string label = "overlay " + std::to_string(k);
    {
      FakeJni jni;
      // The cell is 4 * 4 * 8 = 128 blocks in both forms, and the same program bytes go to both
      // entry points.
      jdoubleArray o = jni.doubles(std::vector<double>(128, -7.0));
      const jboolean ok = evaluate(jni.env(), nullptr,
                                   jni.direct_buffer(p.data(), static_cast<jlong>(p.size())),
                                   static_cast<jint>(p.size()), 12, c.base_y, -4, 4, 8, o);
      out.add("Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0", label, ok,
              jni.contents<double>(o));
    }
    {
      // The second form offers three input channels beside the same program and gets its own
      // array, so its line shows nothing of the first result.
      FakeJni jni;
      jdoubleArray o = jni.doubles(std::vector<double>(128, -7.0));
      const jboolean ok = with_inputs(
          jni.env(), nullptr, jni.direct_buffer(p.data(), static_cast<jlong>(p.size())),
          static_cast<jint>(p.size()), jni.direct_buffer(in.data(), static_cast<jlong>(8 * in.size())),
          3, 12, c.base_y, -4, 4, 8, o);
      out.add("Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0", label,
              ok, jni.contents<double>(o));
    }
  }
}

void aquifer_requests(Output& out) {
  namespace ref = vh_test::aquifer_ref;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    const ref::Scenario s = ref::random_scenario(rng, ref::Placement::origin);
    const auto& w = s.world;
    const auto& c = s.cell;
    const std::size_t total = c.density.size();
    std::vector<double> barrier(total);
    // The barrier repeats seven values from -1.0 to 1.25, all of them exact in binary, so the
    // input has no rounding that could differ between builds.
    for (std::size_t i = 0; i < total; ++i) barrier[i] = static_cast<double>(i % 7) * 0.375 - 1.0;
    std::vector<std::int8_t> globals(total);
    for (std::size_t i = 0; i < total; ++i) {
      // The separate locate and classify steps expect the global material of each block as input.
      // It comes from the reference here, so those steps do not depend on the library's own
      // prepare.
      globals[i] = static_cast<std::int8_t>(
          ref::global_at(c.y(static_cast<int>(i)), w.global_level, w.global_type));
    }
    const std::string label = "seed" + std::to_string(seed);

    FakeJni jni;
    jdoubleArray density = jni.doubles(c.density);
    // Two words for each block. The fill value shows which blocks received no candidates.
    jlongArray candidates = jni.longs(std::vector<std::int64_t>(2 * total, 0x7777));
    jshortArray packed = jni.shorts(w.packed);
    jintArray levels = jni.ints(w.levels);
    jbyteArray types = jni.bytes(w.types);
    jintArray deferred = jni.ints(std::vector<std::int32_t>(total, -3));
    jintArray count = jni.ints({-9});
    jbyteArray output = jni.bytes(std::vector<std::int8_t>(total, 0x44));
    // Prepare settles what it can, writes candidates and lists the remaining blocks as deferred.
    // Its arrays are then handed on to evaluate in the same environment.
    const jboolean prepared = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0)(
        jni.env(), nullptr, density, candidates, packed, levels, types, w.global_level,
        w.global_type, w.min_x, w.min_y, w.min_z, w.size_x, w.size_z, c.base_x, c.base_y, c.base_z,
        c.width, c.height, deferred, count, output);
    out.add("Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0", label + ".output",
            prepared, jni.contents<std::int8_t>(output));
    out.add("Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0", label + ".candidates",
            prepared, jni.contents<std::int64_t>(candidates));
    // The number of deferred blocks comes back through a one-element array. It takes the place of
    // the success flag in the line below, so a wrong count shows even when the list looks the
    // same.
    const std::int32_t deferred_count = jni.contents<std::int32_t>(count)[0];
    out.add("Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0", label + ".deferred",
            deferred_count, jni.contents<std::int32_t>(deferred));

    jdoubleArray barriers = jni.doubles(barrier);
    // Evaluate completes the output that prepare began, so it must run after it on the same
    // arrays. If prepare failed, the count may still be its start value of -9, and zero is passed
    // instead.
    const jboolean evaluated = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_evaluate0)(
        jni.env(), nullptr, density, barriers, candidates, levels, types, w.global_level,
        w.global_type, c.base_y, c.width, c.height, deferred, prepared ? deferred_count : 0, output);
    out.add("Java_net_tov_vornhalite_natives_NativeAquiferSampler_evaluate0", label, evaluated,
            jni.contents<std::int8_t>(output));

    // The two-step route starts in a new environment with its own arrays and another fill value,
    // so it cannot profit from what prepare wrote.
    FakeJni jni2;
    jdoubleArray density2 = jni2.doubles(c.density);
    jbyteArray globals2 = jni2.bytes(globals);
    jlongArray candidates2 = jni2.longs(std::vector<std::int64_t>(2 * total, 0x5555));
    jshortArray packed2 = jni2.shorts(w.packed);
    const jboolean located = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_locate0)(
        jni2.env(), nullptr, density2, globals2, candidates2, packed2, w.min_x, w.min_y, w.min_z,
        w.size_x, w.size_z, c.base_x, c.base_y, c.base_z, c.width, c.height);
    out.add("Java_net_tov_vornhalite_natives_NativeAquiferSampler_locate0", label, located,
            jni2.contents<std::int64_t>(candidates2));
    jintArray levels2 = jni2.ints(w.levels);
    jbyteArray types2 = jni2.bytes(w.types);
    jbyteArray output2 = jni2.bytes(std::vector<std::int8_t>(total, 0x44));
    // Classify reads the candidates that locate has just written, so their order is fixed.
    // Locate's array is recorded before this call, which keeps an error in the first step apart
    // from one in the second.
    const jboolean classified = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_classify0)(
        jni2.env(), nullptr, density2, globals2, candidates2, levels2, types2, c.base_y, c.width,
        c.height, output2);
    out.add("Java_net_tov_vornhalite_natives_NativeAquiferSampler_classify0", label, classified,
            jni2.contents<std::int8_t>(output2));

    // The same cell against an aquifer context block of the same location grid.
    FakeJni jni3;
    const jint bytes = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0)(
        jni3.env(), nullptr, static_cast<jint>(w.packed.size()));
    out.add<int>("Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0", label, bytes, {});
    // Words of 64 bits keep the block aligned to eight bytes. The size is rounded up and one word
    // added: 100 bytes need 13 words and get 14. A negative size gives a single word, so the
    // pointer stays valid.
    std::vector<std::uint64_t> block((static_cast<std::size_t>(bytes > 0 ? bytes : 0) + 7) / 8 + 1);
    jobject buffer = jni3.direct_buffer(block.data(), bytes);
    // The context has to be created before the prepare call that reads it. Only the flag is
    // recorded here; the block's content is checked through the results that follow from it.
    const jboolean created = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0)(
        jni3.env(), nullptr, buffer, jni3.shorts(w.packed), jni3.ints(w.levels), jni3.bytes(w.types),
        w.min_x, w.min_y, w.min_z, w.size_x, w.size_z);
    out.add<int>("Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0", label,
                 created, {});
    jlongArray candidates3 = jni3.longs(std::vector<std::int64_t>(2 * total, 0x7777));
    jintArray deferred3 = jni3.ints(std::vector<std::int32_t>(total, -3));
    jbyteArray output3 = jni3.bytes(std::vector<std::int8_t>(total, 0x44));
    // This form returns the outcome as one number and needs no count array. Its arrays start with
    // the same fill values as in the first route, so the lines of both can be compared directly.
    const jint n = ENTRY(Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0)(
        jni3.env(), nullptr, buffer, jni3.doubles(c.density), candidates3, w.global_level,
        w.global_type, c.base_x, c.base_y, c.base_z, c.width, c.height, deferred3, output3);
    const std::string entry = "Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0";
    out.add(entry, label + ".output", n, jni3.contents<std::int8_t>(output3));
    out.add(entry, label + ".candidates", n, jni3.contents<std::int64_t>(candidates3));
    out.add(entry, label + ".deferred", n, jni3.contents<std::int32_t>(deferred3));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Three arguments are required and the expected file is optional. Wrong usage exits with 2,
  // apart from the 1 used for failures.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <library> <exports.txt> <output> [expected]\n", argv[0]);
    return 2;
  }
#ifdef _WIN32
  library = LoadLibraryA(argv[1]);
#else
  // Resolving all symbols at once makes a missing dependency fail here rather than in the middle
  // of a request. The local flag keeps the library's names out of the global scope.
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
#endif
  if (!library) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }

  // The JNI entry points the list exports on every platform: each must be present and called.
  std::vector<std::string> entries;
  {
    std::ifstream list(argv[2]);
    std::string line;
    while (std::getline(list, line)) {
      std::istringstream s(line);
      std::string name, where;
      // A line counts if it has two words, does not start with # and names "all" as its place.
      // Entries for a single platform are left out, because the other build would not have them.
      if (s >> name >> where && name[0] != '#' && where == "all") entries.push_back(name);
    }
  }
  int failures = 0;
  for (const std::string& e : entries) {
    // All names are checked before stopping, so one run reports every missing export. Going on
    // would mean calling through a null pointer.
    if (!lookup(e.c_str())) {
      std::fprintf(stderr, "FAIL: %s is not exported\n", e.c_str());
      ++failures;
    }
  }
  if (failures) return 1;

  // The function table is all zero, so JNI_OnLoad gets a machine pointer it can receive but no
  // function it could call through it.
  JNIInvokeInterface_ invoke{};
  JavaVM_ vm{};
  vm.functions = &invoke;
  const jint version = ENTRY(JNI_OnLoad)(&vm, nullptr);

  Output out;
  out.add<int>("JNI_OnLoad", "vm", version, {});
  // The order of these groups sets the order of the lines. Moving one of them means writing the
  // expected file anew, although no result has changed.
  runtime_requests(out);
  noise_requests(out);
  feature_requests(out);
  geode_requests(out);
  surface_requests(out);
  density_requests(out);
  density_cell_requests(out);
  air_column_requests(out);
  aquifer_requests(out);
  overlay_requests(out);
  slice_requests(out);

  // An entry point added to the export list without a request here fails the run, so the list and
  // the requests cannot drift apart unnoticed.
  for (const std::string& e : entries) {
    if (!out.covered.count(e)) {
      std::fprintf(stderr, "FAIL: no request calls %s; add one to %s\n", e.c_str(), __FILE__);
      ++failures;
    }
  }

  // The output is written before the comparison, so the actual lines are at hand even when the run
  // fails.
  std::ofstream written(argv[3]);
  for (const std::string& l : out.lines) written << l << '\n';
  written.close();

  if (argc > 4) {
    std::ifstream expected(argv[4]);
    std::vector<std::string> want;
    std::string line;
    while (std::getline(expected, line)) want.push_back(line);
    // A different number of lines is a failure by itself, but the lines both sides have are still
    // compared, which often shows where they part.
    if (want.size() != out.lines.size()) {
      std::fprintf(stderr, "FAIL: %zu lines, expected %zu\n", out.lines.size(), want.size());
      ++failures;
    }
    for (std::size_t i = 0; i < want.size() && i < out.lines.size(); ++i) {
      if (want[i] != out.lines[i]) {
        // The first word that differs, with the request it belongs to.
        std::istringstream a(want[i]), b(out.lines[i]);
        std::string wa, wb;
        // Words are counted from zero: the entry point is 0, the label 1, the result 2, the length
        // 3, and written values start at 4. A difference at word 10 is thus the seventh value. A
        // label with a space in it moves the later ones up by one.
        int word = 0;
        while (a >> wa && b >> wb && wa == wb) ++word;
        std::fprintf(stderr, "FAIL: line %zu (%.160s) differs at word %d: expected %s, got %s\n",
                     i + 1, want[i].substr(0, want[i].find(':')).c_str(), word, wa.c_str(),
                     wb.c_str());
        ++failures;
      }
    }
    // Printed only if nothing failed earlier either, so missing coverage also keeps this message
    // back.
    if (!failures) std::printf("all %zu results agree bit for bit\n", want.size());
  }
  std::printf("%zu requests on %zu entry points\n", out.lines.size(), entries.size());
  return failures ? 1 : 0;
}
