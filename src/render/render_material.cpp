// A part's render material: material and texture resolution, the effect and technique choice,
// the depth-only and normal parameter blocks with their handle caches, and their release.
// Called by the instance part drawing for each part it draws. Never reads a material or texture
// animation record through an index it has not checked, and never leaves a block recorded on an
// effect it holds no reference on.
#include "render/render_material.h"

#include <cstring>
#include <string>

#include "core/memory.h"
#include "render/body_part_meshes.h"
#include "render/d3d_context.h"
#include "render/effect_cache.h"
#include "render/effect_params.h"
#include "render/material_table.h"
#include "render/texture_animation.h"
#include "render/texture_table.h"
#include "render/records/body_records.h"
#include "render/records/instance_records.h"

// PartBuildNormalBlock resolves each name here, in order, into part->material.handles[i], so entry
// i and handle slot i correspond; moving or inserting an entry changes which parameter every later
// slot holds.
const char* const kPartHandleNames[kPartHandleCount] = {
    "g_mWorld", "g_mWorldIT", "g_mWorldViewProjection", "g_mViewInverse", "LightDir_Dir0", "LightDir_Color0",
    "LightDir_Dir1", "LightDir_Color1", "g_LightAmbientIntensity", "t_DiffuseTexture", "t_BumpTexture",
    "t_SpecularTexture", "t_OcclusionTexture", "t_LightMapTexture", "t_CubeMapTexture", "t_NormalizeTex0",
    "t_NormalizeTex1", "t_POW_Tex", "t_Derive_ZTex", "t_morvai_LightingTex", "t_zhuul_LightingTex",
    "t_grask_LightingTex", "t_wemmer_LightingTex", "t_dravon_LightingTex", "t_tessik_LightingTex",
    "t_oludric_LightingTex", "t_velmar_LightingTex", "t_asteroid_LightingTex", "t_Race_Lighting", "g_nNumLightPoint",
    "g_TexMatrix", "g_FogClip", "g_bIsDecalMap", "g_ZEnable", "g_ZWriteEnable", "t_DetailTexture",
    "p_DetailMapBlendWeight", "g_EnableFog", "g_Brightness", "g_Contrast", "g_Saturation", "g_Hue",
    "g_AlphaBlendEnable", "g_ALPHATESTENABLE", "g_SrcBlend", "g_DestBlend", "g_SrcBlendAlpha", "g_DestBlendAlpha",
    "g_AlphaValue", "g_ColorWriteEnable", "g_EnableGlow", "g_SeparateAlphaBlend", "g_LightPoint"};

