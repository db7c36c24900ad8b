// A checked reference from one record to another that something else may free: a script, a reset,
// a load, the owner. It keeps the serial the record's block had when the reference was made, and
// answers the record only while that block is still the same one (and its free is not queued:
// ForgetReferencesTo below), so no holder needs to be told of a free and a record made later at
// the same address (or under the same handle number) never answers an old reference. The block is the record's own allocation: name
// the record by the address its block starts at (a camera or light by its record, whose instance
// comes first). Raw pointers between records stay only for links that the target's own free
// unlinks (list and tree links).
#pragma once

#include <cstdint>

#include "platform/heap.h"

template <class T>
class RecordRef {
 public:
  RecordRef() = default;
  explicit RecordRef(T* record) : serial_(record ? OsBlockSerial(record) : 0) {}

  void Set(T* record) {
    // A holder set to the record it already names (every frame, often) asks the table nothing.
    if (serial_ != 0 && record != nullptr && OsBlockOfSerial(serial_) == record) return;
    serial_ = record ? OsBlockSerial(record) : 0;
  }
  RecordRef& operator=(T* record) {
    Set(record);
    return *this;
  }
  void Clear() { serial_ = 0; }

  // The record, or null once it was freed (or was never set).
  T* Get() const { return static_cast<T*>(const_cast<void*>(OsBlockOfSerial(serial_))); }
  explicit operator bool() const { return Get() != nullptr; }
  // Where the record was, unchecked: only to ask the processor to fetch it ahead of a read through
  // Get(). A fetch never faults and a stale address costs a wasted fetch at most, so this needs no
  // check; it must never be read or written through. Null for a reference never set.
  const T* FetchHint() const {
    return static_cast<const T*>(gOsBlockSerialSlots[(serial_ >> 32) & (kOsBlockSerialSlotLimit - 1)].block);
  }
  // True when this reference names `record` and it is still there.
  bool Is(const T* record) const { return record && record == Get(); }
  // Set at some time, whether or not the record is still there (for checks that a holder was used).
  bool WasSet() const { return serial_ != 0; }

 private:
  // The block's serial alone: the table of serials keeps the address, so a reference takes no
  // more room than the pointer it replaces. No initialiser, so the type stays trivial: records
  // that hold one are still made by zeroing.
  uint64_t serial_;
};
// Every checked reference made so far to the record at `record` (the start of its block) answers
// null from now on, while its memory stays: for a record whose free is queued, which is gone for
// every holder at once though code further up the stack may still stand on it. A reference made
// to it afterwards answers it again until its real free.
inline void ForgetReferencesTo(const void* record) { OsBlockForgetSerial(record); }

static_assert(__is_trivial(RecordRef<int>));
static_assert(sizeof(RecordRef<int>) == sizeof(int*));
