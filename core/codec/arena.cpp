// Each allocation carries a word before it that says where it came from, so that the free
// functions (which get only the pointer) leave arena memory alone and give heap memory back.
#include "core/codec/arena.h"

#include <libdeflate.h>

#include <cstdlib>

namespace velmora::codec {
namespace {

// Two huge pages: a worker's five compressors, its decompressor and zlib's level 9.
constexpr std::size_t kArenaSize = std::size_t{4} << 20;
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kTag = kAlign;  // room for the word before each allocation
enum : std::size_t { kFromArena = 0x61726e61, kFromHeap = 0x68656170 };

thread_local Arena* current = nullptr;

void* Tagged(void* block, std::size_t from) {
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = from;
  return static_cast<std::uint8_t*>(block) + kTag;
}

void Release(void* p) {
  if (!p) return;
  void* const block = static_cast<std::uint8_t*>(p) - kTag;
  if (*static_cast<std::size_t*>(block) == kFromHeap) std::free(block);
}

void* LibraryAllocate(std::size_t n) {
  return current ? current->Allocate(n) : Tagged(std::malloc(n + kTag), kFromHeap);
}

// Installed before main, so that every libdeflate allocation carries the word.
[[maybe_unused]] const bool installed = (libdeflate_set_memory_allocator(LibraryAllocate, Release), true);

void* ZlibAllocate(void* opaque, uInt items, uInt size) {
  return static_cast<Arena*>(opaque)->Allocate(std::size_t{items} * size);
}
void ZlibFree(void*, void* p) { Release(p); }

}  // namespace

void* Arena::Allocate(std::size_t n) {
  const std::size_t need = (n + kTag + kAlign - 1) / kAlign * kAlign;
  if (used_ + need <= kArenaSize) {
    try {
      if (memory_.capacity() == 0) memory_ = Buffer(kArenaSize);
      void* const block = memory_.data() + used_;
      used_ += need;
      return Tagged(block, kFromArena);
    } catch (const std::bad_alloc&) {
      // the heap may still have room
    }
  }
  return Tagged(std::malloc(n + kTag), kFromHeap);
}

void Arena::BindTo(z_stream& z) {
  z.zalloc = ZlibAllocate;
  z.zfree = ZlibFree;
  z.opaque = this;
}

ArenaScope::ArenaScope(Arena& arena) : outer_(current) { current = &arena; }

ArenaScope::~ArenaScope() { current = outer_; }

}  // namespace velmora::codec
