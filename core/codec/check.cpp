// check.h says what the checks prove; here, how.
#include "core/codec/check.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/codec/codec.h"
#include "core/codec/internal.h"

namespace velmora::codec {
namespace {

// What an inflate `z` restores into `part`, compared with `input` as it comes: each Take() compares
// what came since the last and gives `z` the whole part again.
class PartCompare {
 public:
  PartCompare(z_stream& z, std::span<const std::uint8_t> input, std::span<std::uint8_t> part)
      : z_(z), input_(input), part_(part) {
    Restart();
  }
  // Throws PayloadCheckFailed when the bytes differ or run past the input.
  void Take() {
    const auto got = static_cast<std::size_t>(z_.next_out - part_.data());
    if (got > input_.size() - compared_ || std::memcmp(part_.data(), input_.data() + compared_, got) != 0) {
      throw PayloadCheckFailed();
    }
    compared_ += got;
    Restart();
  }
  // Whether exactly the whole input has been restored.
  bool Whole() const { return compared_ == input_.size(); }

 private:
  void Restart() {
    z_.next_out = part_.data();
    z_.avail_out = static_cast<uInt>(part_.size());
  }
  z_stream& z_;
  std::span<const std::uint8_t> input_;
  std::span<std::uint8_t> part_;
  std::size_t compared_ = 0;  // bytes of the input restored and found equal
};

}  // namespace

FinalBlock WalkChunk(const Zlib& zlib, z_stream& z, std::span<const std::uint8_t> deflated,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch) {
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  PartCompare restored(z, input, scratch);

  FinalBlock block;
  bool end_seen = false;
  int rc;
  while ((rc = zlib.Inflate(&z, Z_BLOCK)) == Z_OK) {
    if (z.avail_out == 0) restored.Take();
    if (!(z.data_type & 128)) continue;
    ++block.blocks;  // an end of block (the stream's first block starts with no stop)
    const std::uint64_t bit = std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
    if (!(z.data_type & 64)) {
      block.start_bit = bit;
    } else if (!end_seen) {
      block.end_bit = bit;
      end_seen = true;
    }
  }
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  restored.Take();
  if (rc != Z_STREAM_END || !end_seen || z.avail_in != 0 || !restored.Whole()) throw PayloadCheckFailed();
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
  PartCompare restored(check, in, part);
  int back;
  bool full;  // the part was filled: more may follow
  do {
    back = zlib.Inflate(&check, Z_SYNC_FLUSH);
    full = check.avail_out == 0;
    restored.Take();
  } while (back == Z_OK && full);
  if (back == Z_MEM_ERROR) throw std::bad_alloc();
  // A chunk followed by another must end on the sync flush's empty stored block, where the next
  // one's first block begins.
  const bool flushed =
      deflated.size() >= sizeof kEmptyStored &&
      std::memcmp(deflated.data() + deflated.size() - sizeof kEmptyStored, kEmptyStored, sizeof kEmptyStored) == 0;
  if (!(last ? back == Z_STREAM_END : (back == Z_OK || back == Z_BUF_ERROR) && flushed) || check.avail_in != 0 ||
      !restored.Whole()) {
    throw PayloadCheckFailed();
  }
}

#if defined(VELMORA_CODEC_LIBDEFLATE)
namespace {
constexpr std::uint8_t kFinalEmpty[2] = {0x03, 0x00};
constexpr std::size_t kStoredHeader = 5;
}  // namespace

std::size_t FrameRoom(std::span<const std::uint8_t> deflated, std::span<const std::uint8_t> history) {
  return (history.empty() ? 0 : kStoredHeader + history.size()) + deflated.size() + sizeof kFinalEmpty;
}

bool LibdeflateAfterHistory(libdeflate_decompressor* d, std::span<const std::uint8_t> deflated,
                            std::span<const std::uint8_t> history, bool last, std::span<std::uint8_t> frame,
                            std::span<std::uint8_t> out) {
  if (frame.size() < FrameRoom(deflated, history)) return false;
  std::uint8_t* at = frame.data();
  if (!history.empty()) {
    const auto len = static_cast<std::uint16_t>(history.size());  // at most 32 KiB
    const std::uint8_t header[kStoredHeader] = {0x00, static_cast<std::uint8_t>(len),
                                                static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(~len),
                                                static_cast<std::uint8_t>(~len >> 8)};
    at = std::copy(std::begin(header), std::end(header), at);
    at = std::copy(history.begin(), history.end(), at);
  }
  at = std::copy(deflated.begin(), deflated.end(), at);
  if (!last) at = std::copy(std::begin(kFinalEmpty), std::end(kFinalEmpty), at);
  const auto framed = static_cast<std::size_t>(at - frame.data());
  std::size_t in_used = 0, out_size = 0;
  return libdeflate_deflate_decompress_ex(d, frame.data(), framed, out.data(), out.size(), &in_used, &out_size) ==
             LIBDEFLATE_SUCCESS &&
         in_used == framed && out_size == out.size();
}
#endif

}  // namespace velmora::codec
