// POSIX implementation of files.h.
#include <fcntl.h>
#include <sys/inotify.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "core/errors.h"
#include "core/files.h"

namespace velmora {
namespace {

constexpr std::size_t kIoPiece = std::size_t{8} << 20;  // bytes per read or write call

std::string Reason(int err) { return std::generic_category().message(err); }

[[noreturn]] void Fail(const std::string& path, const char* action, int err) {
  throw FileError(path, action, Reason(err));
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  stamp.owner = static_cast<std::uint32_t>(st.st_uid);
  stamp.group = static_cast<std::uint32_t>(st.st_gid);
  stamp.atime_seconds = static_cast<std::int64_t>(st.st_atim.tv_sec);
  stamp.atime_nanoseconds = static_cast<std::int64_t>(st.st_atim.tv_nsec);
  stamp.mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  stamp.mtime_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return stamp;
}

FileIdentity IdentityOfStat(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileVersion VersionOf(const struct stat& st) {
  return FileVersion{static_cast<std::uint64_t>(st.st_size),        static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                     static_cast<std::int64_t>(st.st_ctim.tv_nsec), static_cast<std::uint64_t>(st.st_nlink)};
}

// Renames `from` to `to` unless something is at `to`; false when it did not.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  struct stat st {};
  return ::lstat(to.c_str(), &st) != 0 && errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

// A refusal to give a file away that means "keep our own owner", not a failure: only a
// privileged process may change the owner (EPERM), and an id the file system or the user
// namespace cannot hold is not ours to force (EINVAL); some file systems have no owners.
bool KeepsOwnOwner(int err) { return err == EPERM || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

// Gives the open output its stamp, as gzip does: the owner and group first (where permitted),
// since changing them clears the set-ID bits; then the permission bits, the set-ID ones only
// with the owner (and for set-group-ID also the group) they were set for, so that a program
// that ran as one user never comes back as one that runs as another; then both times.
void ApplyStamp(int fd, const std::string& target, const FileStamp& stamp) {
  bool owner_kept = false;
  bool group_kept = false;
  if (stamp.owner || stamp.group) {
    const auto uid = stamp.owner ? static_cast<uid_t>(*stamp.owner) : static_cast<uid_t>(-1);
    const auto gid = stamp.group ? static_cast<gid_t>(*stamp.group) : static_cast<gid_t>(-1);
    if (::fchown(fd, uid, gid) != 0) {
      if (!KeepsOwnOwner(errno)) Fail(target, "cannot set the owner", errno);
      // The group alone may still be given, to one the user is a member of.
      if (stamp.group && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0 && !KeepsOwnOwner(errno)) {
        Fail(target, "cannot set the group", errno);
      }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail(target, "cannot set the owner", errno);
    owner_kept = stamp.owner && st.st_uid == static_cast<uid_t>(*stamp.owner);
    group_kept = stamp.group && st.st_gid == static_cast<gid_t>(*stamp.group);
  }
  auto mode = static_cast<mode_t>(stamp.permissions & 07777);
  if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (!group_kept) mode &= ~static_cast<mode_t>(S_ISGID);
  if (::fchmod(fd, mode) != 0) Fail(target, "cannot set permissions", errno);
  const struct timespec times[2] = {
      {static_cast<time_t>(stamp.atime_seconds), static_cast<long>(stamp.atime_nanoseconds)},
      {static_cast<time_t>(stamp.mtime_seconds), static_cast<long>(stamp.mtime_nanoseconds)}};
  if (::futimens(fd, times) != 0) Fail(target, "cannot set the file's times", errno);
}

// A name for a temporary file beside `target`: ".NAME.XXXXXXXX.tmp" (see IsTemporaryName).
std::string TemporaryNameFor(const std::string& target, std::random_device& rd) {
  const std::string dir = DirectoryOf(target);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
  return (dir == "/" ? "" : dir) + "/." + BaseNameOf(target).substr(0, 200) + "." + suffix + ".tmp";
}

// True when opening an unnamed file failed because the file system (or the kernel) has none:
// kernels before O_TMPFILE take it for O_DIRECTORY and say EISDIR.
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS; }

// An unnamed file is given its name through /proc/self/fd, which needs /proc.
bool CanNameUnnamedFiles() { return ::access("/proc/self/fd", X_OK) == 0; }

// Writes all of `bytes` at the file's current position, retrying short writes.
void WriteAll(int fd, const std::string& path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kIoPiece);
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path, "cannot write", errno);
    }
    if (n == 0) Fail(path, "cannot write", EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// Flushes a directory so that a rename in it survives a crash.  File systems that cannot sync
// a directory say EINVAL; that is not a failure of ours.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(dir, "cannot open the folder", errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) Fail(dir, "cannot flush the folder", err);
}

// Renames `from` to `to` unless something is at `to`: a file that appeared there after the
// caller looked is never replaced.  File systems without an exclusive rename get a hard link
// and an unlink, and those without links a check just before the rename.
void MoveIntoPlaceWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) Fail(to, "cannot replace", errno);
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return;
  }
  if (errno == EEXIST) Fail(to, "cannot replace", EEXIST);
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) Fail(to, "cannot replace", EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) Fail(to, "cannot replace", errno);
}

