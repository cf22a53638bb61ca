#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/process.h"
#include "core/errors.h"
#include "core/win32/text.h"

// The C runtime's own split of the wide command line (msvcrt.dll, which every program here
// imports); shell32's CommandLineToArgvW would load the shell and the window system with it,
// which costs qzf.exe a tenth of a second at every start under Wine.
struct StartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, StartupInfo* info);

namespace velmora::cli {

std::vector<std::string> Utf8Arguments(int /*argc*/, char** /*argv*/) {
  // argv holds the ANSI code page's rendering, which loses other characters; the wide command
  // line has them all, split by the same rules.
  int count = 0;
  wchar_t** words = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info{0};
  std::vector<std::string> out;
  if (__wgetmainargs(&count, &words, &environment, 0, &info) < 0 || words == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(Utf8(words[i]));
  return out;
}

void OnInterrupt(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

std::size_t ReadStandardInputSome(std::span<std::uint8_t> out, const std::function<bool()>& stop_requested) {
  constexpr std::size_t kLargestRead = std::size_t{1} << 30;
  for (;;) {
    // _read takes the binary mode UseBinaryStandardStreams set, and gives 0 at the end of a pipe.
    const int n = ::_read(0, out.data(), static_cast<unsigned>(std::min(out.size(), kLargestRead)));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw FileError("stdin", "cannot read", std::strerror(errno));
    if (stop_requested && stop_requested()) throw OperationCancelled();
  }
}

std::optional<std::uint64_t> StandardInputBytesLeft() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  LARGE_INTEGER size{};
  LARGE_INTEGER at{};
  if (input == INVALID_HANDLE_VALUE || ::GetFileType(input) != FILE_TYPE_DISK || !::GetFileSizeEx(input, &size) ||
      !::SetFilePointerEx(input, LARGE_INTEGER{}, &at, FILE_CURRENT)) {
    return std::nullopt;
  }
  return at.QuadPart < size.QuadPart ? static_cast<std::uint64_t>(size.QuadPart - at.QuadPart) : 0;
}

bool IsTerminal(Stream stream) {
  return ::_isatty(stream == Stream::Input ? 0 : stream == Stream::Output ? 1 : 2) != 0;
}

void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

int ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace velmora::cli
