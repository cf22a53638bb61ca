// Reading files by position and as streams, atomic durable writing, metadata, the checked
// delete and spool files.  Platform differences of file handling live behind this header
// (posix/files.cpp on Linux, win32/files.cpp on Windows; files.cpp holds what both share).
//
// Every function throws FileError (path, action, the system's reason) when the system refuses,
// and std::bad_alloc when memory runs out.  All functions are thread-safe: they share no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.h"
#include "errors.h"

namespace velmora {

// The path separators of this platform ('/'; on Windows '\\' and '/').  The build names the
// preferred one for the platform it targets (core/CMakeLists.txt).
bool IsPathSeparator(char c);
inline constexpr char kPreferredSeparator = VELMORA_PREFERRED_SEPARATOR;

// The directory that holds the running executable, ending in exactly one separator (only the
// separator when the platform cannot tell).
std::string AppDirectory();

enum class PathKind {
  Missing,  // nothing at the path (or a directory on the way is missing)
  Regular,  // a regular file
  Directory,
  SymbolicLink,  // only reported when links are not followed
  Special,       // a FIFO, a device or a socket
  Unreadable,    // the query itself failed, e.g. for lack of permission
};

// What the path names; `follow_links` decides whether a symbolic link is looked through.
PathKind QueryPathKind(const std::string& path, bool follow_links);

// True when the path names an existing file that is not a directory; false for a directory,
// for nothing, and when the path cannot be queried (e.g. for lack of permission).
bool FileExists(const std::string& path);

// What an output takes over from its input, as gzip keeps it: the container gets its source's,
// the restored file its container's.
struct FileStamp {
  // Permission bits: rwx for user, group and others, with set-user-ID, set-group-ID and sticky
  // (07777).  AtomicOutput::Commit gives the set-ID bits only to an output that kept the owner
  // (and, for set-group-ID, the group) they go with.
  std::uint32_t permissions = 0644;
  // The owner and group; nothing where the platform has none to keep (Windows).
  std::optional<std::uint32_t> owner;
  std::optional<std::uint32_t> group;
  std::int64_t atime_seconds = 0;  // last access (Windows keeps only the modification time)
  std::int64_t atime_nanoseconds = 0;
  std::int64_t mtime_seconds = 0;  // last modification
  std::int64_t mtime_nanoseconds = 0;
};

// Identifies a file independently of the name it was reached by.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What changes when a file's bytes do: its size, its modification time and (where the platform
// keeps one) its change time, which also catches a modification time set back, and the number
// of its names.  Compared, never shown.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  std::int64_t ctime_seconds = 0;
  std::int64_t ctime_nanoseconds = 0;
  std::uint64_t links = 0;

  // True when `now` may hold other bytes than this version.  Any difference counts, the change
  // time and the number of names too: a name added or removed also changes the change time
  // and may hide an edit behind it, so the safe answer then is "changed".
  bool DiffersFrom(const FileVersion& now) const {
    return now.size != size || now.mtime_seconds != mtime_seconds || now.mtime_nanoseconds != mtime_nanoseconds ||
           now.ctime_seconds != ctime_seconds || now.ctime_nanoseconds != ctime_nanoseconds || now.links != links;
  }
};

// An open regular file, read by position, on several threads at once.  It refuses anything that is not a regular file
// (a symbolic link is not followed) so that a FIFO cannot block and a device cannot be drained.
class InputFile {
 public:
  // Opens `path` for reading.  Throws FileError ("cannot open") when the system refuses, or
  // ("not a regular file") when it names something else.  A symbolic link is refused unless
  // `follow_links`: a file that is only read may be reached through one.
  explicit InputFile(const std::string& path, bool follow_links = false);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t size() const { return size_; }
  const FileStamp& stamp() const { return stamp_; }
  const FileIdentity& identity() const { return identity_; }
  // How many names (hard links) the file had when it was opened; deleting one of several
  // breaks the link with the others.
  std::uint64_t link_count() const { return link_count_; }

  // Reads bytes [offset, offset + out.size()) into `out`; fails if the file is shorter.
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Fails ("the file changed while it was read") when the file now holds bytes beyond the size
  // it had when it was opened: called after reading it in pieces, so that a file that grew is
  // refused rather than cut.  (A file that shrank fails the read itself.)
  void CheckEnd() const;

  // True when the open file's size, times or number of names differ from when it was opened,
  // or (after WatchForChanges) a write or a change of its times or names was seen: its bytes
  // may have changed under the reader.
  bool ChangedSinceOpened() const;

