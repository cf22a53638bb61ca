// The payload codec.
//
// Parallel compression
// --------------------
// A payload is one zlib stream: the two header bytes 78 DA, raw deflate data, and the Adler-32
// of the input, big-endian.  Deflate at level 9 runs at a few tens of MB/s per core, so a large
// input is cut into chunks that are deflated independently on a pool of worker threads, each
// with its own libdeflate compressor, and then joined into one stream:
//
//   input    | chunk 0          | chunk 1          | ... | chunk k-1 |
//   workers    deflate, walk, seal  (any order, at most `window` chunks ahead)
//   caller     copy chunk 0, 1, ... into the payload in order, combine Adler-32, report progress
//   payload  78 DA | sealed 0 | sealed 1 | ... | last chunk as deflated | Adler-32
//
// The chunk size depends only on the input's length (ChunkSize), never on the thread count, and
// each chunk is deflated without knowledge of the others, so one thread and eight give the same
// bytes.  A chunk loses the 32 KiB of history the previous chunk would have given it; chunks of
// 1-4 MiB cost a few tenths of a percent against one whole stream and still come out smaller
// than zlib's own level 9.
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
// byte-aligned, so the next chunk's first block header starts on its first byte.  The walk
// inflates the whole chunk, so it also checks the chunk against its input.
//
// The caller's thread owns the payload and the progress callback; workers touch only their
// chunk, its result buffer and their own compressor and scratch.  One thread runs everything on
// the calling thread with no threads at all.  Small inputs (one chunk) take one libdeflate
// call, and tiny ones zlib's compress2, whose stream is the smallest there.
//
// Checking
// --------
// PayloadRestores checks that the payload's bytes restore the input without a second buffer of
// the input's size.  The pieces of a payload made here are found again by the 00 00 FF FF that
// seals each chunk (their number follows from the input's length), and the workers restore each
// piece on its own with libdeflate: a piece followed by an empty final block must restore exactly
// its share of the input and be read to the end of that block.  A piece read alone has no
// history, so a reference into an earlier piece fails rather than passes, and a final block left
// inside a piece stops the reader short.  The header and the Adler-32 of the input are checked
// against the payload's first and last bytes.  When the pieces cannot be found (the input itself
// held 00 00 FF FF, stored as it was) or a piece fails, a streamed zlib inflate of the whole
// payload decides, so a sound payload is never refused for its shape.
#include "codec.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "codec_pool.h"

namespace velmora {
namespace {

constexpr int kLevel = 9;

// Below this size libdeflate stores data rather than compress it; zlib's own level 9 gives the
// smallest stream there (9 bytes for 1 byte of input) at no cost worth measuring.
constexpr std::size_t kSmallInput = 4096;

// Chunks are about an eighth of the input, so that two to eight workers share the work evenly,
// rounded to 64 KiB, and kept between 1 MiB (smaller chunks lose too much history) and 4 MiB
// (larger ones gain almost nothing and balance worse).
constexpr std::size_t kMinChunk = std::size_t{1} << 20;
constexpr std::size_t kMaxChunk = std::size_t{4} << 20;
constexpr std::size_t kChunkGrain = std::size_t{64} << 10;
constexpr std::size_t kChunksWanted = 8;

// How many chunks may wait, compressed, for their turn to be joined, per worker.
constexpr std::size_t kWindowPerWorker = 2;

constexpr std::uint8_t kHeader[2] = {0x78, 0xDA};  // CMF: deflate, 32 KiB window; FLG: level 9
constexpr std::size_t kTrailerSize = 4;                     // Adler-32, big-endian
constexpr std::uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN 0xFFFF
// A final block of fixed codes holding only its end-of-block code: bits 1 (BFINAL), 10 (fixed
// codes, low bit first), then seven zero bits, padded.
constexpr std::uint8_t kEmptyFinal[2] = {0x03, 0x00};
// Sealing adds at most three header bits, padding and an empty stored block.
constexpr std::size_t kSealRoom = 2 + sizeof kEmptyStored;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

CompressorPtr NewCompressor() {
  CompressorPtr c(libdeflate_alloc_compressor(kLevel));
  if (!c) throw std::bad_alloc();
  return c;
}

DecompressorPtr NewDecompressor() {
  DecompressorPtr d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d;
}

// A deflate stream cannot expand data by more than 1032 to 1, so no real stream needs room
// beyond this; capping the buffer keeps a forged recorded size from reserving gigabytes.
std::uint64_t MaxRestorableSize(std::uint64_t payload_size) { return payload_size * 1032 + 64; }

// The size of every chunk but the last for an input of `n` bytes; n itself when the input is
// not split.  Depends on n only.
std::size_t ChunkSize(std::size_t n) {
  if (n < kSmallInput) return n;
  std::size_t size = (n + kChunksWanted - 1) / kChunksWanted;
  size = (size + kChunkGrain - 1) / kChunkGrain * kChunkGrain;
  size = std::clamp(size, kMinChunk, kMaxChunk);
  return std::min(size, n);
}

std::size_t ChunkCount(std::size_t n, std::size_t chunk) { return chunk ? (n + chunk - 1) / chunk : 1; }

// The Adler-32 of `count` bytes at `data` (libdeflate's is vectorised).
std::uint32_t Adler32Of(const std::uint8_t* data, std::size_t count) {
  return libdeflate_adler32(1, data, count);
}

std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::size_t second_size) {
  return static_cast<std::uint32_t>(adler32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBigEndian32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3];
}

// Where the final block of a raw deflate stream starts and where its end-of-block code ends,
// in bits from the stream's first byte.
struct FinalBlock {
  std::uint64_t start_bit = 0;
  std::uint64_t end_bit = 0;
};

// Walks the raw deflate stream `deflated` block by block with zlib, restoring it into `scratch`
// (at least input.size() + 1 bytes), and finds its final block.  Throws std::runtime_error when
// the stream does not restore exactly `input` with nothing left over - libdeflate's output
// always does - and std::bad_alloc when zlib cannot have its memory.
FinalBlock WalkChunk(std::span<const std::uint8_t> deflated, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> scratch) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = scratch.data();
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(scratch.size(), input.size() + 1));

  FinalBlock block;
  bool end_seen = false;
  int rc;
  while ((rc = inflate(&z, Z_BLOCK)) == Z_OK) {
    if (!(z.data_type & 128)) continue;
    const std::uint64_t bit = std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
    if (!(z.data_type & 64)) {
      block.start_bit = bit;
    } else if (!end_seen) {
      block.end_bit = bit;
      end_seen = true;
    }
  }
  if (rc != Z_STREAM_END || !end_seen || z.avail_in != 0 || z.total_out != input.size() ||
      std::memcmp(scratch.data(), input.data(), input.size()) != 0) {
    throw std::runtime_error("a compressed chunk does not restore its input");
  }
  return block;
}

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

