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
  // The block's size is only asked when it is to be filled: the ordinary free asks nothing more.
  if (OsJunkFreedBlocks()) OsFillFreedBlock(block, malloc_usable_size(block));
  std::free(block);
}

// The serials handed out: a slot per block that was asked for one, found by address when a block
// is freed or asked again, and read by index when a reference is checked. A serial is the slot's
// number (from 1) above the slot's generation, which a free moves on; a freed slot is given to
// the next block asked. The game's thread alone asks, checks and forgets, so nothing is locked:
// the index is asked for every reference a frame sets. Empty until a holder asks for one. Plain
// arrays that are never given back: frees during the process's own teardown still find them.
std::atomic<size_t> gSerialCount{0};
thread_local bool tSerialThread = false;
OsBlockSerialSlot* gSlots = nullptr;  // the reserved table, once a serial was asked for
size_t gSlotCount = 1;                 // slot 0 is never handed out
uint32_t* gFreeSlots = nullptr;
size_t gFreeSlotCount = 0, gFreeSlotCapacity = 0;
size_t gRetiredSlotCount = 0;

template <class T>
void GrowArray(T** items, size_t* capacity) {
  const size_t grown = *capacity ? *capacity * 2 : 1024;
  auto* moved = static_cast<T*>(std::realloc(*items, grown * sizeof(T)));
  if (!moved) std::abort();
  *items = moved;
  *capacity = grown;
}

// The slot of each block by its address: open addressing, linear probing, at most a quarter full, a
// removal shifting the entries after it back, so a lookup costs a multiply and a probe or two.
// The common cases read one entry: a block asked again is at its home (inline, in the header),
// and a block that never had a serial usually finds its home empty when it is freed.
struct SlotIndex {
  size_t count = 0;

  static OsBlockSerialIndex& Table() { return gOsBlockSerialIndex; }
  static OsBlockSerialIndexEntry* Entries() { return const_cast<OsBlockSerialIndexEntry*>(Table().entries); }
  static size_t Home(const void* key) { return OsBlockSerialHome(key, Table().shift); }
  static size_t Mask() { return Table().mask; }
  // The position of `key`, or of the empty place where it would go.
  static size_t Find(const void* key) {
    const OsBlockSerialIndexEntry* entries = Entries();
    size_t at = Home(key);
    while (entries[at].block != nullptr && entries[at].block != key) at = (at + 1) & Mask();
    return at;
  }
  void Grow() {
    const OsBlockSerialIndexEntry* old = Entries();
    const size_t oldSize = old ? Mask() + 1 : 0;
    const size_t size = oldSize ? oldSize * 2 : 1024;
    auto* entries = static_cast<OsBlockSerialIndexEntry*>(std::calloc(size, sizeof(OsBlockSerialIndexEntry)));
    if (!entries) std::abort();
    unsigned shift = 64;
    for (size_t n = size; n > 1; n >>= 1) --shift;
    Table() = {entries, size - 1, shift};
    for (size_t i = 0; i < oldSize; ++i) {
      if (!old[i].block) continue;
      entries[Find(old[i].block)] = old[i];
    }
    std::free(const_cast<OsBlockSerialIndexEntry*>(old));
  }
  // The slot of `key`, adding it with `fresh()`'s slot when it is not there.
  template <class Fresh>
  uint32_t FindOrAdd(const void* key, Fresh fresh) {
    if ((count + 1) * 4 > (Entries() ? Mask() + 1 : 0)) Grow();
    OsBlockSerialIndexEntry& e = Entries()[Find(key)];
    if (e.block == key) return e.slot;
    e.slot = fresh();
    e.block = key;
    ++count;
    return e.slot;
  }
  bool Remove(const void* key, uint32_t* slot) {
    if (count == 0) return false;
    OsBlockSerialIndexEntry* entries = Entries();
    size_t at = Home(key);
    if (entries[at].block == nullptr) return false;  // the usual answer for a block never asked
    while (entries[at].block != nullptr && entries[at].block != key) at = (at + 1) & Mask();
    if (entries[at].block != key) return false;
    *slot = entries[at].slot;
    entries[at].block = nullptr;
    --count;
    // Entries further on that would no longer be reached past the hole move back into it.
    for (size_t next = (at + 1) & Mask(); entries[next].block != nullptr; next = (next + 1) & Mask()) {
      const size_t home = Home(entries[next].block);
      const bool reachable = at <= next ? (home > at && home <= next) : (home > at || home <= next);
      if (reachable) continue;
      entries[at] = entries[next];
      entries[next].block = nullptr;
      at = next;
    }
    return true;
  }
};
SlotIndex gSlotIndex;

