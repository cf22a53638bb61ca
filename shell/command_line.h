// What the window does with its command line, on every platform: files given to it from
// outside (a file manager's "Open with", a double-click on a container, a drop) and the two
// options that print instead of opening the window.  Pure logic; no toolkit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/click_flow.h"

namespace velmora::shell {

struct StartRequest {
  enum class Action {
    OpenWindow,  // open the window and run `files`, one after another
    Help,        // print UsageText() to standard output and exit 0
    Version,     // print VersionText() to standard output and exit 0
    BadUsage,    // print `error` and the usage hint to standard error and exit 2
  };
  Action action = Action::OpenWindow;
  std::vector<std::string> files;
  // "--compress" or "--restore" (the desktop entry's actions): with no file, the window opens
  // with that button's open-file dialog at once; given files still decide for themselves.
  std::optional<Operation> operation;
  std::string error;
};

// `args` without the program's own name.  "-h"/"--help" and "-V"/"--version" win over files;
// "--compress" and "--restore" (the last one given counts) set `operation`;
// "--" ends the options, so a file named "-x" can be given after it; any other word starting
// with "-" (but "-" itself) is an unknown option.
StartRequest ParseStartArguments(const std::vector<std::string>& args);

// The help text, ending in a newline.
std::string UsageText();
// "velmora 1.0.7 (Velmora Compression Support Utility)" and a newline.
std::string VersionText();

// What a file given from outside is for: a file that begins with the container signature is
// restored, and so is a file named ".qzf" (any case) without it, so that a damaged container
// is refused with a message instead of being packed into a container of itself; any other file
// is compressed.  A file that cannot be read is judged by its name, and the operation reports
// why.  Reads at most the signature's bytes; never throws.
Operation OperationForFile(const std::string& path);

}  // namespace velmora::shell
