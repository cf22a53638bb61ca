// What an operation did, as the core tells it: a kind and the values that go with it.  The core
// never words an outcome; messages/ turns it into the product's sentences for the window and
// for qzf, and they decide what to show on the kind, never on a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "container.h"
#include "files.h"
#include "naming.h"

namespace velmora {

// What a request asks: each kind with the sources and destinations it takes (flow.h).
enum class RequestKind {
  Compress,  // a file or a stream into a container
  Restore,   // a container into its file or a stream
  Test,      // a container restored and checked; nothing is written
  Describe,  // what a container's header records; nothing is restored
};

enum class Direction { Compress, Restore };

// Something at a name the container of a source might take, which is never replaced.
struct TakenName {
  enum class What {
    Folder,
    NotAContainer,   // a file that is no container
    OtherContainer,  // the container of another file: `detail` is the name it restores to,
                     // empty when it restores to none
    Unreadable,      // cannot be read to tell whose it is: `detail` is the system's reason
  } what = What::Folder;
  std::string path;
  std::string detail;
};

// A file the system refused to open, read, write or delete.
struct FileFailure {
  std::string path;
  std::string action;  // "cannot write"
  std::string reason;  // the system's own words: "No space left on device"
};

// What a container records, read without restoring it (a describe's result).
struct ContainerInfo {
  std::string extension;           // the recorded extension as text, fill spaces included
  std::int64_t original_size = 0;  // the recorded size
  std::int64_t payload_size = 0;   // the container's length less the header
  std::string restored_path;       // empty for a stream, and when the recorded extension is refused
};

struct Outcome {
  enum class Kind {
    Done,      // compressed or restored (the sizes), tested, or described (`container`)
    Declined,  // the user kept an existing output; nothing was written
    // Refusals: nothing was written and every file is as it was.
    NotRegularFile,      // `path_kind`: a symbolic link, a folder, a device
    TooLarge,            // `input_length`: over kLargestSource (none: a stream that gave more)
    AlreadyContainer,    // a .qzf file with the signature, not wrapped again without -f
    HardLinks,           // `link_count`: deleting one name breaks the link
    NameRefused,         // `name`: no name brings the file back, or the recorded one is unusable
    NamesTaken,          // `taken`: every container name holds something not this file's
    NameUnreadable,      // `failure`: a container name that could not be looked at
    TooShort,            // `input_length`: shorter than any container
    NotAContainer,       // no signature (`looked_for_container`: nor a container of its name)
    ImpossibleSize,      // `recorded_size`: -13 or less, whose room no data fits
    OutputIsFolder,      // `output`
    RestoresOntoItself,  // `output`: the container's restored name is its own
    ChangedWhileRead,    // the input changed while it was read
    CodecFailed,         // `verdict`; compressing: a chunk did not restore its input (Damaged)
    // The output is in place, and the input stays too.
    ChangedAfterWritten,  // the input's name now names another file, or it changed
    InputNotDeleted,      // `failure`: the system refused the delete
    // Stopped by the system or the user; every file is as it was.
    FileFailed,  // `failure`
    OutOfMemory,
    Cancelled,
  };

  // Every outcome is made with its kind: none is a success by default.
  Outcome(Kind kind, RequestKind request, std::string path) : kind(kind), request(request), path(std::move(path)) {}

  Kind kind;
  RequestKind request;
  std::string path;             // the input as it was named (a stream's label)
  std::string output;           // the output file, when there is one
  bool to_stream = false;       // the output went to a stream, not a file
  bool from_stream = false;     // the input was read as a stream, not a file
  bool input_replaced = false;  // Done: the input's name is gone (deleted) or holds the output now
  bool input_gone = false;      // Changed*: nothing is at the input's name any more
  ContainerHeader header;       // written, or read (when the input was a container)
  // Done, compress or restore; CodecFailed (source_size of a restore).
  std::int64_t source_size = 0;         // compress: bytes read; restore: payload bytes
  std::int64_t result_size = 0;         // compress: payload bytes; restore: bytes restored
  std::uint64_t trailing_bytes = 0;     // restore: ignored bytes after the compressed data
  std::uint64_t written_to_stream = 0;  // bytes a stream output was given (which it keeps, whatever the outcome)
  // Done, describe.
  ContainerInfo container;
  // Refusals and failures, as their kinds above say.
  std::optional<std::uint64_t> input_length;
  std::uint64_t link_count = 0;
  std::int64_t recorded_size = 0;
  bool looked_for_container = false;
  CodecVerdict verdict = CodecVerdict::Sound;
  PathKind path_kind = PathKind::Regular;
  NameRefusal name{};
  std::vector<TakenName> taken;
  FileFailure failure;

  bool Succeeded() const { return kind == Kind::Done; }
  Direction direction() const { return request == RequestKind::Compress ? Direction::Compress : Direction::Restore; }
  // Nothing was to be written: a test or a describe.
  bool WritesNothing() const { return request == RequestKind::Test || request == RequestKind::Describe; }
};

}  // namespace velmora
