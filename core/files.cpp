// The parts of files.h that every platform shares, built on each platform's InputFile::ReadSome.
#include <algorithm>
#include <cstring>
#include <vector>

#include "errors.h"
#include "files.h"

namespace velmora {
namespace {

constexpr std::uint64_t kReadPiece = std::uint64_t{8} << 20;  // bytes compared at a time
constexpr const char* kChangedWhileRead = "the file changed while it was read";

}  // namespace

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  for (std::size_t got = 0; got < out.size();) {
    const std::size_t n = ReadSome(offset + got, out.subspan(got));
    if (n == 0) throw FileError(path_, "cannot read", kChangedWhileRead);
    got += n;
  }
}

void InputFile::CheckEnd() const {
  // A file that grew while it was read would be cut silently; refuse it instead.
  std::uint8_t probe = 0;
  if (ReadSome(size_, {&probe, 1}) > 0) throw FileError(path_, "cannot read", kChangedWhileRead);
}

void AtomicOutput::NoteExisting() {
  // Only a regular file can hold "the same bytes"; anything else at the target never matches.
  if (QueryPathKind(target_, /*follow_links=*/false) != PathKind::Regular) return;
  try {
    existing_ = std::make_unique<InputFile>(target_);
    matches_ = true;
  } catch (const FileError& e) {
    // A file this user may not read cannot be told to match; the question then decides.  Any
    // other failure (too many open files, no memory) is not about that file and is told.
    if (!IsAccessDenied(e)) throw;
    existing_.reset();
  }
}

void AtomicOutput::CompareWithExisting(std::span<const std::uint8_t> bytes) {
  if (!matches_) return;
  if (written_ + bytes.size() > existing_->size()) {
    matches_ = false;
  } else {
    // One buffer for every write of the output: Write is called a chunk at a time.
    compare_buffer_.resize(std::min<std::size_t>(std::max(bytes.size(), compare_buffer_.size()), kReadPiece));
    try {
      for (std::size_t done = 0; done < bytes.size() && matches_;) {
        const std::size_t n = std::min(compare_buffer_.size(), bytes.size() - done);
        existing_->ReadAt(written_ + done, {compare_buffer_.data(), n});
        matches_ = std::memcmp(compare_buffer_.data(), bytes.data() + done, n) == 0;
        done += n;
      }
    } catch (const FileError&) {
      matches_ = false;
    }
  }
  if (!matches_) {
    existing_.reset();
    compare_buffer_ = {};
  }
}

bool IsTemporaryName(std::string_view name) {
  // "." NAME "." eight hexadecimal digits ".tmp", NAME not empty.
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kDigits = 8;
  if (name.size() < 1 + 1 + 1 + kDigits + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) return false;
  const std::string_view digits = name.substr(name.size() - kEnd.size() - kDigits, kDigits);
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return std::all_of(digits.begin(), digits.end(), hex) && name[name.size() - kEnd.size() - kDigits - 1] == '.';
}

void AtomicOutput::Retarget(std::string target, std::span<const std::uint8_t> first_bytes) {
  target_ = std::move(target);
  existing_.reset();
  compare_buffer_ = {};
  matches_ = false;
  OverwriteAt(0, first_bytes);
}

bool AtomicOutput::MatchesExisting(const FileIdentity& at_target) const {
  return matches_ && existing_ && existing_->identity() == at_target && written_ == existing_->size();
}

bool FileExists(const std::string& path) {
  switch (QueryPathKind(path, /*follow_links=*/true)) {
    case PathKind::Regular:
    case PathKind::Special:
    case PathKind::SymbolicLink: return true;
    case PathKind::Missing:
    case PathKind::Directory:
    case PathKind::Unreadable: return false;
  }
  return false;
}

}  // namespace velmora
