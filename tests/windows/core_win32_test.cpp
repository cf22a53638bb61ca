// The Windows halves of the core: path rules with backslashes, the wide file functions (names
// outside the ANSI code page, the read-only attribute, replacing, a locked target, an input gone
// before its report), the user's decimal separator in reports, zlib bound from "zlibwapi.dll"
// in the program's folder only for the length of an operation, and the codec on it: one
// container at any thread count, pieces that need their history, zlib's verdict on damage.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/win32/text.h"
#include "core/codec/codec.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/naming.h"
#include "core/operations.h"
#include "messages/messages.h"

namespace velmora {
namespace {

// A folder of its own under the temporary folder, emptied and removed at the end.  Paths are
// UTF-8 with backslashes, as the open dialog gives them.
class Scratch {
 public:
  // GetTempPathW returns a path that ends in a backslash, so the folder's name follows it
  // directly. dir_ itself carries no trailing backslash, which is why path() puts one in. The
  // random number keeps the folders of different tests and of parallel runs apart.
  Scratch() {
    wchar_t tmp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, tmp);
    std::random_device rd;
    dir_ = Utf8(tmp) + "velmora-test-" + std::to_string(rd());
    ::CreateDirectoryW(Wide(dir_).c_str(), nullptr);
  }
  // Works from Snapshot(), so handles a test opened on these files have to be closed before its
  // Scratch goes out of scope; a file still held open without delete sharing would stay behind,
  // and its folder with it.
  ~Scratch() {
    for (const auto& [name, bytes] : Snapshot()) {
      // DeleteFileW refuses a read-only file, and some tests leave one, so the attributes are
      // reset first. DeleteFileW also fails on a folder; that failure is what sends an entry to
      // RemoveDirectoryW, which takes empty folders, one level deep.
      const std::wstring p = Wide(path(name));
      ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!::DeleteFileW(p.c_str())) ::RemoveDirectoryW(p.c_str());
    }
    ::RemoveDirectoryW(Wide(dir_).c_str());
  }
  // Only joins the strings; the entry need not exist. Tests use it to name expected outputs and
  // missing files too.
  std::string path(const std::string& name) const { return dir_ + "\\" + name; }
  const std::string& dir() const { return dir_; }

