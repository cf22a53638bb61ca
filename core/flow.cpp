#include "flow.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "buffer.h"
#include "errors.h"
#include "files.h"

namespace velmora {
namespace {

using Kind = Outcome::Kind;

// How many times a run judges again an output's name that another program took meanwhile.
constexpr int kPlacingAttempts = 3;

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view RecordedBytes(const ContainerHeader& header) {
  return {header.Extension.data(), header.Extension.size()};
}

// True when `output` names the input itself: its very name, or another name of the same file.
bool IsInput(const std::string& output, const std::string& input_path, const InputFile& input) {
  if (SameFileName(output, input_path)) return true;
  const auto id = IdentityOf(output);
  return id && *id == input.identity();
}

// What is at a name the container of `source` might take.
struct Occupant {
  enum class State {
    Free,     // nothing: the name may be taken
    Ours,     // this source's own earlier container: replaced with consent
    Taken,    // never replaced (`taken` says what it is)
    Failure,  // could not be looked at for a reason not about it (too many open files)
  } state = State::Free;
  TakenName taken;
};

Occupant InspectContainerName(const std::string& container, const std::string& source) {
  using State = Occupant::State;
  using What = TakenName::What;
  const PathKind kind = QueryPathKind(container, /*follow_links=*/true);
  if (kind == PathKind::Missing) return {State::Free, {}};
  if (kind == PathKind::Directory) return {State::Taken, {What::Folder, container, {}}};
  std::string reason;
  const auto prefix = ReadPrefix(container, kMinContainerSize, &reason);
  if (!prefix) {
    // Another user's file is passed over; a failure that is not about the file stops the work.
    const bool about_it = IsAccessDenied(reason) || reason == kNotRegularReason;
    return {about_it ? State::Taken : State::Failure, {What::Unreadable, container, reason}};
  }
  if (prefix->size() < kMinContainerSize) return {State::Taken, {What::NotAContainer, container, {}}};
  const ContainerHeader header = DecodeHeader(AsBytes(*prefix));
  if (!header.HasSignature()) return {State::Taken, {What::NotAContainer, container, {}}};
  // Whose container it is follows from the name it restores to (in any letter case where the
  // file system does not tell names apart).
  const RestoredPath restored = RestoredPathFor(container, RecordedBytes(header));
  const auto* restored_path = std::get_if<std::string>(&restored);
  if (restored_path && SameFileName(*restored_path, source)) return {State::Ours, {}};
  return {State::Taken, {What::OtherContainer, container, restored_path ? *restored_path : std::string()}};
}

// The container that restores to `source`, among the names the rules give it, or nothing when
// none of them holds one.
std::optional<std::string> FindContainerOf(const std::string& source) {
  for (const ContainerName& name : ContainerNamesFor(source)) {
    if (InspectContainerName(name.path, source).state == Occupant::State::Ours) return name.path;
  }
  return std::nullopt;
}

// A codec reader over `input` from `offset` on; safe on several threads at once.
CodecReader ReaderOf(const InputFile& input, std::uint64_t offset) {
  return [&input, offset](std::uint64_t at, std::span<std::uint8_t> out) { input.ReadAt(offset + at, out); };
}

// Where a restore's bytes go: a new output file, a stream, or nowhere (a test).
class Sink final : public RestoreSink {
 public:
  Sink(const Request& request, const std::string& target, const CodecWriter& stream) {
    if (request.beside()) output_.emplace(target);
    if (request.stream()) write_ = stream;
  }
  void Write(std::span<const std::uint8_t> bytes) override {
    if (output_) output_->Write(bytes);
    if (write_) write_(bytes);
  }
  AtomicOutput* output() { return output_ ? &*output_ : nullptr; }

