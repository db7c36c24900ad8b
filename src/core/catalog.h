// Catalogs, packed files and game-file lookup: mounting the numbered catalogs and the mod catalog
// into the SystemBlock, finding a game file by name, language variant and accepted-type list (loose
// files first, then catalogs newest first), and reading a whole file back inflated and unscrambled.
// Called by start-up, the file layer and every loader. Never trusts an index or a packed header:
// entries beyond the data file fail the mount, corrupt or truncated compressed data reads as null.
#pragma once

#include <cstdint>
#include <string>

struct FileObject;

struct CatalogEntry {
  uint32_t offset;  // byte offset in the data file
  uint32_t size;
  const char* name;  // into the catalog's names buffer: upper case, '/' turned to '\'
};

struct Catalog {
  int16_t count;
  char* names;
  uint32_t namesSize;
  char* dataName;  // the index name with 'd' as the first extension letter
  uint16_t origin;  // 1 primary, 2 otherwise
  CatalogEntry* entries;  // count rows sorted by name, byte-wise
};

// Scrambling of the index file and of scrambled gzip files.
constexpr uint8_t kCatalogIndexXorBase = 0xA9;  // stored[i] = plain[i] ^ ((i - 0xA9) & 0xFF)
constexpr uint8_t kPackedKeyMask = 0xB3;        // key = first byte ^ 0xB3

// At most this many accepted types are considered in a type list.
constexpr int kMaxGameFileTypes = 10;

// Mounts the catalog of the index file `indexName` (its data file the same name with 'd' for the
// third letter from the end) into slot `index`: 1, or 0 when the index is missing or malformed or
// its data file is missing or shorter than the index says; `failure`, when given, then says what
// was wrong, naming the file.
int MountCatalog(int index, const char* indexName, bool primary, std::string* failure = nullptr);
int MountModCatalog();
void FreeCatalog(Catalog* catalog);
const CatalogEntry* CatalogFindEntry(const Catalog* catalog, const char* name);
const CatalogEntry* CatalogLookup(const char* name);
// Whether a mounted catalog holds any file below `folder` ("shader\\3_0").
bool CatalogHoldsFolder(const char* folder);

char* FileReadAll(FileObject* file);
char* ReadPackedFile(const char* name);

int32_t RankCandidate(const char* candidate, const char* stem, const char* const* types, int typeCount);
bool FindGameFile(FileObject* file, const char* name, const char* types, bool userFolder);
bool OpenGameFileByType(FileObject* file, const char* name, const char* types, bool userFolder);
// With `outcome`, a file the lookup found that gives nothing because of what stands there or
// because its read fails is named (ReportUnreadableGameFile) before the null answer.
char* LoadGameFile(const char* name, const char* types, bool userFolder, const char* outcome = nullptr);
// After OpenGameFileByType failed, or FileReadAll gave nothing from the file it opened: when the
// lookup had found a loose file that is no plain file, is a folder, or whose read the medium
// refused, says so in one line ("<file>: <what>; <outcome>", once per file) and answers true.
// False for a file not found, or one whose bytes were at fault, which each reader names its own way.
bool ReportUnreadableGameFile(const FileObject* file, bool userFolder, const char* outcome);
