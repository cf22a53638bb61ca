// The two operations of the utility and the words they use.
//
// CompressFile turns one file into a container beside it; DecompressFile turns a container
// back into its file.  Both stream: the input is read, and the output written to its temporary
// file, a chunk at a time, so memory does not grow with the file.  Each compressed chunk is
// checked to restore its input's exact bytes before it is written; the output takes its name
// (flush, rename) only when it is whole, and the input is deleted only after that.
//
// Names (naming.h) are settled before anything is read: a name that could not come back is
// refused.  An existing file at the output name is replaced only when that loses nothing (it
// holds exactly the new bytes, or it is the input itself) or the user interface consents
// (UserInterface::ConfirmReplace), never when it is another file's container or a folder.
//
// Expected refusals (not a container, a damaged payload, a name that cannot be made, ...) show
// a Failure message naming the file and return false with every file as it was.  Unexpected
// failures throw: FileError (a file that cannot be opened, read, written or deleted),
// std::bad_alloc, and OperationCancelled when the user interface asked to stop; every file is
// then as it was, except that a failure to delete the input after success leaves the input too.
//
// One CompressionUtility must not run two operations at once; separate instances may run on
// separate threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec.h"
#include "container.h"
#include "files.h"
#include "naming.h"
#include "user_interface.h"

namespace velmora {

class CompressionUtility {
 public:
  explicit CompressionUtility(UserInterface& ui) : ui_(ui) {}

  // The directory of the program, ending in a separator; set by InitAppPath.
  std::string AppPath;
  // The path the last operation wrote (or would have written).
  std::string OutputPath;
  // Compression: bytes read from the source.  Decompression: payload bytes of the container.
  std::int64_t SourceSize = 0;
  // Compression: payload bytes written behind the header.  Decompression: bytes restored.
  std::int64_t ResultSize = 0;
  // The header the last operation wrote or read.
  velmora::ContainerHeader ContainerHeader;
  // Worker threads for compression; 0 means one per core.
  unsigned Threads = 0;
  // Replace an existing output of the same file without asking, and compress a file that is
  // already a container.  Another file's container is never replaced.  Off in the window;
  // qzf's -f.
  bool Force = false;

  void InitAppPath();
  static std::string GetFileExtension(std::string_view path);
  static bool FileExists(const std::string& path);

  // Compresses `path` to its container.  True when the container was written.
  bool CompressFile(std::string path, bool DeleteSource, bool ShowReport);
  // Restores the container `path`.  True when the restored file was written.
  bool DecompressFile(std::string path, bool DeleteSource, bool ShowReport);
  // Checks that the container `path` restores cleanly under a name it may have; writes nothing.
  bool TestFile(const std::string& path);

  // The stream operations: the output goes through `write` (qzf's standard output) instead of a
  // file; nothing is named, replaced or deleted.  `write` takes the bytes in order and may throw.
  // Messages name the input by `path`, or by `label` for bytes held in memory (standard input).
  // OutputPath becomes kStreamOutputName.
  using StreamWriter = CodecWriter;
  // Writes the container of the file `path`; the file stays.  Every chunk is checked to restore
  // its input before it is written.
  bool CompressToStream(const std::string& path, const StreamWriter& write, bool ShowReport);
  // Writes the container of `data`, recording no extension.
  bool CompressToStream(const std::string& label, std::span<const std::uint8_t> data, const StreamWriter& write,
                        bool ShowReport);
  // Writes the bytes the container `path` holds; the container stays.  A damaged payload is
  // found at its end, so what came before the damage may already have been written.
  bool RestoreToStream(const std::string& path, const StreamWriter& write, bool ShowReport);
  // The same for a container held in memory.
  bool RestoreToStream(const std::string& label, std::span<const std::uint8_t> data, const StreamWriter& write,
                       bool ShowReport);

  // What a container records, read without restoring it.
  struct ContainerInfo {
    std::string extension;          // the recorded extension as text, fill spaces included
    std::int64_t original_size = 0;  // the recorded size
    std::int64_t payload_size = 0;   // the container's length less the header
    std::string restored_path;      // empty when the recorded extension is refused
  };
  // Nothing (after a Failure message) when `path` is not a container.
  std::optional<ContainerInfo> DescribeFile(const std::string& path);

