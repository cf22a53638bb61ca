// The parts of process.h that both platforms share: the standard streams through stdio, once
// UseBinaryStandardStreams has made them carry bytes as they are.
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace velmora::cli {
void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    throw FileError("stdout", "cannot write", std::strerror(errno));
  }
}

void FlushStandardOutput() {
  if (std::fflush(stdout) != 0) throw FileError("stdout", "cannot write", std::strerror(errno));
}

}  // namespace velmora::cli
