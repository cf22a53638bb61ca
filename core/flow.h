// One operation of the utility: a request goes in, a typed outcome comes out.
//
// A request names its input (a file, or a stream such as standard input), its direction
// (compress or restore) and where the output goes: a file named by the rules of naming.h,
// written atomically and put in place only with consent where something is there; a stream
// (qzf's standard output), written by a path that never has to begin again; or nothing (a
// test).  Both directions stream: the input is read, and the output written, a chunk at a time,
// so memory does not grow with the file.  Each compressed chunk is checked to restore its
// input's exact bytes before it is written; a restore gives zlib's bytes, of the stream's own
// length, up to the room the recorded size gives (RestoreRoom).  The input is deleted, when asked, only after the output is in
// place and only when its path still names the very file that was read, unchanged.
//
// Run never throws: a file the system refuses, memory that runs out and a stop asked for
// through UserInterface::Progress are outcomes like the refusals.  Every outcome but Done,
// ChangedAfterWritten and InputNotDeleted leaves every file as it was.
//
// Thread-safe: runs share no state, so separate runs may go on on separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/codec/codec.h"
#include "outcome.h"
#include "user_interface.h"

namespace velmora {

enum class Destination {
  File,     // beside the input, named by the rules; an existing file replaced only with consent
  Stream,   // through Request::write (the input is never deleted)
  Nothing,  // a test: the payload is restored and checked, nothing is written
};

struct Request {
  Direction direction = Direction::Compress;
  // The input file, or, when `stream` is set, the name messages give the stream ("stdin").
  std::string path;
  const SequentialReader* stream = nullptr;  // gives the stream's bytes in order; 0 at its end
  Destination destination = Destination::File;
  CodecWriter write;         // Destination::Stream: takes the output's bytes in order; may throw
  bool delete_input = true;  // Destination::File only
  // Replace an earlier output of the same file without asking, compress a file that is a
  // container already, and delete a name of a file with other hard links.
  bool force = false;
  unsigned threads = 0;        // worker threads; 0 means one per core
  std::string library_folder;  // where the platform's codec library is (CodecLibrary)
};

// The name a stream output has in an outcome.
inline constexpr const char* kStreamOutputName = "stdout";

Outcome Run(const Request& request, UserInterface& ui);

// The container that restores to `source`, among the names the rules give it (as gunzip finds
// FILE.gz for FILE), or nothing when none of them holds one.
std::optional<std::string> FindContainerOf(const std::string& source);

}  // namespace velmora
