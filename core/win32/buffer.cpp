// Buffer memory on Windows: small buffers from the heap, large ones straight from the virtual
// memory manager, which hands out zeroed pages only as they are first touched.
#include <windows.h>

#include <new>

#include "core/buffer.h"

namespace velmora {
namespace {

constexpr std::size_t kMapFrom = std::size_t{1} << 20;

}  // namespace

void* AllocateBytes(std::size_t n, Pages /*pages*/) {
  if (n < kMapFrom) return ::operator new(n);
  void* p = ::VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeBytes(void* p, std::size_t n, Pages /*pages*/) {
  if (n < kMapFrom) {
    ::operator delete(p);
  } else {
    ::VirtualFree(p, 0, MEM_RELEASE);
  }
}

}  // namespace velmora