// One worker's tools, made on its first piece.
struct WorkerKit {
  CompressorPtr compressor;
  DecompressorPtr decompressor;
  Buffer scratch;  // a chunk's restored bytes (walk) or a piece's copy (check)
  Buffer output;   // a piece's restored bytes (check)
};

Buffer CompressSmall(std::span<const std::uint8_t> input) {
  uLongf room = compressBound(static_cast<uLong>(input.size()));
  Buffer out(room);
  if (compress2(out.data(), &room, input.data(), static_cast<uLong>(input.size()), kLevel) != Z_OK) {
    throw std::bad_alloc();  // compress2 fails only for want of memory with a bound-sized buffer
  }
  out.resize(room);
  return out;
}

Buffer CompressWhole(std::span<const std::uint8_t> input) {
  const CompressorPtr compressor = NewCompressor();
  Buffer out(libdeflate_zlib_compress_bound(compressor.get(), input.size()));
  const std::size_t n =
      libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), out.data(), out.capacity());
  if (n == 0) throw std::bad_alloc();  // cannot happen with a bound-sized buffer
  out.resize(n);
  return out;
}

Buffer CompressChunked(std::span<const std::uint8_t> input, std::size_t chunk_size, const CompressOptions& options) {
  const std::size_t n = input.size();
  const std::size_t count = ChunkCount(n, chunk_size);
  const std::size_t chunk_room = libdeflate_deflate_compress_bound(nullptr, chunk_size) + kSealRoom;
  // Pages of the payload are only touched as chunks are copied in, so a bound this large costs
  // address space, not memory.
  Buffer payload(sizeof kHeader + count * chunk_room + kTrailerSize);
  std::memcpy(payload.data(), kHeader, sizeof kHeader);
  std::size_t payload_size = sizeof kHeader;

  const unsigned workers = WorkerCount(options.threads, count);
  std::vector<WorkerKit> kits(workers);
  std::vector<Buffer> results(count);         // results[i]: chunk i deflated (and sealed), until joined
  std::vector<std::uint32_t> adlers(count);  // adlers[i]: Adler-32 of chunk i's input
  std::uint32_t adler = 1;
  std::size_t done = 0;

  auto slice = [&](std::size_t i) { return input.subspan(i * chunk_size, std::min(chunk_size, n - i * chunk_size)); };

  RunInOrder(
      count, workers, workers * kWindowPerWorker,
      [&](std::size_t i, unsigned slot) {  // on a worker
        WorkerKit& kit = kits[slot];
        if (!kit.compressor) kit.compressor = NewCompressor();
        const auto in = slice(i);
        Buffer out(chunk_room);
        std::size_t size = libdeflate_deflate_compress(kit.compressor.get(), in.data(), in.size(), out.data(),
                                                       chunk_room - kSealRoom);
        if (size == 0) throw std::bad_alloc();  // cannot happen with a bound-sized buffer
        if (i + 1 < count) {
          if (kit.scratch.capacity() < chunk_size + 1) kit.scratch = Buffer(chunk_size + 1);
          const FinalBlock block = WalkChunk({out.data(), size}, in, kit.scratch.span());
          size = SealChunk(out.data(), block);
        }
        out.resize(size);
        adlers[i] = Adler32Of(in.data(), in.size());
        results[i] = std::move(out);
      },
      [&](std::size_t i) {  // on the calling thread, in order
        std::memcpy(payload.data() + payload_size, results[i].data(), results[i].size());
        payload_size += results[i].size();
        results[i] = Buffer();
        const std::size_t in_size = slice(i).size();
        adler = CombineAdler32(adler, adlers[i], in_size);
        done += in_size;
        if (options.progress) options.progress(done, n);
      });

  PutBigEndian32(payload.data() + payload_size, adler);
  payload.resize(payload_size + kTrailerSize);
  return payload;
}

