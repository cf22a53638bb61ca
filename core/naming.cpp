#include "naming.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "container.h"
#include "files.h"

namespace velmora {
namespace {

constexpr std::string_view kSuffix = ".qzf";

// Index of the first character of the last path element.
std::size_t LastElementStart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

// Index of the last dot of the last element, or npos when it has none.
std::size_t ExtensionDot(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos || dot < LastElementStart(path) ? std::string_view::npos : dot;
}

// A last element a file may have: not empty, not "." or "..".
bool IsFileName(std::string_view path) {
  const std::string_view name = path.substr(LastElementStart(path));
  return !name.empty() && name != "." && name != "..";
}

// The original rule: the container's name less its last three characters (never reaching into
// its folder), plus the recorded ones as text, trailing spaces and dots of the last element
// dropped (as Windows drops them when it creates a file).
RestoredPath OriginalRestore(std::string_view container, std::string_view recorded) {
  for (const char c : recorded) {
    if (IsPathSeparator(c) || c == '/' || c == '\\' || c == ':' || c == '\0') {
      return NameRefusal{NameRefusal::Problem::OutsideFolder, FromCodePage(recorded)};
    }
  }
  const std::size_t element = LastElementStart(container);
  const std::size_t cut = container.size() - element >= 3 ? container.size() - 3 : element;
  std::string out(container.substr(0, cut));
  out += FromCodePage(recorded);
  while (out.size() > element && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (!IsFileName(out)) {
    return NameRefusal{NameRefusal::Problem::NothingLeft, FromCodePage(recorded)};
  }
  return out;
}

bool RestoresTo(const RestoredPath& restored, std::string_view path) {
  const auto* p = std::get_if<std::string>(&restored);
  return p && *p == path;
}

// The "replace" container of a name: its extension replaced by ".qzf", or ".qzf" appended.
std::string ReplacedName(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  return std::string(path.substr(0, dot == std::string_view::npos ? path.size() : dot)) + std::string(kSuffix);
}

// Whether the restore of `name` + ".qzf" recording `recorded` strips the ".qzf" (the "append"
// rule): `name` is a file name whose extension fits the field to exactly `recorded`, and the
// restore of its "replace" container does not give it back.  That restore asks the same
// question of the name less its extension, and so on down the element's dots: the chain is
// walked once, then answered from its far end.
bool StripsAppendedSuffix(std::string_view name, std::string_view recorded) {
  auto candidate = [&](std::string_view n) {
    return IsFileName(n) && FitField(GetFileExtension(n), kExtensionSize) == recorded;
  };
  std::vector<std::string_view> chain;
  for (std::string_view n = name; candidate(n);) {
    chain.push_back(n);
    const std::size_t dot = ExtensionDot(n);
    if (dot == std::string_view::npos) break;
    n = n.substr(0, dot);
  }
  if (chain.empty()) return false;

  // strips[i]: whether chain[i] + ".qzf" is restored by stripping.  Past the chain's end the
  // original rule holds; a name without a dot is its own "replace" container.
  bool strips = false;
  for (std::size_t i = chain.size(); i-- > 0;) {
    const std::string_view n = chain[i];
    const bool has_dot = ExtensionDot(n) != std::string_view::npos;
    if (!has_dot) {
      strips = !RestoresTo(OriginalRestore(std::string(n) + std::string(kSuffix), recorded), n);
    } else {
      const std::string replaced = ReplacedName(n);
      const bool next_in_chain = i + 1 < chain.size();
      const bool replaced_restores =
          next_in_chain && strips ? chain[i + 1] == n : RestoresTo(OriginalRestore(replaced, recorded), n);
      strips = !replaced_restores;
    }
  }
  return strips;
}

}  // namespace

std::string GetFileExtension(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

bool HasContainerSuffix(std::string_view path) {
  if (path.size() - LastElementStart(path) < kSuffix.size()) return false;
  const std::string_view tail = path.substr(path.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

RestoredPath RestoredPathFor(std::string_view container, std::string_view recorded) {
  if (HasContainerSuffix(container)) {
    const std::string_view name = container.substr(0, container.size() - kSuffix.size());
    if (StripsAppendedSuffix(name, recorded)) return std::string(name);
  }
  return OriginalRestore(container, recorded);
}

std::vector<ContainerName> ContainerNamesFor(std::string_view source) {
  std::vector<ContainerName> names;
  if (!IsFileName(source)) return names;
  const std::string extension = GetFileExtension(source);
  const std::string appended = std::string(source) + std::string(kSuffix);
  const std::pair<std::string, std::string> candidates[] = {
      {ReplacedName(source), extension},                           // replace
      {appended, ""},                                              // append, recording nothing
      {appended, extension},                                       // append, recording the extension (older containers)
      {std::string(source) + ". " + std::string(kSuffix), "..."},  // last resort
  };
  for (const auto& candidate : candidates) {
    const std::string& path = candidate.first;
    const std::string& text = candidate.second;
    const std::string recorded = FitField(text, kExtensionSize);
    const bool seen = std::any_of(names.begin(), names.end(), [&](const ContainerName& n) { return n.path == path; });
    if (seen || !RestoresTo(RestoredPathFor(path, recorded), source)) continue;
    if (!NameFitsFileSystem(std::string_view(path).substr(LastElementStart(path)))) continue;
    names.push_back(ContainerName{path, text});
  }
  return names;
}

ContainerNaming ContainerNameFor(std::string_view source) {
  if (!IsFileName(source)) return NameRefusal{NameRefusal::Problem::NotAFileName, {}};
  std::vector<ContainerName> names = ContainerNamesFor(source);
  if (names.empty()) {
    // Every name that rules bring back is longer than a file system takes.
    return NameRefusal{NameRefusal::Problem::TooLong, {}};
  }
  return std::move(names.front());
}

}  // namespace velmora
