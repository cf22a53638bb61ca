// The payload codec: level-9 zlib streams (RFC 1950, beginning 78 DA) made with libdeflate,
// their restore, and the check that a payload restores its input's exact bytes.
//
// Result codes follow zlib's numbering so that messages show the numbers zlib users know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "buffer.h"

namespace velmora {

inline constexpr int kCodecOk = 0;
inline constexpr int kCodecDataError = -3;    // Z_DATA_ERROR: the stream is damaged or cut
inline constexpr int kCodecMemoryError = -4;  // Z_MEM_ERROR: not enough memory
inline constexpr int kCodecBufferError = -5;  // Z_BUF_ERROR: the data is longer than the room offered

// The restore buffer's size for a recorded size s: round-half-even of s * 0.01 + s + 12, each
// step in double precision in that order.  1 -> 13, 50 -> 62, 150 -> 164, 1000 -> 1022.
// Negative for s <= -13.  Pure.
std::int64_t Capacity(std::int64_t s);

// Called with work done so far out of a total; may throw (e.g. OperationCancelled) to stop.
using CodecProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct CompressOptions {
  unsigned threads = 0;   // worker threads; 0 means one per core
  CodecProgress progress;  // may be empty
};

// The size of every chunk but the last that CompressPayload cuts an input of `input_size` bytes
// into (1 to 4 MiB, about an eighth of the input); `input_size` itself when the input is
// compressed whole.  Depends on the size only.  Pure.
std::size_t ChunkSizeFor(std::size_t input_size);

// Compresses `input` to a zlib stream at level 9.  The bytes depend only on the input, never on
// the thread count.  Inputs larger than one chunk are deflated chunk by chunk on
// `options.threads` worker threads and joined into one stream; `options.progress` is called on
// the calling thread, with input bytes done out of the input's size, as chunks are joined.
// Throws std::bad_alloc, or whatever `progress` throws (the workers are stopped and joined
// first).  Thread-safe: calls share no state.
Buffer CompressPayload(std::span<const std::uint8_t> input, const CompressOptions& options = {});

// True when `payload` is a complete zlib stream, with nothing after it, that restores exactly
// `original`.  Needs no buffer of the input's size: a payload made by CompressPayload is
// restored chunk by chunk on `options.threads` workers, any other one streamed through zlib.
// `options.progress` is called on the calling thread with bytes checked out of the input's
// size.  Throws std::bad_alloc, or whatever `progress` throws.  Thread-safe.
bool PayloadRestores(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> original,
                     const CompressOptions& options = {});

struct RestoreResult {
  int code = kCodecOk;               // kCodecOk or one of the error codes above
  Buffer data;                       // the restored bytes (data.size() of them) when code is kCodecOk
  std::uint64_t trailing_bytes = 0;  // payload bytes after the end of the stream (ignored, as zlib does)
};

// Restores a zlib stream into a buffer of `capacity` bytes.  Data longer than `capacity` gives
// kCodecBufferError; a damaged or cut stream kCodecDataError; memory that cannot be had
// kCodecMemoryError.  Never throws for bad data.
RestoreResult RestorePayload(std::span<const std::uint8_t> payload, std::uint64_t capacity);

// Holds the codec's library for as long as it lives, where the platform binds the codec at run
// time: on Windows "zlibwapi.dll" is loaded from `directory` (ending in a separator; empty means
// the program's own folder) by its full path, never through the system's search, and released
// when the scope ends.  Codec calls on the same thread within the scope use it; a codec call
// outside any scope loads and releases the library itself.  Elsewhere it does nothing.  Throws
// FileError (the library's path, "cannot load the zlib library", the system's reason).
class CodecLibrary {
 public:
  explicit CodecLibrary(const std::string& directory);
  ~CodecLibrary();
  CodecLibrary(const CodecLibrary&) = delete;
  CodecLibrary& operator=(const CodecLibrary&) = delete;

 private:
  void* module_ = nullptr;
  const void* outer_ = nullptr;  // the scope this one stands in for on its thread
};

}  // namespace velmora
