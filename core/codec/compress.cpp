// Compression: the input, read a chunk at a time, becomes one zlib stream written in order.
//
// One engine, two bindings
// ------------------------
// This file, restore.cpp and pool.cpp are the codec on every platform: the chunks, the worker
// pool, the check, the seals and the joining, the order of writing.  They reach their libraries
// only through binding.h, which each platform fills: Linux links zlib and libdeflate
// (posix/codec_library.cpp); Windows calls the zlib functions of "zlibwapi.dll", loaded at run
// time by its full path (win32/codec_zlibwapi.cpp).  What else differs is which chunk coders
// exist.  With libdeflate (Linux) each chunk takes the fastest level the size rule allows, as
// below.  Without it (Windows) every chunk is deflated by zlib at level 9 - the stream the rest
// of this file joins is the same kind - and the odd-numbered chunks take the 32 KiB of input
// before them as their dictionary, the even-numbered ones none.  The dictionary is what keeps
// zlib's chunks within the size rule: without it each chunk boundary costs about 0.013% of the
// input on prose and markup (dickens +0.053%, xml +0.058% in all, over the rule), with it on
// every chunk nothing.  But a piece that needs the one before it is restored after it, not
// beside it (restore.cpp), so with history on every chunk the restore runs on one core; on
// every other chunk, half the boundaries cost their share (dickens +0.028%) and each pair of
// pieces restores beside the next pair.
//
// Parallel chunks
// ---------------
// A payload is one zlib stream: the two header bytes 78 DA, raw deflate data, and the Adler-32
// of the input, big-endian.  Deflate runs at a few tens of MB/s per core, so the input is cut
// into chunks that are read and deflated independently on a pool of worker threads, each with
// its own libdeflate compressor, and written in order by the calling thread:
//
//   input    | chunk 0          | chunk 1          | ... | chunk k-1 |
//   workers    read, deflate, walk (= check), seal  (any order, at most `window` chunks ahead)
//   caller     write chunk 0, 1, ... in order, combine Adler-32, report progress
//   payload  78 DA | sealed 0 | sealed 1 | ... | last chunk as deflated | Adler-32
//
// Memory is a chunk's input and the codecs' state per worker, plus the deflated chunks waiting
// for their turn (in small pages: a third of their room is used on text): a few MiB per worker,
// whatever the file's size.  The chunk size depends only
// on the input's length (ChunkSize), never on the thread count, and each chunk is deflated
// from its own bytes alone (a chunk zlib deflates, below, also from the 32 KiB of input before
// it), so one thread and eight give the same bytes.  A chunk loses the 32 KiB of history the
// previous chunk would have given it; chunks of 1-2 MiB cost a few tenths of a percent against
// one whole stream and still come out smaller than zlib's level 9.
//
// Joining.  libdeflate ends each chunk with a final block (BFINAL = 1), then pads to a byte.  A
// chunk that is followed by another must instead end on a non-final block boundary at a byte
// boundary.  zlib's inflate(Z_BLOCK) on the raw chunk stops at every block boundary and says
// where it is: data_type bit 128 means "at a block boundary", bit 64 "the last block's header
// has been read", and the low three bits count the unused bits of the last byte consumed, so
// the boundary's bit position is total_in * 8 - (data_type & 7).  The final block starts at the
// last boundary seen with bit 64 clear (or at bit 0), and its end-of-block code ends at the
// boundary seen with bits 128 and 64 both set.  Sealing clears the BFINAL bit at the start,
// writes three zero bits at the end (the header of a non-final stored block), zero bits up to
// the byte, then 00 00 FF FF (LEN 0, NLEN 0xFFFF): an empty stored block that leaves the stream
// byte-aligned, so the next chunk's first block header starts on its first byte.
//
// The check.  The walk inflates the whole chunk, 128 KiB at a time, and compares each part with
// the input it came from, so every chunk is checked before it is written; that is the only check
// pass (a chunk zlib deflates needs no walk, as zlib's own flush ends it where the next may
// follow: it is restored again after its history, a dense chunk by libdeflate where that is
// linked, any other by zlib, a part at a time; check.h).  The seal changes
// two known places of a stream that was just read to its end.  The trailer's Adler-32 is made
// from the chunks' checked bytes.
//
// Levels.  Each chunk is deflated at the fastest libdeflate level that its samples, and what it
// loses for starting without the 32 KiB before it, say keeps within the size rule (level.cpp
// says how and why); a chunk of binary data on which not even level 8 would is deflated by
// libdeflate's near-optimal parser (level 10) where its samples keep within the rule, and any
// other such chunk by zlib at level 9, with that history, as a dense chunk is (below).  A chunk
// shorter than kShortestSampled (256 KiB: a short file, a short last chunk) is not sampled but
// deflated by level 8 and by zlib's level 9, and the smaller kept.  Level 8 alone broke the rule
// on a fifth of 10-130 KB pieces of real files (static libraries four in five, a table one in
// two, markup one in five), and the samples on one in ten 150 KB pieces; the price is 250 KB of
// prose in 32 ms instead of 20 (gzip -9: 23).
//
// Dense data.  Where the data compresses extremely well (runs of zeros, sparse records, one
// line repeated), libdeflate closes a block every 300 KB of input, and each block's header
// weighs against a few hundred bytes of output: 64 MiB of zeros come out 4.4% larger than zlib's
// level 9 makes them, sparse records 7% larger.  That is within the size rule (0.004% and 0.03%
// of the input) but not within 1% of zlib's payload, which every kind of data must keep to.  zlib
// closes a block every 16384 symbols instead, so a chunk whose first 64 KiB deflate to less
// than 1/kDenseRatio of their size at libdeflate's fastest level is deflated by zlib on its
// worker (and one that libdeflate deflates so at its own level, by zlib too, the smaller kept),
// with the 32 KiB of input before the chunk as its history, so that the chunk's stream is the
// one zlib would make of it in the middle of the whole input:
//
//   - a run-like chunk (the first 64 KiB to less than 1/kRunRatio) with zlib's Z_RLE strategy,
//     which finds only distance-1 matches at three times the speed of level 9; kept when the
//     result is within 1/128 (and a few bytes) of the least any deflate stream can spend, two
//     bits per 258 bytes (a match of the longest length, each of its two codes one bit long).
//     Such a chunk takes no history: it would save its first literal, and cost the restore the
//     chunk's independence (a piece that needs the one before is inflated after it, not beside);
//   - otherwise (or when Z_RLE falls short of that) at level 9, with its full chain of 4096
//     (records 4 KiB apart match only through a chain that long; shorter chains come out 5-11%
//     larger), except that a match of 128 bytes or more is taken without a look for a longer one
//     at the next byte: on runs of zeros that look is a chain search per match that finds nothing
//     better.  1 GiB of sparse records: 0.5% smaller than with lazy matching given up from 4
//     bytes on (as this coder once did) and 11% faster than level 9 untuned; 2 KB of log lines
//     every 64 KiB of zeros came out 2.4% over zlib's level 9 with matching given up, and are
//     now within 0.2% of it.
//   - either way zlib gives the chunk up, and it is deflated as any other, as soon as its
//     deflated bytes pass 1/kDenseRatio of its input (for Z_RLE, what it would be kept at): a
//     chunk that starts with zeros and goes on with text is dense only where it starts, and on
//     the text zlib's level 9 runs at half libdeflate's speed or less (with lazy matching given
//     up, as before, such chunks came out 0.3 to 4.9% over zlib's level 9).
//
// And a chunk that libdeflate deflates to less than 1/kCeilingRatio of its input, in a block for
// less than every kStreamPerBlock bytes of its stream (the walk counts them), is deflated by zlib
// too, the same way, which gives up as soon as it passes libdeflate's size: the smaller stream
// is kept.  There 1% of zlib's payload is less than 0.05% of the input, and libdeflate may cut
// such data into many blocks: text every 64 KiB of zeros, a block for each (a block for 0.8 to
// 1.4 KB of stream, 3-6% of it in headers; zlib's: 0.5%), came out 1.03% (word salad) and 2.4%
// (prose) over zlib's.  Other data has a block for 15 to 70 KB of stream, and zlib's level 9 on
// a repetitive log (5% of its size) takes fifteen times as long as libdeflate's level 5.
//
// Without that history a dense chunk costs its first record's match and a block's header more:
// on 6 MiB of sparse records, cut in four chunks, 1.2% more than zlib's level 9.  The chunk's
// stream ends with a sync flush (the same empty stored block as a seal) or, when it is the
// last, with the stream's final block; it is inflated again, with that history, and compared
// with the input before it is written.  Which chunks are dense depends on the data alone, so the bytes still
// do not depend on the thread count.

