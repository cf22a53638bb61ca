// CompressFile and DecompressFile as a caller sees them: files on disk, reports, refusals,
// and that nothing is lost when something goes wrong.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "core/codec/codec.h"
#include "core/errors.h"
#include "core/operations.h"
#include "scratch.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using messages::CodecFailureMessage;
using messages::CompressionReport;
using messages::DecompressionReport;
using messages::MessageKind;
using testing::RecordingUi;
using testing::Scratch;
using testing::TextBytes;

std::string ZlibRestore(const std::string& payload, std::size_t size) {
  std::string out(size + 1, '\0');
  uLongf n = out.size();
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(payload.data()),
                            payload.size());
  EXPECT_EQ(rc, Z_OK);
  out.resize(n);
  return out;
}

std::string ZlibCompress(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9),
      Z_OK);
  out.resize(n);
  return out;
}

std::string Container(const std::string& extension, std::int32_t size, const std::string& payload) {
  const HeaderBytes h = EncodeHeader(MakeHeader(extension, size));
  return std::string(h.begin(), h.end()) + payload;
}

class OperationsTest : public ::testing::Test {
 protected:
  Scratch scratch;
  RecordingUi ui;
  CompressionUtility core{ui};
};

TEST_F(OperationsTest, CompressWritesHeaderAndZlibPayloadThenDeletesTheSource) {
  const std::string data = TextBytes(300);
  const std::string source = scratch.Write("report.txt", data);
  ASSERT_TRUE(core.CompressFile(source, true, true));

  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(core.OutputPath, scratch.path("report.qzf"));
  const std::string container = Scratch::Read(core.OutputPath);
  EXPECT_EQ(container.substr(0, 11), std::string("KRVMtxt\x2C\x01\x00\x00", 11));
  EXPECT_EQ(container.substr(11, 2), "\x78\xDA");
  EXPECT_EQ(ZlibRestore(container.substr(11), 300), data);
  EXPECT_EQ(core.SourceSize, 300);
  EXPECT_EQ(core.ResultSize, static_cast<std::int64_t>(container.size() - 11));

  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].kind, MessageKind::Report);
  EXPECT_EQ(ui.messages[0].path, source);
  EXPECT_EQ(ui.messages[0].text, CompressionReport(300, core.ResultSize));
}

TEST_F(OperationsTest, OneByteGivesNineBytesOfPayloadAndItsReports) {
  const std::string source = scratch.Write("one.bin", "A");
  ASSERT_TRUE(core.CompressFile(source, true, true));
  EXPECT_EQ(fs::file_size(scratch.path("one.qzf")), 20u);
  EXPECT_EQ(ui.messages.back().text, "File compressed from 1 bytes to 9 bytes.  Ratio: -800%");

  ASSERT_TRUE(core.DecompressFile(scratch.path("one.qzf"), true, true));
  EXPECT_EQ(Scratch::Read(source), "A");
  EXPECT_FALSE(fs::exists(scratch.path("one.qzf")));
  EXPECT_EQ(ui.messages.back().text, "File decompressed from 9 bytes to its original size of 1 bytes.");
}

TEST_F(OperationsTest, NamesComeBackExactlyThroughARoundTrip) {
  const char* names[] = {"report.txt",
                         "archive.gz",
                         "README",
                         "notes",
                         "a.b.c",
                         "x.qzf",
                         "photo.jpeg",
                         "budget.xlsx",
                         ".bashrc",
                         "x.\xE6\x97\xA5\xE6\x9C\xAC",
                         "file.",
                         "...",
                         " ",
                         "y.t:t",
                         "x.a\\b",
                         "a.txt.txt",
                         "x.jpeg.jpe",
                         "trailing. ",
                         "caf\xC3\xA9.\xC3\xA9t\xC3\xA9"};
  std::size_t files = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ++files;
    const std::string data = TextBytes(5000) + name;
    const std::string source = scratch.Write(name, data);
    ASSERT_TRUE(core.CompressFile(source, true, true));
    EXPECT_EQ(ui.messages.back().text.find('\n'), std::string::npos) << "no note about the name expected";
    ASSERT_TRUE(core.DecompressFile(core.OutputPath, true, false));
    EXPECT_EQ(core.OutputPath, source);
    EXPECT_EQ(Scratch::Read(source), data);
    EXPECT_EQ(scratch.Snapshot().size(), files) << "only the restored files remain";
  }
  EXPECT_TRUE(ui.questions.empty());
}

