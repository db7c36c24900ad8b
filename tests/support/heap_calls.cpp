// The heap as a test sees it (see heap_calls.h).
#include "support/heap_calls.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_HEAP_HOOKS 1
#endif
#endif

#ifdef KORVANE_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace {

std::atomic<bool> gWatching{false};
pthread_t gWatcher;
std::atomic<uint64_t> gCalls{0};
// The fault to raise from inside the heap, and the thread whose heap call raises it.
void (*volatile gFault)() = nullptr;
pthread_t gFaulter;

bool On(pthread_t thread) { return pthread_equal(pthread_self(), thread) != 0; }

#ifdef KORVANE_HEAP_HOOKS
void CountCall() {
  if (gWatching.load(std::memory_order_acquire) && On(gWatcher)) gCalls.fetch_add(1);
}

void OnAllocation(const volatile void*, size_t) {
  CountCall();
  void (*fault)() = gFault;
  if (fault && On(gFaulter)) {
    gFault = nullptr;
    fault();
  }
}

void OnFree(const volatile void*) { CountCall(); }

void InstallHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree) != 0;
  (void)installed;
}
#else
ssize_t FaultingWrite(void*, const char*, size_t size) {
  void (*fault)() = gFault;
  if (fault && On(gFaulter)) {
    gFault = nullptr;
    fault();
  }
  return ssize_t(size);
}
#endif

}  // namespace

bool HeapCallsAreSeen() {
#ifdef KORVANE_HEAP_HOOKS
  return true;
#else
  return false;
#endif
}

void WatchHeapCalls() {
#ifdef KORVANE_HEAP_HOOKS
  InstallHooks();
#endif
  gCalls.store(0);
  gWatcher = pthread_self();
  gWatching.store(true, std::memory_order_release);
}

uint64_t StopWatchingHeapCalls() {
  gWatching.store(false, std::memory_order_release);
  return gCalls.load();
}

void FaultInsideTheHeap(void (*fault)()) {
#ifdef KORVANE_HEAP_HOOKS
  InstallHooks();
  gFaulter = pthread_self();
  gFault = fault;
  // The hook runs inside this allocation.
  void* volatile block = ::operator new(24);
  ::operator delete(block);
#else
  // The C library's heap takes its lock only once the process has had a second thread.
  std::thread([] {}).join();
  gFaulter = pthread_self();
  gFault = fault;
  cookie_io_functions_t io{};
  io.write = FaultingWrite;
  FILE* stream = fopencookie(nullptr, "w", io);
  if (!stream) return;
  setvbuf(stream, nullptr, _IONBF, 0);
  // The statistics printer holds the main arena's lock while it writes to standard error.
  stderr = stream;
  malloc_stats();
#endif
}
