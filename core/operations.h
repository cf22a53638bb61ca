// The façade of the compression core: the class CompressionUtility with the names the product
// was first specified with.  Every operation is a Request run by the one flow (flow.h); the
// façade keeps what the last one did in its members, shows its outcome and answers true or
// false.  The programs call Run themselves; the façade serves callers that want the old names.
//
// One CompressionUtility must not run two operations at once; separate instances may run on
// separate threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "container.h"
#include "flow.h"
#include "user_interface.h"

namespace velmora {

// The façade's user: the run's question and progress, and where the façade shows outcomes.
class ReportingUserInterface : public UserInterface {
 public:
  // Shows what an operation did, and returns once it has been seen.  Called once an operation
  // ends, on its thread, for every outcome but a declined question (the interface knows of
  // that already) and, unless asked to, a success.
  virtual void Show(const Outcome& outcome) = 0;
};

class CompressionUtility {
 public:
  explicit CompressionUtility(ReportingUserInterface& ui) : ui_(ui) {}

  // The directory of the program, ending in a separator; set by InitAppPath.
  std::string AppPath;
  // The path the last operation wrote (or would have written); kStreamOutputName for a stream.
  std::string OutputPath;
  // Compression: bytes read from the source.  Decompression: payload bytes of the container.
  std::int64_t SourceSize = 0;
  // Compression: payload bytes written behind the header.  Decompression: bytes restored.
  std::int64_t ResultSize = 0;
  // The header the last operation wrote or read.
  velmora::ContainerHeader ContainerHeader;
  // Worker threads; 0 means one per core.
  unsigned Threads = 0;
  // Replace an earlier output of the same file without asking, compress a file that is already
  // a container, delete a name of a file with other hard links.  Another file's container is
  // never replaced.
  bool Force = false;

  void InitAppPath();
  static std::string GetFileExtension(std::string_view path);
  static bool FileExists(const std::string& path);

  // Compresses `path` to its container.  True when the container was written (and, with
  // DeleteSource, the source deleted).  Every outcome but a success is shown, a success only
  // with ShowReport.
  bool CompressFile(std::string path, bool DeleteSource, bool ShowReport);
  // Restores the container `path`, as CompressFile.
  bool DecompressFile(std::string path, bool DeleteSource, bool ShowReport);

  // Runs `request` with this utility's threads, force and library folder; keeps what it did in
  // the members above; shows its outcome as CompressFile does.
  Outcome Perform(Request request, bool ShowReport);

 private:
  ReportingUserInterface& ui_;
};

}  // namespace velmora
