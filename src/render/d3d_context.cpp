// The Direct3D context: the system object, the adapter table with each adapter's capabilities,
// desktop mode, full-screen modes and windowed sizes, the rating that picks an adapter, the
// choice of the display mode that matches the configured screen size, and the retry rule of
// resource calls. Called by the game main and the main window at start-up and by the graphics
// settings dialog. Never offers a 16-bit mode or one below 1024x600, and frees every format
// array it made for a mode it rejects.
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/system_block.h"
#include "render/d3d_context.h"
#include "render/display_modes.h"
#include "render/render.h"

// Builds a table of the system's adapters, each holding its HAL caps, desktop mode, deduplicated
// full-screen modes in four screen formats and windowed sizes derived from the desktop, then rates
// adapters and records the chosen adapter and mode. CreateDirect3D makes the context, the system
// object and the table only when each is missing, calling EnumerateAdapters once per adapter.
// EnumerateAdapters keeps a mode only when CheckModeFormats finds at least one back-buffer,
// texture and depth format for it. SelectDisplayMode writes its choice through the four pointers
// of gSelection, which may point into the application's storage. ReleaseAdapterTables and
// FreeDirect3DContext free each mode's format arrays before the tables that hold them.
Direct3DContext* gDirect3D = nullptr;

namespace {

// Full-screen enumeration walks these four formats in this order for each mode index, and a mode's
// back-buffer list keeps this order, 16-bit entries included.
constexpr uint32_t kScreenFormats[] = {kGpuFmtX1R5G5B5, kGpuFmtR5G6B5, kGpuFmtX8R8G8B8, kGpuFmtA8R8G8B8};
// A mode's depth list keeps the accepted formats in this order, so its first entry is the earliest
// one here that passes both depth checks.
constexpr uint32_t kDepthFormats[] = {kGpuFmtD16Lockable, kGpuFmtD32, kGpuFmtD15S1, kGpuFmtD24S8,
                                      kGpuFmtD16,         kGpuFmtD24X8, kGpuFmtD24X4S4};
struct Size {
  uint32_t width, height;
};
// A size is offered windowed only when it fits inside the desktop; BuildWindowedSizes also tries
// each at twice and three times its width.
constexpr Size kWindowedSizes[] = {{1024, 768},  {1152, 768},  {1280, 768},  {1280, 800},  {1280, 960},
                                   {1280, 1024}, {1400, 1050}, {1440, 900},  {1440, 960},  {1600, 1200},
                                   {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1600}};
constexpr uint32_t kMinModeWidth = 1024;
constexpr uint32_t kMinModeHeight = 600;
// With FormatBitsPerPixel this passes only the 24- and 32-bit formats; 16-bit and unlisted formats
// (0) fail.
constexpr int32_t kMinModeBits = 24;
// Every code of the format table is probed as a texture format.
constexpr uint32_t kProbedTextureFormatCount = 44;

// The renderer's own selection fields, used until the application points elsewhere.
char* gOwnAdapterName = nullptr;
int32_t gOwnAdapterOrdinal = -1;
uint32_t gOwnModeFormat = 0;
uint32_t gOwnModeIndex = 0;
// Default target of gSelection; SetDisplaySelection(nullptr) returns to these four fields.
const DisplaySelection kOwnSelection = {&gOwnAdapterName, &gOwnAdapterOrdinal, &gOwnModeFormat, &gOwnModeIndex};
DisplaySelection gSelection = kOwnSelection;

// Callers treat a null result as failure.
uint32_t* AllocFormats(uint32_t count) {
  return static_cast<uint32_t*>(MemAlloc(count * sizeof(uint32_t), 0));
}

// The freed size is derived from count, so count must still equal the allocated length; both are
// reset, so a second call does nothing.
void FreeFormats(uint32_t*& formats, uint32_t& count) {
  if (formats) MemFree(formats, count * sizeof(uint32_t), 0);
  formats = nullptr;
  count = 0;
}

void FreeModeArrays(DisplayModeRecord* mode) {
  FreeFormats(mode->backBufferFormats, mode->backBufferFormatCount);
  FreeFormats(mode->textureFormats, mode->textureFormatCount);
  FreeFormats(mode->depthFormats, mode->depthFormatCount);
}

// Mode tables come and go whole; FreeModes does not free each mode's format arrays, so callers
// free those first.
DisplayModeRecord* AllocModes(int32_t count) {
  return static_cast<DisplayModeRecord*>(MemAlloc(static_cast<size_t>(count) * sizeof(DisplayModeRecord), 0));
}

void FreeModes(DisplayModeRecord*& modes, int32_t& count) {
  if (modes) MemFree(modes, static_cast<size_t>(count) * sizeof(DisplayModeRecord), 0);
  modes = nullptr;
  count = 0;
}

// Keeps the listed formats the check accepts, in list order, in a new array; false when none
// passes.
template <typename Code, typename Check>
bool CollectFormats(uint32_t listCount, Code code, Check check, uint32_t** out, uint32_t* outCount) {
  // At most 64 formats are kept and the loop stops once 64 pass; the texture probe list of 44
  // fits.
  uint32_t kept[64];
  uint32_t n = 0;
  for (uint32_t i = 0; i < listCount && n < 64; ++i)
    if (check(code(i))) kept[n++] = code(i);
  // With no accepted format nothing is allocated and *out is left as it was.
  if (n == 0) return false;
  *out = AllocFormats(n);
  if (!*out) return false;
  std::memcpy(*out, kept, n * sizeof(uint32_t));
  *outCount = n;
  return true;
}

bool AlphaBlending(const GpuCaps& c) {
  return (c.textureCaps & kGpuPTextureCapsAlpha) && (c.srcBlendCaps & kGpuPBlendCapsSrcAlpha) &&
         (c.destBlendCaps & kGpuPBlendCapsInvSrcAlpha);
}

bool AdditiveBlending(const GpuCaps& c) {
  return (c.srcBlendCaps & kGpuPBlendCapsOne) && (c.destBlendCaps & kGpuPBlendCapsOne);
}

bool Windowed() { return gSystem && (gSystem->videoFlags & kVideoFlagWindowed); }

// The index of the first entry of the adapter's table for the current mode kind that has the
// configured size (and, full screen, the configured bit depth); -1 when none.
int32_t FindConfiguredMode(const AdapterRecord& adapter) {
  if (!gSystem) return -1;
  // Only the low 16 bits of the configured width and height take part in the comparison.
  const uint32_t width = static_cast<uint16_t>(gSystem->screenWidth);
  const uint32_t height = static_cast<uint16_t>(gSystem->screenHeight);
  if (Windowed()) {
    for (int32_t i = 0; i < adapter.windowedModeCount; ++i)
      if (adapter.windowedModes[i].width == width && adapter.windowedModes[i].height == height) return i;
    return -1;
  }
  for (int32_t i = 0; i < adapter.fullscreenModeCount; ++i) {
    const DisplayModeRecord& m = adapter.fullscreenModes[i];
    // Refresh rate plays no part, and the first entry in table order wins; a configured depth of
    // 32 matches either X8R8G8B8 or A8R8G8B8 at that size.
    if (m.width == width && m.height == height && FormatBitsPerPixel(m.format) == gSystem->colourDepth) return i;
  }
  return -1;
}

// Must see the same windowed flag as the FindConfiguredMode call that produced the index, or the
// index points into the other table.
const DisplayModeRecord& ModeAt(const AdapterRecord& adapter, int32_t index) {
  return Windowed() ? adapter.windowedModes[index] : adapter.fullscreenModes[index];
}

// On failure the selection's format and index keep their earlier values.
bool StoreMode(const AdapterRecord& adapter) {
  const int32_t index = FindConfiguredMode(adapter);
  if (index < 0) return false;
  *gSelection.modeFormat = ModeAt(adapter, index).format;
  *gSelection.modeIndex = static_cast<uint32_t>(index);
  return true;
}

void BuildWindowedSizes(AdapterRecord* adapter) {
  const DisplayModeRecord& desktop = adapter->desktopMode;
  // Two passes over the same rule: count, then fill.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t n = 0;
    auto add = [&](uint32_t width, uint32_t height) {
      if (pass == 1) {
        DisplayModeRecord& entry = adapter->windowedModes[n];
        // Each entry starts as a copy of the desktop mode, its format lists included, so only the
        // size differs.
        entry = desktop;
        entry.width = width;
        entry.height = height;
      }
      ++n;
    };
    for (const Size& s : kWindowedSizes)
      if (s.width <= desktop.width && s.height <= desktop.height) add(s.width, s.height);
    // Doubled and tripled widths must fit the desktop width; the height limit is unchanged.
    for (uint32_t multiplier : {2u, 3u})
      for (const Size& s : kWindowedSizes)
        if (s.width * multiplier <= desktop.width && s.height <= desktop.height) add(s.width * multiplier, s.height);
    if (pass == 0) {
      // A desktop of 1920x1080 gives 11 entries in pass 0 (1024x768 up to 1920x1080, 1400x1050
      // included) and no doubled ones, since 2048 is wider than 1920.
      if (n == 0) return;
      adapter->windowedModes = AllocModes(n);
      // On allocation failure the count stays 0 and no entries are written.
      if (!adapter->windowedModes) return;
      adapter->windowedModeCount = n;
    }
  }
}

