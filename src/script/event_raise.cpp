// The raising layer: the named records' check before and after each event, and the forwarding to
// the script engine's named calls, which no other file of the engine calls.
#include "script/event_raise.h"

#include <cstdlib>
#include <cstring>

#include "core/deferred_frees.h"
#include "platform/heap.h"
#include "script/script_calls.h"

namespace {

RaiseWatcher gWatcher = nullptr;
uint64_t gRefused = 0;

// The named calls take their arguments as varargs; the ones beyond the count are never read.
bool CallInts(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t kind, const int32_t* args,
              int32_t count) {
  int32_t a[8] = {};
  int32_t n = 0;
  for (; n < count && n < 8; ++n) a[n] = args[n];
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

HeldRecords::HeldRecords(std::initializer_list<RaiseHeld> held) {
  for (const RaiseHeld& record : held) Hold(record);
}

EventRaise::EventRaise(const RaiseSite& site, std::initializer_list<RaiseHeld> held)
    : HeldRecords(held), site_(&site) {}

void HeldRecords::Hold(RaiseHeld held) {
  if (!held.record) return;
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].record == held.record) return;
  }
  // A record dropped here would answer "kept" whatever became of it: a site that names more is
  // wrong in its code, on every run.
  if (heldCount_ == kMaxHeld) std::abort();
  // A record whose free was already asked for is named gone from the start.
  const bool gone = FreeIsDeferred(held.record) || (held.gone && held.gone(held.record));
  held_[heldCount_++] = Named{held.record, gone ? 0 : OsBlockSerial(held.record), held.gone};
}

void HeldRecords::WatchBytes(const void* record, const void* at, uint32_t size) {
  // As with Hold: a value dropped here would never answer "changed".
  if (watchedCount_ == kMaxWatched) std::abort();
  Watched w{record, at, 0, size};
  std::memcpy(&w.was, at, size);
  watched_[watchedCount_++] = w;
}

bool HeldRecords::WatchedSame(const Watched& w) const {
  uint64_t now = 0;
  std::memcpy(&now, w.at, w.size);
  return now == w.was;
}

const HeldRecords::Named* HeldRecords::Find(const void* record) const {
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].record == record) return &held_[i];
  }
  return nullptr;
}

void HeldRecords::Reread() {
  for (int k = 0; k < watchedCount_; ++k) {
    Watched& w = watched_[k];
    const Named* n = Find(w.record);
    if (!n || !Present(*n)) continue;  // a freed record's words are not read
    w.was = 0;
    std::memcpy(&w.was, w.at, w.size);
  }
}

bool HeldRecords::Present(const Named& n) const {
  // The serial tells a real free (and a new record at the same address); the queue tells a free
  // asked for inside a stretch, whose block stays until the stretch ends; the kind's own test,
  // asked only of a block that is still the same one, tells a free of what holds the record.
  return n.serial != 0 && OsBlockHasSerial(n.record, n.serial) && !FreeIsDeferred(n.record) &&
         !(n.gone && n.gone(n.record));
}

bool HeldRecords::Kept(const void* record) const {
  const Named* n = Find(record);
  if (!n) return true;
  if (!Present(*n)) return false;
  // The block is still the record's own, so its watched words can be read.
  for (int k = 0; k < watchedCount_; ++k) {
    if (watched_[k].record == record && !WatchedSame(watched_[k])) return false;
  }
  return true;
}

bool HeldRecords::AllKept() const {
  for (int i = 0; i < heldCount_; ++i) {
    if (!Kept(held_[i].record)) return false;
  }
  return true;
}

bool HeldRecords::Unchanged() const {
  for (int k = 0; k < watchedCount_; ++k) {
    const Named* n = Find(watched_[k].record);
    if (n && Present(*n) && !WatchedSame(watched_[k])) return false;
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
  return Call(module, cookie, objectId, name, resultKind, args.begin(), static_cast<int32_t>(args.size()));
}

bool EventRaise::Call(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
                      const int32_t* args, int32_t argCount) {
  if (inside_) return CallInts(module, cookie, objectId, name, resultKind, args, argCount);
  bool started = false;
  if (!Raise([&] { started = CallInts(module, cookie, objectId, name, resultKind, args, argCount); })) return false;
  return started;
}

bool EventRaise::CallValues(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
                            std::initializer_list<const ScriptValue*> values) {
  if (inside_) return CallWithValues(module, cookie, objectId, name, resultKind, values);
  bool started = false;
  if (!Raise([&] { started = CallWithValues(module, cookie, objectId, name, resultKind, values); })) return false;
  return started;
}

void SetRaiseWatcher(RaiseWatcher watcher) { gWatcher = watcher; }

uint64_t RefusedRaiseCount() { return gRefused; }