 private:
  enum class RestoreMode { Write, Test };
  bool Restore(const std::string& path, RestoreMode mode, bool DeleteSource, bool ShowReport);
  void Fail(const std::string& path, const std::string& text);
  // True, after a Failure message, when `path` is no regular file (a link, a folder, a device).
  bool RefusesInput(const std::string& path);
  // True, after a Failure message, when the source is already a container and Force is off.
  bool RefusesContainerAsSource(const std::string& path, const InputFile& input);
  // The container name of `path` (the open `input`): the first of its names that is free or
  // may hold this file's earlier container; nothing, after a Failure message, when every one
  // holds another file's container, a folder, or something that cannot be read.
  std::optional<ContainerName> ChooseContainerName(const std::string& path, const InputFile& input);
  // True, after a Failure message, when the open input changed since it was opened (its bytes
  // may have changed while they were read); the output must then not be kept.
  bool RefusesChangedInput(const std::string& path, const InputFile& input, bool compressing);
  // Deletes the input once its output is in place, only when the path still names the file
  // that was read, unchanged; false, after a Failure message, when it was kept.
  bool RemoveInput(const std::string& path, InputFile& input, bool compressing);
  // Commits `output` over whatever is at its name when that loses nothing (nothing there, the
  // same bytes, the input itself) or the user consents; false, with `output` dropped and every
  // file as it was, when the user declines.
  bool PutInPlace(const std::string& path, AtomicOutput& output, bool same_file, bool compressing,
                  const FileStamp& stamp);
  // The header of the container of `size` bytes that `read` gives, named `path` in messages;
  // nothing, after a Failure message, when it is too short or lacks the signature, or (for a
  // restore) records a size no file has.
  std::optional<velmora::ContainerHeader> ReadContainerHeader(const std::string& path, std::uint64_t size,
                                                              const CodecReader& read, bool for_restore);
  // The decompression report of the last restore, with a note of ignored trailing bytes.
  std::string RestoreReport(std::uint64_t trailing_bytes) const;

  // Codec options of this utility: its thread count, progress over the whole operation.
  CompressOptions CodecOptions();
  // Writes the header in ContainerHeader, then the checked payload of the `size` bytes `read`
  // gives, through `write`; sets SourceSize and ResultSize.  False after a Failure message
  // naming `path` when a chunk fails its check.
  bool WriteContainer(const std::string& path, std::uint64_t size, const CodecReader& read, const CodecWriter& write);
  // Restores the payload of the container of `size` bytes that `read` gives (its header already
  // in ContainerHeader) into `sink`; sets SourceSize and ResultSize.  Nothing, after a Failure
  // message naming `path`, when the codec fails.
  std::optional<RestoreOutcome> RestoreContainer(const std::string& path, std::uint64_t size, const CodecReader& read,
                                                 RestoreSink& sink);
  bool CompressSource(const std::string& label, std::string_view extension, std::uint64_t size,
                      const CodecReader& read, const StreamWriter& write);
  bool RestoreSource(const std::string& label, std::uint64_t size, const CodecReader& read,
                     const StreamWriter& write, std::uint64_t& trailing_bytes);

  UserInterface& ui_;
};

// What OutputPath holds after a stream operation.
inline constexpr const char* kStreamOutputName = "stdout";

// The refusal to compress a file that is already a container.
inline constexpr const char* kAlreadyContainerText = "This file is already a compressed container; it was left alone.";

// "File compressed from 300 bytes to 187 bytes.  Ratio: 37.6666666666667%"
std::string CompressionReport(std::int64_t source_size, std::int64_t result_size);
// "File decompressed from 187 bytes to its original size of 300 bytes."
std::string DecompressionReport(std::int64_t source_size, std::int64_t result_size);
// Two lines: "An error (#-3) has occurred.  Decompression halted.", then what the codec's
// `code` means for the file in plain words (damaged or cut data; for kCodecBufferError a
// recorded size that does not match the data; memory).
std::string CodecFailureMessage(int code, bool compressing);
// A number in general form: at most 15 significant digits, no trailing zeros, the user's
// decimal separator (DecimalSeparator).
std::string FormatGeneral(double value);

}  // namespace velmora
