// Body materials: effect parameter lists, the material entry of both body file forms, the flags
// and texture animation values derived from an entry's parameters, the texture id of a face group
// and the texture animations an instance takes from its body. Called by the body readers and the
// instance natives. Never reads a material or parameter outside the tables it is given: an index
// out of range answers 0 or is skipped.
#include "scene/body_materials.h"

#include <cstring>
#include <new>

#include "core/memory.h"
#include "scene/owned_list.h"
#include "render/effect_cache.h"
#include "render/effect_params.h"
#include "render/effect_textures.h"
#include "render/material_table.h"
#include "render/texture_animation.h"
#include "render/texture_table.h"
#include "scene/engine_state.h"
#include "scene/fixed_geometry.h"
#include "render/records/instance_records.h"

// Scratch material entries; FreeScratchMaterialParams frees every entry's parameter list and
// clears the pointer.
BodyMaterial gScratchMaterials[kBodyScratchMaterials];

// The text form names a parameter's kind with one of these keywords, read through ReadEnum; the
// binary form gives the kind as a signed short instead.
const DataKeyword kEffectParamKindNames[] = {
    {"SPTYPE_LONG", 0},   {"SPTYPE_BOOL", 1},    {"SPTYPE_FLOAT", 2},   {"SPTYPE_FLOAT2", 3},
    {"SPTYPE_FLOAT3", 4}, {"SPTYPE_FLOAT4", 5},  {"SPTYPE_MATRIX3", 6}, {"SPTYPE_MATRIX4", 7},
    {"SPTYPE_STRING", 8}, {"", 0},
};