// Sources in one folder whose names compete for one container, compressed one after the other in
// any order, with and without -f, then every container restored in an empty folder: the same
// files come back with the same bytes.
TEST_F(OperationsTest, CompetingNamesAllCompressAndComeBack) {
  const std::vector<std::string> stems = {"report", "cv", "a", ".x", "README"};
  const std::vector<std::string> extensions = {"",    ".txt", ".TXT", ".Txt", ".doc",     ".docx", ".pdf",
                                               ".gz", ".g",   ".qzf", ".",    ".txt.txt", ".jpeg", ".jpe"};
  std::mt19937 random(16);
  for (int round = 0; round < 150; ++round) {
    // A handful of names sharing a stem or two, in a random order.
    std::vector<std::string> names;
    const std::string stem = stems[random() % stems.size()];
    const std::string other = stems[random() % stems.size()];
    for (std::size_t n = 2 + random() % 6; names.size() < n;) {
      std::string name = (random() % 4 ? stem : other) + extensions[random() % extensions.size()];
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    const bool force = random() % 2;
    SCOPED_TRACE(::testing::PrintToString(names) + (force ? " with -f" : ""));
    Scratch folder;
    Scratch restored;
    RecordingUi quiet;
    CompressionUtility utility{quiet};
    utility.Force = force;
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) expected[name] = "only copy of " + name;
    for (const auto& [name, bytes] : expected) folder.Write(name, bytes);
    for (const std::string& name : names) {
      // A plain file named like a container is compressed only with -f; it stays as it is.
      if (utility.CompressFile(folder.path(name), true, false)) continue;
      ASSERT_FALSE(force) << name << ": " << (quiet.messages.empty() ? "" : quiet.messages.back().text);
      ASSERT_EQ(Scratch::Read(folder.path(name)), expected[name]);
      fs::rename(folder.path(name), restored.path(name));
      expected.erase(name);
    }
    for (const auto& [name, bytes] : folder.Snapshot()) fs::rename(folder.path(name), restored.path(name));
    std::vector<std::string> containers;
    for (const auto& [name, bytes] : restored.Snapshot()) {
      if (bytes.starts_with("KRVM")) containers.push_back(name);
    }
    for (const std::string& name : containers) {
      ASSERT_TRUE(utility.DecompressFile(restored.path(name), true, false)) << name;
    }
    for (const auto& [name, bytes] : expected) EXPECT_EQ(Scratch::Read(restored.path(name)), bytes) << name;
    EXPECT_EQ(restored.Snapshot().size(), names.size());
  }
}

TEST_F(OperationsTest, ANameThatCannotTakeTheSuffixIsRefusedBeforeAnythingIsWritten) {
  const std::string name = std::string(250, 'n') + ".jpeg";  // 255 bytes: no room for ".qzf"
  const std::string source = scratch.Write(name, "bytes");
  const auto before = scratch.Snapshot();
  EXPECT_FALSE(core.CompressFile(source, true, true));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].kind, MessageKind::Failure);
  EXPECT_NE(ui.messages[0].text.find("too long"), std::string::npos);
  EXPECT_EQ(scratch.Snapshot(), before);
}

TEST_F(OperationsTest, AContainerIsNotWrappedAgainUnlessForced) {
  const std::string inner = Container("txt", 5, ZlibCompress("hello"));
  const std::string path = scratch.Write("x.qzf", inner);
  const std::string upper = scratch.Write("Y.QZF", inner);
  for (const std::string& p : {path, upper}) {
    EXPECT_FALSE(core.CompressFile(p, true, true));
    EXPECT_EQ(ui.messages.back().kind, MessageKind::Failure);
    EXPECT_EQ(ui.messages.back().outcome.kind, Outcome::Kind::AlreadyContainer);
    EXPECT_EQ(Scratch::Read(p), inner);
  }
  // A file with the signature but another name, or a .qzf name without it, is only data.
  const std::string lookalike = scratch.Write("signed.bin", inner);
  EXPECT_TRUE(core.CompressFile(lookalike, true, false));
  const std::string plain = scratch.Write("plain.qzf", "not a container");
  EXPECT_TRUE(core.CompressFile(plain, true, false));
  core.Force = true;
  EXPECT_TRUE(core.CompressFile(path, true, false));
  // Wrapped under the appended name, never its own, and restored to it.
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(core.DecompressFile(path + ".qzf", true, false));
  EXPECT_EQ(Scratch::Read(path), inner);
}