// The display object carries the adapter count and table beside the context once both exist.
void PublishAdapters() {
  if (!gDisplay || !gDirect3D) return;
  // The display's count is 16-bit, so only the low 16 bits of the adapter count reach it.
  gDisplay->adapterCount = static_cast<uint16_t>(gDirect3D->adapterCount);
  gDisplay->adapters = gDirect3D->adapters;
}

}  // namespace

// Copies the four pointers, not what they point to, so that storage must outlive every later
// selection call.
void SetDisplaySelection(const DisplaySelection* selection) { gSelection = selection ? *selection : kOwnSelection; }

const DisplaySelection& CurrentDisplaySelection() { return gSelection; }

void RunLowMemoryHookForGpu(GpuResult result) {
  // Only the two out-of-memory results run the handler; any other result leaves memory as it is.
  if (result == kGpuErrOutOfMemory || result == kGpuErrOutOfVideoMemory) CallLowMemoryHandler();
}

int32_t FormatBitsPerPixel(uint32_t format) {
  switch (format) {
    case kGpuFmtR8G8B8: return 24;
    case kGpuFmtA8R8G8B8:
    case kGpuFmtX8R8G8B8: return 32;
    case kGpuFmtR5G6B5:
    case kGpuFmtX1R5G5B5:
    case kGpuFmtA1R5G5B5:
    case kGpuFmtA4R4G4B4:
    case kGpuFmtX4R4G4B4: return 16;
    default: return 0;
  }
}

