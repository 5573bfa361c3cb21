/*
 * Implements a buffer whose readable bytes lie between head_ and tail_ in a region of a
 * reference-counted block. Appends go through prepare, which finds room by taking back the whole
 * block, sliding the bytes to the front or allocating, tried in that order. split_to either copies
 * a part or hands over the front of the region. Pointers from data or prepare go stale once a
 * later reserve moves the bytes.
 */
#include "zev_common/byte_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace zev_common {

ByteBuffer::ByteBuffer(std::span<const uint8_t> bytes) { append(bytes); }

ByteBuffer::ByteBuffer(std::string_view text) { append(text); }

// Takes only the readable bytes, into storage of its own, so a copy does not share a block with
// its source.
ByteBuffer::ByteBuffer(const ByteBuffer& other) { append(other.span()); }

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) assign(other.span());
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : block_(std::move(other.block_)),
      base_(std::exchange(other.base_, nullptr)),
      block_capacity_(std::exchange(other.block_capacity_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      head_(std::exchange(other.head_, 0)),
      tail_(std::exchange(other.tail_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    block_ = std::move(other.block_);
    base_ = std::exchange(other.base_, nullptr);
    block_capacity_ = std::exchange(other.block_capacity_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    head_ = std::exchange(other.head_, 0);
    tail_ = std::exchange(other.tail_, 0);
  }
  return *this;
}

// With capacity 100, 60 readable bytes and 50 more wanted, the need is 110: the new block gets 200
// bytes, or 110 when exact.
void ByteBuffer::grow_to(size_t needed_capacity, bool exact) {
  size_t new_capacity = exact ? needed_capacity : std::max(needed_capacity, capacity_ * 2);
  new_capacity = std::max<size_t>(new_capacity, 64);
  // Uninitialised storage: the bytes are always written before being read.
  std::shared_ptr<uint8_t[]> fresh = std::make_shared_for_overwrite<uint8_t[]>(new_capacity);
  if (size() > 0) std::memcpy(fresh.get(), data(), size());
  // size() depends on both positions, so tail_ must be set before head_ is zeroed.
  tail_ = size();
  head_ = 0;
  block_ = std::move(fresh);
  base_ = block_.get();
  block_capacity_ = new_capacity;
  capacity_ = new_capacity;
}

void ByteBuffer::release_storage() {
  if (!empty()) return;
  block_.reset();
  base_ = nullptr;
  block_capacity_ = capacity_ = head_ = tail_ = 0;
}

void ByteBuffer::reserve(size_t additional) { reserve(additional, false); }

void ByteBuffer::reserve_exact(size_t additional) { reserve(additional, true); }

void ByteBuffer::reserve(size_t additional, bool exact) {
  if (free_capacity() >= additional) return;
  if (capacity_ < block_capacity_ && block_.use_count() == 1) {
    // Every part split off this allocation is gone: all of it is this
    // buffer's again, which saves allocating (and faulting in) a new one.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The old and new places can overlap, hence memmove, and data() must be read before base_ and
    // head_ change.
    const size_t readable = size();
    std::memmove(block_.get(), data(), readable);
    base_ = block_.get();
    capacity_ = block_capacity_;
    head_ = 0;
    tail_ = readable;
    if (free_capacity() >= additional) return;
  }
  // With capacity 100, head_ 70 and tail_ 90, a request for 50 finds only 10 free at the end, but
  // fits once the 20 readable bytes are moved.
  if (head_ > 0 && capacity_ - size() >= additional) {
    std::memmove(base_, data(), size());
    tail_ = size();
    head_ = 0;
    return;
  }
  grow_to(size() + additional, exact);
}

void ByteBuffer::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  // `bytes` must not point into this buffer, since prepare may move or free the storage behind it.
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
  return base_ + tail_;
}

void ByteBuffer::advance(size_t n) {
  head_ += std::min(n, size());
  // An emptied buffer starts over at the front, which makes its whole region free without moving
  // anything.
  if (head_ == tail_) head_ = tail_ = 0;
}

ByteBuffer ByteBuffer::split_to(size_t n) {
  n = std::min(n, size());
  ByteBuffer out;
  // Sharing pins the whole allocation for as long as the part lives, so only
  // parts that are a fair share of it are worth it; small ones are copied.
  if (n >= kShareThreshold && n >= block_capacity_ / 64) {
    out.block_ = block_;
    out.base_ = data();
    out.block_capacity_ = block_capacity_;
    // The part gets no free capacity, so appending to it cannot run into the bytes that stay with
    // this buffer.
    out.capacity_ = n;
    out.tail_ = n;
    // The part's region ends where this buffer's region now begins.
    base_ += head_ + n;
    // With head_ 10, n 5000, capacity_ 8192 and tail_ 6000, a region of 3182 bytes with 990
    // readable remains. block_capacity_ stays, which lets reserve see that there is more to take
    // back.
    capacity_ -= head_ + n;
    tail_ -= head_ + n;
    head_ = 0;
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