// The question about an earlier output comes before the first byte is compressed or restored,
// once; an earlier output that may hold the very bytes is compared instead, and not asked about
// when it does.
TEST_F(OperationsTest, TheQuestionComesBeforeTheWork) {
  const std::string data = TextBytes(3 << 20);
  struct Case {
    const char* name;
    bool compressing;
    std::string earlier;  // at the output's name
    bool answer;
    std::size_t questions;
    bool done;
  };
  const Case cases[] = {
      {"compress, no", true, Container("txt", 5, ZlibCompress("older")), false, 1, false},
      {"compress, yes", true, Container("txt", 5, ZlibCompress("older")), true, 1, true},
      {"restore, no", false, "older", false, 1, false},
      {"restore, yes", false, "older", true, 1, true},
      {"restore over the very bytes", false, data, false, 0, true},
  };
  std::string packed;
  {
    Scratch made;
    RecordingUi none;
    CompressionUtility op(none);
    ASSERT_TRUE(op.CompressFile(made.Write("big.txt", data), true, false));
    packed = Scratch::Read(made.path("big.qzf"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    const std::string input = folder.Write(c.compressing ? "big.txt" : "big.qzf", c.compressing ? data : packed);
    folder.Write(c.compressing ? "big.qzf" : "big.txt", c.earlier);
    int progress_at_question = -1;
    struct Watching : RecordingUi {
      int* at;
      bool ConfirmReplace(const ReplaceQuestion& q) override {
        *at = progress_calls;
        return RecordingUi::ConfirmReplace(q);
      }
    } ui;
    ui.at = &progress_at_question;
    ui.replace_answer = c.answer;
    CompressionUtility op(ui);
    const bool done = c.compressing ? op.CompressFile(input, true, false) : op.DecompressFile(input, true, false);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(ui.questions.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(progress_at_question, 0) << "asked after the work had begun";
    }
    if (!c.answer && c.questions) {
      EXPECT_EQ(Scratch::Read(input), c.compressing ? data : packed);
    }
  }
}

TEST_F(OperationsTest, AnOutputNeverTakesItsOwnInputsName) {
  // A plain file named like a container goes to the appended name, the input kept as it was.
  const std::string plain = scratch.Write("plain.qzf", "text\n");
  EXPECT_TRUE(core.CompressFile(plain, false, false));
  EXPECT_EQ(Scratch::Read(plain), "text\n");
  EXPECT_EQ(core.OutputPath, plain + ".qzf");
  // A container whose restored name is its own is refused, and stays as it is.
  const std::string self = scratch.Write("self.qzf", Container("qzf", 5, ZlibCompress("hello")));
  const auto before = scratch.Snapshot();
  EXPECT_FALSE(core.DecompressFile(self, true, true));
  EXPECT_EQ(ui.messages.back().outcome.kind, Outcome::Kind::RestoresOntoItself);
  EXPECT_NE(ui.messages.back().text.find("self.box restores to self.qzf"), std::string::npos)
      << ui.messages.back().text;
  EXPECT_EQ(scratch.Snapshot(), before);
}

TEST_F(OperationsTest, FlagsKeepTheSourceAndSilenceTheReport) {
  const std::string source = scratch.Write("keep.txt", "keep me");
  ASSERT_TRUE(core.CompressFile(source, false, false));
  EXPECT_EQ(Scratch::Read(source), "keep me");
  EXPECT_TRUE(ui.messages.empty());
  fs::remove(source);
  ASSERT_TRUE(core.DecompressFile(scratch.path("keep.qzf"), false, false));
  EXPECT_TRUE(fs::exists(scratch.path("keep.qzf")));
  EXPECT_EQ(Scratch::Read(source), "keep me");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(OperationsTest, EmptyFilesRoundTripWithoutInfOrNan) {
  const std::string source = scratch.Write("empty.dat", "");
  ASSERT_TRUE(core.CompressFile(source, true, true));
  EXPECT_EQ(ui.messages.back().text.find("inf"), std::string::npos);
  EXPECT_EQ(ui.messages.back().text.find("nan"), std::string::npos);
  ASSERT_TRUE(core.DecompressFile(scratch.path("empty.qzf"), true, true));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(fs::file_size(source), 0u);
}

TEST_F(OperationsTest, ZlibStreamsFromCompress2Restore) {
  const std::string data = TextBytes(100000);
  const std::string path = scratch.Write("z.qzf", Container("log", 100000, ZlibCompress(data)));
  ASSERT_TRUE(core.DecompressFile(path, true, true));
  EXPECT_EQ(Scratch::Read(scratch.path("z.log")), data);
}

TEST_F(OperationsTest, TheRecordedSizeOnlySizesTheRoom) {
  const std::string data = TextBytes(1000);
  const std::string payload = ZlibCompress(data);
  // Larger or smaller than the data: restored whenever the data fits the room (s + s * 0.01 +
  // 12), and the report gives the size restored.
  for (const std::int32_t recorded : {5000, 1001, 999, 978, 2147483647}) {
    SCOPED_TRACE(recorded);
    ui.messages.clear();
    const std::string path = scratch.Write("sized.qzf", Container("txt", recorded, payload));
    ASSERT_TRUE(core.DecompressFile(path, true, true));
    EXPECT_EQ(Scratch::Read(scratch.path("sized.txt")), data);
    EXPECT_EQ(ui.messages.back().text.substr(0, ui.messages.back().text.find('\n')),
              DecompressionReport(static_cast<std::int64_t>(payload.size()), 1000));
    fs::remove(scratch.path("sized.txt"));
  }
  // Beyond the room: refused, and the container stays.
  for (const std::int32_t recorded : {977, 900, 0}) {
    SCOPED_TRACE(recorded);
    const std::string path = scratch.Write("sized.qzf", Container("txt", recorded, payload));
    EXPECT_FALSE(core.DecompressFile(path, true, true));
    EXPECT_EQ(ui.messages.back().text, CodecFailureMessage(CodecVerdict::TooLongForRoom, false));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(scratch.path("sized.txt")));
  }
}

// Each case is a container (or not) that must be refused with a message naming it, while every
// file in the folder stays as it was.
struct RefusalCase {
  const char* name;
  std::string bytes;
  const char* expected_text;  // a part of the message
};

std::vector<RefusalCase> RefusalCases() {
  const std::string payload = ZlibCompress(TextBytes(2000));
  std::string flipped = payload;
  flipped[payload.size() / 2] ^= 0x10;
  return {
      {"not_a_container", "plain text that is long enough", "not a compressed container"},
      {"lower_case", Container("txt", 10, payload).replace(0, 4, "krvm"), "not a compressed container"},
      {"short", std::string("KRVMtxt\x01\0\0\0", 11), "too short"},
      {"empty", "", "too short"},
      {"twelve_bytes", Container("txt", 1, "x"),
       "An error (#-3) has occurred.  Decompression halted.\nThe compressed data is damaged or cut short;"},
      {"cut", Container("txt", 2000, payload.substr(0, payload.size() - 9)),
       "(#-3) has occurred.  Decompression "
       "halted.\nThe compressed data is damaged or cut short;"},
      {"flipped", Container("txt", 2000, flipped),
       "(#-3) has occurred.  Decompression halted.\nThe compressed "
       "data is damaged or cut short;"},
      {"negative_size", Container("txt", -13, payload), "impossible original size (-13 bytes)"},
      {"slash", Container("a/b", 2000, payload), "outside its folder"},
      {"colon", Container(":ab", 2000, payload), "outside its folder"},
      {"backslash", Container("a\\b", 2000, payload), "outside its folder"},
      {"nul", Container(std::string("a\0b", 3), 2000, payload), "outside its folder"},
      {"longer_than_its_room", Container("txt", 100, payload),
       "(#-5) has occurred.  Decompression halted.\nThe data is longer than the original size recorded in the "
       "container allows;"},
  };
}

TEST_F(OperationsTest, BadContainersAreRefusedWithAMessageAndNothingChanges) {
  for (const auto& c : RefusalCases()) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    RecordingUi quiet;
    quiet.replace_answer = true;  // the earlier file may go: only the refusals are under test
    CompressionUtility op(quiet);
    const std::string path = folder.Write(std::string(c.name) + ".qzf", c.bytes);
    folder.Write(std::string(c.name) + ".txt", "an earlier file");
    const auto before = folder.Snapshot();
    const bool ok = op.DecompressFile(path, true, false);
    EXPECT_FALSE(ok);
    ASSERT_EQ(quiet.messages.size(), 1u) << "exactly one message, even without a report";
    EXPECT_EQ(quiet.messages[0].kind, MessageKind::Failure);
    EXPECT_EQ(quiet.messages[0].path, path);
    EXPECT_NE(quiet.messages[0].text.find(c.expected_text), std::string::npos) << quiet.messages[0].text;
    EXPECT_EQ(folder.Snapshot(), before);
  }
}

TEST_F(OperationsTest, InputsThatAreNotRegularFilesAreRefused) {
  const std::string target = scratch.Write("target.txt", "data");
  fs::create_symlink(target, scratch.path("link.txt"));
  fs::create_directory(scratch.path("folder.txt"));
  ASSERT_EQ(::mkfifo(scratch.path("fifo.txt").c_str(), 0600), 0);
  const auto before = scratch.Snapshot();
  for (const char* name : {"link.txt", "folder.txt", "fifo.txt"}) {
    SCOPED_TRACE(name);
    ui.messages.clear();
    EXPECT_FALSE(core.CompressFile(scratch.path(name), true, true));
    EXPECT_FALSE(core.DecompressFile(scratch.path(name), true, true));
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].kind, MessageKind::Failure);
    EXPECT_EQ(ui.messages[0].path, scratch.path(name));
  }
  EXPECT_EQ(scratch.Snapshot(), before);
}

