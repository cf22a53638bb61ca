// The codec: round trips across chunk boundaries, the same bytes for any thread count, other
// zlib readers both ways, the check before a source is deleted, progress and cancelling.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/codec.h"
#include "core/codec/level.h"
#include "tests/codec/sparse_records.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t MiB = std::size_t{1} << 20;

enum class Kind { Text, Random, Run };

// Deterministic fixtures: word salad (compresses about 3:1), random bytes (does not compress,
// so libdeflate stores it) and one byte repeated.
Bytes Make(Kind kind, std::size_t n, std::uint32_t seed = 1) {
  static const char* const kWords[] = {"the ",      "chunk ", "of ",    "deflate ", "stream ", "and ", "zlib ",
                                       "restores ", "every ", "byte, ", "level ",   "nine. ",  "\n"};
  Bytes out;
  out.reserve(n);
  std::uint32_t x = seed * 2654435761u + 12345;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  while (out.size() < n) {
    switch (kind) {
      case Kind::Text:
        for (const char* w = kWords[(next() >> 16) % std::size(kWords)]; *w && out.size() < n; ++w) out.push_back(*w);
        break;
      case Kind::Random: out.push_back(static_cast<std::uint8_t>(next() >> 24)); break;
      case Kind::Run: out.push_back('z'); break;
    }
  }
  return out;
}

Buffer Compress(const Bytes& in, unsigned threads = 2) {
  CompressOptions options;
  options.threads = threads;
  return CompressPayload(in, options);
}

// zlib's own one-call restore.
bool ZlibRestores(const Buffer& payload, const Bytes& expected) {
  Bytes out(expected.size() + 1);
  uLongf size = out.size();
  const int rc = uncompress(out.data(), &size, payload.data(), payload.size());
  out.resize(size);
  return rc == Z_OK && out == expected;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- Round trips ----------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  Kind kind;
  std::size_t size;
};

class RoundTrip : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RoundTrip, RestoresWithUsZlibAndTheCheck) {
  const Bytes in = Make(GetParam().kind, GetParam().size);
  const Buffer payload = Compress(in);
  ASSERT_GE(payload.size(), 6u);
  EXPECT_EQ(payload.data()[0], 0x78);
  EXPECT_EQ(payload.data()[1], 0xDA);

  for (const unsigned threads : {1u, 2u}) {
    CompressOptions options;
    options.threads = threads;
    const RestoreResult back = RestorePayload(payload.span(), static_cast<std::int64_t>(in.size()), options);
    ASSERT_EQ(back.code, kCodecOk) << threads;
    EXPECT_EQ(back.trailing_bytes, 0u);
    EXPECT_TRUE(back.data == in) << threads;
  }
  EXPECT_TRUE(ZlibRestores(payload, in));
}

// One chunk is 1 MiB for inputs up to 4 MiB; 6 MiB is cut into chunks of 1536 KiB, and from
// 8 MiB on chunks are 2 MiB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTrip,
    ::testing::Values(SizeCase{"Empty", Kind::Text, 0}, SizeCase{"OneByte", Kind::Random, 1},
                      SizeCase{"BelowLibdeflatePath", Kind::Text, 4095}, SizeCase{"LibdeflatePath", Kind::Text, 4096},
                      SizeCase{"JustBelowOneChunk", Kind::Random, MiB - 1}, SizeCase{"OneChunk", Kind::Random, MiB},
                      SizeCase{"OneChunkAndAByte", Kind::Text, MiB + 1}, SizeCase{"TwoChunks", Kind::Random, 2 * MiB},
                      SizeCase{"TwoChunksAndAByte", Kind::Random, 2 * MiB + 1},
                      SizeCase{"TwoChunksAndMoreText", Kind::Text, 2 * MiB + 100},
                      SizeCase{"ThreeChunksLessAByte", Kind::Random, 3 * MiB - 1},
                      SizeCase{"RunOfOneByte", Kind::Run, 9 * MiB + 7},
                      SizeCase{"IncompressibleFourChunks", Kind::Random, 4 * MiB}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkSize, DependsOnTheSizeAndSplitsLargeInputs) {
  EXPECT_EQ(ChunkSizeFor(1000), 1000u);
  EXPECT_EQ(ChunkSizeFor(MiB + 1), MiB);
  EXPECT_EQ(ChunkSizeFor(6 * MiB), 1536u << 10);
  EXPECT_EQ(ChunkSizeFor(std::size_t{1} << 30), 2 * MiB);
}

