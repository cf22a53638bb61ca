#include "operations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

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

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Why the file at `output` must not be replaced, or nothing; asked before any work is done.
// `header` is the new container's, or null for a restored file, which no container rule
// protects.  `force` lifts every refusal but the folder's.
std::optional<std::string> ReplacementRefusal(const std::string& output, const ContainerHeader* header, bool force) {
  const PathKind kind = QueryPathKind(output, /*follow_links=*/true);
  if (kind == PathKind::Missing) return std::nullopt;
  if (kind == PathKind::Directory) return "The output name " + output + " belongs to a folder; nothing was written.";
  if (!header || force) return std::nullopt;
  // An earlier container of the same name that records another extension is the only copy of
  // a different file; replacing it would lose that file.  Something there that cannot be read
  // may be such a container all the same.
  const auto prefix = ReadPrefix(output, kMinContainerSize);
  if (!prefix) {
    return output + " is there but cannot be read to tell which file it holds, so it was left alone and nothing "
                    "was written.";
  }
  if (prefix->size() < kMinContainerSize) return std::nullopt;
  const ContainerHeader earlier = DecodeHeader(AsBytes(*prefix));
  // Extensions that differ only in letter case name one file where names do (Windows).
  if (earlier.HasSignature() && !SameFileName(earlier.ExtensionText(), header->ExtensionText())) {
    return output + " is already the container of another file (it records the extension " +
           Quoted(earlier.ExtensionText()) + ").  It is that file's only copy, so it was left alone and nothing "
           "was written.";
  }
  return std::nullopt;
}

// True when the open file begins with the container signature.
bool StartsWithSignature(const InputFile& input) {
  if (input.size() < kSignatureSize) return false;
  std::array<std::uint8_t, kSignatureSize> bytes{};
  input.ReadAt(0, bytes);
  return std::equal(bytes.begin(), bytes.end(), kSignature.begin(), kSignature.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

std::string_view RecordedBytes(const ContainerHeader& header) {
  return {header.Extension.data(), header.Extension.size()};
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

bool CompressionUtility::CompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  const CodecLibrary codec_library(AppPath);
  if (RefusesInput(path)) return false;
  // Every question about names is settled before the source is read, so that a name that could
  // not come back is refused while everything is as it was.
  const ContainerNaming naming = ContainerNameFor(path);
  if (const auto* refusal = std::get_if<NameRefusal>(&naming)) {
    Fail(path, "This file was not compressed: " + refusal->reason + ".  It was left alone.");
    return false;
  }
  const ContainerName& name = std::get<ContainerName>(naming);
  OutputPath = name.path;

  InputFile input(path);
  if (input.size() > kLargestSource) {
    Fail(path, "This file is " + std::to_string(input.size()) + " bytes long; a container holds at most " +
                   std::to_string(kLargestSource) + " bytes.  Nothing was written.");
    return false;
  }
  if (RefusesContainerAsSource(path, input)) return false;
  ContainerHeader = MakeHeader(name.extension, static_cast<std::int32_t>(input.size()));
  const bool same_file = IsSameFile(OutputPath, input);
  if (!same_file) {
    if (auto refusal = ReplacementRefusal(OutputPath, &ContainerHeader, Force)) {
      Fail(path, *refusal);
      return false;
    }
  }

  // Nothing takes the output name before PutInPlace.
  AtomicOutput output(OutputPath);
  if (!WriteContainer(path, input.size(), ReaderOf(input, 0), WriterOf(output))) return false;
  input.CheckEnd();

  if (!PutInPlace(path, output, same_file, /*compressing=*/true, input.stamp())) return false;

  if (DeleteSource && !same_file) input.Remove();
  if (ShowReport) ui_.ShowMessage(MessageKind::Report, path, CompressionReport(SourceSize, ResultSize));
  return true;
}

bool CompressionUtility::PutInPlace(const std::string& path, AtomicOutput& output, bool same_file, bool compressing,
                                    const FileStamp& stamp) {
  const bool occupied = QueryPathKind(output.target(), /*follow_links=*/false) != PathKind::Missing;
  if (occupied && !same_file && !Force && !output.MatchesExisting()) {
    const std::string question =
        compressing ? output.target() + " already exists.\n\nIt may be an earlier version of this file or the only "
                                        "copy of another one.  Replacing it deletes what it holds now.  Replace it "
                                        "with the new container?"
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
    if (auto refusal = ReplacementRefusal(OutputPath, nullptr, Force)) {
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

  AtomicOutput& output = sink.output();
  if (!PutInPlace(path, output, same_file, /*compressing=*/false, input.stamp())) return false;

  if (DeleteSource && !same_file) input.Remove();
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
