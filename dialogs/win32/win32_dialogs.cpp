// The wrapper's names of the dialog flags and error codes are also macros of <commdlg.h> and
// <cderr.h> with the same values: the wrapper's header comes first, the system's after it.
#include "dialogs/win32/win32_dialogs.h"

#include <windows.h>
#include <commdlg.h>
#include <cderr.h>

#include <string>

namespace velmora::dialogs {
namespace {

// UTF-8 -> UTF-16, NUL characters included (filters are NUL-separated lists).
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string_view UpToNul(const std::string& text) {
  const auto nul = text.find('\0');
  return std::string_view(text).substr(0, nul == std::string::npos ? text.size() : nul);
}

// A wide buffer of `capacity` characters (at least one) that starts with `initial`, cut to fit.
std::wstring WideBuffer(const std::string& initial, std::uint32_t capacity) {
  std::wstring buffer(capacity == 0 ? 1 : capacity, L'\0');
  const std::wstring text = Wide(UpToNul(initial));
  buffer.replace(0, std::min(text.size(), buffer.size() - 1), text, 0, std::min(text.size(), buffer.size() - 1));
  return buffer;
}

// What the dialog left in a result buffer: up to the first NUL; for several files (the
// folder, a NUL, each name ended by a NUL, then one more NUL) everything before that last NUL.
std::wstring_view Result(const std::wstring& buffer, bool list) {
  const std::wstring_view text(buffer);
  const std::size_t first = text.find(L'\0');
  if (first == std::wstring_view::npos) return text;
  if (!list || first + 1 >= text.size() || text[first + 1] == L'\0') return text.substr(0, first);
  const std::size_t end = text.find(std::wstring_view(L"\0\0", 2), first);
  return end == std::wstring_view::npos ? text : text.substr(0, end + 1);
}

HWND OwnerOf(std::int32_t handle) {
  return handle == 0 || handle == -1 ? nullptr : static_cast<HWND>(LongToHandle(handle));
}

// The UTF-8 length of the first `chars` characters of `text`.
std::uint16_t Utf8Offset(std::wstring_view text, std::size_t chars) {
  return static_cast<std::uint16_t>(Utf8(text.substr(0, std::min(chars, text.size()))).size());
}

}  // namespace

std::int32_t Win32Dialogs::OpenFileDialog(OpenFileNameRecord& record) { return RunFileDialog(record, false); }

std::int32_t Win32Dialogs::SaveFileDialog(OpenFileNameRecord& record) { return RunFileDialog(record, true); }

std::int32_t Win32Dialogs::RunFileDialog(OpenFileNameRecord& record, bool save) {
  last_error_ = 0;
  // The list ends with one more NUL than its last text; the wide string adds its own too.
  const std::wstring filter = Wide(record.lpstrFilter) + L'\0';
  const std::wstring initial_dir = record.lpstrInitialDir ? Wide(*record.lpstrInitialDir) : std::wstring();
  const std::wstring title = record.lpstrTitle ? Wide(*record.lpstrTitle) : std::wstring();
  const std::wstring default_ext = record.lpstrDefExt ? Wide(*record.lpstrDefExt) : std::wstring();
  std::wstring file = WideBuffer(record.lpstrFile, record.nMaxFile);
  std::wstring file_title = WideBuffer(record.lpstrFileTitle, record.nMaxFileTitle);
  // Only the Explorer-style dialog, which the caller asks for with OFN_EXPLORER, gives several
  // files as a NUL-separated list; the older one writes one text.
  const bool list = (record.Flags & OFN_ALLOWMULTISELECT) != 0 && (record.Flags & OFN_EXPLORER) != 0;

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = OwnerOf(record.hwndOwner);
  ofn.lpstrFilter = record.lpstrFilter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = record.nFilterIndex;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrFileTitle = record.nMaxFileTitle != 0 ? file_title.data() : nullptr;
  ofn.nMaxFileTitle = record.nMaxFileTitle != 0 ? static_cast<DWORD>(file_title.size()) : 0;
  ofn.lpstrInitialDir = record.lpstrInitialDir ? initial_dir.c_str() : nullptr;
  ofn.lpstrTitle = record.lpstrTitle ? title.c_str() : nullptr;
  ofn.lpstrDefExt = record.lpstrDefExt ? default_ext.c_str() : nullptr;
  // The flag word goes to the dialog as the caller built it: a bit added here would come back
  // in the caller's flags and change the dialog's style and its results.  No hook or template
  // is handed over, so their bits (which the wrapper never sets) must not ask for one.
  ofn.Flags = record.Flags & ~DWORD{OFN_ENABLEHOOK | OFN_ENABLETEMPLATE};

  const BOOL ok = save ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn);
  if (!ok) {
    last_error_ = static_cast<std::int32_t>(::CommDlgExtendedError());
    return 0;
  }

