// Text at the edge of the Windows API: the core's UTF-8 and the platform's UTF-16, and the
// system's own sentence for an error code.  Windows builds only; thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace velmora {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);
// The system's description of `err` in UTF-8, without its closing period; "system error N"
// when it has none.
std::string SystemReason(DWORD err);

}  // namespace velmora
