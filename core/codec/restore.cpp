// Restore: a zlib stream, read a piece at a time, becomes the bytes it holds, written in order.
//
// Every byte written is zlib's: the verdict on a payload is the one zlib's inflate (and so
// uncompress) gives, whatever its size or the thread count, and the restore is accepted only
// when it is exactly the recorded size.  Nothing is written twice, so a stream destination never
// has to take anything back.
//
// Our own payloads restore in parallel.  The chunks of a payload made by CompressStream are
// found again by the 00 00 FF FF that seals each one: a first pass reads the payload and notes
// where they are (their number follows from the recorded size, since the chunk size depends on
// the size only).  The workers then inflate one piece each with zlib (raw deflate, no history)
// into a buffer of exactly its share of the output.  A piece is trusted only where zlib itself
// would stop between it and the next: it must take all of its bytes and end on a block
// boundary at a byte boundary, outside the final block, with exactly its share restored.  zlib
// reading the whole stream is then in the state a fresh raw inflater starts in, except for the
// history; and a piece that inflates without history gives the bytes it gives with history,
// since a distance reaching before its start fails instead.  (A stored block whose length runs
// past a seal, for one, cannot end at the piece's end, so its piece is not trusted.)  The last
// piece must reach the end of the final block with exactly its share; the Adler-32 of all
// pieces, combined, must equal the four bytes after it, and whatever follows is trailing.
//
// The calling thread writes the pieces in order.  When one is not trusted it is inflated again
// on the calling thread from its start, with the last 32 KiB written as its history, and the
// rest of the payload is streamed through zlib from there, which decides: the pieces before it
// were already zlib's bytes.  A payload whose seals do not fit (one from another program; ours
// where the data itself held 00 00 FF FF stored as it was; a run of dense chunks, which zlib
// made as one piece) is streamed through zlib's inflate from its first byte.
//
// A payload read once, front to back (RestoreSequential), cannot be scanned for its seals
// before it is restored: it streams through zlib's inflate from its first byte.
//
// Memory: the pieces in flight (a few per worker, each at most a chunk) or zlib's window and
// one piece of input and output; never the file.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/codec/codec.h"
#include "core/codec/internal.h"
#include "core/codec/pool.h"
#include "core/codec/zlib_stream.h"

namespace velmora {
namespace {

using namespace codec;

constexpr std::size_t kScanPiece = std::size_t{4} << 20;  // payload read per step of the seal scan
constexpr std::size_t kHistory = std::size_t{32} << 10;   // deflate's window

// True when zlib accepts the two header bytes (deflate, FCHECK, no preset dictionary) and reads
// what follows with a 32 KiB window, as a raw inflater does.
bool HeaderFitsPieces(const std::uint8_t* header) {
  const unsigned cmf = header[0];
  const unsigned flg = header[1];
  return cmf == 0x78 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

// Where the pieces of a payload of ours end, found by their seals: exactly `count` - 1 ends in
// the whole payload, no piece but the last longer than `max_piece`.  Nothing when the seals do
// not fit.
std::vector<std::uint64_t> FindPieceEnds(std::uint64_t payload_size, const CodecReader& read, std::size_t count,
                                         std::size_t max_piece, const CodecProgress& progress) {
  constexpr std::size_t kCarry = sizeof kEmptyStored - 1;  // a seal may straddle two reads
  Buffer buffer(kCarry + kScanPiece);
  std::vector<std::uint64_t> ends;
  std::uint64_t last_end = sizeof kHeader;
  std::size_t carried = 0;
  for (std::uint64_t at = sizeof kHeader; at < payload_size;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kScanPiece, payload_size - at));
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
  if (ends.size() + 1 != count) return {};
  return ends;
}

// zlib's raw inflater (no header, no Adler-32), ended with its owner.
class RawInflater {
 public:
  RawInflater() {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~RawInflater() { inflateEnd(&z_); }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  z_stream& Fresh() {
    inflateReset(&z_);
    return z_;
  }

 private:
  z_stream z_{};
};

// One worker's tools, made on its first piece.
struct PieceKit {
  std::unique_ptr<RawInflater> inflater;
  Buffer input;
};

// What a worker leaves for the calling thread.
struct PieceResult {
  bool trusted = false;
  Buffer output;  // exactly the piece's share, when trusted
  std::uint32_t adler = 1;
  std::uint64_t stream_end = 0;  // the last piece: the payload offset just past the final block
};

// Inflates the piece of `size` bytes at `input` (payload offset `from`) into exactly `share`
// bytes at `output` and says whether zlib reading the whole stream would stop where it stops
// (see the top of the file).
bool InflatePiece(z_stream& z, const std::uint8_t* input, std::size_t size, std::uint64_t from, bool last,
                  std::uint8_t* output, std::size_t share, PieceResult& result) {
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = output;
  z.avail_out = static_cast<uInt>(share);
  int rc;
  if (!last) {
    // Z_BLOCK stops at every block boundary, where data_type says where the reader stands:
    // 128 at a boundary, 64 inside the final block, the low bits left unread in the last byte.
    do {
      rc = inflate(&z, Z_BLOCK);
    } while (rc == Z_OK && z.avail_in > 0);
    return rc == Z_OK && z.avail_in == 0 && z.avail_out == 0 && (z.data_type & (128 | 64 | 7)) == 128;
  }
  do {
    rc = inflate(&z, Z_NO_FLUSH);
  } while (rc == Z_OK);
  result.stream_end = from + (size - z.avail_in);
  return rc == Z_STREAM_END && z.avail_out == 0;
}

// Passes the bytes on to `sink` and keeps their Adler-32, running on from `adler`.
class AdlerSink final : public RestoreSink {
 public:
  AdlerSink(RestoreSink& sink, std::uint32_t adler) : sink_(sink), adler_(adler) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    adler_ = static_cast<std::uint32_t>(libdeflate_adler32(adler_, bytes.data(), bytes.size()));
    sink_.Write(bytes);
  }
  std::uint32_t adler() const { return adler_; }

