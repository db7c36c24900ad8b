// Fixed-size blocks from 2 MiB-aligned regions advised for huge pages (MADV_HUGEPAGE), for owners
// of many megabytes read in scattered order. Each region keeps its bookkeeping in its first block
// slot, so a block finds its region by rounding its address down; the set of region bases tells
// a region's block from one the ordinary heap gave when no region could be mapped. Free blocks
// are poisoned for the address sanitizer, as the heap's own would be.
#include "platform/huge_blocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_HUGE_BLOCKS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_HUGE_BLOCKS_ASAN 1
#endif
#ifdef KORVANE_HUGE_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
// The leak checker reads the heap and not other mappings: blocks here point at heap records (a
// table entry's text, the next kept chunk), which must not look lost.
#define WATCH_REGION(address, size) __lsan_register_root_region(address, size)
#define UNWATCH_REGION(address, size) __lsan_unregister_root_region(address, size)
#else
#define POISON(address, size) ((void)(address), (void)(size))
#define UNPOISON(address, size) ((void)(address), (void)(size))
#define WATCH_REGION(address, size) ((void)(address), (void)(size))
#define UNWATCH_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace {
constexpr size_t kRegionBytes = size_t{2} << 20;
constexpr size_t kBlockAlign = 16;
// The script tables' chunk sizes and the universe's record and extension sizes, with room.
constexpr int kSizeClasses = 32;

struct Region {
  Region* prev;  // neighbours in its size's list of regions with a free block
  Region* next;
  void* freeBlocks;  // blocks given back, linked through their first word
  size_t blockSize;
  uint32_t carved;  // slots handed out at least once, this header's slot 0 included
  uint32_t slots;
  uint32_t inUse;
  bool listed;
};

struct SizeClass {
  size_t blockSize;
  Region* withRoom;
  Region* keptEmpty;  // one empty region spared the unmapping, for the next request
};

std::mutex gLock;
SizeClass gClasses[kSizeClasses];
int gClassCount = 0;
std::atomic<size_t> gBytesInUse{0};  // read without the lock: a heap watcher may ask from inside malloc

std::unordered_set<uintptr_t>& RegionBases() {
  static std::unordered_set<uintptr_t> bases;
  return bases;
}

void Unlist(SizeClass& size, Region* region) {
  if (!region->listed) return;
  (region->prev ? region->prev->next : size.withRoom) = region->next;
  if (region->next) region->next->prev = region->prev;
  region->listed = false;
}

void List(SizeClass& size, Region* region) {
  if (region->listed) return;
  region->prev = nullptr;
  region->next = size.withRoom;
  if (size.withRoom) size.withRoom->prev = region;
  size.withRoom = region;
  region->listed = true;
}

// Every block slot free again and poisoned; the header stays readable.
void Reset(Region* region) {
  region->freeBlocks = nullptr;
  region->carved = 1;
  region->inUse = 0;
  char* base = reinterpret_cast<char*>(region);
  POISON(base + region->blockSize, kRegionBytes - region->blockSize);
}

Region* MapRegion(size_t blockSize) {
  // Twice the size, so an aligned region lies inside; the rest goes back at once.
  void* mapped = mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t base = (start + kRegionBytes - 1) & ~(kRegionBytes - 1);
  if (base > start) munmap(mapped, base - start);
  if (const uintptr_t end = start + 2 * kRegionBytes; end > base + kRegionBytes)
    munmap(reinterpret_cast<void*>(base + kRegionBytes), end - base - kRegionBytes);
  void* region = reinterpret_cast<void*>(base);
  // Advice only: without it (or with huge pages off) the region is ordinary memory.
  madvise(region, kRegionBytes, MADV_HUGEPAGE);
  RegionBases().insert(base);
  WATCH_REGION(region, kRegionBytes);
  Region* header = static_cast<Region*>(region);
  header->prev = header->next = nullptr;
  header->listed = false;
  header->blockSize = blockSize;
  header->slots = uint32_t(kRegionBytes / blockSize);
  Reset(header);
  return header;
}

void UnmapRegion(Region* region) {
  RegionBases().erase(reinterpret_cast<uintptr_t>(region));
  UNWATCH_REGION(region, kRegionBytes);
  UNPOISON(region, kRegionBytes);
  munmap(region, kRegionBytes);
}

