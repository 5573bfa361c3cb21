#include "zev_common/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zev_common {

ByteBuffer::ByteBuffer(std::span<const uint8_t> bytes) { append(bytes); }

ByteBuffer::ByteBuffer(std::string_view text) { append(text); }

ByteBuffer::ByteBuffer(const ByteBuffer& other) { append(other.span()); }

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) assign(other.span());
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      head_(std::exchange(other.head_, 0)),
      tail_(std::exchange(other.tail_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    head_ = std::exchange(other.head_, 0);
    tail_ = std::exchange(other.tail_, 0);
  }
  return *this;
}

void ByteBuffer::grow_to(size_t needed_capacity) {
  size_t new_capacity = std::max(needed_capacity, capacity_ * 2);
  new_capacity = std::max<size_t>(new_capacity, 64);
  // Uninitialised storage: the bytes are always written before being read.
  std::unique_ptr<uint8_t[]> fresh(new uint8_t[new_capacity]);
  if (size() > 0) std::memcpy(fresh.get(), data(), size());
  tail_ = size();
  head_ = 0;
  storage_ = std::move(fresh);
  capacity_ = new_capacity;
}

void ByteBuffer::reserve(size_t additional) {
  if (free_capacity() >= additional) return;
  if (head_ > 0 && capacity_ - size() >= additional) {
    std::memmove(storage_.get(), data(), size());
    tail_ = size();
    head_ = 0;
    return;
  }
  grow_to(size() + additional);
}

void ByteBuffer::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
  tail_ += bytes.size();
}

void ByteBuffer::append(std::string_view text) {
  append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void ByteBuffer::push_back(uint8_t byte) {
  *prepare(1) = byte;
  ++tail_;
}

uint8_t* ByteBuffer::prepare(size_t n) {
  reserve(n);
  return storage_.get() + tail_;
}

void ByteBuffer::advance(size_t n) {
  head_ += std::min(n, size());
  if (head_ == tail_) head_ = tail_ = 0;
}

ByteBuffer ByteBuffer::split_to(size_t n) {
  n = std::min(n, size());
  ByteBuffer out;
  if (n == size() && n >= kHandOverThreshold) {
    // The whole readable part of a large buffer: hand over the storage itself
    // rather than copying it; small parts are cheaper to copy than to reallocate.
    out = std::move(*this);
    return out;
  }
  out.append(std::span(data(), n));
  advance(n);
  return out;
}

void ByteBuffer::assign(std::span<const uint8_t> bytes) {
  clear();
  append(bytes);
}

bool ByteBuffer::operator==(const ByteBuffer& other) const {
  return size() == other.size() && (size() == 0 || std::memcmp(data(), other.data(), size()) == 0);
}

}  // namespace zev_common
