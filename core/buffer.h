// A byte buffer whose memory is not touched when it is made: a huge buffer that is only
// partly used costs only the pages written (std::vector would zero every byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velmora {

class Buffer {
 public:
  Buffer() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit Buffer(std::size_t capacity)
      : data_(capacity ? new std::uint8_t[capacity] : nullptr), capacity_(capacity), size_(capacity) {}

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Sets how many leading bytes are in use; never more than the capacity.
  void resize(std::size_t n) { size_ = n <= capacity_ ? n : capacity_; }

  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace velmora