// A source read once, front to back (a pipe), goes through the same pipeline: its length is
// not known, so the chunk size cannot follow it.  The first kLargestChunkFrom bytes are read
// ahead: an input that ends there is compressed as if its length had been known all along,
// and any longer one has chunks of kMaxChunk, as CompressStream cuts every such length, so
// both make the same stream of the same bytes.  The calling thread reads each chunk in turn,
// at most a window of chunks ahead of the one it writes, into a buffer the chunk's worker
// then takes, and reads one byte past each full chunk to know whether it is the last (the
// last is not sealed).  Past a limit nothing more is read and the stream is left unfinished.
//
// The caller's thread owns the output and the progress callback; workers touch only their
// chunk, its result and their own compressor and scratch.  One thread runs everything on the
// calling thread with no threads at all.  Tiny inputs take zlib's compress2, whose stream is the
// smallest there, and so do short inputs whose every chunk is dense (CompressStream says why).
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/codec/binding.h"
#include "core/codec/check.h"
#include "core/codec/codec.h"
#include "core/codec/internal.h"
#include "core/codec/pool.h"
#include "core/codec/zlib_stream.h"
#if defined(VELMORA_CODEC_LIBDEFLATE)
#include "core/codec/level.h"
#endif

namespace velmora {
namespace {

using namespace codec;

// A chunk is dense when its first kProbe bytes deflate to less than 1/kDenseRatio of their size
// at a fastest level.
constexpr std::size_t kProbe = std::size_t{64} << 10;
constexpr std::size_t kDenseRatio = 64;

// How much of a chunk a check by zlib's inflate restores at a time.
constexpr std::size_t kWalkPart = std::size_t{128} << 10;

// How much of a chunk zlib deflates at a time where the chunk is given up once its deflated
// bytes pass a bound (a dense chunk's).
constexpr std::size_t kBoundedStep = std::size_t{128} << 10;

#if defined(VELMORA_CODEC_LIBDEFLATE)
constexpr std::size_t kRunRatio = 512;
// Under 1/kCeilingRatio of the input, 1% of zlib's payload is less than 0.05% of the input; there
// block headers weigh where there is a block for less than kStreamPerBlock bytes of the stream
// (a dynamic block's header is some 50 bytes: then over 1% of the stream).  See the top of the
// file.
constexpr std::size_t kCeilingRatio = 20;
constexpr std::size_t kStreamPerBlock = 4096;
// The least a deflate stream spends: two bits (a one-bit length code for 258, a one-bit
// distance code) per 258 bytes.
constexpr std::size_t kBytesPerLeastByte = 258 * 8 / 2;

// Turns the raw deflate stream of `size` bytes at `chunk`, whose final block is `block`, into
// one that ends on a byte-aligned non-final block boundary (see the top of the file).  `chunk`
// has room for kSealRoom more bytes.  Returns the new size.
std::size_t SealChunk(std::uint8_t* chunk, const FinalBlock& block) {
  chunk[block.start_bit / 8] &= static_cast<std::uint8_t>(~(1u << (block.start_bit % 8)));
  std::size_t at = block.end_bit / 8;
  const unsigned used = block.end_bit % 8;  // bits of byte `at` that belong to the final block
  chunk[at] = used ? static_cast<std::uint8_t>(chunk[at] & ((1u << used) - 1)) : 0;
  ++at;
  if (used > 5) chunk[at++] = 0;  // the three header bits run into the next byte
  std::memcpy(chunk + at, kEmptyStored, sizeof kEmptyStored);
  return at + sizeof kEmptyStored;
}

// One worker's tools, made on first use.
struct WorkerKit {
  explicit WorkerKit(const Zlib& /*zlib*/) {}
  LevelKit levels;         // libdeflate's compressors and zlib's level 9 for the samples
  CompressorPtr probe;     // libdeflate's fastest level, for the dense test; in levels' arena
  Buffer restored;         // a dense chunk's check's output, made for the first one
  Buffer walk{kWalkPart};  // the walk's and zlib's check's output, a part at a time
};
#else
// zlib's raw deflater at level 9 and raw inflater, made on first use and reset for each chunk.
class ZlibKit {
 public:
  explicit ZlibKit(const Zlib& zlib) : zlib_(zlib) {}
  ~ZlibKit() {
    if (deflater_ready_) zlib_.DeflateEnd(&deflater_);
    if (inflater_ready_) zlib_.InflateEnd(&inflater_);
  }
  ZlibKit(const ZlibKit&) = delete;
  ZlibKit& operator=(const ZlibKit&) = delete;
  // Throws std::bad_alloc.
  z_stream& ZlibNine() {
    if (!deflater_ready_) {
      if (zlib_.DeflateInit2(&deflater_, 9, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
      deflater_ready_ = true;
    } else if (zlib_.DeflateReset(&deflater_) != Z_OK) {
      throw std::bad_alloc();
    }
    return deflater_;
  }
  z_stream& ZlibInflater() {
    if (!inflater_ready_) {
      if (zlib_.InflateInit2(&inflater_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
      inflater_ready_ = true;
    } else if (zlib_.InflateReset(&inflater_) != Z_OK) {
      throw std::bad_alloc();
    }
    return inflater_;
  }

 private:
  Zlib zlib_;
  z_stream deflater_{};
  bool deflater_ready_ = false;
  z_stream inflater_{};
  bool inflater_ready_ = false;
};

// One worker's tools, made on first use.
struct WorkerKit {
  explicit WorkerKit(const Zlib& zlib) : levels(zlib) {}
  ZlibKit levels;          // zlib's deflater and inflater
  Buffer walk{kWalkPart};  // the check's output, a part at a time
};
#endif

// One chunk on its way through the pipeline.
struct ChunkResult {
  Buffer input;     // the chunk's bytes
  Buffer history;   // the up to 32 KiB of input before them, when zlib deflates them
  Buffer deflated;  // sealed deflate data (or the last chunk's, ending the stream)
  std::size_t input_size = 0;
  std::uint32_t adler = 1;
  bool last = false;  // no chunk follows
};

#if defined(VELMORA_CODEC_LIBDEFLATE)
// How the first bytes of `in` deflate at libdeflate's fastest level.
enum class Density {
  Ordinary,
  Dense,    // to less than 1/kDenseRatio of their size: zlib deflates the chunk
  RunLike,  // to less than 1/kRunRatio: zlib's Z_RLE may do as well as its level 9
};

Density Probe(std::span<const std::uint8_t> in, WorkerKit& kit) {
  if (!kit.probe) {
    const ArenaScope scope(kit.levels.arena());
    kit.probe.reset(libdeflate_alloc_compressor(1));
    if (!kit.probe) throw std::bad_alloc();
  }
  const std::size_t n = std::min(kProbe, in.size());
  const std::span<std::uint8_t> out = kit.levels.Scratch();
  const std::size_t size = libdeflate_deflate_compress(kit.probe.get(), in.data(), n, out.data(), out.size());
  if (size == 0 || size * kDenseRatio >= n) return Density::Ordinary;
  return size * kRunRatio < n ? Density::RunLike : Density::Dense;
}
#endif

// zlib's ways with a chunk: its level 9 as compress2 runs it (for a chunk that no libdeflate level
// keeps within it), and the two for dense chunks at the top of the file.
enum class ZlibWay { Nine, DenseNine, Rle };

#if defined(VELMORA_CODEC_LIBDEFLATE)
// Checks that the raw deflate data `deflated`, which follows `history` (and ends with a sync
// flush unless it is the `last`), restores exactly `in`: libdeflate restores it after the history
// (LibdeflateAfterHistory, framed in `kit`'s frame) into `scratch` (history.size() + in.size()
// bytes at least), which is then compared with the input.  Throws PayloadCheckFailed,
// std::bad_alloc.
void CheckAfterHistory(const Zlib& /*zlib*/, std::span<const std::uint8_t> deflated,
                       std::span<const std::uint8_t> history, std::span<const std::uint8_t> in, bool last,
                       std::span<std::uint8_t> scratch, LevelKit& kit) {
  const std::size_t expected = history.size() + in.size();
  if (scratch.size() < expected ||
      !LibdeflateAfterHistory(kit.Decompressor(), deflated, history, last,
                              kit.Frame(FrameRoom(deflated, history)).span(), scratch.first(expected)) ||
      std::memcmp(scratch.data() + history.size(), in.data(), in.size()) != 0) {
    throw PayloadCheckFailed();
  }
}

// The check of a chunk zlib deflated the `way` given: a dense chunk by libdeflate into the whole
// of `scratch` (history.size() + in.size() bytes at least), fast on the long matches of dense
// data; one deflated by zlib's level 9 by zlib's inflate, a part of `scratch` at a time, which
// is quick enough beside that deflate and needs no room for the whole chunk.
void CheckZlibChunk(const Zlib& zlib, ZlibWay way, std::span<const std::uint8_t> deflated,
                    std::span<const std::uint8_t> history, std::span<const std::uint8_t> in, bool last,
                    std::span<std::uint8_t> scratch, LevelKit& kit) {
  if (way != ZlibWay::Nine) return CheckAfterHistory(zlib, deflated, history, in, last, scratch, kit);
  CheckWithZlib(zlib, kit.ZlibInflater(), deflated, history, in, last, scratch);
}
#else
// The check of a chunk zlib deflated: zlib's inflate, a part of `scratch` at a time.
void CheckZlibChunk(const Zlib& zlib, ZlibWay /*way*/, std::span<const std::uint8_t> deflated,
                    std::span<const std::uint8_t> history, std::span<const std::uint8_t> in, bool last,
                    std::span<std::uint8_t> scratch, ZlibKit& kit) {
  CheckWithZlib(zlib, kit.ZlibInflater(), deflated, history, in, last, scratch);
}
#endif

// Deflates `in` with zlib, the `way` given, as raw data that follows `history` (the 32 KiB before
// it, or fewer at the input's start), into `out`: a stream the chunks around it join as they
// join ours, within a few bytes of what zlib makes of the whole input.  It ends with a sync flush
// or, when `last`, with the stream's final block.  The result is restored again with `scratch`
// (CheckZlibChunk says how much it needs), after the same history, and compared with `in`
// before it is returned.  Where the deflated bytes pass `most`, the chunk is given up, unchecked,
// and `out` comes back empty; zlib then takes the input kBoundedStep bytes at a time, which
// gives the same stream.  The worker's deflater and checker are reused.  Throws
// PayloadCheckFailed, std::bad_alloc.
template <class Kit>
Buffer DeflateWithZlib(const Zlib& zlib, std::span<const std::uint8_t> in, std::span<const std::uint8_t> history,
                       ZlibWay way, bool last, std::span<std::uint8_t> scratch, Kit& kit, Buffer&& out,
                       std::size_t most = SIZE_MAX) {
  z_stream& z = kit.ZlibNine();
  if (way == ZlibWay::Rle && zlib.DeflateParams(&z, 9, Z_RLE) != Z_OK) throw std::bad_alloc();
  if (way == ZlibWay::DenseNine && zlib.DeflateTune(&z, 32, 128, 258, 4096) != Z_OK) throw std::bad_alloc();
  const std::size_t bound = zlib.DeflateBound(&z, static_cast<uLong>(in.size())) + 16;
  if (out.capacity() < bound) out = Buffer(bound, Pages::Small);
  out.resize(out.capacity());
  if (!history.empty() && zlib.DeflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size())) != Z_OK) {
    throw std::bad_alloc();
  }
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const std::size_t step = most == SIZE_MAX ? in.size() : kBoundedStep;
  std::size_t at = 0;
  bool end = false;
  int rc = Z_OK;
  do {
    const std::size_t part = std::min(step, in.size() - at);
    z.next_in = const_cast<Bytef*>(in.data() + at);
    z.avail_in = static_cast<uInt>(part);
    at += part;
    end = at == in.size();
    rc = zlib.Deflate(&z, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    if (z.total_out > most) {
      out.resize(0);
      return std::move(out);
    }
  } while (!end && rc == Z_OK);
  if (!end || !(last ? rc == Z_STREAM_END : rc == Z_OK) || z.avail_in != 0 || z.avail_out == 0) {
    throw std::bad_alloc();  // zlib fails only for want of memory with a bound-sized buffer
  }
  const std::size_t size = z.total_out;
  out.resize(size);

  CheckZlibChunk(zlib, way, out.span(), history, in, last, scratch, kit);
  return std::move(out);
}

// The up to 32 KiB of input before the chunk, read when a chunk coder asks for them.
using History = std::function<std::span<const std::uint8_t>()>;

#if defined(VELMORA_CODEC_LIBDEFLATE)
// A dense chunk, deflated by zlib as the top of the file says; empty where its level 9 passes
// `most` bytes (the chunk is then not dense as a whole, or libdeflate's stream is smaller).
Buffer DeflateDense(const Zlib& zlib, std::span<const std::uint8_t> in, std::span<const std::uint8_t> history,
                    Density density, bool last, std::span<std::uint8_t> scratch, LevelKit& kit, Buffer&& out,
                    std::size_t most) {
  if (density == Density::RunLike) {
    // Without history: it would give the chunk only its first match, and costs the restore the
    // chunk's independence from the one before.
    const std::size_t least = in.size() / kBytesPerLeastByte;
    out = DeflateWithZlib(zlib, in, {}, ZlibWay::Rle, last, scratch, kit, std::move(out),
                          least + least / 128 + 2 * kSealRoom + 16);
    if (out.size() != 0) return std::move(out);
  }
  return DeflateWithZlib(zlib, in, history, ZlibWay::DenseNine, last, scratch, kit, std::move(out), most);
}

// Deflates chunk `index`, `in`, with the coder its data calls for (the top of the file says
// which), into a buffer from `deflated` of `chunk_room` bytes (or a larger one of its own),
// sealed unless `last`, and checked.  Throws PayloadCheckFailed, std::bad_alloc.  On a worker.
Buffer DeflateChunk(const Zlib& zlib, std::size_t /*index*/, std::span<const std::uint8_t> in, const History& history,
                    bool last, WorkerKit& kit, BufferPool& deflated, std::size_t chunk_room) {
  const auto dense = [&](Density density, std::size_t most) {
    if (kit.restored.capacity() < kHistory + in.size()) kit.restored = Buffer(kHistory + chunk_room);
    return DeflateDense(zlib, in, history(), density, last, kit.restored.span(), kit.levels, deflated.Take(), most);
  };
  const Density density = Probe(in, kit);
  if (density != Density::Ordinary) {
    Buffer out = dense(density, in.size() / kDenseRatio);
    if (out.size() != 0) return out;
    deflated.Give(std::move(out));  // dense where it starts only: deflated as any other chunk
  }
  const int level = ChooseLevel(in, history(), kit.levels);
  if (level == kZlibLevelNine) {
    return DeflateWithZlib(zlib, in, history(), ZlibWay::Nine, last, kit.walk.span(), kit.levels, deflated.Take());
  }
  Buffer out = deflated.Take();
  std::size_t out_size = libdeflate_deflate_compress(kit.levels.Compressor(level), in.data(), in.size(), out.data(),
                                                     chunk_room - kSealRoom);
  if (out_size == 0) throw std::bad_alloc();  // cannot happen with a bound-sized buffer
  // Keeps zlib's stream where zlib made one (it gives up past libdeflate's size), else
  // libdeflate's: whichever buffer is not kept goes back to the pool.
  const auto zlib_kept = [&](Buffer& by_zlib) {
    const bool kept = by_zlib.size() != 0;
    deflated.Give(std::move(kept ? out : by_zlib));
    return kept;
  };
  if (in.size() < kShortestSampled) {  // not sampled, so deflated by zlib's level 9 too
    Buffer by_zlib = DeflateWithZlib(zlib, in, history(), ZlibWay::Nine, last, kit.walk.span(), kit.levels,
                                     deflated.Take(), out_size);
    if (zlib_kept(by_zlib)) return by_zlib;
  }
  // Dense as a whole, or under 1/kCeilingRatio in blocks whose headers weigh (which the walk
  // counts): zlib too.  A dense one is tried before the walk, which zlib's stream would not need.
  const bool under_ceiling = density == Density::Ordinary && out_size * kCeilingRatio < in.size();
  const bool dense_as_a_whole = under_ceiling && out_size * kDenseRatio < in.size();
  if (dense_as_a_whole) {
    Buffer by_zlib = dense(Density::Dense, out_size);
    if (zlib_kept(by_zlib)) return by_zlib;
  }
  const FinalBlock block = WalkChunk(zlib, kit.levels.ZlibInflater(), {out.data(), out_size}, in, kit.walk.span());
  if (under_ceiling && !dense_as_a_whole && block.blocks * kStreamPerBlock > out_size) {
    Buffer by_zlib = dense(Density::Dense, out_size);
    if (zlib_kept(by_zlib)) return by_zlib;
  }
  if (!last) out_size = SealChunk(out.data(), block);
  out.resize(out_size);
  return out;
}
#else
// Deflates chunk `index`, `in`, with zlib at level 9 into a buffer from `deflated`, ended by a
// sync flush unless `last`, and checked: an odd chunk with the 32 KiB before it as its dictionary,
// an even one without (see the top of the file).  Throws PayloadCheckFailed, std::bad_alloc.  On
// a worker.
Buffer DeflateChunk(const Zlib& zlib, std::size_t index, std::span<const std::uint8_t> in, const History& history,
                    bool last, WorkerKit& kit, BufferPool& deflated, std::size_t /*chunk_room*/) {
  const std::span<const std::uint8_t> before = index % 2 == 1 ? history() : std::span<const std::uint8_t>();
  return DeflateWithZlib(zlib, in, before, ZlibWay::Nine, last, kit.walk.span(), kit.levels, deflated.Take());
}
#endif

// The input as one stream, deflated by zlib's level 9 as compress2 does it: zlib's own payload.
std::uint64_t CompressWhole(const Zlib& zlib, std::size_t n, const CodecReader& read, const CodecWriter& write) {
  Buffer input(n);
  if (n) read(0, input.span());
  uLongf room = zlib.CompressBound(static_cast<uLong>(n));
  Buffer out(room);
  if (zlib.Compress2(out.data(), &room, input.data(), static_cast<uLong>(n), 9) != Z_OK) {
    throw std::bad_alloc();  // compress2 fails only for want of memory with a bound-sized buffer
  }
  // The check: the stream restores the input exactly, with nothing left over.
  z_stream z{};
  if (zlib.InflateInit2(&z, MAX_WBITS) != Z_OK) throw std::bad_alloc();
  Buffer restored(n + 1);
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(room);
  z.next_out = restored.data();
  z.avail_out = static_cast<uInt>(restored.capacity());
  const int rc = zlib.Inflate(&z, Z_FINISH);
  const bool same = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == n &&
                    (n == 0 || std::memcmp(restored.data(), input.data(), n) == 0);
  zlib.InflateEnd(&z);
  if (!same) throw PayloadCheckFailed();
  write({out.data(), room});
  return room;
}

// Whether every chunk of an input shorter than kLargestChunkFrom starts dense, by zlib's level 1
// (a last chunk shorter than kProbe counts as dense).  Such an input is deflated whole (see
// CompressStream).  Stops at the first chunk that is not dense, so an ordinary input pays for
// one probe.  Throws std::bad_alloc.
bool EveryChunkStartsDense(const Zlib& zlib, std::size_t n, std::size_t chunk_size, const CodecReader& read) {
  Buffer sample(kProbe);
  Buffer out(DeflateBoundOf(zlib, kProbe));
  z_stream z{};
  if (zlib.DeflateInit2(&z, 1, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    const Zlib& zlib;
    z_stream* z;
    ~End() { zlib.DeflateEnd(z); }
  } end{zlib, &z};
  for (std::size_t at = 0; at < n; at += chunk_size) {
    const std::size_t len = std::min(kProbe, n - at);
    if (len < kProbe) break;
    read(at, sample.span().first(len));
    if (zlib.DeflateReset(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = sample.data();
    z.avail_in = static_cast<uInt>(len);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (zlib.Deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();  // the bound holds any output
    if (z.total_out * kDenseRatio >= len) return false;
  }
  return true;
}

// Fills result.input (a buffer of the chunk size) with chunk `index`'s bytes, resized to their
// number, and sets result.last; false when there is no chunk `index`.
using ChunkLoader = std::function<bool(std::size_t index, ChunkResult& result)>;

// Fills `into` with the up to 32 KiB of input before chunk `index`; called on a worker, and only
// for a chunk that zlib deflates.
using HistoryReader = std::function<void(std::size_t index, Buffer& into)>;

enum class LoadOn {
  Workers,        // the input is read by position, each chunk by its worker, concurrently
  CallingThread,  // the input is read in order, a window of chunks ahead of the writing
};

struct ChunkRun {
  std::uint64_t written = 0;
  bool complete = false;  // the last chunk and the trailer were written
};

// The pipeline at the top of the file, over at most `max_count` chunks of `chunk_size` bytes
// that `load` gives.  Progress is reported against `total` (0 when it is not known).  The run
// is complete when a chunk said it was the last; a loader that runs out before (a source past
// its limit) leaves the stream unfinished, without its trailer.
ChunkRun CompressChunks(const Zlib& zlib, std::size_t chunk_size, std::size_t max_count, std::uint64_t total,
                        LoadOn load_on, const ChunkLoader& load, const HistoryReader& read_history,
                        const CodecWriter& write, const CompressOptions& options) {
  const std::size_t chunk_room = ChunkRoom(zlib, chunk_size);
  // By default an input of no more than two chunks per core runs a worker for each chunk: chunks
  // differ in cost by up to a half, and workers that share the cores to the end finish together,
  // where one worker per core leaves a core idle while the other finishes its last chunk (markup
  // in 4 chunks on 2 cores: 12% less wall time; 3 MB of prose in 3 chunks: 16%).
  unsigned workers = WorkerCount(options.threads, max_count);
  if (options.threads == 0 && max_count > workers && max_count <= std::size_t{2} * workers) {
    workers = static_cast<unsigned>(max_count);
  }
  const std::size_t window = workers * kWindowPerWorker;
  BufferPool deflated_pool(chunk_room, Pages::Small);  // a third used, on text
  BufferPool input_pool(chunk_size);
  std::deque<WorkerKit> kits;
  for (unsigned k = 0; k < workers; ++k) kits.emplace_back(zlib);
  // Chunk i's place, from its load until it is written: no more than window + 1 are under way.
  std::vector<ChunkResult> results(std::min(max_count, window + 1));
  const auto result = [&](std::size_t i) -> ChunkResult& { return results[i % results.size()]; };
  const auto load_chunk = [&](std::size_t i) {
    ChunkResult& r = result(i);
    r = ChunkResult{};
    r.input = input_pool.Take();
    if (!load(i, r)) {
      input_pool.Give(std::move(r.input));
      return false;
    }
    r.input_size = r.input.size();
    return true;
  };
  ChunkRun run;
  std::uint32_t adler = 1;
  std::uint64_t done = 0;
  const CodecWriter put = [&](std::span<const std::uint8_t> bytes) {
    write(bytes);
    run.written += bytes.size();
  };

  RunInOrder(
      max_count, workers, window,
      load_on == LoadOn::CallingThread ? std::function<bool(std::size_t)>(load_chunk) : nullptr,
      [&](std::size_t i, unsigned slot) {  // on a worker
        if (load_on == LoadOn::Workers) load_chunk(i);
        WorkerKit& kit = kits[slot];
        ChunkResult& r = result(i);
        const std::span<const std::uint8_t> in = r.input.span();
        r.adler = Adler32Of(zlib, in.data(), in.size());
        const History history = [&] {  // read once, when first asked for
          if (read_history && r.history.capacity() == 0) read_history(i, r.history);
          return r.history.span();
        };
        r.deflated = DeflateChunk(zlib, i, in, history, r.last, kit, deflated_pool, chunk_room);
        input_pool.Give(std::move(r.input));
        r.history = Buffer();
      },
      [&](std::size_t i) {  // on the calling thread, in order
        ChunkResult& r = result(i);
        if (i == 0) put(kHeader);
        put(r.deflated.span());
        deflated_pool.Give(std::move(r.deflated));
        adler = CombineAdler32(zlib, adler, r.adler, r.input_size);
        done += r.input_size;
        run.complete = r.last;
        if (options.progress) options.progress(done, total);
      });

  if (!run.complete) return run;
  std::uint8_t trailer[kTrailerSize];
  PutBigEndian32(trailer, adler);
  put(trailer);
  return run;
}

// The chunks of a source read once, front to back, loaded on the calling thread.  Bytes read
// ahead of the chunks (the first ones, read to learn whether the input is short, and the byte
// read past each full chunk to learn whether another follows) are handed out before any new
// read.  No read asks for more than takes the bytes read to limit + 1.
class SequentialChunks {
 public:
  SequentialChunks(const SequentialReader& read, std::uint64_t limit) : read_(read), limit_(limit) {}

  std::uint64_t total() const { return total_; }
  bool over_limit() const { return total_ > limit_; }

  // Fills `out` with the next bytes, from those read ahead, then from the reader, until it is
  // full, the input ends or more than the limit came in.  Returns how many.
  std::size_t Fill(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    if (ahead_at_ < ahead_.size()) {
      got = std::min(out.size(), ahead_.size() - ahead_at_);
      std::memcpy(out.data(), ahead_.data() + ahead_at_, got);
      ahead_at_ += got;
      if (ahead_at_ == ahead_.size()) ahead_ = Buffer();
    }
    if (got < out.size() && peeked_) {
      out[got++] = peek_;
      peeked_ = false;
    }
    while (got < out.size() && !at_end_ && !over_limit()) got += ReadSome(out.subspan(got));
    return got;
  }

  // Hands bytes already read back, to be given out again before anything new.
  void PutBack(Buffer&& bytes) {
    ahead_ = std::move(bytes);
    ahead_at_ = 0;
  }

  // ChunkLoader: the next chunk, whose end is known by a byte read past it.
  bool Load(ChunkResult& r) {
    if (ended_) return false;
    const std::size_t size = Fill({r.input.data(), r.input.capacity()});
    if (size == r.input.capacity() && ahead_at_ >= ahead_.size() && !peeked_ && !at_end_ && !over_limit()) {
      peeked_ = ReadSome({&peek_, 1}) == 1;
    }
    if (over_limit() || size == 0) {
      ended_ = true;
      return false;
    }
    r.input.resize(size);
    r.last = ahead_at_ >= ahead_.size() && !peeked_;
    ended_ = r.last;
    // The history of this chunk is the end of the one before; this one's end is the next's.
    r.history = std::move(tail_);
    tail_ = Buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kHistory, history_known_ + size)));
    const std::size_t from_here = std::min(tail_.size(), size);
    const std::size_t from_before = tail_.size() - from_here;
    if (from_before > 0) std::memcpy(tail_.data(), r.history.data() + r.history.size() - from_before, from_before);
    std::memcpy(tail_.data() + from_before, r.input.data() + size - from_here, from_here);  // size > 0 here
    history_known_ += size;
    return true;
  }

 private:
  // One read of at most out.size() bytes, and never past limit + 1 in all.
  std::size_t ReadSome(std::span<std::uint8_t> out) {
    const std::uint64_t room = limit_ - total_;  // total_ <= limit_ here
    const std::size_t want = room >= out.size() ? out.size() : static_cast<std::size_t>(room) + 1;
    const std::size_t n = read_(out.first(want));
    if (n > want) throw std::length_error("a sequential reader gave more bytes than it was asked for");
    if (n == 0) at_end_ = true;
    total_ += n;
    return n;
  }

  const SequentialReader& read_;
  const std::uint64_t limit_;
  std::uint64_t total_ = 0;  // bytes the reader gave
  bool at_end_ = false;      // the reader said the input ended
  bool ended_ = false;       // no chunk follows the last one loaded
  Buffer ahead_;             // bytes read ahead, handed out from ahead_at_
  std::size_t ahead_at_ = 0;
  std::uint8_t peek_ = 0;  // the byte read past a full chunk
  bool peeked_ = false;
  Buffer tail_;                      // the last up to 32 KiB of the chunks loaded
  std::uint64_t history_known_ = 0;  // bytes of input loaded in chunks
};

}  // namespace

std::size_t ChunkSizeFor(std::size_t input_size) { return ChunkSize(input_size); }

std::uint64_t CompressStream(std::uint64_t input_size, const CodecReader& read, const CodecWriter& write,
                             const CompressOptions& options) {
  const ZlibBinding binding;
  const Zlib& zlib = binding.zlib();
  const auto n = static_cast<std::size_t>(input_size);
  if (n < kSmallInput) {
    const std::uint64_t size = CompressWhole(zlib, n, read, write);
    if (options.progress) options.progress(n, n);
    return size;
  }
  const std::size_t chunk_size = ChunkSize(n);
  const std::size_t count = ChunkCount(n, chunk_size);
  // Where every chunk is dense the payload is a few kilobytes, and each chunk boundary (a block
  // header and a seal, 15 to 70 bytes) can pass 1% of zlib's payload: 3 MiB of zeros in three
  // chunks came out 1.4% larger than zlib's level 9, 16-byte records 30 KB apart in zeros 2.6%.
  // A short input (which a pipe holds whole too, so both give the same bytes) whose every chunk
  // starts dense is deflated as one stream by zlib's level 9 instead, and restores on one core.
  if (count > 1 && n < kLargestChunkFrom && EveryChunkStartsDense(zlib, n, chunk_size, read)) {
    const std::uint64_t size = CompressWhole(zlib, n, read, write);
    if (options.progress) options.progress(n, n);
    return size;
  }
  return CompressChunks(
             zlib, chunk_size, count, n, LoadOn::Workers,
             [&](std::size_t i, ChunkResult& r) {
               r.input.resize(std::min(chunk_size, n - i * chunk_size));
               read(std::uint64_t{i} * chunk_size, r.input.span());
               r.last = i + 1 == count;
               return true;
             },
             [&](std::size_t i, Buffer& into) {
               into = Buffer(std::min(kHistory, i * chunk_size));
               if (i > 0) read(std::uint64_t{i} * chunk_size - into.size(), into.span());
             },
             write, options)
      .written;
}

SequentialCompression CompressSequential(const SequentialReader& read, std::uint64_t limit, const CodecWriter& write,
                                         const CompressOptions& options) {
  SequentialChunks source(read, limit);
  // An input that ends within its first kLargestChunkFrom bytes is compressed whole, its length
  // known; from there on the chunk size is kMaxChunk whatever the length.
  Buffer first(kLargestChunkFrom);
  first.resize(source.Fill(first.span()));
  if (source.over_limit()) return {source.total(), 0, true};
  if (first.size() < kLargestChunkFrom) {
    const std::uint64_t written = CompressStream(
        first.size(),
        [&](std::uint64_t offset, std::span<std::uint8_t> out) {
          std::memcpy(out.data(), first.data() + offset, out.size());
        },
        write, options);
    return {first.size(), written, false};
  }
  source.PutBack(std::move(first));
  const ZlibBinding binding;
  const ChunkRun run = CompressChunks(
      binding.zlib(), kMaxChunk, SIZE_MAX, 0, LoadOn::CallingThread,
      [&](std::size_t, ChunkResult& r) { return source.Load(r); }, nullptr, write, options);
  return {source.total(), run.written, !run.complete};
}

}  // namespace velmora
