// Loading, saving and deleting the user's settings in the registry, and the profile values of
// the "Values" sub-key. Callers: the game main (load, run-in-background), the shutdown through
// FreeSystemBlock (CloseSettings), the launcher and the settings dialogs (save, delete), the
// application natives (profile values). Never takes a stored value of the wrong type or size,
// nor one the game cannot use (that one goes back to its default, with a line, in the store too),
// never reads past what the store returned, and never writes settings after freeing the values
// they come from.
#include "app/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "app/general_init.h"
#include "core/byte_order.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "platform/registry.h"
#include "render/d3d_context.h"
#include "render/screen_update.h"

const char* const kSettingsValueNames[kSettingsValueCount] = {
    "CaptureFolder",       "VideoAdapterName",    "VideoAdapterOrdinal", "VideoWidth",
    "VideoHeight",         "VideoMode",           "VideoTextureQuality", "VideoShaderQuality",
    "VideoAntialiasMode",  "VideoFilterMode",     "VideoFlags",          "VideoD3DFlags",
    "VideoD3DFlags2",      "VideoFullscreenGamma", "InputFlags",         "InputJoyGUID",
    "InputFFGain",         "InputJoyDeadzone",    "InputJoySensitivity", "LogoPictureNum",
    "LogoPictureName",     "ModName",             "AudioFlags",          "AudioWaveFormat",
    "AudioSpeakerConfig",  "AudioModVolume",      "AudioFXVolume",       "AudioVoiceVolume",
    "AudioMasterVolume",   "AudioA3DGUID",        "AudioNum3DSounds",    "VideoLowerAQCFPS",
    "VideoUpperAQCFPS",    "GameState",           "DefaultProfile",      "GameStarts",
};

uint32_t gLogoPictureNumber = 0;
char* gLogoPictureName = nullptr;

static constexpr const char* kSettingsRoot = "Software\\KORVANE";
static constexpr const char* kProfileSubKey = "Values";
static constexpr size_t kKeyNameLimit = 200;
static constexpr uint32_t kIdentifierSize = 16;
static constexpr uint8_t kNoIdentifierByte = 0x2A;
static constexpr uint32_t kWaveFormatSize = 18;

// Read limits of the text values, in bytes.
static constexpr uint32_t kPathTextLimit = 500;
static constexpr uint32_t kNameTextLimit = 99;
static constexpr uint32_t kProfileNameLimit = 100;

// Video flag bits the display takes as requests of its own creation, never the user's choice: a
// window-only display has no device, so a start with it stored would fail every time.
static constexpr uint32_t kVideoFlagsNeverStored = kDisplayWindowOnly;

static constexpr uint32_t kShutdownNormal = 0;
static constexpr uint32_t kShutdownDeleteSettings = 35;

// ---- key names ----

static const char* ProductFolderName() {
  if (gSystem == nullptr || gSystem->product == nullptr) return nullptr;
  return gSystem->product->folderName;
}

static bool SettingsKeyName(char* name, size_t size) {
  const char* product = ProductFolderName();
  if (product == nullptr) return false;
  int length = snprintf(name, size, "%s\\%s", kSettingsRoot, product);
  return length > 0 && size_t(length) < size;
}

static bool ProfileKeyName(char* name, size_t size) {
  const char* product = ProductFolderName();
  if (product == nullptr) return false;
  int length = snprintf(name, size, "%s\\%s\\%s", kSettingsRoot, product, kProfileSubKey);
  return length > 0 && size_t(length) < size;
}

static RegistryKey* OpenSettingsKey(uint32_t access) {
  char name[kKeyNameLimit + 1];
  if (!SettingsKeyName(name, sizeof name)) return nullptr;
  RegistryKey* key = nullptr;
  int32_t answer = access == kRegKeyWrite ? RegistryCreateKey(name, &key) : RegistryOpenKey(name, access, &key);
  return answer == kRegOk ? key : nullptr;
}

