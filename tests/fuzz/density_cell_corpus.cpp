// Writes the seed corpus of the density cell fuzz target: generated programs (with non-finite
// literals, every noise opcode, ranges, guards and splines) and mutations of them, each behind a
// byte that picks the cell origin. Usage: density_cell_corpus <directory> [count]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/density_programs.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <directory> [count]\n", argv[0]);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  const vh_test::density::NoiseFixture fixture;
  vh_test::density::GeneratorOptions options = vh_test::density::GeneratorOptions::cell(0);
  options.max_depth = 4;
  vh_test::density::ProgramGenerator gen(fixture, options, 0xc0ffee);
  std::mt19937_64 rng(0xc0ffee);
  for (int i = 0; i < count; ++i) {
    const vh_test::density::GeneratedProgram p = gen.next();
    for (int k = 0; k < 2; ++k) {
      std::vector<std::uint8_t> bytes = k == 0 ? p.bytes : vh_test::density::mutate(p, rng);
      bytes.insert(bytes.begin(), static_cast<std::uint8_t>(rng() % 8));
      const std::string name = std::string(argv[1]) + "/seed_" + std::to_string(i) + "_" + std::to_string(k);
      std::FILE* f = std::fopen(name.c_str(), "wb");
      if (f == nullptr) return 1;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