// True when the zlib header of `payload` is one a zlib reader accepts without a dictionary.
bool HeaderIsValid(std::span<const std::uint8_t> payload) {
  const unsigned cmf = payload[0];
  const unsigned flg = payload[1];
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

// The ends of the chunks but the last, found by their seals, when there are exactly
// `count` - 1 of them in the deflate data; otherwise nothing.
std::vector<std::size_t> FindPieceEnds(std::span<const std::uint8_t> deflate_data, std::size_t base,
                                       std::size_t count) {
  std::vector<std::size_t> ends;
  const std::uint8_t* p = deflate_data.data();
  const std::uint8_t* const end = p + deflate_data.size();
  while (p < end) {
    const void* hit = memmem(p, static_cast<std::size_t>(end - p), kEmptyStored, sizeof kEmptyStored);
    if (!hit) break;
    const auto* at = static_cast<const std::uint8_t*>(hit) + sizeof kEmptyStored;
    if (ends.size() + 1 >= count) return {};  // more seals than chunks: some are data
    ends.push_back(base + static_cast<std::size_t>(at - deflate_data.data()));
    p = at;
  }
  if (ends.size() + 1 != count) return {};
  return ends;
}

// Restores the payload piece by piece on the workers (see the top of the file).  True when
// every piece restores its share of `original` and the trailer holds its Adler-32.
bool PiecesRestore(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> original,
                   std::size_t chunk_size, const std::vector<std::size_t>& ends, const CompressOptions& options) {
  const std::size_t n = original.size();
  const std::size_t count = ends.size() + 1;
  const std::size_t body_end = payload.size() - kTrailerSize;
  const unsigned workers = WorkerCount(options.threads, count);
  std::vector<WorkerKit> kits(workers);
  std::vector<std::uint32_t> adlers(count);
  std::uint32_t adler = 1;
  std::size_t done = 0;
  struct PieceFails {};  // thrown by a worker to stop the others early

  auto piece = [&](std::size_t i) {
    const std::size_t from = i ? ends[i - 1] : sizeof kHeader;
    const std::size_t to = i + 1 < count ? ends[i] : body_end;
    return payload.subspan(from, to - from);
  };
  auto slice = [&](std::size_t i) { return original.subspan(i * chunk_size, std::min(chunk_size, n - i * chunk_size)); };

  try {
    RunInOrder(
        count, workers, workers * kWindowPerWorker,
        [&](std::size_t i, unsigned slot) {  // on a worker
          WorkerKit& kit = kits[slot];
          if (!kit.decompressor) kit.decompressor = NewDecompressor();
          if (kit.output.capacity() < chunk_size + 1) kit.output = Buffer(chunk_size + 1);
          auto in = piece(i);
          const auto expected = slice(i);
          if (i + 1 < count) {
            // A copy of the piece with an empty final block after it.
            if (kit.scratch.capacity() < in.size() + sizeof kEmptyFinal) kit.scratch = Buffer(in.size() + sizeof kEmptyFinal);
            std::memcpy(kit.scratch.data(), in.data(), in.size());
            std::memcpy(kit.scratch.data() + in.size(), kEmptyFinal, sizeof kEmptyFinal);
            in = {kit.scratch.data(), in.size() + sizeof kEmptyFinal};
          }
          std::size_t in_used = 0;
          std::size_t out_size = 0;
          const auto rc = libdeflate_deflate_decompress_ex(kit.decompressor.get(), in.data(), in.size(),
                                                           kit.output.data(), kit.output.capacity(), &in_used, &out_size);
          if (rc != LIBDEFLATE_SUCCESS || in_used != in.size() || out_size != expected.size() ||
              std::memcmp(kit.output.data(), expected.data(), expected.size()) != 0) {
            throw PieceFails();
          }
          adlers[i] = Adler32Of(expected.data(), expected.size());
        },
        [&](std::size_t i) {  // on the calling thread, in order
          adler = CombineAdler32(adler, adlers[i], slice(i).size());
          done += slice(i).size();
          if (options.progress) options.progress(done, n);
        });
  } catch (const PieceFails&) {
    return false;
  }
  return GetBigEndian32(payload.data() + body_end) == adler;
}

// Restores the whole payload with zlib in windows of a few MiB, comparing as it goes.
bool StreamRestores(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> original,
                    const CompressOptions& options) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  Buffer window(std::min<std::size_t>(original.size() + 1, kMaxChunk));
  const std::uint8_t* in = payload.data();
  std::size_t in_left = payload.size();
  std::size_t compared = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    // avail_in is 32 bits wide: feed at most 1 GiB at a time.
    if (z.avail_in == 0 && in_left > 0) {
      const std::size_t feed = std::min<std::size_t>(in_left, std::size_t{1} << 30);
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(feed);
      in += feed;
      in_left -= feed;
    }
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(window.capacity());
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = window.capacity() - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) return false;
    if (produced > original.size() - compared ||
        std::memcmp(window.data(), original.data() + compared, produced) != 0) {
      return false;
    }
    compared += produced;
    if (options.progress) options.progress(compared, original.size());
    if (rc == Z_OK && produced == 0 && z.avail_in == 0 && in_left == 0) return false;  // cut short
  }
  return compared == original.size() && z.avail_in == 0 && in_left == 0;
}

}  // namespace

