// Replaces the global operator new and delete by ones that count the usable
// size of every block, so that the peak is what the allocator really handed out.
#include "test_support/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each form of operator new ends in allocate and counted, which add the block to in_use and raise
// peak; each form of delete ends in release, which takes the same size off again. The two counters
// are shared by all threads and use relaxed order, since they guard no other data.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

void* counted(void* block) {
  if (!block) return nullptr;
  const std::size_t size = malloc_usable_size(block);
  // fetch_add returns the total before this block, so size is added again to get the total that
  // includes it.
  const std::size_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen. With now 300 and seen 200, if another thread has just stored
  // 350, seen becomes 350 and the loop ends with the higher peak kept.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return block;
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
  // malloc(0) may return null, which allocate_or_throw would take for exhausted memory.
  if (size == 0) size = 1;
  void* block = nullptr;
  // malloc already meets smaller alignments, and the default 0 goes there too.
  if (alignment > alignof(std::max_align_t)) {
    if (::posix_memalign(&block, alignment, size) != 0) block = nullptr;
  } else {
    block = std::malloc(size);
  }
  return counted(block);
}

void release(void* block) noexcept {
  if (!block) return;
  // The size must be read before free, while the block is still valid.
  in_use.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment = 0) {
  void* block = allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace test_support {

std::size_t heap_in_use() { return in_use.load(std::memory_order_relaxed); }
std::size_t heap_peak() { return peak.load(std::memory_order_relaxed); }
void reset_heap_peak() { peak.store(in_use.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace test_support

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
// The nothrow forms skip allocate_or_throw, so a failure reaches the caller as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
// The size passed in is ignored: it can be less than the usable size that was counted.
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
// free takes blocks from posix_memalign and malloc alike, so the alignment is not needed.
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
