// The heap as a test sees it: the heap calls (allocations and frees) one thread makes while a
// watch is open, and a fault raised from inside the heap allocator while it holds its lock. What a
// build can show depends on its allocator: the sanitizer's reports every call through its hooks
// (so calls are counted there, and the fault comes from inside its allocation); the C library's
// cannot be watched, but its lock can be held (its statistics printer holds it while it writes,
// so the fault comes from inside that write, and any later heap call on the same thread waits for
// ever).
#pragma once

#include <cstdint>

// True when this build's allocator reports the calls a watch counts.
bool HeapCallsAreSeen();
// Opens the watch for the calling thread; StopWatchingHeapCalls closes it and gives the calls the
// thread made meanwhile (always 0 where they are not seen). Safe inside a signal handler.
void WatchHeapCalls();
uint64_t StopWatchingHeapCalls();

// Runs fault (which must not return: a processor fault whose handler ends the process) from
// inside the heap allocator, as described above.
void FaultInsideTheHeap(void (*fault)());