 private:
  CodecWriter write_;
  std::optional<AtomicOutput> output_;
};

const std::string& LabelOf(const Source& source) {
  if (const auto* file = std::get_if<NamedFile>(&source)) return file->path;
  return std::get<StreamSource>(source).label;
}

// One run of a request: open the source, settle the output, run the codec, commit the output,
// remove the input.  Each step returns false once the outcome is settled.
class Operation {
 public:
  Operation(const Request& request, UserInterface& ui)
      : request_(request), ui_(ui), path_(LabelOf(request.source())), out_(Kind::FileFailed, request.kind(), path_) {
    // Until a step settles it the outcome is a failure: a run never ends a success by default.
    out_.failure = {path_, "cannot be done", "the run ended without an outcome"};
    out_.to_stream = request.stream() != nullptr;
    if (out_.to_stream) out_.output = kStreamOutputName;
    // What goes to a stream cannot be taken back: the outcome counts it.
    stream_ = [this](std::span<const std::uint8_t> bytes) {
      request_.stream()->write(bytes);
      out_.written_to_stream += bytes.size();
    };
  }

  Outcome Run() {
    try {
      const CodecLibrary library(request_.library_folder);
      std::visit([this](const auto& source) { Open(source); }, request_.source());
      // A stream's output is committed once all of it is written: what it still holds goes out.
      if (out_.Succeeded() && out_.to_stream && request_.stream()->flush) request_.stream()->flush();
    } catch (const FileError& e) {
      End(Kind::FileFailed);
      out_.failure = {e.path(), e.action(), e.reason()};
    } catch (const OperationCancelled&) {
      End(Kind::Cancelled);
    } catch (const std::bad_alloc&) {
      End(Kind::OutOfMemory);
    } catch (const std::exception& e) {
      // Nothing else is expected to leave the steps above; told like a refusal of the system.
      End(Kind::FileFailed);
      out_.failure = {path_, "cannot be done", e.what()};
    }
    return out_;
  }

 private:
  // A stream: read once, its bytes counted for progress.  One whose length is known before it
  // is read (standard input that is a regular file) is refused at once when too long.
  void Open(const StreamSource& source) {
    out_.from_stream = true;
    input_length_ = source.length.value_or(0);
    if (request_.kind() == RequestKind::Compress && source.length && !FitsContainer(*source.length)) return;
    const SequentialReader read = Counted(source.read);
    if (request_.kind() == RequestKind::Describe) {
      DescribeStream(read, /*named=*/false);
    } else {
      RunOnStream(read);
    }
  }

  // A named file: read by position, or as a stream when it is a pipe or a device and nothing
  // is deleted.
  void Open(const NamedFile&) {
    if (request_.lookup() == ContainerLookup::Find && !TakeContainerOfName()) return;
    if (request_.kind() == RequestKind::Describe) {
      DescribeFile();
      return;
    }
    switch (HowToRead()) {
      case Reading::Refused: return;
      case Reading::Stream: {
        out_.from_stream = true;
        InputStream stream(path_);
        RunOnStream(Counted([&stream](std::span<std::uint8_t> bytes) { return stream.ReadSome(bytes); }));
        return;
      }
      case Reading::File:
        if (request_.kind() == RequestKind::Compress) {
          CompressFile();
        } else {
          RestoreFile();
        }
        return;
    }
  }

  // As gunzip finds FILE.gz for FILE: a named file that is no container stands for the
  // container of its name, when one holds this file's container.
  bool TakeContainerOfName() {
    if (HasContainerSuffix(path_) || BeginsWithSignature(path_)) return true;
    if (const auto container = FindContainerOf(path_)) {
      path_ = out_.path = *container;
      return true;
    }
    if (QueryPathKind(path_, /*follow_links=*/true) != PathKind::Regular) return true;  // opening it tells
    out_.looked_for_container = true;
    return End(Kind::NotAContainer);
  }

  // Reports `done` of the input's bytes; a stop asked for ends the run Cancelled.
  void Tell(std::uint64_t done) {
    if (!ui_.Progress(done, input_length_)) throw OperationCancelled();
  }

  // `read`, its bytes counted as they come: a stream's progress is what it has given.
  SequentialReader Counted(SequentialReader read) {
    counted_ = true;
    return [this, read = std::move(read)](std::span<std::uint8_t> out) {
      const std::size_t n = read(out);
      read_ += n;
      Tell(read_);
      return n;
    };
  }

