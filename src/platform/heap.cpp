// Heap allocation on the C library's malloc. A zero-byte request still returns a real block, so
// callers that allocate 0 bytes get a pointer they can free.
#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_HEAP_ASAN 1
#endif
#ifdef KORVANE_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HEAP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {
struct HeldBlock {
  void* block;
  size_t size;
  void (*release)(void*);
};
// Only the thread that holds keeps blocks, and only it releases them.
thread_local int tHoldDepth = 0;
thread_local std::vector<HeldBlock>* tHeld = nullptr;

void FreeNow(void* block) {
  OsFillFreedBlock(block, malloc_usable_size(block));
  std::free(block);
}

// The serials handed out: a slot per block that was asked for one, found by address when a block
// is freed or asked again, and read by index when a reference is checked. A serial is the slot's
// number (plus one) above the slot's generation, which a free moves on; a freed slot is given to
// the next block asked. The game's thread alone asks, checks and forgets, so nothing is locked:
// the index is asked for every reference a frame sets. Empty until a holder asks for one.
std::atomic<size_t> gSerialCount{0};
thread_local bool tSerialThread = false;
std::vector<OsBlockSerialSlot>& Slots() {
  static auto* slots = new std::vector<OsBlockSerialSlot>();
  return *slots;
}
std::vector<uint32_t>& FreeSlots() {
  static auto* free = new std::vector<uint32_t>();
  return *free;
}

// The slot of each block by its address: open addressing, linear probing, at most half full, a
// removal shifting the entries after it back, so a lookup costs a multiply and a probe or two.
struct SlotIndex {
  std::vector<const void*> keys;
  std::vector<uint32_t> slots;
  size_t count = 0;

  size_t Home(const void* key) const {
    return (static_cast<size_t>(reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull) >> shift;
  }
  size_t Mask() const { return keys.size() - 1; }
  // The position of `key`, or of the empty place where it would go.
  size_t Find(const void* key) const {
    size_t at = Home(key);
    while (keys[at] != nullptr && keys[at] != key) at = (at + 1) & Mask();
    return at;
  }
  void Grow() {
    std::vector<const void*> oldKeys;
    std::vector<uint32_t> oldSlots;
    oldKeys.swap(keys);
    oldSlots.swap(slots);
    const size_t size = oldKeys.empty() ? 1024 : oldKeys.size() * 2;
    keys.assign(size, nullptr);
    slots.assign(size, 0);
    shift = 64;
    for (size_t n = size; n > 1; n >>= 1) --shift;
    for (size_t i = 0; i < oldKeys.size(); ++i) {
      if (!oldKeys[i]) continue;
      const size_t at = Find(oldKeys[i]);
      keys[at] = oldKeys[i];
      slots[at] = oldSlots[i];
    }
  }
  // The slot of `key`, adding it with `fresh()`'s slot when it is not there.
  template <class Fresh>
  uint32_t FindOrAdd(const void* key, Fresh fresh) {
    if ((count + 1) * 2 > keys.size()) Grow();
    const size_t at = Find(key);
    if (keys[at] == key) return slots[at];
    keys[at] = key;
    slots[at] = fresh();
    ++count;
    return slots[at];
  }
  bool Remove(const void* key, uint32_t* slot) {
    if (count == 0) return false;
    size_t at = Find(key);
    if (keys[at] != key) return false;
    *slot = slots[at];
    keys[at] = nullptr;
    --count;
    // Entries further on that would no longer be reached past the hole move back into it.
    for (size_t next = (at + 1) & Mask(); keys[next] != nullptr; next = (next + 1) & Mask()) {
      const size_t home = Home(keys[next]);
      const bool reachable = at <= next ? (home > at && home <= next) : (home > at || home <= next);
      if (reachable) continue;
      keys[at] = keys[next];
      slots[at] = slots[next];
      keys[next] = nullptr;
      at = next;
    }
    return true;
  }

  unsigned shift = 64;
};
SlotIndex& SlotOf() {
  static auto* index = new SlotIndex();
  return *index;
}

int gFailHeapRequests = 0;
int gGrantHeapRequests = 0;  // granted before the failures begin

bool TakeInjectedFailure() {
  if (gFailHeapRequests > 0 && gGrantHeapRequests > 0) {
    --gGrantHeapRequests;
    return false;
  }
  if (gFailHeapRequests > 0) {
    --gFailHeapRequests;
    return true;
  }
  return false;
}
}  // namespace

