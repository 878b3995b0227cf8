// Counts heap allocations of every thread while counting is on, through the
// sanitizer runtime's hooks (test binaries run under AddressSanitizer). The
// hooks cannot be removed again, so they stay installed; the flag switches.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                        void (*)(const volatile void*));

namespace norvitest {

class Allocations {
 public:
  // False when the runtime refused the hooks.
  static bool Install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocate, &OnFree) != 0;
    return installed;
  }
  static void Count(bool on) { s_counting.store(on, std::memory_order_relaxed); }
  static void Reset() {
    s_total.store(0);
    s_largest.store(0);
  }
  static long Total() { return s_total.load(); }
  // The largest single allocation counted since the reset, in bytes.
  static std::size_t Largest() { return s_largest.load(); }

 private:
  static void OnAllocate(const volatile void*, std::size_t size) {
    if (!s_counting.load(std::memory_order_relaxed)) return;
    s_total.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = s_largest.load(std::memory_order_relaxed);
    while (size > seen && !s_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  static void OnFree(const volatile void*) {}
  static inline std::atomic<bool> s_counting{false};
  static inline std::atomic<long> s_total{0};
  static inline std::atomic<std::size_t> s_largest{0};
};

}  // namespace norvitest