// Puts `from` at `target` in place of the file of identity `judged`, and only of that one: the
// two names are exchanged, and what came out is checked.  Anything else there is given its name
// back and the call fails (kReplacedMeanwhile), leaving `from` as it was; the file replaced is
// deleted.  When nothing is at `target` any more the name is taken as a free one.
void SwapInPlace(const std::string& from, const std::string& target, const FileIdentity& judged) {
  // `judged` is pinned by the caller (PinnedFile), so no other file can have its identity.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) {
      MoveIntoPlaceWithoutReplacing(from, target);
      return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) Fail(target, "cannot replace", errno);
    // This file system cannot exchange two names: the check and the rename are two steps.
    const auto now = IdentityOf(target, /*follow_links=*/false);
    if (!now) {
      MoveIntoPlaceWithoutReplacing(from, target);
      return;
    }
    if (!(*now == judged)) throw FileError(target, "cannot replace", kReplacedMeanwhile);
    if (::rename(from.c_str(), target.c_str()) != 0) Fail(target, "cannot replace", errno);
    return;
  }
  struct stat out {};
  if (::lstat(from.c_str(), &out) == 0 && IdentityOfStat(out) == judged) {
    // The judged file, now under the hidden name: it goes.  Should the system refuse, it gets
    // its name back, and the output is dropped.
    if (::unlink(from.c_str()) == 0) return;
    const int err = errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      Fail(target, "cannot replace", err);
    }
    throw FileError(target, "cannot replace",
                    Reason(err) + "; the file it replaces is kept as " + from + ", and the new one took its name");
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    throw FileError(target, "cannot replace",
                    "another file was put at that name after it was checked, and it could not be given its name "
                    "back; it is kept as " +
                        from);
  }
  throw FileError(target, "cannot replace", kReplacedMeanwhile);
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/'; }

bool NameFitsFileSystem(std::string_view name) { return name.size() <= NAME_MAX; }

bool SameFileName(std::string_view a, std::string_view b) { return a == b; }

std::string NameOnDisk(const std::string& path) { return path; }

std::string AppDirectory() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "/";
  buf.resize(static_cast<std::size_t>(n));
  const std::string dir = DirectoryOf(buf);
  return dir.ends_with('/') ? dir : dir + '/';
}

PathKind QueryPathKind(const std::string& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unreadable;
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISLNK(st.st_mode)) return PathKind::SymbolicLink;
  return PathKind::Special;
}

InputFile::InputFile(const std::string& path, bool follow_links) : path_(path) {
  // O_NONBLOCK keeps a FIFO that slipped in after the caller's check from blocking the open;
  // O_NOFOLLOW refuses a link put in its place.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd_ < 0) {
    if (errno == ELOOP) throw FileError(path, "not a regular file", "it is a symbolic link");
    Fail(path, "cannot open", errno);
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    Fail(path, "cannot open", err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw FileError(path, "not a regular file", S_ISDIR(st.st_mode) ? "it is a directory" : "it is a special file");
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  stamp_ = StampOf(st);
  link_count_ = static_cast<std::uint64_t>(st.st_nlink);
  identity_ = IdentityOfStat(st);
  version_ = VersionOf(st);
}

bool InputFile::ChangedSinceOpened() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail(path_, "cannot read", errno);
  return version_.DiffersFrom(VersionOf(st)) || WatchSawChange();
}

namespace {

// The process's one inotify instance, with a watch for each file that is to be deleted.  An
// instance of its own for each file would cost every deleted file a wait in its close: the
// kernel retires an instance's watches only after a grace period of its read-copy-update
// (10-15 ms on a virtual machine: 200 files of 3 KB took 1.9 s to compress and delete, 0.13 s
// to compress and keep).  A watch removed from a live instance is retired in the background,
// so the process pays that wait once, when it ends.  Thread-safe.
class ChangeWatches {
 public:
  static ChangeWatches& Instance() {
    static ChangeWatches* const watches = new ChangeWatches;  // closed by the process's end
    return *watches;
  }

