// File objects and streams: the one stream record through which every file of the game is read or
// written, whether a plain file, a slice of a mounted catalog's data file, or a gzip stream; with
// big-endian word readers and writers, layout-swapped records and path-level helpers (size, time,
// rename, remove, whole-file read). Used by every loader and writer. Slices are read-only, and no
// read ever goes past a slice's end; failures come back as 0 / false / null / -1, never printed
// (except the out-of-memory text of the whole-file reader and the line naming a file too large to
// be read whole).
#pragma once

#include <cstddef>
#include <cstdint>

// FileObject flag bits. An open slice has 3 in bits 0-1, an open gzip stream 5 in bits 0-2.
constexpr uint32_t kFileOpen = 0x1;
constexpr uint32_t kFileSlice = 0x2;
constexpr uint32_t kFileGzip = 0x4;

// Every byte of a catalog slice is stored XORed with this constant.
constexpr uint8_t kSliceXor = 0x6D;

struct FileObject {
  void* handle;          // gzFile for a gzip stream, else FILE* (a slice owns its own data-file handle)
  uint32_t flags;
  uint32_t sliceOffset;  // first byte of the slice in the catalog data file
  int32_t sliceSize;
  int32_t slicePos;      // always within 0 .. sliceSize
  char* path;            // what the game-file lookup chose: name, language suffix and type
  char* type;            // the accepted type the lookup chose, without the dot
  int32_t catalogIndex;
  char* catalogDataName;
  int32_t readError;     // errno of the last read the medium refused; 0 when none did
};

// File-system facts about one resolved path.
struct FileStatInfo {
  bool exists;
  bool isDirectory;
  bool isRegular;  // a plain file: no folder, pipe, device or socket
  int64_t size;
  int64_t modTime;  // seconds since the epoch
};

// Byte size of the last whole-file read: the whole size and the text size (the same value).
extern uint32_t gLastReadSize;
extern uint32_t gLastReadTextSize;

void FileObjectInit(FileObject* file);

// A gzip stream over `name`. No mode opens a pipe, device or socket: a pipe never opens without
// a writer (or a reader), a device never ends or swallows what is written, so either would hold
// the game for ever or lose a save (errno EINVAL then). Write modes write a plain file or a new
// one, never through a symbolic link at the name (errno ELOOP then) nor into a file that has
// another name as well (errno EMLINK; OsWriteRefusalText names what stood there). The same holds
// for every stdio open through FileOpenFromCatalog, FileOpenNew and FileOpenResolvedPath; errno
// after a failed open is the open's own.
bool FileOpen(FileObject* file, const char* name, const char* mode, bool userFolder);
bool FileOpenFromCatalog(FileObject* file, const char* name, const char* mode, bool userFolder);
FileObject* FileOpenNew(const char* name, const char* mode, bool userFolder);
bool FileCloseHandle(FileObject* file);
void FileClose(FileObject* file);
// A file object from FileOpenNew: FileDelete closes and frees it; FileCloseDelete does the same
// and answers whether the close itself succeeded (a writer's last bytes reached the file).
void FileDelete(FileObject* file);
bool FileCloseDelete(FileObject* file);

