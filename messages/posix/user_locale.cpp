/*
 * Gives the decimal separator of the C library's current locale, or "." when it names none.
 */
#include "messages/user_locale.h"

#include <clocale>

namespace velmora {

std::string DecimalSeparator() {
  const std::lconv* conventions = std::localeconv();
  if (conventions == nullptr || conventions->decimal_point == nullptr || *conventions->decimal_point == '\0') {
    return ".";
  }
  return conventions->decimal_point;
}

}  // namespace velmora
