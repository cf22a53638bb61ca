// The command line's words as UTF-8, the text the core takes paths in.
#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// Every argument after the program's name.  On Linux the bytes as given; on Windows the wide
// command line converted, so names outside the ANSI code page reach the core intact.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace velmora::cli
