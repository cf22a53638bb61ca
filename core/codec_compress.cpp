// Compression: the input, read a chunk at a time, becomes one zlib stream written in order.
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
// Memory is a chunk's input and its restored copy per worker, plus the deflated chunks waiting
// for their turn: a few MiB per worker, whatever the file's size.  The chunk size depends only
// on the input's length (ChunkSize), never on the thread count, and each chunk is deflated
// without knowledge of the others, so one thread and eight give the same bytes.  A chunk loses
// the 32 KiB of history the previous chunk would have given it; chunks of 1-2 MiB cost a few
// tenths of a percent against one whole stream and still come out smaller than zlib's level 9.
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
// The check.  The walk inflates the whole chunk and compares it with the input it came from, so
// every chunk is checked before it is written; that is the only check pass.  The seal changes
// two known places of a stream that was just read to its end.  The trailer's Adler-32 is made
// from the chunks' checked bytes.
//
// Dense data.  Where the data compresses extremely well (runs of zeros, one line repeated),
// libdeflate closes blocks every few hundred KiB, and each block's header and each chunk's seal
// weigh against a few KiB of output: such a payload would come out several percent larger
// than zlib's level 9 alone.  So a chunk that deflates to less than 1/kDenseRatio of its size
// is not kept: consecutive dense chunks are deflated by zlib at level 9 as one run, with the
// history running across them, on the calling thread (zlib is fast on such data), and the run
// ends with zlib's sync flush, which is the same empty stored block as a seal, or with the
// stream's final block.  A file that is dense throughout thus gets exactly zlib's own stream.
// The run's output is inflated again as it is made and compared with the input before it is
// written.  Which chunks are dense depends on the data alone, so the bytes still do not depend
// on the thread count.
//
// The caller's thread owns the output and the progress callback; workers touch only their
// chunk, its result and their own compressor and scratch.  One thread runs everything on the
// calling thread with no threads at all.  Tiny inputs take zlib's compress2, whose stream is the
// smallest there.
#include <zlib.h>

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "codec.h"
#include "codec_internal.h"
#include "codec_pool.h"
#include "codec_zlib_stream.h"

