// Effect parameter records: their constructors, one per kind, and applying a record to an effect
// by its kind. Called by the material builder, the instance part drawing, the body materials and
// the particle drawing; applying reads the record only and sets nothing a technique does not use.
#include "render/effect_params.h"

#include <cstring>

#include "core/memory.h"
#include "render/effect_cache.h"
#include "render/effect_textures.h"
#include "render/records/body_records.h"
#include "render/texture_animation.h"

namespace {

// Allocates the record under the material memory category at its nominal size, which
// FreeEffectParam must give back unchanged; the id is whatever GetTextureSlotIndex returns for the
// name, and a null name is kept as an empty string.
EffectParamRecord* NewRecord(const char* name, int16_t kind) {
  void* block = MemAllocNominal(sizeof(EffectParamRecord), kEffectParamRecordNominalBytes, kMemCatMaterial);
  if (!block) return nullptr;
  auto* record = static_cast<EffectParamRecord*>(block);
  record->id = GetTextureSlotIndex(name);
  record->name = DuplicateString(name ? name : "");
  record->kind = kind;
  return record;
}

// The float's bits are copied into the integer value field rather than converted, so 1.0f is not
// stored as the integer 1; ApplyEffectParam copies them back the same way for kParamFloat.
void StoreFloat(EffectParamRecord* record, float value) { std::memcpy(&record->value, &value, sizeof value); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameter records.

EffectParamRecord* NewEffectParamInt(const char* name, int32_t value) {
  EffectParamRecord* record = NewRecord(name, kParamLong);
  if (record) record->value = value;
  return record;
}

// Builds exactly what NewEffectParamInt builds: the same kind kParamLong and the same value.
EffectParamRecord* NewEffectParamInt2(const char* name, int32_t value) { return NewEffectParamInt(name, value); }

EffectParamRecord* NewEffectParamFloat(const char* name, float value) {
  EffectParamRecord* record = NewRecord(name, kParamFloat);
  if (record) StoreFloat(record, value);
  return record;
}

EffectParamRecord* NewEffectParamFloat2(const char* name, float x, float y) {
  EffectParamRecord* record = NewRecord(name, kParamFloat2);
  if (record) {
    record->vec2[0] = x;
    record->vec2[1] = y;
  }
  return record;
}

EffectParamRecord* NewEffectParamFloat3(const char* name, float x, float y, float z) {
  EffectParamRecord* record = NewRecord(name, kParamFloat3);
  if (record) {
    record->vec3[0] = x;
    record->vec3[1] = y;
    record->vec3[2] = z;
  }
  return record;
}

EffectParamRecord* NewEffectParamFloat4(const char* name, float x, float y, float z, float w) {
  EffectParamRecord* record = NewRecord(name, kParamFloat4);
  if (record) {
    record->vec4[0] = x;
    record->vec4[1] = y;
    record->vec4[2] = z;
    record->vec4[3] = w;
  }
  return record;
}

// Reads the values row by row as values[r * 3 + c], so values[5] lands in row 1, column 2.
EffectParamRecord* NewEffectParamMatrix3(const char* name, const float values[9]) {
  EffectParamRecord* record = NewRecord(name, kParamMatrix3);
  if (record) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) record->matrix3[r][c] = values[r * 3 + c];
    }
  }
  return record;
}

// The transform is turned into a 3 x 3 array on the stack and handed on as a flat row-major block
// of nine floats.
EffectParamRecord* NewEffectParamMatrixFrom(const char* name, const UvTransform* transform) {
  float m[3][3];
  UvTransformToMatrix(transform, m);
  return NewEffectParamMatrix3(name, &m[0][0]);
}

EffectParamRecord* NewEffectParamMatrix4(const char* name, const float values[16]) {
  EffectParamRecord* record = NewRecord(name, kParamMatrix4);
  if (record) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) record->matrix4[r][c] = values[r * 4 + c];
    }
  }
  return record;
}

