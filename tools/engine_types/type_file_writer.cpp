// Writes a type file's field list through the data writer (see type_file_writer.h).
#include "engine_types/type_file_writer.h"

#include <fstream>
#include <sstream>

namespace typetool {

// Writes every field, in order, through one data writer opened on path, and returns false if the
// writer reports an error.
bool WriteTypeFile(const std::string& path, const Fields& fields, bool binary, const DataSectionRow* sections,
                   uint32_t sectionCount) {
  DataReader w;
  DataWriterOpen(&w, path.c_str(), binary, sections, sectionCount);
  for (const Field& f : fields) {
    switch (f.kind) {
      case Field::kInt: WriteInt(&w, f.value); break;
      case Field::kFixed: WriteFixed(&w, f.value); break;
      case Field::kShort: WriteShort(&w, f.value); break;
      case Field::kString: DataWriterWriteString(&w, f.text.c_str()); break;
      case Field::kKeyword:
        // A keyword is written as its number in the binary form and as its text in the text form,
        // so one field list serves both forms.
        if (binary) WriteInt(&w, f.value);
        else DataWriterWriteString(&w, f.text.c_str());
        break;
      case Field::kFlags: WriteEnumWord(&w, static_cast<uint32_t>(f.value), f.table); break;
      case Field::kTag: DataWriterWriteSection(&w, static_cast<uint32_t>(f.value), true); break;
    }
  }
  // The error flag is checked both before and after ReleaseLoadBuffer, so a failure at either
  // point yields false.
  const bool ok = !w.error;
  ReleaseLoadBuffer(&w);
  return ok && !w.error;
}

std::string TypeFileBytes(const std::string& path, const Fields& fields, bool binary, const DataSectionRow* sections,
                          uint32_t sectionCount) {
  // The file is written to disk at path first and then read back whole; an empty result also means
  // the write failed.
  if (!WriteTypeFile(path, fields, binary, sections, sectionCount)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace typetool
