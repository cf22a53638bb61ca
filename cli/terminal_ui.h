// The command line's side of the core's UserInterface: reports to standard output, failures
// to standard error as "qzf: PATH: reason", a progress line on a terminal, and the question
// before an existing output is replaced (asked on a terminal, refused elsewhere).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>

#include "core/user_interface.h"

namespace velmora::cli {

class TerminalUi : public UserInterface {
 public:
  // With `reports_to_stderr` the reports go to standard error: standard output carries data.
  TerminalUi(bool quiet, bool reports_to_stderr) : quiet_(quiet), reports_(reports_to_stderr ? stderr : stdout) {}

  // Prints the header of --list's table, above the first line listed only; nothing when quiet.
  void ListHeaderOnce();

  // Where report lines go.
  std::FILE* report_stream() const { return reports_; }

  // Reports to the report stream (unless quiet), failures to standard error; once a signal
  // stopped the run, the signal's reason instead of the failure it caused.
  void Show(const Outcome& outcome) override;
  bool Progress(std::uint64_t done, std::uint64_t total) override;
  // On a terminal asks "replace OUTPUT? [y/N]" and reads the answer from standard input;
  // elsewhere, and after any answer but yes, says the output was not replaced.
  bool ConfirmReplace(const ReplaceQuestion& question) override;

  // Shows a progress line for the next operation, on `path`, when standard error is a terminal.
  void BeginFile(const std::string& path, bool show_progress);
  void EndFile();

  // What to tell when signal `sig` stopped the file at hand; nothing when no one is left to
  // read it (SIGPIPE).
  static std::optional<std::string> StopReason(int sig);

  // Prints "qzf: PATH: reason" (PATH left out when empty) to standard error.
  static void Error(const std::string& path, const std::string& reason);

  // The number of the signal that asked the program to stop, 0 while none did; set from a
  // signal handler.  The running operation then stops and leaves its files as they were.
  static std::atomic<int> interrupted;

 private:
  void ClearProgressLine();

  bool quiet_;
  std::FILE* reports_;
  bool list_header_shown_ = false;
  bool show_progress_ = false;
  bool progress_shown_ = false;
  int last_percent_ = -1;
  std::string path_;
};

}  // namespace velmora::cli
