// The names the operations write under, derived from the names they read; the existence test;
// the application directory.  Pure functions of their arguments except FileExists and
// AppDirectory, which ask the file system.  All thread-safe.
//
// The naming rules.  A container records three characters of its source's extension (the
// header field, in the 8-bit code page), so a name comes back exactly only by one of these:
//
//   rule     source              container             header   restored as
//   replace  d/report.txt        d/report.qzf          "txt"    d/report.txt
//            d/archive.gz        d/archive.qzf         "gz "    d/archive.gz
//            d/README            d/README.qzf          "   "    d/README
//   append   d/photo.jpeg        d/photo.jpeg.qzf      "jpe"    d/photo.jpeg
//            d/.bashrc           d/.bashrc.qzf         "bas"    d/.bashrc
//            d/x.日本             d/x.日本.qzf           "__ "    d/x.日本
//            d/file.             d/file..qzf           "   "    d/file.
//
// "replace" is the original rule: the extension (three characters or fewer, each one the code
// page holds) is replaced by ".qzf", or ".qzf" appended when there is none; the restored name
// is the container's name less its last three characters plus the recorded ones, trailing
// spaces and dots of the last element dropped.  A source is named by "replace" only when that
// restore gives it back exactly; any other source gets ".qzf" appended to its whole name
// ("append").  A container's restore strips an appended ".qzf" (any letter case) when the name
// left over is one that "replace" cannot carry and its extension fits the header to exactly
// the recorded bytes; otherwise it takes the original rule, so containers named by that rule
// (d/photo..qzf "jpe" -> d/photo..jpe, d/RE.qzf "   " -> d/RE) restore as they always did.
// ContainerNameFor checks the round trip of every name it gives, so compress -> restore brings
// back every name it accepts byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// The characters after the last dot of the path's last element, or empty when that element
// has no dot (a dot in a directory name does not count).  "a/archive.tar.gz" -> "gz",
// "a/.profile" -> "profile", "a/file." -> "", "Old.Files/notes" -> "".  Never fails.
std::string GetFileExtension(std::string_view path);

// Why a name cannot be made.
struct NameRefusal {
  std::string reason;  // a clause: "its name is too long to take \".qzf\""
};

// The container a source is written to: its path and the extension its header records.
struct ContainerName {
  std::string path;
  std::string extension;  // the source's extension as UTF-8; the header fits it to three bytes
};
using ContainerNaming = std::variant<ContainerName, NameRefusal>;

// The container of `source` by the rules above, always in the source's folder.  Refused when
// the source's last element is empty, or when the name the rules give is longer than a file
// system takes.
ContainerNaming ContainerNameFor(std::string_view source);

// The restored path of a container, or the reason it cannot be made.
using RestoredPath = std::variant<std::string, NameRefusal>;

// The restored path of `container` whose header records `recorded`: the field's three bytes as
// they are on disk.  An appended ".qzf" is stripped as above; by the original rule, a recorded
// extension holding a separator, ':' or NUL is refused, and so is a last element that would be
// empty, "." or "..".
RestoredPath RestoredPathFor(std::string_view container, std::string_view recorded);

// True when the path names an existing file that is not a directory; false for a directory,
// for nothing, and when the path cannot be queried (e.g. for lack of permission).
bool FileExists(const std::string& path);

// True when `path`'s last element ends in ".qzf", in any letter case.
bool HasContainerSuffix(std::string_view path);

// The directory of the running executable, ending in exactly one separator.
std::string AppDirectory();

}  // namespace velmora
