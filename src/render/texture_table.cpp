// The texture handle table: names, flag words, images and reference counts of every texture id,
// with the on-demand loader that picks a pixel format, load flags and a file path for an id, and
// the "-generaterdf" tool that describes the numbered textures for an offline bundler. Called by
// the material reader, the scene engine's bodies, the draw code, the frame start and the
// low-memory hook. It never frees an image a holder counts or one marked resident.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/data_damage.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "platform/gpu.h"
#include "render/material_table.h"
#include "render/effect_textures.h"
#include "render/pixel_formats.h"
#include "render/quality_stats.h"
#include "render/render.h"
#include "render/render_logo.h"
#include "render/texture_animation.h"
#include "render/texture_table.h"

TextureEntry* gTextureTable = nullptr;
int16_t gTextureFixedCount = 0;
int16_t gTextureAddedCount = 0;

namespace {

constexpr uint32_t kTexturesEnabled = 0x100;
constexpr uint32_t kAlwaysOpaqueFormat = 0x1000000;
constexpr uint32_t kBuildMipmaps = 0x2000000;
constexpr uint32_t kLoadPlain = 0x402C;
constexpr uint32_t kLoadFiltered = 0x4000402C;
constexpr uint32_t kLoadFilteredBit = 0x40000000;
constexpr uint32_t kLoadMipmaps = 0x8000;
constexpr uint32_t kLoadHal = 0x4000000;
constexpr uint32_t kLoadTextureAlpha = 0x20000000;
constexpr uint32_t kLoadDepth16 = 0x100100;
constexpr uint32_t kLoadDepth24 = 0x80200;
constexpr uint32_t kLoadDepth32 = 0x82000;
constexpr uint32_t kUnfilteredFlags = MPF_NOFILTERING | MPF_READABLE | MPF_WRITEABLE;
constexpr int32_t kLargeTextureOffset = 10000;
constexpr const char* kDefaultNumberedPattern = "tex\\%s";
constexpr const char* kDefaultNamedPattern = "textures\\%s";
constexpr const char* kDefaultBundleFolder = "rdf";
constexpr const char* kPlainWrite = "wbT";  // the file layer's uncompressed writing

ImportPictureSource gImportPicture = nullptr;
std::string gBundleFolder = kDefaultBundleFolder;

int32_t IdLimit() { return gTextureTable ? gTextureFixedCount + gTextureAddedCount : 0; }
bool ValidId(int32_t id) { return id >= 0 && id < IdLimit(); }

// Room for the fixed entries plus the added ones, rounded up past the next whole step. With F 300,
// an added count of 0 to 999 gives 1300 entries and 1000 gives 2300, so one more added entry
// always fits.
size_t CapacityBytes(int32_t added) {
  const int32_t entries = (added / kTextureGrowStep + 1) * kTextureGrowStep + gTextureFixedCount;
  return sizeof(TextureEntry) * static_cast<size_t>(entries);
}

// Names are paths of the same files: case and the two folder separators do not tell them apart
// (a type file's text form cannot hold a "/", which opens a comment there).
char NameChar(char c) { return c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Equal only when both names end together: "Tex/Wood" matches "tex\wood", but "wood" does not
// match "wood2".
bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (NameChar(*a) != NameChar(*b)) return false;
  }
  return *a == *b;
}

// Each of these five spellings means no texture and yields id 0.
bool IsNoTextureName(const char* name) {
  for (const char* none : {"", "0", "NULL", "Null", "null"}) {
    if (std::strcmp(name, none) == 0) return true;
  }
  return false;
}

// Fills the pattern's single %s; a result longer than 511 characters is cut short.
std::string Format(const char* pattern, const std::string& text) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, text.c_str());
  return buffer;
}

const MaterialRecord* MaterialOf(int32_t id) {
  return gMaterialTable && id >= 0 && id < gMaterialCount ? &gMaterialTable[id] : nullptr;
}

bool FontScaled(uint32_t flags) { return gSystem && gSystem->fontScale > 1 && (flags & MPF_FONTSCALE); }

