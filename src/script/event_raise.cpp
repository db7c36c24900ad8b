// The raising layer: the named records' check before and after each event, and the forwarding to
// the script engine's named calls, which no other file of the engine calls.
#include "script/event_raise.h"

#include "core/deferred_frees.h"
#include "platform/heap.h"
#include "script/script_calls.h"

namespace {

RaiseWatcher gWatcher = nullptr;
uint64_t gRefused = 0;

// The named calls take their arguments as varargs: one form per count.
bool CallInts(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t kind,
              std::initializer_list<int32_t> args) {
  int32_t a[8] = {};
  int32_t n = 0;
  for (int32_t v : args) {
    if (n == 8) break;
    a[n++] = v;
  }
  return CallScriptFunction(module, cookie, objectId, name, kind, n, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

bool CallWithValues(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t kind,
                    std::initializer_list<const ScriptValue*> values) {
  const ScriptValue* v[8] = {};
  int32_t n = 0;
  for (const ScriptValue* value : values) {
    if (n == 8) break;
    v[n++] = value;
  }
  // The varargs beyond the count are never read.
  return CallScriptFunctionValues(module, cookie, objectId, name, kind, n, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                                  v[7]);
}

}  // namespace

EventRaise::EventRaise(const RaiseSite& site, std::initializer_list<const void*> held) : site_(&site) {
  for (const void* record : held) Hold(record);
}

void EventRaise::Hold(const void* record) {
  if (!record || heldCount_ == kMaxHeld) return;
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].record == record) return;
  }
  // A record whose free was already asked for is named gone from the start.
  held_[heldCount_++] = Named{record, FreeIsDeferred(record) ? 0 : OsBlockSerial(record)};
}

bool EventRaise::Kept(const void* record) const {
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].record != record) continue;
    const Named& n = held_[i];
    // The serial tells a real free (and a new record at the same address); the queue tells a free
    // asked for inside a stretch, whose block stays until the stretch ends.
    return n.serial != 0 && OsBlockHasSerial(n.record, n.serial) && !FreeIsDeferred(n.record);
  }
  return true;
}

bool EventRaise::AllKept() const {
  for (int i = 0; i < heldCount_; ++i) {
    if (!Kept(held_[i].record)) return false;
  }
  return true;
}

bool EventRaise::Begin() {
  if (!AllKept()) {
    ++gRefused;
    return false;
  }
  ++raises_;
  if (gWatcher) gWatcher(*this, RaisePhase::kBefore);
  return true;
}

void EventRaise::End() {
  if (gWatcher) gWatcher(*this, RaisePhase::kAfter);
}

bool EventRaise::Call(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
                      std::initializer_list<int32_t> args) {
  bool started = false;
  if (!Raise([&] { started = CallInts(module, cookie, objectId, name, resultKind, args); })) return false;
  return started;
}

bool EventRaise::CallValues(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
                            std::initializer_list<const ScriptValue*> values) {
  bool started = false;
  if (!Raise([&] { started = CallWithValues(module, cookie, objectId, name, resultKind, values); })) return false;
  return started;
}

void SetRaiseWatcher(RaiseWatcher watcher) { gWatcher = watcher; }

uint64_t RefusedRaiseCount() { return gRefused; }