  // A watch on the open file `fd`: its descriptor, or -1 where the system cannot watch.  The
  // same file watched twice shares one watch.
  int Add(int fd) {
    const std::lock_guard<std::mutex> guard(lock_);
    // Made on first use, and tried again where it failed: a limit may have eased since.
    if (instance_ < 0) instance_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (instance_ < 0) return -1;
    // The watch is put on the open file itself, through its descriptor, not on whatever the
    // path names by now.  Reads are not watched; the move aside before the delete is
    // IN_MOVE_SELF.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int wd = ::inotify_add_watch(instance_, self, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE);
    if (wd < 0) return -1;
    ++watches_[wd].users;
    return wd;
  }

  // Whether watch `wd` saw a change since it was added (or it cannot be told).  A change once seen
  // stays seen: another user of the same watch must not miss it.
  bool SawChange(int wd) {
    const std::lock_guard<std::mutex> guard(lock_);
    Drain();
    const auto it = watches_.find(wd);
    return it == watches_.end() || it->second.changed;
  }

  void Remove(int wd) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = watches_.find(wd);
    if (it == watches_.end() || --it->second.users > 0) return;
    watches_.erase(it);
    ::inotify_rm_watch(instance_, wd);
  }

 private:
  struct Watch {
    unsigned users = 0;
    bool changed = false;
  };

  // Reads every event queued and marks the watches they are for.  An overflow of the queue, a
  // watch the kernel ended (IN_IGNORED for a watch still in use) or a failed read leave it
  // untold which files changed: every watch counts as changed.
  void Drain() {
    alignas(struct inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(instance_, events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) return MarkAll();
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          MarkAll();
          continue;
        }
        const auto it = watches_.find(event->wd);
        if (it != watches_.end()) it->second.changed = true;  // any event of the mask, or its end
      }
    }
  }
  void MarkAll() {
    for (auto& [wd, watch] : watches_) watch.changed = true;
  }

  std::mutex lock_;
  int instance_ = -1;
  std::map<int, Watch> watches_;
};

}  // namespace

void InputFile::WatchForChanges() {
  if (watch_ >= 0) return;
  watch_ = ChangeWatches::Instance().Add(fd_);
}

bool InputFile::WatchSawChange() const { return watch_ >= 0 && ChangeWatches::Instance().SawChange(watch_); }

InputFile::Removal InputFile::RemoveIfUnchanged() {
  if (ChangedSinceOpened()) {
    Close();
    return Removal::Changed;
  }
  // The name is moved aside first: whatever is saved under it from now on is not touched.
  // A move changes the change time, so the file is compared there by identity, size,
  // modification time and names, and the watch tells of any write since the check above.
  std::random_device random;
  std::string aside;
  for (int attempt = 0;; ++attempt) {
    aside = TemporaryNameFor(path_, random);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno == EEXIST && attempt < 100) continue;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
      // No exclusive rename here: a random hidden name that is free now will do.
      struct stat taken {};
      if (::lstat(aside.c_str(), &taken) == 0) continue;
      if (::rename(path_.c_str(), aside.c_str()) == 0) break;
    }
    const int err = errno;
    Close();
    if (err == ENOENT) return Removal::Changed;  // the name is gone already
    Fail(path_, kCannotDelete, err);
  }
  struct stat moved {};
  struct stat now {};
  if (::lstat(aside.c_str(), &moved) != 0 || ::fstat(fd_, &now) != 0) {
    // It cannot be told whether this is the file that was read: it keeps its name.
    const int err = errno;
    Close();
    RenameWithoutReplacing(aside, path_);
    Fail(path_, kCannotDelete, err);
  }
  const FileVersion after = VersionOf(now);
  const bool same = IdentityOfStat(moved) == identity_ && after.size == version_.size &&
                    after.mtime_seconds == version_.mtime_seconds &&
                    after.mtime_nanoseconds == version_.mtime_nanoseconds && after.links == version_.links &&
                    !WatchSawChange();
  Close();
  if (!same) {
    // Someone else's file, or this one changed: its name goes back as it was.
    if (!RenameWithoutReplacing(aside, path_)) {
      throw FileError(path_, kCannotDelete,
                      "it changed while it was read, and its new version could not be given its name back; it is "
                      "kept as " +
                          aside);
    }
    return Removal::Changed;
  }
  if (::unlink(aside.c_str()) != 0) {
    const int err = errno;
    RenameWithoutReplacing(aside, path_);
    Fail(path_, kCannotDelete, err);
  }
  return Removal::Removed;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (watch_ >= 0) ChangeWatches::Instance().Remove(watch_);
  watch_ = -1;
}

