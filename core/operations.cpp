#include "operations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "codec.h"
#include "errors.h"
#include "files.h"
#include "naming.h"
#include "user_locale.h"

namespace velmora {
namespace {

// Maps the progress of one phase of an operation onto the whole, in thousandths, and turns a
// "stop" from the user interface into OperationCancelled.
class PhaseProgress {
 public:
  static constexpr std::uint64_t kScale = 1000;
  PhaseProgress(UserInterface& ui, double start, double end) : ui_(ui), start_(start), end_(end) {}
  void operator()(std::uint64_t done, std::uint64_t total) const {
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const auto units = static_cast<std::uint64_t>((start_ + (end_ - start_) * fraction) * kScale);
    if (!ui_.Progress(units, kScale)) throw OperationCancelled();
  }

 private:
  UserInterface& ui_;
  double start_;
  double end_;
};

// Why a path cannot be an operation's input, or nothing when it may be.
std::optional<std::string> InputRefusal(const std::string& path) {
  switch (QueryPathKind(path, /*follow_links=*/false)) {
    case PathKind::SymbolicLink:
      return "This is a symbolic link, not a regular file; it was left alone.";
    case PathKind::Directory:
      return "This is a folder, not a file; it was left alone.";
    case PathKind::Special:
      return "This is a device, pipe or socket, not a regular file; it was left alone.";
    case PathKind::Missing:
    case PathKind::Regular:
    case PathKind::Unreadable:
      break;  // opening it tells the rest
  }
  return std::nullopt;
}

// Why the open input may not be deleted after the operation, or nothing when it may: a name of
// a file with other hard links would be deleted, which breaks the link with them.  `force`
// (qzf -f) deletes it all the same; keeping the input (-k, -c) or deleting nothing (-t, -l)
// never asks.
std::optional<std::string> HardLinkRefusal(const InputFile& input, bool deletes, bool force, bool compressing) {
  if (!deletes || force || input.link_count() <= 1) return std::nullopt;
  return "This file has " + std::to_string(input.link_count()) + " hard links; deleting this name after " +
         (compressing ? "compressing" : "restoring") +
         " it would break the link with the others, so it was left alone.";
}

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Why a restored file may not be written at `output`, or nothing: a folder is never replaced.
std::optional<std::string> FolderRefusal(const std::string& output) {
  if (QueryPathKind(output, /*follow_links=*/true) != PathKind::Directory) return std::nullopt;
  return "The output name " + output + " belongs to a folder; nothing was written.";
}

std::string_view RecordedBytes(const ContainerHeader& header) {
  return {header.Extension.data(), header.Extension.size()};
}

// What is at a name that the container of `source` might take.
struct Occupant {
  enum class Kind {
    Free,     // nothing: the name may be taken
    Ours,     // this source's own earlier container: replaced with consent
    Taken,    // never replaced: another file's container (its only copy), a file that is no
              // container, a folder, another user's file that may not be read
    Failure,  // it could not be looked at for a reason not about it (too many open files)
  } kind = Kind::Free;
  std::string text;  // Taken, Failure: a clause naming the path
};

Occupant InspectContainerName(const std::string& container, const std::string& source) {
  using Kind = Occupant::Kind;
  const PathKind kind = QueryPathKind(container, /*follow_links=*/true);
  if (kind == PathKind::Missing) return {Kind::Free, {}};
  if (kind == PathKind::Directory) return {Kind::Taken, container + " is a folder"};
  std::string reason;
  const auto prefix = ReadPrefix(container, kMinContainerSize, &reason);
  if (!prefix) {
    const bool about_it = IsAccessDenied(reason) || reason == kNotRegularReason;
    return {about_it ? Kind::Taken : Kind::Failure,
            container + " cannot be read to tell which file it holds (" + reason + ")"};
  }
  const bool signed_container = prefix->size() >= kMinContainerSize && DecodeHeader(AsBytes(*prefix)).HasSignature();
  if (!signed_container) return {Kind::Taken, container + " is a file that is not a compressed container"};
  // Whose container it is follows from the name it restores to (in any letter case where the
  // file system does not tell names apart).
  const RestoredPath restored = RestoredPathFor(container, RecordedBytes(DecodeHeader(AsBytes(*prefix))));
  const auto* restored_path = std::get_if<std::string>(&restored);
  if (restored_path && SameFileName(*restored_path, source)) return {Kind::Ours, {}};
  return {Kind::Taken, container + " is the container of another file (" +
                           (restored_path ? *restored_path : std::string("one it cannot be restored to")) +
                           "), its only copy"};
}

// True when the open file begins with the container signature.
bool StartsWithSignature(const InputFile& input) {
  if (input.size() < kSignatureSize) return false;
  std::array<std::uint8_t, kSignatureSize> bytes{};
  input.ReadAt(0, bytes);
  return std::equal(bytes.begin(), bytes.end(), kSignature.begin(), kSignature.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// The codec's reader over `input` from `offset` on; safe on several threads at once.
CodecReader ReaderOf(const InputFile& input, std::uint64_t offset) {
  return [&input, offset](std::uint64_t at, std::span<std::uint8_t> out) { input.ReadAt(offset + at, out); };
}

CodecWriter WriterOf(AtomicOutput& output) {
  return [&output](std::span<const std::uint8_t> bytes) { output.Write(bytes); };
}

// Where a restore writes: a new output for `target`; nothing when the target is empty (a test).
class OutputSink final : public RestoreSink {
 public:
  explicit OutputSink(const std::string& target) {
    if (!target.empty()) output_.emplace(target);
  }
  void Write(std::span<const std::uint8_t> bytes) override {
    if (output_) output_->Write(bytes);
  }
  AtomicOutput& output() { return *output_; }

 private:
  std::optional<AtomicOutput> output_;
};

bool IsSameFile(const std::string& output, const InputFile& input) {
  const auto id = IdentityOf(output);
  return id && *id == input.identity();
}

}  // namespace

void CompressionUtility::InitAppPath() { AppPath = AppDirectory(); }

std::string CompressionUtility::GetFileExtension(std::string_view path) { return velmora::GetFileExtension(path); }

bool CompressionUtility::FileExists(const std::string& path) { return velmora::FileExists(path); }

void CompressionUtility::Fail(const std::string& path, const std::string& text) {
  ui_.ShowMessage(MessageKind::Failure, path, text);
}

bool CompressionUtility::RefusesInput(const std::string& path) {
  const auto refusal = InputRefusal(path);
  if (refusal) Fail(path, *refusal);
  return refusal.has_value();
}

bool CompressionUtility::RefusesContainerAsSource(const std::string& path, const InputFile& input) {
  // A .qzf name with the signature is a container already; -f compresses it all the same.
  const bool refused = !Force && HasContainerSuffix(path) && StartsWithSignature(input);
  if (refused) Fail(path, kAlreadyContainerText);
  return refused;
}

std::optional<ContainerName> CompressionUtility::ChooseContainerName(const std::string& path,
                                                                     const InputFile& input) {
  const std::vector<ContainerName> names = ContainerNamesFor(path);
  if (names.empty()) {
    const ContainerNaming naming = ContainerNameFor(path);
    Fail(path, "This file was not compressed: " + std::get<NameRefusal>(naming).reason + ".  It was left alone.");
    return std::nullopt;
  }
  // A name that holds anything but this file's own earlier container is passed over for the
  // next, so that nothing there is ever replaced.
  std::string taken;
  for (const ContainerName& name : names) {
    if (IsSameFile(name.path, input)) return name;
    const Occupant occupant = InspectContainerName(name.path, path);
    switch (occupant.kind) {
      case Occupant::Kind::Free:
      case Occupant::Kind::Ours:
        return name;
      case Occupant::Kind::Failure:
        Fail(path, occupant.text + ", so nothing was written.");
        return std::nullopt;
      case Occupant::Kind::Taken:
        taken += "\n" + occupant.text + ".";
        break;
    }
  }
  Fail(path, "This file was not compressed: every name its container could take is in use, and what is there was "
             "left alone:" + taken);
  return std::nullopt;
}

bool CompressionUtility::CompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  if (RefusesInput(path)) return false;
  // Every question about names is settled before the source is read, so that a name that could
  // not come back, or one that holds another file's only copy, is refused while everything is
  // as it was.
  InputFile input(path);
  if (input.size() > kLargestSource) {
    Fail(path, "This file is " + std::to_string(input.size()) + " bytes long; a container holds at most " +
                   std::to_string(kLargestSource) + " bytes.  Nothing was written.");
    return false;
  }
  if (RefusesContainerAsSource(path, input)) return false;
  if (auto refusal = HardLinkRefusal(input, DeleteSource, Force, /*compressing=*/true)) {
    Fail(path, *refusal);
    return false;
  }
  const auto name = ChooseContainerName(path, input);
  if (!name) return false;
  OutputPath = name->path;
  ContainerHeader = MakeHeader(name->extension, static_cast<std::int32_t>(input.size()));
  const bool same_file = IsSameFile(OutputPath, input);

  // Nothing takes the output name before PutInPlace.
  AtomicOutput output(OutputPath);
  if (!WriteContainer(path, input.size(), ReaderOf(input, 0), WriterOf(output))) return false;
  input.CheckEnd();
  if (RefusesChangedInput(path, input, /*compressing=*/true)) return false;

  if (!PutInPlace(path, output, same_file, /*compressing=*/true, input.stamp())) return false;

  if (DeleteSource && !same_file && !RemoveInput(path, input, /*compressing=*/true)) return false;
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, path, CompressionReport(SourceSize, ResultSize));
  return true;
}

bool CompressionUtility::RefusesChangedInput(const std::string& path, const InputFile& input, bool compressing) {
  if (!input.ChangedSinceOpened()) return false;
  // Its bytes changed under the reader: the output may hold neither version.
  Fail(path, path + " changed while it was being " + (compressing ? "compressed" : "restored") +
                 "; nothing was written and " + path + " was left as it is now.");
  return true;
}

bool CompressionUtility::RemoveInput(const std::string& path, InputFile& input, bool compressing) {
  try {
    if (input.RemoveIfUnchanged() == InputFile::Removal::Removed) return true;
  } catch (const FileError& e) {
    Fail(path, OutputPath + " was written, but " + path + " could not be deleted (" + e.reason() +
                   "); both files remain.");
    return false;
  }
  Fail(path, path + " changed while it was being " + (compressing ? "compressed" : "restored") + "; the " +
                 (compressing ? "container" : "restored file") + " holds the earlier contents and " + path +
                 " was left as it is now.");
  return false;
}

bool CompressionUtility::PutInPlace(const std::string& path, AtomicOutput& output, bool same_file, bool compressing,
                                    const FileStamp& stamp) {
  const bool occupied = QueryPathKind(output.target(), /*follow_links=*/false) != PathKind::Missing;
  if (occupied && !same_file && compressing) {
    // Something other than this file's container may have been put there meanwhile.
    const Occupant occupant = InspectContainerName(output.target(), path);
    if (occupant.kind == Occupant::Kind::Failure) {
      Fail(path, occupant.text + ", so nothing was written.");
      return false;
    }
    if (occupant.kind == Occupant::Kind::Taken) {
      Fail(path, "This file was not compressed: " + occupant.text + ", so it was left alone and nothing was written.");
      return false;
    }
  }
  if (occupied && !same_file && !Force && !output.MatchesExisting()) {
    const std::string question =
        compressing ? output.target() + " already exists.\n\nIt is an earlier container of this file, which may "
                                        "hold another version of it.  Replacing it deletes what it holds now.  "
                                        "Replace it with the new container?"
                    : output.target() + " already exists.\n\nReplacing it with the restored file deletes what it "
                                        "holds now, such as changes made to it since.  Replace it?";
    if (!ui_.ConfirmReplace(path, output.target(), question)) return false;
  }
  // Where nothing was there, nothing that appears meanwhile is replaced either.
  output.Commit(stamp, /*replace_existing=*/occupied || same_file);
  return true;
}

bool CompressionUtility::DecompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  return Restore(path, RestoreMode::Write, DeleteSource, ShowReport);
}

