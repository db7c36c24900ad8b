// The body parsers' five scratch ranges (see body_scratch.h): reserved, committed as the parsers
// grow their tables, decommitted when a body is done, released with the engine.
#include "scene/body_scratch.h"

#include "core/memory.h"
#include "platform/virtual_memory.h"

namespace {

constexpr size_t kScratchBytes[kBodyScratchPoolCount] = {9600000, 38400000, 50400000, 50400000, 19200000};

struct Range {
  void* base = nullptr;
  size_t committed = 0;  // bytes from the base, whole pages
};
Range gRanges[kBodyScratchPoolCount];

bool ValidPool(int32_t pool) { return pool >= 0 && pool < kBodyScratchPoolCount; }

size_t RoundToPages(size_t bytes) {
  const size_t page = OsPageSize();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void ReserveBodyScratch() {
  for (int32_t i = 0; i < kBodyScratchPoolCount; ++i) {
    if (!gRanges[i].base) gRanges[i] = Range{OsReserve(kScratchBytes[i]), 0};
  }
}

void ReleaseBodyScratch() {
  for (Range& range : gRanges) {
    if (range.base) OsRelease(range.base);
    range = Range{};
  }
}

int32_t BodyScratchReserved() {
  int32_t count = 0;
  for (const Range& range : gRanges) count += range.base != nullptr;
  return count;
}

size_t BodyScratchCommitted() {
  size_t bytes = 0;
  for (const Range& range : gRanges) bytes += range.committed;
  return bytes;
}

size_t BodyScratchCapacity(int32_t pool) { return ValidPool(pool) ? kScratchBytes[pool] : 0; }

void* BodyScratchEnsure(int32_t pool, size_t bytes) {
  if (!ValidPool(pool) || bytes > kScratchBytes[pool]) return nullptr;
  Range& range = gRanges[pool];
  if (!range.base) range = Range{OsReserve(kScratchBytes[pool]), 0};
  if (!range.base) return nullptr;
  if (bytes > range.committed) {
    const size_t want = RoundToPages(bytes) < kScratchBytes[pool] ? RoundToPages(bytes) : kScratchBytes[pool];
    // As every allocation of the engine: the low-memory handler gets one chance to make room.
    char* from = static_cast<char*>(range.base) + range.committed;
    if (!OsCommit(from, want - range.committed)) {
      CallLowMemoryHandler();
      if (!OsCommit(from, want - range.committed)) return nullptr;
    }
    range.committed = want;
  }
  return range.base;
}

void BodyScratchDecommit() {
  for (Range& range : gRanges) {
    if (range.base && range.committed) OsDecommit(range.base, range.committed);
    range.committed = 0;
  }
}
