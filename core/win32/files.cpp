// Windows implementation of files.h.
//
// The core's paths are UTF-8; they become UTF-16 here and go only to the wide entry points, so
// names outside the ANSI code page work.  A handle is kept in InputFile's descriptor field as
// the 32-bit value the system guarantees handles fit in (HandleToLong / LongToHandle).
//
// What POSIX calls permissions is the read-only attribute here: an input whose owner-write bit
// is clear is read-only, and an output takes the attribute from its stamp.  As on POSIX, a
// read-only file can still be replaced or deleted by the operations: the attribute is cleared
// first and put back if that step fails anyway.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <random>
#include <string>

#include "core/errors.h"
#include "core/files.h"
#include "core/win32/text.h"

namespace velmora {
namespace {

constexpr DWORD kIoPiece = DWORD{8} << 20;  // bytes per ReadFile or WriteFile call

// 100-nanosecond ticks between 1601-01-01 (FILETIME) and 1970-01-01 (the stamp's epoch).
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

[[noreturn]] void Fail(const std::string& path, const char* action, DWORD err) {
  throw FileError(path, action, SystemReason(err));
}

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string DirectoryOf(const std::string& path) {
  const auto sep = LastSeparator(path);
  if (sep == std::string::npos) {
    // "C:name" lies in the drive's current folder.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string(".");
  }
  // The root of a drive ("C:\") or of the current drive ("\") keeps its separator.
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string BaseNameOf(const std::string& path) {
  const auto sep = LastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/' || dir.back() == ':') return dir + name;
  return dir + "\\" + name;
}

HANDLE AsHandle(int value) { return LongToHandle(value); }
int AsValue(HANDLE handle) { return HandleToLong(handle); }

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime) -
      kEpochTicks;
  // Floor division, so that times before 1970 keep a nanosecond part in [0, 1e9).
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  stamp.mtime_seconds = seconds;
  stamp.mtime_nanoseconds = rest * 100;
  return stamp;
}

FILETIME FileTimeOf(const FileStamp& stamp) {
  const std::int64_t ticks = stamp.mtime_seconds * 10000000 + stamp.mtime_nanoseconds / 100 + kEpochTicks;
  const auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0));
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The size and last-write time; Windows keeps no change time that a reader sees.
FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const FileStamp stamp = StampOf(info);
  return FileVersion{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     stamp.mtime_seconds,
                     stamp.mtime_nanoseconds,
                     0,
                     0,
                     0};
}

bool IsMissingError(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
         err == ERROR_INVALID_DRIVE || err == ERROR_BAD_NETPATH || err == ERROR_BAD_PATHNAME || err == ERROR_DIRECTORY;
}

// Opens `path` for querying only, links followed; INVALID_HANDLE_VALUE when it cannot be.
HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Runs `step` on `path`; when it is refused because the file is read-only, clears the
// attribute and tries once more, putting the attribute back if the second try fails too.
template <typename Step>
bool EvenIfReadOnly(const std::wstring& path, Step step) {
  if (step()) return true;
  const DWORD err = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::SetLastError(err);
    return false;
  }
  if (!::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    ::SetLastError(err);
    return false;
  }
  if (step()) return true;
  const DWORD second = ::GetLastError();
  ::SetFileAttributesW(path.c_str(), attributes);
  ::SetLastError(second);
  return false;
}

// The system does not rename over a file that is open, even one opened with FILE_SHARE_DELETE
// (as InputFile opens its input, which is the target when an output replaces its own input).
// Such a file can itself be renamed, though: it is moved aside to a name of its own in the same
// folder, `from` takes its name, and the old file is deleted (it goes once the last handle on
// it closes).  If `from` cannot take the name, the old file is moved back.  Called after a
// replacing rename failed; keeps that failure's error code when this cannot help either.
bool ReplaceOpenFile(const std::wstring& from, const std::wstring& target) {
  const DWORD err = ::GetLastError();
  if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return false;
  const std::wstring aside = from + L".old";
  if (!::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    ::SetLastError(err);
    return false;
  }
  if (!::MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD second = ::GetLastError();
    ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    ::SetLastError(second);
    return false;
  }
  ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(aside.c_str());
  return true;
}