bool CompressionUtility::TestFile(const std::string& path) {
  return Restore(path, RestoreMode::Test, /*DeleteSource=*/false, /*ShowReport=*/false);
}

std::optional<CompressionUtility::ContainerInfo> CompressionUtility::DescribeFile(const std::string& path) {
  if (RefusesInput(path)) return std::nullopt;
  const InputFile input(path);
  const auto header = ReadContainerHeader(path, input.size(), ReaderOf(input, 0), /*for_restore=*/false);
  if (!header) return std::nullopt;
  ContainerInfo info;
  info.extension = header->ExtensionText();
  info.original_size = header->UncompressedSize;
  info.payload_size = static_cast<std::int64_t>(input.size() - kHeaderSize);
  const RestoredPath restored = RestoredPathFor(path, RecordedBytes(*header));
  if (const auto* restored_path = std::get_if<std::string>(&restored)) {
    info.restored_path = *restored_path;
  }
  return info;
}

std::optional<velmora::ContainerHeader> CompressionUtility::ReadContainerHeader(const std::string& path,
                                                                                std::uint64_t size,
                                                                                const CodecReader& read,
                                                                                bool for_restore) {
  if (size < kMinContainerSize) {
    Fail(path, "This file is too short to be a compressed container (" + std::to_string(size) + " bytes).");
    return std::nullopt;
  }
  HeaderBytes bytes{};
  read(0, bytes);
  const velmora::ContainerHeader header = DecodeHeader(bytes);
  if (!header.HasSignature()) {
    Fail(path, "This file is not a compressed container.");
    return std::nullopt;
  }
  if (for_restore && header.UncompressedSize < 0) {
    Fail(path, "The container records an impossible original size (" + std::to_string(header.UncompressedSize) +
                   " bytes).  Nothing was restored.");
    return std::nullopt;
  }
  return header;
}

