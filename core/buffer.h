// A byte buffer whose memory is not touched when it is made: a huge buffer that is only
// partly used costs only the pages written (std::vector would zero every byte).  Large
// buffers come from the system in huge pages where it offers them: first-touch page faults
// otherwise cost more than restoring the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace velmora {

// How a large buffer's memory is paged in.  Huge pages suit a buffer that is filled whole (a
// chunk's input, its restored copy): a fault per 2 MiB.  A buffer that is mostly left unwritten
// (room for a chunk's compressed bytes, a third of it used on text) takes small pages, so that
// only what is written is memory.
enum class Pages { Huge, Small };

// Raw memory for buffers; thread-safe.  AllocateBytes throws std::bad_alloc.
void* AllocateBytes(std::size_t n, Pages pages);
void FreeBytes(void* p, std::size_t n, Pages pages);

class Buffer {
 public:
  Buffer() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit Buffer(std::size_t capacity, Pages pages = Pages::Huge)
      : data_(capacity ? static_cast<std::uint8_t*>(AllocateBytes(capacity, pages)) : nullptr),
        capacity_(capacity),
        size_(capacity),
        pages_(pages) {}
  ~Buffer() { Release(); }
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)),
        pages_(other.pages_) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
      pages_ = other.pages_;
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Sets how many leading bytes are in use; never more than the capacity.
  void resize(std::size_t n) { size_ = n <= capacity_ ? n : capacity_; }

  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  void Release() {
    if (data_) FreeBytes(data_, capacity_, pages_);
    data_ = nullptr;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  Pages pages_ = Pages::Huge;
};

}  // namespace velmora
