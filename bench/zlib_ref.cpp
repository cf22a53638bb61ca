// The baseline of the benchmark: zlib's one-call codec, file to file, as a plain program would
// use it.  The output is written and flushed to disk like qzf's, so both pay the same write.
//
//   zlib_ref c IN OUT        compress2 at level 9
//   zlib_ref d IN OUT SIZE   uncompress into SIZE bytes
// Exit status 0 on success, 1 on any failure (with a message).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zlib_ref: %s\n", what.c_str());
  std::exit(1);
}

std::vector<unsigned char> ReadAll(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) Fail(std::string("cannot open ") + path);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<unsigned char> data(static_cast<std::size_t>(size));
  if (size > 0 && std::fread(data.data(), 1, data.size(), f) != data.size()) Fail(std::string("cannot read ") + path);
  std::fclose(f);
  return data;
}

void WriteAll(const char* path, const unsigned char* data, std::size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail(std::string("cannot create ") + path);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) Fail(std::string("cannot write ") + path);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) Fail(std::string("cannot flush ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "c" && argc == 4) {
    const auto in = ReadAll(argv[2]);
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<unsigned char> out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK) Fail("compress2 failed");
    WriteAll(argv[3], out.data(), size);
    return 0;
  }
  if (mode == "d" && argc == 5) {
    const auto in = ReadAll(argv[2]);
    uLongf size = std::strtoul(argv[4], nullptr, 10);
    std::vector<unsigned char> out(size ? size : 1);
    if (uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) != Z_OK) Fail("uncompress failed");
    WriteAll(argv[3], out.data(), size);
    return 0;
  }
  std::fputs("usage: zlib_ref c IN OUT | zlib_ref d IN OUT SIZE\n", stderr);
  return 2;
}
