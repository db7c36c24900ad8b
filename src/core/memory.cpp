// The memory manager: heap and page blocks behind MemAlloc / MemFree / MemRealloc, the
// per-category byte counters, the low-memory hook, accounted strings and the small text and
// random-number utilities many subsystems share. Blocks carry no header: callers pass the size
// back on free, which is why the counters are statistics only and never drive a decision.
#include "core/memory.h"

#include <cstring>
#include <ctime>

#include "platform/heap.h"
#include "platform/memory_status.h"
#include "platform/virtual_memory.h"

// Global statistics. Allocation and free only add to and subtract from them, and no allocation
// path reads them to decide anything.
MemCounters gMemCounters;

namespace {
// Null until SetLowMemoryHook installs one; CallLowMemoryHandler then does nothing.
LowMemoryHook gLowMemoryHook = nullptr;
// Set for the duration of a hook call, so that a failed allocation inside the hook does not call
// the hook again.
int gLowMemoryBusy = 0;
// Seed used until GameSrand is called, so an unseeded run always draws the same sequence.
uint32_t gRandomState = 1;

bool IsUncounted(uint32_t flags) { return (flags & (kMemUncounted | kMemUncounted2)) != 0; }
uint32_t CategoryOf(uint32_t flags) { return (flags >> kMemCategoryShift) & kMemCategoryMask; }

// Requires a power-of-two page size. With 4096, a size of 5000 becomes (5000 + 4095) & ~4095 =
// 8192. The OS is asked each time until GetPageSize has cached the value.
size_t RoundUpToPage(size_t size) {
  size_t page = gMemCounters.pageSize ? gMemCounters.pageSize : OsPageSize();
  return (size + page - 1) & ~(page - 1);
}
}  // namespace

void* MemAlloc(size_t size, uint32_t flags) {
  void* block = MemAllocUnfilled(size, flags);
  // A reserve-only page block has no committed memory, so writing zeros to it would fault.
  const bool reservation = (flags & kMemPage) && (flags & kMemReserveOnly);  // no pages to fill
  if (block && !reservation) std::memset(block, 0, size);
  return block;
}

void* MemAllocUnfilled(size_t size, uint32_t flags) {
  void* block;
  if (flags & kMemPage) {
    // A reservation returns directly, without the low-memory retry and without being counted.
    if (flags & kMemReserveOnly) return OsReserve(size);
    block = AllocWithLowMemoryRetry(OsCommitNew, size);
  } else {
    block = AllocWithLowMemoryRetry(OsHeapAlloc, size);
  }
  if (!block) return nullptr;
  // The size is truncated to 32 bits to match the counters. Blocks flagged with either uncounted
  // bit skip this call entirely.
  if (!IsUncounted(flags)) MemCountAllocation(static_cast<uint32_t>(size), CategoryOf(flags));
  return block;
}

void MemCountAllocation(uint32_t size, uint32_t category) {
  gMemCounters.currentBytes += size;
  gMemCounters.totalBytes += size;
  // The mask keeps any category number inside the 128-entry array.
  gMemCounters.categoryBytes[category & kMemCategoryMask] += size;
  gMemCounters.allocationCount += 1;
}

void* MemAllocNominal(size_t realSize, uint32_t nominalSize, uint32_t category) {
  // kMemUncounted stops MemAllocUnfilled from counting the real size. The nominal size is then
  // counted in its place.
  void* block = MemAlloc(realSize, MemCategoryFlags(category) | kMemUncounted);
  if (block) MemCountAllocation(nominalSize, category);
  return block;
}

void MemFreeNominal(void* block, uint32_t nominalSize, uint32_t category) {
  // The uncounted flag lets MemFree skip its size-0 guard and subtract nothing. Uncounting the
  // nominal size is left to the caller.
  if (block) MemFree(block, nominalSize, MemCategoryFlags(category) | kMemUncounted);
}