namespace {

// The members looked up inside each element of the light-point array: index m of this table fills
// lightPoint[n][m] for every element n.
const char* const kLightMemberNames[kLightMemberCount] = {"pos", "color", "atten"};

// A linear search of the instance's texture animation states that returns the first one whose anim
// equals `anim`. A null instance, a missing state array or no match gives null, and with duplicate
// anim values the earlier state wins.
const TexAnimState* StateOfAnim(const InstanceRecord* instance, int32_t anim) {
  if (!instance || !instance->texAnims) return nullptr;
  for (int32_t i = 0; i < instance->texAnimCount; ++i) {
    if (instance->texAnims[i].anim == anim) return &instance->texAnims[i];
  }
  return nullptr;
}

// The texture id of the state naming animation `anim`, or -1 when there is none.
int32_t StateTexture(const InstanceRecord* instance, int32_t anim) {
  const TexAnimState* state = StateOfAnim(instance, anim);
  // Only the low 16 bits of the stored texture count, read as signed. A value whose sign bit is
  // set there comes back negative, which callers treat as no texture.
  return state ? static_cast<int16_t>(state->texture) : -1;
}

// Bounds-checked access to the global material table: null when the table is absent or the index
// lies outside 0 to gMaterialCount - 1.
const MaterialRecord* TableRecord(int32_t index) {
  if (!gMaterialTable || index < 0 || index >= gMaterialCount) return nullptr;
  return &gMaterialTable[index];
}

// The second texture serves as the cube map only when there is no bump texture. Mode 2 takes it as
// the diffuse texture instead, but only when a bump texture is also present. Example: texture 5,
// second 9, bump 0 gives diffuse 5, cube 9; with bump 7 and mode 2 it gives diffuse 9, bump 7,
// cube 0.
void TexturesOfBodyMaterial(const BodyMaterial* m, int32_t mode, PartMaterial* out) {
  out->diffuse = m->texture;
  if (mode == 2 && m->secondTexture && m->bumpTexture) out->diffuse = m->secondTexture;
  out->bump = m->bumpTexture;
  out->cubeMap = m->bumpTexture ? 0 : m->secondTexture;
  out->lightMap = m->thirdTexture;
  out->specular = m->fifthTexture;
}

// Mode 2 treats value8 as a material-table index and uses that record's texture number. When the
// index is out of range, value8 itself is used as the texture id. Specular is never set here and
// stays 0 from the caller's reset.
void TexturesOfRecord(const MaterialRecord* r, int32_t mode, PartMaterial* out) {
  out->diffuse = r->textureNumber;
  if (mode == 2 && r->value8 && r->value10) {
    const MaterialRecord* other = TableRecord(r->value8);
    out->diffuse = other ? other->textureNumber : r->value8;
  }
  out->bump = r->value10;
  out->cubeMap = r->value10 == 0 ? r->value8 : 0;
  out->lightMap = r->values345[0];
}

// The texture ids and switches a parameter list gives; negative diffuse and bump ids come from
// the part's texture animation state when it has a usable one.
void WalkParamList(const EffectParamList* list, const InstanceRecord* instance, int32_t partIndex, PartMaterial* out) {
  // Indexed by the record id 1 to 7; slot 0 is never written because the test below requires an id
  // of at least 1.
  int32_t* slots[8] = {nullptr,       &out->diffuse, &out->bump,   &out->specular,
                       &out->lightMap, &out->cubeMap, &out->detail, &out->occlusion};
  for (const EffectParamRecord* record : list->items) {
    if (!record) continue;
    if (record->id >= 1 && record->id <= 7 && record->kind == kParamLong) {
      int32_t id = record->value;
      // A negative diffuse or bump id refers to an animation. It is looked up by the negated part
      // index when the part index is negative, else by the negated id. Examples: part index -3
      // looks up anim 3; part index 2 with value -5 looks up anim 5. Without a positive state
      // texture the id stays negative, and PartResolveMaterial then rejects the part.
      if (id < 0 && (record->id == 1 || record->id == 2)) {
        const int32_t state = StateTexture(instance, partIndex < 0 ? -partIndex : -id);
        if (state > 0) id = state;
      }
      *slots[record->id] = id;
      // Applies the material's flags to the texture, so out->flags must already be set; that is
      // why the resolve fills the flags before it walks the list.
      if (id > 0) SetTextureFlags(id, out->flags);
    } else if (NameEqualsIgnoreCase(record, "g_CullMode") && record->value == 1) {
      out->twoSided = true;
    } else if (NameEqualsIgnoreCase(record, "g_ALPHATESTENABLE") && record->value != 0) {
      out->alphaTested = true;
    } else if (record->kind == kParamBool && NameEqualsIgnoreCase(record, "colormatrix")) {
      out->colorMatrix = true;
      out->colorMatrixOn = record->value != 0;
    } else if (record->kind == kParamString && NameEqualsIgnoreCase(record, "effectfile")) {
      out->effectFile = record->text;
    }
  }
}

// The builder's own values are records like a list's parameters, so they reach the effect by
// the same rule: only parameters the current technique uses are set.
void Apply(GpuxEffect* e, const char* name, int16_t kind, const auto& fill) {
  // Zero-initialised, so every field the fill leaves alone reaches the effect as 0.
  EffectParamRecord record{};
  record.name = const_cast<char*>(name);
  record.kind = kind;
  fill(record);
  ApplyEffectParam(e, &record);
}
void SetInt(GpuxEffect* e, const char* name, int32_t v) {
  Apply(e, name, kParamLong, [v](EffectParamRecord& r) { r.value = v; });
}
void SetFloat(GpuxEffect* e, const char* name, float v) {
  // The float's bit pattern is copied into the integer value field, and the kParamFloat kind tells
  // the effect code to read it as a float.
  Apply(e, name, kParamFloat, [v](EffectParamRecord& r) { std::memcpy(&r.value, &v, sizeof v); });
}
void SetVec(GpuxEffect* e, const char* name, float x, float y, float z, float w) {
  Apply(e, name, kParamFloat4, [=](EffectParamRecord& r) {
    r.vec4[0] = x;
    r.vec4[1] = y;
    r.vec4[2] = z;
    r.vec4[3] = w;
  });
}

// Neutral colour adjustment. It is applied at the start of every normal block, and again after a
// list whose colour matrix is present but switched off, so that it overrides any adjustment values
// in the list.
void SetColourAdjust(GpuxEffect* e) {
  SetFloat(e, "g_Brightness", 1.0f);
  SetFloat(e, "g_Contrast", 1.0f);
  SetFloat(e, "g_Saturation", 1.0f);
  SetFloat(e, "g_Hue", 0.0f);
}

bool DeviceAnisotropic() { return gDirect3D && gDirect3D->device && gDirect3D->device->anisotropic; }
// Without a context, a device record or anisotropic filtering, the level is 1.
int32_t AnisotropyLevel() { return DeviceAnisotropic() ? gDirect3D->device->anisotropyLevel : 1; }

// With anisotropic filtering the minification filter is 3 and the device's anisotropy level is
// set; otherwise the minification filter is 2. The magnification filter is always 2.
void SetDiffuseFilter(GpuxEffect* e) {
  if (DeviceAnisotropic()) {
    SetInt(e, "t_MinFilterTypeDiffuse", 3);
    SetInt(e, "t_SamplerMaxAnisotropy", AnisotropyLevel());
  } else {
    SetInt(e, "t_MinFilterTypeDiffuse", 2);
  }
  SetInt(e, "t_FilterTypeDiffuse", 2);
}

// A nonzero value7 (k) makes the material emissive: each diffuse channel is scaled by k/100 and
// then by 1/255, the alpha is 1 and diffuse strength is 0. Example: channel 200 with k 50 gives
// 200*50/25500 ≈ 0.39. Otherwise emission comes from value0 to value2 over 255 with w 0, and
// diffuse strength is the channel average over 255 (255, 255, 0 gives ≈ 0.67). Specular strength
// is the channel sum over 255, so it can reach 3.
void SetTableValues(GpuxEffect* e, const MaterialRecord* r, bool cubeMap) {
  SetInt(e, "g_nNumLightPoint", 0);
  const int32_t k = r->value7;
  if (k != 0) {
    SetVec(e, "g_MatEmissiveColor", r->diffuse[0] * k / 25500.0f, r->diffuse[1] * k / 25500.0f,
           r->diffuse[2] * k / 25500.0f, 1.0f);
    SetFloat(e, "g_MatDiffuseStrength", 0.0f);
  } else {
    SetVec(e, "g_MatEmissiveColor", r->value0 / 255.0f, r->value1 / 255.0f, r->value2 / 255.0f, 0.0f);
    SetFloat(e, "g_MatDiffuseStrength", (r->diffuse[0] + r->diffuse[1] + r->diffuse[2]) / 255.0f * (1.0f / 3.0f));
  }
  SetFloat(e, "g_MatSpecularStrength", (r->specular[0] + r->specular[1] + r->specular[2]) / 255.0f);
  // A shininess of 0 is taken as power 30; any other value n gives n + 1.
  SetFloat(e, "g_MatSpecularPower", r->shininess == 0 ? 30.0f : r->shininess + 1.0f);
  SetFloat(e, "g_MatReflectionStrength", cubeMap ? r->value9 * 0.04f : 0.0f);
}

void SetBodyValues(GpuxEffect* e, const BodyMaterial* m, bool cubeMap) {
  SetInt(e, "g_nNumLightPoint", 0);
  const int32_t k = m->value14;
  const int16_t* diffuse = &m->colors[3];
  const int16_t* specular = &m->colors[6];
  if (k != 0) {
    SetVec(e, "g_MatEmissiveColor", diffuse[0] * k / 25500.0f, diffuse[1] * k / 25500.0f, diffuse[2] * k / 25500.0f,
           1.0f);
    SetFloat(e, "g_MatDiffuseStrength", 0.0f);
  } else {
    SetVec(e, "g_MatEmissiveColor", 0.0f, 0.0f, 0.0f, 0.0f);
    SetFloat(e, "g_MatDiffuseStrength", m->value23 * 0.01f);
  }
  SetFloat(e, "g_MatSpecularStrength", m->values19[1] * 0.01f);
  const float power = m->values19[0] == 0
                          ? (specular[0] + specular[1] + specular[2]) * 0.0013020834f * 100.0f + 1.0f
                          : m->values19[0] + 1.0f;
  SetFloat(e, "g_MatSpecularPower", power);
  SetFloat(e, "g_MatReflectionStrength", cubeMap ? m->secondValue * 0.04f : 0.0f);
}

struct BlendRow {
  uint32_t flags;  // all of these
  uint32_t without;
  int32_t src, dest;
  bool blendOff;
};
// Rows are tried in order and the first whose bits are all present wins, so 0x2|0x1 must come
// before the rows for 0x2 and 0x1. Example: flags 0x3 skips the first four rows and matches the
// fifth, giving src 5, dest 6 with blending switched off.
const BlendRow kBlendRows[] = {
    {0x80, 0, 9, 1, false}, {0x40, 0, 9, 3, false}, {0x400, 0, 3, 4, false}, {0x4, 0, 5, 6, false},
    {0x2 | 0x1, 0, 5, 6, true}, {0x2, 0, 2, 2, false}, {0x1, 0, 5, 6, false},
};

// Blend rows of a material without a parameter list; true when the part blends (is sorted).
bool SetBlendTable(GpuxEffect* e, uint32_t flags) {
  // A material with no blend bits draws opaque: depth writes on, no blending, not sorted.
  if (!(flags & kMatBlendBits)) {
    SetInt(e, "g_ZWriteEnable", 1);
    SetInt(e, "g_AlphaBlendEnable", 0);
    return false;
  }
  SetInt(e, "g_ZWriteEnable", 0);
  SetInt(e, "g_AlphaBlendEnable", 1);
  for (const BlendRow& row : kBlendRows) {
    if ((flags & row.flags) != row.flags) continue;
    SetInt(e, "g_SrcBlend", row.src);
    SetInt(e, "g_DestBlend", row.dest);
    if (row.blendOff) SetInt(e, "g_AlphaBlendEnable", 0);
    if (row.flags == 0x1) SetFloat(e, "g_AlphaBlendEnable", 1.0f);
    SetFloat(e, "g_AlphaValue", 1.0f);
    break;
  }
  // Alpha test without bit 0x2 overrides whatever the matched row set. It still returns true, so
  // the part is still counted as sorted.
  if ((flags & 0x1) && !(flags & 0x2)) {  // alpha test draws opaque
    SetInt(e, "g_ZWriteEnable", 1);
    SetInt(e, "g_SrcBlend", 2);
    SetInt(e, "g_DestBlend", 1);
    SetInt(e, "g_ALPHATESTENABLE", 1);
    SetInt(e, "g_AlphaBlendEnable", 0);
  }
  return true;
}

// The list parameters the block leaves to other code (texture ids, names, switches read by the
// resolution), or sets in its own way below.
bool SkippedListParam(const EffectParamRecord* r) {
  static const char* const kAnyKind[] = {"LightDir_Dir0", "LightDir_Color0", "g_LightAmbientIntensity"};
  static const char* const kBools[] = {"diffcompression", "bumpcompression", "speccompression", "lightcompression",
                                       "autofree", "nofiltering", "Tex2", "colormatrix", "renderEnabled"};
  static const char* const kLongs[] = {"BUMP", "SPEC", "LIGHT", "ENVI", "rendermaterial", "technique",
                                       "t_DiffuseTexturemapChannel", "t_AlphaTexturemapChannel",
                                       "t_BumpTexturemapChannel", "t_SpecularTexturemapChannel",
                                       "t_LightMapTexturemapChannel"};
  static const char* const kStrings[] = {"effectfilen", "effectfile", "t_AlphaTexture"};
  if (!r->name || strncmp(r->name, "I_", 2) == 0) return true;
  for (const char* n : kAnyKind)
    if (NameEqualsIgnoreCase(r, n)) return true;
  if (r->kind == kParamBool)
    for (const char* n : kBools)
      if (NameEqualsIgnoreCase(r, n)) return true;
  if (r->kind == kParamLong) {
    if (r->id >= 1 && r->id <= 7) return true;
    for (const char* n : kLongs)
      if (NameEqualsIgnoreCase(r, n)) return true;
  }
  if (r->kind == kParamString)
    for (const char* n : kStrings)
      if (NameEqualsIgnoreCase(r, n)) return true;
  return false;
}

// A texture's flag bit switched on or off; an id without a texture is left.
void SwitchTextureFlag(int32_t id, uint32_t bit, bool on) {
  // Zero or negative ids, meaning no texture or an unresolved animation, change nothing.
  if (id <= 0) return;
  const uint32_t flags = TextureGetFlags(id);
  SetTextureFlags(id, on ? flags | bit : flags & ~bit);
}

// The list's texture switches: compression per texture (value 0 keeps the best quality) and
// freeing of unused textures for all of them.
void SetListTextureFlags(const EffectParamRecord* r, const PartMaterial* m) {
  if (r->kind != kParamBool) return;
  struct Switch {
    const char* name;
    int32_t PartMaterial::*texture;
  };
  static const Switch kCompression[] = {{"diffcompression", &PartMaterial::diffuse},
                                        {"bumpcompression", &PartMaterial::bump},
                                        {"speccompression", &PartMaterial::specular},
                                        {"lightcompression", &PartMaterial::lightMap}};
  for (const Switch& c : kCompression) {
    if (NameEqualsIgnoreCase(r, c.name)) SwitchTextureFlag(m->*c.texture, MPF_BESTQUALITY, r->value == 0);
  }
  if (NameEqualsIgnoreCase(r, "autofree")) {
    for (int32_t id : {m->diffuse, m->bump, m->specular, m->lightMap, m->cubeMap}) {
      SwitchTextureFlag(id, MPF_AUTOFREE, r->value != 0);
    }
  }
}

// Every parameter not skipped goes to the effect as it stands, except three. Cull mode is mapped
// to 1 for value 1 and to 3 for anything else. The two diffuse filters are replaced by the
// device's choice whatever the list holds.
void SetListBlock(GpuxEffect* e, const PartMaterial* m) {
  bool alphaTest = false;
  for (const EffectParamRecord* r : m->params->items) {
    if (!r) continue;
    if (SkippedListParam(r)) {
      // Skipped parameters still reach the texture switches; only bool records act there.
      SetListTextureFlags(r, m);
      continue;
    }
    if (r->kind == kParamLong && NameEqualsIgnoreCase(r, "g_CullMode")) {
      SetInt(e, "g_CullMode", r->value == 1 ? 1 : 3);
    } else if (r->kind == kParamLong && NameEqualsIgnoreCase(r, "t_MinFilterTypeDiffuse")) {
      SetInt(e, "t_MinFilterTypeDiffuse", DeviceAnisotropic() ? 3 : 2);
      if (DeviceAnisotropic()) SetInt(e, "t_SamplerMaxAnisotropy", AnisotropyLevel());
    } else if (r->kind == kParamLong && NameEqualsIgnoreCase(r, "t_FilterTypeDiffuse")) {
      SetInt(e, "t_FilterTypeDiffuse", 2);
    } else {
      ApplyEffectParam(e, r);
      if (r->kind == kParamLong && NameEqualsIgnoreCase(r, "g_ALPHATESTENABLE") && r->value == 1) alphaTest = true;
    }
  }
  // Applied after the loop, so an alpha test of exactly 1 switches blending off and depth writes
  // on wherever it sits in the list.
  if (alphaTest) {
    SetInt(e, "g_AlphaBlendEnable", 0);
    SetInt(e, "g_ZWriteEnable", 1);
  }
}

// Opens a block; out of memory calls the low-memory handler and tries once more.
bool BeginBlock(GpuxEffect* e) {
  // At most two attempts, and only the two out-of-memory results call the handler. A second
  // out-of-memory result calls it again and then returns false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const GpuResult r = e->BeginParameterBlock();
    if (r == kGpuOk) return true;
    if (r != kGpuErrOutOfMemory && r != kGpuErrOutOfVideoMemory) return false;
    CallLowMemoryHandler();
  }
  return false;
}

