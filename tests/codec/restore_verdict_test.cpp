// The restore's verdict against zlib's own: for payloads made by us, by zlib, and built or
// mutated here (bit flips, cuts, spliced pieces, moved seals, odd block types, stored blocks
// running across a seal, dynamic blocks zlib refuses, wrong recorded sizes, trailing bytes), at
// sizes that restore in pieces, RestorePayload at 1 and 2 threads either gives exactly what
// zlib's uncompress2 gives into the room of the recorded size, or refuses with nothing kept; and
// so does RestoreSequential, reading the payload once, front to back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "tests/codec/collect_sink.h"
#include "tests/codec/sparse_records.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Text-like bytes with some random stretches: compresses, but not so well that a chunk is
// "dense" (dense runs are joined by zlib without seals between them).
Bytes Data(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"piece ", "seal ", "block ", "zlib ", "window ", "stored ", "final ", "\n"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    if (rng() % 16 == 0) {
      for (int i = 0; i < 200 && out.size() < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      for (const char* w = kWords[rng() % std::size(kWords)]; *w && out.size() < n; ++w) out.push_back(*w);
    }
  }
  return out;
}

Bytes Ours(const Bytes& in) {
  CompressOptions options;
  options.threads = 2;
  const Buffer b = CompressPayload(in, options);
  return Bytes(b.data(), b.data() + b.size());
}

// zlib at level 6 flushed with `flush` every `every` bytes: a sync flush ends each piece with an
// empty stored block, like our seals, and keeps the history; a full flush also drops it, so
// that zlib stops between pieces wherever it flushed and each starts without history.
Bytes ZlibFlushedWith(int flush, const Bytes& in, std::size_t every) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  Bytes out(compressBound(in.size()) + 64 * (in.size() / every + 1));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < in.size(); at += every) {
    const std::size_t n = std::min(every, in.size() - at);
    z.next_in = const_cast<Bytef*>(in.data() + at);
    z.avail_in = static_cast<uInt>(n);
    const bool last = at + n == in.size();
    EXPECT_EQ(deflate(&z, last ? Z_FINISH : flush), last ? Z_STREAM_END : Z_OK);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
Bytes ZlibFlushed(const Bytes& in, std::size_t every) { return ZlibFlushedWith(Z_SYNC_FLUSH, in, every); }
Bytes ZlibFullFlushed(const Bytes& in, std::size_t every) { return ZlibFlushedWith(Z_FULL_FLUSH, in, every); }

// Where the payload holds 00 00 FF FF, each end position.
std::vector<std::size_t> SealEnds(const Bytes& p) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 2; i + 4 <= p.size(); ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0xFF && p[i + 3] == 0xFF) ends.push_back(i + 4);
  }
  return ends;
}

constexpr std::uint8_t kSeal[4] = {0x00, 0x00, 0xFF, 0xFF};

void PutAdler(Bytes& payload, const Bytes& data) {
  const auto a = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  payload.insert(payload.end(), {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                                 static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)});
}

