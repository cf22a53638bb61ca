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

#include "core/codec.h"
#include "core/errors.h"
#include "core/operations.h"
#include "scratch.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::RecordingUi;
using testing::Scratch;
using testing::TextBytes;

std::string ZlibRestore(const std::string& payload, std::size_t size) {
  std::string out(size + 1, '\0');
  uLongf n = out.size();
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                            reinterpret_cast<const Bytef*>(payload.data()), payload.size());
  EXPECT_EQ(rc, Z_OK);
  out.resize(n);
  return out;
}

std::string ZlibCompress(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), 9),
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
  const char* names[] = {"report.txt", "archive.gz",  "README",         "notes",      "a.b.c",
                         "x.qzf",      "photo.jpeg",  "budget.xlsx",    ".bashrc",    "x.\xE6\x97\xA5\xE6\x9C\xAC",
                         "file.",      "...",         " ",              "y.t:t",      "x.a\\b",
                         "a.txt.txt",  "x.jpeg.jpe",  "trailing. ",     "caf\xC3\xA9.\xC3\xA9t\xC3\xA9"};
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
  const std::vector<std::string> extensions = {"",     ".txt", ".TXT", ".Txt", ".doc", ".docx", ".pdf",
                                               ".gz",  ".g",   ".qzf", ".",    ".txt.txt", ".jpeg", ".jpe"};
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
    EXPECT_EQ(ui.messages.back().text, kAlreadyContainerText);
    EXPECT_EQ(Scratch::Read(p), inner);
  }
  // A file with the signature but another name, or a .qzf name without it, is only data.
  const std::string lookalike = scratch.Write("signed.bin", inner);
  EXPECT_TRUE(core.CompressFile(lookalike, true, false));
  const std::string plain = scratch.Write("plain.qzf", "not a container");
  EXPECT_TRUE(core.CompressFile(plain, true, false));
  core.Force = true;
  EXPECT_TRUE(core.CompressFile(path, true, false));
  EXPECT_EQ(Scratch::Read(path).substr(4, 3), "qzf");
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

TEST_F(OperationsTest, TheRecordedSizeMustBeTheDataSize) {
  const std::string data = TextBytes(1000);
  const std::string payload = ZlibCompress(data);
  // Larger or smaller than the data, by a little or a lot: refused, and the container stays.
  for (const std::int32_t recorded : {5000, 1001, 999, 900}) {
    SCOPED_TRACE(recorded);
    const std::string path = scratch.Write("sized.qzf", Container("txt", recorded, payload));
    EXPECT_FALSE(core.DecompressFile(path, true, true));
    EXPECT_EQ(ui.messages.back().text, CodecFailureMessage(kCodecBufferError, false));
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
      {"cut", Container("txt", 2000, payload.substr(0, payload.size() - 9)), "(#-3) has occurred.  Decompression "
       "halted.\nThe compressed data is damaged or cut short;"},
      {"flipped", Container("txt", 2000, flipped), "(#-3) has occurred.  Decompression halted.\nThe compressed "
       "data is damaged or cut short;"},
      {"negative_size", Container("txt", -13, payload), "impossible original size (-13 bytes)"},
      {"slash", Container("a/b", 2000, payload), "outside its folder"},
      {"colon", Container(":ab", 2000, payload), "outside its folder"},
      {"backslash", Container("a\\b", 2000, payload), "outside its folder"},
      {"nul", Container(std::string("a\0b", 3), 2000, payload), "outside its folder"},
      {"huge_size_tiny_payload", Container("txt", 2147483647, ZlibCompress("tiny")),
       "(#-5) has occurred.  Decompression halted.\nThe original size recorded in the container does not match "
       "its data;"},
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

TEST_F(OperationsTest, AMissingInputIsAFileErrorNamingIt) {
  try {
    core.CompressFile(scratch.path("missing.txt"), true, true);
    FAIL() << "expected a FileError";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), scratch.path("missing.txt"));
    EXPECT_NE(e.description().find("No such file"), std::string::npos);
  }
}

