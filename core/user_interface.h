// The only way the core speaks to its user.  The window, the command line and the tests each
// implement it.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

enum class MessageKind {
  Report,   // the outcome of a successful operation
  Failure,  // an expected refusal or a codec failure; the operation returns false
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Shows one message about the file at `path` and returns once it has been seen (the window
  // shows a modal box).  `text` is the sentence without the path; the implementation decides
  // where the path goes.  Called on the thread that runs the operation.
  virtual void ShowMessage(MessageKind kind, const std::string& path, const std::string& text) = 0;

  // Asks whether `existing`, a file at the name the operation on `path` is about to write,
  // may be replaced by the new output.  `question` says what is there and what replacing it
  // means, in a sentence to show as it stands.  True means replace; false leaves `existing`
  // and `path` as they are, and the operation then returns false without a further message,
  // so an implementation that declines without asking says why itself.  Called on the thread
  // that runs the operation, once the new output is complete and before anything is replaced
  // or deleted.  The default declines.
  virtual bool ConfirmReplace(const std::string& /*path*/, const std::string& /*existing*/,
                              const std::string& /*question*/) {
    return false;
  }

  // Progress of the running operation: `done` of `total` units of work.  Returning false asks the
  // operation to stop; it then throws OperationCancelled and leaves every file as it was.  May be
  // called often; called on the thread that runs the operation.
  virtual bool Progress(std::uint64_t /*done*/, std::uint64_t /*total*/) { return true; }
};

}  // namespace velmora
