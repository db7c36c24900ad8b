// The graphics, controller, capture folder and mod package dialogs: their resources, procedures
// and list fillers, and the logo picture lookup. They change the settings in memory only; the
// launcher's start writes them. Called by the launcher's Run*Dialog functions and the renderer.
// Never indexes an adapter or mode list with a selection the list does not hold.
#include "app/settings_dialogs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "app/general_init.h"
#include "app/launcher.h"
#include "app/settings.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "platform/joystick_list.h"
#include "render/display_modes.h"
#include "render/render.h"
#include "script/text_database.h"

namespace {

// ---- Resources ----------------------------------------------------------------------------------

const DialogControlTemplate kGraphicsControls[] = {
    {kGfxDeviceFrame, kDialogGroupBox, 0, 7, 7, 158, 102, "Device and resolution", 0},
    {kGfxAdapterLabel, kDialogStatic, 0, 14, 20, 140, 10, "Device", 0},
    {kGfxAdapterList, kDialogDropDownList, 0, 14, 31, 144, 100, nullptr, 0},
    {kGfxResolutionLabel, kDialogStatic, 0, 14, 48, 140, 10, "Resolution", 0},
    {kGfxResolutionList, kDialogDropDownList, 0, 14, 59, 144, 100, nullptr, 0},
    {kGfxFullscreen, kDialogRadioButton, 0, 14, 80, 70, 10, "Full screen", 0},
    {kGfxWindowed, kDialogRadioButton, 0, 88, 80, 70, 10, "Windowed", 0},
    {kGfxQualityFrame, kDialogGroupBox, 0, 172, 7, 152, 102, "Quality", 0},
    {kGfxTextureLabel, kDialogStatic, 0, 179, 20, 60, 10, "Textures", 0},
    {kGfxTextureList, kDialogDropDownList, 0, 240, 18, 77, 60, nullptr, 0},
    {kGfxShaderLabel, kDialogStatic, 0, 179, 37, 60, 10, "Shaders", 0},
    {kGfxShaderList, kDialogDropDownList, 0, 240, 35, 77, 60, nullptr, 0},
    {kGfxDynamicLights, kDialogCheckBox, 0, 179, 56, 138, 10, "Dynamic lights", 0},
    {kGfxShipColours, kDialogCheckBox, 0, 179, 70, 138, 10, "Ship colour variations", 0},
    {kGfxAutoQuality, kDialogCheckBox, 0, 179, 84, 138, 10, "Automatic quality control", 0},
    {kGfxEffectsFrame, kDialogGroupBox, 0, 7, 113, 158, 62, "Effects", 0},
    {kGfxAntialias, kDialogCheckBox, 0, 14, 126, 70, 10, "Antialiasing", 0},
    {kGfxAntialiasList, kDialogDropDownList, 0, 88, 124, 70, 60, nullptr, 0},
    {kGfxAnisotropic, kDialogCheckBox, 0, 14, 143, 70, 10, "Anisotropic", 0},
    {kGfxFilterList, kDialogDropDownList, 0, 88, 141, 70, 60, nullptr, 0},
    {kGfxGlow, kDialogCheckBox, 0, 14, 160, 140, 10, "Glow filter", 0},
    {kGfxTroubleFrame, kDialogGroupBox, 0, 172, 113, 152, 62, "Troubleshooting", 0},
    {kGfxNoVertexOptimisation, kDialogCheckBox, 0, 179, 127, 138, 10, "Disable vertex size optimisations", 0},
    {kGfxNoCodecControl, kDialogCheckBox, 0, 179, 145, 138, 10, "Disable manual codec control", 0},
    {kGfxReset, kDialogPushButton, 0, 7, 181, 70, 14, "Reset to default", 0},
    {kGfxOk, kDialogDefaultButton, 0, 200, 181, 60, 14, "OK", 0},
    {kGfxCancel, kDialogPushButton, 0, 264, 181, 60, 14, "Cancel", 0},
};

// The graphics controls that take the database text of their own id.
const int32_t kGraphicsTextControls[] = {
    kGfxDeviceFrame,  kGfxAdapterLabel,         kGfxResolutionLabel, kGfxFullscreen,    kGfxWindowed,
    kGfxQualityFrame, kGfxTextureLabel,         kGfxShaderLabel,     kGfxDynamicLights, kGfxShipColours,
    kGfxAutoQuality,  kGfxEffectsFrame,         kGfxAntialias,       kGfxAnisotropic,   kGfxGlow,
    kGfxTroubleFrame, kGfxNoVertexOptimisation, kGfxNoCodecControl,  kGfxReset,         kGfxOk,
    kGfxCancel,
};

// OK and Cancel here use the shared kDialogIdOk and kDialogIdCancel ids, which
// ControllerDialogProc matches directly; the graphics dialog uses its own button ids instead.
const DialogControlTemplate kControllerControls[] = {
    {kCtlFrame, kDialogGroupBox, 0, 7, 7, 247, 68, "Controller", 0},
    {kCtlJoystickList, kDialogDropDownList, 0, 14, 19, 140, 80, nullptr, 0},
    {kCtlForceFeedbackLabel, kDialogStatic, 0, 162, 19, 85, 10, "Force feedback", 0},
    {kCtlForceFeedbackList, kDialogDropDownList, 0, 162, 31, 85, 60, nullptr, 0},
    {kCtlThrottle, kDialogCheckBox, 0, 14, 38, 140, 10, "Use the throttle", 0},
    {kCtlRudder, kDialogCheckBox, 0, 14, 50, 140, 10, "Use the rudder", 0},
    {kCtlPovHat, kDialogCheckBox, 0, 14, 62, 140, 10, "Look around with the POV hat", 0},
    {kCtlJoypad, kDialogCheckBox, 0, 162, 50, 85, 10, "Joypad", 0},
    {kDialogIdOk, kDialogDefaultButton, 0, 140, 80, 55, 14, "OK", 0},
    {kDialogIdCancel, kDialogPushButton, 0, 199, 80, 55, 14, "Cancel", 0},
};

// Only the fixed-text controls are listed: the joystick list gets device names and the
// force-feedback list gets its texts from kForceFeedback.
const int32_t kControllerTextControls[] = {
    kCtlFrame, kCtlForceFeedbackLabel, kCtlThrottle, kCtlRudder, kCtlPovHat, kCtlJoypad, kDialogIdOk, kDialogIdCancel,
};

// The edit box has no template text; CaptureFolderDialogProc fills it from gSystem->captureFolder
// when the dialog opens.
const DialogControlTemplate kCaptureControls[] = {
    {kCaptureLabel, kDialogStatic, 0, 7, 7, 172, 10, "Screenshot folder", 0},
    {kCaptureEdit, kDialogEdit, 0, 7, 20, 172, 13, nullptr, 0},
    {kDialogIdOk, kDialogDefaultButton, 0, 70, 41, 52, 14, "OK", 0},
    {kDialogIdCancel, kDialogPushButton, 0, 127, 41, 52, 14, "Cancel", 0},
};

// The sorted style means an entry's position does not follow the file search order, so
// AcceptModPackage reads the selected entry's text rather than relying on an index.
const DialogControlTemplate kModControls[] = {
    {kModList, kDialogListBox, kDialogStyleSorted, 7, 7, 251, 155, nullptr, 0},
    {kModNone, kDialogPushButton, 0, 7, 171, 70, 14, "No mod", 0},
    {kDialogIdOk, kDialogDefaultButton, 0, 140, 171, 55, 14, "OK", 0},
    {kDialogIdCancel, kDialogPushButton, 0, 203, 171, 55, 14, "Cancel", 0},
};

// Gives the element count of a control array as an int32_t, taken from the array's type at compile
// time, so each template's count follows its array when controls are added or removed.
template <size_t N>
constexpr int32_t CountOf(const DialogControlTemplate (&)[N]) {
  return static_cast<int32_t>(N);
}

// ---- Shared helpers -----------------------------------------------------------------------------

constexpr int32_t kQualityEntries = 3;
// Quality entry i takes database text 10000 + i on kGraphicsTextPage, so the three entries use
// 10000, 10001 and 10002.
constexpr int32_t kQualityTextBase = 10000;
// Antialias entries take texts 11000 upward, one per entry that FillAntialiasList adds (at most
// four).
constexpr int32_t kAntialiasTextBase = 11000;
// Filter entries take texts 12000 upward, one per entry that FillAnisotropyList adds (at most
// four).
constexpr int32_t kFilterTextBase = 12000;
// Index 2 is the highest quality entry: stored values above it are shown as it, and only this
// shader quality enables the three effects in ApplyShaderRule.
constexpr int32_t kThirdEntry = 2;

// Capture folder messages: the question for a missing folder, the creation error.
constexpr int32_t kCaptureAskText = 10000;
// These ids repeat numbers used by the graphics texts without clashing, because they are read from
// kCaptureTextPage.
constexpr int32_t kCaptureAskCaption = 10001;
constexpr int32_t kCaptureErrorText = 10010;
constexpr int32_t kCaptureErrorCaption = 10011;

// Five fixed picture names followed by a null; GetLogoPictureName indexes this array by
// gLogoPictureNumber.
const char* const kLogoPictures[] = {
    "images\\logo01.jpg", "images\\logo02.jpg", "images\\logo03.jpg",
    "images\\logo04.jpg", "images\\logo05.jpg", nullptr,
};
// Must equal the number of non-null names above; any number from this count upward gives null in
// GetLogoPictureName.
constexpr int32_t kLogoPictureCount = 5;

// Each accept function copies a checkbox into a flag bit this way, so an unticked box clears a bit
// that was set before, not only sets new ones.
void SetFlag(uint32_t* word, uint32_t bit, bool set) {
  if (set) {
    *word |= bit;
  } else {
    *word &= ~bit;
  }
}

// Sets each listed control's text from the database entry with that control's own id on the page,
// then sets the caption from the entry numbered caption, which callers pass as the dialog's id.
void SetTexts(DialogWindow* window, int32_t page, const int32_t* ids, size_t count, int32_t caption) {
  for (size_t i = 0; i < count; ++i) SetDialogItemFromDatabase(window, page, ids[i]);
  DialogSetCaption(window, DialogDatabaseText(page, caption));
}

// ---- Graphics settings ----------------------------------------------------------------------

const DisplayAdapterInfo* SelectedAdapter(const DialogWindow* window) {
  // The device list's selection is passed as it stands, including -1 for none; every caller checks
  // the result for null before use.
  return GetDisplayAdapter(gDirect3D, DialogListSelection(window, kGfxAdapterList));
}

// The list follows the radio button currently checked, not the stored windowed flag, so the
// resolution entries and the index read back in AcceptGraphics come from the same list. A null
// array gives count 0 and a negative count is raised to 0, so a loop up to count never reads a
// missing array.
void ModeList(const DialogWindow* window, const DisplayAdapterInfo* adapter, const DisplayModeInfo** modes,
              int32_t* count) {
  if (DialogIsItemChecked(window, kGfxWindowed)) {
    *modes = adapter->windowedModes;
    *count = adapter->windowedModes ? adapter->windowedModeCount : 0;
  } else {
    *modes = adapter->fullscreenModes;
    *count = adapter->fullscreenModes ? adapter->fullscreenModeCount : 0;
  }
  if (*count < 0) *count = 0;
}

// Rebuilds the three entries; a stored value above 2 selects the third entry. For example, stored
// 1 selects index 1, and stored 5 selects index 2.
void FillQualityList(DialogWindow* window, int32_t id, uint32_t stored) {
  DialogListReset(window, id);
  for (int32_t i = 0; i < kQualityEntries; ++i)
    DialogListAdd(window, id, DialogDatabaseText(kGraphicsTextPage, kQualityTextBase + i));
  DialogListSelect(window, id,
                   stored <= static_cast<uint32_t>(kThirdEntry) ? static_cast<int32_t>(stored) : kThirdEntry);
}

// Dynamic lights, ship colour variations and the glow filter need the third shader quality.
void ApplyShaderRule(DialogWindow* window) {
  // Reads the live selection, so the shader list must be filled first; GraphicsCommand calls this
  // again on each selection change.
  bool enabled = DialogListSelection(window, kGfxShaderList) == kThirdEntry;
  uint32_t flags2 = gSystem->d3dFlags2;
  for (int32_t id : {kGfxDynamicLights, kGfxShipColours, kGfxGlow}) DialogEnableItem(window, id, enabled);
  DialogCheckItem(window, kGfxDynamicLights, enabled && !(flags2 & kD3D2NoDynamicLights));
  DialogCheckItem(window, kGfxShipColours, enabled && !(flags2 & kD3D2NoShipColours));
  // When enabled, the ticks come back from the stored flags, not from the user's earlier ticks.
  // Two of the flags are negative ("No" bits) and glow is positive, so a cleared
  // kD3D2NoShipColours shows a ticked box.
  DialogCheckItem(window, kGfxGlow, enabled && (flags2 & kD3D2Glow));
}

// In windowed mode antialiasing is forced off and both its controls are disabled. In full screen
// the box follows kD3DAntialias, and its list is enabled only when the box is ticked.
// enableAntialias only re-enables the checkbox: ResetGraphics passes true because an earlier
// windowed state may have disabled it.
void ShowWindowedChoice(DialogWindow* window, bool enableAntialias) {
  if (gSystem->videoFlags & kVideoWindowed) {
    DialogCheckItem(window, kGfxWindowed, true);
    DialogCheckItem(window, kGfxFullscreen, false);
    DialogCheckItem(window, kGfxAntialias, false);
    DialogEnableItem(window, kGfxAntialias, false);
    DialogEnableItem(window, kGfxAntialiasList, false);
  } else {
    DialogCheckItem(window, kGfxFullscreen, true);
    DialogCheckItem(window, kGfxWindowed, false);
    if (enableAntialias) DialogEnableItem(window, kGfxAntialias, true);
    bool antialias = gSystem->d3dFlags & kD3DAntialias;
    DialogCheckItem(window, kGfxAntialias, antialias);
    DialogEnableItem(window, kGfxAntialiasList, antialias);
  }
}

void InitGraphics(DialogWindow* window) {
  // When the stored settings select no display mode, the defaults are loaded and a mode is
  // selected again, so the lists below start from the defaults rather than from the stored values.
  if (!SelectDisplayMode()) {
    SetDefaultVideoSettings();
    SelectDisplayMode();
  }
  ShowWindowedChoice(window, false);
  DialogCheckItem(window, kGfxAutoQuality, gSystem->d3dFlags & kD3DAutoQuality);
  bool anisotropic = gSystem->d3dFlags2 & kD3D2Anisotropic;
  DialogCheckItem(window, kGfxAnisotropic, anisotropic);
  DialogEnableItem(window, kGfxFilterList, anisotropic);
  FillTextureQualityList(window);
  FillShaderQualityList(window);
  ApplyShaderRule(window);
  DialogCheckItem(window, kGfxNoVertexOptimisation, gSystem->d3dFlags2 & kD3D2NoVertexOptimisation);
  DialogCheckItem(window, kGfxNoCodecControl, gSystem->d3dFlags2 & kD3D2NoCodecControl);
  // The device list is filled before the resolution, antialias and filter lists, because each of
  // them reads the device selection; the resolution list is filled only when a device is selected.
  FillDeviceList(window);
  if (DialogListSelection(window, kGfxAdapterList) >= 0) FillResolutionList(window);
  FillAntialiasList(window);
  FillAnisotropyList(window);
  // Texts are set last, once every control exists with its entries.
  SetTexts(window, kGraphicsTextPage, kGraphicsTextControls,
           sizeof kGraphicsTextControls / sizeof kGraphicsTextControls[0], kGraphicsDialogId);
}

// SetDefaultVideoSettings writes the defaults into gSystem immediately, not at OK. The lists are
// then rebuilt from those values in the same order as InitGraphics.
void ResetGraphics(DialogWindow* window) {
  SetDefaultVideoSettings();
  SelectDisplayMode();
  ShowWindowedChoice(window, true);
  DialogCheckItem(window, kGfxAutoQuality, gSystem->d3dFlags & kD3DAutoQuality);
  FillTextureQualityList(window);
  FillShaderQualityList(window);
  ApplyShaderRule(window);
  DialogCheckItem(window, kGfxNoVertexOptimisation, gSystem->d3dFlags2 & kD3D2NoVertexOptimisation);
  DialogCheckItem(window, kGfxNoCodecControl, gSystem->d3dFlags2 & kD3D2NoCodecControl);
  FillDeviceList(window);
  FillResolutionList(window);
  const DisplayAdapterInfo* adapter = SelectedAdapter(window);
  // Anisotropic filtering stays on only when the selected adapter reports the capability and the
  // defaults ask for it; otherwise the flag is cleared in gSystem as well, so FillAnisotropyList
  // and a later accept agree.
  bool anisotropic =
      adapter && (adapter->capabilityFlags & kAdapterCapsAnisotropic) && (gSystem->d3dFlags2 & kD3D2Anisotropic);
  DialogCheckItem(window, kGfxAnisotropic, anisotropic);
  DialogEnableItem(window, kGfxFilterList, anisotropic);
  if (!anisotropic) gSystem->d3dFlags2 &= ~kD3D2Anisotropic;
  FillAntialiasList(window);
  FillAnisotropyList(window);
}

void AcceptGraphics(DialogWindow* window) {
  int32_t adapterIndex = DialogListSelection(window, kGfxAdapterList);
  const DisplayAdapterInfo* adapter = GetDisplayAdapter(gDirect3D, adapterIndex);
  // Without an adapter or a mode the stored ones stay: a selection of none indexes nothing.
  if (adapter) {
    // The ordinal and the description are stored together: FillDeviceList re-selects this ordinal
    // later only when both still match.
    gStartup.adapterOrdinal = adapterIndex;
    gStartup.adapterName = ReplaceString(gStartup.adapterName, adapter->description);
  }
  int32_t modeIndex = DialogListSelection(window, kGfxResolutionList);
  gSystem->textureQuality = static_cast<uint32_t>(DialogListSelection(window, kGfxTextureList));
  gSystem->shaderQuality = static_cast<uint32_t>(DialogListSelection(window, kGfxShaderList));
  int32_t antialias = DialogListSelection(window, kGfxAntialiasList);
  // An empty antialias or filter list has no selection (-1), and the stored mode is kept.
  if (antialias >= 0) gSystem->antialiasMode = static_cast<uint32_t>(antialias);
  int32_t filter = DialogListSelection(window, kGfxFilterList);
  if (filter >= 0) gSystem->filterMode = static_cast<uint32_t>(filter);
  SetFlag(&gSystem->videoFlags, kVideoWindowed, DialogIsItemChecked(window, kGfxWindowed));

  // The mode index is checked against the list for the currently checked radio button, which is
  // the list FillResolutionList showed, so an index beyond it is ignored and the stored mode
  // stays.
  if (adapter && modeIndex >= 0) {
    const DisplayModeInfo* modes = nullptr;
    int32_t count = 0;
    ModeList(window, adapter, &modes, &count);
    if (modeIndex < count) {
      const DisplayModeInfo& mode = modes[modeIndex];
      gStartup.modeIndex = static_cast<uint32_t>(modeIndex);
      gSystem->screenWidth = static_cast<int16_t>(mode.width);
      gSystem->screenHeight = static_cast<int16_t>(mode.height);
      // The colour depth is derived from the mode's format, so screen size, depth and
      // displayFormat always describe the same listed mode.
      gSystem->colourDepth = static_cast<int16_t>(FormatBitsPerPixel(mode.format));
      gStartup.displayFormat = mode.format;
    }
  }

  SetFlag(&gSystem->d3dFlags, kD3DAutoQuality, DialogIsItemChecked(window, kGfxAutoQuality));
  SetFlag(&gSystem->d3dFlags, kD3DAntialias, DialogIsItemChecked(window, kGfxAntialias));
  SetFlag(&gSystem->d3dFlags2, kD3D2Anisotropic, DialogIsItemChecked(window, kGfxAnisotropic));
  SetFlag(&gSystem->d3dFlags2, kD3D2Glow, DialogIsItemChecked(window, kGfxGlow));
  // The "No" flags are set from unticked boxes. When the shader quality is not the third entry,
  // ApplyShaderRule has unticked all three boxes, so accepting sets both "No" flags and clears
  // kD3D2Glow.
  SetFlag(&gSystem->d3dFlags2, kD3D2NoShipColours, !DialogIsItemChecked(window, kGfxShipColours));
  SetFlag(&gSystem->d3dFlags2, kD3D2NoDynamicLights, !DialogIsItemChecked(window, kGfxDynamicLights));
  SetFlag(&gSystem->d3dFlags2, kD3D2NoVertexOptimisation, DialogIsItemChecked(window, kGfxNoVertexOptimisation));
  SetFlag(&gSystem->d3dFlags2, kD3D2NoCodecControl, DialogIsItemChecked(window, kGfxNoCodecControl));
  // Result 1 tells the caller the settings were accepted; the launcher's start is what writes them
  // to the store.
  DialogEnd(window, 1);
}

void GraphicsCommand(DialogWindow* window, int32_t id, uint32_t notification) {
  switch (id) {
    case kGfxAdapterList:
      // A different adapter has its own mode list, so the resolution entries are rebuilt for it.
      if (notification == kDialogNotifySelChange) FillResolutionList(window);
      return;
    case kGfxShaderList:
      if (notification == kDialogNotifySelChange) ApplyShaderRule(window);
      return;
    case kGfxWindowed:
      // FillDeviceList re-selects the stored adapter (or the first entry), then the resolution
      // list is rebuilt from that adapter's windowed modes. Antialiasing is then turned off, as
      // ShowWindowedChoice does for the windowed state.
      FillDeviceList(window);
      FillResolutionList(window);
      DialogCheckItem(window, kGfxAntialias, false);
      DialogEnableItem(window, kGfxAntialias, false);
      DialogEnableItem(window, kGfxAntialiasList, false);
      return;
    case kGfxFullscreen: {
      FillDeviceList(window);
      FillResolutionList(window);
      DialogEnableItem(window, kGfxAntialias, true);
      // Back in full screen, the antialias tick comes from the stored flag, not from the tick the
      // user had before switching.
      bool antialias = gSystem->d3dFlags & kD3DAntialias;
      DialogCheckItem(window, kGfxAntialias, antialias);
      DialogEnableItem(window, kGfxAntialiasList, antialias);
      return;
    }
    case kGfxAntialias:
      DialogEnableItem(window, kGfxAntialiasList, DialogIsItemChecked(window, kGfxAntialias));
      return;
    case kGfxAnisotropic:
      DialogEnableItem(window, kGfxFilterList, DialogIsItemChecked(window, kGfxAnisotropic));
      return;
    case kGfxReset:
      ResetGraphics(window);
      return;
    case kGfxOk:
      AcceptGraphics(window);
      return;
    case kGfxCancel:
      // Result 0 leaves gSystem as it was; only a reset made earlier in this dialog has already
      // changed it.
      DialogEnd(window, 0);
      return;
    default:
      return;
  }
}

// ---- Controller -------------------------------------------------------------------------------

constexpr size_t kIdentifierSize = kJoystickIdentifierSize;

// A database text id paired with the gain value that is kept as the list item's data.
struct ForceFeedbackEntry {
  int32_t text;
  int32_t value;
};
// Gains 1 to 3 are added in this order to an unsorted list, so a stored gain of 2 is found at
// index 1 by FindComboItemByData.
constexpr ForceFeedbackEntry kForceFeedback[] = {{10000, 1}, {10001, 2}, {10002, 3}};

// Item data is a pointer to an identifier copy; 0, kDialogListError and a null identifier are
// rejected before the kIdentifierSize-byte compare.
bool SameIdentifier(intptr_t data, const uint8_t* identifier) {
  return data != 0 && data != kDialogListError && identifier &&
         std::memcmp(reinterpret_cast<const uint8_t*>(data), identifier, kIdentifierSize) == 0;
}

// The identifier copies the joystick entries hold, freed when the dialog ends either way.
void FreeJoystickCopies(DialogWindow* window) {
  // Each item's data is set to 0 after its copy is freed, so a second call frees nothing twice.
  int32_t count = DialogListCount(window, kCtlJoystickList);
  for (int32_t i = 0; i < count; ++i) {
    intptr_t data = DialogListData(window, kCtlJoystickList, i);
    if (data != 0 && data != kDialogListError) MemFree(reinterpret_cast<void*>(data), kIdentifierSize, 0);
    DialogListSetData(window, kCtlJoystickList, i, 0);
  }
}

void InitController(DialogWindow* window) {
  bool found = false;
  // EnumerateJoysticks calls AddJoystickToList once per device with the window as context. A false
  // result disables both lists and adds no force-feedback entries.
  if (!EnumerateJoysticks(AddJoystickToList, window)) {
    DialogEnableItem(window, kCtlJoystickList, false);
    DialogEnableItem(window, kCtlForceFeedbackList, false);
  } else {
    DialogEnableItem(window, kCtlJoystickList, true);
    DialogEnableItem(window, kCtlForceFeedbackList, true);
    // The first entry is selected before the search, so an unmatched stored identifier still
    // leaves a device selected when any were listed.
    DialogListSelect(window, kCtlJoystickList, 0);
    if (gStartup.joystick) {
      int32_t count = DialogListCount(window, kCtlJoystickList);
      for (int32_t i = 0; i < count; ++i) {
        if (SameIdentifier(DialogListData(window, kCtlJoystickList, i), gStartup.joystick)) {
          DialogListSelect(window, kCtlJoystickList, i);
          found = true;
          break;
        }
      }
    }
    for (const ForceFeedbackEntry& entry : kForceFeedback) {
      int32_t index = DialogListAdd(window, kCtlForceFeedbackList, DialogDatabaseText(kControllerTextPage, entry.text));
      DialogListSetData(window, kCtlForceFeedbackList, index, entry.value);
    }
  }
  // The stored gain and input flags are shown only when the stored joystick was found in the list.
  // Otherwise, including when enumeration fails, the defaults are shown.
  if (found) {
    DialogListSelect(window, kCtlForceFeedbackList,
                     FindComboItemByData(window, kCtlForceFeedbackList, gStartup.forceFeedbackGain));
    DialogCheckItem(window, kCtlThrottle, gSystem->inputFlags & kInputThrottle);
    DialogCheckItem(window, kCtlPovHat, gSystem->inputFlags & kInputPovHat);
    DialogCheckItem(window, kCtlRudder, gSystem->inputFlags & kInputRudder);
    DialogCheckItem(window, kCtlJoypad, gSystem->inputFlags & kInputJoypad);
  } else {
    SetControllerDefaults(window);
  }
  SetTexts(window, kControllerTextPage, kControllerTextControls,
           sizeof kControllerTextControls / sizeof kControllerTextControls[0], kControllerDialogId);
}

void AcceptController(DialogWindow* window) {
  // The old copy is freed first, so accepting with no device selected leaves joystick null.
  if (gStartup.joystick) MemFree(gStartup.joystick, kIdentifierSize, 0);
  gStartup.joystick = nullptr;
  int32_t selected = DialogListSelection(window, kCtlJoystickList);
  intptr_t data = DialogListData(window, kCtlJoystickList, selected);
  if (selected >= 0 && data != 0 && data != kDialogListError) {
    // A separate copy is needed because the list's copies are freed just below. If the allocation
    // fails, joystick stays null.
    auto* copy = static_cast<uint8_t*>(MemAlloc(kIdentifierSize, 0));
    if (copy) std::memcpy(copy, reinterpret_cast<const uint8_t*>(data), kIdentifierSize);
    gStartup.joystick = copy;
  }
  FreeJoystickCopies(window);
  // Without a force-feedback choice (no input system) the stored gain stays.
  int32_t feedback = DialogListSelection(window, kCtlForceFeedbackList);
  if (feedback >= 0)
    gStartup.forceFeedbackGain = static_cast<int32_t>(DialogListData(window, kCtlForceFeedbackList, feedback));
  SetFlag(&gSystem->inputFlags, kInputThrottle, DialogIsItemChecked(window, kCtlThrottle));
  SetFlag(&gSystem->inputFlags, kInputPovHat, DialogIsItemChecked(window, kCtlPovHat));
  SetFlag(&gSystem->inputFlags, kInputRudder, DialogIsItemChecked(window, kCtlRudder));
  SetFlag(&gSystem->inputFlags, kInputJoypad, DialogIsItemChecked(window, kCtlJoypad));
  DialogEnd(window, 1);
}

// ---- Capture folder ---------------------------------------------------------------------------

void AcceptCaptureFolder(DialogWindow* window) {
  // The text read is bounded by the buffer size, so a folder name is at most kCaptureFolderMax
  // characters.
  char name[kCaptureFolderMax + 1];
  DialogGetItemText(window, kCaptureEdit, name, static_cast<int32_t>(sizeof name));
  // An empty box closes the dialog and leaves the stored folder unchanged.
  if (name[0] == '\0') {
    DialogEnd(window, 1);
    return;
  }
  // The same rule as the stored setting's: what is accepted here loads again at the next start. A
  // name the rule refuses is a folder that cannot be made.
  const FolderPlace place = CaptureFolderPlace(name);
  // A refused name shows the error and returns without DialogEnd, so the dialog stays open for
  // another name.
  if (place == kFolderRefused) {
    ShowDialogMessage(ReadText(kCaptureTextPage, kCaptureErrorText), window,
                      ReadText(kCaptureTextPage, kCaptureErrorCaption), kMessageBoxIconHand);
    return;
  }
  const bool relative = place == kFolderInUserFolder;
  // A relative folder lives in the user data folder, so that is where it is looked for too.
  if (FileGetSize(name, relative) != -2) {
    uint32_t question = kMessageBoxYesNo | kMessageBoxIconExclamation;
    if (ShowDialogMessage(ReadText(kCaptureTextPage, kCaptureAskText), window,
                          ReadText(kCaptureTextPage, kCaptureAskCaption), question) != kDialogIdYes) {
      return;
    }
    if (!MakeDirectory(name, relative)) {
      ShowDialogMessage(ReadText(kCaptureTextPage, kCaptureErrorText), window,
                        ReadText(kCaptureTextPage, kCaptureErrorCaption), kMessageBoxIconHand);
      return;
    }
  }
  size_t length = std::strlen(name);
  // Only one trailing separator is removed: "shots\\" is stored as "shots".
  if (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\')) name[length - 1] = '\0';
  gSystem->captureFolder = ReplaceString(gSystem->captureFolder, name);
  // Screenshot numbering restarts at 0 for the newly chosen folder.
  gSystem->screenshotNumber = 0;
  DialogEnd(window, 1);
}

// ---- Mod package ------------------------------------------------------------------------------

constexpr size_t kCatalogExtensionLength = 4;  // ".cat"

void InitModPackage(DialogWindow* window) {
  static const int32_t kModTextControls[] = {kDialogIdOk, kDialogIdCancel, kModNone};
  SetTexts(window, kModTextPage, kModTextControls, sizeof kModTextControls / sizeof kModTextControls[0], kModDialogId);
  DialogListReset(window, kModList);
  // Only "*.cat" files in "mods" are listed; directories are skipped, and the last four characters
  // are cut off, so "fleet.cat" appears as "fleet".
  FileSearch* search = OpenFileSearch("*.cat", "mods", 0);
  if (search) {
    while (const char* found = NextFileSearch(search)) {
      if (search->data.attributes & kOsFindDirectory) continue;
      std::string entry(found);
      // A name shorter than the extension cannot lose four characters and is skipped.
      if (entry.size() < kCatalogExtensionLength) continue;
      entry.resize(entry.size() - kCatalogExtensionLength);
      DialogListAdd(window, kModList, entry.c_str());
    }
    CloseFileSearch(search);
  }
  // The stored mod is found by its text, and the result is passed straight to DialogListSelect; a
  // name that is no longer listed gets whatever index DialogListFind returns for a miss.
  if (gSystem->modName) DialogListSelect(window, kModList, DialogListFind(window, kModList, gSystem->modName));
}

void AcceptModPackage(DialogWindow* window) {
  // The old name is freed first, so no selection, or an empty entry, leaves modName null; "No mod"
  // followed by OK reaches this same result.
  gSystem->modName = FreeString(gSystem->modName);
  const char* entry = DialogListText(window, kModList, DialogListSelection(window, kModList));
  if (entry && *entry) gSystem->modName = DuplicateString(entry);
  DialogEnd(window, 1);
}

}  // namespace

// Each template pairs a dialog id with its size, its template caption and its control array with
// the CountOf count. The same dialog id is the caption's text id in SetTexts.
const DialogTemplate kGraphicsSettingsTemplate = {
    kGraphicsDialogId, 331, 201, "Graphics Settings", kGraphicsControls, CountOf(kGraphicsControls)};
const DialogTemplate kControllerTemplate = {kControllerDialogId,         261, 100, "Input Device", kControllerControls,
                                            CountOf(kControllerControls)};
const DialogTemplate kCaptureFolderTemplate = {kCaptureDialogId,         186, 61, "Screenshot Folder", kCaptureControls,
                                               CountOf(kCaptureControls)};
const DialogTemplate kModPackageTemplate = {kModDialogId,         265,          192,
                                            "Select Mod Package", kModControls, CountOf(kModControls)};

intptr_t GraphicsSettingsDialogProc(DialogWindow* window, uint32_t message, uintptr_t wParam, intptr_t) {
  // Every handler reads gSystem, so without it each message returns 0 as unhandled.
  if (!gSystem) return 0;
  switch (message) {
    case kDialogMsgInit:
      InitGraphics(window);
      return 1;
    case kDialogMsgCommand:
      GraphicsCommand(window, static_cast<int32_t>(DialogCommandId(wParam)), DialogCommandNotify(wParam));
      return 1;
    case kDialogMsgActivateApp:
      // Application activation is passed to OnDialogActivate, and its result is returned as the
      // procedure's result.
      return OnDialogActivate(window, wParam != 0);
    default:
      return 0;
  }
}

intptr_t ControllerDialogProc(DialogWindow* window, uint32_t message, uintptr_t wParam, intptr_t) {
  if (!gSystem) return 0;
  switch (message) {
    case kDialogMsgInit:
      InitController(window);
      return 1;
    case kDialogMsgCommand:
      switch (static_cast<int32_t>(DialogCommandId(wParam))) {
        case kCtlJoystickList:
          // Picking another device resets the gain and the input checkboxes to the defaults rather
          // than keeping the previous device's choices.
          if (DialogCommandNotify(wParam) == kDialogNotifySelChange) SetControllerDefaults(window);
          return 1;
        case kDialogIdOk:
          AcceptController(window);
          return 1;
        case kDialogIdCancel:
          // The identifier copies belong to the list items, so Cancel frees them as OK does;
          // otherwise they would outlive the dialog.
          FreeJoystickCopies(window);
          DialogEnd(window, 0);
          return 1;
        default:
          return 0;
      }
    case kDialogMsgActivateApp:
      return OnDialogActivate(window, wParam != 0);
    default:
      return 0;
  }
}

intptr_t CaptureFolderDialogProc(DialogWindow* window, uint32_t message, uintptr_t wParam, intptr_t) {
  if (!gSystem) return 0;
  switch (message) {
    case kDialogMsgInit: {
      // A null folder is shown as an empty box, which AcceptCaptureFolder treats as no change.
      DialogSetItemText(window, kCaptureEdit, gSystem->captureFolder ? gSystem->captureFolder : "");
      static const int32_t kCaptureTextControls[] = {kCaptureLabel, kDialogIdOk, kDialogIdCancel};
      SetTexts(window, kCaptureTextPage, kCaptureTextControls,
               sizeof kCaptureTextControls / sizeof kCaptureTextControls[0], kCaptureDialogId);
      return 1;
    }
    case kDialogMsgCommand:
      switch (static_cast<int32_t>(DialogCommandId(wParam))) {
        case kDialogIdOk:
          AcceptCaptureFolder(window);
          return 1;
        case kDialogIdCancel:
          // Ends the dialog without touching captureFolder.
          DialogEnd(window, 1);
          return 1;
        default:
          return 0;
      }
    case kDialogMsgActivateApp:
      return OnDialogActivate(window, wParam != 0);
    default:
      return 0;
  }
}

intptr_t ModPackageDialogProc(DialogWindow* window, uint32_t message, uintptr_t wParam, intptr_t) {
  if (!gSystem) return 0;
  switch (message) {
    case kDialogMsgInit:
      InitModPackage(window);
      return 1;
    case kDialogMsgCommand:
      switch (static_cast<int32_t>(DialogCommandId(wParam))) {
        case kDialogIdOk:
          AcceptModPackage(window);
          return 1;
        case kModNone:
          // Clears the selection only; modName changes at OK, where no selection means no mod.
          DialogListSelect(window, kModList, -1);
          return 1;
        case kDialogIdCancel:
          // Ends the dialog with modName unchanged.
          DialogEnd(window, 1);
          return 1;
        default:
          return 0;
      }
    case kDialogMsgActivateApp:
      return OnDialogActivate(window, wParam != 0);
    default:
      return 0;
  }
}

const char* GetLogoPictureName() {
  // A negative number selects the custom name (a counted string or null); 0 to 4 select the fixed
  // names, so number 2 gives "images\\logo03.jpg"; 5 and above give null.
  int32_t number = static_cast<int32_t>(gLogoPictureNumber);
  if (number < 0) return gLogoPictureName;
  return number < kLogoPictureCount ? kLogoPictures[number] : nullptr;
}

// ---- List fillers -----------------------------------------------------------------------------

void FillDeviceList(DialogWindow* window) {
  DialogListReset(window, kGfxAdapterList);
  int32_t count = GetDisplayAdapterCount(gDirect3D);
  for (int32_t i = 0; i < count; ++i) {
    const DisplayAdapterInfo* adapter = GetDisplayAdapter(gDirect3D, i);
    // A null description is shown as an empty entry, so each list index stays equal to its adapter
    // ordinal.
    DialogListAdd(window, kGfxAdapterList, adapter && adapter->description ? adapter->description : "");
  }
  int32_t ordinal = gStartup.adapterOrdinal;
  const DisplayAdapterInfo* stored = GetDisplayAdapter(gDirect3D, ordinal);
  // The stored ordinal is re-selected only when its adapter still carries the stored name. If
  // ordinal 1 now names another device, entry 0 is selected.
  bool matches = stored && stored->description && gStartup.adapterName &&
                 std::strcmp(stored->description, gStartup.adapterName) == 0;
  DialogListSelect(window, kGfxAdapterList, matches ? ordinal : 0);
}

void FillResolutionList(DialogWindow* window) {
  DialogListReset(window, kGfxResolutionList);
  const DisplayAdapterInfo* adapter = SelectedAdapter(window);
  if (!adapter) return;
  const DisplayModeInfo* modes = nullptr;
  int32_t count = 0;
  ModeList(window, adapter, &modes, &count);
  int32_t chosen = -1;
  for (int32_t i = 0; i < count; ++i) {
    const DisplayModeInfo& mode = modes[i];
    char text[48];
    // Entries read like "1024 x 768 x 32"; the depth comes from FormatBitsPerPixel of the mode's
    // format.
    std::snprintf(text, sizeof text, "%d x %d x %d", mode.width, mode.height, FormatBitsPerPixel(mode.format));
    DialogListAdd(window, kGfxResolutionList, text);
    // The first mode matching the stored width, height and format is chosen; without a match,
    // entry 0 is selected.
    if (chosen < 0 && mode.width == gSystem->screenWidth && mode.height == gSystem->screenHeight &&
        mode.format == gStartup.displayFormat) {
      chosen = i;
    }
  }
  DialogListSelect(window, kGfxResolutionList, chosen >= 0 ? chosen : 0);
}

void FillTextureQualityList(DialogWindow* window) { FillQualityList(window, kGfxTextureList, gSystem->textureQuality); }

void FillShaderQualityList(DialogWindow* window) { FillQualityList(window, kGfxShaderList, gSystem->shaderQuality); }

void FillAntialiasList(DialogWindow* window) {
  DialogListReset(window, kGfxAntialiasList);
  int32_t adapter = DialogListSelection(window, kGfxAdapterList);
  int32_t entries = 0;
  // Support for 8 samples in both formats gives four entries, 6 gives three, 4 gives two, 2 gives
  // one, and none gives an empty list. The device list's selection index is passed as the adapter.
  if (CheckDeviceMultiSampleType(adapter, kFormatA8R8G8B8, true, 8) &&
      CheckDeviceMultiSampleType(adapter, kFormatD24X8, true, 8)) {
    entries = 4;
  } else if (CheckDeviceMultiSampleType(adapter, kFormatA8R8G8B8, true, 6) &&
             CheckDeviceMultiSampleType(adapter, kFormatD24X8, true, 6)) {
    entries = 3;
  } else if (CheckMultiSampleSupport(adapter, kFormatA8R8G8B8, 4)) {
    entries = 2;
  } else if (CheckMultiSampleSupport(adapter, kFormatA8R8G8B8, 2)) {
    entries = 1;
  }
  for (int32_t i = 0; i < entries; ++i)
    DialogListAdd(window, kGfxAntialiasList, DialogDatabaseText(kGraphicsTextPage, kAntialiasTextBase + i));
  uint32_t stored = gSystem->antialiasMode;
  // A stored mode beyond the entries falls back to 0; for example, stored 3 with two entries
  // selects index 0.
  DialogListSelect(window, kGfxAntialiasList,
                   stored < static_cast<uint32_t>(entries) ? static_cast<int32_t>(stored) : 0);
}

void FillAnisotropyList(DialogWindow* window) {
  DialogListReset(window, kGfxFilterList);
  const DisplayAdapterInfo* adapter = SelectedAdapter(window);
  int32_t entries = 0;
  if (adapter && (adapter->capabilityFlags & kAdapterCapsAnisotropic)) {
    // A maximum of 4 gives two entries, 8 gives three, 16 gives four, and any other value gives
    // one; without the capability the list stays empty.
    switch (adapter->maxAnisotropy) {
      case 4:
        entries = 2;
        break;
      case 8:
        entries = 3;
        break;
      case 16:
        entries = 4;
        break;
      default:
        entries = 1;
        break;
    }
  }
  for (int32_t i = 0; i < entries; ++i)
    DialogListAdd(window, kGfxFilterList, DialogDatabaseText(kGraphicsTextPage, kFilterTextBase + i));
  uint32_t stored = gSystem->filterMode;
  DialogListSelect(window, kGfxFilterList, stored < static_cast<uint32_t>(entries) ? static_cast<int32_t>(stored) : 1);
}

bool AddJoystickToList(const JoystickDevice* device, void* context) {
  auto* window = static_cast<DialogWindow*>(context);
  auto* copy = static_cast<uint8_t*>(MemAlloc(kIdentifierSize, 0));
  // True keeps the enumeration going for the remaining devices.
  if (!copy) return true;  // this device is skipped, the others still listed
  std::memcpy(copy, device->identifier, kIdentifierSize);
  // The entry just added gets the copy: two controllers of one make share a name.
  int32_t index = DialogListAdd(window, kCtlJoystickList, ToDialogText(device->name));
  // When the copy cannot be attached to the entry, it is freed here, since nothing else holds it.
  if (!DialogListSetData(window, kCtlJoystickList, index, reinterpret_cast<intptr_t>(copy)))
    MemFree(copy, kIdentifierSize, 0);
  return true;
}

// Returns the first entry whose data equals data, or -1, which callers pass to DialogListSelect as
// no selection.
int32_t FindComboItemByData(DialogWindow* window, int32_t id, intptr_t data) {
  int32_t count = DialogListCount(window, id);
  for (int32_t i = 0; i < count; ++i) {
    if (DialogListData(window, id, i) == data) return i;
  }
  return -1;
}

// Sets only the controls: the default gain entry, throttle, POV hat and rudder ticked, joypad
// unticked; gSystem changes only at OK.
void SetControllerDefaults(DialogWindow* window) {
  DialogListSelect(window, kCtlForceFeedbackList,
                   FindComboItemByData(window, kCtlForceFeedbackList, kDefaultForceFeedbackGain));
  DialogCheckItem(window, kCtlThrottle, true);
  DialogCheckItem(window, kCtlPovHat, true);
  DialogCheckItem(window, kCtlRudder, true);
  DialogCheckItem(window, kCtlJoypad, false);
}
