#include "start_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <tuple>

#include "core/files.h"
#include "core/win32/text.h"

namespace velmora::shell {
namespace {

using FolderId = std::tuple<DWORD, DWORD, DWORD>;  // volume serial number, file index high, low

// The folder's identity, the same however its name is spelled (letter case, short names, a
// final backslash); nothing when it cannot be opened.
std::optional<FolderId> IdentityOf(const std::wstring& folder) {
  if (folder.empty()) return std::nullopt;
  const HANDLE handle = ::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!ok) return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::wstring CurrentFolder() {
  std::wstring path(::GetCurrentDirectoryW(0, nullptr), L'\0');
  path.resize(::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
  return path;
}

}  // namespace

bool LeaveProgramFolder() {
  const std::optional<FolderId> program = IdentityOf(Wide(AppDirectory()));
  if (!program || program != IdentityOf(CurrentFolder())) return false;
  wchar_t documents[MAX_PATH];
  if (::SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, documents) != S_OK) {
    return false;
  }
  return ::SetCurrentDirectoryW(documents) != 0;
}

}  // namespace velmora::shell
