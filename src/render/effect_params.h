// Setting one effect parameter record (a body material's parameter, or a value the drawing code
// makes as a record) on an effect: by the record's kind, and only when the effect's current
// technique uses the parameter; and the lookups in a parameter list by id and by name, and the
// name predicate, that the material builder and the body materials match records with. Called by
// the material builder, the body materials and the particle drawing. Never keeps the record: the
// caller owns and frees it.
#pragma once

#include <cstdint>

#include "platform/gpu_effect.h"

struct EffectParamHead;
struct EffectParamList;
struct EffectParamRecord;

// The first record of the list (null records skipped) with the id, or whose name equals `name`
// ignoring case; null when none, for no list and for no name.
EffectParamRecord* FindEffectParam(const EffectParamList* list, int32_t id);
EffectParamRecord* FindEffectParamByName(const EffectParamList* list, const char* name);
// 1 when the record's name equals the key ignoring case, else 0 (also for no record or name).
int32_t NameEqualsIgnoreCase(const EffectParamHead* record, const char* key);

// True when the effect has a top-level parameter of the record's name, the current technique
// uses it, and the setter of the record's kind succeeded; false otherwise (nothing is set).
bool ApplyEffectParam(GpuxEffect* effect, const EffectParamRecord* record);
