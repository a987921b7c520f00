#pragma once
// Measures how much stack a piece of work takes: it runs on a thread whose stack we allocate and
// paint with a pattern, and the deepest byte that no longer holds the pattern gives the use. The
// thread's static TLS block sits in the same memory (glibc places it at the top of a user-supplied
// stack) and is left out of the figure.
#include <link.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace vh_test {

// Bytes of stack `work` used beyond the thread's TLS, or 0 when the thread could not start.
inline std::size_t stack_bytes_used(const std::function<void()>& work) {
  std::size_t tls = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) {
            *static_cast<std::size_t*>(data) += info->dlpi_phdr[i].p_memsz + 64;
          }
        }
        return 0;
      },
      &tls);
  const std::size_t size = ((tls + (4u << 20)) + 65535) & ~std::size_t{65535};
  if (size > (std::size_t{1} << 30)) return 0;
  std::vector<unsigned char> stack(size + 65536);
  unsigned char* base = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(stack.data()) + 65535) & ~std::uintptr_t{65535});
  std::memset(base, 0xA5, size);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (pthread_attr_setstack(&attr, base, size) != 0) return 0;
  pthread_t t;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started = pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&work)) == 0;
  if (started) pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  if (!started) return 0;
  std::size_t lowest = 0;
  while (lowest < size && base[lowest] == 0xA5) ++lowest;
  const std::size_t used = size - lowest;
  return used > tls ? used - tls : 0;
}

}  // namespace vh_test
