// Frees that wait for a safe point. While a stretch that raises script events runs (a frame, a
// start-up event, a load, the teardown, a native call), engine code further up the stack may
// still stand on any record a script frees. So a free asked for meanwhile only takes the record
// out of its handle tables (and marks it, so walks pass it by) and queues the rest: clearing it,
// freeing what it owns, waking its waiters, giving back its memory. The outermost end of the
// stretches finishes every queued free, in the order asked; a free asked while finishing joins the
// same pass. Until then the record stays as it was, so code that goes on after an event reads
// what it read before it. Called by the freeing natives of every kind, the walks, the game loop
// and the native call; knows nothing of the kinds themselves.
#pragma once

#include <cstddef>

using FinishFree = void (*)(void* record);

// Stretches nest; the outermost end finishes what was queued.
void DeferredFreesBegin();
void DeferredFreesEnd();
bool DeferringFrees();
// The pass that finishes the queued frees is running: the frees it makes are the real ones.
bool FinishingDeferredFrees();

// Queues `finish(record)` when a stretch is on (true); false when the caller is to free now.
// A record already queued stays queued once.
bool DeferFree(void* record, FinishFree finish);
// Asked for and not yet finished: the one call a raiser needs before it starts, links or stores
// a record that a script may have freed during its event.
bool FreeIsDeferred(const void* record);
// The record was freed some other way (its owner went first): its queued free is dropped.
void ForgetDeferredFree(const void* record);
// Finishes what is queued now, inside a stretch: for the resets that free every record of their
// kinds, which must not leave a queued free to a record they freed as part of a whole.
void FinishDeferredFreesNow();
// Queued frees of one kind (by their finishing function), or of all kinds with null.
size_t DeferredFreeCount(FinishFree finish = nullptr);

// The check build's guard against a free that bypasses the queue: the real free of a record of a
// deferred kind (an instance, camera, light, scene, cut, take, body, space object, universe take,
// cockpit, effect) called while a stretch is on, outside the finishing pass and outside a reset's
// scope below, stops the run with the kind and the caller, since engine code further up the stack
// may stand on the record. Each kind's real free calls it once; `caller` is where that free was
// called from. Outside a stretch a free is always allowed; in other builds, and in the check build
// with KORVANE_STOP_REAL_FREES=0, this does nothing.
void CheckRealFreeAllowed(const char* kind, const void* record, const void* caller = __builtin_return_address(0));
// Whether the check runs: the check build, unless KORVANE_STOP_REAL_FREES=0 turns it off.
bool RealFreesChecked();
// A real free here is allowed (outside every stretch, in the finishing pass, in a reset's or an
// allowance's scope): what the check asks, in every build. Engine code that frees a record of a
// deferred kind for its own reasons queues it instead where this is false.
bool RealFreesAllowedNow();

// A reset that frees every record of its kinds (the universe's objects, the engine's scenes and
// instances, the cockpits): it finishes what is queued first, so no queued free reaches a record
// it frees as part of a whole, and its own frees are then the real ones. Also the scope of an
// engine-internal free of a record no script was told of and no walk stands on.
struct RealFreesAllowedScope {
  RealFreesAllowedScope();
  ~RealFreesAllowedScope();
  RealFreesAllowedScope(const RealFreesAllowedScope&) = delete;
  RealFreesAllowedScope& operator=(const RealFreesAllowedScope&) = delete;
};
struct ResetFreesScope {
  ResetFreesScope() { FinishDeferredFreesNow(); }
  RealFreesAllowedScope allowed;
};

// Told just before (true) and just after (false) every pass that finishes queued frees; none in
// the game. Tests bind it to show that a pass changes nothing a script can see.
using DeferredFreesPassWatcher = void (*)(bool before);
void SetDeferredFreesPassWatcher(DeferredFreesPassWatcher watcher);

struct DeferredFreesScope {
  DeferredFreesScope() { DeferredFreesBegin(); }
  ~DeferredFreesScope() { DeferredFreesEnd(); }
  DeferredFreesScope(const DeferredFreesScope&) = delete;
  DeferredFreesScope& operator=(const DeferredFreesScope&) = delete;
};