namespace velmora {
namespace {

using namespace codec;

constexpr std::size_t kDenseRatio = 64;

CompressorPtr NewCompressor() {
  CompressorPtr c(libdeflate_alloc_compressor(kLevel));
  if (!c) throw std::bad_alloc();
  return c;
}

// Where the final block of a raw deflate stream starts and where its end-of-block code ends,
// in bits from the stream's first byte.
struct FinalBlock {
  std::uint64_t start_bit = 0;
  std::uint64_t end_bit = 0;
};

// Walks the raw deflate stream `deflated` block by block with zlib, restoring it into `scratch`
// (at least input.size() + 1 bytes), and finds its final block.  Throws PayloadCheckFailed when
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
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_STREAM_END || !end_seen || z.avail_in != 0 || z.total_out != input.size() ||
      std::memcmp(scratch.data(), input.data(), input.size()) != 0) {
    throw PayloadCheckFailed();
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

// One worker's tools, made on its first chunk.
struct WorkerKit {
  CompressorPtr compressor;
  Buffer input;     // the chunk being worked on
  Buffer restored;  // the walk's output
};

// What a worker leaves for the calling thread.
struct ChunkResult {
  Buffer deflated;       // sealed deflate data (empty for a dense chunk)
  Buffer input;          // a dense chunk's input, for the zlib run
  std::uint32_t adler = 1;
  std::size_t input_size = 0;
};

std::uint64_t CompressSmall(std::size_t n, const CodecReader& read, const CodecWriter& write) {
  Buffer input(n);
  if (n) read(0, input.span());
  uLongf room = compressBound(static_cast<uLong>(n));
  Buffer out(room);
  if (compress2(out.data(), &room, input.data(), static_cast<uLong>(n), 9) != Z_OK) {
    throw std::bad_alloc();  // compress2 fails only for want of memory with a bound-sized buffer
  }
  // The check: the stream restores the input exactly, with nothing left over.
  const DecompressorPtr d = NewDecompressor();
  Buffer restored(n + 1);
  std::size_t in_used = 0, out_size = 0;
  if (libdeflate_zlib_decompress_ex(d.get(), out.data(), room, restored.data(), restored.capacity(), &in_used,
                                    &out_size) != LIBDEFLATE_SUCCESS ||
      in_used != room || out_size != n || (n && std::memcmp(restored.data(), input.data(), n) != 0)) {
    throw PayloadCheckFailed();
  }
  write({out.data(), room});
  return room;
}

}  // namespace

std::size_t ChunkSizeFor(std::size_t input_size) { return ChunkSize(input_size); }

std::uint32_t codec::CombineAdler32(std::uint32_t first, std::uint32_t second, std::size_t second_size) {
  return static_cast<std::uint32_t>(adler32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

std::uint64_t CompressStream(std::uint64_t input_size, const CodecReader& read, const CodecWriter& write,
                             const CompressOptions& options) {
  const auto n = static_cast<std::size_t>(input_size);
  if (n < kSmallInput) {
    const std::uint64_t size = CompressSmall(n, read, write);
    if (options.progress) options.progress(n, n);
    return size;
  }
  const std::size_t chunk_size = ChunkSize(n);
  const std::size_t count = ChunkCount(n, chunk_size);
  const std::size_t chunk_room = ChunkRoom(chunk_size);
  const unsigned workers = WorkerCount(options.threads, count);
  BufferPool deflated_pool(chunk_room);
  BufferPool input_pool(chunk_size);
  std::vector<WorkerKit> kits(workers);
  std::vector<ChunkResult> results(count);  // results[i]: chunk i done, until written
  std::uint32_t adler = 1;
  std::uint64_t written = 0;
  std::size_t done = 0;
  const CodecWriter put = [&](std::span<const std::uint8_t> bytes) {
    write(bytes);
    written += bytes.size();
  };
  std::optional<CheckedDeflate<LinkedZlib>> dense;  // the dense run in progress, on the calling thread

  RunInOrder(
      count, workers, workers * kWindowPerWorker,
      [&](std::size_t i, unsigned slot) {  // on a worker
        WorkerKit& kit = kits[slot];
        if (!kit.compressor) kit.compressor = NewCompressor();
        if (kit.input.capacity() == 0) kit.input = input_pool.Take();
        if (kit.restored.capacity() < chunk_size + 1) kit.restored = Buffer(chunk_size + 1);
        const std::size_t size = std::min(chunk_size, n - i * chunk_size);
        read(std::uint64_t{i} * chunk_size, {kit.input.data(), size});
        const std::span<const std::uint8_t> in{kit.input.data(), size};

        ChunkResult& r = results[i];
        r.input_size = size;
        r.adler = Adler32Of(in.data(), in.size());
        Buffer out = deflated_pool.Take();
        std::size_t out_size =
            libdeflate_deflate_compress(kit.compressor.get(), in.data(), in.size(), out.data(), chunk_room - kSealRoom);
        if (out_size == 0) throw std::bad_alloc();  // cannot happen with a bound-sized buffer
        if (out_size * kDenseRatio < size) {
          deflated_pool.Give(std::move(out));
          kit.input.resize(size);
          r.input = std::exchange(kit.input, Buffer());  // the zlib run reads it; the kit takes another
          return;
        }
        const FinalBlock block = WalkChunk({out.data(), out_size}, in, kit.restored.span());
        if (i + 1 < count) out_size = SealChunk(out.data(), block);
        out.resize(out_size);
        r.deflated = std::move(out);
      },
      [&](std::size_t i) {  // on the calling thread, in order
        ChunkResult& r = results[i];
        if (i == 0) put(kHeader);
        const bool last = i + 1 == count;
        if (r.input.capacity() > 0) {
          if (!dense) dense.emplace(kLinkedZlib, -MAX_WBITS, put, [&](Buffer&& b) { input_pool.Give(std::move(b)); });
          dense->Add(std::move(r.input));
          if (last) dense->Finish(true);
        } else {
          if (dense) {
            dense->Finish(false);
            dense.reset();
          }
          put(r.deflated.span());
          deflated_pool.Give(std::move(r.deflated));
        }
        adler = CombineAdler32(adler, r.adler, r.input_size);
        done += r.input_size;
        if (options.progress) options.progress(done, n);
      });

  std::uint8_t trailer[kTrailerSize];
  PutBigEndian32(trailer, adler);
  put(trailer);
  return written;
}

}  // namespace velmora
