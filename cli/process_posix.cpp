/*
 * Answers for the process through isatty, ioctl and sigaction. One handler serves both SIGINT and
 * SIGTERM.
 */
#include "process.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // With argc 0 both ends are argv, an empty range; argv + 1 would start past the end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void OnInterrupt(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A blocked read then fails with EINTR instead of resuming.
  action.sa_flags = 0;  // no SA_RESTART
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool IsTerminal(Stream stream) { return ::isatty(stream == Stream::Input ? STDIN_FILENO : STDOUT_FILENO) != 0; }

void UseBinaryStandardStreams() {}

int ErrorTerminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace velmora::cli
