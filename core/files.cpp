// The parts of files.h that every platform shares, built on each platform's InputFile::ReadSome.
#include <algorithm>

#include "errors.h"
#include "files.h"

namespace velmora {
namespace {

constexpr std::uint64_t kReadPiece = std::uint64_t{8} << 20;  // bytes between progress reports
constexpr const char* kChangedWhileRead = "the file changed while it was read";

}  // namespace

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  for (std::size_t got = 0; got < out.size();) {
    const std::size_t n = ReadSome(offset + got, out.subspan(got));
    if (n == 0) throw FileError(path_, "cannot read", kChangedWhileRead);
    got += n;
  }
}

Buffer InputFile::ReadRest(std::uint64_t offset,
                           const std::function<void(std::uint64_t, std::uint64_t)>& progress) const {
  const std::uint64_t total = size_ > offset ? size_ - offset : 0;
  Buffer buffer(static_cast<std::size_t>(total));
  for (std::uint64_t done = 0; done < total;) {
    const auto piece = static_cast<std::size_t>(std::min(total - done, kReadPiece));
    ReadAt(offset + done, {buffer.data() + done, piece});
    done += piece;
    if (progress) progress(done, total);
  }
  // A file that grew while it was read would be cut silently; refuse it instead.
  std::uint8_t probe = 0;
  if (ReadSome(offset + total, {&probe, 1}) > 0) throw FileError(path_, "cannot read", kChangedWhileRead);
  return buffer;
}

void InputFile::Remove() {
  Close();
  RemoveFile(path_);
}

}  // namespace velmora
