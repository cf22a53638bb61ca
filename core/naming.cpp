#include "naming.h"

#include "container.h"
#include "files.h"

namespace velmora {
namespace {

// Index of the first character of the last path element.
std::size_t LastElementStart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

std::string GetFileExtension(std::string_view path) {
  const std::size_t element = LastElementStart(path);
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < element) return {};
  return std::string(path.substr(dot + 1));
}

std::string ContainerPathFor(std::string_view source) {
  const std::size_t element = LastElementStart(source);
  const std::size_t dot = source.rfind('.');
  const std::size_t stem_end = (dot == std::string_view::npos || dot < element) ? source.size() : dot;
  std::string out(source.substr(0, stem_end));
  out += '.';
  out += kContainerExtension;
  return out;
}

RestoredPath RestoredPathFor(std::string_view container, std::string_view extension) {
  for (const char c : extension) {
    if (IsPathSeparator(c) || c == '/' || c == '\\' || c == ':' || c == '\0') {
      return NameRefusal{"its recorded extension \"" + std::string(extension) +
                         "\" would name a file outside its folder"};
    }
  }
  const std::size_t element = LastElementStart(container);
  const std::size_t cut = container.size() - element >= 3 ? container.size() - 3 : element;
  std::string out(container.substr(0, cut));
  out += extension;
  // Windows drops trailing spaces and dots of a name when it creates a file; do the same on
  // every platform so that a short extension comes back exactly ("gz " -> "gz", "   " -> "").
  while (out.size() > element && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  const std::string_view name = std::string_view(out).substr(element);
  if (name.empty() || name == "." || name == "..") {
    return NameRefusal{"its recorded extension \"" + std::string(extension) + "\" leaves no file name to restore to"};
  }
  return out;
}

bool FileExists(const std::string& path) {
  switch (QueryPathKind(path, /*follow_links=*/true)) {
    case PathKind::Regular:
    case PathKind::Special:
    case PathKind::SymbolicLink:
      return true;
    case PathKind::Missing:
    case PathKind::Directory:
    case PathKind::Unreadable:
      return false;
  }
  return false;
}

std::string AppDirectory() {
  std::string dir = ExecutableDirectory();
  if (dir.empty() || !IsPathSeparator(dir.back())) dir += kPreferredSeparator;
  return dir;
}

}  // namespace velmora
