#include "codec.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace velmora {
namespace {

constexpr int kLevel = 9;

// Below this size libdeflate stores data rather than compress it; zlib's own level 9 gives the
// smallest stream there (9 bytes for 1 byte of input) at no cost worth measuring.
constexpr std::size_t kSmallInput = 4096;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A deflate stream cannot expand data by more than 1032 to 1, so no real stream needs room
// beyond this; capping the buffer keeps a forged recorded size from reserving gigabytes.
std::uint64_t MaxRestorableSize(std::uint64_t payload_size) { return payload_size * 1032 + 64; }

}  // namespace

std::int64_t Capacity(std::int64_t s) {
  const double p = static_cast<double>(s) * 0.01;
  const double q = p + static_cast<double>(s);
  const double r = q + 12.0;
  // The default rounding mode rounds halfway cases to the even neighbour.
  return static_cast<std::int64_t>(std::nearbyint(r));
}

Buffer CompressPayload(std::span<const std::uint8_t> input, const CompressOptions& options) {
  if (input.size() < kSmallInput) {
    uLongf room = compressBound(static_cast<uLong>(input.size()));
    Buffer out(room);
    if (compress2(out.data(), &room, input.data(), static_cast<uLong>(input.size()), kLevel) != Z_OK) {
      throw std::bad_alloc();  // compress2 fails only for want of memory with a bound-sized buffer
    }
    out.resize(room);
    if (options.progress) options.progress(input.size(), input.size());
    return out;
  }
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(kLevel));
  if (!compressor) throw std::bad_alloc();
  Buffer out(libdeflate_zlib_compress_bound(compressor.get(), input.size()));
  const std::size_t n =
      libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), out.data(), out.capacity());
  if (n == 0) throw std::bad_alloc();  // cannot happen with a bound-sized buffer
  out.resize(n);
  if (options.progress) options.progress(input.size(), input.size());
  return out;
}

bool PayloadRestores(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> original,
                     const CompressOptions& /*options*/) {
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  Buffer restored(original.size() + 1);
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  const auto rc = libdeflate_zlib_decompress_ex(d.get(), payload.data(), payload.size(), restored.data(),
                                                restored.capacity(), &in_used, &out_size);
  return rc == LIBDEFLATE_SUCCESS && in_used == payload.size() && out_size == original.size() &&
         (original.empty() || std::memcmp(restored.data(), original.data(), original.size()) == 0);
}

RestoreResult RestorePayload(std::span<const std::uint8_t> payload, std::uint64_t capacity) {
  RestoreResult result;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) {
    result.code = kCodecMemoryError;
    return result;
  }
  const std::uint64_t room = std::min(capacity, MaxRestorableSize(payload.size()));
  try {
    result.data = Buffer(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    result.code = kCodecMemoryError;
    return result;
  }
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  const auto rc = libdeflate_zlib_decompress_ex(d.get(), payload.data(), payload.size(), result.data.data(),
                                                static_cast<std::size_t>(room), &in_used, &out_size);
  switch (rc) {
    case LIBDEFLATE_SUCCESS:
      result.data.resize(out_size);
      result.trailing_bytes = payload.size() - in_used;
      return result;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      result.code = kCodecBufferError;
      break;
    default:
      result.code = kCodecDataError;
      break;
  }
  result.data = Buffer();
  return result;
}

}  // namespace velmora