// The whole table at once, as address space only: the system hands out a page of it when a slot
// there is first written, and untouched pages read as zero (no block, generation 0).
void ReserveSlots() {
  void* table = mmap(nullptr, kOsBlockSerialSlotLimit * sizeof(OsBlockSerialSlot), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (table == MAP_FAILED) std::abort();
  gSlots = static_cast<OsBlockSerialSlot*>(table);
  gOsBlockSerialSlots = gSlots;
}

void ForgetSerialOf(const void* block);
// Every free asks: the answer for a block that never had a serial is mostly an empty home, read
// here before any call.
inline void ForgetSerial(const void* block) {
  if (!block || !tSerialThread) return;
  const OsBlockSerialIndexEntry* entries = gOsBlockSerialIndex.entries;
  if (entries && entries[OsBlockSerialHome(block, gOsBlockSerialIndex.shift)].block != nullptr) ForgetSerialOf(block);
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
    ForgetSerial(block);
    OsHoldFree(block, old, FreeNow);
    return moved;
  }
  // A resize may move the block, and the old one is then gone: references to it stop answering
  // either way (records that references name are never resized).
  ForgetSerial(block);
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
  ForgetSerial(block);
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
    // Code that still held the record may have asked the block's serial after its free: the
    // real free is where the block is gone for good, so that serial goes here, before the heap
    // can hand the address to a new record that would answer it.
    ForgetSerial(h.block);
    h.release(h.block);
  }
  return held.size();
}

size_t OsHeldFreeCount() { return tHeld ? tHeld->size() : 0; }

// Until the table is reserved, the only serial there can be is 0, which reads this empty slot.
constexpr OsBlockSerialSlot kNoSerialSlot = {nullptr, 0};
const OsBlockSerialSlot* gOsBlockSerialSlots = &kNoSerialSlot;
OsBlockSerialIndex gOsBlockSerialIndex = {nullptr, 0, 64};

uint64_t OsBlockSerialAsk(const void* block) {
  if (!block) return 0;
  tSerialThread = true;
  const uint32_t slot = gSlotIndex.FindOrAdd(block, [&] {
    uint32_t fresh;
    if (gFreeSlotCount > 0) {
      fresh = gFreeSlots[--gFreeSlotCount];
    } else {
      if (!gSlots) ReserveSlots();
      // As many live serials as slots: the table cannot grow, like a heap that is out of memory.
      if (gSlotCount == kOsBlockSerialSlotLimit) std::abort();
      fresh = static_cast<uint32_t>(gSlotCount++);
      gSlots[fresh] = {nullptr, 1};
    }
    gSlots[fresh].block = block;
    return fresh;
  });
  gSerialCount.store(gSlotIndex.count, std::memory_order_relaxed);
  return uint64_t{slot} << 32 | gSlots[slot].generation;
}

void OsBlockForgetSerial(const void* block) { ForgetSerial(block); }

namespace {
void ForgetSerialOf(const void* block) {
  // Blocks that were asked for a serial are the game thread's, and only it frees them.
  if (!block || !tSerialThread || gSerialCount.load(std::memory_order_relaxed) == 0) return;
  uint32_t slot;
  if (!gSlotIndex.Remove(block, &slot)) return;
  OsBlockSerialSlot& s = gSlots[slot];
  s.block = nullptr;
  // A slot whose generations are spent is retired: it never names a block again, so no reference
  // kept from its first generation can match a block handed a wrapped one. Generation 0 is never
  // handed out, so a zeroed reference never matches.
  if (s.generation == kOsBlockSerialLastGeneration) {
    ++gRetiredSlotCount;
  } else {
    ++s.generation;
    if (gFreeSlotCount == gFreeSlotCapacity) GrowArray(&gFreeSlots, &gFreeSlotCapacity);
    gFreeSlots[gFreeSlotCount++] = slot;
  }
  gSerialCount.store(gSlotIndex.count, std::memory_order_relaxed);
}
}  // namespace

size_t OsBlockSerialCount() { return gSerialCount.load(std::memory_order_relaxed); }

size_t OsRetiredSerialSlotCount() { return gRetiredSlotCount; }

bool OsAgeFreeSerialSlot(uint64_t serial, uint32_t generation) {
  const uint64_t slot = serial >> 32;
  if (!gSlots || slot == 0 || slot >= gSlotCount || generation == 0) return false;
  OsBlockSerialSlot& s = gSlots[slot];
  // Only a slot on the free list, waiting for its next block; not one retired.
  if (s.block != nullptr || s.generation == static_cast<uint32_t>(serial)) return false;
  bool listed = false;
  for (size_t k = 0; k < gFreeSlotCount && !listed; ++k) listed = gFreeSlots[k] == slot;
  if (!listed) return false;
  s.generation = generation;
  return true;
}

size_t OsHeapBlockSize(void* block) { return block ? malloc_usable_size(block) : 0; }

void OsFailNextHeapRequests(int count) { OsFailHeapRequestsAfter(0, count); }
void OsFailHeapRequestsAfter(int granted, int count) {
  gGrantHeapRequests = granted;
  gFailHeapRequests = count;
}
int OsPendingHeapFailures() { return gFailHeapRequests; }
bool OsHeapRequestRefused() { return TakeInjectedFailure(); }
