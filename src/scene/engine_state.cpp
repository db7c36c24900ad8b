// The engine state's global pointer, its counted allocations, the handle lookups, the screen mode,
// the icon sets and texture remaps, and the start-up pass that hides shadowed body files. Called
// by every part of the scene engine, the natives and start-up. Never allocates in a lookup.
#include "scene/engine_state.h"

#include <cstring>

#include "core/catalog.h"
#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "platform/huge_blocks.h"
#include "render/display_modes.h"
#include "render/records/camera_records.h"
#include "scene/scene.h"

// The one engine state that the lookups, icon, remap and free functions read. Each of them checks
// it for null and then returns nothing, null, false or the texture it was given. The allocators
// and HashTableGet do not use it.
EngineState3D* gEngine3D = nullptr;

namespace {

constexpr int64_t kProjectionFactor = 0x14000;  // 1.25 in 16.16

}  // namespace

void* EngineAlloc(size_t realSize, uint32_t nominalSize, uint32_t category) {
  return MemAllocNominal(realSize, nominalSize, category);
}

void EngineFree(void* block, uint32_t nominalSize, uint32_t category) { MemFreeNominal(block, nominalSize, category); }

InstanceRecord* EngineAllocInstanceRecord() {
  // The block is counted only when the allocation succeeds. A failed one leaves the counters
  // untouched, so nothing here needs to be uncounted.
  void* block = AllocWithLowMemoryRetry(OsRecordBlockAlloc, sizeof(InstanceRecord));
  if (block) MemCountAllocation(kInstanceRecordNominalBytes, kMemCatEngine3D);
  return static_cast<InstanceRecord*>(block);
}

void EngineFreeInstanceRecord(InstanceRecord* instance) {
  if (!instance) return;
  OsRecordBlockFree(instance);
  // These lines undo the count that MemCountAllocation added, in the total and in the engine
  // category. They run only for a non-null record, which keeps the counters balanced with
  // EngineAllocInstanceRecord.
  gMemCounters.currentBytes -= kInstanceRecordNominalBytes;
  gMemCounters.categoryBytes[kMemCatEngine3D] -= kInstanceRecordNominalBytes;
}

HashValue HashTableGet(const HashTable* table, uint32_t key) { return HashGet(table, key); }

InstanceRecord* FindEngineHashEntry(uint32_t handle) {
  if (!gEngine3D) return nullptr;
  return reinterpret_cast<InstanceRecord*>(HashGet(gEngine3D->handleTable, handle));
}

// Handle 0 is never looked up, so it always gives null, even when the table holds a key 0.
InstanceRecord* GetInstanceByHandle(uint32_t handle) { return handle == 0 ? nullptr : FindEngineHashEntry(handle); }

CameraRecord* GetCameraByHandle(uint32_t handle) {
  InstanceRecord* instance = GetInstanceByHandle(handle);
  // The record is treated as a camera only when its flags carry kInstCamera. Any other instance
  // under the same handle gives null.
  return instance && (instance->flags & kInstCamera) ? CameraOfInstance(instance) : nullptr;
}

SceneRecord* GetSceneByHandle(uint32_t handle) {
  if (!gEngine3D || handle == 0) return nullptr;
  return reinterpret_cast<SceneRecord*>(HashGet(gEngine3D->sceneTable, handle));
}

BodyRecord* B3D_FindBody(int32_t id) {
  if (!gEngine3D) return nullptr;
  // Bodies are keyed by id + 1 as unsigned, so id 0 uses key 1. BodyCacheInsert applies the same
  // shift, and both functions must keep it.
  return reinterpret_cast<BodyRecord*>(HashGet(gEngine3D->bodyCache, static_cast<uint32_t>(id) + 1));
}

bool BodyCacheInsert(int32_t id, BodyRecord* body) {
  if (!gEngine3D || !gEngine3D->bodyCache) return false;
  // Gives false when the cache is missing or when HashInsert returns 0.
  return HashInsert(gEngine3D->bodyCache, static_cast<uint32_t>(id) + 1, reinterpret_cast<HashValue>(body)) != 0;
}

