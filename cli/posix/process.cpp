/*
 * Answers for the process with POSIX calls on the raw descriptors. Handlers are installed without
 * SA_RESTART, so a signal makes a blocked read fail with EINTR, and the read loop then asks its
 * callback whether to stop or read again. Reads bypass stdio, so the descriptor's offset counts
 * exactly the bytes handed out.
 */
#include "cli/process.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace velmora::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void OnInterrupt(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  // Raised by our own writes: always caught, so that the write fails and the file at hand is
  // left as it was rather than cut off with its temporary file.
  ::sigaction(SIGPIPE, &action, nullptr);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

std::size_t ReadStandardInputSome(std::span<std::uint8_t> out, const std::function<bool()>& stop_requested) {
  constexpr std::size_t kLargestRead = std::size_t{1} << 30;
  for (;;) {
    // One call asks for at most 1 GiB, so a larger `out` comes back partly filled. An empty `out`
    // also returns 0, which looks like the end.
    const ssize_t n = ::read(STDIN_FILENO, out.data(), std::min(out.size(), kLargestRead));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw FileError("stdin", "cannot read", std::strerror(errno));
    if (stop_requested && stop_requested()) throw OperationCancelled();
  }
}

std::optional<std::uint64_t> StandardInputBytesLeft() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  // The offset can stand past the end: at 120 of 100 bytes the difference is -20, which would turn
  // into a huge unsigned count, so 0 is returned.
  return at < st.st_size ? static_cast<std::uint64_t>(st.st_size - at) : 0;
}

bool IsTerminal(Stream stream) {
  const int fd = stream == Stream::Input ? STDIN_FILENO : stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
  return ::isatty(fd) != 0;
}

void UseBinaryStandardStreams() {}

int ErrorTerminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace velmora::cli