// Each step runs only when its result is missing, so a call after a partial failure resumes where
// it stopped. With zero adapters it returns 1 without a table or publishing.
int32_t CreateDirect3D() {
  if (!gDirect3D) {
    gDirect3D = static_cast<Direct3DContext*>(MemAlloc(sizeof(Direct3DContext), 0));
    if (!gDirect3D) return 0;
  }
  Direct3DContext* context = gDirect3D;
  if (!context->system) {
    context->system = GpuCreateSystem(kGpuSdkVersion);
    if (!context->system) return 0;
  }
  if (context->adapterCount == 0) {
    const uint32_t count = context->system->GetAdapterCount();
    if (count == 0) return 1;
    context->adapters = static_cast<AdapterRecord*>(MemAlloc(count * sizeof(AdapterRecord), 0));
    if (!context->adapters) return 0;
    context->adapterCount = count;
    // The result of EnumerateAdapters is ignored: an adapter with no usable full-screen mode stays
    // in the table with an empty mode list.
    for (uint32_t i = 0; i < count; ++i) EnumerateAdapters(i, &context->adapters[i]);
  }
  PublishAdapters();
  return 1;
}

int32_t EnumerateAdapters(uint32_t ordinal, AdapterRecord* adapter) {
  GpuSystem* system = gDirect3D->system;
  adapter->ordinal = ordinal;
  if (GpuFailed(system->GetAdapterIdentifier(ordinal, 0, &adapter->identifier))) adapter->identifier = {};
  adapter->monitor = system->GetAdapterMonitor(ordinal);
  // A deviceType of 0 marks an adapter without HAL caps; RateAdapter rejects it.
  if (GpuFailed(system->GetDeviceCaps(ordinal, kGpuDevTypeHal, &adapter->caps))) adapter->caps.deviceType = 0;
  // Both tables must be empty before the desktop check, because CheckModeFormats compares
  // candidates against the full-screen table.
  adapter->fullscreenModeCount = adapter->windowedModeCount = 0;
  adapter->fullscreenModes = adapter->windowedModes = nullptr;

  GpuDisplayMode desktop{};
  if (GpuSucceeded(system->GetAdapterDisplayMode(ordinal, &desktop))) {
    adapter->desktopMode = DisplayModeRecord{};
    adapter->desktopMode.width = desktop.width;
    adapter->desktopMode.height = desktop.height;
    adapter->desktopMode.refreshRate = desktop.refreshRate;
    adapter->desktopMode.format = desktop.format;
    // The desktop is checked as windowed; windowed sizes exist only when it passes the size, depth
    // and format checks.
    if (CheckModeFormats(adapter, &adapter->desktopMode, 1)) BuildWindowedSizes(adapter);
  }

  uint32_t counts[4];
  uint32_t total = 0, largest = 0;
  for (int f = 0; f < 4; ++f) {
    // Total sizes the scratch table; the largest count bounds the mode-index loop below.
    counts[f] = system->GetAdapterModeCount(ordinal, kScreenFormats[f]);
    total += counts[f];
    if (counts[f] > largest) largest = counts[f];
  }
  if (total == 0) return 0;
  DisplayModeRecord* all = AllocModes(static_cast<int32_t>(total));
  if (!all) return 0;
  // The table under construction is the adapter's, so a mode already kept is never kept again.
  adapter->fullscreenModes = all;
  int32_t kept = 0;
  // Modes go in by index, then by format: counts {0, 0, 3, 2} visit X8R8G8B8 #0, A8R8G8B8 #0,
  // X8R8G8B8 #1, A8R8G8B8 #1, X8R8G8B8 #2.
  for (uint32_t i = 0; i < largest; ++i) {
    for (int f = 0; f < 4; ++f) {
      if (counts[f] <= i) continue;
      // A rejected or failed candidate leaves its slot to be overwritten, so kept modes stay
      // contiguous.
      DisplayModeRecord& entry = all[kept];
      entry = DisplayModeRecord{};
      GpuDisplayMode mode{};
      if (GpuFailed(system->EnumAdapterModes(ordinal, kScreenFormats[f], i, &mode))) continue;
      entry.width = mode.width;
      entry.height = mode.height;
      entry.refreshRate = mode.refreshRate;
      entry.format = mode.format;
      // The duplicate check then sees exactly the modes kept so far, not the candidate itself;
      // modes differing only in refresh rate keep the first one enumerated.
      adapter->fullscreenModeCount = kept;
      if (CheckModeFormats(adapter, &entry, 0)) ++kept;
    }
  }
  // The kept modes move to a table of exact size; the byte copy carries their format-array
  // pointers, so the scratch table is freed without freeing those arrays.
  adapter->fullscreenModes = nullptr;
  adapter->fullscreenModeCount = 0;
  if (kept > 0) {
    adapter->fullscreenModes = AllocModes(kept);
    if (adapter->fullscreenModes) {
      std::memcpy(adapter->fullscreenModes, all, static_cast<size_t>(kept) * sizeof(DisplayModeRecord));
      adapter->fullscreenModeCount = kept;
    } else {
      // Without the exact-size table the kept modes' format arrays would have no owner, so they
      // are freed here.
      for (int32_t i = 0; i < kept; ++i) FreeModeArrays(&all[i]);
    }
  }
  MemFree(all, total * sizeof(DisplayModeRecord), 0);
  // Returns 1 only when at least one full-screen mode was kept.
  return adapter->fullscreenModeCount > 0;
}

