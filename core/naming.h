// The names the operations write under, derived from the names they read; the existence test;
// the application directory.  Pure functions of their arguments except FileExists and
// AppDirectory, which ask the file system.  All thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// The characters after the last dot of the path's last element, or empty when that element
// has no dot (a dot in a directory name does not count).  "a/archive.tar.gz" -> "gz",
// "a/.profile" -> "profile", "a/file." -> "", "Old.Files/notes" -> "".  Never fails.
std::string GetFileExtension(std::string_view path);

// The container path of a source: the last element's extension (from its last dot) replaced
// by ".qzf", or ".qzf" appended when it has none.  Always in the source's directory.
// "d/report.txt" -> "d/report.qzf", "d/README" -> "d/README.qzf".
std::string ContainerPathFor(std::string_view source);

// The restored path of a container, or the reason it cannot be made.
struct NameRefusal {
  std::string reason;
};
using RestoredPath = std::variant<std::string, NameRefusal>;

// The container path less its last three characters (never reaching into the directory), plus
// the recorded extension; then trailing spaces and dots of the last element are dropped.
// Refused when the extension holds a separator, ':' or NUL, or when the last element would be
// empty, "." or "..".  "d/archive.qzf" + "gz " -> "d/archive.gz"; "d/README.qzf" + "   " ->
// "d/README".
RestoredPath RestoredPathFor(std::string_view container, std::string_view extension);

// True when the path names an existing file that is not a directory; false for a directory,
// for nothing, and when the path cannot be queried (e.g. for lack of permission).
bool FileExists(const std::string& path);

// The directory of the running executable, ending in exactly one separator.
std::string AppDirectory();

}  // namespace velmora
