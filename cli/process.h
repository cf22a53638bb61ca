// What qzf takes from its process that differs by platform: the command line's words as
// UTF-8 (the text the core takes paths in), Ctrl-C, the terminal, and the standard streams
// (process.cpp holds what both platforms share).
#pragma once

#include <cstdint>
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

// Reads standard input to its end, or up to `limit` bytes.  Throws FileError ("stdin").
std::vector<std::uint8_t> ReadStandardInput(std::uint64_t limit);

// Writes `bytes` to standard output; FlushStandardOutput pushes out what is buffered.  Both
// throw FileError ("stdout", "cannot write", the system's reason).
void WriteStandardOutput(std::span<const std::uint8_t> bytes);
void FlushStandardOutput();

// The width in columns of the terminal standard error is, or 0 when it is not a terminal or
// cannot tell.
int ErrorTerminalColumns();

}  // namespace velmora::cli
