// Restore: a zlib stream, read a piece at a time, becomes the bytes it holds, written in order.
//
// Our own payloads restore in parallel.  The chunks of a payload made by CompressStream are
// found again by the 00 00 FF FF that seals each one: a first pass reads the payload and notes
// where they are (their number follows from the recorded size, since the chunk size depends on
// the size only).  The workers then read one piece each, add an empty final block behind it and
// restore it on its own with libdeflate into a buffer of exactly its share of the output; the
// calling thread writes the pieces in order and combines their Adler-32, which must equal the
// trailer's.  A piece read alone has no history, so a reference into an earlier piece fails
// rather than restoring wrong bytes, and a final block inside a piece stops the reader short.
//
// When the seals do not fit (a payload from another program; ours where the data itself held
// 00 00 FF FF, stored as it was; a run of dense chunks, which zlib made as one piece) or a piece
// fails, the sink starts again and the payload is streamed through zlib's inflate, which
// decides.  So a sound payload is never refused for its shape, and a damaged one gets zlib's
// verdict.  A small payload is restored in one libdeflate call instead.
//
// Memory: the pieces in flight (a few per worker, each at most a chunk) or zlib's window and
// one piece of input and output; never the file.
#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "codec.h"
#include "codec_internal.h"
#include "codec_pool.h"
#include "codec_zlib_stream.h"

