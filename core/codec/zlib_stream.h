// The restore's zlib loops, written over the binding's zlib (codec/binding.h).
//
// `Zlib` has const members InflateInit2(z, window_bits), Inflate(z, flush) and InflateEnd(z),
// each returning zlib's code.  Not part of the core's interface.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <span>

#include "core/buffer.h"
#include "core/codec/codec.h"

namespace velmora::codec {

// Where an inflate loop stopped: the verdict, the bytes it restored, and (when the stream
// ended) how many of the bytes it was given zlib took, and how many it read beyond them.
struct InflateRun {
  int code = kCodecOk;
  std::uint64_t produced = 0;
  std::uint64_t end = 0;     // bytes taken, from the loop's first
  std::uint64_t unused = 0;  // bytes read after those, not taken
};

// The bytes [offset, end) of a payload read by position, handed out in order.  `read` must
// outlive the result.
inline SequentialReader PayloadRange(const CodecReader& read, std::uint64_t offset, std::uint64_t end) {
  return [&read, offset, end](std::span<std::uint8_t> out) mutable -> std::size_t {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - offset));
    if (n > 0) read(offset, out.first(n));
    offset += n;
    return n;
  };
}

// Feeds the z_stream `z` (initialised by the caller, zlib or raw) the bytes `next` gives, a
// piece at a time, until zlib says the stream ended; the output goes to `sink` as it comes.
// More than `room` bytes of output gives kCodecBufferError (the bytes beyond are not written).
// zlib's own errors give kCodecDataError (a stream cut short too, but for one cut when the room
// is full, kCodecBufferError as uncompress says), kCodecMemoryError.
// Progress is reported as (progress_from + bytes read, progress_total); a progress_total other
// than 0 is where the input ends, so that a short input gets buffers of its own size.  One
// thread.
template <class Zlib>
InflateRun InflateFrom(const Zlib& zlib, z_stream& z, const SequentialReader& next, std::uint64_t room,
                       RestoreSink& sink, const CompressOptions& options, std::uint64_t progress_from,
                       std::uint64_t progress_total) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // input, and output, per inflate call
  Buffer in;
  Buffer out;
  try {
    const std::uint64_t input_left = progress_total > progress_from ? progress_total - progress_from : kPiece;
    in = Buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(input_left, 1, kPiece)));
    out = Buffer(static_cast<std::size_t>(std::min<std::uint64_t>(room + 1, kPiece)));
  } catch (const std::bad_alloc&) {
    return {kCodecMemoryError, 0, 0, 0};
  }
  std::uint64_t read_so_far = 0;  // bytes `next` gave
  bool at_end = false;            // `next` said there are no more
  std::uint64_t produced = 0;     // bytes restored by this call
  z.avail_in = 0;
  for (;;) {
    if (z.avail_in == 0 && !at_end) {
      const std::size_t piece = next(in.span());
      at_end = piece == 0;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(piece);
      read_so_far += piece;
    }
    // One byte more than the room left shows data longer than the room.
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.capacity(), room - produced + 1));
    const int rc = zlib.Inflate(&z, Z_NO_FLUSH);
    const auto got = static_cast<std::size_t>(z.next_out - out.data());
    if (produced + got > room) return {kCodecBufferError, 0, 0, 0};
    produced += got;
    if (got) sink.Write({out.data(), got});
    const std::uint64_t consumed = read_so_far - z.avail_in;
    if (options.progress) options.progress(progress_from + consumed, progress_total);
    // A stream cut short is damaged, unless the room is full by then: zlib, which never offers
    // more than the room, cannot tell that case from data too long for it.
    const int cut = produced == room ? kCodecBufferError : kCodecDataError;
    switch (rc) {
      case Z_STREAM_END: return {kCodecOk, produced, consumed, z.avail_in};
      case Z_OK: break;
      case Z_MEM_ERROR: return {kCodecMemoryError, 0, 0, 0};
      case Z_BUF_ERROR: return {cut, 0, 0, 0};     // no progress was possible: the stream is cut
      default: return {kCodecDataError, 0, 0, 0};  // Z_DATA_ERROR, Z_NEED_DICT
    }
    if (z.avail_in == 0 && at_end && got == 0) return {cut, 0, 0, 0};
  }
}

// Restores the zlib stream that `next` gives through zlib's inflate from its first byte, a
// piece at a time, into `sink`: zlib checks the header and the Adler-32, and the restore is
// accepted at any length up to `room` bytes (kCodecBufferError beyond).  Bytes after the stream
// are trailing: `trailing(taken, unused)` counts them, from the bytes zlib took and those read
// past them.  One thread.
template <class Zlib>
RestoreOutcome InflateWhole(const Zlib& zlib, const SequentialReader& next, std::uint64_t room, RestoreSink& sink,
                            const CompressOptions& options, std::uint64_t progress_total,
                            const std::function<std::uint64_t(std::uint64_t taken, std::uint64_t unused)>& trailing) {
  z_stream z{};
  if (zlib.InflateInit2(&z, MAX_WBITS) != Z_OK) return {kCodecMemoryError, 0, 0};
  struct End {
    const Zlib& zlib;
    z_stream* z;
    ~End() { zlib.InflateEnd(z); }
  } end{zlib, &z};
  const InflateRun run = InflateFrom(zlib, z, next, room, sink, options, 0, progress_total);
  if (run.code != kCodecOk) return {run.code, 0, 0};
  return {kCodecOk, run.produced, trailing(run.end, run.unused)};
}

// InflateWhole of the `payload_size` bytes that `read` gives by position.
template <class Zlib>
RestoreOutcome InflateStream(const Zlib& zlib, std::uint64_t payload_size, const CodecReader& read, std::uint64_t room,
                             RestoreSink& sink, const CompressOptions& options) {
  return InflateWhole(zlib, PayloadRange(read, 0, payload_size), room, sink, options, payload_size,
                      [payload_size](std::uint64_t taken, std::uint64_t) { return payload_size - taken; });
}

// InflateWhole of a payload read once, to its end, within the room of `recorded_size`: the
// bytes after the stream are read (and dropped) to count them.  A size no data fits is refused
// before anything is read.
template <class Zlib>
RestoreOutcome InflateSequential(const Zlib& zlib, const SequentialReader& next, std::int64_t recorded_size,
                                 RestoreSink& sink, const CompressOptions& options) {
  const std::int64_t room = RestoreRoom(recorded_size);
  if (room < 0) return {kCodecBufferError, 0, 0};
  try {
    return InflateWhole(zlib, next, static_cast<std::uint64_t>(room), sink, options, 0,
                        [&](std::uint64_t, std::uint64_t unused) {
                          Buffer rest(std::size_t{64} << 10);
                          std::uint64_t count = unused;
                          while (const std::size_t n = next(rest.span())) count += n;
                          return count;
                        });
  } catch (const std::bad_alloc&) {
    return {kCodecMemoryError, 0, 0};
  }
}

}  // namespace velmora::codec