TEST_F(OperationsTest, AnExistingOutputIsReplacedOnlyWithConsent) {
  struct Case {
    const char* what;
    bool compressing;
    bool answer;
    bool force;
  };
  const Case cases[] = {
      {"compress, declined", true, false, false}, {"compress, consented", true, true, false},
      {"compress, forced", true, false, true},    {"restore, declined", false, false, false},
      {"restore, consented", false, true, false}, {"restore, forced", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch folder;
    RecordingUi asked;
    asked.replace_answer = c.answer;
    CompressionUtility utility{asked};
    utility.Force = c.force;
    const std::string earlier = Container("txt", 3, ZlibCompress("old")) + std::string(100000, 'x');
    const std::string input = c.compressing ? folder.Write("report.txt", "new text")
                                            : folder.Write("report.qzf", Container("txt", 8, ZlibCompress("new text")));
    const std::string output = c.compressing ? folder.path("report.qzf") : folder.path("report.txt");
    folder.Write(c.compressing ? "report.qzf" : "report.txt", c.compressing ? earlier : "edits of the user");
    const auto before = folder.Snapshot();

    const bool done = c.compressing ? utility.CompressFile(input, true, true) : utility.DecompressFile(input, true, true);
    EXPECT_EQ(asked.questions, c.force ? std::vector<std::string>{} : std::vector<std::string>{output});
    EXPECT_EQ(done, c.answer || c.force);
    if (!done) {
      EXPECT_EQ(folder.Snapshot(), before) << "no writes and nothing deleted";
      EXPECT_TRUE(asked.messages.empty()) << "a declined question needs no further message";
    } else {
      EXPECT_FALSE(fs::exists(input));
      const std::string written = Scratch::Read(output);
      EXPECT_EQ(c.compressing ? ZlibRestore(written.substr(11), 8) : written, "new text");
      EXPECT_EQ(folder.Snapshot().size(), 1u) << "no temporary file left";
    }
  }
}

TEST_F(OperationsTest, AnExistingOutputHoldingTheSameBytesNeedsNoQuestion) {
  const std::string source = scratch.Write("same.txt", "the same text");
  ASSERT_TRUE(core.CompressFile(source, false, false));
  ASSERT_TRUE(core.CompressFile(source, true, true)) << "the container there is what would be written";
  EXPECT_FALSE(fs::exists(source));
  const std::string container = Scratch::Read(scratch.path("same.qzf"));
  ASSERT_TRUE(core.DecompressFile(scratch.path("same.qzf"), false, false));
  ASSERT_TRUE(core.DecompressFile(scratch.path("same.qzf"), true, true));
  EXPECT_EQ(Scratch::Read(source), "the same text");
  EXPECT_TRUE(ui.questions.empty());
  // One byte more is another file.
  scratch.Write("same.qzf", container);
  scratch.Write("same.txt", "the same text!");
  EXPECT_FALSE(core.DecompressFile(scratch.path("same.qzf"), true, true));
  EXPECT_EQ(ui.questions.size(), 1u);
}

// A name that holds anything but this file's own container is passed over, -f or not; when
// every name is taken, nothing is written.
TEST_F(OperationsTest, ANameHeldByAnotherFileIsPassedOver) {
  struct Case {
    const char* what;
    std::function<void(Scratch&)> occupy;  // puts something at report.qzf
  };
  const Case cases[] = {
      {"another file's container", [](Scratch& f) { f.Write("report.qzf", Container("doc", 3, ZlibCompress("doc"))); }},
      {"a file that is no container", [](Scratch& f) { f.Write("report.qzf", "the only copy of something"); }},
      {"a folder", [](Scratch& f) { fs::create_directory(f.path("report.qzf")); }},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", -f" : ""));
      Scratch folder;
      RecordingUi asked;
      asked.replace_answer = true;
      CompressionUtility utility{asked};
      utility.Force = force;
      c.occupy(folder);
      const auto occupied = folder.Snapshot();
      const std::string source = folder.Write("report.txt", "text");
      ASSERT_TRUE(utility.CompressFile(source, true, false));
      EXPECT_EQ(utility.OutputPath, folder.path("report.txt.qzf"));
      EXPECT_TRUE(asked.questions.empty());
      EXPECT_EQ(Scratch::Read(utility.OutputPath).substr(4, 3), "   ") << "the appended name records nothing";
      ASSERT_TRUE(utility.DecompressFile(utility.OutputPath, true, false));
      EXPECT_EQ(Scratch::Read(source), "text");
      fs::remove(source);
      EXPECT_EQ(folder.Snapshot(), occupied);

      // Every name taken: nothing is written.
      folder.Write("report.txt.qzf", "another's");
      folder.Write("report.txt. .qzf", Container("pdf", 3, ZlibCompress("pdf")));
      folder.Write("report.txt", "text");
      const auto before = folder.Snapshot();
      EXPECT_FALSE(utility.CompressFile(source, true, false));
      EXPECT_EQ(asked.messages.back().kind, MessageKind::Failure);
      EXPECT_NE(asked.messages.back().text.find(folder.path("report.txt. .qzf") +
                                                " is the container of another file (" + folder.path("report.txt. .pdf")),
                std::string::npos)
          << asked.messages.back().text;
      EXPECT_EQ(folder.Snapshot(), before);
    }
  }
}

