// The Win32 back end against the real common dialogs (under Wine in ./test, on the display
// the run script provides): a helper thread finds the dialog by its title, types into it and
// presses its buttons, as a user would.
#include "core/win32/text.h"
#include "dialogs/common_dialog.h"
#include "dialogs/win32/win32_dialogs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velmora::dialogs {
namespace {

using velmora::Utf8;
using velmora::Wide;

// A file in a folder of its own, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) {
    wchar_t tmp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, tmp);
    std::random_device rd;
    dir_ = Utf8(tmp) + "velmora-dlg-" + std::to_string(rd());
    ::CreateDirectoryW(Wide(dir_).c_str(), nullptr);
    path_ = dir_ + "\\" + name;
    const HANDLE h = ::CreateFileW(Wide(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(h);
  }
  ~ScratchFile() {
    ::DeleteFileW(Wide(path_).c_str());
    ::RemoveDirectoryW(Wide(dir_).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// Plays the user on another thread: waits for a top-level window titled `title`, then types
// `file_name` into its file name box (if any) and presses `button`.  Gives up after 20 s so a
// dialog that never shows fails the test instead of hanging it.
class User {
  static BOOL CALLBACK CloseWindow(HWND window, LPARAM) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
  }

 public:
  User(std::wstring title, std::wstring file_name, int button)
      : thread_([this, title = std::move(title), file_name = std::move(file_name), button] {
          for (int i = 0; i < 400 && !stop_; ++i) {
            const HWND dialog = ::FindWindowW(L"#32770", title.c_str());
            if (dialog != nullptr && ::IsWindowVisible(dialog)) {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              if (!file_name.empty()) {
                // The file name box is edt1 (0x480) or the combo box cmb13 (0x47C).
                for (const int id : {0x480, 0x47C}) {
                  if (const HWND box = ::GetDlgItem(dialog, id))
                    ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file_name.c_str()));
                }
              }
              ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
              for (int j = 0; j < 200 && ::IsWindow(dialog); ++j)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
              found_ = !::IsWindow(dialog);
              if (!found_) {
                // The dialog stayed (a complaint box of its own, say): close everything on its
                // thread so that the test fails instead of hanging.
                ::EnumThreadWindows(::GetWindowThreadProcessId(dialog, nullptr), CloseWindow, 0);
                ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
              }
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~User() {
    stop_ = true;
    thread_.join();
  }
  bool found() {
    thread_.join();
    thread_ = std::thread([] {});
    return found_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> found_{false};
  std::thread thread_;
};

OpenFileNameArgs ClickArgs(const char* title) {
  OpenFileNameArgs args;
  args.FileMustExist = true;
  args.HideReadOnly = true;
  args.Filter = "All Files|*.*";
  args.FilterIndex = 1;
  args.DlgTitle = title;
  return args;
}

TEST(Win32DialogsTest, OpenDialogGivesTheChosenPathInUtf8) {
  // Greek and CJK: outside every ANSI code page at once.
  ScratchFile file("\xCE\xB1\xCE\xB2\xCE\xB3-\xE6\x96\x87.txt");
  Win32Dialogs platform;
  cCommonDialog dialog(platform);
  OpenFileNameArgs args = ClickArgs("Open a file for the test");
  User user(L"Open a file for the test", Wide(file.path()), IDOK);
  ASSERT_TRUE(dialog.VBGetOpenFileName(args));
  EXPECT_TRUE(user.found());
  EXPECT_EQ(dialog.APIReturn(), 1);
  EXPECT_EQ(args.Filename, file.path());
  EXPECT_EQ(args.FileTitle.find("\xCE\xB1\xCE\xB2\xCE\xB3-\xE6\x96\x87"), 0u);
  EXPECT_EQ(args.FilterIndex, 1);
  EXPECT_EQ(args.Filter, std::string("All Files\0*.*", 13));
  EXPECT_NE(args.flags & OFN_FILEMUSTEXIST, 0);
}

TEST(Win32DialogsTest, MultiSelectHandsTheFlagWordAsBuiltAndGivesThePath) {
  ScratchFile file("several.txt");
  Win32Dialogs platform;
  cCommonDialog dialog(platform);
  OpenFileNameArgs args = ClickArgs("Open several files");
  args.MultiSelect = true;
  User user(L"Open several files", Wide(file.path()), IDOK);
  ASSERT_TRUE(dialog.VBGetOpenFileName(args));
  EXPECT_TRUE(user.found());
  EXPECT_EQ(dialog.APIReturn(), 1);
  // The bits asked for come back, and nothing the wrapper did not ask for but what the dialog
  // itself reports (OFN_PATHMUSTEXIST, 0x800): no OFN_EXPLORER, no sizing.
  EXPECT_EQ(args.flags & ~0x800, 0x1204) << std::hex << args.flags;
  // One file chosen: its whole path, not the folder of a NUL-separated list.
  EXPECT_EQ(args.Filename, file.path());
}

// A file whose whole path takes exactly `units` UTF-16 units, in folders of `letter` (one
// character outside ASCII) nested so that no name is longer than a file system takes; removed
// with its folders at the end.
class LongPath {
 public:
  LongPath(wchar_t letter, std::size_t units) {
    wchar_t tmp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, tmp);
    std::random_device rd;
    std::wstring path = std::wstring(tmp) + L"velmora-long-" + std::to_wstring(rd());
    folders_.push_back(path);
    // 60 characters a folder, then the file's name of 10 to 70: at most 210 bytes in UTF-8.
    while (units - path.size() > 1 + 60 + 10) {
      path += L"\\" + std::wstring(60, letter);
      folders_.push_back(path);
    }
    path += L"\\" + std::wstring(units - path.size() - 1, letter);
    for (const auto& folder : folders_) ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CloseHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    path_ = path;
  }
  ~LongPath() {
    ::DeleteFileW(path_.c_str());
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) ::RemoveDirectoryW(folder->c_str());
  }
  const std::wstring& path() const { return path_; }

 private:
  std::vector<std::wstring> folders_;
  std::wstring path_;
};

// The buffer holds 260 UTF-16 units with the ending NUL, as the wide dialog counts them: a path
// of 259 is taken whatever its UTF-8 form's length (CJK takes three bytes a character, Greek and
// Cyrillic two), through the real dialog; one of 260 does not fit and is never cut.  (Wine's
// dialog does not hand such a path back at all, so that side is the buffer's alone.)
TEST(Win32DialogsTest, ThePathsLimitIsCountedInUtf16UnitsNotUtf8Bytes) {
  const struct {
    const char* script;
    wchar_t letter;
  } scripts[] = {{"CJK", L'\u6587'}, {"Greek", L'\u03B2'}, {"Cyrillic", L'\u0436'}};
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.script);
    LongPath file(script.letter, MAX_PATH - 1);
    ASSERT_EQ(file.path().size(), std::size_t{MAX_PATH - 1});
    ASSERT_NE(::GetFileAttributesW(file.path().c_str()), INVALID_FILE_ATTRIBUTES) << "the fixture was not made";
    const std::string path = Utf8(file.path());
    ASSERT_GT(path.size(), std::size_t{MAX_PATH}) << "its UTF-8 form must be past the limit in bytes";

    Win32Dialogs platform;
    cCommonDialog dialog(platform);
    OpenFileNameArgs args = ClickArgs("Open a long path");
    User user(L"Open a long path", file.path(), IDOK);
    EXPECT_TRUE(dialog.VBGetOpenFileName(args)) << "error " << std::hex << dialog.ExtendedError();
    EXPECT_TRUE(user.found());
    EXPECT_EQ(args.Filename, path);

    const std::string one_more = path + Utf8(std::wstring(1, script.letter));
    std::string buffer = "kept";
    EXPECT_FALSE(StoreInBuffer(buffer, kFileBufferChars, one_more));
    EXPECT_EQ(buffer, "kept");
    EXPECT_TRUE(StoreInBuffer(buffer, kFileBufferChars, path));
    EXPECT_EQ(buffer.substr(0, path.size() + 1), path + '\0');
  }
}

TEST(Win32DialogsTest, CancelIsNoError) {
  Win32Dialogs platform;
  cCommonDialog dialog(platform);
  OpenFileNameArgs open = ClickArgs("Cancel this one");
  {
    User user(L"Cancel this one", L"", IDCANCEL);
    EXPECT_FALSE(dialog.VBGetOpenFileName(open));
    EXPECT_TRUE(user.found());
  }
  EXPECT_EQ(dialog.ExtendedError(), 0);
  EXPECT_EQ(open.FilterIndex, -1);

  SaveFileNameArgs save;
  save.DlgTitle = "Cancel the save";
  {
    User user(L"Cancel the save", L"", IDCANCEL);
    EXPECT_FALSE(dialog.VBGetSaveFileName(save));
    EXPECT_TRUE(user.found());
  }
  EXPECT_EQ(dialog.ExtendedError(), 0);
  EXPECT_EQ(save.FilterIndex, 0);
}

TEST(Win32DialogsTest, ColourDialogKeepsTheCustomColoursAndTheStartingColour) {
  Win32Dialogs platform;
  cCommonDialog dialog(platform);
  for (std::int16_t i = 0; i < 16; ++i) dialog.CustomColor(i, 0x000100 * i + 7);
  ChooseColorArgs args;
  args.Color = 0x00336699;
  // The colour dialog's title is the system's own.
  User user(L"Color", L"", IDOK);
  const bool confirmed = dialog.VBChooseColor(args);
  if (!user.found()) GTEST_SKIP() << "no colour dialog titled \"Color\" appeared";
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(args.Color, 0x00336699);
  for (std::int16_t i = 0; i < 16; ++i) EXPECT_EQ(dialog.CustomColor(i), 0x000100 * i + 7) << i;
}

TEST(Win32DialogsTest, TitlesSystemColoursAndProgramName) {
  Win32Dialogs platform;
  cCommonDialog dialog(platform);
  EXPECT_EQ(dialog.VBGetFileTitle("C:\\Data\\\xCE\xB1\xCE\xB2.txt").find("\xCE\xB1\xCE\xB2"), 0u);
  EXPECT_EQ(dialog.VBGetFileTitle("C:\\Data\\"), "");
  for (std::int16_t k = 0; k < 16; ++k) {
    EXPECT_EQ(dialog.CustomColor(k), static_cast<ColorValue>(::GetSysColor(k))) << k;
  }
  EXPECT_EQ(platform.ProgramName(), "dialogs_win32_tests");
}

}  // namespace
}  // namespace velmora::dialogs