namespace velmora {
namespace {

using namespace codec;

constexpr std::uint64_t kWholeLimit = std::uint64_t{4} << 20;  // restored in one call up to this room
constexpr std::size_t kScanPiece = std::size_t{4} << 20;        // payload read per step of the seal scan

// True when the two zlib header bytes are ones a reader accepts without a dictionary.
bool HeaderIsValid(const std::uint8_t* header) {
  const unsigned cmf = header[0];
  const unsigned flg = header[1];
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

// Where the pieces of a payload of ours end, found by their seals: exactly `count` - 1 ends,
// no piece longer than `max_piece`.  Nothing when the seals do not fit.
std::vector<std::uint64_t> FindPieceEnds(std::uint64_t payload_size, const CodecReader& read, std::size_t count,
                                         std::size_t max_piece, const CodecProgress& progress) {
  const std::uint64_t body_end = payload_size - kTrailerSize;
  constexpr std::size_t kCarry = sizeof kEmptyStored - 1;  // a seal may straddle two reads
  Buffer buffer(kCarry + kScanPiece);
  std::vector<std::uint64_t> ends;
  std::uint64_t last_end = sizeof kHeader;
  std::size_t carried = 0;
  for (std::uint64_t at = sizeof kHeader; at < body_end;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kScanPiece, body_end - at));
    read(at, {buffer.data() + carried, piece});
    const std::uint64_t base = at - carried;  // payload offset of buffer[0]
    const std::uint8_t* p = buffer.data();
    const std::uint8_t* const end = buffer.data() + carried + piece;
    while (const void* hit = memmem(p, static_cast<std::size_t>(end - p), kEmptyStored, sizeof kEmptyStored)) {
      p = static_cast<const std::uint8_t*>(hit) + sizeof kEmptyStored;
      const std::uint64_t piece_end = base + static_cast<std::uint64_t>(p - buffer.data());
      if (ends.size() + 1 >= count || piece_end - last_end > max_piece) return {};
      ends.push_back(piece_end);
      last_end = piece_end;
    }
    at += piece;
    // Carry the last bytes that could start a seal, unless they belong to one found.
    const auto tail = static_cast<std::size_t>(std::min<std::ptrdiff_t>(kCarry, end - p));
    std::memmove(buffer.data(), end - tail, tail);
    carried = tail;
    if (progress) progress(0, 1);
  }
  if (ends.size() + 1 != count || body_end - last_end > max_piece) return {};
  return ends;
}

// One worker's tools, made on its first piece.
struct PieceKit {
  DecompressorPtr decompressor;
  Buffer input;  // the piece, and an empty final block behind it
};

struct PieceFails {};  // thrown by a worker to stop the others early

// Restores the pieces of a payload of ours in parallel (see the top of the file).  Nothing when
// a piece fails: the sink may then hold some pieces, and the caller starts again.
std::optional<RestoreOutcome> RestorePieces(std::uint64_t payload_size, const CodecReader& read, std::size_t n,
                                            const std::vector<std::uint64_t>& ends, std::size_t max_piece,
                                            RestoreSink& sink, const CompressOptions& options) {
  const std::size_t chunk_size = ChunkSize(n);
  const std::size_t count = ends.size() + 1;
  const std::uint64_t body_end = payload_size - kTrailerSize;
  const unsigned workers = WorkerCount(options.threads, count);
  std::vector<PieceKit> kits(workers);
  BufferPool outputs(chunk_size);
  std::vector<Buffer> results(count);
  std::vector<std::uint32_t> adlers(count);
  std::uint32_t adler = 1;
  std::size_t done = 0;
  auto share = [&](std::size_t i) { return std::min(chunk_size, n - i * chunk_size); };

  try {
    RunInOrder(
        count, workers, workers * kWindowPerWorker,
        [&](std::size_t i, unsigned slot) {  // on a worker
          PieceKit& kit = kits[slot];
          if (!kit.decompressor) kit.decompressor = NewDecompressor();
          if (kit.input.capacity() == 0) kit.input = Buffer(max_piece + sizeof kEmptyFinal);
          const std::uint64_t from = i ? ends[i - 1] : sizeof kHeader;
          const std::uint64_t to = i + 1 < count ? ends[i] : body_end;
          auto size = static_cast<std::size_t>(to - from);
          read(from, {kit.input.data(), size});
          if (i + 1 < count) {
            std::memcpy(kit.input.data() + size, kEmptyFinal, sizeof kEmptyFinal);
            size += sizeof kEmptyFinal;
          }
          Buffer out = outputs.Take();
          std::size_t in_used = 0;
          std::size_t out_size = 0;
          const auto rc = libdeflate_deflate_decompress_ex(kit.decompressor.get(), kit.input.data(), size, out.data(),
                                                           share(i), &in_used, &out_size);
          if (rc != LIBDEFLATE_SUCCESS || in_used != size || out_size != share(i)) {
            outputs.Give(std::move(out));
            throw PieceFails();
          }
          out.resize(out_size);
          adlers[i] = Adler32Of(out.data(), out_size);
          results[i] = std::move(out);
        },
        [&](std::size_t i) {  // on the calling thread, in order
          sink.Write(results[i].span());
          outputs.Give(std::move(results[i]));
          adler = CombineAdler32(adler, adlers[i], share(i));
          done += share(i);
          if (options.progress) options.progress(done, n);
        });
  } catch (const PieceFails&) {
    return std::nullopt;
  }
  std::uint8_t trailer[kTrailerSize];
  read(body_end, trailer);
  if (GetBigEndian32(trailer) != adler) return RestoreOutcome{kCodecDataError, 0, 0};
  return RestoreOutcome{kCodecOk, n, 0};
}

// Restores a small payload in one libdeflate call into `room` bytes.
RestoreOutcome RestoreWhole(std::uint64_t payload_size, const CodecReader& read, std::uint64_t room,
                            RestoreSink& sink) {
  DecompressorPtr d(libdeflate_alloc_decompressor());
  if (!d) return {kCodecMemoryError, 0, 0};
  Buffer payload;
  Buffer out;
  try {
    payload = Buffer(static_cast<std::size_t>(payload_size));
    out = Buffer(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    return {kCodecMemoryError, 0, 0};
  }
  if (payload_size) read(0, payload.span());
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  switch (libdeflate_zlib_decompress_ex(d.get(), payload.data(), payload.size(), out.data(), out.capacity(), &in_used,
                                        &out_size)) {
    case LIBDEFLATE_SUCCESS:
      sink.Write({out.data(), out_size});
      return {kCodecOk, out_size, payload_size - in_used};
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return {kCodecBufferError, 0, 0};
    default:
      return {kCodecDataError, 0, 0};
  }
}

}  // namespace

RestoreOutcome RestoreStream(std::uint64_t payload_size, const CodecReader& read, std::int64_t recorded_size,
                             RestoreSink& sink, const CompressOptions& options) {
  const std::int64_t capacity = Capacity(recorded_size);
  const std::uint64_t room =
      std::min<std::uint64_t>(capacity > 0 ? static_cast<std::uint64_t>(capacity) : 0, MaxRestorableSize(payload_size));

  if (recorded_size > 0 && static_cast<std::uint64_t>(recorded_size) <= room &&
      payload_size >= sizeof kHeader + kTrailerSize) {
    const auto n = static_cast<std::size_t>(recorded_size);
    const std::size_t chunk_size = ChunkSize(n);
    const std::size_t count = ChunkCount(n, chunk_size);
    std::uint8_t header[sizeof kHeader];
    read(0, header);
    if (count > 1 && HeaderIsValid(header)) {
      const std::size_t max_piece = ChunkRoom(chunk_size);
      const std::vector<std::uint64_t> ends = FindPieceEnds(payload_size, read, count, max_piece, options.progress);
      if (!ends.empty()) {
        if (auto outcome = RestorePieces(payload_size, read, n, ends, max_piece, sink, options)) return *outcome;
        sink.Restart();
      }
    }
  }
  if (room <= kWholeLimit && payload_size <= kWholeLimit) {
    const RestoreOutcome outcome = RestoreWhole(payload_size, read, room, sink);
    if (options.progress) options.progress(payload_size, payload_size);
    return outcome;
  }
  return InflateStream(kLinkedZlib, payload_size, read, room, sink, options);
}

}  // namespace velmora
