#pragma once
// A growable byte buffer with a read position: readers consume from the
// front, writers append at the end. Splitting off a large part shares the
// storage instead of copying it: each buffer then owns a disjoint region of
// the one allocation, which is freed with the last buffer that uses it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zev_common {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::span<const uint8_t> bytes);
  explicit ByteBuffer(std::string_view text);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() = default;

  const uint8_t* data() const { return base_ + head_; }
  uint8_t* data() { return base_ + head_; }
  size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  std::span<const uint8_t> span() const { return {data(), size()}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }
  std::vector<uint8_t> to_vector() const { return {data(), data() + size()}; }

  // Bytes that can be appended without growing the storage.
  size_t free_capacity() const { return capacity_ - tail_; }
  size_t capacity() const { return capacity_; }

  // Makes at least `additional` bytes of free capacity, moving the readable
  // bytes to the front first when that is enough.
  void reserve(size_t additional);
  // As reserve, but new storage is exactly as large as needed rather than
  // twice the old: for a reader that knows how many bytes are still to come.
  void reserve_exact(size_t additional);
  void append(std::span<const uint8_t> bytes);
  void append(std::string_view text);
  void push_back(uint8_t byte);

  // Writable space for a read into the buffer: prepare(n) returns room for n
  // bytes at the end, commit(k) adds the k bytes actually written.
  uint8_t* prepare(size_t n);
  void commit(size_t n) { tail_ += n; }

  // Drops the first n readable bytes (n <= size()).
  void advance(size_t n);
  // Removes the first n readable bytes (n <= size()) and returns them. A
  // large part keeps its place in the shared storage; a small one is copied
  // so that it does not hold a large allocation alive.
  ByteBuffer split_to(size_t n);
  // Size of the whole allocation this buffer's region belongs to.
  size_t block_capacity() const { return block_capacity_; }
  // Drops the storage (when nothing is readable): the allocation is freed
  // once no other buffer shares it.
  void release_storage();
  void clear() { head_ = tail_ = 0; }
  // Keeps only the first n readable bytes (n <= size()).
  void truncate(size_t n) { tail_ = head_ + std::min(n, size()); }
  // Replaces the readable contents with `bytes`.
  void assign(std::span<const uint8_t> bytes);

  bool operator==(const ByteBuffer& other) const;

 private:
  static constexpr size_t kShareThreshold = 4096;
  void grow_to(size_t needed_capacity, bool exact = false);
  void reserve(size_t additional, bool exact);

  std::shared_ptr<uint8_t[]> block_;
  uint8_t* base_ = nullptr;  // start of this buffer's own region of block_
  size_t block_capacity_ = 0;
  size_t capacity_ = 0;  // size of the region
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace zev_common
