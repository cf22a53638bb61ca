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

// Turns the codec's progress into the user interface's, in thousandths, and a "stop" from the
// user interface into OperationCancelled.
CodecProgress ProgressTo(UserInterface& ui) {
  return [&ui](std::uint64_t done, std::uint64_t total) {
    constexpr std::uint64_t kScale = 1000;
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    if (!ui.Progress(static_cast<std::uint64_t>(fraction * kScale), kScale)) throw OperationCancelled();
  };
}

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

// A codec reader over `input` from `offset` on; safe on several threads at once.
CodecReader ReaderOf(const InputFile& input, std::uint64_t offset) {
  return [&input, offset](std::uint64_t at, std::span<std::uint8_t> out) { input.ReadAt(offset + at, out); };
}

// Where a restore's bytes go: a new output file, a stream, or nowhere (a test).
class Sink final : public RestoreSink {
 public:
  Sink(const Request& request, const std::string& target, const CodecWriter& stream) : write_(stream) {
    if (request.destination == Destination::File) output_.emplace(target);
    if (request.destination != Destination::Stream) write_ = nullptr;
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

// One run of a request.  Each step returns false once the outcome is settled.
class Operation {
 public:
  Operation(const Request& request, UserInterface& ui) : request_(request), ui_(ui) {
    out_.direction = request.direction;
    out_.path = request.path;
    out_.tested = request.destination == Destination::Nothing;
    out_.to_stream = request.destination == Destination::Stream;
    out_.from_stream = request.stream != nullptr;
    if (out_.to_stream) out_.output = kStreamOutputName;
    // What goes to a stream cannot be taken back: the outcome counts it.
    stream_ = [this](std::span<const std::uint8_t> bytes) {
      request_.write(bytes);
      out_.written_to_stream += bytes.size();
    };
  }

  Outcome Run() {
    try {
      const CodecLibrary library(request_.library_folder);
      if (request_.stream) {
        RunOnStream(*request_.stream);
        return out_;
      }
      const Reading reading = HowToRead();
      if (reading == Reading::Stream) {
        InputStream stream(request_.path);
        RunOnStream([&stream](std::span<std::uint8_t> bytes) { return stream.ReadSome(bytes); });
      } else if (reading == Reading::Refused) {
        return out_;
      } else if (request_.direction == Direction::Compress) {
        CompressFile();
      } else {
        RestoreFile();
      }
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
      out_.failure = {request_.path, "cannot be done", e.what()};
    }
    return out_;
  }

 private:
  bool End(Kind kind) {
    out_.kind = kind;
    return false;
  }

  CompressOptions CodecOptions() const {
    CompressOptions options;
    options.threads = request_.threads;
    options.progress = ProgressTo(ui_);
    return options;
  }

  // How the input is read.  An input that is deleted afterwards must be the regular file of its
  // name; one that is only read (-c, -k, -t) may be reached through a symbolic link, and one
  // whose output is a stream or nothing may be a pipe or a device (/dev/stdin, /dev/fd/N), read
  // as a stream, as gzip reads them.
  enum class Reading { Refused, File, Stream };
  Reading HowToRead() {
    out_.path_kind = QueryPathKind(request_.path, /*follow_links=*/!Deletes());
    switch (out_.path_kind) {
      case PathKind::Special:
        if (request_.destination != Destination::File) return Reading::Stream;
        [[fallthrough]];
      case PathKind::SymbolicLink:
      case PathKind::Directory: End(Kind::NotRegularFile); return Reading::Refused;
      case PathKind::Missing:
      case PathKind::Regular:
      case PathKind::Unreadable: return Reading::File;  // opening it tells the rest
    }
    return Reading::File;
  }

  bool Deletes() const { return request_.destination == Destination::File && request_.delete_input; }

  // A name of a file with other hard links is not deleted (that breaks the link) without -f.
  bool AcceptsLinks(const InputFile& input) {
    if (!Deletes() || request_.force || input.link_count() <= 1) return true;
    out_.size = input.link_count();
    return End(Kind::HardLinks);
  }

  bool FitsContainer(std::uint64_t size) {
    if (size <= kLargestSource) return true;
    out_.size = size;
    return End(Kind::TooLarge);
  }

  // The first of the source's container names that is free or holds this file's own earlier
  // container; a name holding anything else is passed over, so that nothing there is replaced.
  std::optional<ContainerName> ChooseContainerName(const InputFile& input) {
    const std::vector<ContainerName> names = ContainerNamesFor(request_.path);
    if (names.empty()) {
      out_.name = std::get<NameRefusal>(ContainerNameFor(request_.path));
      End(Kind::NameRefused);
      return std::nullopt;
    }
    for (const ContainerName& name : names) {
      // An output never takes its own input's name: "notes.qzf" goes to the appended name.
      if (IsInput(name.path, request_.path, input)) continue;
      const Occupant occupant = InspectContainerName(name.path, request_.path);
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
    out_.size = size;
    if (size < kMinContainerSize) return End(Kind::TooShort);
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
    out_.input_gone = QueryPathKind(request_.path, /*follow_links=*/false) == PathKind::Missing;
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
    if (!ui_.ConfirmReplace({request_.direction, request_.path, NameOnDisk(target)})) return End(Kind::Declined);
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
      if (judged && request_.direction == Direction::Compress) {
        // Something other than this file's container may have been put there meanwhile.
        const Occupant occupant = InspectContainerName(output.target(), request_.path);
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
          !ui_.ConfirmReplace({request_.direction, request_.path, NameOnDisk(output.target())})) {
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
    InputFile input(request_.path, /*follow_links=*/!Deletes());
    if (Deletes()) input.WatchForChanges();
    if (!FitsContainer(input.size())) return;
    // A .qzf name with the signature is a container already; -f compresses it all the same.
    if (!request_.force && HasContainerSuffix(request_.path) && BeginsWithSignature(request_.path)) {
      End(Kind::AlreadyContainer);
      return;
    }
    if (!AcceptsLinks(input)) return;
    if (request_.destination == Destination::Stream) {
      out_.header = MakeHeader(GetFileExtension(request_.path), static_cast<std::int32_t>(input.size()));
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
    InputFile input(request_.path, /*follow_links=*/!Deletes());
    if (Deletes()) input.WatchForChanges();
    if (!ReadHeader(input.size(), ReaderOf(input, 0)) || !AcceptsLinks(input)) return;
    if (request_.destination != Destination::Stream) {
      // The name is settled before the payload is restored: a container that cannot be
      // restored under a name in its own folder is refused without work.
      const RestoredPath restored_path = RestoredPathFor(request_.path, RecordedBytes(out_.header));
      if (const auto* refusal = std::get_if<NameRefusal>(&restored_path)) {
        out_.name = *refusal;
        End(Kind::NameRefused);
        return;
      }
      out_.output = std::get<std::string>(restored_path);
      if (request_.destination == Destination::File) {
        // An output never takes its own input's name.
        if (IsInput(out_.output, request_.path, input)) {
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
    if (request_.direction == Direction::Compress) {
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
        out_.size = made.input_size;
        End(Kind::TooLarge);
        return;
      }
      out_.header = MakeHeader("", static_cast<std::int32_t>(made.input_size));
      out_.source_size = static_cast<std::int64_t>(made.input_size);
      out_.result_size = static_cast<std::int64_t>(made.payload_size);
      if (request_.destination == Destination::Stream) {
        stream_(EncodeHeader(out_.header));
        Buffer piece(std::min<std::uint64_t>(spool.size(), std::uint64_t{1} << 20));
        for (std::uint64_t at = 0; at < spool.size();) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.capacity(), spool.size() - at));
          spool.ReadAt(at, {piece.data(), n});
          stream_({piece.data(), n});
          at += n;
        }
      }
      out_.kind = Kind::Done;
      return;
    }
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
  Outcome out_;
  CodecWriter stream_;                     // Destination::Stream: request_.write, counted
  std::unique_ptr<PinnedFile> consented_;  // the file at the output name the user let go, before the work
};

}  // namespace

Outcome Run(const Request& request, UserInterface& ui) { return Operation(request, ui).Run(); }

std::optional<std::string> FindContainerOf(const std::string& source) {
  for (const ContainerName& name : ContainerNamesFor(source)) {
    if (InspectContainerName(name.path, source).state == Occupant::State::Ours) return name.path;
  }
  return std::nullopt;
}

}  // namespace velmora