// Deletes the block on its effect and releases the reference taken when the block was built. Both
// slots always end empty, so a second call on the same slots does nothing.
void DropBlock(GpuxHandle* block, GpuxEffect** effect) {
  if (*effect) {
    if (*block != kGpuxNoHandle) (*effect)->DeleteParameterBlock(*block);
    (*effect)->Release();
  }
  *block = kGpuxNoHandle;
  *effect = nullptr;
}

bool WrapOf(const BodyMesh* mesh) { return mesh && (mesh->flags & kBodyMeshWrap); }

}  // namespace

int32_t PartResolveMaterial(const BodyMesh* mesh, const RenderPart* part, const InstanceRecord* instance, int32_t mode,
                            PartMaterial* out) {
  *out = PartMaterial{};
  const BodyRecord* body = mesh ? mesh->body : nullptr;
  // Own materials are used only when the body has the flag, a material array and a positive count;
  // an index past that count fails rather than falling back to the table.
  const bool ownMaterials = body && (body->flags & kBodyOwnMaterials) && body->materials && body->materialCount > 0;
  const int32_t index = part->materialIndex;
  if (index >= 0) {
    if (ownMaterials) {
      if (index >= body->materialCount) return 0;
      out->body = &body->materials[index];
    } else {
      out->record = TableRecord(index);
      if (!out->record) return 0;
    }
  } else {
    // A negative index names texture animation -index, which must have a non-negative texture. Its
    // uv becomes the part's uv.
    const TexAnimState* state = StateOfAnim(instance, -index);
    if (!state || static_cast<int16_t>(state->texture) < 0) return 0;
    out->uv = &state->uv;
    // Only the first material's flag decides this search. The chosen material is the one whose
    // parameter 1 equals the negative index, and the first material is used when none matches.
    if (ownMaterials && (body->materials[0].flags & kMatHasParamLists)) {
      out->body = &body->materials[0];
      for (int32_t i = 0; i < body->materialCount; ++i) {
        const EffectParamRecord* slot1 = FindEffectParam(body->materials[i].params, 1);
        if (slot1 && slot1->value == index) {
          out->body = &body->materials[i];
          break;
        }
      }
    } else {
      // Without list materials, the state's texture is used as a material-table index.
      out->record = TableRecord(static_cast<int16_t>(state->texture));
      if (!out->record) return 0;
    }
  }
  if (out->body) {
    out->flags = out->body->flags;
    // Parameters are used only when the flag and the pointer are both present; table records never
    // supply them.
    if ((out->flags & kMatHasParamLists) && out->body->params) out->params = out->body->params;
  } else {
    out->flags = out->record->flags;
  }
  if (out->params) {
    WalkParamList(out->params, instance, index, out);
    // A still-negative id means its animation state was missing or had no positive texture.
    if (out->diffuse < 0 || out->bump < 0) return 0;  // unresolved animation textures
    if (out->bump > 0) EnsureTextureLoaded(out->bump);
  } else if (out->body) {
    TexturesOfBodyMaterial(out->body, mode, out);
  } else {
    TexturesOfRecord(out->record, mode, out);
  }
  // The lookup cannot fail here, because a negative index with no state already returned 0. The
  // state's texture replaces the diffuse id the record gave.
  if (index < 0 && !out->params) out->diffuse = static_cast<int16_t>(StateOfAnim(instance, -index)->texture);
  // Without a list, the flags alone decide two-sided and alpha test; with a list, the flag can
  // only add alpha testing to what the list gave.
  if (!out->params) {
    out->twoSided = out->flags & kMatTwoSided;
    out->alphaTested = out->flags & kMatAlphaTest;
  } else if (out->flags & kMatAlphaTest) {
    out->alphaTested = true;
  }
  if ((out->flags & kMatAnimatedTransform) || (instance && (instance->flags2 & kInst2AnimatedTransform))) {
    // Looks up the state whose anim equals the negated diffuse id; when none matches, the uv set
    // earlier is kept, or stays null.
    const TexAnimState* state = StateOfAnim(instance, -out->diffuse);
    if (state) out->uv = &state->uv;
  }
  return 1;
}

