// Buffer memory on POSIX: small buffers from the heap, large ones mapped and marked for
// transparent huge pages, so that filling them takes a fault per 2 MiB rather than per 4 KiB.
#include <sys/mman.h>

#include <new>

#include "core/buffer.h"

namespace velmora {
namespace {

constexpr std::size_t kMapFrom = std::size_t{1} << 20;

}  // namespace

void* AllocateBytes(std::size_t n) {
  if (n < kMapFrom) return ::operator new(n);
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  ::madvise(p, n, MADV_HUGEPAGE);  // advice only: without huge pages the buffer still works
#endif
  return p;
}

void FreeBytes(void* p, std::size_t n) {
  if (n < kMapFrom) {
    ::operator delete(p);
  } else {
    ::munmap(p, n);
  }
}

}  // namespace velmora
