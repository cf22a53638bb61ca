// The names the operations write under, derived from the names they read.  Pure functions of
// their arguments, and thread-safe.
//
// The naming rules.  A container records three characters of its source's extension (the
// header field, in the 8-bit code page), so a name comes back exactly only by one of these:
//
//   rule     source              container             header   restored as
//   replace  d/report.txt        d/report.qzf          "txt"    d/report.txt
//            d/archive.gz        d/archive.qzf         "gz "    d/archive.gz
//            d/README            d/README.qzf          "   "    d/README
//   append   d/photo.jpeg        d/photo.jpeg.qzf      "   "    d/photo.jpeg
//            d/.bashrc           d/.bashrc.qzf         "   "    d/.bashrc
//            d/x.日本             d/x.日本.qzf           "   "    d/x.日本
//            d/file.             d/file..qzf           "   "    d/file.
//            d/x.g␣              d/x.g␣.qzf            "g  "    d/x.g␣
//   last     d/README            d/README.␣.qzf        "..."    d/README
//   (␣ is a space)
//
// "replace" is the original rule: the extension (three characters or fewer, each one the code
// page holds) is replaced by ".qzf", or ".qzf" appended when there is none; the restored name
// is the container's name less its last three characters plus the recorded ones, trailing
// spaces and dots of the last element dropped.  A source is named by "replace" only when that
// restore gives it back exactly.  Otherwise, and when the "replace" name already holds the
// container of another file, ".qzf" is appended to the whole name ("append") and the header
// records no extension, so that the original rule itself restores the whole name (and any
// reader of the format that knows only that rule does too).  A name ending in a space or a dot
// loses them by that rule; for it the restore strips an appended ".qzf" (any letter case) when
// the name left over is one that "replace" cannot carry and its extension fits the header to
// exactly the recorded bytes (containers written earlier by the append rule recorded the
// extension and restore the same way).  When both names are taken, a name without a trailing
// dot or space takes ".␣.qzf" recording "..." ("last"): the original rule drops them again.
// (Any such name is also the one container name of a source ending in ". ", the rarest of those
// that only the strip brings back.)
// Containers named by the original rule (d/photo..qzf "jpe" -> d/photo..jpe, d/RE.qzf "   " ->
// d/RE) restore as they always did.  Every name given is checked to round-trip, so
// compress -> restore brings back every name accepted byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// The characters after the last dot of the path's last element, or empty when that element
// has no dot (a dot in a directory name does not count).  "a/archive.tar.gz" -> "gz",
// "a/.profile" -> "profile", "a/file." -> "", "Old.Files/notes" -> "".  Never fails.
std::string GetFileExtension(std::string_view path);

// Why a name cannot be made.
struct NameRefusal {
  enum class Problem {
    NotAFileName,   // the source's last element is empty, "." or ".."
    TooLong,        // every container name would be longer than a file system takes
    OutsideFolder,  // the recorded extension holds a separator, ':' or NUL
    NothingLeft,    // the restored name would be empty, "." or ".."
  } problem;
  std::string extension;  // the recorded extension as text, for the last two
};

// The container a source is written to: its path and the extension its header records.
struct ContainerName {
  std::string path;
  std::string extension;  // the source's extension as UTF-8; the header fits it to three bytes
};
using ContainerNaming = std::variant<ContainerName, NameRefusal>;

// The containers `source` may be written to by the rules above, in order of preference, each
// in the source's folder, restoring to `source` and short enough for a file system; empty
// when there is none (a name too long, or a last element that is no file name).  The caller
// takes the first that is not another file's container.
std::vector<ContainerName> ContainerNamesFor(std::string_view source);

// The first of ContainerNamesFor, or why there is none.
ContainerNaming ContainerNameFor(std::string_view source);

// The restored path of a container, or the reason it cannot be made.
using RestoredPath = std::variant<std::string, NameRefusal>;

// The restored path of `container` whose header records `recorded`: the field's three bytes as
// they are on disk.  An appended ".qzf" is stripped as above; by the original rule, a recorded
// extension holding a separator, ':' or NUL is refused, and so is a last element that would be
// empty, "." or "..".
RestoredPath RestoredPathFor(std::string_view container, std::string_view recorded);

// True when `path`'s last element ends in ".qzf", in any letter case.
bool HasContainerSuffix(std::string_view path);

}  // namespace velmora
