// The ideal of the benchmark: how fast libdeflate alone deflates a file cut as qzf cuts it, at
// the fastest level that keeps the size rule, against zlib's compress2 at level 9 on the whole
// file.  In memory, on one thread, CPU time only: no reading, check, seal or write.
//
//   levels FILE   prints "LEVEL SPEED_X PAYLOAD ZLIB_PAYLOAD", SPEED_X being zlib's CPU time over
//                 the level's; LEVEL 0 when no level from 1 to 10 (the slowest qzf uses) keeps
//                 to the rule.
// Each time is the least of three runs.  Exit status 0 on success, 1 on any failure.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/codec/internal.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least CPU time of three runs of `run`, which returns the payload's size.
template <typename Run>
double LeastOfThree(Run run, std::size_t& size) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double t0 = CpuSeconds();
    size = run();
    best = std::min(best, CpuSeconds() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::codec;
  if (argc != 2) {
    std::fputs("usage: levels FILE\n", stderr);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) return 1;
  const std::vector<unsigned char> in((std::istreambuf_iterator<char>(f)), {});
  const std::size_t n = in.size();
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(n)) + 64);
  std::size_t zlib = 0;
  const double zlib_s = LeastOfThree(
      [&] {
        uLongf size = static_cast<uLongf>(out.size());
        if (compress2(out.data(), &size, in.data(), static_cast<uLong>(n), 9) != Z_OK) std::exit(1);
        return static_cast<std::size_t>(size);
      },
      zlib);
  const std::size_t chunk = ChunkSize(n);
  const std::size_t count = ChunkCount(n, chunk);
  int best = 0;
  double best_x = 0;
  std::size_t best_size = 0;
  for (int level = 1; level <= 10; ++level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return 1;
    std::size_t size = 0;
    const double s = LeastOfThree(
        [&] {
          // The header, each chunk's deflate data (sealed: at most kSealRoom more) and the trailer.
          std::size_t total = sizeof kHeader + kTrailerSize;
          for (std::size_t i = 0; i < count; ++i) {
            const std::size_t len = std::min(chunk, n - i * chunk);
            total += libdeflate_deflate_compress(c, in.data() + i * chunk, len, out.data(), out.size());
            if (i + 1 < count) total += kSealRoom;
          }
          return total;
        },
        size);
    libdeflate_free_compressor(c);
    const double x = zlib_s / s;
    if (size <= zlib + n * 5 / 10000 && x > best_x) {
      best = level;
      best_x = x;
      best_size = size;
    }
  }
  std::printf("%d %.2f %zu %zu\n", best, best_x, best_size, zlib);
  return 0;
}
