// The one way the engine raises a script event. A handler may free anything, so a raiser names
// the records it goes on with after the event (the cockpit of a HUD step, the ship of a read-out,
// the shooter and missile of a launch, the objects a pass holds) and asks, after the handler has
// returned, which of them are still there. A raise whose named records are already gone raises
// nothing: no event ever names a record a script freed. Every raise site in src/ declares one
// `RaiseSite` with a text of its own (tools/ci/raise_sites.py lists them and fails on a second
// site of the same text and on any call into the script engine's named calls outside this layer).
// Knows nothing of the kinds of the records it names: a record is the start of its own block, and
// it is gone once its free was asked for (queued or real).
//
// A handler may also change a record without freeing it: play another path on the instance being
// stepped, move the object out of its list, replace the weapon a walk stands on. So a raiser also
// watches the values it took from its records before the raise and still goes on with after it
// (`Watch`); a record one of whose watched values changed answers "not kept", and the raiser stops
// for that record as it would for a free. Each site says, beside its text, what its raiser reads
// again after the raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

struct ScriptValue;

// A kind whose records can be gone while their own block is not queued for freeing (an object
// inside a container a script freed, an instance inside a freed tree) declares, beside its record
// type, `RecordGoneTest RaiseGoneTest(const Kind*)`; every raise that names one of its records
// then asks that test too. A raise names only records of complete types, so the kind's header,
// and with it its test, is always seen.
using RecordGoneTest = bool (*)(const void* record);

namespace raise_detail {
inline RecordGoneTest RaiseGoneTest(const void*) { return nullptr; }
}  // namespace raise_detail

// One record a raise names, with its kind's own test of goneness (if the kind has one).
struct RaiseHeld {
  RaiseHeld(std::nullptr_t) {}
  template <class T>
  RaiseHeld(const T* r) : record(r), gone(GoneTestOf(r)) {}

  const void* record = nullptr;
  RecordGoneTest gone = nullptr;

 private:
  template <class T>
  static RecordGoneTest GoneTestOf(const T* r) {
    if constexpr (std::is_void_v<T>) {
      return nullptr;
    } else {
      static_assert(sizeof(T) > 0, "a raise names records of complete types");
      using raise_detail::RaiseGoneTest;
      return RaiseGoneTest(r);
    }
  }
};

// One place in the code that raises script events. Declared once, at namespace scope, with what
// its raiser reads again after the raise (the census of tools/ci/raise_sites.py lists both):
//   constexpr RaiseSite kLaunchNotice{"missile launch: MissileLaunched",
//                                     "the shooter and missile kept; nothing taken before is used after"};
struct RaiseSite {
  const char* text;
  const char* rereads = nullptr;
};

// The records a stretch of engine code goes on with, and the one answer whether each is still
// there. A raise is one; a raiser whose raises lie in the functions it calls (a walk over lasers
// whose aim asks a script, a placement whose attach switches detail) names its records in one of
// these and asks it after those calls, as a raise is asked after its event.
class HeldRecords {
 public:
  static constexpr int kMaxHeld = 8;
  static constexpr int kMaxWatched = 8;

  // Names the records (null entries are skipped). A record must be the start of its own
  // allocation (a space object, cockpit, instance, scene, cut, take).
  explicit HeldRecords(std::initializer_list<RaiseHeld> held = {});
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  // Names one more record from here on (a record the raiser came to hold after the first raise,
  // or the receiver of the event about to be raised). A record already gone is named gone.
  void Hold(RaiseHeld record);

  // Names `record` (as Hold does) and a value the raiser read from it and goes on with after the
  // raise (a path number, a cut handle, a slot, a target's id, a count, the list it is in): from
  // here on the record answers "not kept" once that value differs from what it is now.
  template <class R, class T>
  void Watch(const R* record, const T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(uint64_t), "a watched value is a word");
    Hold(record);
    WatchBytes(record, &value, sizeof(T));
  }
  // The value is watched where it lives, in the record: a temporary (a copy, or a value computed
  // from the record) would be gone before the raise and could never tell a change.
  template <class R, class T>
  void Watch(const R* record, const T&& value) = delete;
  // The raiser has read its watched values again and goes on with them as they are now.
  void Reread();

  // The record is still there: not freed, nor its free asked for, since it was named, and none of
  // the values watched on it changed. A record never named answers true.
  bool Kept(const void* record) const;
  // Every named record is still there, unchanged.
  bool AllKept() const;
  // No watched value of a named record that is still there changed.
  bool Unchanged() const;

  int HeldCount() const { return heldCount_; }
  const void* Held(int i) const { return held_[i].record; }
  // The watched values: the record each was read from, and where.
  int WatchedCount() const { return watchedCount_; }
  const void* WatchedRecord(int i) const { return watched_[i].record; }
  const void* WatchedAt(int i) const { return watched_[i].at; }

 private:
  struct Named {
    const void* record;
    uint64_t serial;  // 0: gone when it was named
    RecordGoneTest gone;
  };
  struct Watched {
    const void* record;
    const void* at;
    uint64_t was;
    uint32_t size;
  };
  void WatchBytes(const void* record, const void* at, uint32_t size);
  bool WatchedSame(const Watched& w) const;
  bool Present(const Named& n) const;
  const Named* Find(const void* record) const;

  Named held_[kMaxHeld];
  int heldCount_ = 0;
  Watched watched_[kMaxWatched];
  int watchedCount_ = 0;
};

class EventRaise : public HeldRecords {
 public:
  // Names the records the raiser goes on with (null entries are skipped).
  explicit EventRaise(const RaiseSite& site, std::initializer_list<RaiseHeld> held = {});

  // Raises through `raise` (a callable that raises exactly one event), unless a named record is
  // already gone: then nothing is raised and the answer is false.
  template <class F>
  bool Raise(F&& raise) {
    if (!Begin()) return false;
    inside_ = true;
    raise();
    inside_ = false;
    End();
    return true;
  }

  // The script engine's named calls (integer arguments, or values copied). False when nothing was
  // raised: a named record is gone, or the call could not be started. Called inside this raise's
  // own Raise (a path that delivers the event itself, counting it first), they only deliver: the
  // check and the watcher were had once, for the one event.
  bool Call(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
            std::initializer_list<int32_t> args = {});
  // The same with `argCount` integers from `args` (at most eight are passed).
  bool Call(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
            const int32_t* args, int32_t argCount);
  bool CallValues(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
                  std::initializer_list<const ScriptValue*> values);

  const RaiseSite& Site() const { return *site_; }
  // Events raised through this raise so far.
  uint32_t RaiseCount() const { return raises_; }

 private:
  bool Begin();
  void End();

  const RaiseSite* site_;
  uint32_t raises_ = 0;
  bool inside_ = false;
};

// Told around every event raised through the layer: before it (after the check of the named
// records) and after the handler returned (before the raiser asks). None in the game; the
// event-freeing check binds it to branch at every site and free the raiser's own records.
enum class RaisePhase { kBefore, kAfter };
using RaiseWatcher = void (*)(EventRaise& raise, RaisePhase phase);
void SetRaiseWatcher(RaiseWatcher watcher);

// Raises refused because a named record was gone, since the start (for tests).
uint64_t RefusedRaiseCount();
