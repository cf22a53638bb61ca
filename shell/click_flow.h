// What a click on one of the main window's buttons does before and after the operation, on
// every platform: the open-file dialog with its arguments, and the sentences the window shows
// when something fails.  Pure logic; the platform window runs the operation and shows boxes.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/operations.h"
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

// Runs the click's operation on `path`, deleting the input and showing the outcome (the core
// hands it to the window's UserInterface).  Its result is not looked at.  Called on the worker
// thread.
void RunOperation(CompressionUtility& core, Operation operation, const std::string& path);

}  // namespace velmora::shell
