// check.h says what the checks prove; here, how.
#include "core/codec/check.h"

#include <cstring>

#include "core/codec/codec.h"
#include "core/codec/internal.h"

namespace velmora::codec {

FinalBlock WalkChunk(const Zlib& zlib, std::span<const std::uint8_t> deflated, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> scratch) {
  RawInflate inflater(zlib);
  z_stream& z = inflater.z;
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  std::size_t compared = 0;  // bytes of `input` restored and found equal
  const auto compare = [&] {
    const auto got = static_cast<std::size_t>(z.next_out - scratch.data());
    if (got > input.size() - compared || std::memcmp(scratch.data(), input.data() + compared, got) != 0) {
      throw PayloadCheckFailed();
    }
    compared += got;
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
  };
  z.next_out = scratch.data();
  z.avail_out = static_cast<uInt>(scratch.size());

  FinalBlock block;
  bool end_seen = false;
  int rc;
  while ((rc = zlib.Inflate(&z, Z_BLOCK)) == Z_OK) {
    if (z.avail_out == 0) compare();
    if (!(z.data_type & 128)) continue;
    const std::uint64_t bit = std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
    if (!(z.data_type & 64)) {
      block.start_bit = bit;
    } else if (!end_seen) {
      block.end_bit = bit;
      end_seen = true;
    }
  }
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  compare();
  if (rc != Z_STREAM_END || !end_seen || z.avail_in != 0 || compared != input.size()) throw PayloadCheckFailed();
  return block;
}

void CheckWithZlib(const Zlib& zlib, z_stream& check, std::span<const std::uint8_t> deflated,
                   std::span<const std::uint8_t> history, std::span<const std::uint8_t> in, bool last,
                   std::span<std::uint8_t> part) {
  if (!history.empty() &&
      zlib.InflateSetDictionary(&check, history.data(), static_cast<uInt>(history.size())) != Z_OK) {
    throw PayloadCheckFailed();
  }
  check.next_in = const_cast<Bytef*>(deflated.data());
  check.avail_in = static_cast<uInt>(deflated.size());
  std::size_t compared = 0;
  int back;
  do {
    check.next_out = part.data();
    check.avail_out = static_cast<uInt>(part.size());
    back = zlib.Inflate(&check, Z_SYNC_FLUSH);
    const std::size_t got = part.size() - check.avail_out;
    if (got > in.size() - compared || std::memcmp(part.data(), in.data() + compared, got) != 0) {
      throw PayloadCheckFailed();
    }
    compared += got;
  } while (back == Z_OK && check.avail_out == 0);
  if (back == Z_MEM_ERROR) throw std::bad_alloc();
  // A chunk followed by another must end on the sync flush's empty stored block, where the next
  // one's first block begins.
  const bool flushed =
      deflated.size() >= sizeof kEmptyStored &&
      std::memcmp(deflated.data() + deflated.size() - sizeof kEmptyStored, kEmptyStored, sizeof kEmptyStored) == 0;
  if (!(last ? back == Z_STREAM_END : (back == Z_OK || back == Z_BUF_ERROR) && flushed) || check.avail_in != 0 ||
      compared != in.size()) {
    throw PayloadCheckFailed();
  }
}

}  // namespace velmora::codec
