// The C library's locale on Windows is "C" unless the program sets it, and even then it may
// not follow a separator the user chose in the regional settings; the system's own value for
// the user's locale does.
#include "messages/user_locale.h"

#include <windows.h>

#include "core/win32/text.h"

namespace velmora {

std::string DecimalSeparator() {
  wchar_t separator[8] = {};  // LOCALE_SDECIMAL holds at most four characters with its NUL
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator,
                                  static_cast<int>(sizeof separator / sizeof separator[0]));
  if (n <= 1) return ".";
  return Utf8(std::wstring_view(separator, static_cast<std::size_t>(n - 1)));
}

}  // namespace velmora
