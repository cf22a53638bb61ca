#include "dialogs/dialog_platform.h"

#include <algorithm>

namespace velmora::dialogs {

bool StoreInBuffer(std::string& buffer, std::uint32_t capacity, std::string_view text) {
  if (text.size() + 1 > capacity) return false;
  if (buffer.size() < capacity) buffer.resize(capacity, '\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = '\0';
  return true;
}

}  // namespace velmora::dialogs
