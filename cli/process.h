// What qzf takes from its process that differs by platform: the command line's words as
// UTF-8 (the text the core takes paths in), and Ctrl-C.
#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// Every argument after the program's name.  On Linux the bytes as given; on Windows the wide
// command line converted, so names outside the ANSI code page reach the core intact.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Calls `handler` on Ctrl-C and on a request to terminate.  A blocking read of the terminal
// (the "replace?" prompt) is not resumed after it, so the wait for an answer ends too.
void OnInterrupt(void (*handler)(int));

// The width in columns of the terminal standard error is, or 0 when it is not a terminal or
// cannot tell.
int ErrorTerminalColumns();

}  // namespace velmora::cli
