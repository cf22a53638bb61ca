// Restore: a zlib stream, read a piece at a time, becomes the bytes it holds, written in order.
//
// Every byte written is zlib's: the verdict on a payload is the one zlib's inflate (and so
// uncompress) gives, whatever its size or the thread count.  The recorded size only sizes the
// room: a restore of any length up to RestoreRoom(recorded size) is accepted, a longer one
// refused as zlib refuses it when its output buffer is full.  Nothing is written twice, so a stream destination never
// has to take anything back.
//
// Our own payloads restore in parallel.  The chunks of a payload made by CompressStream are
// found again by the 00 00 FF FF that seals each one, while the payload is read: the calling
// thread reads it once, front to back, each piece into a buffer of its own up to the first seal
// in it (the bytes read past the seal begin the next piece; their number follows from the
// recorded size, since the chunk size depends on the size only, and the last piece is what is
// left).  The workers inflate one piece each with zlib (raw deflate, no history) into a buffer
// of exactly its share of the output.  A piece is trusted only where zlib itself would stop
// between it and the next: it must take all of its bytes and end on a block boundary at a byte
// boundary, outside the final block, with exactly its share restored.  zlib reading the whole
// stream is then in the state a fresh raw inflater starts in, except for the history; and a
// piece that inflates without history gives the bytes it gives with history, since a distance
// reaching before its start fails instead.  (A stored block whose length runs past a seal, for
// one, cannot end at the piece's end, so its piece is not trusted.)  The last piece must reach
// the end of the final block with exactly its share; the Adler-32 of all pieces, combined, must
// equal the four bytes after it, and whatever follows is trailing.  Where the seals are is only
// a guess that the trust conditions check: a seal found in the data, one missing, a piece
// longer than a sealed chunk can be, or more or fewer pieces than the size gives, leave a piece
// untrusted.
//
// A piece its worker could not trust alone is inflated again by that worker once the last 32 KiB
// of the piece before it are known, with them as its history, which is the state zlib reading
// the whole stream is in at its start, under the same conditions (a piece whose worker finds them
// known takes that history at once).  Chunks that zlib deflated with the data before them as
// history (dense ones, those zlib deflates, and every other chunk where zlib deflates them all,
// as on Windows) restore so, each after the one before it but on the workers, while the calling
// thread writes.  Where libdeflate is linked, a dense piece (one that restores to more than
// kScoutRatio times its size, where zlib's inflate takes up to twenty times libdeflate's time) is
// first restored by libdeflate, the scout, after the same history, and its last 32 KiB are told
// to the next piece at once: so the next piece's zlib runs beside this one's, and dense data
// restores on every core.  The bytes written are still zlib's: a piece that zlib restored after a
// scout's tail is written only when zlib's own tail of the piece before is the same.  The calling
// thread writes the pieces in order.
// When a piece is not trusted even so (or its seal was not found) the rest of the payload is
// streamed through zlib on the calling thread from that piece's start, with the history before
// it, and zlib decides: the pieces before it were already zlib's bytes.  A payload from another
// program, or ours where the data itself held 00 00 FF FF stored as it was, so goes through zlib
// from the first piece whose seal does not fit.
//
// A payload from a source that is read once (RestoreSequential) streams through zlib's inflate
// from its first byte: an untrusted piece could not be read again there.
//
// Memory: the pieces in flight, read and restored (a few per worker, each at most a chunk), or
// zlib's window and one piece of input and output; never the file.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/codec/binding.h"
#include "core/codec/check.h"
#include "core/codec/codec.h"
#include "core/codec/internal.h"
#include "core/codec/pool.h"
#include "core/codec/zlib_stream.h"

