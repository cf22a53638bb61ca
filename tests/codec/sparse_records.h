// Sparse records, for the codec tests: data so dense that its chunks go to zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace velmora {

// Zeros with a short record every `gap` bytes, as in a sparse database file (every 4 KiB:
// compresses about 250:1); records of `length` random bytes, or else of text.
inline std::vector<std::uint8_t> SparseRecords(std::size_t n, std::size_t gap = 4096, std::size_t length = 0) {
  std::vector<std::uint8_t> out(n, 0);
  std::mt19937 engine(static_cast<std::uint32_t>(gap + length));
  char record[40];
  for (std::size_t at = 0; at + sizeof record < n; at += gap) {
    if (length) {
      for (std::size_t i = 0; i < length; ++i) out[at + i] = static_cast<std::uint8_t>(engine());
      continue;
    }
    const int len = std::snprintf(record, sizeof record, "record %08zu checksum %08zx", at / 4096, at * 2654435761u);
    std::memcpy(out.data() + at, record, static_cast<std::size_t>(len));
  }
  return out;
}

}  // namespace velmora