// Writes all of `bytes` at the file's current position.
void WriteAll(HANDLE file, const std::string& path, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoPiece));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) Fail(path, "cannot write", ::GetLastError());
    if (written == 0) Fail(path, "cannot write", ERROR_WRITE_FAULT);
    bytes = bytes.subspan(written);
  }
}

// The temporary file of one write: removed on destruction unless it was renamed into place.

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string NameOnDisk(const std::string& path) {
  // A wildcard would name some other file; such a name is not a file's own.
  if (path.find_first_of("*?") != std::string::npos) return path;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  // What comes before the last element: its folder, or a drive ("C:name").
  const auto sep = LastSeparator(path);
  const std::size_t folder = sep != std::string::npos ? sep + 1 : path.size() >= 2 && path[1] == ':' ? 2 : 0;
  return path.substr(0, folder) + Utf8(found.cFileName);
}

std::string AppDirectory() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "\\";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return "\\";
    buf.resize(buf.size() * 2);
  }
  const std::string dir = DirectoryOf(Utf8(std::wstring_view(buf.data(), buf.size())));
  return IsPathSeparator(dir.back()) ? dir : dir + '\\';
}

PathKind QueryPathKind(const std::string& path, bool follow_links) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (IsMissingError(err)) return PathKind::Missing;
    // A file another program holds open without sharing is there all the same.
    if (err == ERROR_SHARING_VIOLATION) return PathKind::Regular;
    return PathKind::Unreadable;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!follow_links) return PathKind::SymbolicLink;
    // Look through the link: what it points to, if anything.
    const HANDLE h = OpenForQuery(wide);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      return IsMissingError(err) ? PathKind::Missing : PathKind::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok) return PathKind::Unreadable;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Special;
  return PathKind::Regular;
}

InputFile::InputFile(const std::string& path, bool follow_links) : path_(path) {
  // Others may read it and may delete or rename it (so that an output of the same name can be
  // renamed over it), but not write to it while it is read.  A link is opened as itself and
  // refused below, unless it is to be followed.
  const DWORD link_flag = follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, link_flag | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(path, "cannot open", ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    Fail(path, "cannot open", err);
  }
  const DWORD type = ::GetFileType(h);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      type != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    throw FileError(path, "not a regular file",
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)       ? "it is a directory"
                    : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "it is a symbolic link"
                                                                             : "it is a special file");
  }
  fd_ = AsValue(h);
  size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp_ = StampOf(info);
  link_count_ = info.nNumberOfLinks;
  identity_ = IdentityFrom(info);
  version_ = VersionOf(info);
}

bool InputFile::ChangedSinceOpened() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(AsHandle(fd_), &info)) Fail(path_, "cannot read", ::GetLastError());
  return version_.DiffersFrom(VersionOf(info));
}

// The file is open without write sharing: nothing can write to it while it is open, so there
// is nothing to watch.
void InputFile::WatchForChanges() {}

bool InputFile::WatchSawChange() const { return false; }

InputFile::Removal InputFile::RemoveIfUnchanged() {
  // The file is open without write sharing, so its bytes cannot change under it; but it may
  // be renamed away and another file saved under its name.
  const bool changed = ChangedSinceOpened();
  const auto at_path = IdentityOf(path_);
  Close();
  if (changed || !at_path || !(*at_path == identity_)) return Removal::Changed;
  RemoveFile(path_);
  return Removal::Removed;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (fd_ != -1) ::CloseHandle(AsHandle(fd_));
  fd_ = -1;
}

std::size_t InputFile::ReadSome(std::uint64_t offset, std::span<std::uint8_t> out) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(AsHandle(fd_), out.data(), static_cast<DWORD>(std::min<std::size_t>(out.size(), kIoPiece)), &n,
                  &at)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_HANDLE_EOF) Fail(path_, "cannot read", err);
    return 0;
  }
  return n;
}

InputStream::InputStream(const std::string& path) : path_(path) {
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(path, "cannot open", ::GetLastError());
  fd_ = AsValue(h);
}

