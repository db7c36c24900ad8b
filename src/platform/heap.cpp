// Heap allocation on the C library's malloc. A zero-byte request still returns a real block, so
// callers that allocate 0 bytes get a pointer they can free.
#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include <cstdlib>

namespace {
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

void OsHeapFree(void* block) { std::free(block); }

size_t OsHeapBlockSize(void* block) { return block ? malloc_usable_size(block) : 0; }

void OsFailNextHeapRequests(int count) { OsFailHeapRequestsAfter(0, count); }
void OsFailHeapRequestsAfter(int granted, int count) {
  gGrantHeapRequests = granted;
  gFailHeapRequests = count;
}
int OsPendingHeapFailures() { return gFailHeapRequests; }
bool OsHeapRequestRefused() { return TakeInjectedFailure(); }
