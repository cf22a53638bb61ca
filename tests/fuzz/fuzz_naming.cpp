// The naming rules on arbitrary paths and recorded extensions.  Whatever the bytes, a container
// and a restored file stay in their source's folder, a restored name is never empty, "." or
// "..", and every name the naming accepts comes back exactly.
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
void CheckRestored(std::string_view container, std::string_view recorded) {
  const RestoredPath restored = RestoredPathFor(container, recorded);
  const auto* path = std::get_if<std::string>(&restored);
  if (!path) return;
  Check(DirectoryPart(*path) == DirectoryPart(container));
  const std::string_view name = LastElement(*path);
  Check(!name.empty() && name != "." && name != "..");
  const bool stripped = HasContainerSuffix(container) && *path == container.substr(0, container.size() - 4);
  if (!stripped) {
    // The original rule: trailing spaces and dots dropped, nothing that leaves the folder.
    Check(name.back() != ' ' && name.back() != '.');
    for (const char c : recorded) Check(c != '/' && c != '\\' && c != ':' && c != '\0');
  }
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

  CheckRestored(path, recorded);

  // The round trip the product promises: every name it accepts comes back byte for byte.
  // Every name a source may take, not only the first.
  for (const ContainerName& name : ContainerNamesFor(path)) {
    Check(DirectoryPart(name.path) == DirectoryPart(path));
    Check(HasContainerSuffix(name.path));
    // The extension, or nothing (appended), or the last resort's dots.
    Check(name.extension == extension || name.extension.empty() || name.extension == "...");
    const std::string header_bytes = FitField(name.extension, kExtensionSize);
    CheckRestored(name.path, header_bytes);
    const RestoredPath back = RestoredPathFor(name.path, header_bytes);
    Check(std::holds_alternative<std::string>(back) && std::get<std::string>(back) == path);
  }
  const ContainerNaming naming = ContainerNameFor(path);
  if (!std::holds_alternative<ContainerName>(naming)) {
    // Only a name that is no file's, or one too long to take the suffix, is refused.
    const std::string_view element = LastElement(path);
    Check(element.empty() || element == "." || element == ".." || element.size() + 4 > 255);
  }
  return 0;
}