// Transparent materials take the transparent format unless the system flag forces opaque ones, and
// ids without a material record ask for the opaque one. The result is null only when neither
// descriptor is found.
const PixelFormatDesc* ChooseFormat(int32_t id) {
  const MaterialRecord* m = MaterialOf(id);
  const bool transparent = m && m->transparency < TRANSP_NONE && !(gSystem->d3dFlags & kAlwaysOpaqueFormat);
  const PixelFormatDesc* desc = transparent ? FindPixelFormatDesc(gTransparentFormatKey + 1) : nullptr;
  // Both device formats the same leaves no transparent descriptor: the opaque one serves.
  if (!desc) desc = FindPixelFormatDesc(gOpaqueFormatKey + 1);
  return desc;
}

// A numbered texture's file, "true\<base>" through the numbered-texture pattern.
std::string NumberedTexturePath(const std::string& base) {
  const ProductRecord* product = gSystem ? gSystem->product : nullptr;
  return Format(product && product->texTemplate ? product->texTemplate : kDefaultNumberedPattern, "true\\" + base);
}

// Font scaling picks the large version: id 42 named "sky" with scale 2 gives "textures\sky_l", and
// without a name it gives "tex\true\10042". With kTextureFullPath the name, or its "_l" form, is
// the path itself.
std::string TexturePath(int32_t id, uint32_t flags) {
  const TextureEntry& e = gTextureTable[id];
  const int32_t n = FontScaled(flags) ? id + kLargeTextureOffset : id;
  const ProductRecord* product = gSystem ? gSystem->product : nullptr;
  if (e.name) {
    const std::string base = n < kLargeTextureOffset ? std::string(e.name) : std::string(e.name) + "_l";
    if (flags & kTextureFullPath) return base;
    return Format(product && product->texturesTemplate ? product->texturesTemplate : kDefaultNamedPattern, base);
  }
  return NumberedTexturePath(std::to_string(n));
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// True only when every byte reached the file; a short write counts as failure.
bool WriteText(FileObject* file, const std::string& text) {
  return FileWriteBytes(file, text.data(), text.size()) == text.size();
}

// The bundler's format for a material's flags: uncompressed linear layouts for textures the CPU
// touches, compressed ones otherwise.
const char* BundleFormat(uint32_t flags) {
  const bool alpha = flags & MPF_TEXTUREALPHA;
  // A readable or writeable texture gets one uncompressed linear level, alpha or not. Otherwise
  // alpha with MPF_ALPHATEST falls through to DXT1, and alpha without it gets DXT5.
  if (flags & (MPF_READABLE | MPF_WRITEABLE)) {
    return alpha ? "Format D3DFMT_LIN_A8R8G8B8 Levels 1 " : "Format D3DFMT_LIN_X8R8G8B8 Levels 1 ";
  }
  if (flags & MPF_NOCOMPRESS) return alpha ? "Format D3DFMT_A8R8G8B8 Levels 0 " : "Format D3DFMT_X8R8G8B8 Levels 0 ";
  if (alpha && !(flags & MPF_ALPHATEST)) return "Format D3DFMT_DXT5 Levels 0 ";
  return "Format D3DFMT_DXT1 Levels 0 ";
}

// One numbered texture's own description; false when it cannot be written (it is then skipped).
bool WriteTextureDescription(int32_t index, const MaterialRecord& m) {
  const char* out = gBundleFolder.c_str();
  FileObject file;
  FileObjectInit(&file);
  // The file is named by the material index, while the block inside is named by the texture
  // number. Index 7 with number 12 writes "rdf\tex\7.rdf", which describes "tex12" from
  // "tex\true\12.tga".
  if (!FileOpen(&file, Printf("%s\\tex\\%d.rdf", out, index).c_str(), kPlainWrite, false)) return false;
  std::string source = NumberedTexturePath(std::to_string(m.textureNumber) + ".tga");
  // A missing or empty .tga falls back to the .jpg of the same number, without checking that the
  // .jpg exists.
  if (FileGetSize(source.c_str(), false) < 1) source = NumberedTexturePath(std::to_string(m.textureNumber) + ".jpg");
  std::string text = Printf("out_header %s\\tex\\tex%d.h\nout_packedresource %s\\true\\%d.xpr\nout_error %s\\tex\\%d.err\n",
                            out, index, out, index, out, index);
  text += Printf("Texture tex%d { Source %s ", m.textureNumber, source.c_str());
  text += BundleFormat(m.flags);
  if (m.width != 0) text += Printf("Width %d Height %d ", m.width, m.height);
  text += "}\n";
  const bool written = WriteText(&file, text);
  // The file is closed even after a failed write. The description counts only when both the write
  // and the close succeeded.
  return FileCloseHandle(&file) && written;
}

}  // namespace

