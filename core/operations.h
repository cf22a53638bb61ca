// The façade of the compression core: the class CompressionUtility with the names the product
// uses everywhere.  Every operation is a Request run by the one flow (flow.h); the façade keeps
// what the last one did in its members, hands its outcome to the user interface and answers
// true or false.
//
// One CompressionUtility must not run two operations at once; separate instances may run on
// separate threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "container.h"
#include "flow.h"
#include "user_interface.h"

namespace velmora {

class CompressionUtility {
 public:
  explicit CompressionUtility(UserInterface& ui) : ui_(ui) {}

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
  // never replaced.  Off in the window; qzf's -f.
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

  // What a container records, read without restoring it.
  struct ContainerInfo {
    std::string extension;           // the recorded extension as text, fill spaces included
    std::int64_t original_size = 0;  // the recorded size
    std::int64_t payload_size = 0;   // the container's length less the header
    std::string restored_path;       // empty when the recorded extension is refused
  };
  // Nothing, after the outcome that says why is shown, when `path` is not a container.
  std::optional<ContainerInfo> DescribeFile(const std::string& path);
  // DescribeFile of a container read elsewhere (a stream, a file reached through a link): its
  // first bytes `head` (as many as it has) and its `length`; `label` names it in the outcome
  // shown when it is none.  With `named`, `label` is also the name it restores beside.
  std::optional<ContainerInfo> DescribeHeader(const std::string& label, const HeaderBytes& head, std::uint64_t length,
                                              bool named);

 private:
  UserInterface& ui_;
};

}  // namespace velmora
