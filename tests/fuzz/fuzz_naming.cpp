// The naming rules on arbitrary paths and recorded extensions.  Whatever the bytes, a container
// and a restored file stay in their source's folder, a restored name is never empty, "." or
// "..", and a name the container can carry comes back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/container.h"
#include "core/naming.h"

namespace {

using namespace velmora;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Everything up to and including the last separator.
std::string_view DirectoryPart(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view LastElement(std::string_view path) { return path.substr(DirectoryPart(path).size()); }

// Restored paths of every container, whatever extension it records.
void CheckRestored(std::string_view container, std::string_view extension) {
  const RestoredPath restored = RestoredPathFor(container, extension);
  const auto* path = std::get_if<std::string>(&restored);
  if (!path) return;
  Check(DirectoryPart(*path) == DirectoryPart(container));
  const std::string_view name = LastElement(*path);
  Check(!name.empty() && name != "." && name != "..");
  Check(name.back() != ' ' && name.back() != '.');
  Check(name.find('\0') == std::string_view::npos || container.find('\0') != std::string_view::npos);
  for (const char c : extension) Check(c != '/' && c != '\\' && c != ':' && c != '\0');
}

// True when the header field keeps `extension` exactly and the restore drops nothing of it.
bool Carried(std::string_view extension) {
  if (extension.size() > kExtensionSize) return false;
  for (const char c : extension) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string recorded = in.ConsumeBytesAsString(kExtensionSize);
  const std::string path = in.ConsumeRemainingBytesAsString();

  const std::string extension = GetFileExtension(path);
  Check(extension.find('/') == std::string::npos && extension.find('.') == std::string::npos);
  Check(std::string_view(path).ends_with(extension));
  if (!extension.empty()) Check(path[path.size() - extension.size() - 1] == '.');

  const std::string container = ContainerPathFor(path);
  Check(DirectoryPart(container) == DirectoryPart(path));
  Check(container.ends_with(".qzf"));
  const std::string_view element = LastElement(path);
  const std::string_view stem =
      element.find('.') == std::string_view::npos ? element : element.substr(0, element.rfind('.'));
  Check(LastElement(container) == std::string(stem) + ".qzf");

  CheckRestored(container, recorded);
  CheckRestored(path, recorded);

  // The round trip the product promises: what CompressFile records, DecompressFile restores.
  const ContainerHeader header = MakeHeader(extension, 0);
  CheckRestored(container, header.ExtensionText());
  if (Carried(extension) && !element.empty() && element.back() != ' ' && element.back() != '.' &&
      path.find('\0') == std::string::npos) {
    const RestoredPath back = RestoredPathFor(container, header.ExtensionText());
    Check(std::holds_alternative<std::string>(back) && std::get<std::string>(back) == path);
  }
  return 0;
}