// Derived from the byte size, so it matches what AllocTextureTable and each growth in
// FindTextureByName reserve for the current added count.
int32_t TextureTableCapacity() {
  return static_cast<int32_t>(CapacityBytes(gTextureAddedCount) / sizeof(TextureEntry));
}

// Sized for the current added count. Zero filling leaves every entry nameless, flagless, unloaded
// and uncounted.
bool AllocTextureTable() {
  const size_t bytes = CapacityBytes(gTextureAddedCount);
  void* table = MemAlloc(bytes, 0);
  if (!table) {
    // One retry, after the low-memory handler has had a chance to free memory.
    CallLowMemoryHandler();
    table = MemAlloc(bytes, 0);
  }
  if (table) std::memset(table, 0, bytes);
  gTextureTable = static_cast<TextureEntry*>(table);
  return table == nullptr;
}

void FreeTextureTables() {
  // Animations are freed first, and even when no table exists.
  FreeTextureAnimations();
  if (!gTextureTable) return;
  for (int32_t i = 0; i < IdLimit(); ++i) gTextureTable[i].name = FreeString(gTextureTable[i].name);
  // Freed with the size that CapacityBytes gives for the current added count, the same formula the
  // allocation and each growth used.
  MemFree(gTextureTable, CapacityBytes(gTextureAddedCount), 0);
  gTextureTable = nullptr;
}

// Lookup runs in this order: no-texture spellings, a trailing three-letter extension, a leading
// number, then a case- and separator-blind search over all ids. A new added id is made only after
// all of these fail.
int16_t FindTextureByName(const char* name, int32_t pathMark) {
  if (!name || IsNoTextureName(name)) return 0;
  const size_t length = std::strlen(name);
  // "wood.tga" looks up "wood". Since the call recurses, "a.tga.bmp" ends at "a".
  if (length > 4 && std::strrchr(name, '.') == name + length - 4) {
    return FindTextureByName(std::string(name, length - 4).c_str(), pathMark);
  }
  // sscanf reads only the leading number, so "12abc" gives 12, unchecked against the table. "-x"
  // parses nothing and goes on to the name search.
  if (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-') {
    long value = 0;
    if (std::sscanf(name, "%ld", &value) == 1) {
      // A number the 16-bit id cannot hold would alias another texture.
      return value < INT16_MIN || value > INT16_MAX ? 0 : static_cast<int16_t>(value);
    }
  }
  // Name lookups need a table; the numbers above did not.
  if (!gTextureTable) return -1;
  for (int32_t id = 0; id < IdLimit(); ++id) {
    if (gTextureTable[id].name && SameName(gTextureTable[id].name, name)) return static_cast<int16_t>(id);
  }
  // Refuses before the next id would leave the 16-bit range.
  if (IdLimit() >= INT16_MAX) return -1;
  const int32_t added = gTextureAddedCount + 1;
  // Growth happens when the new count reaches a multiple of the step. From 999 to 1000 added, the
  // block goes from F+1000 to F+2000 entries, and only the tail past the old capacity is zeroed.
  if (added % kTextureGrowStep == 0) {
    void* grown = MemRealloc(gTextureTable, CapacityBytes(gTextureAddedCount), CapacityBytes(added), 0);
    if (!grown) return -1;
    gTextureTable = static_cast<TextureEntry*>(grown);
    std::memset(gTextureTable + TextureTableCapacity(), 0, CapacityBytes(added) - CapacityBytes(gTextureAddedCount));
  }
  gTextureAddedCount = static_cast<int16_t>(added);
  // Added ids follow the fixed ones in order, so the first added name gets id F.
  const int32_t id = gTextureFixedCount + added - 1;
  SetTextureName(id, name);
  // The full-path and best-quality bits are merged with any bits SetTextureFlags keeps from a
  // material record.
  if (pathMark) SetTextureFlags(id, TextureGetFlags(id) | kTexturePathMarkFlags);
  return static_cast<int16_t>(id);
}