  // Watches the open file from now until it is closed, so that a write, or a change of its
  // times or of its names, is seen whenever it comes, even when the writer sets the times back
  // (on Linux an inotify watch).  Called right after opening a file that is to be deleted.
  // Where the system cannot watch (no inotify, or its limits reached), only the comparisons of
  // ChangedSinceOpened stand guard.  Never throws.
  void WatchForChanges();

  enum class Removal {
    Removed,  // the file that was read is gone
    Changed,  // the path no longer names it, or it changed since it was opened: nothing deleted
  };
  // Deletes the file that was read, only when its path still names that very file (the same
  // device and inode, or file ID) and it is unchanged since it was opened (ChangedSinceOpened,
  // the number of names included); otherwise deletes nothing.  On Linux the name is first
  // moved aside to a hidden name in its folder, checked there (identity, size, modification
  // time, names, and the watch) and then unlinked (or moved back), so that a file saved under
  // the name meanwhile is never the one deleted.  Closes the file either way; nothing may be read afterwards.  Throws
  // FileError (kCannotDelete) when the system refuses.  Once it returns Removed the file is
  // gone from the disk (on Windows, too, where a file leaves its folder with its last handle).
  Removal RemoveIfUnchanged();

 private:
  void Close();

  // True when the watch of WatchForChanges has seen a change since it was set (or cannot tell);
  // false without a watch.
  bool WatchSawChange() const;

  // One read of up to out.size() bytes at `offset`: the bytes read, 0 at the end of the file.
  // Throws FileError ("cannot read").  The one platform-specific step of the reads above.
  std::size_t ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) const;

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileStamp stamp_;
  FileIdentity identity_;
  FileVersion version_;  // as it was when opened
  std::uint64_t link_count_ = 1;
  int watch_ = -1;  // the watch of WatchForChanges, where there is one (Linux: in the process's inotify instance)
};

// A file read once from its start to its end, as a pipe is read: a FIFO, a character device,
// /dev/stdin, /dev/fd/N.  Not thread-safe.
class InputStream {
 public:
  // Opens `path` for reading, links followed.  Throws FileError ("cannot open").
  explicit InputStream(const std::string& path);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads up to out.size() bytes; 0 at the end.  Throws FileError ("cannot read").
  std::size_t ReadSome(std::span<std::uint8_t> out);

 private:
  std::string path_;
  int fd_ = -1;
};

// Identity of the file at `path`, or nothing when there is none.  With `follow_links` false a
// symbolic link there is itself the file.
std::optional<FileIdentity> IdentityOf(const std::string& path, bool follow_links = true);

// What is at a name now, pinned for a compare-and-swap: on Linux held open without following a
// symbolic link, so that its identity cannot pass to another file while this lives (a file
// deleted meanwhile keeps its inode, and so its number, until its last descriptor closes); on
// Windows its file ID, noted.  Not thread-safe.
class PinnedFile {
 public:
  // Pins what is at `path`; nothing when nothing is there.  Never throws.
  explicit PinnedFile(const std::string& path);
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  const std::optional<FileIdentity>& identity() const { return identity_; }

 private:
  std::optional<FileIdentity> identity_;
  int fd_ = -1;
};

// Reads up to `n` bytes from the start of the regular file at `path` (links followed); fewer
// when the file is shorter; nothing when it is not a regular file or cannot be opened or read,
// and then `reason`, when given, says why ("Too many open files", "it is not a regular file").
// Never throws a FileError: it only answers "what is there".
std::optional<std::string> ReadPrefix(const std::string& path, std::size_t n, std::string* reason = nullptr);
inline constexpr const char* kNotRegularReason = "it is not a regular file";