bool CompressionUtility::Restore(const std::string& path, RestoreMode mode, bool DeleteSource, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  if (RefusesInput(path)) return false;
  InputFile input(path);
  const auto header = ReadContainerHeader(path, input.size(), ReaderOf(input, 0), /*for_restore=*/true);
  if (!header) return false;
  if (auto refusal = HardLinkRefusal(input, mode == RestoreMode::Write && DeleteSource, Force, false)) {
    Fail(path, *refusal);
    return false;
  }
  ContainerHeader = *header;
  // The name is checked before the payload is restored: a container that cannot be restored
  // under a name in its own folder is refused without work.
  const RestoredPath restored_path = RestoredPathFor(path, RecordedBytes(ContainerHeader));
  if (const auto* refusal = std::get_if<NameRefusal>(&restored_path)) {
    Fail(path, "This container was not restored: " + refusal->reason + ".");
    return false;
  }
  OutputPath = std::get<std::string>(restored_path);
  const bool same_file = IsSameFile(OutputPath, input);
  if (mode == RestoreMode::Write && !same_file) {
    if (auto refusal = FolderRefusal(OutputPath)) {
      Fail(path, *refusal);
      return false;
    }
  }

  // The restored bytes go straight to the output's temporary file (or nowhere, for a test);
  // nothing takes the output name before PutInPlace.
  OutputSink sink(mode == RestoreMode::Write ? OutputPath : std::string());
  const auto restored = RestoreContainer(path, input.size(), ReaderOf(input, 0), sink);
  if (!restored) return false;
  input.CheckEnd();
  if (mode == RestoreMode::Test) return true;
  if (RefusesChangedInput(path, input, /*compressing=*/false)) return false;

  AtomicOutput& output = sink.output();
  if (!PutInPlace(path, output, same_file, /*compressing=*/false, input.stamp())) return false;

  if (DeleteSource && !same_file && !RemoveInput(path, input, /*compressing=*/false)) return false;
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, path, RestoreReport(restored->trailing_bytes));
  return true;
}

