// The shared fuzz world; see fuzz_support.h.
#include "app/game_wiring.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/catalog.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "core/xml_access.h"
#include "core/fixed_math.h"
#include "core/hash_table.h"
#include "platform/gpu.h"
#include "platform/registry.h"
#include "render/d3d_context.h"
#include "render/pixel_formats.h"
#include "render/render.h"
#include "render/material_table.h"
#include "render/texture_table.h"
#include "scene/body_names.h"
#include "scene/body_text.h"
#include "scene/engine_state.h"
#include "script/engine.h"
#include "types/type_file_writer.h"

namespace fuzz {

// Work folder of this process; it stays empty until World() first runs, and World and RemoveWorld
// both treat an empty string as "not set up yet".
static std::string gFolder;
// System block that World builds once and installs as gSystem; it lives for the whole process.
static SystemBlock* gBlock = nullptr;
// Script engine created on the first call to Engine() and reused for every input afterwards.
static ScriptEngine* gEngine = nullptr;

// Registered with atexit by World. It leaves the folder first by changing to "/", and it uses the
// error_code overloads so that a failure at exit is ignored instead of throwing.
static void RemoveWorld() {
  if (gFolder.empty()) return;
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(gFolder, ec);
}

// Idempotent: only the first call builds the world, and later calls return the stored path. The
// base folder is KORVANE_FUZZ_TMP, or /tmp when that is unset or empty. The process then changes
// into the new folder, so every relative path the engine opens lands inside it.
const std::string& World() {
  if (!gFolder.empty()) return gFolder;
  const char* base = std::getenv("KORVANE_FUZZ_TMP");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-fuzz-XXXXXX";
  std::string buffer = pattern;
  // mkdtemp rewrites the trailing XXXXXX in place, so it works on a mutable copy; without the
  // folder no target can run, so failure aborts.
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  gFolder = buffer;
  // This branch runs once, so RemoveWorld is registered only once.
  std::atexit(RemoveWorld);
  std::filesystem::current_path(gFolder);
  std::filesystem::create_directories(gFolder + "/nl");  // the text saves' folder
  // Everything the engine would look for under the user's folders stays inside the world.
  setenv("HOME", gFolder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (gFolder + "/documents").c_str(), 1);
  setenv("KORVANE_HEADLESS", "1", 1);
  RegistrySetFilePath((gFolder + "/config/registry.xml").c_str());

  // The block is zeroed, so every field not set below starts as 0 or null.
  gBlock = static_cast<SystemBlock*>(MemAlloc(sizeof(SystemBlock), 0));
  std::memset(gBlock, 0, sizeof *gBlock);
  gBlock->product = &kProductRecord;
  gBlock->language = 44;
  gBlock->fileFlags = kFileCatalogsInUse;
  // Catalog slots start all null; UnmountAll walks exactly catalogSlots entries of this array.
  gBlock->catalogs = static_cast<Catalog**>(MemAlloc(size_t(kCatalogSlots) * sizeof(Catalog*), 0));
  std::memset(gBlock->catalogs, 0, size_t(kCatalogSlots) * sizeof(Catalog*));
  gBlock->catalogSlots = kCatalogSlots;
  // gSystem is set before InitXml runs, so anything InitXml reads through gSystem sees this block.
  gSystem = gBlock;
  InitXml();
  return gFolder;
}

SystemBlock* Block() {
  World();
  return gBlock;
}

// gScriptEngine is reassigned on every call, not only on creation, so the global points at this
// engine again even if something set it in between.
ScriptEngine* Engine() {
  World();
  if (gEngine == nullptr) {
    gEngine = CreateScriptEngine();
    if (gEngine == nullptr) std::abort();
  }
  gScriptEngine = gEngine;
  return gEngine;
}

// The path is relative to the world, and missing parent folders are created first. With size 0,
// fwrite is skipped and the file is left empty. The result is false when opening, writing or
// closing fails, and fclose runs in every case after a successful open.
bool WriteFile(const std::string& relative, const void* data, size_t size) {
  const std::filesystem::path path = std::filesystem::path(World()) / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

bool WriteFile(const std::string& relative, const std::string& bytes) {
  return WriteFile(relative, bytes.data(), bytes.size());
}

// Unlike the other helpers, this one takes a full path; it replaces *bytes with the whole file and
// fails only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *bytes = out.str();
  return true;
}

void RemoveFile(const std::string& relative) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(World()) / relative, ec);
}

void UnmountAll() {
  SystemBlock* block = Block();
  for (int slot = 0; slot < block->catalogSlots; ++slot) {
    FreeCatalog(block->catalogs[slot]);
    block->catalogs[slot] = nullptr;
  }
}