TEST_F(OperationsTest, AMissingInputIsAFileFailureNamingIt) {
  EXPECT_FALSE(core.CompressFile(scratch.path("missing.txt"), true, true));
  ASSERT_EQ(ui.messages.size(), 1u);
  const Outcome& outcome = ui.messages[0].outcome;
  EXPECT_EQ(outcome.kind, Outcome::Kind::FileFailed);
  EXPECT_EQ(outcome.failure.path, scratch.path("missing.txt"));
  EXPECT_NE(ui.messages[0].text.find("No such file"), std::string::npos) << ui.messages[0].text;
}

// A write that fails part-way (the process may not write files beyond a size) leaves the source,
// the earlier output and the folder exactly as they were.
TEST_F(OperationsTest, AWriteThatFailsPartWayLeavesEveryFileAsItWas) {
  const std::string data = TextBytes(50000);
  for (const bool compressing : {true, false}) {
    SCOPED_TRACE(compressing ? "compress" : "restore");
    Scratch folder;
    const std::string input = compressing ? folder.Write("big.txt", data)
                                          : folder.Write("big.qzf", Container("txt", 50000, ZlibCompress(data)));
    folder.Write(compressing ? "big.qzf" : "big.txt", "earlier output");
    const auto before = folder.Snapshot();

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    RecordingUi quiet;
    quiet.replace_answer = true;  // the earlier output may go: only the failing write stops the work
    CompressionUtility op(quiet);
    const bool done = compressing ? op.CompressFile(input, true, true) : op.DecompressFile(input, true, true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(done);
    ASSERT_EQ(quiet.messages.size(), 1u);
    EXPECT_EQ(quiet.messages[0].outcome.kind, Outcome::Kind::FileFailed);
    EXPECT_EQ(quiet.messages[0].outcome.failure.action, "cannot write");
    EXPECT_EQ(folder.Snapshot(), before);
  }
}

// Three chunks each way, so that a stop can come between chunks already written and the rest;
// half the bytes are noise, so that the container is restored in pieces.
TEST_F(OperationsTest, CancellingLeavesEveryFileAsItWas) {
  std::string data = TextBytes(3 << 20);
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < data.size(); i += 2) data[i] = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::string source = scratch.Write("work.txt", data);
  const std::string container = scratch.Write("back.qzf", "");
  {
    RecordingUi ui;
    CompressionUtility op(ui);
    ASSERT_TRUE(op.CompressFile(source, /*DeleteSource=*/false, false));
    ASSERT_EQ(std::rename(op.OutputPath.c_str(), container.c_str()), 0);
  }
  scratch.Write("work.qzf", Container("txt", 3, ZlibCompress("old")));
  scratch.Write("back.txt", "an older back.txt");
  for (const bool compressing : {true, false}) {
    const auto before = scratch.Snapshot();  // the compression that got through changed it
    // Stop at each progress call in turn until the operation gets through.
    for (int stop = 1;; ++stop) {
      RecordingUi stopping;
      stopping.stop_after = stop;
      stopping.replace_answer = true;
      CompressionUtility op(stopping);
      op.Threads = 2;
      if (compressing ? op.CompressFile(source, true, false) : op.DecompressFile(container, true, false)) {
        ASSERT_GT(stop, 3) << "the operation should have asked for progress between chunks";
        break;
      }
      ASSERT_EQ(stopping.messages.size(), 1u);
      ASSERT_EQ(stopping.messages[0].outcome.kind, Outcome::Kind::Cancelled);
      EXPECT_TRUE(scratch.Snapshot() == before)
          << (compressing ? "compress" : "restore") << " stopped at call " << stop;
    }
  }
}

