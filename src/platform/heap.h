// The process heap behind the memory manager, with the one thing the manager needs beyond
// malloc: the real size of a block. Tests can make the next allocations fail.
#pragma once

#include <cstddef>

void* OsHeapAlloc(size_t size);
void* OsHeapRealloc(void* block, size_t size);
void OsHeapFree(void* block);
// A zero-filled block, freed by OsHeapFree. One of several megabytes that will be read in
// scattered order (a large table's index) is advised for huge pages, so each read misses no
// address translation; the fill costs nothing where the system hands out fresh zeroed pages.
void* OsHeapAllocZeroed(size_t size);
size_t OsHeapBlockSize(void* block);

// Test seam: the next `count` heap allocations and resizes fail.
void OsFailNextHeapRequests(int count);
// The same after `granted` more requests succeed: reaches a request that follows others.
void OsFailHeapRequestsAfter(int granted, int count);
int OsPendingHeapFailures();
// True, taking one of those failures, when the next request is to fail: for allocators beside
// the heap that must fail alike.
bool OsHeapRequestRefused();
