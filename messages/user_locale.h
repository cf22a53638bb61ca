// What the user's locale asks of the numbers the program writes.  Per platform:
// messages/posix/user_locale.cpp and messages/win32/user_locale.cpp.
#pragma once

#include <string>

namespace velmora {

// The decimal separator of the user's locale in UTF-8 ("." or "," mostly; Windows lets the
// user choose up to three characters).  On POSIX it is the C library's LC_NUMERIC, which the
// program sets from the environment at start-up (qzf does, and QApplication does for the
// window); on Windows the user's own setting, read from the system on each call.  "." when
// the platform gives none.  Thread-safe once start-up has set the locale.
std::string DecimalSeparator();

}  // namespace velmora
