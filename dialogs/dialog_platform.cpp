#include "dialogs/dialog_platform.h"

#include <algorithm>

namespace velmora::dialogs {

std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // each character starts with a byte that continues none
    if (byte >= 0xF0) ++units;           // a four-byte character: a surrogate pair
  }
  return units;
}

std::size_t PlatformLength(std::string_view text) {
#ifdef _WIN32
  return Utf16Length(text);
#else
  return text.size();
#endif
}

bool StoreInBuffer(std::string& buffer, std::uint32_t capacity, std::string_view text) {
  if (PlatformLength(text) + 1 > capacity) return false;
  buffer.resize(std::max<std::size_t>({buffer.size(), capacity, text.size() + 1}), '\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace velmora::dialogs