// When the parameter names a texture the slot can load, the record becomes kParamLong holding the
// texture id, so applying it sets an integer rather than a string. Otherwise the text is kept, and
// a null text becomes an empty one.
EffectParamRecord* NewEffectParamString(const char* name, const char* text) {
  EffectParamRecord* record = NewRecord(name, kParamString);
  if (!record) return nullptr;
  // The lookup uses the record's own copies of the name and the slot, so a null name arrives here
  // as an empty string.
  const int16_t texture = LoadMaterialTexture(record->name, record->id, text ? text : "");
  if (texture >= 0) {
    record->kind = kParamLong;
    record->value = texture;
  } else {
    record->text = DuplicateString(text ? text : "");
  }
  return record;
}

// Frees both strings and then the block, with the same nominal size and category that NewRecord
// used.
void FreeEffectParam(EffectParamRecord* record) {
  if (!record) return;
  FreeString(record->name);
  FreeString(record->text);
  MemFreeNominal(record, kEffectParamRecordNominalBytes, kMemCatMaterial);
}

// ---------------------------------------------------------------------------------------------
// Applying records and finding them in lists.


bool ApplyEffectParam(GpuxEffect* effect, const EffectParamRecord* record) {
  // Looks up only a top-level parameter, with no parent handle. A parameter that the current
  // technique does not use is skipped and reported as false.
  if (!effect || !record || !record->name) return false;
  const GpuxHandle h = effect->GetParameterByName(kGpuxNoHandle, record->name);
  if (h == kGpuxNoHandle || !effect->IsParameterUsed(h, effect->GetCurrentTechnique())) return false;
  // Starts as a failure so that an unknown kind falls through the default case and returns false.
  GpuResult result = kGpuErrInvalidCall;
  switch (record->kind) {
    case kParamLong: result = effect->SetInt(h, record->value); break;
    // Only the low 8 bits of the value reach the setter.
    case kParamBool: result = effect->SetBool(h, static_cast<uint8_t>(record->value)); break;
    case kParamFloat: {
      float f;
      std::memcpy(&f, &record->value, sizeof f);
      result = effect->SetFloat(h, f);
      break;
    }
    // Each vector is padded with zeros to four components: for example, (x, y) is set as (x, y, 0,
    // 0).
    case kParamFloat2: {
      const GpuVector4 v{record->vec2[0], record->vec2[1], 0.0f, 0.0f};
      result = effect->SetVector(h, &v);
      break;
    }
    case kParamFloat3: {
      const GpuVector4 v{record->vec3[0], record->vec3[1], record->vec3[2], 0.0f};
      result = effect->SetVector(h, &v);
      break;
    }
    case kParamFloat4: {
      const GpuVector4 v{record->vec4[0], record->vec4[1], record->vec4[2], record->vec4[3]};
      result = effect->SetVector(h, &v);
      break;
    }
    case kParamMatrix3: {
      // The upper 3 x 3 only; the fourth row and column stay zero.
      GpuMatrix m{};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = record->matrix3[r][c];
      result = effect->SetMatrix(h, &m);
      break;
    }
    case kParamMatrix4: {
      // Copies as many bytes as the device matrix holds, straight from the record's 4 x 4 rows.
      GpuMatrix m{};
      std::memcpy(m.m, record->matrix4, sizeof m.m);
      result = effect->SetMatrix(h, &m);
      break;
    }
    // A null text is sent as an empty string.
    case kParamString: result = effect->SetString(h, record->text ? record->text : ""); break;
    default: break;
  }
  return GpuSucceeded(result);
}

// A linear scan that returns the first match. Every record whose name has no texture slot shares
// one id, so a search by that id finds only the first of them.
EffectParamRecord* FindEffectParam(const EffectParamList* list, int32_t id) {
  if (!list) return nullptr;
  for (EffectParamRecord* record : list->items) {
    if (record && record->id == id) return record;
  }
  return nullptr;
}

// Null records and records without a name never match, because the predicate answers 0 for them.
EffectParamRecord* FindEffectParamByName(const EffectParamList* list, const char* name) {
  if (!list || !name) return nullptr;
  for (EffectParamRecord* record : list->items) {
    if (NameEqualsIgnoreCase(record, name)) return record;
  }
  return nullptr;
}

// Answers with an integer 1 or 0 rather than a bool, and gives 0 when the record, its name or the
// key is missing.
int32_t NameEqualsIgnoreCase(const EffectParamHead* record, const char* key) {
  return record && record->name && key && TextEqualsIgnoringCase(record->name, key) ? 1 : 0;
}