void SetTextureName(int32_t id, const char* name) {
  // A null or empty name frees the stored one. Image pointer and count are then cleared, so the
  // next use loads the file of the new name.
  if (!ValidId(id)) return;
  TextureEntry& e = gTextureTable[id];
  if (!name || !*name) {
    e.name = FreeString(e.name);
  } else {
    e.name = ReplaceString(e.name, name);
  }
  e.image = nullptr;
  e.refCount = 0;
}

const char* TextureNameOf(int32_t id) {
  static std::string number;
  // Id 0 and negative ids give "". A fixed id without a name gives its decimal number, and an
  // added one without a name gives "".
  if (id <= 0 || !ValidId(id)) return "";
  const TextureEntry& e = gTextureTable[id];
  if (e.name) return e.name;
  if (id >= gTextureFixedCount) return "";
  // The number lives in one static string, so the pointer holds only until the next call that
  // formats a number.
  number = std::to_string(id);
  return number.c_str();
}

uint32_t TextureGetFlags(int32_t id) { return ValidId(id) ? gTextureTable[id].flags : 0; }

uint32_t SetTextureFlags(int32_t id, uint32_t flags) {
  // Flags 0 change nothing, so this cannot clear a word. The stored word is the new flags plus the
  // kept material bits; every other earlier bit is dropped.
  if (flags == 0 || !ValidId(id)) return 0;
  const MaterialRecord* m = MaterialOf(id);
  const uint32_t word = m ? (m->flags & kMaterialKeptTextureFlags) | flags : flags;
  gTextureTable[id].flags = word;
  return word;
}

// There is no floor: releasing more often than adding leaves a negative count, and
// FreeUnusedTextures frees only at exactly zero.
int32_t TextureAddRef(int32_t id) { return ValidId(id) ? ++gTextureTable[id].refCount : 0; }
int32_t TextureRelease(int32_t id) { return ValidId(id) ? --gTextureTable[id].refCount : 0; }

