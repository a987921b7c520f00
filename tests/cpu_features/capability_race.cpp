// Threads whose first capability queries overlap all get the answer of the uncached test, and the
// cache ends holding it.
#include <cstdio>
#include <thread>
#include <vector>
#include <atomic>

#include "cpu_features/cpu_features.hpp"

int main() {
  constexpr int threads = 16;
  std::atomic<int> ready{0};
  std::vector<int> answers(threads, -2);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      answers[t] = vornhalite_has_avx2();
    });
  }
  for (auto& th : pool) th.join();
  const int expected = vornhalite_detect_avx2();
  int failures = 0;
  for (int t = 0; t < threads; ++t) {
    if (answers[t] != expected) {
      std::fprintf(stderr, "thread %d saw %d, expected %d\n", t, answers[t], expected);
      ++failures;
    }
  }
  if (vornhalite_has_avx2() != expected) {
    std::fprintf(stderr, "cache ended at %d\n", vornhalite_has_avx2());
    ++failures;
  }
  std::printf("capability %d seen by %d racing threads\n", expected, threads);
  return failures == 0 ? 0 : 1;
}