  // What a container read by position records.  Through a symbolic link its file's, named as
  // the link is.
  void DescribeFile() {
    out_.path_kind = QueryPathKind(path_, /*follow_links=*/false);
    const bool through_link = out_.path_kind == PathKind::SymbolicLink;
    const PathKind kind = through_link ? QueryPathKind(path_, /*follow_links=*/true) : out_.path_kind;
    if (kind == PathKind::Special) {
      out_.from_stream = true;
      InputStream stream(path_);
      DescribeStream(Counted([&stream](std::span<std::uint8_t> bytes) { return stream.ReadSome(bytes); }),
                     /*named=*/false);
      return;
    }
    if (out_.path_kind == PathKind::Directory) {
      End(Kind::NotRegularFile);
      return;
    }
    const InputFile input(path_, /*follow_links=*/true);
    HeaderBytes head{};
    if (input.size() >= head.size()) input.ReadAt(0, head);
    DescribeHeader(head, input.size(), /*named=*/true);
  }

  // What a container read once to its end records.
  void DescribeStream(const SequentialReader& read, bool named) {
    HeaderBytes head{};
    std::uint64_t length = 0;
    for (std::size_t n = 1; n > 0 && length < head.size(); length += n) n = read(std::span(head).subspan(length));
    std::vector<std::uint8_t> rest(std::size_t{1} << 16);
    for (std::size_t n = 1; n > 0; length += n) n = read(rest);
    DescribeHeader(head, length, named);
  }

  // The header `head` of a container of `length` bytes; with `named`, the name it restores to
  // beside the input.
  void DescribeHeader(const HeaderBytes& head, std::uint64_t length, bool named) {
    if (length < kMinContainerSize) {
      out_.input_length = length;
      End(Kind::TooShort);
      return;
    }
    out_.header = DecodeHeader(head);
    if (!out_.header.HasSignature()) {
      End(Kind::NotAContainer);
      return;
    }
    ContainerInfo& info = out_.container;
    info.extension = out_.header.ExtensionText();
    info.original_size = out_.header.UncompressedSize;
    info.payload_size = static_cast<std::int64_t>(length - kHeaderSize);
    if (named) {
      const RestoredPath restored = RestoredPathFor(path_, RecordedBytes(out_.header));
      if (const auto* restored_path = std::get_if<std::string>(&restored)) info.restored_path = *restored_path;
    }
    End(Kind::Done);
  }

  bool End(Kind kind) {
    out_.kind = kind;
    return false;
  }

  CompressOptions CodecOptions() {
    CompressOptions options;
    options.threads = request_.threads;
    // The codec's share done, as bytes of the input; a stream's, as the bytes it has given.
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
      Tell(counted_ ? read_ : static_cast<std::uint64_t>(fraction * static_cast<double>(input_length_)));
    };
    return options;
  }

  // How the input is read.  An input that is deleted afterwards must be the regular file of its
  // name; one that is only read (-c, -k, -t) may be reached through a symbolic link, and one
  // whose output is a stream or nothing may be a pipe or a device (/dev/stdin, /dev/fd/N), read
  // as a stream, as gzip reads them.
  enum class Reading { Refused, File, Stream };
  Reading HowToRead() {
    out_.path_kind = QueryPathKind(path_, /*follow_links=*/!Deletes());
    switch (out_.path_kind) {
      case PathKind::Special:
        if (!request_.beside()) return Reading::Stream;
        [[fallthrough]];
      case PathKind::SymbolicLink:
      case PathKind::Directory: End(Kind::NotRegularFile); return Reading::Refused;
      case PathKind::Missing:
      case PathKind::Regular:
      case PathKind::Unreadable: return Reading::File;  // opening it tells the rest
    }
    return Reading::File;
  }

  bool Deletes() const { return request_.beside() && !request_.beside()->keep_input; }

  // A name of a file with other hard links is not deleted (that breaks the link) without -f.
  bool AcceptsLinks(const InputFile& input) {
    if (!Deletes() || request_.force || input.link_count() <= 1) return true;
    out_.link_count = input.link_count();
    return End(Kind::HardLinks);
  }

  bool FitsContainer(std::uint64_t size) {
    if (size <= kLargestSource) return true;
    out_.input_length = size;
    return End(Kind::TooLarge);
  }