CompressOptions CompressionUtility::CodecOptions() {
  CompressOptions options;
  options.threads = Threads;
  options.progress = PhaseProgress(ui_, 0.0, 1.0);
  return options;
}

bool CompressionUtility::WriteContainer(const std::string& path, std::uint64_t size, const CodecReader& read,
                                        const CodecWriter& write) {
  // The header, then each chunk of the payload once it has been checked to restore its input.
  write(EncodeHeader(ContainerHeader));
  std::uint64_t payload_size = 0;
  try {
    payload_size = CompressStream(size, read, write, CodecOptions());
  } catch (const PayloadCheckFailed&) {
    Fail(path, CodecFailureMessage(kCodecDataError, /*compressing=*/true));
    return false;
  }
  SourceSize = static_cast<std::int64_t>(size);
  ResultSize = static_cast<std::int64_t>(payload_size);
  return true;
}

std::optional<RestoreOutcome> CompressionUtility::RestoreContainer(const std::string& path, std::uint64_t size,
                                                                   const CodecReader& read, RestoreSink& sink) {
  SourceSize = static_cast<std::int64_t>(size - kHeaderSize);
  const CodecReader payload = [&read](std::uint64_t at, std::span<std::uint8_t> out) { read(kHeaderSize + at, out); };
  const RestoreOutcome restored =
      RestoreStream(size - kHeaderSize, payload, ContainerHeader.UncompressedSize, sink, CodecOptions());
  if (restored.code != kCodecOk) {
    Fail(path, CodecFailureMessage(restored.code, /*compressing=*/false));
    return std::nullopt;
  }
  ResultSize = static_cast<std::int64_t>(restored.size);
  return restored;
}

