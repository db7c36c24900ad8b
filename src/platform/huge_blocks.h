// Blocks of one size carved from 2 MiB regions that the system is asked to back with huge pages,
// for owners that hold many megabytes in fixed-size blocks and read them in no particular order
// (the entry chunks of large script tables): one huge page then covers hundreds of blocks, so a
// scattered read costs a cache miss but no miss in the address translation as well. Not counted
// by the memory manager, like any other carrier of counted records.
#pragma once

#include <cstddef>

// A block of `blockSize` bytes (at most kOsHugeBlockMaxSize), not zero-filled; null when the heap
// seam refuses it (OsFailNextHeapRequests) or no memory can be had. Where no region can be mapped
// the block comes from the ordinary heap, and OsHugeBlockFree still takes it.
void* OsHugeBlockAlloc(size_t blockSize);
// A block from OsHugeBlockAlloc (null does nothing). A region whose every block is free goes back
// to the system, except one kept for the next request.
void OsHugeBlockFree(void* block);
constexpr size_t kOsHugeBlockMaxSize = 64 * 1024;

// A zero-filled block for a record of which thousands are made one after another and walked
// every frame in the order they were made (the universe's object records, their class
// extensions and the scene instances they own): a huge block, so records made in a row lie side
// by side. Under the address sanitizer the heap's own instead, since its leak checker calls a
// lost heap block lost but never one in a region. Null when the heap seam refuses it or no memory can be had; freed with
// OsRecordBlockFree, which also takes a block the heap gave (null does nothing).
void* OsRecordBlockAlloc(size_t size);
void OsRecordBlockFree(void* block);
// Whether record blocks come from regions, side by side (false under the address sanitizer).
bool OsRecordBlocksSideBySide();

// Bytes of the blocks handed out and not freed, for figures that compare a process's heap with
// another's (a touched region holds its whole 2 MiB, which these do not count).
size_t OsHugeBlockBytesInUse();