void* OsHeapAlloc(size_t size) {
  if (TakeInjectedFailure()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* OsHeapRealloc(void* block, size_t size) {
  if (TakeInjectedFailure()) return nullptr;
  if (tHoldDepth > 0 && block) {
    // A move would free the old block at once: it is kept like any other freed block.
    void* moved = std::malloc(size ? size : 1);
    if (!moved) return nullptr;
    const size_t old = malloc_usable_size(block);
    std::memcpy(moved, block, old < size ? old : size);
    OsBlockForgetSerial(block);
    OsHoldFree(block, old, FreeNow);
    return moved;
  }
  // A resize may move the block, and the old one is then gone: references to it stop answering
  // either way (records that references name are never resized).
  OsBlockForgetSerial(block);
  return std::realloc(block, size ? size : 1);
}

void* OsHeapAllocZeroed(size_t size) {
  if (TakeInjectedFailure()) return nullptr;
  void* block = std::calloc(1, size ? size : 1);
  // Only the whole 2 MiB pages inside the block: the advice must not reach a neighbour's memory.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (block && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  return block;
}

void OsHeapFree(void* block) {
  OsBlockForgetSerial(block);
  if (block && tHoldDepth > 0 && OsHoldFree(block, malloc_usable_size(block), FreeNow)) return;
  if (block) FreeNow(block);
}

bool OsJunkFreedBlocks() {
  static const bool junk = [] {
    const char* value = std::getenv("KORVANE_JUNK_FREES");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return junk;
}

void OsFillFreedBlock(void* block, size_t size) {
  if (block && OsJunkFreedBlocks()) std::memset(block, kOsFreedBlockJunk, size);
}

void OsHoldFreesBegin() { ++tHoldDepth; }
void OsHoldFreesEnd() {
  if (tHoldDepth > 0) --tHoldDepth;
}
int OsHoldFreesSuspend() {
  const int depth = tHoldDepth;
  tHoldDepth = 0;
  return depth;
}
void OsHoldFreesResume(int depth) { tHoldDepth = depth; }
bool OsFreesHeld() { return tHoldDepth > 0; }

bool OsHoldFree(void* block, size_t size, void (*release)(void*)) {
  if (!block || tHoldDepth <= 0) return false;
  if (!tHeld) tHeld = new std::vector<HeldBlock>();
  tHeld->push_back({block, size, release});
  HEAP_POISON(block, size);
  return true;
}

size_t OsReleaseHeldFrees() {
  if (tHoldDepth > 0 || !tHeld) return 0;
  // A release may free more (nothing holds now): those go at once.
  std::vector<HeldBlock> held;
  held.swap(*tHeld);
  for (const HeldBlock& h : held) {
    HEAP_UNPOISON(h.block, h.size);
    h.release(h.block);
  }
  return held.size();
}

size_t OsHeldFreeCount() { return tHeld ? tHeld->size() : 0; }

OsBlockSerialTable gOsBlockSerials = {nullptr, 0};

uint64_t OsBlockSerial(const void* block) {
  if (!block) return 0;
  tSerialThread = true;
  std::vector<OsBlockSerialSlot>& slots = Slots();
  const uint32_t slot = SlotOf().FindOrAdd(block, [&] {
    uint32_t fresh;
    if (!FreeSlots().empty()) {
      fresh = FreeSlots().back();
      FreeSlots().pop_back();
    } else {
      fresh = static_cast<uint32_t>(slots.size());
      slots.push_back({nullptr, 1});
      gOsBlockSerials = {slots.data(), slots.size()};
    }
    slots[fresh].block = block;
    return fresh;
  });
  gSerialCount.store(SlotOf().count, std::memory_order_relaxed);
  return (uint64_t{slot} + 1) << 32 | slots[slot].generation;
}

void OsBlockForgetSerial(const void* block) {
  // Blocks that were asked for a serial are the game thread's, and only it frees them.
  if (!block || !tSerialThread || gSerialCount.load(std::memory_order_relaxed) == 0) return;
  uint32_t slot;
  if (!SlotOf().Remove(block, &slot)) return;
  OsBlockSerialSlot& s = Slots()[slot];
  s.block = nullptr;
  // Generation 0 is never handed out, so a zeroed reference never matches.
  if (++s.generation == 0) s.generation = 1;
  FreeSlots().push_back(slot);
  gSerialCount.store(SlotOf().count, std::memory_order_relaxed);
}

size_t OsBlockSerialCount() { return gSerialCount.load(std::memory_order_relaxed); }

size_t OsHeapBlockSize(void* block) { return block ? malloc_usable_size(block) : 0; }

void OsFailNextHeapRequests(int count) { OsFailHeapRequestsAfter(0, count); }
void OsFailHeapRequestsAfter(int granted, int count) {
  gGrantHeapRequests = granted;
  gFailHeapRequests = count;
}
int OsPendingHeapFailures() { return gFailHeapRequests; }
bool OsHeapRequestRefused() { return TakeInjectedFailure(); }