// Slice reads return bytes, gzip reads bytes, stdio reads items (as the runtime library does).
size_t FileRead(FileObject* file, void* buffer, size_t size, size_t count);
size_t FileReadBytes(FileObject* file, void* buffer, size_t count);
// The errno of the last read the medium itself refused (a disk or device error, a folder opened
// as a file), 0 when every read so far got what the file holds: damaged bytes are no read error.
int FileReadError(const FileObject* file);
// True when a file open for reading has nothing left: no byte follows, and a gzip stream ended
// whole, its trailer present and matching.
bool FileReadAtEnd(FileObject* file);
// Reads a gzip stream just opened for reading whole into memory, from where every later read,
// seek and end check takes its bytes, as from the stream: one pass through the decompressor for
// a reader that must look at the end before it reads from the start. `expected` sizes the first
// block (FileGzipStoredSize); a wrong one costs only copies. False, and the stream left to be
// read from its start as before, when it holds more than `limit` bytes or no memory is left for
// them; also false for anything but a fresh gzip reading stream.
bool FileHoldWhole(FileObject* file, size_t limit, size_t expected);
// The length a gzip file's trailer gives for its data (modulo 2^32, and only as honest as the
// file; of the last member when there are several), the file's own size for a file that is not
// gzip-packed (a gzip reader takes it as it is), -1 when the file cannot be read.
int64_t FileGzipStoredSize(const char* name, bool userFolder);
// The bytes of a stream held whole and their count; null (and 0) for any other object.
const unsigned char* FileHeldBytes(const FileObject* file, size_t* size);
size_t FileWrite(FileObject* file, const void* buffer, size_t size, size_t count);
size_t FileWriteBytes(FileObject* file, const void* buffer, size_t count);
int FileGetc(FileObject* file);
bool FileSeek(FileObject* file, long offset, int origin);  // origin 0 start, 1 current, 2 end
long FileTell(FileObject* file);

bool FileWriteInt16BE(FileObject* file, uint16_t value);
bool FileWriteInt32BE(FileObject* file, uint32_t value);
uint16_t FileReadInt16BE(FileObject* file);  // a short read leaves zero bytes in the missing places
uint32_t FileReadInt32BE(FileObject* file);

size_t FileReadSwapped(FileObject* file, void* record, uint32_t size, const char* layout);
size_t FileWriteSwapped(FileObject* file, void* record, uint32_t size, const char* layout);
size_t FileReadWords(FileObject* file, void* record, uint32_t size);
size_t FileWriteWords(FileObject* file, void* record, uint32_t size);

// -1 missing, -2 a directory, else the size (a catalog entry's size when a catalog holds the name).
int32_t FileGetSize(const char* name, bool userFolder);
// True when the name, resolved, is something other than a plain file or a folder (a pipe, a
// device, a socket), found through any link.
bool FileIsSpecial(const char* name, bool userFolder);
int64_t FileGetModTime(const char* name, bool userFolder);
bool FileRename(const char* oldName, const char* newName, bool userFolder);
bool FileRemove(const char* name, bool userFolder);
bool FileStat(const char* path, FileStatInfo* info);  // path already resolved (MakeFilePath)
char* FileReadWhole(const char* name);                 // accounted buffer of gLastReadSize bytes

// The most any reader takes whole into memory, far above every file the game ships or writes (a
// save is held to the same): a larger file is no game data, and reading it would take gigabytes
// and minutes. The whole-file readers refuse it by its size before they allocate or read a byte.
constexpr int64_t kWholeFileLimit = int64_t(256) << 20;
// The bytes an open object holds from its start: a slice's length, a plain file's size from the
// file system; -1 for a gzip stream or an object that is not open.
int64_t FileOpenSize(const FileObject* file);
// Whether `size` bytes of the file `name` may be read whole: true up to `limit` (and for an
// unknown size, -1); above it one line on standard error names the file (with `chosenFile`, the
// file found for that name, when it says more) and its size, once per name, and false.
bool FileWholeReadFits(const char* name, int64_t size, const char* chosenFile = nullptr,
                       int64_t limit = kWholeFileLimit);
char* FileGetType(const FileObject* file);             // accounted copy of the chosen type

// Opens an already resolved game path ("\" separators, any case) with stdio; the file layer's
// one way into the platform's path resolution. Shared with the catalog layer.
void* FileOpenResolvedPath(const char* path, const char* mode);

struct CatalogEntry;
// Opens the data file of the catalog in `slot` of the SystemBlock over the entry's bytes and makes
// the object an open slice positioned at its start. Shared with the game-file lookup.
bool FileOpenCatalogSlice(FileObject* file, int slot, const CatalogEntry* entry, const char* mode);