  // The first of the source's container names that is free or holds this file's own earlier
  // container; a name holding anything else is passed over, so that nothing there is replaced.
  std::optional<ContainerName> ChooseContainerName(const InputFile& input) {
    const std::vector<ContainerName> names = ContainerNamesFor(path_);
    if (names.empty()) {
      out_.name = std::get<NameRefusal>(ContainerNameFor(path_));
      End(Kind::NameRefused);
      return std::nullopt;
    }
    for (const ContainerName& name : names) {
      // An output never takes its own input's name: "notes.qzf" goes to the appended name.
      if (IsInput(name.path, path_, input)) continue;
      const Occupant occupant = InspectContainerName(name.path, path_);
      switch (occupant.state) {
        case Occupant::State::Free:
        case Occupant::State::Ours: return name;
        case Occupant::State::Failure:
          out_.failure = {name.path, "cannot read", occupant.taken.detail};
          End(Kind::NameUnreadable);
          return std::nullopt;
        case Occupant::State::Taken: out_.taken.push_back(occupant.taken); break;
      }
    }
    End(Kind::NamesTaken);
    return std::nullopt;
  }

  // The header of a container of `size` bytes that `read` gives; nothing when it is too short,
  // lacks the signature or records a size whose room no data fits.
  bool ReadHeader(std::uint64_t size, const CodecReader& read) {
    if (size < kMinContainerSize) {
      out_.input_length = size;
      return End(Kind::TooShort);
    }
    HeaderBytes bytes{};
    read(0, bytes);
    out_.header = DecodeHeader(bytes);
    if (!out_.header.HasSignature()) return End(Kind::NotAContainer);
    out_.recorded_size = out_.header.UncompressedSize;
    if (RestoreRoom(out_.header.UncompressedSize) < 0) return End(Kind::ImpossibleSize);
    return true;
  }

  // Writes the header, then each chunk of the payload once it is checked to restore its input.
  bool WriteContainer(std::uint64_t size, const CodecReader& read, const CodecWriter& write) {
    write(EncodeHeader(out_.header));
    try {
      out_.result_size = static_cast<std::int64_t>(CompressStream(size, read, write, CodecOptions()));
    } catch (const PayloadCheckFailed&) {
      out_.verdict = CodecVerdict::Damaged;
      return End(Kind::CodecFailed);
    }
    out_.source_size = static_cast<std::int64_t>(size);
    return true;
  }

  // Restores the payload of the container of `size` bytes that `read` gives (its header read).
  bool RestoreContainer(std::uint64_t size, const CodecReader& read, RestoreSink& sink) {
    out_.source_size = static_cast<std::int64_t>(size - kHeaderSize);
    const CodecReader payload = [&read](std::uint64_t at, std::span<std::uint8_t> bytes) {
      read(kHeaderSize + at, bytes);
    };
    const RestoreOutcome restored =
        RestoreStream(size - kHeaderSize, payload, out_.header.UncompressedSize, sink, CodecOptions());
    if (restored.code != kCodecOk) {
      out_.verdict = VerdictOf(restored.code);
      return End(Kind::CodecFailed);
    }
    out_.result_size = static_cast<std::int64_t>(restored.size);
    out_.trailing_bytes = restored.trailing_bytes;
    return true;
  }

  // The open input's bytes changed under the reader: the output may hold neither version.
  bool UnchangedSinceOpened(const InputFile& input) {
    return !input.ChangedSinceOpened() || InputChanged(Kind::ChangedWhileRead);
  }

  // Ends with `kind`, noting whether the input's name is gone (moved away or deleted), so that
  // the user is not told it was left as it is.
  bool InputChanged(Kind kind) {
    out_.input_gone = QueryPathKind(path_, /*follow_links=*/false) == PathKind::Missing;
    return End(kind);
  }

  // Before the work: asks about what is at `target` now, so that a question, or a refusal, comes
  // before the first byte is compressed or restored.  Not asked: with -f, with nothing there,
  // and when what is there may hold exactly the bytes to be written (`maybe_same`), which is
  // then compared as they are written and asked about at the commit only if it differs.  A Yes
  // is for the very file asked about (pinned): at the commit only another file is asked about.
  bool ConsentBeforeWork(const std::string& target, bool maybe_same) {
    auto pinned = std::make_unique<PinnedFile>(target);
    if (!pinned->identity() || request_.force || maybe_same) return true;
    if (!ui_.ConfirmReplace({out_.direction(), path_, NameOnDisk(target)})) return End(Kind::Declined);
    consented_ = std::move(pinned);
    return true;
  }