// The file deleted is the file that was read.  Each change is made while the operation runs (at
// its first progress report, once the input is open): the changed file survives as it is now.
TEST_F(OperationsTest, AnInputChangedWhileItIsReadIsNeverDeleted) {
  const std::string old_text = TextBytes(3 << 20);
  const std::string new_text = "the version saved meanwhile";
  struct Case {
    const char* what;
    bool compressing;
    bool rename_over;  // an editor's save: a new file renamed over the name; else a change in place
    bool keeps_output;
  };
  const Case cases[] = {
      {"compress, saved under the name", true, true, true},
      {"compress, changed in place", true, false, false},
      {"restore, another container moved onto the name", false, true, true},
      {"restore, changed in place", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch folder;
    RecordingUi changing;
    CompressionUtility utility{changing};
    std::string input = folder.Write("u.txt", old_text);
    // Written long ago, so that a change now gives another modification time whatever the
    // clock's resolution.
    fs::last_write_time(input, fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (!c.compressing) {
      ASSERT_TRUE(utility.CompressFile(input, true, false));
      input = utility.OutputPath;
      changing.progress_calls = 0;
    }
    const std::string output = c.compressing ? folder.path("u.qzf") : folder.path("u.txt");
    const std::string replacement = c.rename_over ? new_text : Scratch::Read(input);
    std::string now;  // what the input holds after the change
    changing.on_first_progress = [&] {
      if (c.rename_over) {
        folder.Write("saved.tmp", replacement);
        fs::rename(folder.path("saved.tmp"), input);
        now = replacement;
      } else {
        // Same size, as dd conv=notrunc writes: other bytes into a source; into a container the
        // bytes it holds (so that its restore still succeeds and only the change can tell).
        const std::string there = Scratch::Read(input).substr(100, 7);
        std::fstream f(input, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.write(c.compressing ? "CHANGED" : there.data(), 7);
        f.close();
        now = Scratch::Read(input);
      }
    };
    EXPECT_FALSE(c.compressing ? utility.CompressFile(input, true, true) : utility.DecompressFile(input, true, true));
    ASSERT_FALSE(changing.messages.empty());
    EXPECT_EQ(changing.messages.back().kind, MessageKind::Failure);
    EXPECT_EQ(changing.messages.back().text.rfind(input + " changed while it was being ", 0), 0u)
        << changing.messages.back().text;
    EXPECT_EQ(Scratch::Read(input), now) << "the changed file survives with its new contents";
    EXPECT_EQ(fs::exists(output), c.keeps_output);
    if (c.keeps_output && c.compressing) {
      EXPECT_EQ(ZlibRestore(Scratch::Read(output).substr(11), old_text.size()), old_text)
          << "the container holds the earlier contents";
    }
    if (c.keeps_output && !c.compressing) {
      EXPECT_EQ(Scratch::Read(output), old_text);
    }
    for (const auto& [name, bytes] : folder.Snapshot()) EXPECT_FALSE(name.starts_with(".")) << "stray " << name;
  }
}

TEST_F(OperationsTest, AnOutputNamedLikeItsInputReplacesItAndIsKept) {
  // Forced to compress a container: the new container (recording "qzf") takes the old one's place.
  core.Force = true;
  const std::string inner = Container("txt", 5, ZlibCompress("hello"));
  const std::string path = scratch.Write("x.qzf", inner);
  ASSERT_TRUE(core.CompressFile(path, true, false));
  EXPECT_EQ(scratch.Snapshot().size(), 1u);
  const std::string outer = Scratch::Read(path);
  EXPECT_EQ(outer.substr(4, 3), "qzf");
  // Restoring it gives back the inner container under the same name.
  ASSERT_TRUE(core.DecompressFile(path, true, false));
  EXPECT_EQ(Scratch::Read(path), inner);
  ASSERT_TRUE(core.DecompressFile(path, true, false));
  EXPECT_EQ(Scratch::Read(scratch.path("x.txt")), "hello");
  EXPECT_TRUE(ui.questions.empty());
}

TEST_F(OperationsTest, OutputsTakeTheirInputsPermissionsAndTime) {
  const std::string source = scratch.Write("stamp.txt", "stamped");
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(source, when);
  ASSERT_TRUE(core.CompressFile(source, true, false));
  const std::string container = scratch.path("stamp.qzf");
  EXPECT_EQ(fs::status(container).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::last_write_time(container), when);

  fs::permissions(container, fs::perms::owner_read);
  const auto later = when + std::chrono::hours(5);
  fs::last_write_time(container, later);
  ASSERT_TRUE(core.DecompressFile(container, true, false));
  EXPECT_EQ(fs::status(source).permissions(), fs::perms::owner_read);
  EXPECT_EQ(fs::last_write_time(source), later);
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
    CompressionUtility op(quiet);
    bool threw = false;
    try {
      compressing ? op.CompressFile(input, true, true) : op.DecompressFile(input, true, true);
    } catch (const FileError& e) {
      threw = true;
      EXPECT_NE(e.description().find("cannot write"), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(threw);
    EXPECT_TRUE(quiet.messages.empty());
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
      try {
        ASSERT_TRUE(compressing ? op.CompressFile(source, true, false) : op.DecompressFile(container, true, false));
        ASSERT_GT(stop, 3) << "the operation should have asked for progress between chunks";
        break;
      } catch (const OperationCancelled&) {
        EXPECT_TRUE(scratch.Snapshot() == before) << (compressing ? "compress" : "restore") << " stopped at call " << stop;
      }
    }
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
    int code;
    bool compressing;
    const char* text;
  } cases[] = {
      {kCodecDataError, false,
       "An error (#-3) has occurred.  Decompression halted.\n"
       "The compressed data is damaged or cut short; nothing was restored."},
      {kCodecBufferError, false,
       "An error (#-5) has occurred.  Decompression halted.\n"
       "The original size recorded in the container does not match its data; nothing was restored."},
      {kCodecMemoryError, false,
       "An error (#-4) has occurred.  Decompression halted.\n"
       "There was not enough memory to restore this file; nothing was restored."},
      {kCodecDataError, true,
       "An error (#-3) has occurred.  Compression halted.\n"
       "The compressed data did not restore this file's exact bytes, so nothing was written."},
  };
  for (const auto& c : cases) EXPECT_EQ(CodecFailureMessage(c.code, c.compressing), c.text) << c.code;
}

TEST(CapacityTest, RoundsHalfToEven) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 12}, {1, 13}, {50, 62}, {150, 164}, {1000, 1022}, {-12, 0}, {-13, -1}, {2147483647, 2168958495}};
  for (const auto& [s, capacity] : cases) EXPECT_EQ(Capacity(s), capacity) << s;
}

}  // namespace
}  // namespace velmora
