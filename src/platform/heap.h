// The process heap behind the memory manager, with the one thing the manager needs beyond
// malloc: the real size of a block. Tests can make the next allocations fail.
#pragma once

#include <cstddef>
#include <cstdint>

void* OsHeapAlloc(size_t size);
void* OsHeapRealloc(void* block, size_t size);
void OsHeapFree(void* block);
// A zero-filled block, freed by OsHeapFree. One of several megabytes that will be read in
// scattered order (a large table's index) is advised for huge pages, so each read misses no
// address translation; the fill costs nothing where the system hands out fresh zeroed pages.
void* OsHeapAllocZeroed(size_t size);
size_t OsHeapBlockSize(void* block);

// Held frees. While a hold is on (on this thread), every block freed through OsHeapFree,
// OsHeapRealloc (the old block of a move), OsRecordBlockFree and OsHugeBlockFree is kept, not
// given back, until OsReleaseHeldFrees: code that still holds a pointer to a record freed meanwhile
// reads the record as it was, and no new record can be handed the same block. Under the address
// sanitizer a kept block is poisoned, so such a read is still reported. The script engine holds
// the frees of the natives a script event calls, and releases them when the outermost event
// returns. Holds nest; other threads free at once.
void OsHoldFreesBegin();
void OsHoldFreesEnd();
// The hold depth, set aside for a stretch that must free at once (a nested script call's own
// work), and put back.
int OsHoldFreesSuspend();
void OsHoldFreesResume(int depth);
bool OsFreesHeld();
// Frees every kept block (only with no hold on); the count of blocks freed.
size_t OsReleaseHeldFrees();
size_t OsHeldFreeCount();
// For the other allocators: keeps `block` with the function that frees it, when a hold is on.
bool OsHoldFree(void* block, size_t size, void (*release)(void*));

// Block serials: what a checked reference to a record is made of. A block (of the heap, a record
// block or a huge block) asked for its serial gets one that no other block ever gets, and keeps it
// until it is freed (or resized); a block made later at the same address gets a new
// one when asked. So a holder that keeps (address, serial) can tell, with no one telling it,
// whether the record it named is still there: the serial is forgotten at the free itself, also
// under a hold. Only the thread that runs the game asks, checks and frees such blocks; a free on
// another thread leaves the serials alone.
inline uint64_t OsBlockSerial(const void* block);  // below
size_t OsBlockSerialCount();
// A slot's generation moves on at each free of its block and never wraps: a slot whose last
// generation was freed is retired for good, and the next block asked gets another slot.
constexpr uint32_t kOsBlockSerialLastGeneration = UINT32_MAX;
size_t OsRetiredSerialSlotCount();
// Test seam: the free slot that `serial` named (its block freed, the slot not yet handed out
// again) takes `generation` as if that many frees had passed, so a test reaches the last
// generations without four billion frees. False when the slot is no such slot.
bool OsAgeFreeSerialSlot(uint64_t serial, uint32_t generation);
// The free of `block` (the allocators call this; a pool that hands a block to a new record
// without freeing it calls it too).
void OsBlockForgetSerial(const void* block);

// The check itself, inline: a reference is checked wherever a holder reads it, frames long. A
// serial is its slot's index above the slot's generation. The table's whole range is reserved the
// first time a serial is handed out (its pages appear only as slots are used), so every index a
// serial can name is readable and the check needs no bounds test. Slot 0 is never handed out and
// has neither block nor generation: serial 0 (a reference never set) reads it and answers null.
struct OsBlockSerialSlot {
  const void* block;
  uint32_t generation;
};
constexpr uint64_t kOsBlockSerialSlotLimit = uint64_t{1} << 24;
extern const OsBlockSerialSlot* gOsBlockSerialSlots;
// The block a serial was handed to, while it is still there; null after its free (and for 0).
inline const void* OsBlockOfSerial(uint64_t serial) {
  const OsBlockSerialSlot& s = gOsBlockSerialSlots[(serial >> 32) & (kOsBlockSerialSlotLimit - 1)];
  return s.generation == static_cast<uint32_t>(serial) ? s.block : nullptr;
}
inline bool OsBlockHasSerial(const void* block, uint64_t serial) {
  return block != nullptr && OsBlockOfSerial(serial) == block;
}

// The serial of a block, asked where a holder is set (some every frame): a block asked before is
// found at its home in the index by address, inline; anything else (a new block, a block further
// along a probe, the index still empty) goes to OsBlockSerialAsk.
struct OsBlockSerialIndexEntry {
  const void* block;
  uint32_t slot;
};
struct OsBlockSerialIndex {
  const OsBlockSerialIndexEntry* entries;  // mask + 1 of them, a power of two
  size_t mask;
  unsigned shift;  // 64 less the power
};
extern OsBlockSerialIndex gOsBlockSerialIndex;
inline size_t OsBlockSerialHome(const void* block, unsigned shift) {
  return (static_cast<size_t>(reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull) >> shift;
}
uint64_t OsBlockSerialAsk(const void* block);
inline uint64_t OsBlockSerial(const void* block) {
  const OsBlockSerialIndex& index = gOsBlockSerialIndex;
  if (block && index.entries) {
    const OsBlockSerialIndexEntry& e = index.entries[OsBlockSerialHome(block, index.shift)];
    if (e.block == block) return uint64_t{e.slot} << 32 | gOsBlockSerialSlots[e.slot].generation;
  }
  return OsBlockSerialAsk(block);
}

// With KORVANE_JUNK_FREES set (not "0"), every block the heap, the record blocks and the huge
// blocks give back is first filled with junk, so a reader of a freed record reads nonsense at
// once, also in a build without the address sanitizer and in the pools it cannot see.
constexpr unsigned char kOsFreedBlockJunk = 0xDB;
bool OsJunkFreedBlocks();
void OsFillFreedBlock(void* block, size_t size);

// Test seam: the next `count` heap allocations and resizes fail.
void OsFailNextHeapRequests(int count);
// The same after `granted` more requests succeed: reaches a request that follows others.
void OsFailHeapRequestsAfter(int granted, int count);
int OsPendingHeapFailures();
// True, taking one of those failures, when the next request is to fail: for allocators beside
// the heap that must fail alike.
bool OsHeapRequestRefused();
