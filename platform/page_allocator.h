// platform/page_allocator.h - an allocator for a large working array (a
// listing of a big box, the rows read for it): a block of 64 KB or more
// takes pages of its own, which go back to the system the moment the
// array frees them, so a server that listed 100,000 messages once does not
// keep that memory for good (the heap allocator keeps what it had freed,
// and a checked build's quarantine holds it). Smaller blocks come from the
// heap as usual.
#pragma once
#include <cstddef>
#include <new>

#include "platform/process.h"

namespace platform {

inline constexpr size_t kPageBlockBytes = 64 * 1024;

template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}  // NOLINT: converting, as allocators are

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kPageBlockBytes) return static_cast<T*>(::operator new(bytes));
    void* block = MapPages(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kPageBlockBytes) {
      ::operator delete(block);
    } else {
      UnmapPages(block, bytes);
    }
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
};

}  // namespace platform