void MemFree(void* pointer, size_t size, uint32_t flags) {
  // Counted blocks freed with size 0 stay allocated: the caller did not know what it held.
  if (!IsUncounted(flags) && size == 0) return;
  if (!pointer) return;
  // A committed page block is released before the counters are adjusted, so the return below skips
  // the subtraction.
  if (flags & kMemPage) {
    if (!(flags & kMemReserveOnly)) {
      OsRelease(pointer);
      return;
    }
    OsDecommit(pointer, size);
  } else {
    OsHeapFree(pointer);
  }
  uint32_t n = static_cast<uint32_t>(size);
  gMemCounters.currentBytes -= n;
  gMemCounters.categoryBytes[CategoryOf(flags)] -= n;
}

void* MemRealloc(void* pointer, size_t oldSize, size_t newSize, uint32_t flags) {
  void* block;
  if (flags & kMemPage) {
    // Page buffers grow in place inside the address space reserved for them.
    size_t oldRounded = RoundUpToPage(oldSize);
    size_t newRounded = RoundUpToPage(newSize);
    if (newRounded > oldRounded) {
      if (!OsCommit(pointer, newRounded)) return nullptr;
    } else if (newRounded < oldRounded) {
      OsDecommit(static_cast<char*>(pointer) + newRounded, oldRounded - newRounded);
    }
    block = pointer;
  } else {
    if (IsUncounted(flags)) {
      // An uncounted heap block is re-counted under category 15. Its true old size is read from
      // the heap, since the caller's figure is not known to match what was counted.
      flags |= MemCategoryFlags(kMemCatResizedUncounted);
      oldSize = OsHeapBlockSize(pointer);
    }
    block = OsHeapRealloc(pointer, newSize);
  }
  if (!block) return nullptr;
  uint32_t category = CategoryOf(flags);
  // Unsigned subtraction wraps on shrink, so adding the result subtracts. For example, old 100 and
  // new 60 give a delta that removes 40 bytes.
  uint32_t delta = static_cast<uint32_t>(newSize) - static_cast<uint32_t>(oldSize);
  gMemCounters.totalBytes += static_cast<uint32_t>(newSize);
  gMemCounters.allocationCount += 1;
  gMemCounters.currentBytes += delta;
  gMemCounters.categoryBytes[category] += delta;
  // Only the grown tail is zeroed; existing bytes are kept.
  if (newSize > oldSize) std::memset(static_cast<char*>(block) + oldSize, 0, newSize - oldSize);
  return block;
}

void* MemCalloc(size_t size) {
  // Goes straight to the heap and is never counted, so it must be released with MemFreeIfSet
  // rather than a counted MemFree.
  void* block = AllocWithLowMemoryRetry(OsHeapAlloc, size);
  if (block) std::memset(block, 0, size);
  return block;
}

void MemFreeIfSet(void* pointer) {
  if (pointer) OsHeapFree(pointer);
}

void* AllocWithLowMemoryRetry(void* (*alloc)(size_t), size_t size) {
  void* block = alloc(size);
  if (!block) {
    CallLowMemoryHandler();
    block = alloc(size);
  }
  return block;
}

void CallLowMemoryHandler() {
  // A hook that allocates and fails must not call itself again.
  if (gLowMemoryBusy) return;
  gLowMemoryBusy = 1;
  if (gLowMemoryHook) gLowMemoryHook();
  gLowMemoryBusy = 0;
}

void SetLowMemoryHook(LowMemoryHook hook) { gLowMemoryHook = hook; }

uint32_t GetPageSize() {
  gMemCounters.pageSize = static_cast<uint32_t>(OsPageSize());
  return gMemCounters.pageSize;
}

bool HasEnoughMemory() {
  // The check passes if physical memory, the page file, or their sum reaches the threshold. The
  // third test covers the case where neither source is enough alone.
  constexpr uint64_t kNeeded = 0x10000000;  // 256 MiB
  OsMemoryStatus status;
  OsGetMemoryStatus(&status);
  return status.availablePhysical >= kNeeded || status.availablePageFile >= kNeeded ||
         status.availablePhysical + status.availablePageFile >= kNeeded;
}

uint32_t MemGetCurrentBytes() { return gMemCounters.currentBytes; }
uint32_t MemGetDefaultCategoryBytes() { return gMemCounters.categoryBytes[kMemCatDefault]; }
uint32_t MemGetAllocationCount() { return gMemCounters.allocationCount; }

