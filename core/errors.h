// The exceptions the core throws for failures it does not expect: a file that cannot be opened,
// read, written or deleted, and an operation the user cancelled.  They never leave the flow:
// Run (flow.h) turns them into outcomes, as it does the expected refusals (not a container, a
// damaged payload, ...), which are never exceptions.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A file operation failed.  Carries the path, what was being done ("cannot write") and the
// system's own reason ("No space left on device").
class FileError : public std::runtime_error {
 public:
  FileError(std::string path, std::string action, std::string reason);

  const std::string& path() const { return path_; }
  const std::string& action() const { return action_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string action_;
  std::string reason_;
};

// Thrown when the user interface asked an operation to stop.  Every file is then as it was.
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("cancelled") {}
};

}  // namespace velmora