std::size_t ChunkSizeFor(std::size_t input_size) { return ChunkSize(input_size); }

std::int64_t Capacity(std::int64_t s) {
  const double p = static_cast<double>(s) * 0.01;
  const double q = p + static_cast<double>(s);
  const double r = q + 12.0;
  // The default rounding mode rounds halfway cases to the even neighbour.
  return static_cast<std::int64_t>(std::nearbyint(r));
}

Buffer CompressPayload(std::span<const std::uint8_t> input, const CompressOptions& options) {
  const std::size_t chunk_size = ChunkSize(input.size());
  Buffer out;
  if (input.size() < kSmallInput) {
    out = CompressSmall(input);
  } else if (chunk_size >= input.size()) {
    out = CompressWhole(input);
  } else {
    return CompressChunked(input, chunk_size, options);
  }
  if (options.progress) options.progress(input.size(), input.size());
  return out;
}

bool PayloadRestores(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> original,
                     const CompressOptions& options) {
  if (payload.size() < sizeof kHeader + kTrailerSize || !HeaderIsValid(payload)) return false;
  const std::size_t n = original.size();
  const std::size_t chunk_size = ChunkSize(n);
  const std::size_t count = ChunkCount(n, chunk_size);
  if (count > 1) {
    const auto body = payload.subspan(sizeof kHeader, payload.size() - sizeof kHeader - kTrailerSize);
    const std::vector<std::size_t> ends = FindPieceEnds(body, sizeof kHeader, count);
    if (!ends.empty() && PiecesRestore(payload, original, chunk_size, ends, options)) return true;
    return StreamRestores(payload, original, options);
  }
  // One chunk: at most 1 MiB, restored in one call.
  const DecompressorPtr d = NewDecompressor();
  Buffer restored(n + 1);
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  const auto rc = libdeflate_zlib_decompress_ex(d.get(), payload.data(), payload.size(), restored.data(),
                                                restored.capacity(), &in_used, &out_size);
  const bool same = rc == LIBDEFLATE_SUCCESS && in_used == payload.size() && out_size == n &&
                    (n == 0 || std::memcmp(restored.data(), original.data(), n) == 0);
  if (options.progress) options.progress(n, n);
  return same;
}

RestoreResult RestorePayload(std::span<const std::uint8_t> payload, std::uint64_t capacity) {
  RestoreResult result;
  DecompressorPtr d(libdeflate_alloc_decompressor());
  if (!d) {
    result.code = kCodecMemoryError;
    return result;
  }
  const std::uint64_t room = std::min(capacity, MaxRestorableSize(payload.size()));
  try {
    result.data = Buffer(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    result.code = kCodecMemoryError;
    return result;
  }
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  const auto rc = libdeflate_zlib_decompress_ex(d.get(), payload.data(), payload.size(), result.data.data(),
                                                static_cast<std::size_t>(room), &in_used, &out_size);
  switch (rc) {
    case LIBDEFLATE_SUCCESS:
      result.data.resize(out_size);
      result.trailing_bytes = payload.size() - in_used;
      return result;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      result.code = kCodecBufferError;
      break;
    default:
      result.code = kCodecDataError;
      break;
  }
  result.data = Buffer();
  return result;
}

}  // namespace velmora