// Returns false when the effect object or its effect for the chosen variant is missing; out may
// still hold the object and technique then. The variant is nonzero only on the path without a
// list, where two-sided materials take variant 1.
bool PartChooseEffect(const PartMaterial* material, const InstanceRecord* instance, bool lensFlareScene,
                      PartEffectChoice* out) {
  *out = PartEffectChoice{};
  const uint32_t flags2 = instance ? instance->flags2 : 0;
  const bool noBump = flags2 & kInst2NoBump;
  int32_t variant = 0;
  if (flags2 & kInst2DepthPass) {
    out->object = EffectGetOrLoad("z_only", 0);
    out->technique = material->alphaTested ? "Z_Only_Alpha" : "Z_Only_Fast";
  } else if (material->params) {
    std::string name = material->params->name;
    if (TextEqualsIgnoringCase(name.c_str(), "max_standard_lighting")) name = "standard_lighting";
    // A two-sided list material first tries "<name>2s" without loading it if absent, then falls
    // back to the plain name.
    if (material->twoSided) out->object = EffectGetOrLoadIfThere((name + "2s").c_str(), 0);
    if (!out->object) out->object = EffectGetOrLoad(name.c_str(), 0);
    out->technique = material->bump > 0 && !noBump ? "BUMPMAP" : "DEFAULT";
  } else {
    variant = (material->flags & kMatTwoSided) ? 1 : 0;
    if (material->diffuse > 0) EnsureTextureLoaded(material->diffuse);
    out->object = EffectGetOrLoad(lensFlareScene ? "effects" : "standard_lighting", variant);
    // Any bump, cube-map or light-map texture selects the low bump technique, unless the instance
    // disables bump mapping.
    const bool extra = material->bump > 0 || material->cubeMap > 0 || material->lightMap > 0;
    out->technique = extra && !noBump ? "BUMPMAP_LOW" : "DEFAULT";
  }
  if (!out->object || !out->object->effects[variant]) return false;
  out->effect = out->object->effects[variant];
  return true;
}