// Bit offsets (0-7) at which the empty stored blocks of `payload` start; also checks, by the
// walk, that zlib reads the whole stream.
std::vector<unsigned> SealOffsets(const Buffer& payload, std::size_t restored_size) {
  std::vector<unsigned> offsets;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return offsets;
  Bytes out(restored_size + 1);
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::uint64_t last_boundary = 0;
  uLong last_out = 0;
  int rc;
  while ((rc = inflate(&z, Z_BLOCK)) == Z_OK) {
    if (!(z.data_type & 128)) continue;
    const std::uint64_t bit = std::uint64_t{z.total_in} * 8 - (z.data_type & 7);
    const std::uint8_t* end = payload.data() + z.total_in;
    // An empty stored block: no output, 3 header bits and padding, then 00 00 FF FF.
    if (bit % 8 == 0 && z.total_out == last_out && bit - last_boundary >= 35 && bit - last_boundary <= 42 &&
        end[-4] == 0 && end[-3] == 0 && end[-2] == 0xFF && end[-1] == 0xFF) {
      offsets.push_back(static_cast<unsigned>(last_boundary % 8));
    }
    last_boundary = bit;
    last_out = z.total_out;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) offsets.clear();
  return offsets;
}

// A chunk's final block can end at any bit of a byte; when it ends in the last two bits the
// empty stored block's header runs into the next byte.  The chunks of these inputs (random
// bytes, a run, and text tails of different lengths; 1 MiB chunks) end at all eight offsets
// between them.
TEST(Joining, ChunksEndingAtEveryBitOffsetJoinIntoOneStream) {
  std::set<unsigned> offsets;
  for (std::uint32_t step = 1; step <= 6; ++step) {
    Bytes in;
    for (std::uint32_t i = 0; i < 4; ++i) {
      const Bytes chunk = Join({Make(Kind::Random, MiB / 2, step), Make(Kind::Run, MiB / 2 - 64 - step * i),
                                Make(Kind::Text, 64 + step * i, i + 2)});
      in.insert(in.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(ChunkSizeFor(in.size()), MiB);
    const Buffer payload = Compress(in);
    EXPECT_TRUE(ZlibRestores(payload, in)) << step;
    EXPECT_TRUE(RestorePayload(payload.span(), static_cast<std::int64_t>(in.size())).data == in) << step;
    const auto seen = SealOffsets(payload, in.size());
    EXPECT_EQ(seen.size(), 3u) << step;  // four chunks, three seals
    offsets.insert(seen.begin(), seen.end());
  }
  EXPECT_EQ(offsets.size(), 8u) << "the fixtures no longer reach every bit offset";
}

// --- Reproducible output --------------------------------------------------------------------

TEST(Threads, GiveTheSameBytesForAnyCount) {
  const Bytes in = Join({Make(Kind::Text, MiB / 2), Make(Kind::Random, 2 * MiB), Make(Kind::Run, MiB + 5)});
  const Buffer one = Compress(in, 1);
  for (const unsigned threads : {2u, 3u, 0u}) {
    const Buffer other = Compress(in, threads);
    EXPECT_TRUE(std::equal(one.span().begin(), one.span().end(), other.span().begin(), other.span().end()))
        << threads << " threads";
  }
}

// --- Other readers ----------------------------------------------------------------------------

TEST(OtherReaders, OursRestoresZlibsOwnStreams) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, 3 * MiB / 2}) {
    const Bytes in = Make(Kind::Text, n, 7);
    Bytes z(compressBound(in.size()));
    uLongf size = z.size();
    ASSERT_EQ(compress2(z.data(), &size, in.data(), in.size(), 9), Z_OK);
    z.resize(size);
    // zlib's stream of a large input has no chunk seals: it is streamed instead.
    const RestoreResult back = RestorePayload(z, static_cast<std::int64_t>(in.size()));
    ASSERT_EQ(back.code, kCodecOk) << n;
    EXPECT_TRUE(back.data == in) << n;
  }
}

