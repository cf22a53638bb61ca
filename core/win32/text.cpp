/*
 * Converts strings between UTF-8 and UTF-16 and turns a system error code into readable UTF-8
 * text, which passes through the same conversion.
 */
#include "core/win32/text.h"

namespace velmora {

// Empty input returns early because the API rejects a zero length; the first call only measures,
// and with an explicit length no terminator is counted.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemReason(DWORD err) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Copied out before the system's buffer is freed below.
  std::string out = n != 0 && text != nullptr ? Utf8(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // System messages usually end in a period and a line break: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "system error " + std::to_string(err) : out;
}

}  // namespace velmora