// ---- typed reads: a value counts only with its own type and size ----

static bool ReadDword(RegistryKey* key, const char* name, uint32_t* number) {
  uint32_t type = kRegNone, word = 0, size = sizeof word;
  if (RegistryQueryValue(key, name, &type, &word, &size) != kRegOk) return false;
  if (type != kRegDword || size != sizeof word) return false;
  *number = word;
  return true;
}

static bool ReadBytes(RegistryKey* key, const char* name, uint8_t* bytes, uint32_t count) {
  uint8_t buffer[32];
  uint32_t type = kRegNone, size = count;
  if (count > sizeof buffer) return false;
  if (RegistryQueryValue(key, name, &type, buffer, &size) != kRegOk) return false;
  if (type != kRegBinary || size != count) return false;
  memcpy(bytes, buffer, count);
  return true;
}

static bool ReadWord(RegistryKey* key, const char* name, uint32_t* word) {
  uint8_t bytes[4];
  if (!ReadBytes(key, name, bytes, sizeof bytes)) return false;
  *word = LoadBE32(bytes);
  return true;
}

// Reads a text of at most limit bytes into text (limit + 1 bytes of room), always terminated
// after the bytes the store returned, whether or not they held their own terminator.
static bool ReadText(RegistryKey* key, const char* name, char* text, uint32_t limit) {
  uint32_t type = kRegNone, size = limit;
  text[0] = '\0';
  if (RegistryQueryValue(key, name, &type, text, &size) != kRegOk || type != kRegSz) {
    text[0] = '\0';
    return false;
  }
  text[size <= limit ? size : limit] = '\0';
  return true;
}

// ---- typed writes ----

static bool WriteDword(RegistryKey* key, const char* name, uint32_t number) {
  return RegistrySetValue(key, name, kRegDword, &number, sizeof number) == kRegOk;
}

static bool WriteWord(RegistryKey* key, const char* name, uint32_t word) {
  uint8_t bytes[4];
  StoreBE32(bytes, word);
  return RegistrySetValue(key, name, kRegBinary, bytes, sizeof bytes) == kRegOk;
}

static bool WriteText(RegistryKey* key, const char* name, const char* text, bool withTerminator) {
  if (text == nullptr) text = "";
  size_t length = strlen(text) + (withTerminator ? 1 : 0);
  if (length > kRegMaxValueSize) return false;
  return RegistrySetValue(key, name, kRegSz, text, uint32_t(length)) == kRegOk;
}

static bool WriteIdentifier(RegistryKey* key, const char* name, const uint8_t* identifier) {
  uint8_t none[kIdentifierSize];
  memset(none, kNoIdentifierByte, sizeof none);
  return RegistrySetValue(key, name, kRegBinary, identifier != nullptr ? identifier : none, kIdentifierSize) == kRegOk;
}

static void EncodeWaveFormat(const WaveFormat& format, uint8_t* bytes) {
  StoreBE16(bytes + 0, format.formatTag);
  StoreBE16(bytes + 2, format.channels);
  StoreBE32(bytes + 4, format.samplesPerSecond);
  StoreBE32(bytes + 8, format.averageBytesPerSecond);
  StoreBE16(bytes + 12, format.blockAlign);
  StoreBE16(bytes + 14, format.bitsPerSample);
  StoreBE16(bytes + 16, format.extraSize);
}

static void DecodeWaveFormat(const uint8_t* bytes, WaveFormat* format) {
  format->formatTag = LoadBE16(bytes + 0);
  format->channels = LoadBE16(bytes + 2);
  format->samplesPerSecond = LoadBE32(bytes + 4);
  format->averageBytesPerSecond = LoadBE32(bytes + 8);
  format->blockAlign = LoadBE16(bytes + 12);
  format->bitsPerSample = LoadBE16(bytes + 14);
  format->extraSize = LoadBE16(bytes + 16);
}