bool EnsureTextureLoaded(int32_t id) {
  // Nothing loads while the system's texture bit is off. An existing image counts as loaded with
  // no further check.
  if (!gSystem || !(gSystem->d3dFlags & kTexturesEnabled) || !ValidId(id)) return false;
  TextureEntry& e = gTextureTable[id];
  if (e.image) return true;
  const PixelFormatDesc* desc = ChooseFormat(id);
  if (!desc) return false;
  int32_t bits = 0;
  // The 8-bit kind wins over 4-bit, which wins over the descriptor's own bit count; with none of
  // the three, bits stays 0.
  if (desc->kind & kFormatKind8Bit) {
    bits = 8;
  } else if (desc->kind & kFormatKind4Bit) {
    bits = 4;
  } else if (desc->kind & kFormatKindBits) {
    bits = static_cast<int32_t>(desc->bitsPerPixel);
  }
  uint32_t load = kLoadPlain;
  // Filtering, with mipmaps when the device flag asks for them, is only for entries with none of
  // the no-filtering, readable or writeable bits. Best quality then removes just the filtered bit.
  if (!(e.flags & kUnfilteredFlags)) {
    load = kLoadFiltered;
    if (gSystem->d3dFlags & kBuildMipmaps) load |= kLoadMipmaps;
  }
  if (e.flags & MPF_BESTQUALITY) load &= ~kLoadFilteredBit;
  if (DeviceIsHal()) load |= kLoadHal;
  // Generated textures are blank images of the material's size, scaled by the font scale, so 64 by
  // 32 with scale 2 becomes 128 by 64. They need no file and no kFormatKindBits.
  if (e.flags & MPF_GENERATED) {
    const MaterialRecord* m = MaterialOf(id);
    int32_t width = m ? m->width : 0;
    int32_t height = m ? m->height : 0;
    if (FontScaled(e.flags)) width *= gSystem->fontScale, height *= gSystem->fontScale;
    if (e.flags & MPF_TEXTUREALPHA) load |= kLoadTextureAlpha;
    e.image = CreateImageHandle(bits, width, height, load);
    if (e.image) ++gTextureLoads;
    // Reported loaded only when the image exists, so a failed creation is retried on next use.
    return e.image != nullptr;
  }
  // From here a file is read, which needs a descriptor that states its bits.
  if (!(desc->kind & kFormatKindBits)) return false;
  std::string path;
  if (e.flags & MPF_IMPORTPICTURE) {
    const char* picture = gImportPicture ? gImportPicture() : nullptr;
    // No picture chosen: there is nothing to load.
    if (!picture || !*picture) return false;
    path = picture;
  } else {
    path = TexturePath(id, e.flags);
  }
  // Bit counts of 16 or fewer (4 and 8 included) take the 16-bit flags, up to 24 take the 24-bit
  // ones, and anything more takes the 32-bit ones.
  load |= bits <= 16 ? kLoadDepth16 : bits <= 24 ? kLoadDepth24 : kLoadDepth32;
  e.image = LoadImageFile(path.c_str(), load, 0, 0);
  if (e.image) ++gTextureLoads;
  // A stand-in (or nothing) keeps the game going, but a body drawn so looks wrong without a word why.
  if (!e.image || (e.image->flags & kSurfaceDefaultImage)) {
    ReportDamagedFile(path.c_str(), "no usable texture file (missing or damaged); a default image stands in");
  }
  return e.image != nullptr;
}

// Negative ids and ids beyond the table are ready without loading. The answer is false before the
// pixel format table exists or for a material with texture number 0; otherwise it is the outcome
// of loading.
bool IsTextureReady(int32_t id) {
  if (!HasPixelFormatTable()) return false;
  if (id < 0) return true;
  const MaterialRecord* m = MaterialOf(id);
  if (m && m->textureNumber == 0) return false;
  if (id >= IdLimit()) return true;
  return EnsureTextureLoaded(id);
}

// Unlike TextureGetLoaded, this rejects ids beyond the table and loads without the pixel-format
// table check.
DisplaySurface* GetTextureHandle(int32_t id) {
  if (!ValidId(id)) return nullptr;
  const MaterialRecord* m = MaterialOf(id);
  if (m && m->textureNumber == 0) return nullptr;
  if (!gTextureTable[id].image) EnsureTextureLoaded(id);
  return gTextureTable[id].image;
}

// Any image already present is returned as is. Otherwise IsTextureReady tries to load one, which
// leaves it null for texture number 0 or a missing format table.
DisplaySurface* TextureGetLoaded(int32_t id) {
  if (!ValidId(id)) return nullptr;
  if (!gTextureTable[id].image) IsTextureReady(id);
  return gTextureTable[id].image;
}

// 0 when no image can be had; asking may itself trigger a load.
int32_t TextureGetWidth(int32_t id) {
  const DisplaySurface* image = TextureGetLoaded(id);
  return image ? image->width : 0;
}

int32_t TextureGetHeight(int32_t id) {
  const DisplaySurface* image = TextureGetLoaded(id);
  return image ? image->height : 0;
}

void FreeUnusedTextures() {
  if (!gTextureTable) return;
  // Effect bindings are dropped before any image is released.
  EffectTexturesUnbindAll();
  for (int32_t id = 0; id < IdLimit(); ++id) {
    TextureEntry& e = gTextureTable[id];
    // A negative count keeps the image as surely as a positive one.
    if (e.image && e.refCount == 0 && !(e.flags & kTextureResident)) {
      // Swapped out for room: the next use loads it again.
      ReleaseImageHandle(&e.image);
      ++gTextureSwaps;
    }
  }
}

