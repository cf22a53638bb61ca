// The benchmark's stand-in for `qzf` compressing standard input: reads standard input as it
// comes, compresses it with CompressSequential into a spool file, then writes the container
// (header, then the payload read back) to standard output.
//
// Usage: pipe_compress THREADS < INPUT > CONTAINER
// Reports "INPUT_BYTES PAYLOAD_BYTES" on standard error; exits 1 with a message on an input
// the container cannot hold or a failure.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cli/process.h"
#include "core/codec.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/files.h"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipe_compress THREADS < INPUT > CONTAINER\n");
    return 2;
  }
  cli::UseBinaryStandardStreams();
  try {
    CompressOptions options;
    options.threads = static_cast<unsigned>(std::atoi(argv[1]));
    SpoolFile spool;
    const SequentialCompression done = CompressSequential(
        [](std::span<std::uint8_t> out) { return cli::ReadStandardInputSome(out); }, kLargestSource,
        [&](std::span<const std::uint8_t> bytes) { spool.Write(bytes); }, options);
    if (done.over_limit) {
      std::fprintf(stderr, "pipe_compress: stdin: a container holds at most %llu bytes\n",
                   static_cast<unsigned long long>(kLargestSource));
      return 1;
    }
    const HeaderBytes header = EncodeHeader(MakeHeader("", static_cast<std::int32_t>(done.input_size)));
    cli::WriteStandardOutput(header);
    Buffer piece(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < spool.size();) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), spool.size() - at));
      spool.ReadAt(at, {piece.data(), n});
      cli::WriteStandardOutput({piece.data(), n});
      at += n;
    }
    cli::FlushStandardOutput();
    std::fprintf(stderr, "%llu %llu\n", static_cast<unsigned long long>(done.input_size),
                 static_cast<unsigned long long>(done.payload_size));
    return 0;
  } catch (const FileError& e) {
    std::fprintf(stderr, "pipe_compress: %s: %s\n", e.path().c_str(), e.description().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipe_compress: %s\n", e.what());
  }
  return 1;
}
