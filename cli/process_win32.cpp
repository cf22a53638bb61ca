#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdio>

#include "process.h"
#include "core/text_win32.h"

namespace velmora::cli {

std::vector<std::string> Utf8Arguments(int /*argc*/, char** /*argv*/) {
  // argv holds the ANSI code page's rendering, which loses other characters; the wide command
  // line has them all.
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; words != nullptr && i < count; ++i) out.push_back(Utf8(words[i]));
  if (words != nullptr) ::LocalFree(words);
  return out;
}

void OnInterrupt(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

bool IsTerminal(Stream stream) { return ::_isatty(stream == Stream::Input ? 0 : stream == Stream::Output ? 1 : 2) != 0; }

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