  // True when the regular file at `path` is `size` bytes long.
  static bool HasSize(const std::string& path, std::uint64_t size) {
    try {
      return InputFile(path, /*follow_links=*/true).size() == size;
    } catch (const FileError&) {
      return false;
    }
  }

  // How PutInPlace ended.
  enum class Placed {
    Done,     // the output has its name
    Stopped,  // the outcome is settled (declined, refused)
    Taken,    // compressing: the name now holds another file's, which stays; another may do
  };

  // Commits `output` over whatever is at its name only when that loses nothing (nothing there,
  // the same bytes) or the user consents; the replace is a compare-and-swap, so what it takes
  // away is the very file judged here, or nothing.  A file put at a free name meanwhile is
  // judged in its turn.
  Placed PutInPlace(AtomicOutput& output, const FileStamp& stamp) {
    for (int attempt = 0;; ++attempt) {
      const PinnedFile pinned(output.target());
      const std::optional<FileIdentity>& judged = pinned.identity();
      if (judged && request_.kind() == RequestKind::Compress) {
        // Something other than this file's container may have been put there meanwhile.
        const Occupant occupant = InspectContainerName(output.target(), path_);
        if (occupant.state == Occupant::State::Failure) {
          out_.failure = {output.target(), "cannot read", occupant.taken.detail};
          End(Kind::NameUnreadable);
          return Placed::Stopped;
        }
        if (occupant.state == Occupant::State::Taken) {
          out_.taken.push_back(occupant.taken);
          return Placed::Taken;
        }
      }
      const bool consented = judged && consented_ && consented_->identity() == judged;
      if (judged && !request_.force && !consented && !output.MatchesExisting(*judged) &&
          !ui_.ConfirmReplace({out_.direction(), path_, NameOnDisk(output.target())})) {
        End(Kind::Declined);
        return Placed::Stopped;
      }
      try {
        // Where nothing was there, nothing that appears meanwhile is replaced either.
        output.Commit(stamp, &pinned);
        return Placed::Done;
      } catch (const FileError&) {
        // A file that took the free name meanwhile is judged like any other, a few times over.
        const bool appeared = !judged && IdentityOf(output.target(), /*follow_links=*/false);
        if (!appeared || attempt == kPlacingAttempts) throw;
      }
    }
  }

  // Puts a container in place under the first of its names that is free or its own by then:
  // another program may take a name meanwhile (compressing report.doc beside this report.txt).
  bool PutContainerInPlace(AtomicOutput& output, const InputFile& input) {
    for (int attempt = 0;; ++attempt) {
      switch (PutInPlace(output, input.stamp())) {
        case Placed::Done: return true;
        case Placed::Stopped: return false;
        case Placed::Taken: break;
      }
      out_.taken.clear();
      const auto name = attempt < kPlacingAttempts ? ChooseContainerName(input) : std::nullopt;
      if (!name) {
        if (attempt == kPlacingAttempts) End(Kind::NamesTaken);
        return false;
      }
      out_.output = name->path;
      out_.header = MakeHeader(name->extension, out_.header.UncompressedSize);
      output.Retarget(name->path, EncodeHeader(out_.header));
    }
  }

  // Deletes the input once its output is in place, only when the path still names the file
  // that was read, unchanged.
  bool RemoveInput(InputFile& input) {
    try {
      if (input.RemoveIfUnchanged() == InputFile::Removal::Removed) return true;
    } catch (const FileError& e) {
      out_.failure = {e.path(), e.action(), e.reason()};
      return End(Kind::InputNotDeleted);
    }
    return InputChanged(Kind::ChangedAfterWritten);
  }