// The function-local static runs the setup once, giving a 16 x 16 windowed device on the null
// backend; a failure traps, because every target that draws needs the device.
GpuDevice* NullGpuDevice() {
  static GpuDevice* device = [] {
    GpuSetBackend(kGpuBackendNull);
    GpuSystem* system = GpuCreateSystem(kGpuSdkVersion);
    GpuPresentParameters parameters{};
    parameters.backBufferWidth = 16;
    parameters.backBufferHeight = 16;
    parameters.backBufferFormat = kGpuFmtX8R8G8B8;
    parameters.backBufferCount = 1;
    parameters.swapEffect = kGpuSwapEffectDiscard;
    parameters.windowed = 1;
    GpuDevice* made = nullptr;
    if (!system || GpuFailed(system->CreateDevice(0, kGpuDevTypeHal, nullptr, kGpuCreateHardwareVertexProcessing,
                                                  &parameters, &made)))
      __builtin_trap();
    return made;
  }();
  return device;
}

// The records are filled only while context.device is still null, but gDirect3D is set again on
// every call.
void UseNullDirect3D() {
  static DeviceRecord record{};
  static Direct3DContext context{};
  static PixelFormatDesc opaque{}, alpha{};
  if (!context.device) {
    record.device = NullGpuDevice();
    DescribePixelFormat(&opaque, kGpuFmtX8R8G8B8);
    DescribePixelFormat(&alpha, kGpuFmtA8R8G8B8);
    record.opaqueFormat = &opaque;
    record.alphaFormat = &alpha;
    context.device = &record;
  }
  gDirect3D = &context;
}

// Written below the work folder by the writer, read back with the form byte in front.
static std::string TypeFileInput(bool binary, bool (*write)(const std::string&, bool)) {
  const std::string path = World() + (binary ? "/type.bin" : "/type.txt");
  std::string bytes;
  // Yields an empty string when writing or reading fails or when the written file is empty.
  if (!write(path, binary) || !ReadFile(path, &bytes) || bytes.empty()) return "";
  // The text form drops its final byte, and the binary form keeps every byte.
  if (!binary) bytes.pop_back();
  // The first byte gives the form: 1 for binary, 0 for text. For example, a 10-byte text file
  // becomes '\0' followed by its first 9 bytes.
  return std::string(1, binary ? '\1' : '\0') + bytes;
}

std::string MaterialsFile(bool binary) {
  // The lambda captures nothing, so it converts to the plain function pointer that TypeFileInput
  // takes.
  return TypeFileInput(binary, [](const std::string& path, bool b) {
    return typetool::WriteMaterialsFile(path, b, typetool::DemoMaterials());
  });
}

std::string AnimationsFile(bool binary) {
  return TypeFileInput(binary, [](const std::string& path, bool b) {
    return typetool::WriteAnimationsFile(path, b, typetool::DemoAnimations());
  });
}

namespace {
// Engine state for the body-reader targets; only loadedBodies and bodyCache are set up.
EngineState3D gBodyEngine;
MaterialRecord gBodyMaterials[3];
}  // namespace

// The first call alone does the setup. Later calls neither reinstall gEngine3D nor replace the
// fatal handler.
void SetUpBodyEngine(void (*fatal)(uint32_t code, const char* file)) {
  static bool done = false;
  if (done) return;
  done = true;
  InitMathTables();
  ListInit(&gBodyEngine.loadedBodies);
  gBodyEngine.bodyCache = HashCreate();
  gEngine3D = &gBodyEngine;
  // Three materials: slot 0 plain, slot 1 with a nonzero first diffuse value, slot 2
  // alpha-blended.
  for (MaterialRecord& m : gBodyMaterials) m.transparency = TRANSP_NONE;
  gBodyMaterials[1].diffuse[0] = 200;
  gBodyMaterials[2].flags = MPF_ALPHABLEND;
  gBodyMaterials[2].value10 = 1;
  SetBodyReaderFatal(fatal);
}

EngineState3D* SceneEngine(void (*fatal)(uint32_t code, const char* file)) {
  // The lambda captures the fatal handler of the first call only, while gEngine3D is reinstalled
  // on every call.
  static EngineState3D* engine = [fatal] {
    InitMathTables();
    static EngineState3D e;
    for (ListHead* list : {&e.loadedBodies, &e.scenes, &e.instances, &e.drawNodePool, &e.drawList, &e.lights,
                           &e.particleFreeList, &e.activeParticles, &e.particleList3})
      ListInit(list);
    for (HashTable** table :
         {&e.handleTable, &e.sceneTable, &e.bodyCache, &e.cutTable, &e.takeTable, &e.entryTable60, &e.effectTable})
      *table = HashCreate();
    SetBodyReaderFatal(fatal);
    return &e;
  }();
  gEngine3D = engine;
  return engine;
}

bool ResetBodyTables() {
  gMaterialTable = gBodyMaterials;
  gMaterialCount = 3;
  gTextureFixedCount = 3;
  gTextureAddedCount = 0;
  // A nonzero result from AllocTextureTable counts as failure here.
  if (AllocTextureTable()) return false;
  ResetInterfaceTextureIds();
  return true;
}

}  // namespace fuzz

// Every target starts from the game's own wiring, as the game does before it reads anything.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer calls this once, before the first input.
  BindGameServices();
  return 0;
}
