// Buffer memory on POSIX: small buffers from the heap, large ones mapped and marked for
// transparent huge pages, so that filling them takes a fault per 2 MiB rather than per 4 KiB.
//
// A huge page covers an aligned 2 MiB of the mapping, so a large buffer is mapped at a 2 MiB
// boundary, and one of 1 to 2 MiB (a chunk of a small file) is given the whole 2 MiB: without
// that it would hold no aligned 2 MiB at all and take a fault for every 4 KiB, which on a
// virtual machine cost more than restoring the data.  The tail of a buffer past its last whole
// 2 MiB stays in small pages, so a chunk's room (2 MiB and a little) costs 2 MiB and a page or
// two, not 4 MiB.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "core/buffer.h"

namespace velmora {
namespace {

constexpr std::size_t kMapFrom = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

constexpr std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The length mapped for a buffer of n >= kMapFrom bytes.
constexpr std::size_t MappedLength(std::size_t n, Pages pages) {
  return n < kHugePage && pages == Pages::Huge ? kHugePage : RoundUp(n, kPage);
}

}  // namespace

void* AllocateBytes(std::size_t n, Pages pages) {
  if (n < kMapFrom) return ::operator new(n);
  const std::size_t length = MappedLength(n, pages);
  if (pages == Pages::Small) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
    ::madvise(p, length, MADV_NOHUGEPAGE);  // where the system gives huge pages unasked
#endif
    return p;
  }
  // Mapped with a huge page's worth to spare, then trimmed to an aligned start.
  void* p =
      ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* const base = static_cast<std::uint8_t*>(p);
  auto* const start = reinterpret_cast<std::uint8_t*>(RoundUp(reinterpret_cast<std::uintptr_t>(base), kHugePage));
  if (start > base) ::munmap(base, static_cast<std::size_t>(start - base));
  const std::size_t after = static_cast<std::size_t>(base + length + kHugePage - (start + length));
  if (after > 0) ::munmap(start + length, after);
#ifdef MADV_HUGEPAGE
  ::madvise(start, length, MADV_HUGEPAGE);  // advice only: without huge pages the buffer still works
#endif
  return start;
}

void FreeBytes(void* p, std::size_t n, Pages pages) {
  if (n < kMapFrom) {
    ::operator delete(p);
  } else {
    ::munmap(p, MappedLength(n, pages));
  }
}

}  // namespace velmora