  void CompressFile() {
    InputFile input(path_, /*follow_links=*/!Deletes());
    input_length_ = input.size();
    if (Deletes()) input.WatchForChanges();
    if (!FitsContainer(input.size())) return;
    // A .qzf name with the signature is a container already; -f compresses it all the same.
    if (!request_.force && HasContainerSuffix(path_) && BeginsWithSignature(path_)) {
      End(Kind::AlreadyContainer);
      return;
    }
    if (!AcceptsLinks(input)) return;
    if (request_.stream()) {
      out_.header = MakeHeader(GetFileExtension(path_), static_cast<std::int32_t>(input.size()));
      if (!WriteContainer(input.size(), ReaderOf(input, 0), stream_)) return;
      input.CheckEnd();
      if (UnchangedSinceOpened(input)) out_.kind = Kind::Done;
      return;
    }
    // Every question about names is settled before the source is read, so that a name that
    // could not come back, or one that holds another file's only copy, is refused while
    // everything is as it was.
    const auto name = ChooseContainerName(input);
    if (!name) return;
    out_.output = name->path;
    out_.header = MakeHeader(name->extension, static_cast<std::int32_t>(input.size()));
    // An earlier container of this file that records this size may be this very container.
    const auto earlier = ReadPrefix(out_.output, kHeaderSize);
    const bool maybe_same = earlier && earlier->size() == kHeaderSize &&
                            DecodeHeader(AsBytes(*earlier)).UncompressedSize == out_.header.UncompressedSize;
    if (!ConsentBeforeWork(out_.output, maybe_same)) return;

    // Nothing takes the output name before PutInPlace.
    AtomicOutput output(out_.output);
    if (!WriteContainer(input.size(), ReaderOf(input, 0), [&output](auto bytes) { output.Write(bytes); })) return;
    input.CheckEnd();
    if (!UnchangedSinceOpened(input) || !PutContainerInPlace(output, input)) return;
    if (Deletes() && !RemoveInput(input)) return;
    out_.input_replaced = Deletes();
    out_.kind = Kind::Done;
  }

  void RestoreFile() {
    InputFile input(path_, /*follow_links=*/!Deletes());
    input_length_ = input.size();
    if (Deletes()) input.WatchForChanges();
    if (!ReadHeader(input.size(), ReaderOf(input, 0)) || !AcceptsLinks(input)) return;
    if (!request_.stream()) {
      // The name is settled before the payload is restored: a container that cannot be
      // restored under a name in its own folder is refused without work.
      const RestoredPath restored_path = RestoredPathFor(path_, RecordedBytes(out_.header));
      if (const auto* refusal = std::get_if<NameRefusal>(&restored_path)) {
        out_.name = *refusal;
        End(Kind::NameRefused);
        return;
      }
      out_.output = std::get<std::string>(restored_path);
      if (request_.beside()) {
        // An output never takes its own input's name.
        if (IsInput(out_.output, path_, input)) {
          End(Kind::RestoresOntoItself);
          return;
        }
        if (QueryPathKind(out_.output, /*follow_links=*/true) == PathKind::Directory) {
          End(Kind::OutputIsFolder);
          return;
        }
        // A file of the recorded size may be this very restore, done before.
        const auto recorded = static_cast<std::uint64_t>(std::max<std::int32_t>(out_.header.UncompressedSize, 0));
        if (!ConsentBeforeWork(out_.output, HasSize(out_.output, recorded))) return;
      }
    }
    // The restored bytes go straight to the output's unnamed file, the stream, or nowhere.
    Sink sink(request_, out_.output, stream_);
    if (!RestoreContainer(input.size(), ReaderOf(input, 0), sink)) return;
    input.CheckEnd();
    if (!UnchangedSinceOpened(input)) return;
    if (AtomicOutput* output = sink.output()) {
      if (PutInPlace(*output, input.stamp()) != Placed::Done) return;
      if (Deletes() && !RemoveInput(input)) return;
      out_.input_replaced = Deletes();
    }
    out_.kind = Kind::Done;
  }

  // A stream is read once, in order, through bounded memory.  Its container records no
  // extension.  Compressing it spools the payload to an unnamed temporary file, since the
  // header before it records the size, known only at the stream's end; at most the format's
  // limit and one byte more are read.
  void RunOnStream(const SequentialReader& read) {
    if (request_.kind() == RequestKind::Compress) {
      CompressFromStream(read);
    } else {
      RestoreFromStream(read);
    }
  }