int32_t CheckModeFormats(AdapterRecord* adapter, DisplayModeRecord* mode, int32_t windowed) {
  if (mode->width < kMinModeWidth || mode->height < kMinModeHeight || FormatBitsPerPixel(mode->format) < kMinModeBits)
    return 0;
  for (int32_t i = 0; i < adapter->fullscreenModeCount; ++i) {
    const DisplayModeRecord& m = adapter->fullscreenModes[i];
    if (m.width == mode->width && m.height == mode->height && m.format == mode->format) return 0;
  }
  mode->summary = SurfaceFormatSummary{};
  mode->summary.format = mode->format;
  DescribeSurfaceFormat(&mode->summary);
  GpuSystem* system = gDirect3D->system;
  const uint32_t ordinal = adapter->ordinal;
  const uint32_t format = mode->format;
  auto hal = [&](GpuResult result) { return GpuSucceeded(result); };
  // The && chain stops at the first empty list, so later lists are then not probed.
  const bool ok =
      CollectFormats(
          4, [](uint32_t i) { return kScreenFormats[i]; },
          [&](uint32_t f) { return hal(system->CheckDeviceType(ordinal, kGpuDevTypeHal, format, f, windowed)); },
          &mode->backBufferFormats, &mode->backBufferFormatCount) &&
      CollectFormats(
          kProbedTextureFormatCount, FormatTableCode,
          [&](uint32_t f) {
            // Every code of the format table is tried as a texture format, with no usage flags, on
            // a surface of the mode's format.
            return hal(system->CheckDeviceFormat(ordinal, kGpuDevTypeHal, format, 0, kGpuRtypeTexture, f));
          },
          &mode->textureFormats, &mode->textureFormatCount) &&
      CollectFormats(
          7, [](uint32_t i) { return kDepthFormats[i]; },
          [&](uint32_t f) {
            // A depth format must work as a depth-stencil surface and also match the mode's format
            // as render target.
            return hal(system->CheckDeviceFormat(ordinal, kGpuDevTypeHal, format, kGpuUsageDepthStencil,
                                                 kGpuRtypeSurface, f)) &&
                   hal(system->CheckDepthStencilMatch(ordinal, kGpuDevTypeHal, format, format, f));
          },
          &mode->depthFormats, &mode->depthFormatCount);
  // Lists already made are freed; the rest are still null because the record was cleared before
  // the check.
  if (!ok) FreeModeArrays(mode);
  return ok;
}