// A new file that takes the place of `target` only when it is committed, written in two phases
// so that the caller can decide, once the bytes are complete, whether an existing file may be
// replaced.  The bytes go to a file no one sees (readable by its owner only while it is
// written): on Linux an unnamed file in the target's directory, which vanishes with the process
// whatever ends it, kill -9 included; where the file system has none, or elsewhere, a temporary
// file in that directory named as IsTemporaryName says.  Commit gives it `stamp`, flushes it to
// disk, names it `target` and flushes the directory.  Until then, and on any failure, `target`
// is as it was; an output that is never committed leaves nothing behind.  Not thread-safe: one
// thread writes one output.
class AtomicOutput {
 public:
  // Creates the temporary file.  Notes what is at `target` now, to answer MatchesExisting.
  // Throws FileError.
  explicit AtomicOutput(std::string target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Appends `bytes`.  Throws FileError ("cannot write").
  void Write(std::span<const std::uint8_t> bytes);
  const std::string& target() const { return target_; }

  // Gives the output another target in the same folder, with `first_bytes` written over its
  // first bytes (a header that records the name).  What was noted at the old target is
  // forgotten: MatchesExisting is false from now on.  Throws FileError ("cannot write").
  void Retarget(std::string target, std::span<const std::uint8_t> first_bytes);

  // True when the regular file of identity `at_target` was at `target` when the output was
  // begun and it holds exactly the bytes written so far, so that replacing it loses nothing.
  // Never throws.
  bool MatchesExisting(const FileIdentity& at_target) const;

  // Puts the output in place.  Without `replaces` (or with nothing pinned) a file that is at
  // `target` by now is never replaced: the commit fails with FileError ("cannot replace", "File
  // exists").  With it, only the file it pinned at `target` when that was judged is replaced,
  // as a compare-and-swap: on Linux the output is exchanged with what is at the name
  // (renameat2 RENAME_EXCHANGE), what came out is compared with the pinned file, and anything
  // else is exchanged back; the commit then fails with FileError ("cannot replace",
  // kReplacedMeanwhile) and every file is as it was.  When the pinned file has left the name
  // by then, the output takes the name only if it is free.  Where the file system cannot
  // exchange, and on Windows, the identity is compared just before a plain replacing rename:
  // a file put at the name in that instant may still be replaced.
  void Commit(const FileStamp& stamp, const PinnedFile* replaces);

 private:
  class Temporary;  // the platform's temporary file
  void NoteExisting();
  // Writes `bytes` over the temporary file's bytes at `offset` (the platform's step of Retarget).
  void OverwriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void CompareWithExisting(std::span<const std::uint8_t> bytes);

  std::string target_;
  std::unique_ptr<Temporary> temp_;
  std::unique_ptr<InputFile> existing_;       // the file at `target` when begun, while it may match
  std::vector<std::uint8_t> compare_buffer_;  // the existing file's bytes, read to compare
  std::uint64_t written_ = 0;
  bool matches_ = false;
};

// A file with no name in the folder for temporary files, to hold a stream's compressed
// payload until its size is known, then read back: written in order, read by position.  On
// Linux an unnamed file (O_TMPFILE) in $TMPDIR or /tmp, or where the file system has none a
// file whose name is removed the moment it is made; on Windows a file in the temporary folder
// that the system deletes when its handle closes.  Either way nothing is left once the object
// is gone or the process ends, however it ends.  Not thread-safe.
class SpoolFile {
 public:
  // Creates the file.  Throws FileError (the folder, a sentence that names it the temporary
  // space of streams and says how to name another, the system's reason).
  SpoolFile();
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Appends `bytes`.  Throws FileError as the constructor does.
  void Write(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }
  // Reads bytes [offset, offset + out.size()) of what was written.  Throws FileError ("cannot
  // read") when the system refuses or they were not all written.
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The folder the file is in, for messages.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::intptr_t handle_ = -1;  // a descriptor, or on Windows a HANDLE
  std::uint64_t size_ = 0;
};

// True when `name` (a last path element) has the form of the named temporary files
// AtomicOutput writes: ".NAME.XXXXXXXX.tmp" with eight hexadecimal digits.  Pure.
bool IsTemporaryName(std::string_view name);

// True when the file system takes the two names (or parts of names) as one: byte for byte
// here, in any letter case on Windows.  Pure.
bool SameFileName(std::string_view a, std::string_view b);

// `path` with its last element spelt as the file at it is named in its folder: where names in
// another letter case are one name (Windows), the existing file's own case; else, or when
// nothing is there, `path` as it is.  For telling the user which file is meant.
std::string NameOnDisk(const std::string& path);

// True when a file system takes `name` as the last element of a path (its length in the
// platform's units).  Pure.
bool NameFitsFileSystem(std::string_view name);

// True when `reason` (a FileError's, or ReadPrefix's) says the system denied access to the
// file (its permissions, or on Windows another program holding it), rather than a failure that
// is not about the file itself (too many open files, no memory).
bool IsAccessDenied(const std::string& reason);
inline bool IsAccessDenied(const FileError& error) { return IsAccessDenied(error.reason()); }

inline constexpr const char* kCannotDelete = "cannot delete";
inline constexpr const char* kReplacedMeanwhile =
    "another file was put at that name after it was checked; that file was left as it is";
// Deletes the file at `path`.  Throws FileError (kCannotDelete).
void RemoveFile(const std::string& path);

}  // namespace velmora
