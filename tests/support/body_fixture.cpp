// The body readers' test world.
#include "support/body_fixture.h"

#include <vector>

#include "core/data_reader.h"
#include "core/memory.h"
#include "render/texture_table.h"
#include "scene/body_names.h"
#include "scene/body_text.h"

namespace {

// The last fatal end the body reader reported, shared by the static accessors; code 0 with an
// empty name means none since the last ClearFatal.
uint32_t gFatalCode = 0;
std::string gFatalFile;

// Stores the code and a null file name as an empty string, then returns, so the reader goes on
// instead of ending.
void RecordFatal(uint32_t code, const char* fileName) {
  gFatalCode = code;
  gFatalFile = fileName ? fileName : "";
}

}  // namespace

BodyFixture::BodyFixture() {
  materials = static_cast<MaterialRecord*>(
      MemAlloc(sizeof(MaterialRecord) * kMaterialCount, MemCategoryFlags(kMemCatMaterial)));
  for (int32_t i = 0; i < kMaterialCount; ++i) {
    // Every record starts zeroed and opaque; record 0 keeps these defaults.
    materials[i] = MaterialRecord{};
    materials[i].transparency = TRANSP_NONE;
  }
  materials[1].diffuse[0] = 200;
  materials[2].diffuse[1] = 200;
  materials[2].flags = MPF_ALPHABLEND;
  materials[3].diffuse[2] = 200;
  materials[3].value10 = 1;
  gMaterialTable = materials;
  gMaterialCount = kMaterialCount;
  gTextureFixedCount = 4;
  gTextureAddedCount = 0;
  AllocTextureTable();
  ResetInterfaceTextureIds();
  SetBodyReaderFatal(RecordFatal);
  ClearFatal();
}

BodyFixture::~BodyFixture() {
  SetBodyReaderFatal(nullptr);
  ResetInterfaceTextureIds();
  FreeTextureTables();
  // Frees the table only while it is still this fixture's, since code under test may have replaced
  // it.
  if (gMaterialTable == materials) FreeMaterialTable();
  gMaterialTable = nullptr;
  gMaterialCount = 0;
  gTextureFixedCount = 0;
  gTextureAddedCount = 0;
}

uint32_t BodyFixture::fatalCode() { return gFatalCode; }
const std::string& BodyFixture::fatalFile() { return gFatalFile; }
void BodyFixture::ClearFatal() {
  gFatalCode = 0;
  gFatalFile.clear();
}

BodyRecord* BodyFixture::ParseText(int32_t bodyId, const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  // The reader's length excludes this terminator, which only guards scans past the text's end.
  buffer.push_back('\0');
  DataReader reader;
  DataReaderInit(&reader, buffer.data(), false, text.size());
  return ParseBodyText(bodyId, &reader);
}