int32_t RateAdapter(int32_t index) {
  if (!gDirect3D || index < 0 || static_cast<uint32_t>(index) >= gDirect3D->adapterCount) return -1;
  const AdapterRecord& adapter = gDirect3D->adapters[index];
  const GpuCaps& c = adapter.caps;
  // After this the adapter must pass every required cap below or it scores -1: mip filtering
  // whenever mipmaps are offered, Gouraud colour, alpha or additive blending, clockwise culling
  // and line z-test.
  if (c.deviceType == 0) return -1;
  if ((c.textureCaps & kGpuPTextureCapsMipMap) &&
      !(c.textureFilterCaps & (kGpuPtFilterCapsMipfPoint | kGpuPtFilterCapsMipfLinear)))
    return -1;
  if (!(c.shadeCaps & kGpuPShadeCapsColorGouraudRgb)) return -1;
  if (!AlphaBlending(c) && !AdditiveBlending(c)) return -1;
  if (!(c.primitiveMiscCaps & kGpuPMiscCapsCullCw)) return -1;
  if (!(c.lineCaps & kGpuLineCapsZTest)) return -1;

  const bool tnl = c.devCaps & kGpuDevCapsHwTransformAndLight;
  // Perspective textures replace the base rather than add to it. With T&L, perspective, dot3 and
  // four textures with the add op: 15 + 1 + (5 * 4 - 5) = 31; without any of them and two
  // textures: 0 + 5 = 5.
  int32_t score = tnl ? 10 : 0;
  if (c.textureCaps & kGpuPTextureCapsPerspective) score = tnl ? 15 : 5;
  if (c.textureOpCaps & kGpuTexOpCapsDotProduct3) score += 1;
  const int32_t n = static_cast<int32_t>(c.maxSimultaneousTextures);
  if (n >= 2 && !(c.devCaps & kGpuDevCapsSeparateTextureMemories) && (c.textureOpCaps & kGpuTexOpCapsAdd))
    score += 5 * n - 5;
  // An adapter without the configured mode scores -1 whatever its caps.
  return FindConfiguredMode(adapter) >= 0 ? score : -1;
}

void SetAdapterCapsFlags(int32_t index) {
  if (!gSystem || !gDirect3D || index < 0 || static_cast<uint32_t>(index) >= gDirect3D->adapterCount) return;
  const GpuCaps& c = gDirect3D->adapters[index].caps;
  uint32_t& flags = gSystem->d3dFlags;
  // Each flag is set or cleared as a whole; the other bits of d3dFlags are kept.
  auto set = [&](uint32_t bits, bool on) { flags = on ? flags | bits : flags & ~bits; };
  if (AlphaBlending(c)) {
    set(kD3DAlphaBlend, true);
    set(kD3DNoAlphaTextures, false);
  } else {
    set(kD3DAlphaBlend, false);
    if (AdditiveBlending(c)) set(kD3DNoAlphaTextures | kD3DAdditiveOnly, true);
  }
  if (c.lineCaps & kGpuLineCapsZTest) {
    set(kD3DLineZTest, true);
    if (!(c.rasterCaps & kGpuPRasterCapsWBuffer)) set(kD3DWBuffer, false);
  } else {
    set(kD3DLineZTest, false);
  }
  set(kD3DHardwareTnl, c.devCaps & kGpuDevCapsHwTransformAndLight);
  set(kD3DPerspective, c.textureCaps & kGpuPTextureCapsPerspective);
  set(kD3DTextureOps, c.textureOpCaps & (kGpuTexOpCapsDisable | kGpuTexOpCapsSelectArg2 | kGpuTexOpCapsModulate));
  set(kD3DMultiTexture, c.maxSimultaneousTextures >= 2);
  // The version holds its major number in bits 8 to 15 and minor in 0 to 7: 0x0101 (1.1) sets the
  // flag, 1.0 does not, any 2.x does.
  const uint32_t major = (c.vertexShaderVersion >> 8) & 0xFF, minor = c.vertexShaderVersion & 0xFF;
  set(kD3DVertexShader11, major >= 2 || (major == 1 && minor != 0));
}