namespace {

// Effect parameter slots looked up with FindEffectParam: GroupTextureId takes a group's texture
// from the diffuse slot, and both slots can ask for an immediate texture animation.
constexpr int32_t kSlotDiffuse = 1;
constexpr int32_t kSlotBump = 2;
// Half of kFixedScale, so 0.5 in 16.16 fixed point; it is the default U and V of an animation's
// origin.
constexpr int32_t kFixedHalf = 0x8000;
// One unit in 16.16 fixed point: a float parameter of 0.25 becomes 16384.
constexpr float kFixedScale = 65536.0f;
// Turns a float of seconds into whole milliseconds: 1.5 becomes 1500.
constexpr float kMilliScale = 1000.0f;

// Texture animation parameters of an effect material.
constexpr const char* kAnimDuration = "TexAnimDuration";
// The duration and rotation parameters both switch an animation on when either is non-zero, and
// both are stored as milliseconds.
constexpr const char* kAnimRotation = "TexAnimRotation";

// Copies the bits of the stored value word into a float, with no numeric conversion; the value
// word is only ever read this way after FloatParam has checked the kind.
float FloatOf(const EffectParamRecord* record) {
  float value;
  std::memcpy(&value, &record->value, sizeof value);
  return value;
}

// The float value of a kind-2 parameter, or null when it is missing or of another kind.
const EffectParamRecord* FloatParam(const EffectParamList* list, const char* name) {
  const EffectParamRecord* record = FindEffectParamByName(list, name);
  return record && record->kind == kParamFloat ? record : nullptr;
}

// A missing parameter, or one that is not of float kind, gives the fallback. Example: TexAnimEndU
// of 2.0 gives 131072.
int32_t FixedParam(const EffectParamList* list, const char* name, int32_t fallback) {
  const EffectParamRecord* record = FloatParam(list, name);
  return record ? TruncateToInt32(double{FloatOf(record)} * kFixedScale) : fallback;
}

// A missing parameter, or one that is not of float kind, gives 0.
int32_t MilliParam(const EffectParamList* list, const char* name) {
  const EffectParamRecord* record = FloatParam(list, name);
  return record ? TruncateToInt32(double{FloatOf(record)} * kMilliScale) : 0;
}

// True only for a float-kind parameter whose value is not 0.0.
bool NonZeroFloat(const EffectParamList* list, const char* name) {
  const EffectParamRecord* record = FloatParam(list, name);
  return record && FloatOf(record) != 0.0f;
}

// Only the long kind counts: a bool-kind parameter with a non-zero value is not taken.
bool NonZeroLong(const EffectParamList* list, const char* name) {
  const EffectParamRecord* record = FindEffectParamByName(list, name);
  return record && record->kind == kParamLong && record->value != 0;
}

// "NULL", "Null" and "null" name no texture; every other name is looked up (and registered).
int16_t ReadTextureName(DataReader* reader) {
  const std::string name = ReadString(reader);
  // An empty name, or any read error, also gives texture 0 without a lookup.
  if (reader->error || name.empty() || name == "NULL" || name == "Null" || name == "null") return 0;
  return FindTextureByName(name.c_str(), 0);
}

// Sign-extends the 16-bit word, so 0xFFFF reads as -1; negative texture numbers are later taken as
// animation ids.
int16_t ReadEntryShort(DataReader* reader) { return static_cast<int16_t>(ReadShort(reader)); }

// A texture of a kind-6 entry is a name; older kinds give the texture as a number.
int16_t ReadEntryTexture(DataReader* reader, int32_t kind) {
  // Only kinds from kMaterialKind6 on name their textures; earlier kinds give the texture as a
  // number.
  return kind >= kMaterialKind6 ? ReadTextureName(reader) : ReadEntryShort(reader);
}

// Every read of gMaterialTable in this file is guarded by this check, which fails when the table
// is null or the index is outside 0..gMaterialCount-1.
bool InMaterialTable(int32_t index) { return gMaterialTable && index >= 0 && index < gMaterialCount; }

// Reads one parameter's value in the shape its kind calls for and appends the record. v holds up
// to 16 floats, the largest shape (a 4x4 matrix). An unknown kind reads nothing and sets the
// reader's error, which ends the loop in ReadBodyMaterials.
void ReadParamValues(DataReader* reader, EffectParamList* list, const std::string& name, int32_t kind) {
  float v[16] = {};
  const auto readFloats = [&](int n) {
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(ReadFloat(reader));
  };
  EffectParamRecord* record = nullptr;
  switch (kind) {
    case kParamLong:
    case kParamBool:
      record = NewEffectParamInt(name.c_str(), ReadInt(reader));
      break;
    case kParamFloat:
      readFloats(1);
      record = NewEffectParamFloat(name.c_str(), v[0]);
      break;
    case kParamFloat2:
      readFloats(2);
      record = NewEffectParamFloat2(name.c_str(), v[0], v[1]);
      break;
    case kParamFloat3:
      readFloats(3);
      record = NewEffectParamFloat3(name.c_str(), v[0], v[1], v[2]);
      break;
    case kParamFloat4:
      readFloats(4);
      record = NewEffectParamFloat4(name.c_str(), v[0], v[1], v[2], v[3]);
      break;
    case kParamMatrix3:
      readFloats(9);
      record = NewEffectParamMatrix3(name.c_str(), v);
      break;
    case kParamMatrix4:
      readFloats(16);
      record = NewEffectParamMatrix4(name.c_str(), v);
      break;
    case kParamString: {
      const std::string text = ReadString(reader);
      record = NewEffectParamString(name.c_str(), text.c_str());
      break;
    }
    default:
      reader->error = 1;
      return;
  }
  // A record that could not be allocated is left out; the values were read all the same.
  if (record) list->items.push_back(record);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameter lists.

EffectParamList* NewEffectParamList(uint16_t word, const char* effectName) {
  // The block is counted under the material category at its nominal size and built with placement
  // new, so FreeEffectParamList must run the destructor before handing back the same size and
  // category.
  void* block = EngineAlloc(sizeof(EffectParamList), kEffectParamListNominalBytes, kMemCatMaterial);
  if (!block) return nullptr;
  auto* list = new (block) EffectParamList();
  list->word = word;
  std::string name = effectName ? effectName : "";
  // Strips a trailing ".fx" in any case: "Water.FX" is stored as "Water". A name shorter than
  // three characters is kept as it is.
  if (name.size() >= 3 && TextEqualsIgnoringCase(name.c_str() + name.size() - 3, ".fx")) name.resize(name.size() - 3);
  list->name = name;
  return list;
}

void FreeEffectParamList(EffectParamList* list) {
  if (!list) return;
  // Frees each parameter record before the list object itself.
  DestroyOwnedList(list, FreeEffectParam);
  list->~EffectParamList();
  EngineFree(list, kEffectParamListNominalBytes, kMemCatMaterial);
}

EffectParamList* ReadBodyMaterials(EffectParamList* list, DataReader* reader) {
  // The header word and effect name are always read to keep the reader in step; when a list is
  // passed in, its own word and name are kept and the new parameters are appended to it.
  const uint16_t word = ReadShort(reader);
  const std::string effect = ReadString(reader);
  if (!list) {
    list = NewEffectParamList(word, effect.c_str());
    if (!list) return nullptr;
  }
  // Read as a signed short, so 0xFFFF gives -1 and the loop below reads no parameters.
  const int32_t count = static_cast<int16_t>(ReadShort(reader));
  // A broken count stops at the reader's error: every read then answers nothing.
  for (int32_t i = 0; i < count && !reader->error; ++i) {
    const std::string name = ReadString(reader);
    const int32_t kind = reader->binary ? static_cast<int16_t>(ReadShort(reader))
                                        : ReadEnum(kEffectParamKindNames, reader);
    // Stops before reading any values when the name or the kind could not be read.
    if (reader->error) break;
    ReadParamValues(reader, list, name, kind);
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// Material entries.

void ReadBodyMaterialEntry(DataReader* reader, int32_t kind, BodyMaterial* entry, uint32_t* bodyFlags) {
  const bool binary = reader->binary != 0;
  // Every form starts with the entry's number; from kMaterialKind6 on, a flag word follows, and
  // when that word has kMaterialEffectParams the parameter list follows in turn.
  entry->number = ReadEntryShort(reader);
  uint32_t flags = 0;
  bool effect = false;
  if (kind >= kMaterialKind6) {
    flags = ReadEnumWord(reader, kMaterialFlagNames, 0);
    if ((flags & kMaterialEffectParams) && !reader->error) {
      entry->params = ReadBodyMaterials(nullptr, reader);
      // Counts as an effect entry only if the list was actually made.
      effect = entry->params != nullptr;
    }
  }
  entry->flags = flags;
  if (effect) {
    // The entry ends with its parameters in both forms; it indexes no material-table record.
    entry->materialIndex = -1;
    MaterialApplyEffectParams(entry);
  } else {
    entry->texture = ReadEntryTexture(reader, kind);
    // A texture that is also a row of the material table brings that row's flags. A named texture
    // of "NULL" is none (id 0), not the table's first row: such an entry keeps the flags it read
    // (two-sided, alpha test, blending), or a plain-colour plate would lose them to row 0.
    const bool noTexture = kind >= kMaterialKind6 && entry->texture == 0;
    if (!noTexture && InMaterialTable(entry->texture)) entry->flags = gMaterialTable[entry->texture].flags;
    if (!binary) {
      // The text form: nine colour shorts; from kind 2 on, transparency, three values and a
      // destination-blend switch; from kind 3 on, switches for two-sided and wireframe drawing.
      for (int16_t& c : entry->colors) c = ReadEntryShort(reader);
      if (kind >= kMaterialKind2) {
        entry->transparency = ReadEntryShort(reader);
        entry->value14 = ReadEntryShort(reader);
        entry->values19[0] = ReadEntryShort(reader);
        entry->values19[1] = ReadEntryShort(reader);
        if (ReadEntryShort(reader) != 0) entry->flags |= kMaterialDestBlend;
      }
      if (kind >= kMaterialKind3) {
        if (ReadEntryShort(reader) != 0) entry->flags |= kMaterialTwoSided;
        if (ReadEntryShort(reader) != 0) entry->flags |= kMaterialWireframe;
      }
    } else {
      // The binary form gives the material-table index explicitly; before kMaterialKind6 its flags
      // come as a raw word that is ORed into the flags already set.
      for (int16_t& c : entry->colors) c = ReadEntryShort(reader);
      entry->materialIndex = ReadEntryShort(reader);
      entry->transparency = ReadEntryShort(reader);
      entry->value14 = ReadEntryShort(reader);
      entry->values19[0] = ReadEntryShort(reader);
      entry->values19[1] = ReadEntryShort(reader);
      if (kind < kMaterialKind6) entry->flags |= ReadShort(reader);
    }
    // Second and bump textures come from text kinds 3 and up, and from every binary entry.
    if (kind >= kMaterialKind3 || binary) {
      entry->value23 = ReadEntryShort(reader);
      entry->secondTexture = ReadEntryTexture(reader, kind);
      entry->secondValue = ReadEntryShort(reader);
      entry->bumpTexture = ReadEntryTexture(reader, kind);
      entry->bumpValue = ReadEntryShort(reader);
    }
    if (kind >= kMaterialKind5) {
      entry->thirdTexture = ReadEntryTexture(reader, kind);
      entry->thirdValue = ReadEntryShort(reader);
    }
    // Fifth and sixth textures are always read as names. kMaterialTextureNames marks the entry's
    // texture fields as name-resolved ids.
    if (kind >= kMaterialKind6) {
      entry->fifthTexture = ReadTextureName(reader);
      entry->fifthValue = ReadEntryShort(reader);
      entry->sixthTexture = ReadTextureName(reader);
      entry->sixthValue = ReadEntryShort(reader);
      entry->flags |= kMaterialTextureNames;
    }
  }

  if (!binary) {
    // Text kinds up to 3 pick the nearest table material from their colours: colours 0-2 are the
    // ambient colour, 3-5 the diffuse and 6-8 the specular. If the match reports the transparent
    // flag, the entry gets it too. Later text kinds index no table record.
    if (kind <= kMaterialKind3) {
      BodyColourMaterial colours{};
      colours.textureNumber = static_cast<uint16_t>(entry->texture);
      for (int c = 0; c < 3; ++c) {
        colours.ambient[c] = static_cast<uint16_t>(entry->colors[c]);
        colours.diffuse[c] = static_cast<uint16_t>(entry->colors[3 + c]);
        colours.specular[c] = static_cast<uint16_t>(entry->colors[6 + c]);
      }
      colours.transparency = static_cast<uint16_t>(entry->transparency);
      entry->materialIndex = FindClosestMaterial(&colours);
      if (colours.flags & kMaterialTransparent) entry->flags |= kMaterialTransparent;
    } else {
      entry->materialIndex = -1;
    }
  }
  MaterialSetTextureFlags(entry);

  // An entry counts as bumped when it has a bump texture, or when it is an effect entry whose bump
  // slot set kMaterialBumpTexture, or when it is a text kind up to 3 whose table row has a
  // non-zero value10.
  bool bump = entry->bumpTexture != 0 || (entry->flags & kMaterialEffectParams && entry->flags & kMaterialBumpTexture);
  if (kind <= kMaterialKind3 && InMaterialTable(entry->materialIndex) && gMaterialTable[entry->materialIndex].value10 != 0) {
    bump = true;
  }
  // bodyFlags may be null. Each entry adds at most one body flag: bump wins, and the
  // second-texture flag is set only without it.
  if (!bodyFlags) return;
  if (bump) {
    *bodyFlags |= kBodyBumpTexture;
  } else if (entry->secondTexture != 0) {
    *bodyFlags |= kBodySecondTexture;
  }
}

// Turns on animation when the duration or rotation is non-zero, defaulting to a start of (0,0), an
// end of (kFixedOne,0) and an origin of (0.5,0.5). Example: a TexAnimDuration of 2.5 with no end
// parameters gives an animDuration of 2500 and an animEnd of (kFixedOne, 0).
void MaterialApplyEffectParams(BodyMaterial* entry) {
  const EffectParamList* list = entry->params;
  if (!list) return;
  if (NonZeroFloat(list, kAnimDuration) || NonZeroFloat(list, kAnimRotation)) {
    entry->flags |= kMaterialTexAnim;
    entry->animStart[0] = FixedParam(list, "TexAnimStartU", 0);
    entry->animStart[1] = FixedParam(list, "TexAnimStartV", 0);
    entry->animEnd[0] = FixedParam(list, "TexAnimEndU", kFixedOne);
    entry->animEnd[1] = FixedParam(list, "TexAnimEndV", 0);
    entry->animOrigin[0] = FixedParam(list, "TexAnimOriginU", kFixedHalf);
    entry->animOrigin[1] = FixedParam(list, "TexAnimOriginV", kFixedHalf);
    entry->animDuration = MilliParam(list, kAnimDuration);
    entry->animRotation = MilliParam(list, kAnimRotation);
  }
  const EffectParamRecord* bump = FindEffectParam(list, kSlotBump);
  if (bump && bump->kind == kParamLong && bump->value != 0) entry->flags |= kMaterialBumpTexture;
  // With blending enabled, a non-zero alpha-test switch chooses alpha testing; otherwise
  // destination blending is used. With blending off, neither flag is set.
  if (NonZeroLong(list, "g_AlphaBlendEnable")) {
    entry->flags |= NonZeroLong(list, "g_ALPHATESTENABLE") ? kMaterialAlphaTest : kMaterialDestBlend;
  }
}

int32_t GroupTextureId(const FaceGroup* group, const BodyRecord* body) {
  const int32_t material = group->material;
  // A negative material is returned as it stands; CollectGroupAnims reads its negation as an
  // animation id.
  if (material < 0) return material;
  if (body->flags & kBodyOwnMaterials) {
    // A body with its own materials answers 0 for an index past its table. Its effect entries take
    // the diffuse slot's value whatever that slot's kind, and other entries take their texture
    // field.
    if (!body->materials || material >= body->materialCount) return 0;
    const BodyMaterial& entry = body->materials[material];
    if (!(entry.flags & kMaterialEffectParams)) return entry.texture;
    const EffectParamRecord* diffuse = FindEffectParam(entry.params, kSlotDiffuse);
    return diffuse ? diffuse->value : 0;
  }
  return InMaterialTable(material) ? gMaterialTable[material].textureNumber : 0;
}

// ---------------------------------------------------------------------------------------------
// Texture animations of an instance.

namespace {

// Parallel arrays indexed by request; U and V pairs sit at 2*i and 2*i+1. Only immediate requests
// fill the arrays beyond ids, so plain animation requests leave those zero.
struct TexAnimRequests {
  int32_t count = 0;
  int32_t ids[kMaxBodyTexAnims] = {};
  int32_t starts[2 * kMaxBodyTexAnims] = {};
  int32_t ends[2 * kMaxBodyTexAnims] = {};
  int32_t durations[kMaxBodyTexAnims] = {};
  int32_t origins[2 * kMaxBodyTexAnims] = {};
  int32_t rotations[kMaxBodyTexAnims] = {};

  // Requests beyond the instance's capacity are dropped.
  int32_t* Add(int32_t id) {
    // Once kMaxBodyTexAnims requests are held, further ones are dropped and null is returned.
    if (count >= kMaxBodyTexAnims) return nullptr;
    ids[count] = id;
    return &ids[count++];
  }
  void AddAnimation(int32_t n) { Add(n); }
  void AddImmediate(int32_t texture, const BodyMaterial& entry) {
    // The index is taken before Add advances count, so the values land beside the id just stored.
    const int32_t i = count;
    // An immediate state is asked for by the negated texture id.
    if (!Add(-texture)) return;
    starts[2 * i] = entry.animStart[0];
    starts[2 * i + 1] = entry.animStart[1];
    ends[2 * i] = entry.animEnd[0];
    ends[2 * i + 1] = entry.animEnd[1];
    origins[2 * i] = entry.animOrigin[0];
    origins[2 * i + 1] = entry.animOrigin[1];
    durations[i] = entry.animDuration;
    rotations[i] = entry.animRotation;
  }
};

// Requests are not de-duplicated: two groups sharing a material ask twice. Example: a material of
// -7 asks for animation 7. A global-table row asks when its values345[0] is negative. An own entry
// asks for each negative texture or third texture, then, if animated, once for each diffuse or
// bump slot holding a non-zero long.
void CollectGroupAnims(const FaceGroup& group, const BodyRecord* body, TexAnimRequests* requests) {
  const int32_t material = group.material;
  if (material < 0) {
    requests->AddAnimation(-material);
    return;
  }
  if (!(body->flags & kBodyOwnMaterials)) {
    if (InMaterialTable(material) && gMaterialTable[material].values345[0] < 0) {
      requests->AddAnimation(-gMaterialTable[material].values345[0]);
    }
    return;
  }
  if (!body->materials || material >= body->materialCount) return;
  const BodyMaterial& entry = body->materials[material];
  if (entry.texture < 0) requests->AddAnimation(-entry.texture);
  if (entry.thirdTexture < 0) requests->AddAnimation(-entry.thirdTexture);
  if (!(entry.flags & kMaterialTexAnim)) return;
  for (const int32_t slot : {kSlotDiffuse, kSlotBump}) {
    const EffectParamRecord* param = FindEffectParam(entry.params, slot);
    if (param && param->kind == kParamLong && param->value != 0) requests->AddImmediate(param->value, entry);
  }
}

}  // namespace

// Walks every group of every part of every mesh in order. When nothing is requested, the
// instance's existing animations are left untouched; otherwise they are freed and replaced.
void InstCreateBodyTexAnims(InstanceRecord* instance, const BodyRecord* body) {
  if (!instance || !body || !body->meshes) return;
  TexAnimRequests requests;
  for (int32_t m = 0; m < body->meshCount; ++m) {
    const BodyMesh* mesh = body->meshes[m];
    if (!mesh || !mesh->parts) continue;
    for (int32_t p = 0; p < mesh->partCount; ++p) {
      const BodyPart* part = mesh->parts[p];
      if (!part || !part->groups) continue;
      for (int32_t g = 0; g < part->groupCount; ++g) CollectGroupAnims(part->groups[g], body, &requests);
    }
  }
  if (requests.count == 0) return;
  TexAnimFreeRecords(instance->texAnimCount, instance->texAnims);
  instance->texAnims = TexAnimCreateRecords(requests.count, requests.ids, requests.starts, requests.ends,
                                            requests.durations, requests.origins, requests.rotations);
  // If the records cannot be created, the instance ends with no animations at all, since the old
  // ones were already freed.
  instance->texAnimCount = instance->texAnims ? requests.count : 0;
}

void FreeScratchMaterialParams() {
  for (BodyMaterial& entry : gScratchMaterials) {
    FreeEffectParamList(entry.params);
    // Clearing the pointer lets a later reuse or a second call proceed without freeing the same
    // list twice.
    entry.params = nullptr;
  }
}