namespace {

// The restore's sink for a stream: bytes go out as they come (the codec never takes any back).
class StreamSink final : public RestoreSink {
 public:
  explicit StreamSink(const CompressionUtility::StreamWriter& write) : write_(write) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    if (write_) write_(bytes);
  }

 private:
  const CompressionUtility::StreamWriter& write_;
};

CodecReader MemoryReader(std::span<const std::uint8_t> data) {
  return [data](std::uint64_t at, std::span<std::uint8_t> out) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
  };
}

}  // namespace

bool CompressionUtility::CompressSource(const std::string& label, std::string_view extension, std::uint64_t size,
                                        const CodecReader& read, const StreamWriter& write) {
  OutputPath = kStreamOutputName;
  if (size > kLargestSource) {
    Fail(label, "This input is " + std::to_string(size) + " bytes long; a container holds at most " +
                    std::to_string(kLargestSource) + " bytes.  Nothing was written.");
    return false;
  }
  ContainerHeader = MakeHeader(extension, static_cast<std::int32_t>(size));
  return WriteContainer(label, size, read, write);
}

bool CompressionUtility::CompressToStream(const std::string& path, const StreamWriter& write, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  if (RefusesInput(path)) return false;
  const InputFile input(path);
  if (RefusesContainerAsSource(path, input)) return false;
  if (!CompressSource(path, velmora::GetFileExtension(path), input.size(), ReaderOf(input, 0), write)) return false;
  input.CheckEnd();
  if (input.ChangedSinceOpened()) {
    Fail(path, path + " changed while it was being compressed; the container written may hold neither version.");
    return false;
  }
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, path, CompressionReport(SourceSize, ResultSize));
  return true;
}