// This ignores counts and the resident mark, and does nothing without the Direct3D device, in
// which case counts are not reset either.
void ReleaseAllTextures() {
  if (!gTextureTable || !gDirect3D) return;
  EffectTexturesUnbindAll();
  for (int32_t id = 0; id < IdLimit(); ++id) {
    TextureEntry& e = gTextureTable[id];
    if (e.image) ReleaseImageHandle(&e.image);
    // Counts are zeroed for every entry, with or without an image.
    e.refCount = 0;
  }
}

void TexturesUnlockAll() {
  // No table check is needed, because IdLimit is 0 without one.
  for (int32_t id = 0; id < IdLimit(); ++id) {
    DisplaySurface* image = gTextureTable[id].image;
    if (!image || (!(image->flags & kSurfaceLocked) && !image->pixels)) continue;
    // Images without a device surface, or with their own pixel memory, stay locked and keep their
    // pointer.
    if (!image->deviceSurface || (image->flags & kSurfaceOwnPixels)) continue;
    // A failed unlock keeps the lock flag and pointer, so a later call tries again.
    if (GpuFailed(image->deviceSurface->UnlockRect())) continue;
    image->flags &= ~kSurfaceLocked;
    image->pixels = nullptr;
  }
}

void SetImportPictureSource(ImportPictureSource source) { gImportPicture = source; }
ImportPictureSource GetImportPictureSource() { return gImportPicture; }

void SetTextureBundleFolder(const char* folder) {
  // A null or empty folder restores "rdf".
  gBundleFolder = folder && *folder ? folder : kDefaultBundleFolder;
}

const char* TextureBundleFolder() { return gBundleFolder.c_str(); }

void WriteTextureBundleRdf() {
  if (!gSystem || !(gSystem->modeFlags & kModeGenerateRdf)) return;
  const char* out = gBundleFolder.c_str();
  MakeDirectory(out, 0);
  MakeDirectory(Printf("%s\\tex", out).c_str(), 0);
  FileObject description;
  FileObject batch;
  FileObjectInit(&description);
  FileObjectInit(&batch);
  if (!FileOpen(&description, Printf("%s\\tex\\tex.rdf", out).c_str(), kPlainWrite, false)) return;
  // When the batch file cannot be opened, the description file is closed and nothing is written.
  if (!FileOpen(&batch, Printf("%s\\makexpr.bat", out).c_str(), kPlainWrite, false)) {
    FileCloseHandle(&description);
    return;
  }
  const std::time_t now = std::time(nullptr);
  char stamp[64] = "";
  // The ctime_r text ends in a newline, which ends each stamp line below; the 64-byte buffer holds
  // more than it needs.
  ctime_r(&now, stamp);
  WriteText(&batch,
            Printf("REM *** This file autogenerated by Wilo Debug Version with option -generaterdf\nREM *** Time generated: %s",
                   stamp));
  WriteText(&description,
            Printf("// RDF file for generating the permanent texture pool\n// Time generated: %s", stamp));
  WriteText(&description, Printf("out_header %s\\tex\\tex.h\nout_packedresource %s\\true\\tex.xpr\nout_error %s\\tex\\tex.err\n",
                                 out, out, out));
  // Materials with texture number 0, or generated ones, have no file to bundle. A material whose
  // description could not be written gets no batch line.
  for (int32_t i = 0; gMaterialTable && i < gMaterialCount; ++i) {
    const MaterialRecord& m = gMaterialTable[i];
    if (m.textureNumber == 0 || (m.flags & MPF_GENERATED)) continue;
    if (!WriteTextureDescription(i, m)) continue;
    WriteText(&batch, Printf("%s\\bundler %s\\tex\\%d.rdf\n", out, out, i));
  }
  // The batch ends with a bundler run over tex.rdf, which holds only the shared header and output
  // lines.
  WriteText(&batch, Printf("%s\\bundler %s\\tex\\tex.rdf\n", out, out));
  FileCloseHandle(&batch);
  FileCloseHandle(&description);
}
