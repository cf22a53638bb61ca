// Memory for one worker's codec state (libdeflate's compressors and decompressor, zlib's deflater),
// in one block of huge pages.  Not part of the core's interface.
//
// A compressor is some 650 KB whose tables are all written on first use, and a worker makes up
// to five of them: taken from the heap, that is a page fault for every 4 KiB, and on a virtual
// machine a fault costs as much as deflating a few kilobytes, some 30 ms of a worker's time per
// run.  From an arena of huge pages it is two faults.
#pragma once

#include <zlib.h>

#include <cstddef>

#include "core/buffer.h"

namespace velmora::codec {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // zlib's allocation functions over the arena, for a z_stream's zalloc, zfree and opaque.
  void BindTo(z_stream& z);

  // Room for `n` bytes, aligned for any type, from the arena while it has room (made on first
  // use), else from the heap.  Throws nothing; nullptr when the heap has none either.  Memory
  // from the arena is returned with the arena.
  void* Allocate(std::size_t n);

 private:
  friend class ArenaScope;
  Buffer memory_;
  std::size_t used_ = 0;
};

// While it lives, libdeflate's allocations on this thread come from `arena`.
class ArenaScope {
 public:
  explicit ArenaScope(Arena& arena);
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  Arena* outer_;
};

}  // namespace velmora::codec