bool PartBuildDepthBlock(RenderPart* part, GpuxEffect* effect, const PartMaterial* material, const BodyMesh* mesh) {
  PartMaterialState* s = &part->material;
  // The previous block and its effect reference are dropped first. When the block cannot be
  // opened, the function returns before the handle lookups.
  DropBlock(&s->depthBlock, &s->depthEffect);
  if (!BeginBlock(effect)) return false;
  const EffectParamRecord* cull = nullptr;
  const EffectParamRecord* wrap = nullptr;
  if (material->params) {
    for (const EffectParamRecord* r : material->params->items) {
      // When a list repeats a name, the last record wins. A missing or non-1 cull value gives 3.
      if (r && NameEqualsIgnoreCase(r, "g_CullMode")) cull = r;
      if (r && NameEqualsIgnoreCase(r, "g_Wrap")) wrap = r;
    }
    SetInt(effect, "g_CullMode", cull && cull->value == 1 ? 1 : 3);
    if (wrap) SetInt(effect, "g_Wrap", wrap->value);
  } else {
    SetInt(effect, "g_Wrap", WrapOf(mesh) ? 3 : 0);
    SetInt(effect, "g_CullMode", (material->flags & kMatTwoSided) ? 1 : 3);
  }
  const GpuxHandle block = effect->EndParameterBlock();
  // The handles are looked up even when ending the block fails; the function then returns false
  // without keeping a reference on the effect.
  s->depthWorldViewProjection = effect->GetParameterByName(kGpuxNoHandle, "g_mWorldViewProjection");
  s->depthDiffuseTexture = effect->GetParameterByName(kGpuxNoHandle, "t_DiffuseTexture");
  if (block == kGpuxNoHandle) return false;
  // The part keeps the effect pointer, so it takes a reference; DropBlock releases it.
  effect->AddRef();
  s->depthBlock = block;
  s->depthEffect = effect;
  return true;
}

