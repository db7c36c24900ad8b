// Effect parameter records (a body material's parameter, or a value the drawing code makes as a
// record): their constructors; setting one on an effect by the record's kind, only when the
// effect's current technique uses the parameter; and the lookups in a parameter list by id and by
// name, and the name predicate, that the material builder and the body materials match records
// with. Called by the material builder, the instance part drawing, the body materials and the
// particle drawing. Applying never keeps the record: the caller owns and frees it.
#pragma once

#include <cstdint>

#include "platform/gpu_effect.h"

struct EffectParamHead;
struct EffectParamList;
struct EffectParamRecord;
struct UvTransform;

// Constructors: a zeroed record with the slot of `name` (its texture slot) and the given values;
// null when memory runs out. Matrices are given row by row.
EffectParamRecord* NewEffectParamInt(const char* name, int32_t value);
EffectParamRecord* NewEffectParamInt2(const char* name, int32_t value);
EffectParamRecord* NewEffectParamFloat(const char* name, float value);
EffectParamRecord* NewEffectParamFloat2(const char* name, float x, float y);
EffectParamRecord* NewEffectParamFloat3(const char* name, float x, float y, float z);
EffectParamRecord* NewEffectParamFloat4(const char* name, float x, float y, float z, float w);
EffectParamRecord* NewEffectParamMatrix3(const char* name, const float values[9]);
// Kind 6 from a texture transform: its three rows of three 16.16 values; the identity for none.
EffectParamRecord* NewEffectParamMatrixFrom(const char* name, const UvTransform* transform);
EffectParamRecord* NewEffectParamMatrix4(const char* name, const float values[16]);
// Kind 0 with the texture id when `text` names a texture the slot can load, else kind 8 with the text.
EffectParamRecord* NewEffectParamString(const char* name, const char* text);
void FreeEffectParam(EffectParamRecord* record);

// The first record of the list (null records skipped) with the id, or whose name equals `name`
// ignoring case; null when none, for no list and for no name.
EffectParamRecord* FindEffectParam(const EffectParamList* list, int32_t id);
EffectParamRecord* FindEffectParamByName(const EffectParamList* list, const char* name);
// 1 when the record's name equals the key ignoring case, else 0 (also for no record or name).
int32_t NameEqualsIgnoreCase(const EffectParamHead* record, const char* key);

// True when the effect has a top-level parameter of the record's name, the current technique
// uses it, and the setter of the record's kind succeeded; false otherwise (nothing is set).
bool ApplyEffectParam(GpuxEffect* effect, const EffectParamRecord* record);
