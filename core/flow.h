// One operation of the utility: a request goes in, a typed outcome comes out.
//
// A request is one kind (compress, restore, test, describe) with a source and, for the kinds
// that write, a destination that kind allows; it is made only by the functions below, so that
// no request can ask for two things at once.  A source is a named file, read anywhere (or, when
// it is a pipe or a device and nothing is deleted, as a stream), or a stream, read once.  A
// destination is a file beside the input named by the rules of naming.h, written atomically and
// put in place only with consent where something is there, or a stream (qzf's standard
// output), written by a path that never has to begin again.
//
// Every request runs one chain: open the source, settle the output (its name, the question
// before anything is replaced), run the codec, commit the output, remove the input.  Both
// directions stream: the input is read, and the output written, a chunk at a time, so memory
// does not grow with the file.  Each compressed chunk is checked to restore its input's exact
// bytes before it is written; a restore gives zlib's bytes, of the stream's own length, up to
// the room the recorded size gives (RestoreRoom).  The input is deleted, when asked, only after
// the output is in place and only when its path still names the very file that was read,
// unchanged.
//
// Run never throws: a file the system refuses, memory that runs out and a stop asked for
// through UserInterface::Progress are outcomes like the refusals.  Every outcome but Done,
// ChangedAfterWritten and InputNotDeleted leaves every file as it was.
//
// Thread-safe: runs share no state, so separate runs may go on on separate threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/codec/codec.h"
#include "outcome.h"
#include "user_interface.h"

namespace velmora {

// A file named by its path.
struct NamedFile {
  std::string path;
};

// A stream, read once front to back (standard input, a pipe).
struct StreamSource {
  std::string label;                    // the name outcomes give it ("stdin")
  SequentialReader read;                // its bytes in order; 0 at its end
  std::optional<std::uint64_t> length;  // its length when known before reading (a regular file)
};

using Source = std::variant<NamedFile, StreamSource>;

// A file beside a named input, named by the rules; the input deleted once it is in place,
// unless kept.
struct BesideInput {
  bool keep_input = false;
};

// A stream that takes the output's bytes in order (its functions may throw FileError); the
// input is never deleted.
struct ToStream {
  CodecWriter write;
  std::function<void()> flush;  // pushes out what the stream holds, once all is written; may be empty
};

// A restore or test of a named file that is no container: as gunzip finds FILE.gz for FILE,
// the container of its name is taken instead (Find), or the file is refused (Exact).
enum class ContainerLookup { Exact, Find };

class Request {
 public:
  static Request Compress(NamedFile source, BesideInput output);
  static Request Compress(Source source, ToStream output);
  static Request Restore(NamedFile source, BesideInput output, ContainerLookup lookup = ContainerLookup::Exact);
  static Request Restore(Source source, ToStream output, ContainerLookup lookup = ContainerLookup::Exact);
  static Request Test(Source source, ContainerLookup lookup = ContainerLookup::Exact);
  // What a container records: its header and its length.  A named file is read by position;
  // through a symbolic link its file's; a pipe or a device, like a stream, to its end.
  static Request Describe(Source source);

  RequestKind kind() const { return kind_; }
  const Source& source() const { return source_; }
  // The file beside the input, or nothing.
  const BesideInput* beside() const { return std::get_if<BesideInput>(&output_); }
  // The stream the output goes to, or nothing.
  const ToStream* stream() const { return std::get_if<ToStream>(&output_); }
  ContainerLookup lookup() const { return lookup_; }

  // Replace an earlier output of the same file without asking, compress a file that is a
  // container already, and delete a name of a file with other hard links.
  bool force = false;
  unsigned threads = 0;        // worker threads; 0 means one per core
  std::string library_folder;  // where the platform's codec library is (CodecLibrary)

 private:
  using Output = std::variant<std::monostate, BesideInput, ToStream>;
  Request(RequestKind kind, Source source, Output output, ContainerLookup lookup)
      : kind_(kind), source_(std::move(source)), output_(std::move(output)), lookup_(lookup) {}

  RequestKind kind_;
  Source source_;
  Output output_;
  ContainerLookup lookup_;
};

// The name a stream output has in an outcome.
inline constexpr const char* kStreamOutputName = "stdout";

Outcome Run(const Request& request, UserInterface& ui);

}  // namespace velmora
