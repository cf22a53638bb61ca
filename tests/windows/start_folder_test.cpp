// The folder the window starts in: out of the program's own folder, into the user's Documents;
// any other current folder kept.
#include "shell/win32/start_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace velmora::shell {
namespace {

std::wstring Current() {
  std::wstring path(::GetCurrentDirectoryW(0, nullptr), L'\0');
  path.resize(::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
  return path;
}

// Upper case, without a final backslash: two spellings of one folder compare equal.
std::wstring Plain(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(c));
  return path;
}

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring Documents() {
  wchar_t path[MAX_PATH];
  EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

std::wstring Temp() {
  wchar_t path[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, path);
  return path;
}

// Each case starts in a folder and names where the program must be after the call.
struct StartCase {
  const char* what;
  std::wstring start;
  bool moves;
};

TEST(LeaveProgramFolder, OnlyTheProgramsOwnFolderIsLeftForDocuments) {
  const std::wstring before = Current();
  const std::wstring exe = ExeFolder();
  const std::wstring inside = exe + L"\\start-folder-test";
  ASSERT_TRUE(::CreateDirectoryW(inside.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  const StartCase cases[] = {
      {"the program's folder", exe, true},
      {"the program's folder, spelled in capitals with a final backslash", Plain(exe) + L"\\", true},
      {"the temporary folder", Temp(), false},
      {"a folder inside the program's", inside, false},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(::SetCurrentDirectoryW(c.start.c_str()));
    const std::wstring started = Current();
    EXPECT_EQ(LeaveProgramFolder(), c.moves);
    EXPECT_EQ(Plain(Current()), Plain(c.moves ? Documents() : started));
  }
  ::SetCurrentDirectoryW(before.c_str());
  ::RemoveDirectoryW(inside.c_str());
}

}  // namespace
}  // namespace velmora::shell
