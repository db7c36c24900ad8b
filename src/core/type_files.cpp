// The type-file opener (see type_files.h). It never reads a field itself.
#include "core/type_files.h"

#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/data_reader.h"
#include "core/file_object.h"
#include "core/memory.h"

// Packed type files are the binary form; the list prefers them.
constexpr const char* kTypeFileTypes = "pck txt";
constexpr const char* kPackedType = "pck";
constexpr const char* kTypeFolder = "types\\";

// Packed words are big-endian: small numbers bring zero bytes, so a packed file never consists of
// printable text with the text form's field ends. One that does is the text form misnamed.
static bool LooksLikeTextForm(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return false;
  bool fieldEnd = false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (c == ';') fieldEnd = true;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0x7F) return false;
  }
  return fieldEnd;
}

DataReader* OpenTypeFile(const char* name, const DataSectionRow* fieldTable, uint32_t fieldCount) {
  if (!name) return nullptr;
  const std::string path = std::string(kTypeFolder) + name;
  // The form follows the type the lookup chooses, which the reader's own open does not report.
  FileObject probe;
  FileObjectInit(&probe);
  const bool found = FindGameFile(&probe, path.c_str(), kTypeFileTypes, false);
  const bool binary = found && probe.type && std::strcmp(probe.type, kPackedType) == 0;
  FileClose(&probe);
  if (!found) return nullptr;

  auto* reader = static_cast<DataReader*>(MemAlloc(sizeof(DataReader), 0));
  if (!reader) return nullptr;
  DataReaderOpenFile(reader, path.c_str(), kTypeFileTypes, fieldTable, fieldCount);
  if (reader->error) {
    ReleaseLoadBuffer(reader);
    MemFree(reader, sizeof(DataReader), 0);
    // The loader goes on as without the file; the user learns that it was there but unusable.
    // Whether the game can go on without it is the loader's to say.
    ReportDamagedFile(path.c_str(), "empty or unreadable type file; read as missing");
    return nullptr;
  }
  // In text form the last byte becomes the terminator; a binary file keeps every byte it has.
  DataReaderSetBinary(reader, binary);
  if (binary && LooksLikeTextForm(reader->base, reader->size)) {
    ReportDamagedTypeFile(name, "the text form under the packed name", "read as packed words");
  }
  return reader;
}

bool TypeFileExists(const char* name) {
  if (!name) return false;
  const std::string path = std::string(kTypeFolder) + name;
  FileObject probe;
  FileObjectInit(&probe);
  const bool found = FindGameFile(&probe, path.c_str(), kTypeFileTypes, false);
  FileClose(&probe);
  return found;
}

bool ReportDamagedTypeFile(const char* name, const char* what, const char* outcome) {
  const std::string path = std::string(kTypeFolder) + (name ? name : "");
  const std::string said = std::string("damaged type file (") + (what ? what : "damaged") + "); " +
                           (outcome ? outcome : kTypeFileKeepsEarlierRecords);
  return ReportDamagedFile(path.c_str(), said.c_str());
}
