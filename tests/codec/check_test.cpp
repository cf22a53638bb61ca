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

// What a check is shown instead of the input it was made from.
struct Case {
  const char* name;
  Bytes (*alter)(Bytes);
};
const Case kWrongInputs[] = {
    {"first byte changed",
     [](Bytes b) {
       b.front() ^= 1;
       return b;
     }},
    {"a byte past the first parts changed",
     [](Bytes b) {
       b[kSize / 2] ^= 0x20;
       return b;
     }},
    {"last byte changed",
     [](Bytes b) {
       b.back() ^= 1;
       return b;
     }},
    {"a byte short",
     [](Bytes b) {
       b.pop_back();
       return b;
     }},
    {"a byte longer",
     [](Bytes b) {
       b.push_back('x');
       return b;
     }},
};

TEST(ChunkCheck, TheWalkFindsTheFinalBlockAndEveryDifference) {
  const codec::ZlibBinding binding;
  const Bytes in = Text(kSize);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes deflated(libdeflate_deflate_compress_bound(c, in.size()));
  deflated.resize(libdeflate_deflate_compress(c, in.data(), in.size(), deflated.data(), deflated.size()));
  libdeflate_free_compressor(c);
  Bytes part(std::size_t{128} << 10);

  const codec::FinalBlock block = codec::WalkChunk(binding.zlib(), deflated, in, part);
  EXPECT_LT(block.start_bit, block.end_bit);
  EXPECT_GT(block.end_bit, (deflated.size() - 1) * 8);  // ends in the last byte
  EXPECT_LE(block.end_bit, deflated.size() * 8);
  EXPECT_EQ(deflated[block.start_bit / 8] >> (block.start_bit % 8) & 1, 1);  // BFINAL
  for (const Case& k : kWrongInputs) {
    SCOPED_TRACE(k.name);
    EXPECT_THROW(codec::WalkChunk(binding.zlib(), deflated, k.alter(in), part), PayloadCheckFailed);
  }
  const Bytes cut(deflated.begin(), deflated.end() - 3);
  EXPECT_THROW(codec::WalkChunk(binding.zlib(), cut, in, part), PayloadCheckFailed);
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
      codec::RawInflate inflater(zlib);
      codec::CheckWithZlib(zlib, inflater.z, stream, before, input, last, part);
    };
    EXPECT_NO_THROW(check(deflated, history, in));
    for (const Case& k : kWrongInputs) {
      SCOPED_TRACE(k.name);
      EXPECT_THROW(check(deflated, history, k.alter(in)), PayloadCheckFailed);
    }
    const Bytes other(history.size(), 'x');
    EXPECT_THROW(check(deflated, other, in), PayloadCheckFailed);
    const Bytes cut(deflated.begin(), deflated.end() - 5);
    EXPECT_THROW(check(cut, history, in), PayloadCheckFailed);
  }
}

}  // namespace
}  // namespace velmora