int32_t SelectDisplayMode() {
  if (!gDirect3D) return 0;
  char*& name = *gSelection.adapterName;
  if (name) {
    const int32_t ordinal = *gSelection.adapterOrdinal;
    if (ordinal >= 0 && static_cast<uint32_t>(ordinal) < gDirect3D->adapterCount) {
      const AdapterRecord& adapter = gDirect3D->adapters[ordinal];
      // The saved adapter is kept only when its ordinal is in range, its description still equals
      // the saved name and it offers the configured mode; the caps flags are then left as they
      // were.
      if (std::strcmp(adapter.identifier.description, name) == 0 && StoreMode(adapter)) return 1;
    }
    name = FreeString(name);
  }
  int32_t best = -1, bestScore = -1;
  for (uint32_t i = 0; i < gDirect3D->adapterCount; ++i) {
    const int32_t score = RateAdapter(static_cast<int32_t>(i));
    // The strict comparison gives ties to the lowest ordinal, and a score of -1 never beats the
    // start value, so all-rejected adapters leave best at -1.
    if (score > bestScore) best = static_cast<int32_t>(i), bestScore = score;
  }
  if (best < 0) return 0;
  *gSelection.adapterOrdinal = best;
  name = ReplaceString(name, gDirect3D->adapters[best].identifier.description);
  SetAdapterCapsFlags(best);
  return StoreMode(gDirect3D->adapters[best]) ? 1 : 0;
}

AdapterRecord* ChosenAdapter() {
  if (!gDirect3D) return nullptr;
  const int32_t ordinal = *gSelection.adapterOrdinal;
  // Null before any selection, while the stored ordinal is still -1.
  if (ordinal < 0 || static_cast<uint32_t>(ordinal) >= gDirect3D->adapterCount) return nullptr;
  return &gDirect3D->adapters[ordinal];
}

void ReleaseAdapterTables(int32_t full) {
  if (gDisplay) {
    gDisplay->adapterCount = 0;
    gDisplay->adapters = nullptr;
  }
  // The tables themselves go whether or not a display still names them.
  if (!full || !gDirect3D || !gDirect3D->adapters) return;
  ReleaseDisplayAdapterViews();
  for (uint32_t a = 0; a < gDirect3D->adapterCount; ++a) {
    AdapterRecord& adapter = gDirect3D->adapters[a];
    // Each mode's format arrays go before the table that holds them.
    for (int32_t i = 0; i < adapter.fullscreenModeCount; ++i) FreeModeArrays(&adapter.fullscreenModes[i]);
    FreeModes(adapter.fullscreenModes, adapter.fullscreenModeCount);
    // Windowed entries get no FreeModeArrays: their format lists came from the desktop mode, freed
    // on the next line.
    FreeModes(adapter.windowedModes, adapter.windowedModeCount);
    FreeModeArrays(&adapter.desktopMode);
  }
  MemFree(gDirect3D->adapters, gDirect3D->adapterCount * sizeof(AdapterRecord), 0);
  gDirect3D->adapters = nullptr;
  gDirect3D->adapterCount = 0;
}

void FreeDirect3DContext() {
  if (!gDirect3D) return;
  // The device record goes first, then the tables and the system object; gDirect3D is null
  // afterwards, so CreateDirect3D starts afresh.
  FreeDeviceRecord();
  ReleaseAdapterTables(1);
  if (gDirect3D->system) gDirect3D->system->Release();
  MemFree(gDirect3D, sizeof(Direct3DContext), 0);
  gDirect3D = nullptr;
}
