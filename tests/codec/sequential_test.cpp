// Inputs read once, front to back: CompressSequential makes CompressStream's stream of the same
// bytes, which python's zlib restores, at any thread count and however the reader splits its
// reads; past its limit it reads exactly one byte more and leaves the stream unfinished; a
// reader that throws stops it.  RestoreSequential's verdicts are checked against zlib's with
// every case of restore_verdict_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/codec/codec.h"
#include "tests/codec/collect_sink.h"
#include "core/codec/internal.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t kChunk = codec::kMaxChunk;              // the chunk size of long inputs
constexpr std::size_t kReadAhead = codec::kLargestChunkFrom;  // inputs shorter than this are compressed whole

enum class Kind { Text, Random, Zeros, Mixed };

Bytes Make(Kind kind, std::size_t n, std::uint32_t seed = 1) {
  static const char* const kWords[] = {"pipe ", "chunk ", "read ", "once ", "front ", "to ", "back, ", "\n"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const bool random = kind == Kind::Random || (kind == Kind::Mixed && out.size() / MiB % 3 == 0);
    const bool zero = kind == Kind::Zeros || (kind == Kind::Mixed && out.size() / MiB % 3 == 1);
    if (random) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    } else if (zero) {
      out.push_back(0);
    } else {
      for (const char* w = kWords[rng() % std::size(kWords)]; *w && out.size() < n; ++w) out.push_back(*w);
    }
  }
  return out;
}

// Hands out `data` in reads of changing lengths (one byte, odd sizes, all that is asked for),
// as a pipe does, and notes how much it gave and the most it was asked for at once.
class PipeReader {
 public:
  explicit PipeReader(const Bytes& data, std::uint32_t seed = 3) : data_(data), rng_(seed) {}
  std::size_t operator()(std::span<std::uint8_t> out) {
    static constexpr std::size_t kSteps[] = {1, 7, 4096, 65536 + 3, SIZE_MAX};
    const std::size_t step = kSteps[rng_() % std::size(kSteps)];
    const std::size_t n = std::min({out.size(), step, data_.size() - given_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(given_), n, out.begin());
    given_ += n;
    return n;
  }
  std::size_t given() const { return given_; }

 private:
  const Bytes& data_;
  std::mt19937 rng_;
  std::size_t given_ = 0;
};

struct Compressed {
  SequentialCompression outcome;
  Bytes payload;
  std::size_t given = 0;  // bytes the reader handed out
};

Compressed Sequential(const Bytes& in, unsigned threads, std::uint64_t limit = 0x7FFFFFFF) {
  PipeReader reader(in);
  Compressed c;
  CompressOptions options;
  options.threads = threads;
  c.outcome = CompressSequential(
      std::ref(reader), limit,
      [&](std::span<const std::uint8_t> b) { c.payload.insert(c.payload.end(), b.begin(), b.end()); }, options);
  c.given = reader.given();
  return c;
}

Bytes Positional(const Bytes& in) {
  CompressOptions options;
  options.threads = 2;
  const Buffer b = CompressPayload(in, options);
  return Bytes(b.data(), b.data() + b.size());
}

std::string TempDir() {
  char dir[] = "/tmp/sequential_test_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  return dir;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct SizeCase {
  const char* name;
  Kind kind;
  std::size_t size;
};

// Lengths on both sides of the read-ahead and of whole chunks after it, empty and tiny inputs,
// a dense run reaching the last chunk, and data mixing the three kinds.
const SizeCase kSizes[] = {
    {"empty", Kind::Text, 0},
    {"one byte", Kind::Random, 1},
    {"below the libdeflate path", Kind::Text, 4095},
    {"text, compressed whole", Kind::Text, 3 * MiB + 5},
    {"read-ahead less a byte", Kind::Random, kReadAhead - 1},
    {"exactly the read-ahead", Kind::Text, kReadAhead},
    {"read-ahead and a byte", Kind::Random, kReadAhead + 1},
    {"four chunks less a byte", Kind::Random, 4 * kChunk - 1},
    {"four chunks", Kind::Random, 4 * kChunk},
    {"four chunks and a byte", Kind::Text, 4 * kChunk + 1},
    {"six chunks and some", Kind::Random, 6 * kChunk + 1000},
    {"zeros to the end", Kind::Zeros, 5 * kChunk + 7},
    {"mixed", Kind::Mixed, 7 * kChunk - 3},
};

TEST(CompressSequential, MakesCompressStreamsBytesWhichPythonRestores) {
  const std::string dir = TempDir();
  std::string script = "import sys, zlib\nbad = 0\n";
  int index = 0;
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.name);
    const Bytes in = Make(c.kind, c.size, static_cast<std::uint32_t>(index + 1));
    const Compressed one = Sequential(in, 1);
    const Compressed four = Sequential(in, 4);
    EXPECT_FALSE(one.outcome.over_limit);
    EXPECT_EQ(one.outcome.input_size, in.size());
    EXPECT_EQ(one.outcome.payload_size, one.payload.size());
    EXPECT_EQ(one.given, in.size());
    EXPECT_TRUE(one.payload == four.payload) << "1 and 4 threads differ";
    EXPECT_TRUE(one.payload == Positional(in)) << "not CompressStream's stream";
    ASSERT_GE(one.payload.size(), 2u);
    EXPECT_EQ(one.payload[0], 0x78);
    EXPECT_EQ(one.payload[1], 0xDA);
    const std::string base = dir + "/" + std::to_string(index++);
    WriteFile(base + ".in", in);
    WriteFile(base + ".z", one.payload);
    script += "if zlib.decompress(open('" + base + ".z', 'rb').read()) != open('" + base +
              ".in', 'rb').read(): print('" + c.name + "'); bad = 1\n";
  }
  script += "sys.exit(bad)\n";
  WriteFile(dir + "/check.py", Bytes(script.begin(), script.end()));
  EXPECT_EQ(std::system((std::string(VELMORA_PYTHON3) + " " + dir + "/check.py").c_str()), 0);
  std::system(("rm -rf " + dir).c_str());
}

