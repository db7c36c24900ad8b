// The effect registry: every shader effect the renderer loads is registered once by name, so it
// can be found before it is loaded again and device loss and reset reach every loaded effect.
// The entries are in render/records/effect_records.h. Called by the renderer.
#pragma once

#include <cstdint>

#include "render/records/effect_records.h"

// A new entry under a new key of the engine's effect table; null when memory runs out.
EffectEntry* RegisterEffect(const char* name);
// The first entry in key order whose name equals `name` ignoring case; a null name finds none.
EffectEntry* FindEffectByName(const char* name);
// Every registered effect's interfaces, first first, before and after a device reset.
void EffectsOnLostDevice();
void EffectsOnResetDevice();
// Releases the entry's effect object, frees its name and the entry, and removes its key.
void FreeEffectEntry(EffectEntry* entry);
// Frees every entry with its effect object and empties the table.
void FreeEffectRegistry();
// Hands the renderer's effect cache the registry's operations (done when the engine starts).
void InstallEffectRegistry();
