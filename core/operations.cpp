#include "operations.h"

#include "errors.h"
#include "files.h"
#include "naming.h"

namespace velmora {

void CompressionUtility::InitAppPath() { AppPath = AppDirectory(); }

std::string CompressionUtility::GetFileExtension(std::string_view path) { return velmora::GetFileExtension(path); }

bool CompressionUtility::FileExists(const std::string& path) { return velmora::FileExists(path); }

Outcome CompressionUtility::Perform(Request request, bool ShowReport) {
  request.threads = Threads;
  request.force = Force;
  request.library_folder = AppPath;
  const Outcome outcome = Run(request, ui_);
  OutputPath = outcome.output;
  SourceSize = outcome.source_size;
  ResultSize = outcome.result_size;
  ContainerHeader = outcome.header;
  if (outcome.kind != Outcome::Kind::Declined && (ShowReport || !outcome.Succeeded())) ui_.Show(outcome);
  return outcome;
}

bool CompressionUtility::CompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  Request request;
  request.direction = Direction::Compress;
  request.path = std::move(path);
  request.delete_input = DeleteSource;
  return Perform(std::move(request), ShowReport).Succeeded();
}

bool CompressionUtility::DecompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  Request request;
  request.direction = Direction::Restore;
  request.path = std::move(path);
  request.delete_input = DeleteSource;
  return Perform(std::move(request), ShowReport).Succeeded();
}

std::optional<CompressionUtility::ContainerInfo> CompressionUtility::DescribeFile(const std::string& path) {
  // What a test would find wrong before restoring, told the same way.
  Outcome refusal;
  refusal.direction = Direction::Restore;
  refusal.path = path;
  refusal.tested = true;
  try {
    refusal.path_kind = QueryPathKind(path, /*follow_links=*/false);
    if (refusal.path_kind == PathKind::SymbolicLink || refusal.path_kind == PathKind::Directory ||
        refusal.path_kind == PathKind::Special) {
      refusal.kind = Outcome::Kind::NotRegularFile;
    } else {
      const InputFile input(path);
      HeaderBytes head{};
      if (input.size() >= head.size()) input.ReadAt(0, head);
      return DescribeHeader(path, head, input.size(), /*named=*/true);
    }
  } catch (const FileError& e) {
    refusal.kind = Outcome::Kind::FileFailed;
    refusal.failure = {e.path(), e.action(), e.reason()};
  }
  ui_.Show(refusal);
  return std::nullopt;
}

std::optional<CompressionUtility::ContainerInfo> CompressionUtility::DescribeHeader(const std::string& label,
                                                                                    const HeaderBytes& head,
                                                                                    std::uint64_t length, bool named) {
  Outcome refusal;
  refusal.direction = Direction::Restore;
  refusal.path = label;
  refusal.tested = true;
  const velmora::ContainerHeader header = DecodeHeader(head);
  if (length < kMinContainerSize) {
    refusal.kind = Outcome::Kind::TooShort;
    refusal.size = length;
  } else if (!header.HasSignature()) {
    refusal.kind = Outcome::Kind::NotAContainer;
  } else {
    ContainerInfo info;
    info.extension = header.ExtensionText();
    info.original_size = header.UncompressedSize;
    info.payload_size = static_cast<std::int64_t>(length - kHeaderSize);
    if (named) {
      const RestoredPath restored = RestoredPathFor(label, {header.Extension.data(), header.Extension.size()});
      if (const auto* restored_path = std::get_if<std::string>(&restored)) info.restored_path = *restored_path;
    }
    return info;
  }
  ui_.Show(refusal);
  return std::nullopt;
}

}  // namespace velmora
