// The parts of process.h that both platforms share: the standard streams through stdio, once
// UseBinaryStandardStreams has made them carry bytes as they are.
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace velmora::cli {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

std::vector<std::uint8_t> ReadStandardInput(std::uint64_t limit) {
  std::vector<std::uint8_t> data;
  while (data.size() < limit) {
    const std::size_t old = data.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - old));
    data.resize(old + want);
    const std::size_t got = std::fread(data.data() + old, 1, want, stdin);
    data.resize(old + got);
    if (got < want) {
      if (std::ferror(stdin)) throw FileError("stdin", "cannot read", std::strerror(errno));
      break;
    }
  }
  return data;
}

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    throw FileError("stdout", "cannot write", std::strerror(errno));
  }
}

void FlushStandardOutput() {
  if (std::fflush(stdout) != 0) throw FileError("stdout", "cannot write", std::strerror(errno));
}

}  // namespace velmora::cli