void SetEngineScreenMode(const DisplayModeRecord* mode) {
  if (!gEngine3D) return;
  gEngine3D->screenMode = mode;
  // The mode's width is a 16-bit quantity.
  const int32_t width = mode ? static_cast<uint16_t>(mode->width) : 0;
  // A null mode gives a width of 0, so the half width and the scale are both 0, since 0x8000 >> 16
  // is 0.
  gEngine3D->halfScreenWidth = width / 2;
  // The product is 64-bit because the factor is int64_t, and the + 0x8000 rounds to nearest. For
  // example, width 640 gives half 320, and 320 × 1.25 = 400.
  gEngine3D->projectionScale = static_cast<int32_t>((gEngine3D->halfScreenWidth * kProjectionFactor + 0x8000) >> 16);
}

// ---------------------------------------------------------------------------------------------
// Icons and texture remapping.

const IconRecord* B3D_GetIconData(int32_t set, int32_t id) {
  if (!gEngine3D || set < 0 || set >= kIconSetCount) return nullptr;
  const IconSet& icons = gEngine3D->iconTables[set];
  if (icons.iconCount <= 0 || !icons.icons) return nullptr;
  // This is a linear search, and the first icon with the id wins when ids repeat.
  for (int32_t i = 0; i < icons.iconCount; ++i) {
    if (icons.icons[i].id == id) return &icons.icons[i];
  }
  return nullptr;
}

bool IconPixelRect(int32_t set, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t rect[4]) {
  const IconRecord* icon = B3D_GetIconData(set, id);
  if (!icon || !rect) return false;
  // The sum is taken in 64 bits and clamped, so a large offset saturates at the int32 limits
  // instead of wrapping.
  rect[0] = SaturateToInt32(int64_t{icon->x} + x);
  rect[1] = SaturateToInt32(int64_t{icon->y} + y);
  // The size is scaled by a 16.16 factor. For example, w = 0x8000 turns a width of 64 into 32, and
  // kFixedOne keeps it.
  rect[2] = FixedMul(icon->width, w);
  rect[3] = FixedMul(icon->height, h);
  return true;
}

bool IconRectTextureMatrix(int32_t set, const int32_t rect[4], FixedMatrix* out) {
  if (!gEngine3D || set < 0 || set >= kIconSetCount || !rect || !out) return false;
  const IconSet& icons = gEngine3D->iconTables[set];
  // FixedDiv gives 0 for a texture of size 0, never a division fault.
  *out = FixedMatrix{};
  // Each entry is the rectangle's share of the texture. A rect width of 64 on a 256-wide texture
  // gives 0x4000, which is 0.25.
  out->m[0][0] = FixedDiv(rect[2], icons.textureWidth);
  out->m[1][1] = FixedDiv(rect[3], icons.textureHeight);
  out->m[2][0] = FixedDiv(rect[0], icons.textureWidth);
  out->m[2][1] = FixedDiv(rect[1], icons.textureHeight);
  out->m[2][2] = kFixedOne;
  return true;
}

bool IconTextureMatrix(int32_t set, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, FixedMatrix* out) {
  int32_t rect[4];
  // The && stops early, so `out` is left untouched when the icon or set is missing.
  return IconPixelRect(set, id, x, y, w, h, rect) && IconRectTextureMatrix(set, rect, out);
}

bool IconTextureMatrixAt(int32_t set, int32_t id, FixedMatrix* out) {
  // Uses no offset and a scale of 1.0, which gives the icon's own rectangle.
  return IconTextureMatrix(set, id, 0, 0, kFixedOne, kFixedOne, out);
}

void FreeIconSets() {
  if (!gEngine3D) return;
  for (IconSet& icons : gEngine3D->iconTables) {
    // The size freed is count × the nominal icon size, the same as the loader allocated. The
    // pointer and count are then cleared, so calling this again frees nothing twice.
    if (icons.icons) EngineFree(icons.icons, static_cast<uint32_t>(icons.iconCount) * kIconRecordNominalBytes);
    icons.icons = nullptr;
    icons.iconCount = 0;
  }
}

