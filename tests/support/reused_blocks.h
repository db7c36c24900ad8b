// Getting a freed record's block handed out again: records of the same kind are made until the
// allocator gives one the freed record's address, so a test can show that a holder of the old
// record does not reach the new one. The allocators' own free lists hand a block out again at
// once; under the sanitizer they are the heap, whose quarantine keeps freed blocks out of use (and
// reports any touch of the freed record itself), so there the answer is null. The records made on
// the way are kept in `made` for the test to free.
#pragma once

#include <vector>

template <class T, class Make>
T* MakeUntilReused(const void* freed, Make make, std::vector<T*>* made, int tries = 16) {
  for (int i = 0; i < tries; ++i) {
    T* record = make();
    if (!record) return nullptr;
    made->push_back(record);
    if (static_cast<const void*>(record) == freed) return record;
  }
  return nullptr;
}
