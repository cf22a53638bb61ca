// What the codec's two directions share: the stream's fixed bytes, the chunk layout, checksums
// and a pool of reusable buffers.  Not part of the core's interface.
#pragma once

#if defined(VELMORA_CODEC_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/buffer.h"
#include "core/codec/binding.h"

namespace velmora::codec {

// Below this size libdeflate stores data rather than compress it; zlib's own level 9 gives the
// smallest stream there (9 bytes for 1 byte of input) at no cost worth measuring.
constexpr std::size_t kSmallInput = 4096;

// Chunks are about a quarter of the input, rounded to 64 KiB and kept between 1 MiB and 2 MiB.
// Smaller chunks lose too much history (with eighths, a 10 MB file came out larger than zlib's);
// larger ones balance worse at the end, where a slow last chunk leaves a core idle.
constexpr std::size_t kMinChunk = std::size_t{1} << 20;
constexpr std::size_t kMaxChunk = std::size_t{2} << 20;
constexpr std::size_t kChunkGrain = std::size_t{64} << 10;
constexpr std::size_t kChunksWanted = 4;

// How many chunks may wait, done, for their turn to be written, per worker.
constexpr std::size_t kWindowPerWorker = 2;

constexpr std::uint8_t kHeader[2] = {0x78, 0xDA};                   // CMF: deflate, 32 KiB window; FLG: level 8-9
constexpr std::size_t kTrailerSize = 4;                             // Adler-32, big-endian
constexpr std::uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN 0xFFFF
constexpr std::size_t kHistory = std::size_t{32} << 10;             // deflate's window
// Sealing adds at most three header bits, padding and an empty stored block.
constexpr std::size_t kSealRoom = 2 + sizeof kEmptyStored;

// The size of every chunk but the last for an input of `n` bytes; n itself when the input is
// not split.  Depends on n only.
constexpr std::size_t ChunkSize(std::size_t n) {
  if (n < kSmallInput) return n;
  std::size_t size = (n + kChunksWanted - 1) / kChunksWanted;
  size = (size + kChunkGrain - 1) / kChunkGrain * kChunkGrain;
  size = std::clamp(size, kMinChunk, kMaxChunk);
  return std::min(size, n);
}

// From this length on every input is cut into chunks of kMaxChunk: a reader that has seen this
// many bytes of an input knows its chunk size without knowing its length.
constexpr std::size_t kLargestChunkFrom = kChunksWanted * (kMaxChunk - kChunkGrain) + 1;
static_assert(ChunkSize(kLargestChunkFrom) == kMaxChunk && ChunkSize(kLargestChunkFrom - 1) < kMaxChunk);

inline std::size_t ChunkCount(std::size_t n, std::size_t chunk) { return chunk ? (n + chunk - 1) / chunk : 1; }

// The room a sealed chunk of `chunk_size` input bytes can need.
inline std::size_t ChunkRoom(const Zlib& zlib, std::size_t chunk_size) {
  return DeflateBoundOf(zlib, chunk_size) + kSealRoom;
}

// The Adler-32 of `count` bytes at `data`.
inline std::uint32_t Adler32Of(const Zlib& zlib, const std::uint8_t* data, std::size_t count) {
  return zlib.Adler32(1, data, count);
}

// The Adler-32 of two pieces joined, from theirs and the second's length.
inline std::uint32_t CombineAdler32(const Zlib& zlib, std::uint32_t first, std::uint32_t second,
                                    std::size_t second_size) {
  return zlib.Adler32Combine(first, second, second_size);
}

// The offset of the first empty stored block (00 00 FF FF) in the `size` bytes at `data`, or
// `size` when there is none.
inline std::size_t FindEmptyStored(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* const end = data + size;
  for (const std::uint8_t* at = data; end - at >= static_cast<std::ptrdiff_t>(sizeof kEmptyStored); ++at) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    if (at == nullptr || end - at < static_cast<std::ptrdiff_t>(sizeof kEmptyStored)) break;
    if (std::memcmp(at, kEmptyStored, sizeof kEmptyStored) == 0) return static_cast<std::size_t>(at - data);
  }
  return size;
}

inline void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t GetBigEndian32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3];
}

#if defined(VELMORA_CODEC_LIBDEFLATE)
struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

inline DecompressorPtr NewDecompressor() {
  DecompressorPtr d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d;
}
#endif

// zlib's raw inflater (no header, no Adler-32), ended with its owner; Fresh() gives it reset,
// for the next stream.
class RawInflater {
 public:
  explicit RawInflater(const Zlib& zlib) : zlib_(zlib) {
    if (zlib_.InflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~RawInflater() { zlib_.InflateEnd(&z_); }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  z_stream& Fresh() {
    zlib_.InflateReset(&z_);
    return z_;
  }

 private:
  Zlib zlib_;
  z_stream z_{};
};

// Buffers of one size, handed out and given back from any thread, so that the pages of a
// chunk's buffer are touched once per run rather than once per chunk.  Holds at most as many
// buffers as were out at the same time.
class BufferPool {
 public:
  explicit BufferPool(std::size_t size, Pages pages = Pages::Huge) : size_(size), pages_(pages) {}
  // A buffer of the pool's size (its contents undefined).  Throws std::bad_alloc.
  Buffer Take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!free_.empty()) {
        Buffer b = std::move(free_.back());
        free_.pop_back();
        b.resize(b.capacity());
        return b;
      }
    }
    return Buffer(size_, pages_);
  }
  void Give(Buffer&& b) {
    if (b.capacity() != size_) return;
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back(std::move(b));
  }

 private:
  std::size_t size_;
  Pages pages_;
  std::mutex lock_;
  std::vector<Buffer> free_;
};

}  // namespace velmora::codec
