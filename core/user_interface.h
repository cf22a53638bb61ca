// What the core asks of its user while a request runs: whether an existing file may be
// replaced, and whether to go on (told how far it is).  The outcome is not among them: Run
// (flow.h) returns it, and the program that called it shows it.  The window, the command line
// and the tests each implement this; messages/ words what they show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "outcome.h"

namespace velmora {

// The question before an existing file at `existing` is replaced by the output of the
// operation on `path`: an earlier container of the same file, or the file a restore names.
struct ReplaceQuestion {
  Direction direction = Direction::Compress;
  std::string path;
  std::string existing;
};

// A progress display is worth showing for an input of this many bytes or more (a stream once
// it has given as many): a smaller one is done before a display could be read.
inline constexpr std::uint64_t kProgressWorthShowingFrom = std::uint64_t{16} << 20;

inline bool ProgressWorthShowing(std::uint64_t done, std::uint64_t total) {
  return std::max(done, total) >= kProgressWorthShowingFrom;
}

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Asks whether `question.existing` may be replaced by the new output.  True means replace;
  // false leaves every file as it is and the run ends Declined, so an implementation that
  // declines without asking says why itself.  Called on the thread that runs the request,
  // before the work or, for a file put there meanwhile, before anything is replaced or
  // deleted.  The default declines.
  virtual bool ConfirmReplace(const ReplaceQuestion& /*question*/) { return false; }

  // Progress of the running request: `done` of the input's `total` bytes (0 while a stream's
  // length is unknown; `done` then counts the bytes read).  Returning false asks the run to stop;
  // it then ends Cancelled with every file as it was.  May be called often; called on the
  // thread that runs the request.
  virtual bool Progress(std::uint64_t /*done*/, std::uint64_t /*total*/) { return true; }
};

}  // namespace velmora
