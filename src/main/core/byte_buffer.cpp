/*
 * A move-only byte buffer whose capacity alone decides where its memory comes from. Below 2 MiB it
 * uses malloc and realloc, with at least 4096 bytes. At or above 2 MiB it uses an anonymous
 * mapping rounded to 2 MiB and grows it with mremap. free_bytes picks free or munmap by the
 * capacity, so every capacity kept must match how the memory was got. release hands out the
 * pointer with its capacity for that reason.
 */
#include "core/byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quillary {

namespace {

// At or above this capacity, memory is mapped rather than allocated.
constexpr std::size_t kMapThreshold = std::size_t{2} << 20;  // one huge page
constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool is_mapped(std::size_t capacity) { return capacity >= kMapThreshold; }

// For example, round_up(5 MiB, 2 MiB) gives 6 MiB.
std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

char* map_bytes(std::size_t capacity) {
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(p, capacity, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

void free_bytes(char* data, std::size_t capacity) {
  // Memory from a moved-from or released buffer is null, so freeing it does nothing.
  if (!data) return;
  if (is_mapped(capacity))
    ::munmap(data, capacity);
  else
    std::free(data);
}

}  // namespace

ByteBuffer::ByteBuffer(std::string_view bytes) { append(bytes); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    free_bytes(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { free_bytes(data_, capacity_); }

void ByteBuffer::reserve(std::size_t wanted) {
  if (wanted <= capacity_) return;
  if (!is_mapped(wanted)) {
    // Stays below the threshold, so is_mapped still matches how this memory was got.
    const std::size_t capacity = wanted < 4096 ? 4096 : wanted;
    void* p = std::realloc(data_, capacity);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    return;
  }
  const std::size_t capacity = round_up(wanted, kHugePage);
  if (is_mapped(capacity_)) {
    // Can grow in place or move without copying the pages.
    void* p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, capacity, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
  } else {
    // Crossing the threshold copies the content once into the new mapping and frees the malloc
    // block.
    char* p = map_bytes(capacity);
    if (size_) std::memcpy(p, data_, size_);
    std::free(data_);
    data_ = p;
  }
  capacity_ = capacity;
}

void ByteBuffer::set_size(std::size_t size) {
  // Only grows; a smaller size keeps the capacity.
  if (size > capacity_) reserve(size);
  size_ = size;
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Doubles the capacity: one byte appended to a full 4096 gives 8192. An empty buffer reserves
  // exactly what is needed, which rounds up to 4096.
  if (size_ + bytes.size() > capacity_) reserve(std::max(size_ + bytes.size(), capacity_ * 2));
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

ByteBuffer::Released ByteBuffer::release() {
  // The caller must pass this capacity to free_released, which picks free or munmap by it.
  Released r{data_, size_, capacity_};
  data_ = nullptr;
  size_ = capacity_ = 0;
  return r;
}

void ByteBuffer::free_released(char* data, std::size_t capacity) { free_bytes(data, capacity); }

}  // namespace quillary