SizeClass* ClassOf(size_t blockSize) {
  for (int k = 0; k < gClassCount; ++k)
    if (gClasses[k].blockSize == blockSize) return &gClasses[k];
  if (gClassCount == kSizeClasses) return nullptr;
  gClasses[gClassCount] = SizeClass{blockSize, nullptr, nullptr};
  return &gClasses[gClassCount++];
}
}  // namespace

void* OsHugeBlockAlloc(size_t blockSize) {
  if (OsHeapRequestRefused()) return nullptr;
  const size_t size = (blockSize + kBlockAlign - 1) & ~(kBlockAlign - 1);
  // A block too small to hold a region's header, or too large to share a region, is the heap's.
  if (size < sizeof(Region) || size > kOsHugeBlockMaxSize) return std::malloc(blockSize ? blockSize : 1);
  std::lock_guard<std::mutex> hold(gLock);
  SizeClass* sizeClass = ClassOf(size);
  if (!sizeClass) return std::malloc(blockSize);
  Region* region = sizeClass->withRoom;
  if (!region) {
    region = sizeClass->keptEmpty;
    sizeClass->keptEmpty = nullptr;
    if (!region) region = MapRegion(size);
    if (!region) return std::malloc(blockSize);
    List(*sizeClass, region);
  }
  char* block;
  if (region->freeBlocks) {
    block = static_cast<char*>(region->freeBlocks);
    UNPOISON(block, size);
    region->freeBlocks = *reinterpret_cast<void**>(block);
  } else {
    block = reinterpret_cast<char*>(region) + size_t{region->carved++} * size;
    UNPOISON(block, size);
  }
  region->inUse++;
  if (!region->freeBlocks && region->carved == region->slots) Unlist(*sizeClass, region);
  gBytesInUse += size;
  return block;
}

void OsHugeBlockFree(void* block) {
  if (!block) return;
  OsBlockForgetSerial(block);
  if (OsFreesHeld()) {
    // Kept until the hold ends; a live block's region keeps its block size.
    const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~(kRegionBytes - 1);
    bool inRegion;
    {
      std::lock_guard<std::mutex> hold(gLock);
      inRegion = RegionBases().count(base) != 0;
    }
    if (!inRegion) {
      OsHeapFree(block);
      return;
    }
    if (OsHoldFree(block, reinterpret_cast<Region*>(base)->blockSize, OsHugeBlockFree)) return;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~(kRegionBytes - 1);
  std::lock_guard<std::mutex> hold(gLock);
  if (!RegionBases().count(base)) {
    OsFillFreedBlock(block, malloc_usable_size(block));
    std::free(block);
    return;
  }
  Region* region = reinterpret_cast<Region*>(base);
  SizeClass* sizeClass = ClassOf(region->blockSize);
  OsFillFreedBlock(block, region->blockSize);
  *static_cast<void**>(block) = region->freeBlocks;
  region->freeBlocks = block;
  POISON(block, region->blockSize);
  region->inUse--;
  gBytesInUse -= region->blockSize;
  if (region->inUse > 0) {
    List(*sizeClass, region);
    return;
  }
  Unlist(*sizeClass, region);
  if (!sizeClass->keptEmpty) {
    Reset(region);
    sizeClass->keptEmpty = region;
  } else {
    UnmapRegion(region);
  }
}

size_t OsHugeBlockBytesInUse() { return gBytesInUse.load(std::memory_order_relaxed); }

void* OsRecordBlockAlloc(size_t size) {
#ifdef KORVANE_HUGE_BLOCKS_ASAN
  void* block = OsHeapAlloc(size);
#else
  void* block = OsHugeBlockAlloc(size);
#endif
  if (block) std::memset(block, 0, size);
  return block;
}

void OsRecordBlockFree(void* block) {
#ifdef KORVANE_HUGE_BLOCKS_ASAN
  OsHeapFree(block);
#else
  OsHugeBlockFree(block);
#endif
}

bool OsRecordBlocksSideBySide() {
#ifdef KORVANE_HUGE_BLOCKS_ASAN
  return false;
#else
  return true;
#endif
}
