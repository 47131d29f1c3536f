// A growable byte buffer for whole documents (up to hundreds of MiB). Large
// buffers are mapped directly and asked for huge pages: faulting in 4 KiB pages
// one by one costs seconds per 300 MB on some machines, and growing never copies.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillary {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::string_view bytes);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Room for at least `capacity` bytes; the content is kept. Throws std::bad_alloc.
  void reserve(std::size_t capacity);
  // Sets the size within the capacity (bytes past the old size are unspecified).
  void set_size(std::size_t size);
  void append(std::string_view bytes);

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }

  // Hands the memory over to a caller that frees it with `release_fn(ptr, capacity)`.
  struct Released {
    char* data;
    std::size_t size;
    std::size_t capacity;
  };
  Released release();
  static void free_released(char* data, std::size_t capacity);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quillary
