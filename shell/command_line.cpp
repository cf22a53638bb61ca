/*
 * Sorts the words of the command line into files, an operation and an action, supplies the help
 * and version texts, and picks the operation for a file given from outside. The parser prints
 * nothing and opens no file; the caller acts on the StartRequest it returns.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/container.h"
#include "core/files.h"
#include "core/naming.h"
#include "shell/frm_main_layout.h"

namespace velmora::shell {

StartRequest ParseStartArguments(const std::vector<std::string>& args) {
  StartRequest request;
  bool only_files = false;
  for (const std::string& arg : args) {
    // `only_files` is tested first, so after "--" even "--help" is a file. An empty word also
    // lands here, as it has no leading "-".
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      request.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "-h" || arg == "--help") {
      // Returning here skips the BadUsage step below, so "--bogus --help" still gives Help.
      request.action = StartRequest::Action::Help;
      return request;
    } else if (arg == "-V" || arg == "--version") {
      request.action = StartRequest::Action::Version;
      return request;
    } else if (arg == "--compress") {
      request.operation = Operation::Compress;
    } else if (arg == "--restore") {
      request.operation = Operation::Decompress;
    } else if (request.error.empty()) {
      // Keeps the first unknown word only, and the loop goes on because a later help or version
      // option still wins.
      request.error = "unknown option '" + arg + "'";
    }
  }
  if (!request.error.empty()) request.action = StartRequest::Action::BadUsage;
  return request;
}

std::string UsageText() {
  return "Usage: velmora [FILE]...\n"
         "Opens the window of the " +
         std::string(kAppTitle) +
         ".\n"
         "Each FILE is then handled as if it had been chosen with the window's buttons, one\n"
         "after another: a .qzf container is restored, any other file is compressed.\n"
         "\n"
         "  --compress     with no FILE, open the dialog to choose a file to compress\n"
         "  --restore      with no FILE, open the dialog to choose a container to restore\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "The command line for many files and for scripts is qzf (see qzf --help).\n";
}

std::string VersionText() { return std::string("velmora ") + VELMORA_VERSION + " (" + kAppTitle + ")\n"; }

// The name is looked at only when the signature is not found, so a container renamed to "a.txt" is
// still restored.
Operation OperationForFile(const std::string& path) {
  // A file that cannot be read is judged by its name; the operation then says why.
  return BeginsWithSignature(path) || HasContainerSuffix(path) ? Operation::Decompress : Operation::Compress;
}

}  // namespace velmora::shell
