// A restore's output gathered in memory, for the codec tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/codec/codec.h"

namespace velmora {

class CollectSink final : public RestoreSink {
 public:
  explicit CollectSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void Write(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace velmora