bool CompressionUtility::CompressToStream(const std::string& label, std::span<const std::uint8_t> data,
                                          const StreamWriter& write, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  if (!CompressSource(label, "", data.size(), MemoryReader(data), write)) return false;
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, label, CompressionReport(SourceSize, ResultSize));
  return true;
}

bool CompressionUtility::RestoreSource(const std::string& label, std::uint64_t size, const CodecReader& read,
                                       const StreamWriter& write, std::uint64_t& trailing_bytes) {
  OutputPath = kStreamOutputName;
  const auto header = ReadContainerHeader(label, size, read, /*for_restore=*/true);
  if (!header) return false;
  ContainerHeader = *header;
  StreamSink sink(write);
  const auto restored = RestoreContainer(label, size, read, sink);
  if (!restored) return false;
  trailing_bytes = restored->trailing_bytes;
  return true;
}

bool CompressionUtility::RestoreToStream(const std::string& path, const StreamWriter& write, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  if (RefusesInput(path)) return false;
  const InputFile input(path);
  std::uint64_t trailing = 0;
  if (!RestoreSource(path, input.size(), ReaderOf(input, 0), write, trailing)) return false;
  input.CheckEnd();
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, path, RestoreReport(trailing));
  return true;
}

bool CompressionUtility::RestoreToStream(const std::string& label, std::span<const std::uint8_t> data,
                                         const StreamWriter& write, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  std::uint64_t trailing = 0;
  if (!RestoreSource(label, data.size(), MemoryReader(data), write, trailing)) return false;
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, label, RestoreReport(trailing));
  return true;
}

std::string CompressionUtility::RestoreReport(std::uint64_t trailing_bytes) const {
  std::string text = DecompressionReport(SourceSize, ResultSize);
  if (trailing_bytes > 0) {
    text += "\n" + std::to_string(trailing_bytes) + " bytes after the end of the compressed data were ignored.";
  }
  return text;
}

std::string FormatGeneral(double value) {
  // Written without any locale, then given the user's separator: the C library's own locale
  // is not the user's on every platform.
  char text[64];  // the longest general form of a double takes 24
  std::string out(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr);
  if (const auto point = out.find('.'); point != std::string::npos) out.replace(point, 1, DecimalSeparator());
  return out;
}

std::string CompressionReport(std::int64_t source_size, std::int64_t result_size) {
  // An empty source has no ratio to speak of; report no saving rather than a division by zero.
  const double ratio = source_size == 0
                           ? 0.0
                           : 100.0 - (static_cast<double>(result_size) / static_cast<double>(source_size)) * 100.0;
  return "File compressed from " + std::to_string(source_size) + " bytes to " + std::to_string(result_size) +
         " bytes.  Ratio: " + FormatGeneral(ratio) + "%";
}

std::string DecompressionReport(std::int64_t source_size, std::int64_t result_size) {
  return "File decompressed from " + std::to_string(source_size) + " bytes to its original size of " +
         std::to_string(result_size) + " bytes.";
}

std::string CodecFailureMessage(int code, bool compressing) {
  // The first line is the product's own sentence, which users and scripts know; the second
  // says in plain words what the number means for the file.
  const std::string head = "An error (#" + std::to_string(code) + ") has occurred.  " +
                           (compressing ? "Compression halted." : "Decompression halted.") + "\n";
  // Compression fails only when its payload does not restore the source's exact bytes.
  if (compressing) return head + "The compressed data did not restore this file's exact bytes, so nothing was written.";
  switch (code) {
    case kCodecBufferError:
      return head + "The original size recorded in the container does not match its data; nothing was restored.";
    case kCodecMemoryError:
      return head + "There was not enough memory to restore this file; nothing was restored.";
    default:
      return head + "The compressed data is damaged or cut short; nothing was restored.";
  }
}

}  // namespace velmora
