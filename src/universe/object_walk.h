// A memory hint for the frame step's walks over a sector's objects. Included by the passes that
// walk every object of a sector each frame (object update, instances, flight, release of held
// objects). It only asks the processor to fetch; it never changes an object or the walk's order.
#pragma once

#include <cstddef>

#include "universe/universe.h"

namespace object_walk_detail {
constexpr size_t kLine = 64;
// Where the record's fields that the frame's passes read end: those that only events, scripts,
// saves and the occasional object read begin with `id`.
constexpr size_t kFrameHeadEnd = offsetof(SpaceObject, id);
inline void Ask(const void* p, size_t from, size_t to) {
  for (size_t at = from & ~(kLine - 1); at < to; at += kLine) __builtin_prefetch(static_cast<const char*>(p) + at);
}
}  // namespace object_walk_detail

// Thousands of object records lie spread over the heap, each with its instance and class
// extension elsewhere, and a walk that waits for each in turn spends more time waiting on memory
// than working. Given the object the walk takes next, this asks for the record after it (the
// fields the passes read each frame, which lie at its head) and for the parts of `next` the
// passes read (its instance's position, matrix and velocity; the head of its extension; a ship's
// speed words and flight frame), so they arrive while the current object is worked on. It reads
// only `next`'s own words, which the walk has just reached; a null `next` asks for nothing.
// A walk that reads nothing of the instances passes `instance` false.
inline void PrefetchObjectWalk(const SpaceObject* next, bool instance = true) {
  if (!next) return;
  using object_walk_detail::kLine;
  auto ask = object_walk_detail::Ask;
  if (const ListNode* after = NodeSucc(&next->link)) ask(after, 0, object_walk_detail::kFrameHeadEnd);
  // Only a hint to fetch: the walk reads the instance through its checked reference.
  if (const InstanceRecord* inst = instance ? next->instance.FetchHint() : nullptr) {
    ask(inst, offsetof(InstanceRecord, position), offsetof(InstanceRecord, velocity) + sizeof(FixedVector));
  }
  if (!next->ext) return;
  if (next->objClass != kClassShip) {
    ask(next->ext, 0, kLine);
    return;
  }
  // A ship's extension begins with the words the passes read of every ship, then those they read
  // while it turns, thinks, is threatened or slowed.
  ask(next->ext, 0, offsetof(ShipExt, threats));
}

// For the walks that read no more of most objects than their flags, class and parent (the
// instance walk, the walk over held objects): the first cache line of the record after `next`,
// and nothing of its instance or extension, which such a walk would only push other passes'
// data out of the cache for.
inline void PrefetchObjectFlags(const SpaceObject* next) {
  if (!next) return;
  static_assert(offsetof(SpaceObject, parent) + sizeof(SpaceObject*) <= object_walk_detail::kLine &&
                    offsetof(SpaceObject, flags2) + sizeof(uint32_t) <= object_walk_detail::kLine,
                "the fields a walk over the flags reads lie in the record's first line");
  if (const ListNode* after = NodeSucc(&next->link)) __builtin_prefetch(after);
}