const TextureRemapRow* TextureRemapFind(int32_t tableId) {
  if (!gEngine3D || !gEngine3D->textureRemaps) return nullptr;
  // The first row whose textureId equals tableId is used.
  for (uint32_t i = 0; i < gEngine3D->textureRemapCount; ++i) {
    if (gEngine3D->textureRemaps[i].textureId == tableId) return &gEngine3D->textureRemaps[i];
  }
  return nullptr;
}

int32_t MapEffectTexture(int32_t texture, int32_t tableId) {
  const TextureRemapRow* row = TextureRemapFind(tableId);
  // A missing row or missing pair arrays leave the texture unchanged.
  if (!row || !row->sources || !row->replacements) return texture;
  for (int32_t i = 0; i < row->pairCount; ++i) {
    if (row->sources[i] == texture) return row->replacements[i];
  }
  return texture;
}

void FreeTextureRemap() {
  if (!gEngine3D) return;
  if (gEngine3D->textureRemaps) {
    for (uint32_t i = 0; i < gEngine3D->textureRemapCount; ++i) {
      TextureRemapRow& row = gEngine3D->textureRemaps[i];
      row.name = FreeString(row.name);
      // A negative pair count is treated as 0 bytes, the same guard FreeLensflareTable uses for
      // element counts.
      const uint32_t pairBytes = static_cast<uint32_t>(row.pairCount > 0 ? row.pairCount : 0) * 4;
      EngineFree(row.sources, pairBytes);
      EngineFree(row.replacements, pairBytes);
    }
    // The outer array is freed only after every row's name and pair arrays are freed, because
    // those are reached through it.
    EngineFree(gEngine3D->textureRemaps, gEngine3D->textureRemapCount * kTextureRemapRowNominalBytes);
  }
  // These are reset even when no table existed, which leaves the state empty either way.
  gEngine3D->textureRemaps = nullptr;
  gEngine3D->textureRemapCount = 0;
}

void FreeLensflareTable() {
  if (!gEngine3D) return;
  if (gEngine3D->lensFlareTypes) {
    for (int32_t i = 0; i < gEngine3D->lensFlareTypeCount; ++i) {
      LensflareRow& row = gEngine3D->lensFlareTypes[i];
      EngineFree(row.elements,
                 static_cast<uint32_t>(row.elementCount > 0 ? row.elementCount : 0) * kLensflareElementNominalBytes);
    }
    // The element arrays are freed first, then the row array at count × the nominal row size.
    EngineFree(gEngine3D->lensFlareTypes,
               static_cast<uint32_t>(gEngine3D->lensFlareTypeCount) * kLensflareRowNominalBytes);
  }
  gEngine3D->lensFlareTypes = nullptr;
  gEngine3D->lensFlareTypeCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Shadowed body files.

void HideShadowedBodyFiles() {
  if (!gSystem || !gSystem->catalogs) return;
  char shadow[512];
  // Starts at slot 1 because only a later catalogue can shadow an earlier one, so slot 0 has
  // nothing to hide.
  for (int later = 1; later < gSystem->catalogSlots; ++later) {
    const Catalog* catalog = gSystem->catalogs[later];
    if (!catalog || !catalog->entries) continue;
    for (int i = 0; i < catalog->count; ++i) {
      const char* name = catalog->entries[i].name;
      const size_t length = name ? std::strlen(name) : 0;
      // Only names whose last four characters begin ".PB" and that fit in the buffer with their
      // terminator are handled. For example, "CAR.PBD" has length 7, and name + 3 is ".PBD".
      if (length < 4 || length >= sizeof shadow || std::strncmp(name + length - 4, ".PB", 3) != 0) continue;
      std::memcpy(shadow, name, length + 1);
      // Both the D and the B spelling are searched in every earlier catalogue. For example,
      // "CAR.PBD" looks for "CAR.PBD" and then "CAR.PBB".
      for (const char last : {'D', 'B'}) {
        shadow[length - 1] = last;
        for (int earlier = 0; earlier < later; ++earlier) {
          // A match has its last letter changed to X in place, so that catalogue no longer has an
          // entry under the D or B name.
          const CatalogEntry* found = CatalogFindEntry(gSystem->catalogs[earlier], shadow);
          // The catalogue owns its names buffer; the entry's name points into it.
          if (found) const_cast<char*>(found->name)[length - 1] = 'X';
        }
      }
    }
  }
}