std::size_t InputFile::ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) const {
  while (true) {
    const ssize_t n = ::pread(fd_, out.data(), std::min(out.size(), kIoPiece), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) Fail(path_, "cannot read", errno);
  }
}

InputStream::InputStream(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail(path, "cannot open", errno);
}

InputStream::~InputStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputStream::ReadSome(std::span<std::uint8_t> out) {
  while (true) {
    const ssize_t n = ::read(fd_, out.data(), std::min(out.size(), kIoPiece));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) Fail(path_, "cannot read", errno);
  }
}

std::optional<FileIdentity> IdentityOf(const std::string& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

PinnedFile::PinnedFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    identity_ = IdentityOfStat(st);
  } else if (fd_ < 0 && errno != ENOENT && errno != ENOTDIR) {
    identity_ = IdentityOf(path, /*follow_links=*/false);  // seen, if not held
  }
}

PinnedFile::~PinnedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ReadPrefix(const std::string& path, std::size_t n, std::string* reason) {
  auto fails = [reason](std::string why) -> std::optional<std::string> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  // Only a regular file is opened: opening a FIFO would let its writer go on into nothing.
  struct stat first {};
  if (::stat(path.c_str(), &first) != 0) return fails(Reason(errno));
  if (!S_ISREG(first.st_mode)) return fails(kNotRegularReason);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fails(Reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fails(Reason(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fails(kNotRegularReason);
  }
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, bytes.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      return fails(Reason(err));  // a prefix cut by an error would pass for a short file
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// The file one write goes to until it is committed.  On Linux an unnamed file (O_TMPFILE) in
// the target's directory: it has no name until Commit links it, so nothing is left behind when
// the process ends in any way before.  Where the file system has no unnamed files, or /proc is
// missing, a named temporary file beside the target, removed on destruction unless it was
// renamed into place.
class AtomicOutput::Temporary {
 public:
  explicit Temporary(const std::string& target) {
    if (CanNameUnnamedFiles()) {
      fd_ = ::open(DirectoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd_ >= 0) return;
      if (!NoUnnamedFiles(errno)) Fail(target, "cannot create a temporary file beside it", errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = TemporaryNameFor(target, rd_);
      fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        path_ = std::move(name);
        return;
      }
      if (errno != EEXIST) Fail(target, "cannot create a temporary file beside it", errno);
    }
    Fail(target, "cannot create a temporary file beside it", EEXIST);
  }
  ~Temporary() {
    // The hidden name is removed only while it still names this file: a failed exchange may
    // have left another program's file there.
    if (!path_.empty() && !committed_ && NamesThisFile()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_; }

  // Writes `bytes` at `offset`, over what is there.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, const std::string& target) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(target, "cannot write", n < 0 ? errno : EIO);
      done += static_cast<std::size_t>(n);
    }
  }

  // Gives the complete, flushed file the name `target`: a free name only, or in place of the
  // file `replaces` (see AtomicOutput::Commit).
  void PutInPlace(const std::string& target, const PinnedFile* replaces) {
    if (replaces && !replaces->identity()) replaces = nullptr;
    if (path_.empty() && !replaces) {
      // linkat never replaces.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        Fail(target, errno == EEXIST ? "cannot replace" : "cannot put the file in place", errno);
      }
    } else {
      // An unnamed file is given a hidden name of its own first, for the exchange; it exists
      // only for that instant.
      if (path_.empty()) LinkToHiddenName(target);
      if (replaces) {
        SwapInPlace(path_, target, *replaces->identity());
      } else {
        MoveIntoPlaceWithoutReplacing(path_, target);
      }
    }
    committed_ = true;
    // The bytes were flushed before the file was named, and it is in place now: an error the
    // close may still report changes nothing of either.
    ::close(fd_);
    fd_ = -1;
  }

  // Has the disk start on the bytes written up to `end`, a step at a time, and waits for the
  // step started kWriteBackLag bytes before the newest, which is done by then unless the disk
  // is slower than the output comes: the file's dirty pages stay few while a large output is
  // made, and the flush before the rename finds at most a step or two left to do, whatever the
  // file's size.  A file system that cannot do this is left to the flush.
  void WriteBack(std::uint64_t end, const std::string& target) {
    while (write_back_ && end - started_ >= kWriteBackStep) {
      if (::sync_file_range(fd_, static_cast<off_t>(started_), kWriteBackStep, SYNC_FILE_RANGE_WRITE) != 0 ||
          (started_ >= kWriteBackLag &&
           ::sync_file_range(fd_, static_cast<off_t>(started_ - kWriteBackLag), kWriteBackStep,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)) {
        if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE) {
          write_back_ = false;
          return;
        }
        Fail(target, "cannot write", errno);
      }
      started_ += kWriteBackStep;
    }
  }

 private:
  // Measured on a 1 GiB restore and on restores of 10 and 21 MB: with 2 MiB steps the flush
  // took about a third of its time with 8 MiB steps, and 1 MiB steps gained nothing more for
  // twice the calls (each may block while it queues the writes); waiting for the step just
  // before rather than the one 4 MiB back had the calling thread wait ten times as long.
  static constexpr std::uint64_t kWriteBackStep = std::uint64_t{2} << 20;
  static constexpr std::uint64_t kWriteBackLag = 2 * kWriteBackStep;

  bool NamesThisFile() const {
    struct stat named {};
    struct stat open {};
    return ::lstat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
           IdentityOfStat(named) == IdentityOfStat(open);
  }

  // Links the unnamed file to a fresh hidden name beside `target`, which path_ then holds.
  void LinkToHiddenName(const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
      std::string name = TemporaryNameFor(target, rd_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        path_ = std::move(name);
        return;
      }
      if (errno != EEXIST || attempt == 100) Fail(target, "cannot put the file in place", errno);
    }
  }

  std::random_device rd_;
  std::string path_;  // the named temporary file; empty for an unnamed one
  int fd_ = -1;
  bool committed_ = false;
  bool write_back_ = true;     // the file system takes sync_file_range
  std::uint64_t started_ = 0;  // bytes whose writing to disk has been started
};