InputStream::~InputStream() {
  if (fd_ != -1) ::CloseHandle(AsHandle(fd_));
}

std::size_t InputStream::ReadSome(std::span<std::uint8_t> out) {
  DWORD n = 0;
  if (!::ReadFile(AsHandle(fd_), out.data(), static_cast<DWORD>(std::min<std::size_t>(out.size(), kIoPiece)), &n,
                  nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    Fail(path_, "cannot read", err);
  }
  return n;
}

// Links on Windows are reparse points that the program never makes or follows on purpose; a
// file is asked for its identity as the system opens it.
std::optional<FileIdentity> IdentityOf(const std::string& path, bool /*follow_links*/) {
  const HANDLE h = OpenForQuery(Wide(path));
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return IdentityFrom(info);
}

// A handle held on the file would keep the replacing rename from taking its name; NTFS does
// not hand a file ID on at once, so the ID noted stands for the file.
PinnedFile::PinnedFile(const std::string& path) : identity_(IdentityOf(path)) {}

PinnedFile::~PinnedFile() = default;

std::optional<std::string> ReadPrefix(const std::string& path, std::size_t n, std::string* reason) {
  auto fails = [reason](std::string why) -> std::optional<std::string> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  const HANDLE h =
      ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fails(SystemReason(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return fails(kNotRegularReason);
  }
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    DWORD r = 0;
    if (!::ReadFile(h, bytes.data() + got, static_cast<DWORD>(std::min<std::size_t>(n - got, kIoPiece)), &r, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return fails(SystemReason(err));  // a prefix cut by an error would pass for a short file
    }
    if (r == 0) break;
    got += r;
  }
  ::CloseHandle(h);
  bytes.resize(got);
  return bytes;
}

class AtomicOutput::Temporary {
 public:
  explicit Temporary(const std::string& target) {
    const std::string dir = DirectoryOf(target);
    std::string base = BaseNameOf(target).substr(0, 100);
    // Never cut a UTF-8 character in two.
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0xC0) base.pop_back();
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
      std::string name = JoinPath(dir == "." ? std::string() : dir, "." + base + "." + suffix + ".tmp");
      std::wstring wide = Wide(name);
      handle_ = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) {
        path_ = std::move(name);
        wide_path_ = std::move(wide);
        return;
      }
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
        Fail(target, "cannot create a temporary file beside it", err);
      }
    }
    Fail(target, "cannot create a temporary file beside it", ERROR_FILE_EXISTS);
  }
  ~Temporary() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (!committed_) {
      ::SetFileAttributesW(wide_path_.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(wide_path_.c_str());
    }
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  HANDLE handle() const { return handle_; }
  const std::wstring& wide_path() const { return wide_path_; }

  // Writes `bytes` at `offset`, over what is there.  Only after the last plain write: the
  // file's position moves to their end.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, const std::string& target) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) ||
        written != bytes.size()) {
      Fail(target, "cannot write", ::GetLastError());
    }
  }
  void Close(const std::string& target) {
    const BOOL ok = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!ok) Fail(target, "cannot write", ::GetLastError());
  }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  std::wstring wide_path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool committed_ = false;
};

AtomicOutput::AtomicOutput(std::string target)
    : target_(std::move(target)), temp_(std::make_unique<Temporary>(target_)) {
  NoteExisting();
}

AtomicOutput::~AtomicOutput() = default;

void AtomicOutput::Write(std::span<const std::uint8_t> bytes) {
  CompareWithExisting(bytes);
  WriteAll(temp_->handle(), target_, bytes);
  written_ += bytes.size();
}

void AtomicOutput::OverwriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  temp_->WriteAt(offset, bytes, target_);
}

