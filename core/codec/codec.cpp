// The parts of codec.h that every platform shares: RestoreRoom (the most bytes a recorded size
// lets a restore give) and the in-memory forms of the streaming calls.
#include <cmath>
#include <cstring>

#include "core/codec/codec.h"

namespace velmora {
namespace {

// Collects a restore in memory.
class MemorySink final : public RestoreSink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void Write(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace

std::int64_t RestoreRoom(std::int64_t recorded_size) {
  const double p = static_cast<double>(recorded_size) * 0.01;
  const double q = p + static_cast<double>(recorded_size);
  const double r = q + 12.0;
  return static_cast<std::int64_t>(std::nearbyint(r));  // the default rounding: to nearest, halves to even
}

CodecReader MemoryReader(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::memcpy(out.data(), bytes.data() + offset, out.size());
  };
}

Buffer CompressPayload(std::span<const std::uint8_t> input, const CompressOptions& options) {
  std::vector<std::uint8_t> out;
  CompressStream(
      input.size(), MemoryReader(input),
      [&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }, options);
  Buffer payload(out.size());
  if (!out.empty()) std::memcpy(payload.data(), out.data(), out.size());
  return payload;
}

RestoreResult RestorePayload(std::span<const std::uint8_t> payload, std::int64_t recorded_size,
                             const CompressOptions& options) {
  RestoreResult result;
  MemorySink sink(result.data);
  const RestoreOutcome outcome = RestoreStream(payload.size(), MemoryReader(payload), recorded_size, sink, options);
  result.code = outcome.code;
  result.trailing_bytes = outcome.trailing_bytes;
  if (outcome.code != kCodecOk) result.data.clear();
  return result;
}

}  // namespace velmora