// Past the limit the reader is asked for exactly one byte more, never another, and the stream
// is left unfinished: zlib does not take it.  An input of exactly the limit is whole.
TEST(CompressSequential, ReadsOneBytePastItsLimitAndStops) {
  struct LimitCase {
    const char* name;
    std::size_t size;
    std::uint64_t limit;
  };
  const LimitCase cases[] = {
      {"nothing allowed", 1, 0},
      {"within the read-ahead", 5000, 1000},
      {"at the read-ahead", kReadAhead + 10, kReadAhead},
      {"in the middle of a chunk", 7 * kChunk, 5 * kChunk + 12345},
      {"at a chunk's end", 7 * kChunk, 5 * kChunk},
      {"a byte before a chunk's end", 7 * kChunk, 5 * kChunk - 1},
      {"exactly the limit", 5 * kChunk, 5 * kChunk},
      {"exactly a limit in the read-ahead", 5000, 5000},
  };
  for (const LimitCase& c : cases) {
    const Bytes in = Make(Kind::Random, c.size);
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      const Compressed got = Sequential(in, threads, c.limit);
      if (c.size > c.limit) {
        EXPECT_TRUE(got.outcome.over_limit);
        EXPECT_EQ(got.outcome.input_size, c.limit + 1);
        EXPECT_EQ(got.given, c.limit + 1);
        EXPECT_EQ(got.outcome.payload_size, got.payload.size());
        Bytes out(c.size);
        uLongf size = out.size();
        EXPECT_NE(uncompress(out.data(), &size, got.payload.data(), got.payload.size()), Z_OK);
      } else {
        EXPECT_FALSE(got.outcome.over_limit);
        EXPECT_EQ(got.outcome.input_size, c.size);
        EXPECT_TRUE(got.payload == Positional(in));
      }
    }
  }
}

struct ReaderFailed {};

// A reader that throws, in the read-ahead or among the chunks, stops the compression with its
// exception; the workers are joined, nothing hangs.  So does a progress callback that throws.
TEST(CompressSequential, AReaderThatThrowsStopsIt) {
  const Bytes in = Make(Kind::Random, 9 * kChunk);
  for (const std::size_t fail_at : {std::size_t{0}, MiB, kReadAhead + 1, 6 * kChunk + 5}) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(fail_at) + " bytes, " + std::to_string(threads) + " threads");
      PipeReader pipe(in);
      std::size_t writes_after_failure = 0;
      bool failed = false;
      const SequentialReader reader = [&](std::span<std::uint8_t> out) {
        if (pipe.given() >= fail_at) {
          failed = true;
          throw ReaderFailed();
        }
        return pipe(out.first(std::min(out.size(), fail_at - pipe.given())));
      };
      CompressOptions options;
      options.threads = threads;
      EXPECT_THROW(
          CompressSequential(
              reader, UINT64_MAX, [&](std::span<const std::uint8_t>) { writes_after_failure += failed; }, options),
          ReaderFailed);
      EXPECT_EQ(writes_after_failure, 0u);
    }
  }
  CompressOptions options;
  options.threads = 4;
  int calls = 0;
  options.progress = [&](std::uint64_t, std::uint64_t total) {
    EXPECT_EQ(total, 0u);  // the length is not known
    if (++calls == 3) throw ReaderFailed();
  };
  PipeReader pipe(in);
  EXPECT_THROW(CompressSequential(
                   std::ref(pipe), UINT64_MAX, [](std::span<const std::uint8_t>) {}, options),
               ReaderFailed);
  EXPECT_EQ(calls, 3);
}

// What only a restore read in order meets: a negative recorded size (refused before anything
// is read, as RestorePayload refuses it), an empty payload, and bytes after the stream read to
// the end of the input to count them.
TEST(RestoreSequential, RefusesWhatRestorePayloadRefusesAndCountsTrailingBytes) {
  const Bytes in = Make(Kind::Text, 3 * kChunk + 99);
  Bytes payload = Positional(in);
  const Bytes noise = Make(Kind::Random, 2 * MiB + 1, 9);
  struct Case {
    const char* name;
    Bytes payload;
    std::int64_t recorded;
  };
  Bytes with_noise = payload;
  with_noise.insert(with_noise.end(), noise.begin(), noise.end());
  const Case cases[] = {
      {"a negative size with a room", payload, -1},
      {"a size no data fits", payload, -13},
      {"empty payload", {}, 0},
      {"empty payload, a size", {}, 5},
      {"sound", payload, static_cast<std::int64_t>(in.size())},
      {"two megabytes after the stream", with_noise, static_cast<std::int64_t>(in.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RestoreResult want = RestorePayload(c.payload, c.recorded);
    PipeReader pipe(c.payload);
    Bytes restored;
    CollectSink sink(restored);
    const RestoreOutcome got = RestoreSequential(std::ref(pipe), c.recorded, sink);
    EXPECT_EQ(got.code, want.code);
    if (want.code == kCodecOk) {
      EXPECT_TRUE(restored == want.data);
      EXPECT_EQ(got.trailing_bytes, want.trailing_bytes);
      EXPECT_EQ(pipe.given(), c.payload.size());
    }
    if (RestoreRoom(c.recorded) < 0) {
      EXPECT_EQ(pipe.given(), 0u);
    }
  }
}

}  // namespace
}  // namespace velmora