  const std::wstring_view chosen = Result(file, list);
  const std::wstring_view chosen_title = Result(file_title, false);
  const std::string chosen_text = Utf8(chosen);
  if (!StoreInBuffer(record.lpstrFile, record.nMaxFile, chosen_text) ||
      (record.nMaxFileTitle != 0 && !StoreInBuffer(record.lpstrFileTitle, record.nMaxFileTitle, Utf8(chosen_title)))) {
    last_error_ = FNERR_BUFFERTOOSMALL;
    return 0;
  }
  record.Flags = ofn.Flags;
  record.nFilterIndex = ofn.nFilterIndex;
  record.nFileOffset = Utf8Offset(chosen, ofn.nFileOffset);
  record.nFileExtension = ofn.nFileExtension == 0 ? 0 : Utf8Offset(chosen, ofn.nFileExtension);
  return 1;
}

std::int32_t Win32Dialogs::ColorDialog(ChooseColorRecord& record) {
  last_error_ = 0;
  COLORREF custom[kCustomColorCount] = {};
  if (record.lpCustColors) {
    for (int i = 0; i < kCustomColorCount; ++i)
      custom[i] = static_cast<COLORREF>((*record.lpCustColors)[static_cast<std::size_t>(i)]);
  }
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = OwnerOf(record.hwndOwner);
  cc.rgbResult = static_cast<COLORREF>(record.rgbResult);
  cc.lpCustColors = custom;
  cc.Flags = record.Flags & ~DWORD{CC_ENABLEHOOK | CC_ENABLETEMPLATE};
  const BOOL ok = ::ChooseColorW(&cc);
  if (record.lpCustColors) {
    for (int i = 0; i < kCustomColorCount; ++i)
      (*record.lpCustColors)[static_cast<std::size_t>(i)] = static_cast<ColorValue>(custom[i]);
  }
  if (!ok) {
    last_error_ = static_cast<std::int32_t>(::CommDlgExtendedError());
    return 0;
  }
  record.rgbResult = static_cast<ColorValue>(cc.rgbResult);
  return 1;
}

std::int16_t Win32Dialogs::FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) {
  const std::wstring wide_path = Wide(path);
  std::wstring title(capacity == 0 ? 1 : capacity, L'\0');
  const short rc = ::GetFileTitleW(wide_path.c_str(), title.data(), static_cast<WORD>(title.size()));
  if (rc != 0) return rc;
  const std::string text = Utf8(Result(title, false));
  if (!StoreInBuffer(buffer, capacity, text)) return static_cast<std::int16_t>(PlatformLength(text) + 1);
  return 0;
}

ColorValue Win32Dialogs::SystemColor(int index) {
  if (index < 0 || index >= kCustomColorCount) return 0;
  return static_cast<ColorValue>(::GetSysColor(index));
}

std::string Win32Dialogs::ProgramName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto sep = path.find_last_of(L"\\/");
  std::wstring name = sep == std::wstring::npos ? path : path.substr(sep + 1);
  const auto dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return Utf8(name);
}

}  // namespace velmora::dialogs