// Progress is told in bytes of the input: of the file's length, or, for a stream, of what it
// has given so far (its length when known beforehand), so that a display can judge whether it
// is worth showing without looking at the input itself.
TEST_F(OperationsTest, ProgressIsToldInBytesOfTheInput) {
  const std::string data = TextBytes(3 << 20);
  const std::string source = scratch.Write("big.txt", data);
  const std::string container = Container("txt", static_cast<std::int32_t>(data.size()), ZlibCompress(data));
  const std::string packed = scratch.Write("packed.qzf", container);
  struct Seen : UserInterface {
    std::uint64_t done = 0, total = 0, calls = 0;
    bool Progress(std::uint64_t d, std::uint64_t t) override {
      EXPECT_TRUE(t == 0 || d <= t) << d << " of " << t;
      EXPECT_GE(d, done) << "progress went back";
      done = d;
      total = t;
      ++calls;
      return true;
    }
  };
  const auto pipe = [](const std::string& bytes) {
    return [bytes, at = std::size_t{0}](std::span<std::uint8_t> out) mutable {
      const std::size_t n = std::min(out.size(), bytes.size() - at);
      std::copy_n(bytes.data() + at, n, out.data());
      at += n;
      return n;
    };
  };
  const ToStream discard{[](std::span<const std::uint8_t>) {}, nullptr};
  struct Case {
    const char* name;
    Request request;
    std::uint64_t total;  // what the last call says of the input's length
    std::uint64_t done;   // the input's bytes, all of them done
  };
  const Case cases[] = {
      {"a file compressed", Request::Compress(NamedFile{source}, BesideInput{true}), data.size(), data.size()},
      {"a container tested", Request::Test(NamedFile{packed}), container.size(), container.size()},
      {"a stream compressed", Request::Compress(StreamSource{"stdin", pipe(data), std::nullopt}, discard), 0,
       data.size()},
      {"a stream of known length restored",
       Request::Restore(StreamSource{"stdin", pipe(container), container.size()}, discard), container.size(),
       container.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    ASSERT_TRUE(velmora::Run(c.request, seen).Succeeded());
    EXPECT_GT(seen.calls, 1u);
    EXPECT_EQ(seen.total, c.total);
    // The codec's last word may come a few bytes before the end (a restore's checksum).
    EXPECT_LE(seen.done, c.done);
    EXPECT_GE(seen.done, c.done - c.done / 100);
  }
}

TEST(ReportTest, RatioIsWrittenInGeneralForm) {
  struct Case {
    std::int64_t source, result;
    const char* text;
  };
  const Case cases[] = {
      {3000, 1000, "File compressed from 3000 bytes to 1000 bytes.  Ratio: 66.6666666666667%"},
      {1, 9, "File compressed from 1 bytes to 9 bytes.  Ratio: -800%"},
      {1000, 250, "File compressed from 1000 bytes to 250 bytes.  Ratio: 75%"},
      {300, 187, "File compressed from 300 bytes to 187 bytes.  Ratio: 37.6666666666667%"},
      {0, 8, "File compressed from 0 bytes to 8 bytes.  Ratio: 0%"},
      {8, 8, "File compressed from 8 bytes to 8 bytes.  Ratio: 0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompressionReport(c.source, c.result), c.text);
  EXPECT_EQ(DecompressionReport(9, 1), "File decompressed from 9 bytes to its original size of 1 bytes.");
}

TEST(MessagesTest, CodecFailuresKeepTheirSentenceAndSayWhatHappenedInPlainWords) {
  const struct {
    CodecVerdict verdict;
    bool compressing;
    const char* text;
  } cases[] = {
      {CodecVerdict::Damaged, false,
       "An error (#-3) has occurred.  Decompression halted.\n"
       "The compressed data is damaged or cut short; nothing was restored."},
      {CodecVerdict::TooLongForRoom, false,
       "An error (#-5) has occurred.  Decompression halted.\n"
       "The data is longer than the original size recorded in the container allows; nothing was restored."},
      {CodecVerdict::OutOfMemory, false,
       "An error (#-4) has occurred.  Decompression halted.\n"
       "There was not enough memory to restore this file; nothing was restored."},
      {CodecVerdict::Damaged, true,
       "An error (#-3) has occurred.  Compression halted.\n"
       "The compressed data did not restore this file's exact bytes, so nothing was written."},
  };
  for (const auto& c : cases) EXPECT_EQ(CodecFailureMessage(c.verdict, c.compressing), c.text) << c.text;
}

}  // namespace
}  // namespace velmora