void AtomicOutput::Commit(const FileStamp& stamp, const PinnedFile* replaces) {
  existing_.reset();
  const FILETIME mtime = FileTimeOf(stamp);
  if (!::SetFileTime(temp_->handle(), nullptr, nullptr, &mtime)) {
    Fail(target_, "cannot set the modification time", ::GetLastError());
  }
  if (!::FlushFileBuffers(temp_->handle())) Fail(target_, "cannot flush to disk", ::GetLastError());
  temp_->Close(target_);
  // The output becomes read-only only now, when its bytes are complete.
  if ((stamp.permissions & 0200) == 0 && !::SetFileAttributesW(temp_->wide_path().c_str(), FILE_ATTRIBUTE_READONLY)) {
    Fail(target_, "cannot set permissions", ::GetLastError());
  }

  // MOVEFILE_WRITE_THROUGH returns only once the rename is on disk, which stands in for
  // flushing the folder.  Without MOVEFILE_REPLACE_EXISTING a file that is there by now (in any
  // letter case: the names are one) is never replaced.
  // The system has no exchange of two names: the file to be replaced is compared just before
  // the replacing rename, and one put there in that instant may still be replaced.  When it is
  // gone by then the output takes the free name.
  const std::wstring wide_target = Wide(target_);
  std::optional<FileIdentity> now;
  if (replaces && replaces->identity()) {
    now = IdentityOf(target_);
    if (now && !(*now == *replaces->identity())) throw FileError(target_, "cannot replace", kReplacedMeanwhile);
  }
  const bool moved =
      now ? EvenIfReadOnly(wide_target,
                           [&] {
                             return ::MoveFileExW(temp_->wide_path().c_str(), wide_target.c_str(),
                                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
                                    ReplaceOpenFile(temp_->wide_path(), wide_target);
                           })
          : ::MoveFileExW(temp_->wide_path().c_str(), wide_target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  if (!moved) Fail(target_, "cannot replace", ::GetLastError());
  temp_->Commit();
}

// NTFS and FAT take at most 255 UTF-16 units in one element of a path.
bool NameFitsFileSystem(std::string_view name) { return Wide(std::string(name)).size() <= 255; }

bool SameFileName(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(std::string(a));
  const std::wstring wb = Wide(std::string(b));
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

SpoolFile::SpoolFile() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (n == 0 || n > dir.size()) Fail("%TEMP%", "cannot create a temporary file", ::GetLastError());
  dir.resize(n);
  folder_ = Utf8(dir);
  if (folder_.size() > 3 && (folder_.back() == '\\' || folder_.back() == '/')) folder_.pop_back();
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    wchar_t name[40];
    ::swprintf(name, 40, L"velmora-spool-%08x.tmp", static_cast<unsigned>(random()));
    // Deleted by the system when the handle closes, the process's end included.
    const HANDLE h = ::CreateFileW((dir + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      return;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS || attempt == 100) Fail(folder_, "cannot create a temporary file", err);
  }
}

SpoolFile::~SpoolFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

namespace {

// Where a positioned ReadFile or WriteFile starts.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

void SpoolFile::Write(std::span<const std::uint8_t> bytes) {
  // Each write at its offset: a positioned read moves the file pointer.
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoPiece));
    DWORD written = 0;
    OVERLAPPED at = At(size_);
    if (!::WriteFile(h, bytes.data(), piece, &written, &at)) Fail(folder_, "cannot write", ::GetLastError());
    if (written == 0) Fail(folder_, "cannot write", ERROR_WRITE_FAULT);
    size_ += written;
    bytes = bytes.subspan(written);
  }
}

void SpoolFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) {
    throw FileError(folder_, "cannot read", "past the end of the temporary file");
  }
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  for (std::size_t got = 0; got < out.size();) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, kIoPiece));
    DWORD n = 0;
    OVERLAPPED at = At(offset + got);
    if (!::ReadFile(h, out.data() + got, piece, &n, &at)) Fail(folder_, "cannot read", ::GetLastError());
    if (n == 0) throw FileError(folder_, "cannot read", "the temporary file is shorter than what was written to it");
    got += n;
  }
}

bool IsAccessDenied(const std::string& reason) {
  return reason == SystemReason(ERROR_ACCESS_DENIED) || reason == SystemReason(ERROR_SHARING_VIOLATION);
}

void RemoveFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (!EvenIfReadOnly(wide, [&] { return ::DeleteFileW(wide.c_str()) != 0; })) {
    Fail(path, kCannotDelete, ::GetLastError());
  }
}

}  // namespace velmora