 private:
  RestoreSink& sink_;
  std::uint32_t adler_;
};

// True when the four bytes at `end` are there and hold `adler`, big-endian.
bool TrailerHolds(const CodecReader& read, std::uint64_t payload_size, std::uint64_t end, std::uint32_t adler) {
  if (payload_size < end || payload_size - end < kTrailerSize) return false;
  std::uint8_t trailer[kTrailerSize];
  read(end, trailer);
  return GetBigEndian32(trailer) == adler;
}

// Where restoring in pieces stands when a piece is not trusted: the calling thread goes on from
// there alone.
struct SerialFrom {
  std::uint64_t offset = 0;               // payload offset of the piece, a block boundary zlib reaches
  std::uint64_t produced = 0;             // bytes written before it
  std::uint32_t adler = 1;                // their Adler-32
  std::span<const std::uint8_t> history;  // their last 32 KiB (or all of them)
};

// Streams the raw deflate data from `from.offset` on through zlib, with the history zlib would
// hold there, then checks the Adler-32 of everything restored and the recorded size `n`.
RestoreOutcome ContinueSerially(std::uint64_t payload_size, const CodecReader& read, std::uint64_t n,
                                const SerialFrom& from, RestoreSink& sink, const CompressOptions& options) {
  RawInflater inflater;
  z_stream& z = inflater.Fresh();
  if (!from.history.empty() &&
      inflateSetDictionary(&z, from.history.data(), static_cast<uInt>(from.history.size())) != Z_OK) {
    return {kCodecMemoryError, 0, 0};
  }
  AdlerSink tee(sink, from.adler);
  const InflateRun run = InflateFrom(kLinkedZlib, z, PayloadRange(read, from.offset, payload_size), n - from.produced,
                                     tee, options, from.offset, payload_size);
  if (run.code != kCodecOk) return {run.code, 0, 0};
  const std::uint64_t stream_end = from.offset + run.end;
  if (!TrailerHolds(read, payload_size, stream_end, tee.adler())) return {kCodecDataError, 0, 0};
  if (from.produced + run.produced != n) return {kCodecBufferError, 0, 0};
  return {kCodecOk, n, payload_size - stream_end - kTrailerSize};
}

struct PieceNotTrusted {
  std::size_t index;
};

// Restores the pieces of a payload of ours (see the top of the file) into `n` bytes.
RestoreOutcome RestorePieces(std::uint64_t payload_size, const CodecReader& read, std::size_t n,
                             const std::vector<std::uint64_t>& ends, std::size_t max_piece, RestoreSink& sink,
                             const CompressOptions& options) {
  const std::size_t chunk_size = ChunkSize(n);
  const std::size_t count = ends.size() + 1;
  const unsigned workers = WorkerCount(options.threads, count);
  std::vector<PieceKit> kits(workers);
  BufferPool outputs(chunk_size);
  std::vector<PieceResult> results(count);
  std::uint32_t adler = 1;
  std::size_t done = 0;
  Buffer history(kHistory);
  std::size_t history_size = 0;
  auto share = [&](std::size_t i) { return std::min(chunk_size, n - i * chunk_size); };
  auto start = [&](std::size_t i) { return i ? ends[i - 1] : std::uint64_t{sizeof kHeader}; };

  try {
    RunInOrder(
        count, workers, workers * kWindowPerWorker,
        [&](std::size_t i, unsigned slot) {  // on a worker
          PieceKit& kit = kits[slot];
          if (!kit.inflater) kit.inflater = std::make_unique<RawInflater>();
          if (kit.input.capacity() == 0) kit.input = Buffer(max_piece);
          const bool last = i + 1 == count;
          const std::uint64_t from = start(i);
          const std::uint64_t to = last ? std::min<std::uint64_t>(payload_size, from + max_piece) : ends[i];
          const auto size = static_cast<std::size_t>(to - from);
          read(from, {kit.input.data(), size});
          PieceResult& r = results[i];
          Buffer out = outputs.Take();
          if (!InflatePiece(kit.inflater->Fresh(), kit.input.data(), size, from, last, out.data(), share(i), r)) {
            outputs.Give(std::move(out));
            return;  // the calling thread takes over at this piece
          }
          out.resize(share(i));
          r.adler = Adler32Of(out.data(), out.size());
          r.output = std::move(out);
          r.trusted = true;
        },
        [&](std::size_t i) {  // on the calling thread, in order
          PieceResult& r = results[i];
          if (!r.trusted) throw PieceNotTrusted{i};
          sink.Write(r.output.span());
          // The last 32 KiB written: a piece is at least 1 MiB but the last.
          const std::size_t keep = std::min(kHistory, r.output.size());
          const std::size_t old = std::min(history_size, kHistory - keep);
          std::memmove(history.data(), history.data() + history_size - old, old);
          std::memcpy(history.data() + old, r.output.data() + r.output.size() - keep, keep);
          history_size = old + keep;
          outputs.Give(std::move(r.output));
          adler = CombineAdler32(adler, r.adler, share(i));
          done += share(i);
          if (options.progress) options.progress(done, n);
        });
  } catch (const PieceNotTrusted& at) {
    const SerialFrom from{start(at.index), done, adler, {history.data(), history_size}};
    return ContinueSerially(payload_size, read, n, from, sink, options);
  }
  const std::uint64_t stream_end = results.back().stream_end;
  if (!TrailerHolds(read, payload_size, stream_end, adler)) return {kCodecDataError, 0, 0};
  return {kCodecOk, n, payload_size - stream_end - kTrailerSize};
}

}  // namespace

RestoreOutcome RestoreStream(std::uint64_t payload_size, const CodecReader& read, std::int64_t recorded_size,
                             RestoreSink& sink, const CompressOptions& options) {
  if (recorded_size < 0) return {kCodecBufferError, 0, 0};  // no data has that length
  const auto n = static_cast<std::size_t>(recorded_size);
  try {
    const std::size_t chunk_size = ChunkSize(n);
    const std::size_t count = ChunkCount(n, chunk_size);
    if (count > 1 && payload_size >= sizeof kHeader + kTrailerSize) {
      std::uint8_t header[sizeof kHeader];
      read(0, header);
      if (HeaderFitsPieces(header)) {
        const std::size_t max_piece = ChunkRoom(chunk_size);
        const std::vector<std::uint64_t> ends = FindPieceEnds(payload_size, read, count, max_piece, options.progress);
        if (!ends.empty()) return RestorePieces(payload_size, read, n, ends, max_piece, sink, options);
      }
    }
    return InflateStream(kLinkedZlib, payload_size, read, n, sink, options);
  } catch (const std::bad_alloc&) {
    return {kCodecMemoryError, 0, 0};
  }
}

RestoreOutcome RestoreSequential(const SequentialReader& read, std::int64_t recorded_size, RestoreSink& sink,
                                 const CompressOptions& options) {
  return InflateSequential(kLinkedZlib, read, recorded_size, sink, options);
}

}  // namespace velmora