// The frame-rate limits are stored as whole numbers; a value outside the 32-bit range or not a
// number is stored as the nearest one that fits.
static uint32_t TruncateRate(double rate) {
  if (!(rate > 0.0)) return 0;
  if (rate >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(std::trunc(rate));
}

static void FreeIdentifier(uint8_t** identifier) {
  if (*identifier != nullptr) MemFree(*identifier, kIdentifierSize, 0);
  *identifier = nullptr;
}

// An identifier of 16 zero bytes means none; any other replaces the copy held.
static void ReadIdentifier(RegistryKey* key, const char* name, uint8_t** identifier) {
  uint8_t bytes[kIdentifierSize];
  if (!ReadBytes(key, name, bytes, kIdentifierSize)) return;
  bool allZero = true;
  for (uint8_t byte : bytes) allZero = allZero && byte == 0;
  if (allZero) return;
  uint8_t* copy = static_cast<uint8_t*>(MemAlloc(kIdentifierSize, 0));
  if (copy == nullptr) return;
  memcpy(copy, bytes, kIdentifierSize);
  FreeIdentifier(identifier);
  *identifier = copy;
}

// ---- the settings ----

int SaveSettings() {
  if (gSystem == nullptr) return 0;
  RegistryKey* key = OpenSettingsKey(kRegKeyWrite);
  if (key == nullptr) return 0;
  const SystemBlock& s = *gSystem;
  const StartupBlock& u = gStartup;
  uint8_t wave[kWaveFormatSize];
  EncodeWaveFormat(u.waveFormat, wave);

  bool ok = (s.captureFolder == nullptr || WriteText(key, "CaptureFolder", s.captureFolder, true)) &&
            (u.adapterName == nullptr || WriteText(key, "VideoAdapterName", u.adapterName, true)) &&
            WriteDword(key, "VideoAdapterOrdinal", uint32_t(u.adapterOrdinal)) &&
            WriteDword(key, "VideoWidth", uint32_t(int32_t(s.screenWidth))) &&
            WriteDword(key, "VideoHeight", uint32_t(int32_t(s.screenHeight))) &&
            WriteDword(key, "VideoMode", u.displayFormat) &&
            WriteDword(key, "VideoTextureQuality", s.textureQuality) &&
            WriteDword(key, "VideoShaderQuality", s.shaderQuality) &&
            WriteDword(key, "VideoAntialiasMode", s.antialiasMode) &&
            WriteDword(key, "VideoFilterMode", s.filterMode) &&
            WriteWord(key, "VideoFlags", s.videoFlags) &&
            WriteWord(key, "VideoD3DFlags", s.d3dFlags) &&
            WriteWord(key, "VideoD3DFlags2", s.d3dFlags2) &&
            WriteDword(key, "VideoFullscreenGamma", s.fullscreenGamma) &&
            WriteWord(key, "InputFlags", s.inputFlags) &&
            WriteIdentifier(key, "InputJoyGUID", u.joystick) &&
            WriteDword(key, "InputFFGain", uint32_t(u.forceFeedbackGain)) &&
            WriteDword(key, "InputJoyDeadzone", uint32_t(u.joystickDeadZone)) &&
            WriteDword(key, "InputJoySensitivity", uint32_t(u.joystickSensitivity)) &&
            WriteDword(key, "LogoPictureNum", gLogoPictureNumber) &&
            (gLogoPictureName == nullptr || WriteText(key, "LogoPictureName", gLogoPictureName, true)) &&
            WriteText(key, "ModName", s.modName, true) &&
            WriteWord(key, "AudioFlags", s.audioFlags) &&
            RegistrySetValue(key, "AudioWaveFormat", kRegBinary, wave, sizeof wave) == kRegOk &&
            WriteDword(key, "AudioSpeakerConfig", u.speakerConfig) &&
            WriteDword(key, "AudioModVolume", s.musicVolume) &&
            WriteDword(key, "AudioFXVolume", s.effectsVolume) &&
            WriteDword(key, "AudioVoiceVolume", s.voiceVolume) &&
            WriteDword(key, "AudioMasterVolume", s.masterVolume) &&
            WriteIdentifier(key, "AudioA3DGUID", u.sound3DDevice) &&
            WriteDword(key, "AudioNum3DSounds", s.sound3DCount) &&
            WriteDword(key, "VideoLowerAQCFPS", TruncateRate(s.lowerQualityFps)) &&
            WriteDword(key, "VideoUpperAQCFPS", TruncateRate(s.upperQualityFps)) &&
            WriteDword(key, "GameState", s.gameState) &&
            WriteText(key, "DefaultProfile", s.defaultProfile, false) &&
            WriteDword(key, "GameStarts", s.startModeMask);
  // The close writes the store's file; a failed file write is a failed save.
  bool stored = RegistryCloseKey(key) == kRegOk;
  return ok && stored ? 1 : 0;
}

int LoadCaptureFolder() {
  if (gSystem == nullptr) return 0;
  RegistryKey* key = OpenSettingsKey(kRegKeyRead);
  if (key == nullptr) return 0;
  char text[kPathTextLimit + 1];
  if (ReadText(key, "CaptureFolder", text, kPathTextLimit) && text[0] != '\0') {
    // The capture dialog's rule: a folder it accepts comes back, one that climbs with ".." never.
    if (CaptureFolderPlace(text) != kFolderRefused) {
      gSystem->captureFolder = ReplaceString(gSystem->captureFolder, text);
    } else {
      fprintf(stderr, "settings: \"CaptureFolder\" %s is no folder the game writes to; \"%s\" is used\n", text,
              gSystem->captureFolder ? gSystem->captureFolder : "");
    }
  }
  RegistryCloseKey(key);
  return 1;
}

// ---- stored values the game cannot use ----

// Values put back to their defaults while loading, written back once the key is closed, so the
// next start finds values it can use.
struct Repair {
  const char* name;
  bool word;  // a 4-byte binary value, else a DWORD
  uint32_t value;
};
static Repair gRepairs[kSettingsValueCount];
static int gRepairCount = 0;

static void NoteRepair(const char* name, bool word, uint32_t value) {
  for (int i = 0; i < gRepairCount; ++i) {
    if (strcmp(gRepairs[i].name, name) == 0) {
      gRepairs[i] = Repair{name, word, value};
      return;
    }
  }
  if (gRepairCount < kSettingsValueCount) gRepairs[gRepairCount++] = Repair{name, word, value};
}

static void StoreRepairs() {
  if (gRepairCount == 0) return;
  RegistryKey* key = OpenSettingsKey(kRegKeyWrite);
  if (key != nullptr) {
    for (int i = 0; i < gRepairCount; ++i) {
      if (gRepairs[i].word) WriteWord(key, gRepairs[i].name, gRepairs[i].value);
      else WriteDword(key, gRepairs[i].name, gRepairs[i].value);
    }
    RegistryCloseKey(key);
  }
  gRepairCount = 0;
}

// Reads a DWORD that counts only from low to high. One outside that range is no choice the game
// offers (its settings dialog lists no such entry): the default the field holds stays, one line
// says so, and the default is written back. True when the value was present.
static bool ReadRanged(RegistryKey* key, const char* name, uint32_t low, uint32_t high, uint32_t* field) {
  uint32_t number = 0;
  if (!ReadDword(key, name, &number)) return false;
  if (number >= low && number <= high) {
    *field = number;
  } else {
    std::fprintf(stderr, "settings: \"%s\" %u is out of range (%u to %u); the default %u is used\n", name, number,
                 low, high, *field);
    NoteRepair(name, false, *field);
  }
  return true;
}

// The quality lists of the graphics settings offer three entries, the antialias and filter lists
// at most four; every volume setter of the sound keeps 0 to 255.
static constexpr uint32_t kHighestQuality = 2;
static constexpr uint32_t kHighestListedMode = 3;
static constexpr uint32_t kFullVolume = 255;

// What the last load took from the store for the display, checked once the adapters are known.
struct StoredDisplay {
  bool width, height, format;
  uint32_t widthValue, heightValue, formatValue;
};
static StoredDisplay gStoredDisplay{};

int LoadSettingsVideo() {
  if (gSystem == nullptr) return 0;
  SystemBlock& s = *gSystem;
  StartupBlock& u = gStartup;
  gStoredDisplay = StoredDisplay{};
  gRepairCount = 0;
  RegistryKey* key = OpenSettingsKey(kRegKeyRead);
  bool complete = key != nullptr;
  bool repairSize = false;
  bool repairFlags = false;
  if (key != nullptr) {
    char text[kPathTextLimit + 1];
    uint32_t number = 0;
    if (ReadText(key, "VideoAdapterName", text, kPathTextLimit)) {
      u.adapterName = ReplaceString(u.adapterName, text[0] != '\0' ? text : nullptr);
    } else {
      complete = false;
    }
    if (ReadDword(key, "VideoAdapterOrdinal", &number)) u.adapterOrdinal = int32_t(number);
    else complete = false;
    if (ReadDword(key, "VideoWidth", &number)) {
      s.screenWidth = int16_t(uint16_t(number));
      gStoredDisplay.width = true;
      gStoredDisplay.widthValue = number;
    } else {
      complete = false;
    }
    if (ReadDword(key, "VideoHeight", &number)) {
      s.screenHeight = int16_t(uint16_t(number));
      gStoredDisplay.height = true;
      gStoredDisplay.heightValue = number;
    } else {
      complete = false;
    }
    // A stored size no screen can have would end every start; the default size takes its place
    // and is stored at once, so the next start finds a size it can use.
    repairSize = !IsPossibleScreenSize(s.screenWidth, s.screenHeight);
    if (repairSize) {
      const int16_t width = s.screenWidth, height = s.screenHeight;
      DefaultScreenSize(&s.screenWidth, &s.screenHeight);
      if (gStoredDisplay.width && width <= 0) {
        std::fprintf(stderr, "settings: \"VideoWidth\" %u is no screen size; the default %d x %d is used\n",
                     gStoredDisplay.widthValue, s.screenWidth, s.screenHeight);
      }
      if (gStoredDisplay.height && height <= 0) {
        std::fprintf(stderr, "settings: \"VideoHeight\" %u is no screen size; the default %d x %d is used\n",
                     gStoredDisplay.heightValue, s.screenWidth, s.screenHeight);
      }
      gStoredDisplay.width = gStoredDisplay.height = false;
    }
    // A format without a known pixel size would leave the display without a colour depth, so it
    // counts as no stored mode.
    if (ReadDword(key, "VideoMode", &number) && number > 0 && static_cast<int16_t>(FormatBitsPerPixel(number)) > 0) {
      u.displayFormat = number;
      s.colourDepth = static_cast<int16_t>(FormatBitsPerPixel(number));
      gStoredDisplay.format = true;
      gStoredDisplay.formatValue = number;
    } else {
      complete = false;
    }
    if (!ReadRanged(key, "VideoTextureQuality", 0, kHighestQuality, &s.textureQuality)) complete = false;
    if (!ReadRanged(key, "VideoShaderQuality", 0, kHighestQuality, &s.shaderQuality)) complete = false;
    if (!ReadRanged(key, "VideoAntialiasMode", 0, kHighestListedMode, &s.antialiasMode)) complete = false;
    if (!ReadRanged(key, "VideoFilterMode", 0, kHighestListedMode, &s.filterMode)) complete = false;
    if (!ReadWord(key, "VideoFlags", &s.videoFlags)) complete = false;
    repairFlags = (s.videoFlags & kVideoFlagsNeverStored) != 0;
    s.videoFlags &= ~kVideoFlagsNeverStored;
    if (!ReadWord(key, "VideoD3DFlags", &s.d3dFlags)) complete = false;
    if (!ReadWord(key, "VideoD3DFlags2", &s.d3dFlags2)) complete = false;
    if (ReadDword(key, "VideoFullscreenGamma", &number)) s.fullscreenGamma = number;
    else complete = false;
    RegistryCloseKey(key);
  }
  if (repairFlags) {
    std::fprintf(stderr, "settings: \"VideoFlags\" held display bits no start can use; they are cleared\n");
  }
  if (repairSize) {
    NoteRepair("VideoWidth", false, uint32_t(int32_t(s.screenWidth)));
    NoteRepair("VideoHeight", false, uint32_t(int32_t(s.screenHeight)));
  }
  if (repairFlags) NoteRepair("VideoFlags", true, s.videoFlags);
  StoreRepairs();
  if (!complete) u.adapterName = FreeString(u.adapterName);
  return complete ? 1 : 0;
}

// Set once the start has read the store (or chosen the defaults over it): before that the values
// held are the defaults, and saving them would write over the user's stored settings.
static bool gSettingsInPlace = false;

void KeepDefaultSettings() { gSettingsInPlace = true; }

int LoadSettings() {
  gSettingsInPlace = true;
  if (!LoadCaptureFolder()) return 0;
  if (!LoadSettingsVideo()) return 0;
  RegistryKey* key = OpenSettingsKey(kRegKeyRead);
  if (key == nullptr) return 0;
  SystemBlock& s = *gSystem;
  StartupBlock& u = gStartup;
  uint32_t number = 0;
  char text[kProfileNameLimit + 1];

  ReadWord(key, "InputFlags", &s.inputFlags);
  ReadIdentifier(key, "InputJoyGUID", &u.joystick);
  if (ReadDword(key, "InputFFGain", &number)) u.forceFeedbackGain = int32_t(number);
  if (ReadDword(key, "InputJoyDeadzone", &number)) u.joystickDeadZone = int32_t(number);
  if (ReadDword(key, "InputJoySensitivity", &number)) u.joystickSensitivity = int32_t(number);
  if (ReadText(key, "DefaultProfile", text, kProfileNameLimit) && text[0] != '\0') {
    s.defaultProfile = ReplaceString(s.defaultProfile, text);
  }
  ReadDword(key, "LogoPictureNum", &gLogoPictureNumber);
  if (ReadText(key, "LogoPictureName", text, kNameTextLimit) && text[0] != '\0') {
    gLogoPictureName = ReplaceString(gLogoPictureName, text);
  }
  if (ReadText(key, "ModName", text, kNameTextLimit)) {
    s.modName = ReplaceString(s.modName, text[0] != '\0' ? text : nullptr);
  }
  ReadWord(key, "AudioFlags", &s.audioFlags);
  uint8_t wave[kWaveFormatSize];
  if (ReadBytes(key, "AudioWaveFormat", wave, kWaveFormatSize)) DecodeWaveFormat(wave, &u.waveFormat);
  ReadDword(key, "AudioSpeakerConfig", &u.speakerConfig);
  ReadIdentifier(key, "AudioA3DGUID", &u.sound3DDevice);
  ReadRanged(key, "AudioModVolume", 0, kFullVolume, &s.musicVolume);
  ReadRanged(key, "AudioFXVolume", 0, kFullVolume, &s.effectsVolume);
  ReadRanged(key, "AudioVoiceVolume", 0, kFullVolume, &s.voiceVolume);
  ReadRanged(key, "AudioMasterVolume", 0, kFullVolume, &s.masterVolume);
  ReadDword(key, "AudioNum3DSounds", &s.sound3DCount);
  if (ReadDword(key, "VideoLowerAQCFPS", &number)) s.lowerQualityFps = double(number);
  if (ReadDword(key, "VideoUpperAQCFPS", &number)) s.upperQualityFps = double(number);
  ReadDword(key, "GameState", &s.gameState);
  ReadDword(key, "GameStarts", &s.startModeMask);
  RegistryCloseKey(key);
  StoreRepairs();
  return 1;
}

// ---- the stored display mode against the adapters ----

static bool ListsMode(bool windowed, uint32_t width, uint32_t height, int32_t depth, bool matchWidth,
                      bool matchHeight, const DisplayModeRecord** found = nullptr) {
  for (uint32_t a = 0; a < gDirect3D->adapterCount; ++a) {
    const AdapterRecord& adapter = gDirect3D->adapters[a];
    const int32_t count = windowed ? adapter.windowedModeCount : adapter.fullscreenModeCount;
    const DisplayModeRecord* modes = windowed ? adapter.windowedModes : adapter.fullscreenModes;
    for (int32_t i = 0; i < count && modes != nullptr; ++i) {
      const DisplayModeRecord& m = modes[i];
      if (matchWidth && m.width != width) continue;
      if (matchHeight && m.height != height) continue;
      if (!windowed && depth > 0 && FormatBitsPerPixel(m.format) != depth) continue;
      if (found != nullptr) *found = &m;
      return true;
    }
  }
  return false;
}

bool RepairStoredDisplayMode() {
  if (gSystem == nullptr || gDirect3D == nullptr || gDirect3D->adapters == nullptr || gDirect3D->adapterCount == 0)
    return false;
  SystemBlock& s = *gSystem;
  const bool windowed = (s.videoFlags & kVideoFlagWindowed) != 0;
  const uint32_t width = uint16_t(s.screenWidth), height = uint16_t(s.screenHeight);
  bool repaired = false;
  if ((gStoredDisplay.width || gStoredDisplay.height) && !ListsMode(windowed, width, height, 0, true, true)) {
    // The default size, or when no adapter lists that either, the first size one lists.
    int16_t newWidth = 0, newHeight = 0;
    DefaultScreenSize(&newWidth, &newHeight);
    const DisplayModeRecord* first = nullptr;
    if (!ListsMode(windowed, uint16_t(newWidth), uint16_t(newHeight), 0, true, true) &&
        ListsMode(windowed, 0, 0, 0, false, false, &first)) {
      newWidth = int16_t(first->width);
      newHeight = int16_t(first->height);
    }
    // The side no mode has is named; when each side is listed but not the two together, both.
    const bool widthListed = ListsMode(windowed, width, 0, 0, true, false);
    const bool heightListed = ListsMode(windowed, 0, height, 0, false, true);
    std::string named;
    char part[64];
    if (gStoredDisplay.width && (!widthListed || heightListed)) {
      snprintf(part, sizeof part, "\"VideoWidth\" %u", gStoredDisplay.widthValue);
      named += part;
    }
    if (gStoredDisplay.height && (!heightListed || widthListed)) {
      snprintf(part, sizeof part, "%s\"VideoHeight\" %u", named.empty() ? "" : " and ", gStoredDisplay.heightValue);
      named += part;
    }
    if (named.empty()) named = "the stored size";
    std::fprintf(stderr, "settings: %s: the display has no %s mode of %u x %u; %d x %d is used\n", named.c_str(),
                 windowed ? "windowed" : "full-screen", width, height, newWidth, newHeight);
    s.screenWidth = newWidth;
    s.screenHeight = newHeight;
    NoteRepair("VideoWidth", false, uint32_t(int32_t(newWidth)));
    NoteRepair("VideoHeight", false, uint32_t(int32_t(newHeight)));
    repaired = true;
  }
  const uint32_t nowWidth = uint16_t(s.screenWidth), nowHeight = uint16_t(s.screenHeight);
  const DisplayModeRecord* sameSize = nullptr;
  if (!windowed && gStoredDisplay.format && !ListsMode(false, nowWidth, nowHeight, s.colourDepth, true, true) &&
      ListsMode(false, nowWidth, nowHeight, 0, true, true, &sameSize)) {
    // A format of a depth the display has no mode of: the depth of the size's first mode.
    std::fprintf(stderr, "settings: \"VideoMode\" %u: the display has no %d-bit mode of %u x %u; format %u is used\n",
                 gStoredDisplay.formatValue, s.colourDepth, nowWidth, nowHeight, sameSize->format);
    gStartup.displayFormat = sameSize->format;
    s.colourDepth = static_cast<int16_t>(FormatBitsPerPixel(sameSize->format));
    NoteRepair("VideoMode", false, sameSize->format);
    repaired = true;
  }
  gStoredDisplay = StoredDisplay{};
  StoreRepairs();
  return repaired;
}

void DeleteSettings() {
  const char* product = ProductFolderName();
  if (product == nullptr) return;
  RegistryKey* parent = nullptr;
  if (RegistryOpenKey(kSettingsRoot, kRegKeyRead, &parent) != kRegOk) return;
  int32_t answer = RegistryDeleteKey(parent, product);
  RegistryCloseKey(parent);
  if (answer != kRegAccessDenied) return;
  // The key still holds the profile values: those are the scripts' own data and stay; the fixed
  // settings go one by one.
  RegistryKey* key = OpenSettingsKey(kRegKeyWrite);
  if (key == nullptr) return;
  for (const char* name : kSettingsValueNames) RegistryDeleteValue(key, name);
  RegistryCloseKey(key);
}

void CloseSettings(uint32_t code) {
  // Saved before the values it writes are released, so the joystick, the 3D audio device and the
  // adapter survive a normal end.
  if (code == kShutdownNormal && gSettingsInPlace && gSystem != nullptr && (gSystem->modeFlags & kModeSettingsSaved) == 0) {
    SaveSettings();
  }
  gSettingsInPlace = false;
  FreeIdentifier(&gStartup.joystick);
  gStartup.adapterName = FreeString(gStartup.adapterName);
  FreeIdentifier(&gStartup.sound3DDevice);
  gLogoPictureName = FreeString(gLogoPictureName);
  if (code == kShutdownDeleteSettings) DeleteSettings();
}

// ---- profile values ----

static RegistryKey* OpenProfileKey(bool forWriting) {
  char name[kKeyNameLimit + 1];
  if (!ProfileKeyName(name, sizeof name)) return nullptr;
  RegistryKey* key = nullptr;
  int32_t answer = forWriting ? RegistryCreateKey(name, &key) : RegistryOpenKey(name, kRegKeyRead, &key);
  return answer == kRegOk ? key : nullptr;
}

char* ReadProfileString(const char* name) {
  if (name == nullptr) return nullptr;
  RegistryKey* key = OpenProfileKey(false);
  if (key == nullptr) return nullptr;
  char text[kPathTextLimit + 1];
  char* copy = nullptr;
  if (ReadText(key, name, text, kPathTextLimit) && text[0] != '\0') copy = DuplicateString(text);
  RegistryCloseKey(key);
  return copy;
}

int32_t ReadProfileValue(const char* name) {
  if (name == nullptr) return 0;
  RegistryKey* key = OpenProfileKey(false);
  if (key == nullptr) return 0;
  uint32_t number = 0;
  if (!ReadDword(key, name, &number)) number = 0;
  RegistryCloseKey(key);
  return int32_t(number);
}

int WriteProfileString(const char* name, const char* text) {
  if (name == nullptr) return 0;
  RegistryKey* key = OpenProfileKey(true);
  if (key == nullptr) return 0;
  bool ok = WriteText(key, name, text, true);
  bool stored = RegistryCloseKey(key) == kRegOk;
  return ok && stored ? 1 : 0;
}

int WriteProfileValue(const char* name, int32_t number) {
  if (name == nullptr) return 0;
  RegistryKey* key = OpenProfileKey(true);
  if (key == nullptr) return 0;
  bool ok = WriteDword(key, name, uint32_t(number));
  bool stored = RegistryCloseKey(key) == kRegOk;
  return ok && stored ? 1 : 0;
}
