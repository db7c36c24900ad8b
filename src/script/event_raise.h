// The one way the engine raises a script event. A handler may free anything, so a raiser names
// the records it goes on with after the event (the cockpit of a HUD step, the ship of a read-out,
// the shooter and missile of a launch, the objects a pass holds) and asks, after the handler has
// returned, which of them are still there. A raise whose named records are already gone raises
// nothing: no event ever names a record a script freed. Every raise site in src/ declares one
// `RaiseSite` with a text of its own (tools/ci/raise_sites.py lists them and fails on a second
// site of the same text and on any call into the script engine's named calls outside this layer).
// Knows nothing of the kinds of the records it names: a record is the start of its own block, and
// it is gone once its free was asked for (queued or real).
#pragma once

#include <cstdint>
#include <initializer_list>

struct ScriptValue;

// One place in the code that raises script events. Declared once, at namespace scope:
//   constexpr RaiseSite kLaunchNotice{"missile launch: MissileLaunched"};
struct RaiseSite {
  const char* text;
};

class EventRaise {
 public:
  static constexpr int kMaxHeld = 8;

  // Names the records the raiser goes on with (null entries are skipped). A record must be the
  // start of its own allocation (a space object, cockpit, instance, scene, cut, take).
  explicit EventRaise(const RaiseSite& site, std::initializer_list<const void*> held = {});
  EventRaise(const EventRaise&) = delete;
  EventRaise& operator=(const EventRaise&) = delete;

  // Names one more record from here on (a record the raiser came to hold after the first raise).
  void Hold(const void* record);

  // The record is still there: not freed, nor its free asked for, since it was named. A record
  // never named answers true.
  bool Kept(const void* record) const;
  // Every named record is still there.
  bool AllKept() const;

  // Raises through `raise` (a callable that raises exactly one event), unless a named record is
  // already gone: then nothing is raised and the answer is false.
  template <class F>
  bool Raise(F&& raise) {
    if (!Begin()) return false;
    raise();
    End();
    return true;
  }

  // The script engine's named calls (integer arguments, or values copied). False when nothing was
  // raised: a named record is gone, or the call could not be started.
  bool Call(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
            std::initializer_list<int32_t> args = {});
  bool CallValues(int32_t module, uint32_t cookie, int32_t objectId, const char* name, int32_t resultKind,
                  std::initializer_list<const ScriptValue*> values);

  const RaiseSite& Site() const { return *site_; }
  int HeldCount() const { return heldCount_; }
  const void* Held(int i) const { return held_[i].record; }
  // Events raised through this raise so far.
  uint32_t RaiseCount() const { return raises_; }

 private:
  bool Begin();
  void End();

  struct Named {
    const void* record;
    uint64_t serial;
  };
  const RaiseSite* site_;
  Named held_[kMaxHeld];
  int heldCount_ = 0;
  uint32_t raises_ = 0;
};

// Told around every event raised through the layer: before it (after the check of the named
// records) and after the handler returned (before the raiser asks). None in the game; the
// event-freeing check binds it to branch at every site and free the raiser's own records.
enum class RaisePhase { kBefore, kAfter };
using RaiseWatcher = void (*)(EventRaise& raise, RaisePhase phase);
void SetRaiseWatcher(RaiseWatcher watcher);

// Raises refused because a named record was gone, since the start (for tests).
uint64_t RefusedRaiseCount();