TEST(OtherReaders, PythonRestoresAMultiChunkPayload) {
  const Bytes in = Join({Make(Kind::Text, MiB / 2), Make(Kind::Random, 2 * MiB)});
  const Buffer payload = Compress(in);
  char dir[] = "/tmp/codec_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string zpath = std::string(dir) + "/payload", rpath = std::string(dir) + "/restored";
  {
    std::ofstream f(zpath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  }
  const std::string command = std::string(VELMORA_PYTHON3) +
                              " -c \"import sys, zlib; open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], "
                              "'rb').read()))\" " +
                              zpath + " " + rpath;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream f(rpath, std::ios::binary);
  const Bytes back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(back == in);
  std::remove(zpath.c_str());
  std::remove(rpath.c_str());
  rmdir(dir);
}

// --- Damage ---------------------------------------------------------------------------------

struct Damage {
  const char* name;
  std::function<void(Bytes& payload)> apply;
};

class Damaged : public ::testing::TestWithParam<Damage> {};

// Three chunks of random bytes, so that the middle of the payload is the middle chunk and the
// pieces are found by their seals: damage must be told whichever way the payload is restored.
TEST_P(Damaged, IsRefusedAsDamaged) {
  const Bytes original = Make(Kind::Random, 3 * MiB, 3);
  const Buffer made = Compress(original);
  Bytes payload(made.data(), made.data() + made.size());
  GetParam().apply(payload);
  for (const unsigned threads : {1u, 2u}) {
    CompressOptions options;
    options.threads = threads;
    const RestoreResult r = RestorePayload(payload, static_cast<std::int64_t>(original.size()), options);
    EXPECT_EQ(r.code, kCodecDataError) << threads << " threads";
    EXPECT_TRUE(r.data.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Damaged,
    ::testing::Values(Damage{"MiddleChunkByte",
                             [](Bytes& p) { p[p.size() / 2] ^= 0x10; }},  // stored data: only the Adler-32 tells
                      Damage{"MiddleChunkFinalBitSet",                    // the seal after chunk 0 made final again
                             [](Bytes& p) {
                               for (std::size_t i = 2; i + 4 <= p.size(); ++i) {
                                 if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0xFF && p[i + 3] == 0xFF) {
                                   p[i - 1] |= 0x01;  // stored blocks of random data: the header bit sits here
                                   return;
                                 }
                               }
                             }},
                      Damage{"Header", [](Bytes& p) { p[1] ^= 0x01; }},
                      Damage{"Adler32", [](Bytes& p) { p.back() ^= 0x01; }},
                      Damage{"CutShort", [](Bytes& p) { p.resize(p.size() - 5); }},
                      Damage{"CutInTheMiddle", [](Bytes& p) { p.resize(p.size() / 2); }},
                      Damage{"Empty", [](Bytes& p) { p.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Incompressible input that holds the seal's four bytes: libdeflate stores them, so the payload
// holds more 00 00 FF FF than seals; it must still restore (through zlib alone from the first
// piece such bytes cut short).
TEST(PiecesNotFound, APayloadWhoseDataLooksLikeSealsStillRestores) {
  Bytes in = Make(Kind::Random, 2 * MiB + 100, 5);
  for (std::size_t i = 1000; i + 4 < in.size(); i += 300000) {
    in[i] = 0;
    in[i + 1] = 0;
    in[i + 2] = 0xFF;
    in[i + 3] = 0xFF;
  }
  const Buffer payload = Compress(in);
  EXPECT_TRUE(ZlibRestores(payload, in));
  EXPECT_TRUE(RestorePayload(payload.span(), static_cast<std::int64_t>(in.size())).data == in);
}

// --- The size rule: never more than zlib's level 9 and 0.05% of the input, nor 1% over zlib's --

// Log lines: a few fixed messages with changing times, numbers and addresses; the kind of data
// on which a faster libdeflate level still beats zlib's level 9.
Bytes LogLines(std::size_t n, std::uint32_t seed) {
  static const char* const kMessages[] = {"Accepted publickey for alice", "Failed password for root",
                                          "Connection closed by", "Disconnected from user bob"};
  std::mt19937 engine(seed);
  const auto rng = [&] { return static_cast<unsigned>(engine()); };
  Bytes out;
  char line[160];
  while (out.size() < n) {
    // Drawn in turn (the order of a call's arguments is the compiler's), so that every build
    // makes the same lines.
    unsigned v[12];
    for (unsigned& x : v) x = rng();
    const int len = std::snprintf(
        line, sizeof line, "2026-12-%02u %02u:%02u:%02u.%03u host%02u sshd[%u]: %s from 10.%u.%u.%u port %u\n",
        v[0] % 28 + 1, v[1] % 24, v[2] % 60, v[3] % 60, v[4] % 1000, v[5] % 12, v[6] % 90000 + 1000,
        kMessages[v[7] % std::size(kMessages)], v[8] % 256, v[9] % 256, v[10] % 256, v[11] % 64511 + 1024);
    out.insert(out.end(), line, line + len);
  }
  out.resize(n);
  return out;
}

// `unit` over and over, cut at `n` bytes.
Bytes Repeated(const Bytes& unit, std::size_t n) {
  Bytes out;
  while (out.size() < n) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(n);
  return out;
}

// Word salad with its letters turned into control characters: to the codecs the same data
// (a byte-for-byte mapping changes no match), but binary, not text, to the level choice.
Bytes BinarySalad(std::size_t n, std::uint32_t seed = 1) {
  Bytes out = Make(Kind::Text, n, seed);
  for (std::uint8_t& b : out) b ^= 0x60;
  return out;
}

// Log lines, or else word salad.
Bytes Text(bool salad, std::size_t n, std::uint32_t seed) {
  return salad ? Make(Kind::Text, n, seed + 1) : LogLines(n, seed);
}

// `length` bytes of text at the start of every 64 KiB of 6 MiB of zeros.
Bytes TextEvery64KiB(std::size_t length, bool salad) {
  Bytes out(6 * MiB, 0);
  for (std::size_t at = 0; at + length <= out.size(); at += 64 << 10) {
    const Bytes text = Text(salad, length, static_cast<std::uint32_t>(at >> 16));
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

// 6 MiB of text in four chunks, the last three each starting with 128 KiB of zeros.
Bytes ZerosAtEachChunkStart(bool salad) {
  const std::size_t chunk = ChunkSizeFor(6 * MiB);
  Bytes out = Text(salad, chunk, 1);
  for (std::uint32_t i = 2; i < 5; ++i) out = Join({out, Bytes(128 << 10, 0), Text(salad, chunk - (128 << 10), i)});
  return out;
}

// Every kind of data, alone and mixed, at whatever level each chunk chose and with dense chunks
// deflated by zlib one by one: within the rule (zlib's level 9 on the whole input, plus 0.05% of
// the input; crafted data excepted) and the ceiling (zlib's plus 1% of it, which binds on dense
// data, where 0.05% of the input is a large part of the payload, and on crafted data), restored
// by zlib and by us, and the same bytes for one thread and two.  Word salad is the kind on which libdeflate falls furthest behind zlib;
// log lines and word salad in turn make neighbouring chunks choose differently.
TEST(SizeRule, HoldsForEveryKindOfDataAndAnyThreadCount) {
  struct Case {
    const char* name;
    Bytes in;
    bool crafted = false;  // made to fool the level choice: held to the ceiling only
  };
  const Case cases[] = {
      {"word salad", Make(Kind::Text, 5 * MiB + 11)},
      {"log lines", LogLines(6 * MiB, 3)},
      {"zeros", Bytes(6 * MiB + 3, 0)},
      {"sparse records", SparseRecords(6 * MiB)},
      {"random", Make(Kind::Random, 3 * MiB)},
      {"mixed", Join({Make(Kind::Random, 2 * MiB), Bytes(4 * MiB, 0), LogLines(2 * MiB, 4), SparseRecords(2 * MiB),
                      Make(Kind::Text, 3 * MiB), Bytes(MiB, 7)})},
      {"log lines, then word salad", Join({LogLines(4 * MiB, 5), Make(Kind::Text, 4 * MiB, 6)})},
      {"one byte repeated", Make(Kind::Run, 5 * MiB + 5)},
      // Short and so dense that a chunk boundary's block header and seal weigh over 1% of the
      // payload.
      {"zeros, 3 MiB", Bytes(3 * MiB, 0)},
      // 20 KB repeated: a chunk that starts without the 32 KiB before it spends a whole copy.
      {"a block repeated, a short last chunk", Repeated(Make(Kind::Random, 20000, 8), MiB + 200000)},
      // 300 KB of log lines and 300 KB of word salad in turn: windows that meet only the lines
      // take a fast level for a chunk that is half salad (with windows at the same places in
      // every chunk this came out 2% over zlib's).
      {"log lines and word salad in turn, 300 KB each",
       [] {
         Bytes out;
         for (std::uint32_t i = 0; i < 20; ++i) out = Join({out, LogLines(300000, i), Make(Kind::Text, 300000, i)});
         return out;
       }(),
       true},
      {"16-byte records 30000 bytes apart", SparseRecords(3 * MiB, 30000, 16)},
      // After a first chunk of text, each chunk starts with zeros and goes on with text: dense
      // where it starts, not as a whole (zlib's, once up to 4.9% over its own level 9).
      {"zeros at each chunk's start, then log lines", ZerosAtEachChunkStart(false)},
      {"zeros at each chunk's start, then word salad", ZerosAtEachChunkStart(true)},
      // Text every 64 KiB of zeros, too far apart to match each other: 2 KB of log lines (dense:
      // zlib's, once 2.4% over its own level 9 with lazy matches given up), 6000 bytes of word
      // salad (not dense: libdeflate's, 1.03% over zlib's level 9).
      {"log lines, 2 KB every 64 KiB of zeros", TextEvery64KiB(2000, false)},
      {"word salad, 6000 bytes every 64 KiB of zeros", TextEvery64KiB(6000, true)},
      {"binary word salad", BinarySalad(5 * MiB + 7)},
      // Too short to sample: libdeflate's level 8 alone came out 5% over zlib's level 9.
      {"word salad, 100 KB", Make(Kind::Text, 100000, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uLongf zsize = compressBound(c.in.size());
    Bytes z(zsize);
    ASSERT_EQ(compress2(z.data(), &zsize, c.in.data(), c.in.size(), 9), Z_OK);
    const Buffer payload = Compress(c.in);
    if (!c.crafted) {
      EXPECT_LE(payload.size(), zsize + c.in.size() * 5 / 10000) << "zlib level 9: " << zsize;
    }
    EXPECT_LE(payload.size(), zsize + zsize / 100) << "zlib level 9: " << zsize;
    EXPECT_TRUE(ZlibRestores(payload, c.in));
    const Buffer one = Compress(c.in, 1);
    EXPECT_TRUE(std::equal(one.span().begin(), one.span().end(), payload.span().begin(), payload.span().end()));
    EXPECT_TRUE(RestorePayload(payload.span(), static_cast<std::int64_t>(c.in.size())).data == c.in);
  }
}

// The level is chosen from four small windows of the chunk, each at one of sixteen places spread
// from its start to its end (and, where level 8 only just fails, four larger ones at such places),
// and from its start after the history before it, and from nothing else: a chunk whose other bytes
// cannot be read is chosen for all the same.  Log lines get a faster level than the safe one; a
// chunk too short to sample gets the safe one, unless it loses more than that level's allowance
// for starting without its history, when zlib deflates it with it.
TEST(SizeRule, TheLevelComesFromFourSmallWindowsOfTheChunkAndItsHistory) {
  constexpr std::size_t kWindow = std::size_t{32} << 10;
  constexpr std::size_t kPage = 4096;
  const std::size_t size = 2 * MiB;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* chunk = static_cast<std::uint8_t*>(map);
  const Bytes log = LogLines(size + kWindow, 9);
  const Bytes history(log.begin(), log.begin() + kWindow);
  std::memcpy(chunk, log.data() + kWindow, size);
  // Only the places a window can take stay readable (each rounded out to whole pages).
  std::size_t readable_to = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    const std::size_t start = (size - kWindow) * k / 15;
    const std::size_t from = start / kPage * kPage;
    if (from > readable_to) {
      ASSERT_EQ(mprotect(chunk + readable_to, from - readable_to, PROT_NONE), 0);
    }
    readable_to = (start + kWindow + kPage - 1) / kPage * kPage;
  }
  codec::LevelKit kit;
  EXPECT_LT(codec::ChooseLevel({chunk, size}, history, kit), codec::kSafeLevel);
  munmap(map, size);
  EXPECT_EQ(codec::ChooseLevel({log.data(), 4 * kWindow - 1}, {}, kit), codec::kSafeLevel);
  // A short chunk that repeats its history: without it, it costs nearly its own size.
  const Bytes text = Make(Kind::Text, kWindow, 4);
  EXPECT_EQ(codec::ChooseLevel(text, text, kit), codec::kZlibLevelNine);
}

// Where level 8 falls behind zlib's level 9, binary data takes libdeflate's near-optimal parser,
// which is faster than zlib there, and text zlib itself, which is faster on text; a chunk that
// repeats its history (random bytes, 20000 over and over) stays with zlib, which is given that
// history.
TEST(SizeRule, WhereLevelEightFallsBehindBinaryDataTakesTheNearOptimalParserAndTextZlib) {
  codec::LevelKit kit;
  EXPECT_EQ(codec::ChooseLevel(Make(Kind::Text, 2 * MiB, 3), {}, kit), codec::kZlibLevelNine);
  EXPECT_EQ(codec::ChooseLevel(BinarySalad(2 * MiB, 3), {}, kit), codec::kOptimalLevel);
  const Bytes block = Make(Kind::Random, 20000, 5);
  const Bytes repeated = Repeated(block, 2 * MiB);
  const Bytes before = Repeated(block, 2 * block.size());  // ends where the chunk's first copy starts
  const Bytes history(before.end() - (std::size_t{32} << 10), before.end());
  EXPECT_EQ(codec::ChooseLevel(repeated, history, kit), codec::kZlibLevelNine);
}

// --- Restore ---------------------------------------------------------------------------------

TEST(Restore, TakesAnyLengthWithinTheRecordedSizesRoomAndReportsDamageAndTrailingBytes) {
  const Bytes in = Make(Kind::Text, 50000);
  const Buffer made = Compress(in);
  const Bytes payload(made.data(), made.data() + made.size());
  struct Case {
    const char* name;
    Bytes payload;
    std::int64_t recorded;
    int code;
    std::uint64_t trailing;
  };
  Bytes cut(payload.begin(), payload.end() - 1);
  Bytes damaged = payload;
  damaged[damaged.size() - 2] ^= 0x01;  // the Adler-32
  Bytes trailing = payload;
  trailing.insert(trailing.end(), {1, 2, 3});
  const auto n = static_cast<std::int64_t>(in.size());
  // The smallest recorded size whose room (s + s * 0.01 + 12) holds the data.
  std::int64_t fits = n;
  while (RestoreRoom(fits - 1) >= n) --fits;
  const Case cases[] = {
      {"recorded size", payload, n, kCodecOk, 0},
      {"recorded size half the data", payload, n / 2, kCodecBufferError, 0},
      {"recorded size a byte short", payload, n - 1, kCodecOk, 0},
      {"recorded size a byte over", payload, n + 1, kCodecOk, 0},
      {"recorded size 10% over", payload, n + n / 10, kCodecOk, 0},
      {"the smallest room that holds it", payload, fits, kCodecOk, 0},
      {"a room a byte too small", payload, fits - 1, kCodecBufferError, 0},
      {"forged size", payload, std::int64_t{2147483647}, kCodecOk, 0},  // nothing reserved for it
      {"a size no data fits", payload, -13, kCodecBufferError, 0},
      {"cut", cut, n, kCodecDataError, 0},
      {"damaged", damaged, n, kCodecDataError, 0},
      {"trailing bytes", trailing, n, kCodecOk, 3},
  };
  for (const Case& c : cases) {
    const RestoreResult r = RestorePayload(c.payload, c.recorded);
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.code == kCodecOk) {
      EXPECT_EQ(r.trailing_bytes, c.trailing) << c.name;
      EXPECT_TRUE(r.data == in) << c.name;
    }
  }
}

TEST(Restore, TheRoomFollowsTheFormatsRounding) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 13}, {50, 62}, {150, 164}, {1000, 1022},
                                                         {0, 12}, {-12, 0}, {-13, -1}};
  for (const auto& [size, room] : cases) EXPECT_EQ(RestoreRoom(size), room) << size;
}

// A multi-chunk stream from another program restores through zlib with the same verdicts.
TEST(Restore, StreamedPayloadsKeepTheVerdicts) {
  const Bytes in = Make(Kind::Text, 6 * MiB, 9);
  uLongf size = compressBound(in.size());
  Bytes z(size);
  ASSERT_EQ(compress2(z.data(), &size, in.data(), in.size(), 9), Z_OK);
  z.resize(size);
  const auto n = static_cast<std::int64_t>(in.size());
  EXPECT_EQ(RestorePayload(z, n / 2).code, kCodecBufferError);
  EXPECT_EQ(RestorePayload(z, n + 1).code, kCodecOk);
  EXPECT_EQ(RestorePayload(Bytes(z.begin(), z.end() - 1), n).code, kCodecDataError);
  Bytes trailing = z;
  trailing.push_back(0);
  const RestoreResult r = RestorePayload(trailing, n);
  EXPECT_EQ(r.code, kCodecOk);
  EXPECT_EQ(r.trailing_bytes, 1u);
  EXPECT_TRUE(r.data == in);
}

// --- Progress and cancelling -------------------------------------------------------------------

struct Cancelled {};

TEST(Progress, ComesOnTheCallingThreadInOrderAndReachesTheEnd) {
  const Bytes in = Join({Make(Kind::Random, 3 * MiB), Make(Kind::Text, 3)});
  const auto caller = std::this_thread::get_id();
  for (const unsigned threads : {1u, 2u}) {
    std::vector<std::uint64_t> seen;
    CompressOptions options;
    options.threads = threads;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(total, in.size());
      seen.push_back(done);
    };
    const Buffer payload = CompressPayload(in, options);
    EXPECT_EQ(seen.size(), 4u);  // one call per chunk
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), in.size());
    seen.clear();
    std::uint64_t last_total = 0;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_LE(done, total);
      seen.push_back(done);
      last_total = total;
    };
    EXPECT_TRUE(RestorePayload(payload.span(), static_cast<std::int64_t>(in.size()), options).data == in);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), last_total);
  }
}

// Cancelling stops the workers and leaves with the callback's exception; nothing hangs.
TEST(Progress, AnExceptionFromProgressStopsTheWork) {
  const Bytes in = Make(Kind::Random, 4 * MiB);
  const Buffer payload = Compress(in);
  for (const unsigned threads : {1u, 2u, 4u}) {
    int calls = 0;
    CompressOptions options;
    options.threads = threads;
    options.progress = [&](std::uint64_t, std::uint64_t) {
      if (++calls == 2) throw Cancelled();
    };
    EXPECT_THROW(CompressPayload(in, options), Cancelled) << threads;
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_THROW(RestorePayload(payload.span(), static_cast<std::int64_t>(in.size()), options), Cancelled) << threads;
    EXPECT_EQ(calls, 2);
  }
}

}  // namespace
}  // namespace velmora