  // Puts the bytes under the name and returns the full path. CREATE_ALWAYS empties an existing
  // file first, so a second Write to one name replaces the content, but it fails on a file that is
  // read-only at that moment.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = path(name);
    const HANDLE h =
        ::CreateFileW(Wide(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << p;
    DWORD n = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
    return p;
  }
  // Gives "<missing>" whenever the file cannot be opened, be it absent, a folder or locked by
  // someone else, so a test can compare the result with expected bytes without a separate
  // existence check.
  static std::string Read(const std::string& p) {
    const HANDLE h = ::CreateFileW(Wide(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    // The size comes as its low 32 bits, which is enough for the small files kept here. The string
    // is sized before ReadFile because the bytes land directly in its buffer.
    std::string bytes(::GetFileSize(h, nullptr), '\0');
    DWORD n = 0;
    ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
    return bytes;
  }
  // Every entry of the folder (names in UTF-8) with its bytes; folders show as "<folder>".
  std::map<std::string, std::string> Snapshot() const {
    // A sorted map makes two snapshots comparable with ==, whatever order the file system lists
    // the entries in. Comparing one taken before an operation with one taken after shows changed
    // bytes as well as files added, removed or left over.
    std::map<std::string, std::string> out;
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW(Wide(dir_ + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      const std::string name = Utf8(found.cFileName);
      // The pattern "\\*" also matches the folder itself and its parent. Left in, they would spoil
      // the comparisons, and the destructor would try to remove them.
      if (name == "." || name == "..") continue;
      out[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "<folder>" : Read(path(name));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return out;
  }

 private:
  std::string dir_;
};

// Stands in for the user and, at the moment of each report, also samples the state of the process
// and the folder. That is how tests see the order of events inside one call: library released,
// input deleted, then the report. Entries at the same index of texts, outcomes and the two
// "when_shown" vectors belong to one report.
struct RecordingUi : ReportingUserInterface {
  std::vector<std::string> texts;
  std::vector<bool> zlib_loaded_when_shown;
  std::vector<bool> file_there_when_shown;  // the file the message is about, listed in its folder
  std::vector<std::string> questions;       // the existing files asked about
  bool replace_answer = false;
  std::vector<Outcome> outcomes;
  bool zlib_loaded_in_progress = false;
  bool Progress(std::uint64_t, std::uint64_t) override {
    // The flag only ever goes from false to true, so one progress call made with the library
    // loaded is enough, and later calls cannot undo it. GetModuleHandleW adds no reference, so
    // asking does not itself keep the library loaded.
    zlib_loaded_in_progress = zlib_loaded_in_progress || ::GetModuleHandleW(L"zlibwapi.dll") != nullptr;
    return true;
  }
  // Gives the same answer to each question until the test changes replace_answer, and declines by
  // default. Counting the questions lets a test prove that none was asked.
  bool ConfirmReplace(const ReplaceQuestion& question) override {
    questions.push_back(question.existing);
    return replace_answer;
  }
  // The samples have to be taken here, not after the operation returns: by then a late unload or a
  // late delete would look the same as a timely one.
  void Show(const Outcome& outcome) override {
    const std::string& path = outcome.path;
    outcomes.push_back(outcome);
    texts.push_back(messages::Sentence(outcome));
    zlib_loaded_when_shown.push_back(::GetModuleHandleW(L"zlibwapi.dll") != nullptr);
    WIN32_FIND_DATAW found;
    // Searches the folder's listing and does not open the file. A file marked for deletion while a
    // handle to it is open can no longer be opened, yet may still be listed, and that is the case
    // this has to notice.
    const HANDLE h = ::FindFirstFileW(Wide(path).c_str(), &found);
    file_there_when_shown.push_back(h != INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};

// The content depends on n alone, so a test can call it again for the expected bytes and need not
// keep a copy. The last line is cut wherever n falls, and n of 0 gives an empty string.
std::string TextBytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the sample text\n";
  s.resize(n);
  return s;
}

// INVALID_FILE_ATTRIBUTES has all its bits set, the read-only bit among them, so without the first
// check a missing file would count as read-only.
bool IsReadOnly(const std::string& p) {
  const DWORD a = ::GetFileAttributesW(Wide(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

TEST(Win32NamingTest, BackslashAndSlashBothSeparate) {
  struct Case {
    const char* source;
    const char* extension;
    const char* container;
  };
  // A dot in a folder's name starts no extension, after either separator: C:\Data.d/notes has
  // none. Only the last extension is dropped, so archive.tar.gz becomes archive.tar.qzf. The
  // four-letter one stays in the name: photo.jpeg gives photo.jpeg.qzf, where report.txt gives
  // report.qzf.
  const Case cases[] = {
      {"C:\\Data\\report.txt", "txt", "C:\\Data\\report.qzf"},
      {"C:\\Data.d\\notes", "", "C:\\Data.d\\notes.qzf"},
      {"C:\\Data.d/notes", "", "C:\\Data.d/notes.qzf"},
      {"C:\\Data\\archive.tar.gz", "gz", "C:\\Data\\archive.tar.qzf"},
      {"\\\\server\\share\\a.b\\README", "", "\\\\server\\share\\a.b\\README.qzf"},
      {"C:\\Data\\photo.jpeg", "jpeg", "C:\\Data\\photo.jpeg.qzf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileExtension(c.source), c.extension) << c.source;
    const ContainerNaming naming = ContainerNameFor(c.source);
    // The result is a variant; std::get on the wrong alternative would throw, so the alternative
    // is asserted before the path is taken out.
    ASSERT_TRUE(std::holds_alternative<ContainerName>(naming)) << c.source;
    EXPECT_EQ(std::get<ContainerName>(naming).path, c.container) << c.source;
  }
  // Three blanks are how a container records that its source had no extension. The restored name
  // then gets neither the blanks nor a dot: README.qzf goes back to README.
  const RestoredPath back = RestoredPathFor("C:\\Data\\README.qzf", "   ");
  ASSERT_TRUE(std::holds_alternative<std::string>(back));
  EXPECT_EQ(std::get<std::string>(back), "C:\\Data\\README");
}

TEST(Win32NamingTest, AppDirectoryIsTheProgramsFolderEndingInOneBackslash) {
  CompressionUtility core(*new RecordingUi);
  core.InitAppPath();
  ASSERT_GE(core.AppPath.size(), 3u);
  EXPECT_EQ(core.AppPath.back(), '\\');
  EXPECT_NE(core.AppPath[core.AppPath.size() - 2], '\\');
  // Ties the folder to the running program by looking for its executable there, so this test
  // depends on the program being built under the name core_win32_tests.exe.
  EXPECT_NE(::GetFileAttributesW(Wide(core.AppPath + "core_win32_tests.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32FilesTest, FileExistsFollowsTheAttributeQuery) {
  Scratch scratch;
  const std::string file = scratch.Write("plain.txt", "x");
  const std::string readonly = scratch.Write("readonly.txt", "x");
  ::SetFileAttributesW(Wide(readonly).c_str(), FILE_ATTRIBUTE_READONLY);
  const std::string locked = scratch.Write("locked.txt", "x");
  ::CreateDirectoryW(Wide(scratch.path("folder")).c_str(), nullptr);
  // A file another program holds open without sharing still exists.
  const HANDLE lock = ::CreateFileW(Wide(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // With a share mode of 0 another open of the file fails while this handle lives. Without the
  // handle the "locked" row would be the same as the "plain" one, hence the assertion.
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  const std::pair<std::string, bool> cases[] = {
      {file, true},
      {readonly, true},
      {locked, true},
      {scratch.path("folder"), false},
      {scratch.path("missing"), false},
      {scratch.path("missing\\deeper"), false},
      {"", false},
  };
  // The lock is still held while the rows are checked. It is released afterwards, before scratch
  // is destroyed, because the destructor could not delete locked.txt otherwise.
  for (const auto& [path, exists] : cases) EXPECT_EQ(FileExists(path), exists) << path;
  ::CloseHandle(lock);
}

TEST(Win32FilesTest, NamesOutsideTheAnsiCodePageRoundTrip) {
  Scratch scratch;
  // Greek, Cyrillic, CJK and a character outside the Basic Multilingual Plane.
  const std::string name =
      "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF-\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB-\xE6\x96\x87\xE4\xBB\xB6-"
      "\xF0\x9F\x93\xA6";
  const std::string bytes = TextBytes(5000);
  const std::string source = scratch.Write(name + ".txt", bytes);
  RecordingUi ui;
  CompressionUtility core(ui);
  core.InitAppPath();

  ASSERT_TRUE(core.CompressFile(source, true, true));
  EXPECT_EQ(core.OutputPath, scratch.path(name + ".qzf"));
  EXPECT_EQ(scratch.Snapshot().count(name + ".txt"), 0u);
  const std::string container = Scratch::Read(core.OutputPath);
  // The first four bytes are the container's mark and the next three the source's extension. The
  // payload starts at offset 11, which is where the uncompress call below begins reading.
  ASSERT_EQ(container.substr(0, 7), "KRVMtxt");
  // The payload is a zlib stream any zlib restores.
  std::string restored(bytes.size(), '\0');
  // Goes in as the room available and comes back as the number of bytes written. The room is
  // exactly the original size, so a stream that held more would be refused.
  uLongf restored_size = static_cast<uLongf>(restored.size());
  ASSERT_EQ(
      ::uncompress(reinterpret_cast<Bytef*>(restored.data()), &restored_size,
                   reinterpret_cast<const Bytef*>(container.data() + 11), static_cast<uLong>(container.size() - 11)),
      Z_OK);
  EXPECT_EQ(restored, bytes);

  ASSERT_TRUE(core.DecompressFile(core.OutputPath, true, true));
  // Comparing the whole folder proves three things at once: the text is back under its own name,
  // the container is gone, and no temporary file remains.
  EXPECT_EQ(scratch.Snapshot(), (std::map<std::string, std::string>{{name + ".txt", bytes}}));
  ASSERT_EQ(ui.texts.size(), 2u);
  // The size reported for the container is that of its payload alone, without the 11 bytes before
  // it.
  EXPECT_EQ(ui.texts[1], "File decompressed from " + std::to_string(container.size() - 11) +
                             " bytes to its original size of 5000 bytes.");
  // Each input was closed before it was deleted, so it had left its folder when the report
  // came up, not only once the operation ended.
  EXPECT_EQ(ui.file_there_when_shown, (std::vector<bool>{false, false}));
}

TEST(Win32FilesTest, ReadOnlyAndModificationTimeCarryOver) {
  Scratch scratch;
  const std::string source = scratch.Write("kept.txt", TextBytes(300));
  FILETIME old_time{};
  // A time this far back cannot be mistaken for the one a newly written container would get by
  // itself, so a match later on means the time was carried over.
  old_time.dwHighDateTime = 0x01D00000;  // a day in 2014
  // The right to write attributes is all SetFileTime needs; the file's data is not opened for
  // writing.
  const HANDLE h = ::CreateFileW(Wide(source).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &old_time));
  ::CloseHandle(h);
  ::SetFileAttributesW(Wide(source).c_str(), FILE_ATTRIBUTE_READONLY);

  RecordingUi ui;
  CompressionUtility core(ui);
  core.InitAppPath();
  ASSERT_TRUE(core.CompressFile(source, true, false));  // a read-only source is still deleted
  EXPECT_EQ(Scratch::Read(source), "<missing>");
  EXPECT_TRUE(IsReadOnly(core.OutputPath));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(::GetFileAttributesExW(Wide(core.OutputPath).c_str(), GetFileExInfoStandard, &data));
  // A FILETIME is one 64-bit count split in two halves, so both have to match.
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, old_time.dwHighDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, old_time.dwLowDateTime);

  // An earlier read-only file at the restored name is replaced once the user agrees.
  scratch.Write("kept.txt", "older bytes");
  ::SetFileAttributesW(Wide(source).c_str(), FILE_ATTRIBUTE_READONLY);
  // The default answer declines, and the older kept.txt would then stay in place.
  ui.replace_answer = true;
  ASSERT_TRUE(core.DecompressFile(core.OutputPath, true, false));
  // One entry in total, so the compression above asked nothing and the restore asked once, about
  // the very path the source had.
  EXPECT_EQ(ui.questions, std::vector<std::string>{source});
  EXPECT_EQ(scratch.Snapshot(), (std::map<std::string, std::string>{{"kept.txt", TextBytes(300)}}));
  EXPECT_TRUE(IsReadOnly(source));
}

TEST(Win32FilesTest, AFileNamedLikeItsContainerGoesToTheAppendedName) {
  Scratch scratch;
  const std::string source = scratch.Write("self.qzf", TextBytes(2000));
  RecordingUi ui;
  CompressionUtility core(ui);
  core.InitAppPath();
  // Dropping the extension from self.qzf and adding .qzf would lead back to the source itself, so
  // the full name is kept and .qzf appended. The three blanks in the header say that no extension
  // was removed, and the restore therefore only strips the last .qzf: self.qzf.qzf becomes
  // self.qzf.
  ASSERT_TRUE(core.CompressFile(source, true, false));
  const auto files = scratch.Snapshot();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("self.qzf.qzf").substr(0, 7), "KRVM   ");
  // Restored to its own name again.
  ASSERT_TRUE(core.DecompressFile(scratch.path("self.qzf.qzf"), true, false));
  EXPECT_EQ(scratch.Snapshot().at("self.qzf"), TextBytes(2000));
}

// Names that differ only in letter case are one name here: an existing output in another case
// is asked about (or passed over, when it is another file's container) like one in the same case.
TEST(Win32FilesTest, AnOutputInAnotherLetterCaseIsTheSameName) {
  Scratch scratch;
  RecordingUi ui;
  CompressionUtility core(ui);
  core.InitAppPath();
  // The length is given because the literal contains zero bytes, at which a plain conversion would
  // stop: 11 bytes of header and 17 of text make 28. The recorded "txt" marks it as an earlier
  // container of REPORT.TXT, letter case aside, so replacing it is put to the user.
  scratch.Write("report.qzf", std::string("KRVMtxt\x05\0\0\0 an older version", 28));
  const std::string source = scratch.Write("REPORT.TXT", TextBytes(500));
  const auto before = scratch.Snapshot();
  EXPECT_FALSE(core.CompressFile(source, true, true));
  EXPECT_EQ(ui.questions, std::vector<std::string>{scratch.path("report.qzf")})
      << "the question names the file as it is in its folder, not as the source's case would spell it";
  EXPECT_EQ(scratch.Snapshot(), before);

  // report.qzf records "txt", so it cannot be an earlier container of a .doc file. The output
  // moves on to the full name with .qzf appended.
  const std::string doc = scratch.Write("Report.doc", "a document");
  ASSERT_TRUE(core.CompressFile(doc, true, false));
  EXPECT_EQ(core.OutputPath, scratch.path("Report.doc.qzf")) << "another file's container is passed over";
  EXPECT_EQ(ui.questions.size(), 1u) << "no question: replacing it always loses a file";

  ui.replace_answer = true;
  ASSERT_TRUE(core.CompressFile(source, true, false));
  const auto after = scratch.Snapshot();
  // The two are the replaced container of REPORT.TXT and Report.doc.qzf. A third entry would mean
  // that a second container had been made beside the old one.
  EXPECT_EQ(after.size(), 2u) << "one container, whatever the case of its name";
  EXPECT_EQ(after.count("REPORT.TXT"), 0u);
}

TEST(Win32FilesTest, ALockedTargetFailsTheWriteAndLeavesEveryFileAsItWas) {
  Scratch scratch;
  const std::string source = scratch.Write("data.bin", TextBytes(1000));
  // The header records "bin", the source's own extension, so this counts as an earlier container
  // of data.bin and may be replaced after a Yes. With another extension the output would take a
  // different name and never meet the lock.
  const std::string target = scratch.Write("data.qzf", "KRVMbin\x01\x02\x03\x04 an older container");
  const auto before = scratch.Snapshot();
  // Sharing for reading alone lets the core look at the old container's header, yet blocks
  // writing, deleting and renaming over it. The failure therefore comes at the last step, when the
  // finished output is to take its name.
  const HANDLE lock =
      ::CreateFileW(Wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  RecordingUi ui;
  ui.replace_answer = true;
  CompressionUtility core(ui);
  core.InitAppPath();
  EXPECT_FALSE(core.CompressFile(source, true, true)) << "the write over a locked file succeeded";
  ::CloseHandle(lock);
  ASSERT_EQ(ui.outcomes.size(), 1u);
  EXPECT_EQ(ui.outcomes[0].kind, Outcome::Kind::FileFailed);
  // The failure names the target, where the trouble is, and not the source the user chose.
  EXPECT_EQ(ui.outcomes[0].failure.path, target);
  EXPECT_EQ(ui.outcomes[0].failure.action, "cannot replace");
  EXPECT_EQ(scratch.Snapshot(), before);  // no temporary file is left behind either
}

TEST(Win32ReportTest, TheRatioTakesTheDecimalSeparatorTheUserChose) {
  wchar_t saved[8] = {};
  // SetLocaleInfoW changes the user's own setting, beyond this process, so the present separator
  // is saved first and put back after the loop. A return of 0 means it could not be read, and
  // nothing is changed in that case.
  ASSERT_GT(::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, saved, 8), 0);
  // In the second row the literal is split after \xB7 because a hex escape takes in all hex digits
  // that follow, and the sixes would become part of it.
  const struct {
    const wchar_t* separator;
    const char* ratio_of_3000_to_1000;
  } cases[] = {
      {L",", "66,6666666666667"},
      {L"\u00B7",
       "66\xC2\xB7"
       "6666666666667"},  // outside ASCII: comes back as UTF-8
      {L".", "66.6666666666667"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, c.separator));
    // The ratio is the share saved: (3000 - 1000) / 3000 is 66.6666666666667% at 15 significant
    // digits. From 1000 to 250 it is exactly 75%, which shows no separator whatever the setting.
    EXPECT_EQ(messages::CompressionReport(3000, 1000),
              std::string("File compressed from 3000 bytes to 1000 bytes.  Ratio: ") + c.ratio_of_3000_to_1000 + "%");
    EXPECT_EQ(messages::CompressionReport(1000, 250), "File compressed from 1000 bytes to 250 bytes.  Ratio: 75%");
  }
  ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved);
}

TEST(Win32CodecLibraryTest, LoadedFromTheProgramsFolderForTheOperationOnly) {
  Scratch scratch;
  const std::string source = scratch.Write("a.txt", TextBytes(100));
  RecordingUi ui;
  CompressionUtility core(ui);
  core.InitAppPath();
  // A precondition for the checks below: were the library already loaded by something else in this
  // process, it would still be there after the core had released its own reference.
  ASSERT_EQ(::GetModuleHandleW(L"zlibwapi.dll"), nullptr);
  ASSERT_TRUE(core.CompressFile(source, false, true));
  ASSERT_TRUE(core.DecompressFile(core.OutputPath, false, true));
  EXPECT_TRUE(ui.zlib_loaded_in_progress) << "loaded while the operation runs";
  EXPECT_EQ(ui.zlib_loaded_when_shown, (std::vector<bool>{false, false})) << "released before the report";
  EXPECT_EQ(::GetModuleHandleW(L"zlibwapi.dll"), nullptr);
}

TEST(Win32CodecLibraryTest, AMissingLibraryIsAnErrorNamingTheFolderAndTouchesNothing) {
  Scratch scratch;
  const std::string source = scratch.Write("a.txt", TextBytes(100));
  const auto before = scratch.Snapshot();
  RecordingUi ui;
  CompressionUtility core(ui);
  // The program's own folder holds a zlibwapi.dll, and it is on the system's search path; a
  // folder without one must still fail, or the library was looked for by name.
  core.AppPath = scratch.dir() + "\\";
  // Restoring is tried on a.txt, which is no container, and still fails on the library. So the
  // library is loaded before the input's content is judged.
  for (const bool compress : {true, false}) {
    EXPECT_FALSE(compress ? core.CompressFile(source, true, true) : core.DecompressFile(source, true, true))
        << "an operation ran without its library";
    ASSERT_FALSE(ui.outcomes.empty());
    const Outcome& outcome = ui.outcomes.back();
    EXPECT_EQ(outcome.kind, Outcome::Kind::FileFailed);
    // The path is that of the file looked for in AppPath, so the user learns which folder lacks
    // it.
    EXPECT_EQ(outcome.failure.path, scratch.path("zlibwapi.dll"));
    EXPECT_EQ(outcome.failure.action, "cannot load the zlib library");
    EXPECT_FALSE(outcome.failure.reason.empty());
  }
  EXPECT_EQ(scratch.Snapshot(), before);
  // One report for each of the two attempts, and no second one on top of the load failure.
  EXPECT_EQ(ui.outcomes.size(), 2u);
  EXPECT_EQ(::GetModuleHandleW(L"zlibwapi.dll"), nullptr);
}

// Text with some noise, `n` bytes: it compresses, and its chunks gain from the history before them.
std::string NoisyText(std::size_t n) {
  std::string text = TextBytes(n);
  // A fixed seed and a generator whose sequence the standard defines give the same bytes on each
  // run, so two calls with the same n can be compared. One byte in 97 is overwritten in place, and
  // the length stays n.
  std::mt19937 random(3);
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>(random());
  return text;
}

// A view without a copy: the string has to outlive the span and must not be changed in size while
// the span is used.
std::span<const std::uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What zlib's uncompress says of `payload` with the room a restore of `recorded` bytes has.
int ZlibVerdict(std::span<const std::uint8_t> payload, std::int64_t recorded, std::string* bytes = nullptr) {
  // The buffer gets the room the codec itself would allow for that recorded size, so that a "too
  // little room" answer from zlib can be compared with the codec's own.
  std::string out(static_cast<std::size_t>(RestoreRoom(recorded)), '\0');
  uLongf size = static_cast<uLongf>(out.size());
  uLong used = static_cast<uLong>(payload.size());
  // size returns the bytes produced and used the bytes consumed. Unlike a check on the whole
  // input, this lets a complete stream with more bytes behind it succeed.
  const int rc = uncompress2(reinterpret_cast<Bytef*>(out.data()), &size, payload.data(), &used);
  if (bytes) *bytes = out.substr(0, size);
  // Translates zlib's codes into the codec's so that the two can be compared directly; whatever is
  // not listed counts as damaged data.
  return rc == Z_OK          ? kCodecOk
         : rc == Z_BUF_ERROR ? kCodecBufferError
         : rc == Z_MEM_ERROR ? kCodecMemoryError
                             : kCodecDataError;
}

// The offsets just past each seal (00 00 FF FF) of a payload: where its pieces after the first start.
std::vector<std::size_t> PieceStarts(std::span<const std::uint8_t> payload) {
  // These four bytes are the length fields of an empty stored block, a length of 0 and its
  // complement, with which a sync flush ends on a byte boundary.
  const std::uint8_t seal[] = {0x00, 0x00, 0xFF, 0xFF};
  std::vector<std::size_t> starts;
  // The search starts behind the two-byte zlib header, so the payload must have at least two
  // bytes. With a first piece of five bytes the seal stands at offset 7, and the first entry is
  // 11.
  for (auto at = payload.begin() + 2;;) {
    at = std::search(at, payload.end(), std::begin(seal), std::end(seal));
    if (at == payload.end()) return starts;
    at += sizeof seal;
    starts.push_back(static_cast<std::size_t>(at - payload.begin()));
  }
}

TEST(Win32CodecTest, AFileOfSeveralChunksGivesOneContainerAtAnyThreadCountThatZlibReads) {
  const std::string text = NoisyText(5 << 20);
  const std::span<const std::uint8_t> input = BytesOf(text);
  ASSERT_GE(text.size() / ChunkSizeFor(text.size()), 3u) << "the input is cut into several chunks";
  std::string first;
  // The single-thread run has to come first, as it supplies the bytes the others are compared
  // with.
  for (const unsigned threads : {1u, 2u, 4u}) {
    std::vector<std::uint64_t> seen;
    CompressOptions options;
    options.threads = threads;
    // The vector is filled without a lock, so this relies on the codec making its progress calls
    // one after another, however many threads compress. The checks below also require that done
    // never goes down and ends at the full size.
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(total, text.size());
      seen.push_back(done);
    };
    const Buffer payload = CompressPayload(input, options);
    const std::string bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (threads == 1) first = bytes;
    EXPECT_EQ(bytes, first) << threads << " threads";
    ASSERT_GE(seen.size(), 3u) << "progress at each chunk";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), text.size());
  }
  // One zlib stream behind 78 DA, within 0.05% of the input of zlib's own level 9.
  const std::span<const std::uint8_t> payload = BytesOf(first);
  EXPECT_EQ(payload[0], 0x78);
  EXPECT_EQ(payload[1], 0xDA);
  std::string restored;
  ASSERT_EQ(ZlibVerdict(payload, static_cast<std::int64_t>(text.size()), &restored), kCodecOk);
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(restored == text);
  // compressBound gives the most zlib can need for this input, so the buffer cannot be too small.
  // compress2 then lowers nine to the size it really used.
  uLongf nine = compressBound(static_cast<uLong>(text.size()));
  std::string zlib_nine(nine, '\0');
  ASSERT_EQ(
      compress2(reinterpret_cast<Bytef*>(zlib_nine.data()), &nine, input.data(), static_cast<uLong>(input.size()), 9),
      Z_OK);
  EXPECT_LE(payload.size() * 10000, (nine * 10000) + 5 * text.size()) << payload.size() << " against " << nine;

  // A stop asked for between chunks ends the compression there.
  int calls = 0;
  CompressOptions stop;
  stop.threads = 2;
  stop.progress = [&](std::uint64_t, std::uint64_t) {
    // The exception has to reach the caller of CompressPayload although two threads are at work,
    // and the count of 2 afterwards shows that no progress call followed it.
    if (++calls == 2) throw OperationCancelled();
  };
  EXPECT_THROW(CompressPayload(input, stop), OperationCancelled);
  EXPECT_EQ(calls, 2);
}

TEST(Win32CodecTest, AStreamReadOnceGivesTheContainerOfTheSameFile) {
  // Longer than the read-ahead, so that its chunks' history comes from the chunks read before.
  const std::string text = NoisyText(12 << 20);
  const Buffer payload = CompressPayload(BytesOf(text));
  // The reader's position, kept between its calls. Each call continues where the last one stopped,
  // as with a pipe that cannot go back.
  std::size_t at = 0;
  std::string piped;
  CompressOptions options;
  options.threads = 2;
  const SequentialCompression c = CompressSequential(
      [&](std::span<std::uint8_t> out) {
        // Hands out at most 100000 bytes however much is asked for, so the codec has to put its
        // chunks together from short reads. The 12 MiB take at least 126 of them, and once nothing
        // is left the result is 0, which marks the end.
        const std::size_t n = std::min({out.size(), std::size_t{100000}, text.size() - at});
        std::memcpy(out.data(), text.data() + at, n);
        at += n;
        return n;
      },
      UINT64_MAX, [&](std::span<const std::uint8_t> bytes) { piped.append(bytes.begin(), bytes.end()); }, options);
  // The limit passed is the largest 64-bit number, so it cannot be what ends the compression.
  EXPECT_FALSE(c.over_limit);
  EXPECT_EQ(c.input_size, text.size());
  EXPECT_TRUE(piped == std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

TEST(Win32CodecTest, PiecesThatNeedTheirHistoryRestoreAtAnyThreadCount) {
  const std::string text = NoisyText(5 << 20);
  const Buffer payload = CompressPayload(BytesOf(text));
  const std::vector<std::size_t> starts = PieceStarts(payload.span());
  ASSERT_GE(starts.size(), 3u);
  // Alone, without the 32 KiB before it, the second piece is refused (it reaches back into
  // them), and the third restores: every other piece needs its history, the rest restore beside.
  const auto alone = [&](std::size_t from, std::size_t to) {
    // Zeroed because inflateInit2 reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream z{};
    // Negative window bits mean raw deflate data. A piece from the middle of the stream has no
    // zlib header, and with the usual setting it would be refused for that instead of for its
    // missing history.
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string out(ChunkSizeFor(text.size()), '\0');
    // zlib declares its input pointer as non-const but does not write through it, so the payload
    // is unchanged for the restores below.
    z.next_in = const_cast<Bytef*>(payload.data() + from);
    z.avail_in = static_cast<uInt>(to - from);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const bool whole = rc == Z_OK && z.avail_in == 0 && z.avail_out == 0;
    inflateEnd(&z);
    return whole ? Z_OK : rc;
  };
  EXPECT_EQ(alone(starts[0], starts[1]), Z_DATA_ERROR) << "the second piece did not need its history";
  EXPECT_EQ(alone(starts[1], starts[2]), Z_OK) << "the third piece needs the one before it";
  for (const unsigned threads : {1u, 2u, 4u}) {
    CompressOptions options;
    options.threads = threads;
    // Unlike the pieces tried alone above, this gets the whole payload and has to supply the
    // history itself, with the same text as the result at each thread count.
    const RestoreResult r = RestorePayload(payload.span(), static_cast<std::int64_t>(text.size()), options);
    ASSERT_EQ(r.code, kCodecOk) << threads << " threads";
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size()) == text) << threads;
    EXPECT_EQ(r.trailing_bytes, 0u);
  }
}

TEST(Win32CodecTest, ADamagedPieceGetsZlibsVerdict) {
  const std::string text = NoisyText(5 << 20);
  const Buffer payload = CompressPayload(BytesOf(text));
  const std::vector<std::size_t> starts = PieceStarts(payload.span());
  ASSERT_GE(starts.size(), 3u);
  const auto n = static_cast<std::int64_t>(text.size());
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t mask;
  };
  // The places are computed from the real piece boundaries, so they stay meaningful if the
  // compressed size changes. For the seal, starts[1] - 2 is the first FF; the mask turns it into
  // 00, and the length no longer matches its complement. The Adler-32 is the stream's last four
  // bytes.
  const Case cases[] = {
      {"the first piece", 1000, 0x10},
      {"the middle of the second piece", (starts[0] + starts[1]) / 2, 0x04},
      {"a seal", starts[1] - 2, 0xFF},
      {"the last piece", (starts.back() + payload.size()) / 2, 0x40},
      {"the Adler-32", payload.size() - 2, 0x01},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> damaged(payload.data(), payload.data() + payload.size());
    // XOR with a mask that is not zero changes the byte whatever it was, so each row really does
    // damage its payload.
    damaged[c.at] ^= c.mask;
    std::string zlib_bytes;
    // The expected code is asked of zlib for each row and not written in the table, because what a
    // flipped bit leads to depends on the compressed bytes around it.
    const int verdict = ZlibVerdict(damaged, n, &zlib_bytes);
    for (const unsigned threads : {1u, 2u}) {
      CompressOptions options;
      options.threads = threads;
      const RestoreResult r = RestorePayload(damaged, n, options);
      EXPECT_EQ(r.code, verdict) << c.name << ", " << threads << " threads";
      if (verdict == kCodecOk) {
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size()) == zlib_bytes) << c.name;
      }
    }
    EXPECT_NE(verdict, kCodecOk) << c.name << ": the damage went unseen";
  }
}

TEST(Win32CodecTest, RestoreTellsDamageFromShortRoom) {
  const std::string text = TextBytes(10000);
  const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const Buffer payload = CompressPayload(input);
  ASSERT_GE(payload.size(), 2u);
  EXPECT_EQ(payload.data()[0], 0x78);
  EXPECT_EQ(payload.data()[1], 0xDA);

  std::vector<std::uint8_t> damaged(payload.data(), payload.data() + payload.size());
  damaged[damaged.size() / 2] ^= 0x55;
  std::vector<std::uint8_t> trailing(payload.data(), payload.data() + payload.size());
  trailing.insert(trailing.end(), {1, 2, 3});
  // The rows below hold spans over payload, damaged and trailing, none of which may be resized or
  // destroyed before the loop ends.
  const std::span<const std::uint8_t> whole = payload.span();
  const auto n = static_cast<std::int64_t>(text.size());

  struct Case {
    const char* name;
    std::span<const std::uint8_t> payload;
    std::int64_t recorded;
    int code;
    std::uint64_t trailing;
  };
  // The room exceeds the recorded size somewhat: a record of 9999 still restores all 10000 bytes,
  // while one of 5000 does not and gives the buffer error. The cut row loses the four checksum
  // bytes and one more; there is room enough, so it counts as damage.
  const Case cases[] = {
      {"whole", whole, n, kCodecOk, 0},
      {"recorded size twice the data", whole, n * 2, kCodecOk, 0},
      {"recorded size a byte over", whole, n + 1, kCodecOk, 0},
      {"recorded size a byte short", whole, n - 1, kCodecOk, 0},
      {"recorded size half the data", whole, n / 2, kCodecBufferError, 0},
      {"cut", whole.first(whole.size() - 5), n, kCodecDataError, 0},
      {"damaged", damaged, n, kCodecDataError, 0},
      {"bytes after the stream", trailing, n, kCodecOk, 3},
  };
  for (const auto& c : cases) {
    const RestoreResult r = RestorePayload(c.payload, c.recorded);
    EXPECT_EQ(r.code, c.code) << c.name;
    // The bytes and the trailing count are checked for successful restores alone; for a failure
    // the code is all that is required here.
    if (c.code == kCodecOk) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size()), text) << c.name;
      EXPECT_EQ(r.trailing_bytes, c.trailing) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora
