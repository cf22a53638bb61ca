// The command line's side of the core's UserInterface (a progress line on a terminal, and the
// question before an existing output is replaced: asked on a terminal, refused elsewhere), and
// how qzf shows an outcome: reports to standard output, failures to standard error as
// "qzf: PATH: reason".
//
// The progress line lives on standard error, one line that never wraps, and is cleared before
// anything else is printed to either stream, so no line ever starts behind a stale "42%".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <mutex>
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
  // Prints `line` and a newline to the report stream, the progress line cleared first.
  void Report(const std::string& line);

  // Reports to the report stream (unless quiet), failures to standard error; once a signal
  // stopped the run, the signal's reason instead of the failure it caused.
  void Show(const Outcome& outcome);
  bool Progress(std::uint64_t done, std::uint64_t total) override;
  // On a terminal asks "replace OUTPUT? [y/N]" and reads the answer from standard input;
  // elsewhere, and after any answer but yes, says the output was not replaced.
  bool ConfirmReplace(const ReplaceQuestion& question) override;

  // The input of the next operation, for its progress line.
  struct Input {
    std::string path;        // as it was given ("stdin" for standard input)
    std::size_t number = 1;  // the file's place among those given, from 1
    std::size_t count = 1;   // how many were given
  };
  // A progress line for the next operation when standard error is a terminal, unless quiet:
  // "NAME: 42%, 12.00 MiB of 28.57 MiB, 35.10 MiB/s", or for input of unknown length
  // "NAME: Read: 3.00 MiB, 12.00 MiB/s", behind "file 2 of 5: " when several were given.  It
  // appears once the core's progress says it is worth showing (ProgressWorthShowing).
  void BeginFile(const Input& input);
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
  using Clock = std::chrono::steady_clock;
  // Draws the progress line anew, at most ten times a second: `done` of `total` bytes (0 while
  // unknown).
  void DrawProgress(std::uint64_t done, std::uint64_t total);
  std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::size_t columns) const;
  void ClearProgressLine();

  bool quiet_;
  std::FILE* reports_;
  bool list_header_shown_ = false;
  std::mutex lock_;  // the progress line: the core and its reader may call from two threads
  std::atomic<bool> show_progress_{false};
  bool progress_shown_ = false;
  Input input_;
  Clock::time_point started_;
  Clock::time_point drawn_;
};

}  // namespace velmora::cli
