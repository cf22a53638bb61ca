// What qzf takes from its process that differs by platform: the command line's words as
// UTF-8 (the text the core takes paths in), Ctrl-C, the terminal, and the standard streams
// (process.cpp holds what both platforms share).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::cli {

// Every argument after the program's name.  On Linux the bytes as given; on Windows the wide
// command line converted, so names outside the ANSI code page reach the core intact.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Calls `handler` with the signal's number on Ctrl-C and on a request to terminate; on Linux
// also when the terminal hangs up (SIGHUP), when the reader of standard output has gone
// (SIGPIPE) and when a write passes the file-size limit (SIGXFSZ).  Those two are caught, not
// left to end the process, so the write that raised them fails with EPIPE or EFBIG instead.
// A signal the process was started with ignored (nohup, a background job) stays ignored.  A
// blocking read of the terminal (the "replace?" prompt) is not resumed after it, so the wait
// for an answer ends too.
void OnInterrupt(void (*handler)(int));

enum class Stream { Input, Output, Error };
// True when standard input, output or error is a terminal.
bool IsTerminal(Stream stream);

// Standard input and output carry bytes as they are (Windows would translate line ends).
void UseBinaryStandardStreams();

// Reads up to out.size() bytes of standard input into `out`, as they come (one read of the
// descriptor, past stdio: standard input is never read through stdio), and returns how many; 0 only
// at its end.  A read interrupted by a signal is made again, unless `stop_requested` says the
// signal asked the work to stop: then it throws OperationCancelled, so that a Ctrl-C ends a
// read that waits on an idle pipe.  Throws FileError ("stdin", "cannot read", the system's
// reason).  A velmora::SequentialReader once bound.
std::size_t ReadStandardInputSome(std::span<std::uint8_t> out, const std::function<bool()>& stop_requested = {});

// When standard input is a regular file (qzf -c < big.bin), the bytes left in it from where it
// stands now; nothing for a pipe, a terminal or a device, whose length only its end tells.
std::optional<std::uint64_t> StandardInputBytesLeft();

// Writes `bytes` to standard output; FlushStandardOutput pushes out what is buffered.  Both
// throw FileError ("stdout", "cannot write", the system's reason).
void WriteStandardOutput(std::span<const std::uint8_t> bytes);
void FlushStandardOutput();

// The width in columns of the terminal standard error is, or 0 when it is not a terminal or
// cannot tell (a terminal may say 0 itself).
int ErrorTerminalColumns();

}  // namespace velmora::cli