bool PartBuildNormalBlock(RenderPart* part, GpuxEffect* effect, const PartMaterial* material, const BodyMesh* mesh) {
  PartMaterialState* s = &part->material;
  DropBlock(&s->normalBlock, &s->normalEffect);
  // Cleared before building, so any failure below leaves the part marked unbuilt.
  s->blockBuilt = 0;
  GpuxHandle block = kGpuxNoHandle;
  if (BeginBlock(effect)) {
    SetColourAdjust(effect);
    // Reset here so that list materials, which never run the blend table, are never sorted.
    s->sorted = 0;
    const bool cube = material->cubeMap > 0;
    if (material->params) {
      SetListBlock(effect, material);
    } else {
      if (material->body) {
        SetBodyValues(effect, material->body, cube);
      } else {
        SetTableValues(effect, material->record, cube);
      }
      SetInt(effect, "g_Wrap", WrapOf(mesh) ? 3 : 0);
      SetInt(effect, "g_CullMode", (material->flags & kMatTwoSided) ? 1 : 3);
      SetInt(effect, "g_BlendOp", 1);
      SetInt(effect, "g_ZEnable", 1);
      SetFloat(effect, "g_AlphaValue", 1.0f);
      s->sorted = SetBlendTable(effect, material->flags) ? 1 : 0;
      // Point-filtered materials force filter 1 for both minification and magnification instead of
      // the device's choice.
      if (material->flags & kMatPointFilter) {
        SetInt(effect, "t_MinFilterTypeDiffuse", 1);
        SetInt(effect, "t_FilterTypeDiffuse", 1);
      } else {
        SetDiffuseFilter(effect);
      }
    }
    if (material->colorMatrix && !material->colorMatrixOn) SetColourAdjust(effect);
    block = effect->EndParameterBlock();
  }
  if (block != kGpuxNoHandle) {
    effect->AddRef();
    s->normalBlock = block;
    s->normalEffect = effect;
    s->blockBuilt = 1;
  }
  // Handles are filled even when the block failed, so the part can hold this effect's handles
  // while returning false.
  for (int32_t i = 0; i < kPartHandleCount; ++i) {
    s->handles[i] = effect->GetParameterByName(kGpuxNoHandle, kPartHandleNames[i]);
  }
  for (uint32_t n = 0; n < kLightPointElements; ++n) {
    // Without the light-point array handle, every member of every element gets no handle.
    const GpuxHandle element =
        s->handles[kHLightPoint] ? effect->GetParameterElement(s->handles[kHLightPoint], n) : kGpuxNoHandle;
    for (int32_t m = 0; m < kLightMemberCount; ++m) {
      s->lightPoint[n][m] = element ? effect->GetParameterByName(element, kLightMemberNames[m]) : kGpuxNoHandle;
    }
  }
  return s->blockBuilt != 0;
}

// Drops both blocks, releasing their effect references, then zeroes the whole state, including the
// handles, blockBuilt and sorted.
void PartReleaseMaterial(RenderPart* part) {
  PartMaterialState* s = &part->material;
  DropBlock(&s->normalBlock, &s->normalEffect);
  DropBlock(&s->depthBlock, &s->depthEffect);
  *s = PartMaterialState{};
}
