// Cut events: the notes of a played cut path that the engine acts on ("camera " switches the
// cut's active camera, "event " and "end speak" raise "CutEvent" on the instance's script
// receiver) and the lookup of the notes at one path time. Called by the cut-scene step and by
// the universe model when it starts a component path between two notes.
#pragma once

#include <cstdint>

#include "script/event_raise.h"

struct InstanceRecord;
struct PathRecord;
struct CutRecord;

// "CutEvent" as it reaches a script receiver: the text and the number. The game raises it
// through the script engine; tests watch the events through a sink of their own, which is
// reached inside the raise as the script is. Null puts the script engine's call back.
using CutEventSink = void (*)(int32_t receiver, const char* text, int32_t value);
void SetCutEventSink(CutEventSink sink);
// Raises "CutEvent" (text, value) on the receiver inside `raise`; nothing for receiver 0, nor
// when a record the raise names is gone. True when it was raised.
bool RaiseCutEvent(EventRaise& raise, int32_t receiver, const char* text, int32_t value);

// Names the instance in `held` and watches the job it plays: its cut handle, path number and
// start. A handler that plays another path or another cut on it, or starts its path again, makes
// the raiser's path, note index and times out of date (the path may not even exist in the new
// cut): the instance then answers "not kept", and the raiser stops for it as after a free.
void WatchPlayedJob(HeldRecords& held, const InstanceRecord* instance);

// Performs note `index` of the path for the instance; an index outside the path does nothing.
// False when an event's handler freed the instance or the cut (the path's; by default the one the
// instance's handle names), or changed the job the instance plays: the caller stops there.
bool ParseCutEvents(InstanceRecord* instance, const PathRecord* path, int32_t index, const CutRecord* cut = nullptr);
// Performs, in note order, every note of the instance's played path whose time equals `time`.
// Nothing without a loaded cut or notes. Script frees asked for by the events wait until the
// lookup is done, so it never reads a freed instance.
void InstPathFindEvent(InstanceRecord* instance, int32_t time);
