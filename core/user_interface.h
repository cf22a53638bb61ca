// The only way the core speaks to its user: it asks before replacing a file, reports progress
// and hands over the outcome of each operation.  The window, the command line and the tests
// each implement it; messages/ words what they show.
#pragma once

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

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Hands over what an operation did, and returns once it has been seen (the window shows a
  // modal box).  Called once an operation ends, on its thread, for every outcome but a
  // declined question (the interface knows of that already) and, unless asked to, a success.
  virtual void Show(const Outcome& outcome) = 0;

  // Asks whether `question.existing` may be replaced by the new output.  True means replace;
  // false leaves every file as it is and the operation ends Declined, shown no further, so an
  // implementation that declines without asking says why itself.  Called on the thread that
  // runs the operation, once the new output is complete and before anything is replaced or
  // deleted.  The default declines.
  virtual bool ConfirmReplace(const ReplaceQuestion& /*question*/) { return false; }

  // Progress of the running operation: `done` of `total` units of work.  Returning false asks the
  // operation to stop; it then ends Cancelled with every file as it was.  May be called often;
  // called on the thread that runs the operation.
  virtual bool Progress(std::uint64_t /*done*/, std::uint64_t /*total*/) { return true; }
};

}  // namespace velmora