namespace velmora {
namespace {

using namespace codec;

constexpr std::size_t kReadStep = std::size_t{256} << 10;  // payload read per step while a seal is looked for
// A piece that restores to more than this many times its size is dense data: it is scouted.
constexpr std::size_t kScoutRatio = 64;

// Runs `run` when it goes out of scope.
template <class F>
struct OnExit {
  F run;
  ~OnExit() { run(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

// True when zlib accepts the two header bytes (deflate, FCHECK, no preset dictionary) and reads
// what follows with a 32 KiB window, as a raw inflater does.
bool HeaderFitsPieces(const std::uint8_t* header) {
  const unsigned cmf = header[0];
  const unsigned flg = header[1];
  return cmf == 0x78 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

// Reads a payload of ours front to back on the calling thread, a piece at a time, each into a
// buffer of its own up to the first seal in it.  Bytes read past a seal are the next piece's
// first: they move to its buffer.  A piece whose seal is not within `max_piece` bytes (or
// before the payload ends) cannot be told from the rest: the reading stops there.
class PieceReader {
 public:
  PieceReader(std::uint64_t payload_size, const CodecReader& read, std::size_t max_piece, BufferPool& buffers)
      : payload_size_(payload_size), read_(read), max_piece_(max_piece), buffers_(buffers) {}

  // Reads the next piece into `input` (its size() the piece's length; the last piece is
  // everything left, up to `max_piece` bytes) and returns its payload offset.  When the piece's
  // end was not found `input` is left without a buffer.
  std::uint64_t Next(bool last, Buffer& input) {
    Buffer buffer = next_.capacity() ? std::move(next_) : buffers_.Take();
    std::size_t filled = std::exchange(carried_, 0);
    const std::uint64_t from = at_ - filled;
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(max_piece_, payload_size_ - from));
    for (std::size_t scanned = 0;;) {
      if (!last) {
        // A seal may straddle two reads: the last three bytes searched are searched again.
        const std::size_t search_from = scanned > kCarry ? scanned - kCarry : 0;
        if (const std::size_t hit = FindEmptyStored(buffer.data() + search_from, filled - search_from);
            hit < filled - search_from) {
          const std::size_t end = search_from + hit + sizeof kEmptyStored;
          if (end > room) break;
          if (filled > end) {
            next_ = buffers_.Take();
            std::memcpy(next_.data(), buffer.data() + end, filled - end);
            carried_ = filled - end;
          }
          buffer.resize(end);
          input = std::move(buffer);
          return from;
        }
        scanned = filled;
      }
      if (filled >= room) {
        if (!last) break;
        buffer.resize(filled);
        input = std::move(buffer);
        return from;
      }
      const std::size_t step = last ? room - filled : std::min(kReadStep, room - filled);
      read_(at_, {buffer.data() + filled, step});
      at_ += step;
      filled += step;
    }
    buffers_.Give(std::move(buffer));
    return from;
  }

 private:
  static constexpr std::size_t kCarry = sizeof kEmptyStored - 1;

  std::uint64_t payload_size_;
  const CodecReader& read_;
  std::size_t max_piece_;
  BufferPool& buffers_;
  std::uint64_t at_ = sizeof kHeader;  // the payload offset of the first byte not read
  Buffer next_;                        // the next piece's buffer, when bytes were carried into it
  std::size_t carried_ = 0;            // bytes at the start of next_
};

// A piece as the calling thread read it, and what a worker leaves of it for the calling thread.
struct PieceResult {
  std::uint64_t from = 0;  // its payload offset
  Buffer input;            // its bytes, until it is inflated; none when its end was not found
  bool trusted = false;
  Buffer output;             // exactly the piece's share, when trusted
  Buffer tail;               // its last 32 KiB, when trusted and not the last piece: the next piece's history
  Buffer scout_tail;         // its last 32 KiB as libdeflate restored them, before zlib had
  bool after_scout = false;  // zlib restored it after the scout_tail of the piece before
  std::uint32_t adler = 1;
  std::uint64_t stream_end = 0;  // the last piece: the payload offset just past the final block
};

// Inflates the piece of `size` bytes at `input` (payload offset `from`) into exactly `share`
// bytes at `output` and says whether zlib reading the whole stream would stop where it stops
// (see the top of the file).
bool InflatePiece(const Zlib& zlib, z_stream& z, const std::uint8_t* input, std::size_t size, std::uint64_t from,
                  bool last, std::uint8_t* output, std::size_t share, PieceResult& result) {
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = output;
  z.avail_out = static_cast<uInt>(share);
  int rc;
  if (!last) {
    // Z_BLOCK stops at every block boundary, where data_type says where the reader stands:
    // 128 at a boundary, 64 inside the final block, the low bits left unread in the last byte.
    do {
      rc = zlib.Inflate(&z, Z_BLOCK);
    } while (rc == Z_OK && z.avail_in > 0);
    return rc == Z_OK && z.avail_in == 0 && z.avail_out == 0 && (z.data_type & (128 | 64 | 7)) == 128;
  }
  do {
    rc = zlib.Inflate(&z, Z_NO_FLUSH);
  } while (rc == Z_OK);
  result.stream_end = from + (size - z.avail_in);
  return rc == Z_STREAM_END && z.avail_out == 0;
}

// Passes the bytes on to `sink` and keeps their Adler-32, running on from `adler`.
class AdlerSink final : public RestoreSink {
 public:
  AdlerSink(const Zlib& zlib, RestoreSink& sink, std::uint32_t adler) : zlib_(zlib), sink_(sink), adler_(adler) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    adler_ = zlib_.Adler32(adler_, bytes.data(), bytes.size());
    sink_.Write(bytes);
  }
  std::uint32_t adler() const { return adler_; }

 private:
  const Zlib& zlib_;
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
// hold there, within what is left of the `room`, then checks the Adler-32 of everything
// restored.
RestoreOutcome ContinueSerially(const Zlib& zlib, std::uint64_t payload_size, const CodecReader& read,
                                std::uint64_t room, const SerialFrom& from, RestoreSink& sink,
                                const CompressOptions& options) {
  RawInflater inflater(zlib);
  z_stream& z = inflater.Fresh();
  if (!from.history.empty() &&
      zlib.InflateSetDictionary(&z, from.history.data(), static_cast<uInt>(from.history.size())) != Z_OK) {
    return {kCodecMemoryError, 0, 0};
  }
  AdlerSink tee(zlib, sink, from.adler);
  const InflateRun run = InflateFrom(zlib, z, PayloadRange(read, from.offset, payload_size), room - from.produced, tee,
                                     options, from.offset, payload_size);
  if (run.code != kCodecOk) return {run.code, 0, 0};
  const std::uint64_t stream_end = from.offset + run.end;
  if (!TrailerHolds(read, payload_size, stream_end, tee.adler())) return {kCodecDataError, 0, 0};
  return {kCodecOk, from.produced + run.produced, payload_size - stream_end - kTrailerSize};
}

struct PieceNotTrusted {
  std::size_t index;
};

// Restores the pieces of a payload of ours (see the top of the file) recorded as `n` bytes;
// from the first piece that does not fit that plan on, zlib alone goes on, within `room`.
RestoreOutcome RestorePieces(const Zlib& zlib, std::uint64_t payload_size, const CodecReader& read, std::size_t n,
                             std::uint64_t room, RestoreSink& sink, const CompressOptions& options) {
  const std::size_t chunk_size = ChunkSize(n);
  const std::size_t count = ChunkCount(n, chunk_size);
  const std::size_t max_piece = ChunkRoom(zlib, chunk_size);
  const unsigned workers = WorkerCount(options.threads, count);
  std::vector<std::unique_ptr<RawInflater>> inflaters(workers);
  BufferPool inputs(max_piece);
  BufferPool outputs(kLibdeflateCoders ? kHistory + chunk_size : chunk_size);  // the scout's history too
  PieceReader reader(payload_size, read, max_piece, inputs);
  std::vector<PieceResult> results(count);
  bool lost = false;  // a piece's end was not found: no piece after it can be told
  std::uint32_t adler = 1;
  std::size_t done = 0;
  auto share = [&](std::size_t i) { return std::min(chunk_size, n - i * chunk_size); };
  // What is known of each piece's last 32 KiB, the history of the piece after it: a worker whose
  // piece needs that history waits until the piece before is told.  Its worker tells it once the
  // scout has restored it (below) or, at the latest, when it is done with the piece, trusted or
  // not.  That piece was handed out earlier and waits, if at all, only for the one before it, so
  // the wait ends.
  enum Told : char { kNotYet, kScoutTail, kZlibTail, kNoTail };
  std::mutex told_lock;
  std::condition_variable told_one;
  std::vector<Told> told(count, kNotYet);
  const auto Tell = [&](std::size_t i, Told what) {
    {
      const std::lock_guard<std::mutex> guard(told_lock);
      if (told[i] == kNotYet) told[i] = what;
    }
    told_one.notify_all();
  };
  const auto TellingOf = [&](std::size_t i) {
    const std::lock_guard<std::mutex> guard(told_lock);
    return told[i];
  };
  const auto WaitTold = [&](std::size_t i) {
    std::unique_lock<std::mutex> guard(told_lock);
    told_one.wait(guard, [&] { return told[i] != kNotYet; });
    return told[i];
  };
  BufferPool tails(kHistory);
  // Inflates piece `i` with `z` (fresh, or given its history) into an output buffer of its own
  // and keeps that, with its Adler-32 and its last 32 KiB (the next piece's history), when the
  // piece can be trusted.  The input buffer is kept while the piece may be tried again.
  const auto InflateAndTrust = [&](z_stream& z, std::size_t i, bool last_try) {
    PieceResult& r = results[i];
    Buffer out = outputs.Take();
    r.trusted = InflatePiece(zlib, z, r.input.data(), r.input.size(), r.from, i + 1 == count, out.data(), share(i), r);
    if (r.trusted || last_try) inputs.Give(std::move(r.input));
    if (!r.trusted) {
      outputs.Give(std::move(out));
      return;
    }
    out.resize(share(i));
    r.adler = Adler32Of(zlib, out.data(), out.size());
    if (i + 1 < count) {
      const std::size_t keep = std::min(kHistory, out.size());
      r.tail = tails.Take();
      std::memcpy(r.tail.data(), out.data() + out.size() - keep, keep);
      r.tail.resize(keep);
    }
    r.output = std::move(out);
  };
  // The history zlib reading the whole stream holds at the start of piece `i`: the last 32 KiB
  // of the piece before it (every piece but the last is longer than 32 KiB), as zlib restored
  // them; none when that piece is not trusted.  Only once that piece is written.
  const auto HistoryBefore = [&](std::size_t i) {
    return results[i - 1].trusted ? results[i - 1].tail.span() : std::span<const std::uint8_t>();
  };
#if defined(VELMORA_CODEC_LIBDEFLATE)
  // The scout: libdeflate restores piece `i` after `before`, three to twenty times as fast as
  // zlib, and the piece's last 32 KiB are told to the piece after it, whose zlib need not wait
  // for this piece's.  What zlib restores is still what is written: the calling thread writes a
  // piece that zlib restored after a scout's tail only if that tail is what zlib restored too.
  struct ScoutKit {
    DecompressorPtr decompressor;
    Buffer frame;  // in small pages: only the piece's compressed bytes are touched
  };
  std::vector<ScoutKit> scouts(workers);
  const auto Scout = [&](std::size_t i, unsigned slot, std::span<const std::uint8_t> before) {
    PieceResult& r = results[i];
    ScoutKit& kit = scouts[slot];
    if (!kit.decompressor) kit.decompressor = NewDecompressor();
    const std::size_t frame_room = FrameRoom(r.input.span(), before);
    if (kit.frame.capacity() < frame_room) kit.frame = Buffer(frame_room, Pages::Small);
    kit.frame.resize(kit.frame.capacity());
    // Into an output buffer, which has room for the history too; zlib then takes one as usual.
    Buffer restored = outputs.Take();
    const std::span<std::uint8_t> whole = restored.span().first(before.size() + share(i));
    const bool told =
        LibdeflateAfterHistory(kit.decompressor.get(), r.input.span(), before, /*last=*/false, kit.frame.span(), whole);
    if (told) {  // else zlib decides, and its tail is told when it is done
      const std::size_t keep = std::min(kHistory, share(i));
      r.scout_tail = tails.Take();
      std::memcpy(r.scout_tail.data(), whole.data() + whole.size() - keep, keep);
      r.scout_tail.resize(keep);
    }
    outputs.Give(std::move(restored));
    if (told) Tell(i, kScoutTail);
  };
#endif

  try {
    RunInOrder(
        count, workers, workers * kWindowPerWorker,
        [&](std::size_t i) {  // on the calling thread, in order
          if (lost) return false;
          results[i].from = reader.Next(i + 1 == count, results[i].input);
          lost = results[i].input.capacity() == 0;
          return true;
        },
        [&](std::size_t i, unsigned slot) {  // on a worker
          PieceResult& r = results[i];
          const OnExit tell_on_exit{[&] { Tell(i, r.trusted ? kZlibTail : kNoTail); }};  // even by an exception
          if (r.input.capacity() == 0) return;  // the calling thread takes over at this piece
          std::unique_ptr<RawInflater>& inflater = inflaters[slot];
          if (!inflater) inflater = std::make_unique<RawInflater>(zlib);
          // Given the history before it, a piece is inflated as zlib reading the whole stream
          // inflates it.  Without, it gives the same bytes or fails (see the top of the file): a
          // piece that zlib deflated with the data before it as history (a dense chunk, a chunk
          // zlib deflates) fails, soon, and is inflated again once the piece before it is told.
          std::span<const std::uint8_t> before;
          if (i > 0) {
            Told before_told = TellingOf(i - 1);
            if (before_told == kNotYet) {
              InflateAndTrust(inflater->Fresh(), i, /*last_try=*/false);
              if (r.trusted) return;
              before_told = WaitTold(i - 1);
            }
            if (before_told == kNoTail) return;
            r.after_scout = before_told == kScoutTail;
            before = r.after_scout ? results[i - 1].scout_tail.span() : results[i - 1].tail.span();
          }
#if defined(VELMORA_CODEC_LIBDEFLATE)
          // Dense data, where zlib's inflate is slowest beside libdeflate's (sparse records: 21
          // times its time), is scouted, so that the piece after it, which may need its history,
          // need not wait for zlib; one worker has no one to tell (and would spend 2% more).
          if (workers > 1 && i + 1 < count && r.input.size() * kScoutRatio < share(i)) Scout(i, slot, before);
#endif
          z_stream& z = inflater->Fresh();
          if (!before.empty() &&
              zlib.InflateSetDictionary(&z, before.data(), static_cast<uInt>(before.size())) != Z_OK) {
            throw std::bad_alloc();  // a raw inflater takes any dictionary of up to 32 KiB
          }
          InflateAndTrust(z, i, /*last_try=*/true);
        },
        [&](std::size_t i) {  // on the calling thread, in order
          PieceResult& r = results[i];
          if (!r.trusted) throw PieceNotTrusted{i};
          if (r.after_scout && !std::ranges::equal(results[i - 1].scout_tail.span(), results[i - 1].tail.span())) {
            throw PieceNotTrusted{i};  // zlib restored the piece before otherwise than libdeflate
          }
          // The tails before this piece: their one reader, work(i), is done (a piece that fails keeps
          // them for the serial stream).
          if (i > 0) {
            tails.Give(std::move(results[i - 1].tail));
            if (results[i - 1].scout_tail.capacity()) tails.Give(std::move(results[i - 1].scout_tail));
          }
          sink.Write(r.output.span());
          outputs.Give(std::move(r.output));
          adler = CombineAdler32(zlib, adler, r.adler, share(i));
          done += share(i);
          if (options.progress) options.progress(done, n);
        });
  } catch (const PieceNotTrusted& at) {
    // Every piece before it was trusted and written, and the one just before still holds its tail.
    const SerialFrom from{results[at.index].from, done, adler,
                          at.index > 0 ? HistoryBefore(at.index) : std::span<const std::uint8_t>()};
    return ContinueSerially(zlib, payload_size, read, room, from, sink, options);
  }
  const std::uint64_t stream_end = results.back().stream_end;
  if (!TrailerHolds(read, payload_size, stream_end, adler)) return {kCodecDataError, 0, 0};
  return {kCodecOk, n, payload_size - stream_end - kTrailerSize};
}

}  // namespace

RestoreOutcome RestoreStream(std::uint64_t payload_size, const CodecReader& read, std::int64_t recorded_size,
                             RestoreSink& sink, const CompressOptions& options) {
  const std::int64_t signed_room = RestoreRoom(recorded_size);
  if (signed_room < 0) return {kCodecBufferError, 0, 0};  // no data fits
  const auto room = static_cast<std::uint64_t>(signed_room);
  const ZlibBinding binding;
  const Zlib& zlib = binding.zlib();
  try {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(recorded_size, 0));
    const std::size_t chunk_size = ChunkSize(n);
    const std::size_t count = ChunkCount(n, chunk_size);
    if (count > 1 && payload_size >= sizeof kHeader + kTrailerSize) {
      std::uint8_t header[sizeof kHeader];
      read(0, header);
      if (HeaderFitsPieces(header)) return RestorePieces(zlib, payload_size, read, n, room, sink, options);
    }
    return InflateStream(zlib, payload_size, read, room, sink, options);
  } catch (const std::bad_alloc&) {
    return {kCodecMemoryError, 0, 0};
  }
}

RestoreOutcome RestoreSequential(const SequentialReader& read, std::int64_t recorded_size, RestoreSink& sink,
                                 const CompressOptions& options) {
  const ZlibBinding binding;
  return InflateSequential(binding.zlib(), read, recorded_size, sink, options);
}

}  // namespace velmora