char* FreeString(char* text) {
  // The size strlen + 1 matches what ReplaceStringN counted for the copy. Returning null lets
  // callers write p = FreeString(p).
  if (text) MemFree(text, std::strlen(text) + 1, 0);
  return nullptr;
}

char* ReplaceStringN(size_t n, char* old, const char* text) {
  // The copy is made before the old text goes, so replacing a string with itself is safe.
  char* copy = nullptr;
  if (text) {
    // The length is capped at n even without a terminator. If the allocation fails, old is still
    // freed and null is returned.
    size_t length = strnlen(text, n);
    copy = static_cast<char*>(MemAllocUnfilled(length + 1, 0));
    if (copy) {
      std::memcpy(copy, text, length);
      copy[length] = '\0';
    }
  }
  FreeString(old);
  return copy;
}

char* ReplaceString(char* old, const char* text) {
  return ReplaceStringN(text ? std::strlen(text) : 0, old, text);
}

char* DuplicateString(const char* text) { return ReplaceString(nullptr, text); }

static bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t Utf8ClampLength(const char* text, size_t n) {
  if (n == 0) return 0;
  size_t length = std::strlen(text);
  if (n > length) n = length;
  if (n == 0) return 0;
  size_t i = n - 1;
  while (i > 0 && IsContinuation(static_cast<unsigned char>(text[i]))) --i;
  return i;
}

size_t Utf8NextChar(const char* text, size_t pos) {
  size_t length = std::strlen(text);
  if (pos >= length) return length;
  size_t i = pos + 1;
  while (text[i] && IsContinuation(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

size_t Utf8Length(const char* text) {
  size_t count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == 27) {  // a formatting code: ESC and the byte after it are not characters
      // An ESC as the final byte ends the count without being counted.
      if (!p[1]) break;
      ++p;
      continue;
    }
    if (!IsContinuation(*p)) ++count;
  }
  return count;
}

// Code units are 16-bit, so at most three bytes are written and no terminator is added. For
// example, 0xE9 becomes C3 A9; the result points past the last byte written.
char* Utf8EncodeChar(char* out, uint16_t code) {
  if (code <= 0x7F) {
    *out++ = static_cast<char>(code);
  } else if (code <= 0x7FF) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

int CompareEntryNames(const char* a, const char* b) {
  int r = std::strcmp(a, b);  // strcmp compares as unsigned char
  // Any strcmp magnitude is folded to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool TextEqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Only ASCII letters fold to lower case; all other bytes must match exactly.
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

void NormalizePathUpper(char* text) {
  for (size_t i = 0; text[i]; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 'a' + 'A');
    else if (c == '/') text[i] = '\\';
  }
}

int LastBlankIndex(const char* text) {
  int last = -1;
  for (size_t i = 0; text[i]; ++i)
    if (text[i] == ' ' || text[i] == '\t') last = static_cast<int>(i);
  // Returns -1 when the text has no space or tab.
  return last;
}

int32_t MulFixed15(int32_t a, int32_t b) {
  // A Q15 product computed in 64 bits so the multiplication cannot overflow; the division
  // truncates toward zero. For example, 16384 × 16384 / 32768 = 8192, which is 0.5 × 0.5 = 0.25.
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / 32768);
}

uint32_t CurrentTimeSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

void GameSrand(uint32_t seed) { gRandomState = seed; }

// Reading the state does not advance it.
uint32_t GameRandState() { return gRandomState; }

int GameRand() {
  gRandomState = gRandomState * 214013u + 2531011u;
  // The high bits of the state give 15 bits, in the range 0..32767.
  return static_cast<int>((gRandomState >> 16) & 0x7FFF);
}

int32_t RandomBelow(int32_t n) {
  // Scales a draw into 0..n-1 for positive n. For example, n = 10 and a draw of 32767 give 9.
  return static_cast<int32_t>(static_cast<int64_t>(n) * GameRand() / 32768);
}

int32_t RandomBelow16(int32_t n) {
  // Only the low 16 bits of n are kept, so 70000 becomes 4464. A result of zero or less yields 0
  // without drawing.
  int16_t small = static_cast<int16_t>(n);
  if (small < 1) return 0;
  return RandomBelow(small);
}
