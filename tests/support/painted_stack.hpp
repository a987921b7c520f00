#pragma once
// Runs work on a thread whose stack is painted memory of our own and reports the bytes the work
// changed below the thread's static TLS block (which shares that memory): the stack the work's
// deepest chain used.
#include <link.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vh_test {

// Sanitizer builds pad every frame, so their stack figures say nothing about the release build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool instrumented = true;
#else
inline constexpr bool instrumented = false;
#endif
#else
inline constexpr bool instrumented = false;
#endif

// Runs `work` on a new thread made with `attr`, destroys `attr` and waits for the thread; false
// when the thread could not be started.
inline bool run_and_join(pthread_attr_t& attr, const std::function<void()>& work) {
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started =
      pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

inline std::size_t static_tls_bytes() {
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
  return tls;
}

// The stack `work` used, or SIZE_MAX when the thread could not be started. The thread has
// `frame_bytes` of stack beside its static TLS block.
inline std::size_t stack_used_by(const std::function<void()>& work,
                                 std::size_t frame_bytes = std::size_t{4} << 20) {
  const std::size_t tls = static_tls_bytes();
  if (tls > (std::size_t{1} << 30) || frame_bytes > (std::size_t{1} << 30)) return SIZE_MAX;
  const std::size_t size = ((tls + frame_bytes) + 65535) & ~std::size_t{65535};
  // Painted with 0xA5, then aligned to 64 KB inside.
  std::vector<unsigned char> memory(size + 65536, 0xA5);
  unsigned char* base = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(memory.data()) + 65535) & ~std::uintptr_t{65535});
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return SIZE_MAX;
  if (pthread_attr_setstack(&attr, base, size) != 0) return SIZE_MAX;
  if (!run_and_join(attr, work)) return SIZE_MAX;
  std::size_t lowest = 0;
  while (lowest < size && base[lowest] == 0xA5) ++lowest;
  const std::size_t used = size - lowest;
  return used > tls ? used - tls : 0;
}

// The same figure, or 0 when the thread could not be started.
inline std::size_t stack_bytes_used(const std::function<void()>& work,
                                    std::size_t frame_bytes = std::size_t{4} << 20) {
  const std::size_t used = stack_used_by(work, frame_bytes);
  return used == SIZE_MAX ? 0 : used;
}

// Runs `work` on a thread of `stack_size` bytes of stack (the system's own memory, unpainted);
// false when the thread could not be started.
inline bool run_with_stack_size(std::size_t stack_size, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, stack_size) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  if (!run_and_join(attr, work)) return false;
  return true;
}

}  // namespace vh_test
