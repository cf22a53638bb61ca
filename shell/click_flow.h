// What a click on one of the main window's buttons asks for, on every platform: the open-file
// dialog with its arguments, the sentence the window shows when the dialog fails, and the
// request made of the chosen file.  Pure logic; WindowFlow runs the request and shows its
// outcome.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/flow.h"
#include "dialogs/common_dialog.h"

namespace velmora::shell {

enum class Operation { Compress, Decompress };

// The arguments a click hands VBGetOpenFileName: an empty name, the "All Files" filter, an
// existing file only, no read-only box, the owner window.  New for every click.
dialogs::OpenFileNameArgs OpenArgsFor(Operation operation, std::int32_t owner);

// The outcome of asking the user for a file.
struct FileChoice {
  std::optional<std::string> path;   // the chosen file; empty after a cancel or a failure
  std::optional<std::string> error;  // a sentence to show when the dialog failed (not a cancel)
};

// Makes a new cCommonDialog on `platform` and asks for the file.  Never throws: a dialog error
// comes back as `error`.
FileChoice AskForFile(dialogs::DialogPlatform& platform, Operation operation, std::int32_t owner);

// The request a click (or a file from outside) makes of `path`: compress it, or restore it,
// beside itself, the input deleted once its output is in place.
Request RequestFor(Operation operation, const std::string& path);

}  // namespace velmora::shell