// Deflate's bit order by hand, for streams no compressor makes.
class BitWriter {
 public:
  BitWriter() : out_{0x78, 0xDA} {}
  void Bits(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(std::uint32_t code, int length) {  // a Huffman code: most significant bit first
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void Align() {
    while (used_ != 0) Bit(0);
  }
  void Byte(std::uint8_t b) { out_.push_back(b); }
  // Stored blocks holding `data`, the last one final when `final`.  (Blocks of 65000 bytes: a
  // LEN of FF FF behind a zero byte would read as a seal.)
  void Stored(const std::uint8_t* data, std::size_t n, bool final) {
    do {
      const std::size_t len = std::min<std::size_t>(n, 65000);
      n -= len;
      Bits(final && n == 0 ? 1 : 0, 1);
      Bits(0, 2);
      Align();
      for (const std::uint32_t v : {static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(~len & 0xFFFF)}) {
        Byte(static_cast<std::uint8_t>(v));
        Byte(static_cast<std::uint8_t>(v >> 8));
      }
      out_.insert(out_.end(), data, data + len);
      data += len;
    } while (n > 0);
  }
  void Seal() { Stored(nullptr, 0, false); }
  // A final block of fixed codes holding only its end-of-block code.
  void EmptyFinal() {
    Bits(1, 1);
    Bits(1, 2);
    Code(0, 7);
  }
  // A dynamic block of literals that declares `litlen` (286 to 288) literal/length codes and
  // `dist` (30 or 32) distance codes; zlib allows at most 286 and 30.  Literals take 9 bits,
  // end-of-block 5 and the length codes 5 or 6, so that the code is complete; distances one
  // code of one bit (allowed alone), or all 32 of five bits.
  void WideDynamic(const std::uint8_t* data, std::size_t n, unsigned litlen, unsigned dist) {
    Bits(0, 1);
    Bits(2, 2);
    Bits(litlen - 257, 5);
    Bits(dist - 1, 5);
    Bits(15, 4);  // all 19 code length codes: 0..15 four bits each, 16..18 unused
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (const int sym : kOrder) Bits(sym <= 15 ? 4 : 0, 3);
    std::vector<int> lengths;
    for (unsigned s = 0; s < litlen; ++s)
      lengths.push_back(s < 256 ? 9 : s == 256 ? 5 : s == 257 && litlen == 286 ? 5 : 6);
    if (litlen == 288) lengths.back() = 0;  // 287 symbols with codes already fill the code
    for (unsigned s = 0; s < dist; ++s) lengths.push_back(dist == 32 ? 5 : s == 0 ? 1 : 0);
    for (const int l : lengths) Code(static_cast<std::uint32_t>(l), 4);  // symbol k's code is k
    for (std::size_t i = 0; i < n; ++i) Code(256 + data[i], 9);          // literals: 256.. in nine bits
    Code(0, 5);                                                          // end of block
  }
  // A block of fixed codes holding `n` (at least 1) zero bytes: a literal, then copies at
  // distance 1 of 258 bytes and of what is left, so that one zero more never costs more than a
  // few bits.
  void FixedZeros(std::size_t n) {
    Bits(0, 1);
    Bits(1, 2);
    Code(0x30, 8);  // literal 0
    for (std::size_t left = n - 1; left > 0;) {
      if (left < 3) {
        Code(0x30, 8);
        --left;
        continue;
      }
      const auto length = static_cast<unsigned>(std::min<std::size_t>(left, 258));
      left -= length;
      // The length's code (257..285) and extra bits, as RFC 1951 lists them.
      static const unsigned kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
      unsigned code = 0;
      while (code + 1 < std::size(kBase) && kBase[code + 1] <= length) ++code;
      const unsigned extra = code < 8 || code == 28 ? 0 : (code - 4) / 4;
      const unsigned symbol = 257 + code;
      if (symbol < 280) {
        Code(symbol - 256, 7);
      } else {
        Code(0xC0 + symbol - 280, 8);
      }
      Bits(length - kBase[code], static_cast<int>(extra));
      Code(0, 5);  // distance 1
    }
    Code(0, 7);  // end of block
  }
  std::size_t size() const { return out_.size(); }
  Bytes Take() {
    Align();
    return std::move(out_);
  }

 private:
  void Bit(unsigned b) {
    if (used_ == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(b << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes out_;
  int used_ = 0;
};

// Takes 00 00 FF FF out of `data` (but at `keep`), so that only the seals a test puts in a
// stream look like seals.
void NoSealsIn(Bytes& data, std::size_t keep = SIZE_MAX) {
  for (std::size_t i = 0; i + 4 <= data.size(); ++i) {
    if (i != keep && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0xFF && data[i + 3] == 0xFF) data[i] = 1;
  }
}

struct Case {
  std::string name;
  Bytes payload;
  std::int64_t recorded;
};

// zlib's verdict: uncompress2 into the room the recorded size gives, as the format's readers
// size their output.
void ExpectZlibsVerdict(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto n = static_cast<std::size_t>(RestoreRoom(c.recorded));
  Bytes want(n + 1);
  uLongf size = n;
  uLong used = c.payload.size();
  const std::uint8_t none = 0;
  const int rc = uncompress2(want.data(), &size, c.payload.empty() ? &none : c.payload.data(), &used);
  const bool accepted = rc == Z_OK;
  want.resize(size);
  for (const unsigned threads : {1u, 2u}) {
    CompressOptions options;
    options.threads = threads;
    const RestoreResult got = RestorePayload(c.payload, c.recorded, options);
    ASSERT_EQ(got.code == kCodecOk, accepted) << threads << " threads: code " << got.code << ", zlib " << rc;
    if (accepted) {
      EXPECT_TRUE(got.data == want) << threads << " threads";
      EXPECT_EQ(got.trailing_bytes, c.payload.size() - used) << threads << " threads";
    } else {
      EXPECT_TRUE(got.data.empty());
      // zlib's own code (uncompress2 into no room at all calls any output damage).
      if (n > 0) {
        EXPECT_EQ(got.code, rc == Z_BUF_ERROR ? kCodecBufferError : kCodecDataError) << threads << " threads";
      }
    }
  }
  // The same payload read once, front to back, in reads of changing lengths as from a pipe.
  std::size_t at = 0, reads = 0;
  const SequentialReader pipe = [&](std::span<std::uint8_t> out) {
    const std::size_t n = std::min({out.size(), c.payload.size() - at, ++reads % 3 ? out.size() : std::size_t{777}});
    std::copy_n(c.payload.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
    at += n;
    return n;
  };
  Bytes restored;
  CollectSink sink(restored);
  const RestoreOutcome sequential = RestoreSequential(pipe, c.recorded, sink);
  ASSERT_EQ(sequential.code == kCodecOk, accepted) << "read in order: code " << sequential.code << ", zlib " << rc;
  if (accepted) {
    EXPECT_TRUE(restored == want) << "read in order";
    EXPECT_EQ(sequential.trailing_bytes, c.payload.size() - used) << "read in order";
    EXPECT_EQ(at, c.payload.size()) << "the trailing bytes were not read to the end";
  } else {
    EXPECT_LE(restored.size(), n) << "read in order";
    if (n > 0) {
      EXPECT_EQ(sequential.code, rc == Z_BUF_ERROR ? kCodecBufferError : kCodecDataError) << "read in order";
    }
  }
}

// Three chunks of 1 MiB and a short one: the piece path.
constexpr std::size_t kSize = 3 * MiB + 777;

class RestoreVerdict : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new Bytes(Data(kSize, 1));
    b_ = new Bytes(Data(kSize, 2));
    ours_a_ = new Bytes(Ours(*a_));
    ours_b_ = new Bytes(Ours(*b_));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete ours_a_;
    delete ours_b_;
  }
  static const Bytes& A() { return *a_; }
  static const Bytes& B() { return *b_; }
  static const Bytes& OursA() { return *ours_a_; }
  static const Bytes& OursB() { return *ours_b_; }
  static std::int64_t N() { return static_cast<std::int64_t>(kSize); }

 private:
  static inline Bytes* a_ = nullptr;
  static inline Bytes* b_ = nullptr;
  static inline Bytes* ours_a_ = nullptr;
  static inline Bytes* ours_b_ = nullptr;
};

TEST_F(RestoreVerdict, SoundPayloadsOfEveryMakerRestoreExactly) {
  ASSERT_EQ(ChunkSizeFor(kSize), MiB);
  ASSERT_EQ(SealEnds(OursA()).size(), 3u) << "the fixture no longer restores in pieces";
  Bytes zlib9(compressBound(kSize));
  uLongf size = zlib9.size();
  ASSERT_EQ(compress2(zlib9.data(), &size, A().data(), kSize, 9), Z_OK);
  zlib9.resize(size);
  const std::vector<Case> cases = {
      {"ours", OursA(), N()},
      {"zlib level 9", zlib9, N()},
      // Seals where ours are, but every piece reaches back into the one before it.
      {"zlib with a sync flush every chunk", ZlibFlushed(A(), MiB), N()},
      {"zlib with a sync flush every 64 KiB", ZlibFlushed(A(), 64 << 10), N()},
      {"dense data, zlib with a sync flush every chunk", ZlibFlushed(SparseRecords(kSize), MiB), N()},
  };
  for (const Case& c : cases) ExpectZlibsVerdict(c);
}

// In our payload, and in two whose every piece reaches back into the one before it (text, and
// dense data, whose pieces libdeflate restores ahead of zlib for the next one's history), so
// that a damaged piece leaves the next without the history it needs.
TEST_F(RestoreVerdict, BitFlipsAnywhere) {
  std::mt19937 rng(7);
  const Bytes flushed = ZlibFlushed(A(), MiB);
  const Bytes dense = ZlibFlushed(SparseRecords(kSize), MiB);
  ASSERT_EQ(SealEnds(flushed).size(), 3u);
  ASSERT_EQ(SealEnds(dense).size(), 3u);
  for (const auto& [name, payload] : {std::pair<const char*, const Bytes&>{"ours", OursA()},
                                      {"zlib flushed", flushed},
                                      {"dense data, zlib flushed", dense}}) {
    const std::vector<std::size_t> seals = SealEnds(payload);
    std::vector<std::size_t> places;
    for (int i = 0; i < 24; ++i) places.push_back(rng() % payload.size());
    for (const std::size_t end : seals) {
      for (std::size_t back = 1; back <= 6; ++back) places.push_back(end - back);  // the seal and its block header
      places.push_back(end);                                                       // the next piece's first byte
    }
    for (const std::size_t at : places) {
      Bytes p = payload;
      p[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      ExpectZlibsVerdict({std::string(name) + ": bit flip at " + std::to_string(at), p, N()});
    }
  }
}

TEST_F(RestoreVerdict, CutsAndTrailingBytes) {
  std::vector<Case> cases;
  for (const std::size_t end : SealEnds(OursA())) {
    for (const std::size_t at : {end - 4, end - 1, end, end + 1}) {
      cases.push_back({"cut at " + std::to_string(at), Bytes(OursA().begin(), OursA().begin() + at), N()});
    }
  }
  for (const std::size_t less : {1, 4, 5}) {
    cases.push_back({"cut by " + std::to_string(less), Bytes(OursA().begin(), OursA().end() - less), N()});
  }
  std::mt19937 rng(11);
  Bytes noise(MiB);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const Bytes tails[] = {Bytes(4, 0), {0, 0, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}, noise};
  for (const Bytes& tail : tails) {
    Bytes p = OursA();
    p.insert(p.end(), tail.begin(), tail.end());
    cases.push_back({"trailing " + std::to_string(tail.size()) + " bytes", p, N()});
  }
  for (const Case& c : cases) ExpectZlibsVerdict(c);
}

TEST_F(RestoreVerdict, WrongRecordedSizes) {
  const std::int64_t chunk = static_cast<std::int64_t>(MiB);
  // The smallest recorded size whose room holds the data, and the one below it.
  std::int64_t fits = N();
  while (RestoreRoom(fits - 1) >= N()) --fits;
  for (const std::int64_t recorded :
       {N() - 1, N() + 1, N() - chunk, N() + chunk, N() / 2, N() + N() / 10, N() - N() / 10, fits, fits - 1,
        std::int64_t{0}, std::int64_t{1}, std::int64_t{2147483647}}) {
    ExpectZlibsVerdict({"recorded " + std::to_string(recorded), OursA(), recorded});
  }
  // A sound stream that ends in the middle of a piece's share, recorded as if it went on.
  ExpectZlibsVerdict({"recorded with one chunk more", Ours(Bytes(A().begin(), A().end() - MiB)), N()});
}

// Pieces of two payloads joined at their seals; with the Adler-32 of the joined data zlib takes
// them, and so must the pieces.
TEST_F(RestoreVerdict, SplicedPiecesOfTwoPayloads) {
  const std::vector<std::size_t> sa = SealEnds(OursA());
  const std::vector<std::size_t> sb = SealEnds(OursB());
  ASSERT_EQ(sa.size(), 3u);
  ASSERT_EQ(sb.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    for (const std::size_t from_b : {k, k + 1 < 3 ? k + 1 : k - 1}) {
      Bytes p(OursA().begin(), OursA().begin() + sa[k]);
      p.insert(p.end(), OursB().begin() + sb[from_b], OursB().end() - 4);
      Bytes data(A().begin(), A().begin() + (k + 1) * MiB);
      data.insert(data.end(), B().begin() + (from_b + 1) * MiB, B().end());
      PutAdler(p, data);
      const std::string name = "A to seal " + std::to_string(k) + ", B from seal " + std::to_string(from_b);
      ExpectZlibsVerdict({name, p, static_cast<std::int64_t>(data.size())});
      ExpectZlibsVerdict({name + ", recorded as A", p, N()});
      Bytes stale = p;
      stale.resize(stale.size() - 4);
      stale.insert(stale.end(), OursA().end() - 4, OursA().end());
      ExpectZlibsVerdict({name + ", A's check value", stale, static_cast<std::int64_t>(data.size())});
    }
  }
}

// A seal moved: its four bytes taken out and put back a few bytes earlier or later.
TEST_F(RestoreVerdict, MovedSeals) {
  for (const std::size_t end : SealEnds(OursA())) {
    for (const int shift : {-9, -1, 1, 7}) {
      Bytes p = OursA();
      const Bytes seal(p.begin() + end - 4, p.begin() + end);
      p.erase(p.begin() + end - 4, p.begin() + end);
      p.insert(p.begin() + (end - 4 + shift), seal.begin(), seal.end());
      ExpectZlibsVerdict({"seal at " + std::to_string(end) + " moved " + std::to_string(shift), p, N()});
    }
  }
}

// The first block header of each piece (the byte after a seal) given each block type, the
// final bit set or cleared.
TEST_F(RestoreVerdict, OddBlockTypesAfterASeal) {
  for (const std::size_t end : SealEnds(OursA())) {
    for (std::uint8_t header = 0; header < 8; ++header) {
      Bytes p = OursA();
      p[end] = static_cast<std::uint8_t>((p[end] & ~7u) | header);
      ExpectZlibsVerdict({"header " + std::to_string(header) + " after " + std::to_string(end), p, N()});
    }
  }
}

// Streams of stored blocks built by hand: a stored block whose length runs across a seal, so
// that the 00 00 FF FF inside it looks like one; zlib reads it as data.
TEST_F(RestoreVerdict, StoredBlocksAcrossSeals) {
  const std::size_t n = 2 * MiB + 100;  // chunks of 1 MiB, 1 MiB and 100 bytes: three pieces
  ASSERT_EQ(ChunkSizeFor(n), MiB);
  for (const bool final : {true, false}) {
    for (const std::size_t after : {0, 2, 3, 50}) {  // data bytes of the block behind the false seal
      Bytes data(A().begin(), A().begin() + n);
      const std::size_t tail = 40000;          // the block that runs across
      const std::size_t fake = n - after - 4;  // where the false seal lies in the data
      data[fake] = 0;
      data[fake + 1] = 0;
      data[fake + 2] = 0xFF;
      data[fake + 3] = 0xFF;
      for (std::size_t i = 0; i + 4 <= n; ++i) {  // no other 00 00 FF FF in the data
        if (i != fake && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0xFF && data[i + 3] == 0xFF) data[i] = 1;
      }
      BitWriter w;
      w.Stored(data.data(), MiB, false);
      w.Seal();
      w.Stored(data.data() + MiB, n - MiB - tail, false);
      w.Stored(data.data() + n - tail, tail, final);
      if (!final) w.EmptyFinal();
      Bytes p = w.Take();
      PutAdler(p, data);
      ASSERT_EQ(SealEnds(p).size(), 2u);
      ExpectZlibsVerdict({std::string(final ? "final" : "non-final") + " block, " + std::to_string(after) +
                              " bytes past the false seal",
                          p, static_cast<std::int64_t>(n)});
    }
  }
}

// A final stored block that ends two bytes past a false seal: a reader that ends the piece
// with an empty final block of its own (03 00) finds the piece whole, with 03 00 for those two
// bytes.  The bytes zlib takes for the check value follow, then a stored block for the third
// piece and the check value of that other reading: zlib says "incorrect data check".
TEST_F(RestoreVerdict, StoredBlockEndingTwoBytesPastASeal) {
  const std::size_t tail_share = 100;
  const std::size_t n = 2 * MiB + tail_share;
  Bytes data(A().begin(), A().begin() + 2 * MiB);
  const std::uint8_t ending[] = {0x00, 0x00, 0xFF, 0xFF, 0x01, tail_share & 0xFF};  // false seal, then 01 64
  std::copy(std::begin(ending), std::end(ending), data.end() - 6);
  BitWriter w;
  w.Stored(data.data(), MiB, false);
  w.Seal();
  const std::size_t tail = 40000;
  w.Stored(data.data() + MiB, MiB - tail, false);
  w.Stored(data.data() + 2 * MiB - tail, tail, true);
  Bytes p = w.Take();
  // The rest of the third piece as that other reading sees it: 01 64 | 00 9B FF | 100 bytes.
  p.insert(p.end(), {0x00, static_cast<std::uint8_t>(~tail_share & 0xFF), 0xFF});
  const Bytes third(A().begin() + 2 * MiB, A().begin() + 2 * MiB + tail_share);
  p.insert(p.end(), third.begin(), third.end());
  Bytes other(data.begin(), data.end() - 2);
  other.insert(other.end(), {0x03, 0x00});
  other.insert(other.end(), third.begin(), third.end());
  PutAdler(p, other);
  ASSERT_EQ(SealEnds(p).size(), 2u);
  ExpectZlibsVerdict({"final stored block two bytes past a false seal", p, static_cast<std::int64_t>(n)});
}

// A dynamic block that declares 287 or 288 literal/length codes, or 32 distance codes: zlib
// refuses it (other inflaters take it), so the restore must too, in a piece or alone; with 286
// and 30 zlib takes it, in a piece that restores in parallel.
TEST_F(RestoreVerdict, DynamicBlocksZlibRefuses) {
  const std::size_t n = 3 * MiB;
  ASSERT_EQ(ChunkSizeFor(n), MiB);
  const Bytes data(A().begin(), A().begin() + n);
  struct Codes {
    unsigned litlen, dist;
  };
  for (const Codes codes : {Codes{286, 30}, Codes{287, 30}, Codes{288, 30}, Codes{286, 32}}) {
    for (std::size_t piece = 0; piece < 3; ++piece) {
      BitWriter w;
      for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t* at = data.data() + i * MiB;
        std::size_t wide = 0;
        if (i == piece) {  // the piece's first 4000 bytes in the wide block
          wide = 4000;
          w.WideDynamic(at, wide, codes.litlen, codes.dist);
        }
        w.Stored(at + wide, MiB - wide, i == 2);
        if (i < 2) w.Seal();
      }
      Bytes p = w.Take();
      PutAdler(p, data);
      ASSERT_EQ(SealEnds(p).size(), 2u);
      ExpectZlibsVerdict(
          {std::to_string(codes.litlen) + "/" + std::to_string(codes.dist) + " codes in piece " + std::to_string(piece),
           p, static_cast<std::int64_t>(n)});
    }
    // The same block as a whole small payload.
    BitWriter w;
    w.WideDynamic(data.data(), 1000, codes.litlen, codes.dist);
    w.EmptyFinal();
    Bytes p = w.Take();
    PutAdler(p, Bytes(data.begin(), data.begin() + 1000));
    ExpectZlibsVerdict({std::to_string(codes.litlen) + "/" + std::to_string(codes.dist) + " codes alone", p, 1000});
  }
}

// A zlib header of every kind: a window other than 32 KiB, a preset dictionary, a bad check.
TEST_F(RestoreVerdict, HeadersAsZlibReadsThem) {
  for (const unsigned cmf : {0x08u, 0x38u, 0x68u, 0x78u, 0x88u, 0x79u}) {
    unsigned sound = 0;
    while ((cmf * 256 + sound) % 31 != 0) ++sound;
    unsigned with_dictionary = 0x20;
    while ((cmf * 256 + with_dictionary) % 31 != 0) ++with_dictionary;
    for (const unsigned flg : {sound, sound + 1, with_dictionary}) {
      Bytes p = OursA();
      p[0] = static_cast<std::uint8_t>(cmf);
      p[1] = static_cast<std::uint8_t>(flg);
      ExpectZlibsVerdict({"header " + std::to_string(cmf) + " " + std::to_string(flg), p, N()});
    }
  }
}

// Pieces cut where ours are not: zlib's full flushes as seals, more or fewer of them than a
// payload of ours of that size has, and a false seal (00 00 FF FF stored as data) in the first
// piece or right after a seal.
TEST_F(RestoreVerdict, PiecesCutWhereOursAreNot) {
  std::vector<Case> cases = {
      {"zlib with a full flush every chunk", ZlibFullFlushed(A(), MiB), N()},
      {"zlib with a full flush every half chunk", ZlibFullFlushed(A(), MiB / 2), N()},
      {"zlib with a full flush every two chunks", ZlibFullFlushed(A(), 2 * MiB), N()},
      {"zlib with a full flush every chunk and a bit", ZlibFullFlushed(A(), MiB + 1), N()},
  };
  const std::size_t n = 2 * MiB + 100;
  for (const std::size_t fake : {std::size_t{0}, std::size_t{5000}, MiB - 4, MiB, MiB + 1}) {
    Bytes data(A().begin(), A().begin() + n);
    std::copy(std::begin(kSeal), std::end(kSeal), data.begin() + fake);
    NoSealsIn(data, fake);
    BitWriter w;
    w.Stored(data.data(), MiB, false);
    w.Seal();
    w.Stored(data.data() + MiB, MiB, false);
    w.Seal();
    w.Stored(data.data() + 2 * MiB, 100, true);
    Bytes p = w.Take();
    PutAdler(p, data);
    ASSERT_EQ(SealEnds(p).size(), 3u);
    cases.push_back({"a false seal at " + std::to_string(fake), p, static_cast<std::int64_t>(n)});
  }
  for (const Case& c : cases) ExpectZlibsVerdict(c);
}

// A payload made of pieces that zlib stops between restores reading each byte once, however its
// seals lie across the reads: each is found in the same pass that reads the pieces for the
// workers, and no piece is read again, not even one that reaches back into the one before it
// (it is inflated again from memory with its history).  (A payload whose pieces are not the
// chunks its size gives is read again from the first that is not: the count sees it.)
TEST_F(RestoreVerdict, PiecesAreReadOnce) {
  struct ReadCase {
    std::string name;
    Bytes payload;
    Bytes data;
    bool once;
  };
  std::vector<ReadCase> cases = {
      {"ours", OursA(), A(), true},
      {"zlib with a full flush every chunk", ZlibFullFlushed(A(), MiB), A(), true},
      {"zlib with a sync flush every chunk", ZlibFlushed(A(), MiB), A(), true},
      {"zlib with a full flush every half chunk", ZlibFullFlushed(A(), MiB / 2), A(), false},
  };
  // The first seal ends 1, 2 or 3 bytes past 512 KiB after the header, across any read of a
  // power of two up to that: a fixed block of zeros and a stored block, the stored block sized
  // so that the seal ends where wanted.  Then a piece of 1 MiB stored and the last, of 100 bytes.
  const std::size_t n = 2 * MiB + 100;
  for (const std::size_t past : {1, 2, 3}) {
    const std::size_t want = 2 + (std::size_t{512} << 10) + past;  // payload offset of the first seal's end
    Bytes data(A().begin(), A().begin() + n);
    auto first_piece = [&](std::size_t stored, BitWriter& w) {
      std::fill(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(MiB - stored), 0);
      std::copy(A().begin() + static_cast<std::ptrdiff_t>(MiB - stored), A().begin() + MiB,
                data.begin() + static_cast<std::ptrdiff_t>(MiB - stored));
      NoSealsIn(data);
      w.FixedZeros(MiB - stored);
      w.Stored(data.data() + MiB - stored, stored, false);
      w.Seal();
    };
    std::size_t stored = std::size_t{500} << 10;
    for (int tries = 0; tries < 20; ++tries) {
      BitWriter w;
      first_piece(stored, w);
      if (w.size() == want) break;
      stored = stored + want - w.size();
    }
    BitWriter w;
    first_piece(stored, w);
    ASSERT_EQ(w.size(), want) << "no stored block puts the seal there";
    w.Stored(data.data() + MiB, MiB, false);
    w.Seal();
    w.Stored(data.data() + 2 * MiB, 100, true);
    Bytes p = w.Take();
    PutAdler(p, data);
    const std::vector<std::size_t> seals = SealEnds(p);
    ASSERT_EQ(seals.size(), 2u) << "the stream holds other seals than its own";
    ASSERT_EQ(seals[0], want);
    cases.push_back({"a seal ending " + std::to_string(past) + " bytes past a read", p, data, true});
  }
  for (const ReadCase& c : cases) {
    for (const unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
      std::atomic<std::uint64_t> read{0};
      const CodecReader memory = MemoryReader(c.payload);
      const CodecReader counted = [&](std::uint64_t at, std::span<std::uint8_t> out) {
        read += out.size();
        memory(at, out);
      };
      Bytes restored;
      CollectSink sink(restored);
      CompressOptions options;
      options.threads = threads;
      const RestoreOutcome r =
          RestoreStream(c.payload.size(), counted, static_cast<std::int64_t>(c.data.size()), sink, options);
      ASSERT_EQ(r.code, kCodecOk);
      EXPECT_TRUE(restored == c.data);
      // The header and the check value are read once more on their own.
      EXPECT_EQ(read <= c.payload.size() + 6, c.once) << read << " bytes read of " << c.payload.size();
    }
  }
}

}  // namespace
}  // namespace velmora
