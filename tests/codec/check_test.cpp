// The check that a chunk's compressed bytes restore its input: it restores a part at a time, so
// a difference anywhere, in the first part, past the first part or in the last byte, and a
// restored length that differs by a byte, must each be found.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "core/codec/binding.h"
#include "core/codec/check.h"
#include "core/codec/codec.h"
#include "core/codec/internal.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSize = 700000;  // five and a half parts of the check's

// Lines of text with numbers in them, compressible and never the same for long.
Bytes Text(std::size_t n) {
  Bytes out;
  std::uint32_t x = 7;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    for (const char c : "line " + std::to_string(x >> 20) + " of the chunk\n")
      out.push_back(static_cast<std::uint8_t>(c));
  }
  out.resize(n);
  return out;
}

// What a check is shown instead of the input it was made from: the input with the byte at
// `flip` changed (none when `flip` is past its end), then `grow` bytes added (or, negative,
// taken from its end).
struct Case {
  const char* name;
  std::size_t flip;
  int grow;
};
const Case kWrongInputs[] = {
    {"first byte changed", 0, 0},        {"a byte past the first parts changed", kSize / 2, 0},
    {"last byte changed", kSize - 1, 0}, {"a byte short", kSize, -1},
    {"a byte longer", kSize, 1},
};
Bytes Altered(Bytes b, const Case& k) {
  if (k.flip < b.size()) b[k.flip] ^= 0x20;
  b.resize(b.size() + k.grow, 'x');
  return b;
}

TEST(ChunkCheck, TheWalkFindsTheFinalBlockAndEveryDifference) {
  const codec::ZlibBinding binding;
  const Bytes in = Text(kSize);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes deflated(libdeflate_deflate_compress_bound(c, in.size()));
  deflated.resize(libdeflate_deflate_compress(c, in.data(), in.size(), deflated.data(), deflated.size()));
  libdeflate_free_compressor(c);
  Bytes part(std::size_t{128} << 10);

  codec::RawInflater walk(binding.zlib());
  const auto walk_chunk = [&](const Bytes& stream, const Bytes& input) {
    return codec::WalkChunk(binding.zlib(), walk.Fresh(), stream, input, part);
  };
  const codec::FinalBlock block = walk_chunk(deflated, in);
  EXPECT_LT(block.start_bit, block.end_bit);
  EXPECT_GT(block.end_bit, (deflated.size() - 1) * 8);  // ends in the last byte
  EXPECT_LE(block.end_bit, deflated.size() * 8);
  EXPECT_EQ(deflated[block.start_bit / 8] >> (block.start_bit % 8) & 1, 1);  // BFINAL
  for (const Case& k : kWrongInputs) {
    SCOPED_TRACE(k.name);
    EXPECT_THROW(walk_chunk(deflated, Altered(in, k)), PayloadCheckFailed);
  }
  const Bytes cut(deflated.begin(), deflated.end() - 3);
  EXPECT_THROW(walk_chunk(cut, in), PayloadCheckFailed);
}

// The walk counts the blocks: one for a stream deflated at once, one more for each block that
// zlib was told to end, and two for each sync flush (which adds an empty stored block, a block
// the walk passes without a byte of input or output).
TEST(ChunkCheck, TheWalkCountsTheBlocks) {
  const codec::ZlibBinding binding;
  const Bytes in = Text(30000);
  Bytes part(std::size_t{128} << 10);
  codec::RawInflater walk(binding.zlib());
  struct Ending {
    int flush;
    std::size_t ended;
    std::size_t blocks;
  };
  for (const Ending e :
       {Ending{Z_BLOCK, 0, 1}, Ending{Z_BLOCK, 1, 2}, Ending{Z_BLOCK, 5, 6}, Ending{Z_SYNC_FLUSH, 3, 7}}) {
    SCOPED_TRACE(e.flush == Z_BLOCK ? "blocks ended" : "sync flushes");
    const std::size_t ended = e.ended;
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes deflated(deflateBound(&z, in.size()) + 64);
    z.next_out = deflated.data();
    z.avail_out = static_cast<uInt>(deflated.size());
    const std::size_t step = in.size() / (ended + 1);
    for (std::size_t i = 0; i <= ended; ++i) {
      z.next_in = const_cast<Bytef*>(in.data() + i * step);
      z.avail_in = static_cast<uInt>(i == ended ? in.size() - i * step : step);
      ASSERT_EQ(deflate(&z, i == ended ? Z_FINISH : e.flush), i == ended ? Z_STREAM_END : Z_OK);
    }
    deflated.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_EQ(codec::WalkChunk(binding.zlib(), walk.Fresh(), deflated, in, part).blocks, e.blocks);
  }
}

// zlib's own chunks: deflated after the 32 KiB before them, ended by a sync flush, or by the
// final block when they end the stream; checked after that history and against nothing else.
TEST(ChunkCheck, ZlibsChunksAreCheckedAfterTheirHistory) {
  const codec::ZlibBinding binding;
  const codec::Zlib& zlib = binding.zlib();
  const Bytes all = Text(kSize + 32768);
  const Bytes history(all.begin(), all.begin() + 32768);
  const Bytes in(all.begin() + 32768, all.end());
  Bytes part(std::size_t{128} << 10);
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the last chunk" : "a chunk followed by another");
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size())), Z_OK);
    Bytes deflated(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = deflated.data();
    z.avail_out = static_cast<uInt>(deflated.size());
    ASSERT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    deflated.resize(z.total_out);
    deflateEnd(&z);

    const auto check = [&](const Bytes& stream, const Bytes& before, const Bytes& input) {
      codec::RawInflater inflater(zlib);
      codec::CheckWithZlib(zlib, inflater.Fresh(), stream, before, input, last, part);
    };
    EXPECT_NO_THROW(check(deflated, history, in));
    for (const Case& k : kWrongInputs) {
      SCOPED_TRACE(k.name);
      EXPECT_THROW(check(deflated, history, Altered(in, k)), PayloadCheckFailed);
    }
    const Bytes other(history.size(), 'x');
    EXPECT_THROW(check(deflated, other, in), PayloadCheckFailed);
    const Bytes cut(deflated.begin(), deflated.end() - 5);
    EXPECT_THROW(check(cut, history, in), PayloadCheckFailed);
  }
}

}  // namespace
}  // namespace velmora