  void CompressFromStream(const SequentialReader& read) {
    SpoolFile spool;
    SequentialCompression made;
    try {
      made = CompressSequential(
          read, kLargestSource, [&spool](auto bytes) { spool.Write(bytes); }, CodecOptions());
    } catch (const PayloadCheckFailed&) {
      out_.verdict = CodecVerdict::Damaged;
      End(Kind::CodecFailed);
      return;
    }
    if (made.over_limit) {
      End(Kind::TooLarge);  // its length is unknown: reading stopped past the limit
      return;
    }
    out_.header = MakeHeader("", static_cast<std::int32_t>(made.input_size));
    out_.source_size = static_cast<std::int64_t>(made.input_size);
    out_.result_size = static_cast<std::int64_t>(made.payload_size);
    // A stream compresses to a stream only: the header, then the spooled payload.
    stream_(EncodeHeader(out_.header));
    Buffer piece(std::min<std::uint64_t>(spool.size(), std::uint64_t{1} << 20));
    for (std::uint64_t at = 0; at < spool.size();) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.capacity(), spool.size() - at));
      spool.ReadAt(at, {piece.data(), n});
      stream_({piece.data(), n});
      at += n;
    }
    out_.kind = Kind::Done;
  }

  void RestoreFromStream(const SequentialReader& read) {
    // The header first: a stream that is no container is told so from its first bytes.
    std::array<std::uint8_t, kMinContainerSize> head{};
    std::size_t got = 0;
    for (std::size_t n = 1; got < head.size() && n > 0; got += n) n = read({head.data() + got, head.size() - got});
    if (!ReadHeader(got, MemoryReader({head.data(), got}))) return;
    // Then the payload: the byte read with the header, and the rest of the stream.
    std::uint64_t payload_read = 0;
    bool first = true;
    const SequentialReader payload = [&](std::span<std::uint8_t> out) -> std::size_t {
      std::size_t n = 0;
      if (first && !out.empty()) {
        first = false;
        out[0] = head[kHeaderSize];
        n = 1;
      } else {
        n = read(out);
      }
      payload_read += n;
      return n;
    };
    Sink sink(request_, {}, stream_);
    const RestoreOutcome restored = RestoreSequential(payload, out_.header.UncompressedSize, sink, CodecOptions());
    out_.source_size = static_cast<std::int64_t>(payload_read);
    if (restored.code != kCodecOk) {
      out_.verdict = VerdictOf(restored.code);
      End(Kind::CodecFailed);
      return;
    }
    out_.result_size = static_cast<std::int64_t>(restored.size);
    out_.trailing_bytes = restored.trailing_bytes;
    out_.kind = Kind::Done;
  }

  const Request& request_;
  UserInterface& ui_;
  std::string path_;  // the input: the named file (or the container of its name), a stream's label
  Outcome out_;
  CodecWriter stream_;                     // a stream output's write, counted
  std::uint64_t input_length_ = 0;         // the input's length in bytes; 0 while a stream's is unknown
  bool counted_ = false;                   // a stream: progress is the bytes read
  std::uint64_t read_ = 0;                 // bytes read from a stream so far
  std::unique_ptr<PinnedFile> consented_;  // the file at the output name the user let go, before the work
};

}  // namespace

Request Request::Compress(NamedFile source, BesideInput output) {
  return {RequestKind::Compress, std::move(source), output, ContainerLookup::Exact};
}

Request Request::Compress(Source source, ToStream output) {
  return {RequestKind::Compress, std::move(source), std::move(output), ContainerLookup::Exact};
}

Request Request::Restore(NamedFile source, BesideInput output, ContainerLookup lookup) {
  return {RequestKind::Restore, std::move(source), output, lookup};
}

Request Request::Restore(Source source, ToStream output, ContainerLookup lookup) {
  return {RequestKind::Restore, std::move(source), std::move(output), lookup};
}

Request Request::Test(Source source, ContainerLookup lookup) {
  return {RequestKind::Test, std::move(source), std::monostate{}, lookup};
}

Request Request::Describe(Source source) {
  return {RequestKind::Describe, std::move(source), std::monostate{}, ContainerLookup::Exact};
}

Outcome Run(const Request& request, UserInterface& ui) { return Operation(request, ui).Run(); }

}  // namespace velmora