AtomicOutput::AtomicOutput(std::string target)
    : target_(std::move(target)), temp_(std::make_unique<Temporary>(target_)) {
  NoteExisting();
}

AtomicOutput::~AtomicOutput() = default;

void AtomicOutput::Write(std::span<const std::uint8_t> bytes) {
  CompareWithExisting(bytes);
  WriteAll(temp_->fd(), target_, bytes);
  written_ += bytes.size();
  temp_->WriteBack(written_, target_);
}

void AtomicOutput::OverwriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  temp_->WriteAt(offset, bytes, target_);
}

void AtomicOutput::Commit(const FileStamp& stamp, const PinnedFile* replaces) {
  existing_.reset();
  // The output takes its input's owner, permissions and times only now, when its bytes are
  // complete; it is flushed before it has a name.
  ApplyStamp(temp_->fd(), target_, stamp);
  if (::fsync(temp_->fd()) != 0) Fail(target_, "cannot flush to disk", errno);
  temp_->PutInPlace(target_, replaces);
  SyncDirectory(DirectoryOf(target_));
}

// What a spool file's failure says: the folder is the temporary space of streams, and where to
// name another.
constexpr const char* kCannotSpool =
    "cannot keep the compressed input in this temporary folder, where standard input and pipes are held until "
    "their size is known (TMPDIR names another folder)";

SpoolFile::SpoolFile() {
  const char* tmpdir = std::getenv("TMPDIR");
  folder_ = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (!NoUnnamedFiles(errno)) Fail(folder_, kCannotSpool, errno);
    // No unnamed files here: the name goes as soon as the file is made.
    std::string name = (folder_ == "/" ? "" : folder_) + "/.velmora-spool.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Fail(folder_, kCannotSpool, errno);
    if (::unlink(name.c_str()) != 0) {
      const int err = errno;
      ::close(fd);
      Fail(folder_, kCannotSpool, err);
    }
  }
  handle_ = fd;
}

SpoolFile::~SpoolFile() { ::close(static_cast<int>(handle_)); }

void SpoolFile::Write(std::span<const std::uint8_t> bytes) {
  try {
    WriteAll(static_cast<int>(handle_), folder_, bytes);
  } catch (const FileError& e) {
    throw FileError(folder_, kCannotSpool, e.reason());
  }
  size_ += bytes.size();
}

void SpoolFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) {
    throw FileError(folder_, "cannot read", "past the end of the temporary file");
  }
  for (std::size_t got = 0; got < out.size();) {
    const ssize_t n = ::pread(static_cast<int>(handle_), out.data() + got, std::min(out.size() - got, kIoPiece),
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(folder_, "cannot read", errno);
    if (n == 0) throw FileError(folder_, "cannot read", "the temporary file is shorter than what was written to it");
    got += static_cast<std::size_t>(n);
  }
}

bool IsAccessDenied(const std::string& reason) { return reason == Reason(EACCES) || reason == Reason(EPERM); }

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) Fail(path, kCannotDelete, errno);
}

}  // namespace velmora
