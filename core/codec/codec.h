// The payload codec: zlib streams (RFC 1950, beginning 78 DA) made in parallel chunks, their
// restore, and the check that a payload restores its input's exact bytes.  One engine on every
// platform (compress.cpp says how it is bound to each platform's libraries).
//
// Both directions stream: the input is read and the output written a piece at a time through
// the callers' functions, so memory holds a few chunks per worker, never the file.
//
// Result codes follow zlib's numbering so that messages show the numbers zlib users know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/buffer.h"

namespace velmora {

inline constexpr int kCodecOk = 0;
inline constexpr int kCodecDataError = -3;    // Z_DATA_ERROR: the stream is damaged or cut
inline constexpr int kCodecMemoryError = -4;  // Z_MEM_ERROR: not enough memory
inline constexpr int kCodecBufferError = -5;  // Z_BUF_ERROR: the data is longer than the recorded size's room

// The codec's verdict on a payload, as its users act on it.  Each value is zlib's number for
// it, which messages show as users of zlib know them (#-3, #-4, #-5).
enum class CodecVerdict {
  Sound = kCodecOk,
  Damaged = kCodecDataError,           // damaged or cut short (the Adler-32 included)
  OutOfMemory = kCodecMemoryError,     // memory that could not be had
  TooLongForRoom = kCodecBufferError,  // longer than the recorded size's room
};

// The verdict a result code above gives; an unknown code is damage.
inline CodecVerdict VerdictOf(int code) {
  switch (code) {
    case kCodecOk: return CodecVerdict::Sound;
    case kCodecMemoryError: return CodecVerdict::OutOfMemory;
    case kCodecBufferError: return CodecVerdict::TooLongForRoom;
    default: return CodecVerdict::Damaged;
  }
}

// The most bytes a payload recorded as `recorded_size` bytes may restore to, as the format's
// readers size their output: s + s * 0.01 + 12, each step in double precision, rounded to the
// nearest integer with halves to even (1 -> 13, 50 -> 62, 150 -> 164, 1000 -> 1022).  The
// recorded size only sizes this room; the restored length is the stream's.  Negative for a
// size of -13 or less, which no data fits.  Pure.
std::int64_t RestoreRoom(std::int64_t recorded_size);

// Called with work done so far out of a total; may throw (e.g. OperationCancelled) to stop.
using CodecProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Reads bytes [offset, offset + out.size()) of the codec's input into `out`, every one of them,
// or throws (a short read is an error).  The codec calls it on its worker threads, concurrently
// for different ranges.
using CodecReader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;
// Reads the next bytes of a source that is read once, front to back (a pipe): up to out.size()
// of them into `out`, and returns how many; 0 only at the end.  Called on the calling thread
// only, one call at a time.  May throw to stop.
using SequentialReader = std::function<std::size_t(std::span<std::uint8_t> out)>;
// Takes the next bytes of the codec's output, in order; called on the calling thread only.
// May throw to stop.
using CodecWriter = std::function<void(std::span<const std::uint8_t> bytes)>;

struct CompressOptions {
  unsigned threads = 0;    // worker threads; 0 means one per core
  CodecProgress progress;  // may be empty
};

// Thrown when a compressed chunk does not restore its input: the output must not be kept.
class PayloadCheckFailed : public std::runtime_error {
 public:
  PayloadCheckFailed() : std::runtime_error("a compressed chunk does not restore its input") {}
};

// The size of every chunk but the last that CompressStream cuts an input of `input_size` bytes
// into; `input_size` itself when the input is compressed whole.  Depends on the size only.  Pure.
std::size_t ChunkSizeFor(std::size_t input_size);

// Compresses the `input_size` bytes that `read` gives into one zlib stream, handed to `write` in
// order, and returns the stream's length.  The bytes depend only on the input, never on the
// thread count.  Every piece is checked to restore its input before it is written, so a
// stream that was written to the end restores the input exactly.  `options.progress` is called
// on the calling thread with input bytes done.  Throws PayloadCheckFailed, std::bad_alloc, or
// whatever `read`, `write` or `progress` throw (the workers are stopped and joined first).
// Thread-safe: calls share no state.
std::uint64_t CompressStream(std::uint64_t input_size, const CodecReader& read, const CodecWriter& write,
                             const CompressOptions& options = {});

// What CompressSequential did.
struct SequentialCompression {
  std::uint64_t input_size = 0;    // bytes read: the input's size, or limit + 1 when over_limit
  std::uint64_t payload_size = 0;  // bytes written
  bool over_limit = false;         // more than `limit` bytes came in: the output is unfinished
};

// Compresses the bytes `read` gives, to its end, into one zlib stream handed to `write` in
// order: the same stream, byte for byte, that CompressStream makes of the same bytes, whatever
// the thread count.  The length is found out as the input is read: the first bytes (up to a
// little under 8 MiB) are read ahead, and an input that ends there is compressed as a whole;
// a longer one is cut into chunks of the largest size, which CompressStream also takes for
// every such length.  Chunks are read on the calling thread, in order, up to a window of them
// ahead of the one being written, and one byte past each full chunk, to know which chunk is
// the last.  Memory holds a few chunks per worker (and the read-ahead at first), never the
// input; the worker threads block signals, so a signal interrupts the calling thread's read.
// Reading stops as soon as more than `limit` bytes came in, having read exactly limit + 1:
// then over_limit is set, input_size is limit + 1,
// and what was written is an unfinished stream that must not be kept.  `options.progress` gets
// (bytes done, 0) while the length is not known.  Throws as CompressStream, and whatever
// `read` throws (the workers are stopped and joined first).  Thread-safe: calls share no state.
SequentialCompression CompressSequential(const SequentialReader& read, std::uint64_t limit, const CodecWriter& write,
                                         const CompressOptions& options = {});

// A CodecReader over bytes held in memory, which must outlive it.
CodecReader MemoryReader(std::span<const std::uint8_t> bytes);

// CompressStream from memory into memory.
Buffer CompressPayload(std::span<const std::uint8_t> input, const CompressOptions& options = {});

// Where a restore puts its bytes.  Write gets them in order on the calling thread, each byte
// once: a restore never takes back what it has written (a file output is dropped whole when the
// outcome is an error; a stream has already sent it).
class RestoreSink {
 public:
  virtual ~RestoreSink() = default;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
};

struct RestoreOutcome {
  int code = kCodecOk;               // kCodecOk or one of the error codes above
  std::uint64_t size = 0;            // bytes restored, when code is kCodecOk (the stream's length)
  std::uint64_t trailing_bytes = 0;  // payload bytes after the end of the stream (ignored, as zlib does)
};

// Restores the zlib stream of `payload_size` bytes that `read` gives into `sink`, accepting
// exactly what zlib's inflate (and uncompress) accepts and writing exactly zlib's bytes.  The
// stream may restore to any length up to RestoreRoom(recorded_size): a longer one gives
// kCodecBufferError (so does a negative room); a damaged or cut stream (the Adler-32 included)
// kCodecDataError; memory that cannot be had kCodecMemoryError.  On an error the sink holds an
// unfinished output (at most the room, each byte zlib's) that must not be kept.  Bytes after the
// stream are accepted and counted as trailing, as zlib ignores them.  A payload made by
// CompressStream is restored piece by piece on `options.threads` workers where zlib itself
// stops between the pieces (its pieces are planned from the recorded size, so a size that does
// not match the stream leaves them to zlib alone); any other is streamed through zlib.
// Nothing is ever written twice.  Never throws for bad data; throws whatever `read`, the sink
// or `options.progress` throw.  Thread-safe.
RestoreOutcome RestoreStream(std::uint64_t payload_size, const CodecReader& read, std::int64_t recorded_size,
                             RestoreSink& sink, const CompressOptions& options = {});

// RestoreStream for a payload read once, front to back, from where `read` stands to its end
// (the caller has read the header before it): the same verdict, zlib's, within the recorded
// size's room, and the bytes after the stream read to the end, counted as trailing and ignored.
// It streams through zlib's inflate on the calling thread (memory: zlib's window and a piece
// of input and output).  `options.progress` gets (payload bytes read, 0).  Never throws for
// bad data; throws whatever `read`, the sink or `options.progress` throw.  Thread-safe.
RestoreOutcome RestoreSequential(const SequentialReader& read, std::int64_t recorded_size, RestoreSink& sink,
                                 const CompressOptions& options = {});

struct RestoreResult {
  int code = kCodecOk;             // as RestoreOutcome
  std::vector<std::uint8_t> data;  // the restored bytes when code is kCodecOk
  std::uint64_t trailing_bytes = 0;
};

// RestoreStream from memory into memory.
RestoreResult RestorePayload(std::span<const std::uint8_t> payload, std::int64_t recorded_size,
                             const CompressOptions& options = {});

// Holds the codec's library for as long as it lives, where the platform binds the codec at run
// time: on Windows "zlibwapi.dll" is loaded from `directory` (ending in a separator; empty means
// the program's own folder) by its full path, never through the system's search, and released
// when the scope ends.  Codec calls on the same thread within the scope use it (and their
// workers with them); a codec call outside any scope loads and releases the library itself.  Elsewhere it does nothing.  Throws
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
