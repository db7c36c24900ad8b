// File objects and streams. One record serves plain files (stdio), catalog slices (the catalog's
// data file opened anew, bytes XORed with 0x6D, position kept inside 0 .. sliceSize) and gzip
// streams (zlib). Every game path goes through MakeFilePath and the platform's case-insensitive
// resolution; nothing here writes into a slice or reads past one.
#include "core/file_object.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "platform/os.h"

uint32_t gLastReadSize = 0;
uint32_t gLastReadTextSize = 0;

static const char kOutOfMemoryText[] = "Out of memory.\nFurther information can be found in the manual!\n";

static bool IsOpen(const FileObject* file) { return file != nullptr && (file->flags & kFileOpen) != 0; }
static bool IsSlice(const FileObject* file) { return (file->flags & (kFileOpen | kFileSlice)) == (kFileOpen | kFileSlice); }
static bool IsGzip(const FileObject* file) { return (file->flags & (kFileOpen | kFileGzip)) == (kFileOpen | kFileGzip); }

// A gzip stream with a batch of its bytes: the bytes written that the compressor has not yet been
// handed, or the bytes decompressed that have not yet been read. Saves are written and read a word
// at a time, and each call into zlib costs more than the word it moves; the batches keep the bytes
// in their order, so the stream and what is read from it stay the same.
constexpr uint32_t kGzipBatch = 64 * 1024;
struct GzipStream {
  gzFile gz;
  bool writing;
  uint32_t pending;            // writing: bytes batched
  uint32_t readPos, readEnd;   // reading: the batch's unread bytes
  // Reading a stream held whole (FileHoldWhole): its bytes, which every read then takes from.
  unsigned char* held;
  size_t heldSize, heldCapacity, heldPos;
  bool heldWhole;              // the held stream ended with its trailer present and matching
  unsigned char bytes[kGzipBatch];
};

static FILE* Stdio(const FileObject* file) { return static_cast<FILE*>(file->handle); }
static GzipStream* Stream(const FileObject* file) { return static_cast<GzipStream*>(file->handle); }
static gzFile Gzip(const FileObject* file) { return Stream(file)->gz; }

// Hands the batched bytes to the compressor; false when it took fewer.
static bool FlushPending(GzipStream* stream) {
  const uint32_t n = stream->pending;
  stream->pending = 0;
  return n == 0 || gzwrite(stream->gz, stream->bytes, n) == int(n);
}

static uint32_t Unread(const GzipStream* stream) { return stream->readEnd - stream->readPos; }

// Keeps the errno of a read the medium refused; a short read at the end of the file sets none.
static void NoteReadError(FileObject* file, bool failed) {
  if (failed) file->readError = errno != 0 ? errno : EIO;
}

// One call into the decompressor. Z_ERRNO is the file's own read failing, which is kept as the
// file's read error; any other error is the stream's bytes.
static int GzipReadNoting(FileObject* file, void* out, unsigned n) {
  gzFile gz = Stream(file)->gz;
  errno = 0;
  const int got = gzread(gz, out, n);
  if (got < 0) {
    const int saved = errno;
    int error = Z_OK;
    gzerror(gz, &error);
    errno = saved;
    NoteReadError(file, error == Z_ERRNO);
  }
  return got;
}

// Up to `n` bytes of a stream opened for reading; 0 at its end or on an error.
static size_t ReadGzip(FileObject* file, unsigned char* out, size_t n) {
  GzipStream* stream = Stream(file);
  if (stream->held != nullptr) {
    const size_t left = stream->heldPos < stream->heldSize ? stream->heldSize - stream->heldPos : 0;
    const size_t take = std::min(left, n);
    if (take > 0) std::memcpy(out, stream->held + stream->heldPos, take);
    stream->heldPos += take;
    return take;
  }
  size_t done = 0;
  while (done < n) {
    if (Unread(stream) == 0) {
      if (n - done >= kGzipBatch) {
        const int got = GzipReadNoting(file, out + done, unsigned(n - done));
        if (got > 0) done += size_t(got);
        break;
      }
      const int got = GzipReadNoting(file, stream->bytes, kGzipBatch);
      stream->readPos = 0;
      stream->readEnd = got > 0 ? uint32_t(got) : 0;
      if (got <= 0) break;
    }
    const size_t take = std::min<size_t>(Unread(stream), n - done);
    std::memcpy(out + done, stream->bytes + stream->readPos, take);
    stream->readPos += uint32_t(take);
    done += take;
  }
  return done;
}

static void FreeField(char** field) { *field = FreeString(*field); }

static void MarkFileOpened() {
  if (gSystem != nullptr) gSystem->modeFlags |= kModeOpeningFiles;
}

// Every mode that creates or truncates ("w", "wb", "w+", "wb+", "wt", ...) writes the plain file:
// opening a catalog's data file with one of them would empty the whole catalog.
static bool IsWriteMode(const char* mode) { return mode[0] == 'w'; }

// Every read and every write goes through the platform's open of its kind, which never waits on
// what it opens and refuses a pipe, a device or a socket in a file's place (a link to /dev/zero as
// a type file would give bytes for ever, a pipe at a save's name would never take its bytes) with
// errno EINVAL; the caller, which knows what the file was for, names it as it names any file it
// cannot read or write.
static FILE* OpenResolved(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  char real[kOsMaxPath];
  if (!OsResolvePath(path, mode[0] != 'r', real, sizeof real)) return nullptr;
  if (mode[0] != 'r') return OsOpenWriteFile(real, mode);
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd = OsOpenReadFd(real, nullptr, update);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, update ? "r+b" : "rb");
  if (file == nullptr) close(fd);
  return file;
}

void* FileOpenResolvedPath(const char* path, const char* mode) { return OpenResolved(path, mode); }

void FileObjectInit(FileObject* file) {
  std::memset(file, 0, sizeof *file);
}

bool FileOpen(FileObject* file, const char* name, const char* mode, bool userFolder) {
  if (file == nullptr || name == nullptr || mode == nullptr) return false;
  if (IsOpen(file)) FileCloseHandle(file);
  file->flags &= ~kFileOpen;
  char* path = MakeFilePath(name, userFolder);
  if (path == nullptr) return false;
  char real[kOsMaxPath];
  gzFile gz = nullptr;
  if (OsResolvePath(path, mode[0] != 'r', real, sizeof real)) {
    const int fd = mode[0] != 'r' ? OsOpenWriteFd(real, mode) : OsOpenReadFd(real);
    if (fd >= 0) {
      gz = gzdopen(fd, mode);
      if (gz == nullptr) close(fd);
    }
  }
  const int openError = errno;
  FreeString(path);
  errno = openError;
  if (gz == nullptr) return false;
  auto* stream = static_cast<GzipStream*>(MemAlloc(sizeof(GzipStream), 0));
  if (stream == nullptr) {
    gzclose(gz);
    return false;
  }
  stream->gz = gz;
  stream->writing = mode[0] != 'r';
  stream->pending = stream->readPos = stream->readEnd = 0;
  stream->held = nullptr;
  stream->heldSize = stream->heldCapacity = stream->heldPos = 0;
  stream->heldWhole = false;
  file->handle = stream;
  file->flags |= kFileOpen | kFileGzip;
  file->readError = 0;
  return true;
}

bool FileOpenCatalogSlice(FileObject* file, int slot, const CatalogEntry* entry, const char* mode) {
  if (file == nullptr || entry == nullptr || gSystem == nullptr || gSystem->catalogs == nullptr) return false;
  if (slot < 0 || slot >= gSystem->catalogSlots || gSystem->catalogs[slot] == nullptr) return false;
  const Catalog* catalog = gSystem->catalogs[slot];
  FILE* data = static_cast<FILE*>(FileOpenResolvedPath(catalog->dataName, mode));
  if (data == nullptr) return false;
  if (std::fseek(data, long(entry->offset), SEEK_SET) != 0) {
    std::fclose(data);
    return false;
  }
  file->handle = data;
  file->flags |= kFileOpen | kFileSlice;
  file->readError = 0;
  file->sliceOffset = entry->offset;
  file->sliceSize = int32_t(entry->size);
  file->slicePos = 0;
  return true;
}

bool FileOpenFromCatalog(FileObject* file, const char* name, const char* mode, bool userFolder) {
  if (file == nullptr || name == nullptr || mode == nullptr) return false;
  MarkFileOpened();
  if (IsOpen(file)) FileCloseHandle(file);
  file->flags &= ~kFileOpen;
  if (!userFolder) {
    const CatalogEntry* entry = CatalogLookup(name);
    if (entry != nullptr && !IsWriteMode(mode)) return FileOpenCatalogSlice(file, gSystem->foundCatalog, entry, mode);
  }
  char* path = MakeFilePath(name, userFolder);
  if (path == nullptr) return false;
  FILE* handle = OpenResolved(path, mode);
  const int openError = errno;
  FreeString(path);
  errno = openError;
  if (handle == nullptr) return false;
  file->handle = handle;
  file->flags |= kFileOpen;
  file->readError = 0;
  return true;
}

FileObject* FileOpenNew(const char* name, const char* mode, bool userFolder) {
  FileObject* file = static_cast<FileObject*>(MemAlloc(sizeof(FileObject), 0));
  if (file == nullptr) return nullptr;
  FileObjectInit(file);
  if (!FileOpenFromCatalog(file, name, mode, userFolder)) {
    const int openError = errno;
    FileDelete(file);
    errno = openError;
    return nullptr;
  }
  return file;
}

bool FileCloseHandle(FileObject* file) {
  if (!IsOpen(file)) return false;
  const bool gzip = IsGzip(file);
  // A closed object is no gzip stream: one opened again through stdio must not be taken for one.
  file->flags &= ~(kFileOpen | kFileGzip);
  void* handle = file->handle;
  file->handle = nullptr;
  if (gzip) {
    auto* stream = static_cast<GzipStream*>(handle);
    if (stream->held != nullptr) MemFree(stream->held, stream->heldCapacity, 0);
    const bool flushed = FlushPending(stream);
    const bool closed = gzclose(stream->gz) == Z_OK;
    MemFree(stream, sizeof(GzipStream), 0);
    return flushed && closed;
  }
  return std::fclose(static_cast<FILE*>(handle)) == 0;
}

void FileClose(FileObject* file) {
  if (file == nullptr) return;
  if (IsOpen(file)) FileCloseHandle(file);
  FreeField(&file->path);
  FreeField(&file->type);
  FreeField(&file->catalogDataName);
}

void FileDelete(FileObject* file) {
  if (file == nullptr) return;
  FileClose(file);
  MemFree(file, sizeof(FileObject), 0);
}

bool FileCloseDelete(FileObject* file) {
  if (file == nullptr) return false;
  const bool result = FileCloseHandle(file);
  FileDelete(file);
  return result;
}

// Catalog data is stored XOR-scrambled. Kept out of line: inlined into the small fixed-size
// reads, the optimiser vectorises the loop and then warns about writes it never makes.
[[gnu::noinline]] static void UnscrambleSlice(unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] ^= kSliceXor;
}

// Bytes asked for by size x count, saturated instead of wrapping.
static size_t RequestBytes(size_t size, size_t count) {
  if (size != 0 && count > SIZE_MAX / size) return SIZE_MAX;
  return size * count;
}

size_t FileRead(FileObject* file, void* buffer, size_t size, size_t count) {
  if (!IsOpen(file) || buffer == nullptr) return 0;
  if (IsSlice(file)) {
    size_t n = RequestBytes(size, count);
    const size_t remaining = size_t(file->sliceSize - file->slicePos);
    if (n > remaining) n = remaining;
    if (n == 0) return 0;
    errno = 0;
    const size_t got = std::fread(buffer, 1, n, Stdio(file));
    NoteReadError(file, got < n && std::ferror(Stdio(file)));
    UnscrambleSlice(static_cast<unsigned char*>(buffer), got);
    file->slicePos += int32_t(got);
    return got;
  }
  if (IsGzip(file)) {
    size_t n = RequestBytes(size, count);
    if (n > size_t(INT_MAX)) n = size_t(INT_MAX);
    return ReadGzip(file, static_cast<unsigned char*>(buffer), n);
  }
  errno = 0;
  const size_t got = std::fread(buffer, size, count, Stdio(file));
  NoteReadError(file, got < count && std::ferror(Stdio(file)));
  return got;
}

int FileReadError(const FileObject* file) { return file != nullptr ? file->readError : 0; }

size_t FileReadBytes(FileObject* file, void* buffer, size_t count) { return FileRead(file, buffer, 1, count); }

bool FileReadAtEnd(FileObject* file) {
  if (!IsOpen(file)) return false;
  unsigned char extra = 0;
  if (IsGzip(file) && Stream(file)->held != nullptr) {
    const GzipStream* stream = Stream(file);
    return stream->heldPos >= stream->heldSize && stream->heldWhole;
  }
  if (IsGzip(file)) {
    // Reading on makes the stream check its trailer: a stream cut before it, or one whose check
    // sum or length does not match, reports an error here even though its data read whole.
    if (Unread(Stream(file)) > 0 || gzread(Gzip(file), &extra, 1) != 0) return false;
    int error = Z_OK;
    gzerror(Gzip(file), &error);
    return error == Z_OK;
  }
  return FileRead(file, &extra, 1, 1) == 0;
}

int64_t FileGzipStoredSize(const char* name, bool userFolder) {
  if (name == nullptr) return -1;
  char* path = MakeFilePath(name, userFolder);
  if (path == nullptr) return -1;
  // Only a plain file has a length of its own (a folder's end is no size of anything).
  OsFileInfo info{};
  const bool plain = OsStatPath(path, &info) && info.isRegular;
  FILE* raw = plain ? OpenResolved(path, "rb") : nullptr;
  FreeString(path);
  if (raw == nullptr) return -1;
  unsigned char magic[2] = {0, 0};
  const size_t head = std::fread(magic, 1, 2, raw);
  unsigned char b[4];
  const bool got = std::fseek(raw, -4, SEEK_END) == 0 && std::fread(b, 1, 4, raw) == 4;
  const long fileSize = std::fseek(raw, 0, SEEK_END) == 0 ? std::ftell(raw) : -1;
  std::fclose(raw);
  if (fileSize < 0) return -1;
  // A file that is not gzip-packed is read as it is: its data is the file.
  if (head < 2 || magic[0] != 0x1F || magic[1] != 0x8B) return fileSize;
  if (!got) return -1;
  // The gzip trailer's length is little-endian.
  const int64_t stored = int64_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  // Deflate never packs more than 1032 bytes into one: a larger figure is no trailer of this
  // file (a file cut short or damaged), and taking it would reserve memory for nothing.
  return stored <= int64_t(fileSize) * 1032 ? stored : -1;
}

bool FileHoldWhole(FileObject* file, size_t limit, size_t expected) {
  if (!IsGzip(file)) return false;
  GzipStream* stream = Stream(file);
  if (stream->held != nullptr) return true;
  if (stream->writing || stream->readEnd != 0 || gztell(stream->gz) != 0) return false;
  // Read in the batches a stream reads in, so a damaged stream yields the same bytes either way.
  for (;;) {
    if (stream->heldCapacity - stream->heldSize < kGzipBatch) {
      // Grown unfilled: only the bytes read are ever looked at.
      // The first block takes the whole stream when its expected size is right: one block, and
      // no copies.
      const size_t first = std::min(expected, limit) + kGzipBatch;
      const size_t grown = stream->held == nullptr ? first : stream->heldCapacity * 2;
      auto* bigger = static_cast<unsigned char*>(MemAllocUnfilled(grown, 0));
      if (bigger == nullptr) break;
      if (stream->held != nullptr) {
        std::memcpy(bigger, stream->held, stream->heldSize);
        MemFree(stream->held, stream->heldCapacity, 0);
      }
      stream->held = bigger;
      stream->heldCapacity = grown;
    }
    const int got = GzipReadNoting(file, stream->held + stream->heldSize, kGzipBatch);
    if (got > 0) stream->heldSize += size_t(got);
    if (got > 0 && stream->heldSize <= limit) continue;
    if (got > 0) break;  // more than the caller will hold
    int error = Z_OK;
    gzerror(stream->gz, &error);
    stream->heldWhole = got == 0 && error == Z_OK;
    stream->heldPos = 0;
    return true;
  }
  // Too large, or no memory for it: the stream is read from its start as before.
  if (stream->held != nullptr) MemFree(stream->held, stream->heldCapacity, 0);
  stream->held = nullptr;
  stream->heldSize = stream->heldCapacity = 0;
  file->readError = 0;
  gzrewind(stream->gz);
  return false;
}

const unsigned char* FileHeldBytes(const FileObject* file, size_t* size) {
  const GzipStream* stream = IsGzip(file) ? Stream(file) : nullptr;
  *size = stream != nullptr && stream->held != nullptr ? stream->heldSize : 0;
  return stream != nullptr ? stream->held : nullptr;
}

size_t FileWrite(FileObject* file, const void* buffer, size_t size, size_t count) {
  if (!IsOpen(file) || buffer == nullptr || IsSlice(file)) return 0;
  if (IsGzip(file)) {
    const size_t n = RequestBytes(size, count);
    if (n == 0 || n > size_t(INT_MAX)) return 0;
    GzipStream* stream = Stream(file);
    if (stream->writing && n <= kGzipBatch - stream->pending) {
      std::memcpy(stream->bytes + stream->pending, buffer, n);
      stream->pending += uint32_t(n);
      return n;
    }
    if (!FlushPending(stream)) return 0;
    if (stream->writing && n < kGzipBatch) {
      std::memcpy(stream->bytes, buffer, n);
      stream->pending = uint32_t(n);
      return n;
    }
    const int written = gzwrite(stream->gz, buffer, unsigned(n));
    return written > 0 ? size_t(written) : 0;
  }
  return std::fwrite(buffer, size, count, Stdio(file));
}

size_t FileWriteBytes(FileObject* file, const void* buffer, size_t count) { return FileWrite(file, buffer, 1, count); }

int FileGetc(FileObject* file) {
  if (!IsOpen(file)) return -1;
  if (IsSlice(file)) {
    // The position never moves past the slice's end, so a later read still sees 0 bytes left.
    if (file->slicePos >= file->sliceSize) return -1;
    const int c = std::getc(Stdio(file));
    if (c == EOF) return -1;
    file->slicePos += 1;
    return (c ^ kSliceXor) & 0xFF;
  }
  if (IsGzip(file)) {
    unsigned char c = 0;
    return ReadGzip(file, &c, 1) == 1 ? c : -1;
  }
  return std::getc(Stdio(file));
}

bool FileSeek(FileObject* file, long offset, int origin) {
  if (!IsOpen(file)) return false;
  if (IsSlice(file)) {
    int64_t pos;
    if (origin == SEEK_CUR) pos = int64_t(file->slicePos) + offset;
    else if (origin == SEEK_END) pos = int64_t(file->sliceSize) + offset;
    else pos = offset;
    if (pos < 0) pos = 0;
    if (pos > file->sliceSize) pos = file->sliceSize;
    file->slicePos = int32_t(pos);
    return std::fseek(Stdio(file), long(int64_t(file->sliceOffset) + pos), SEEK_SET) == 0;
  }
  if (IsGzip(file) && Stream(file)->held != nullptr) {
    GzipStream* stream = Stream(file);
    // As on a stream: from the start or from here, never before the first byte.
    const int64_t pos = (origin == SEEK_CUR ? int64_t(stream->heldPos) : 0) + offset;
    if (origin == SEEK_END || pos < 0) return false;
    stream->heldPos = size_t(pos);  // past the end reads nothing, as a stream's would
    return true;
  }
  if (IsGzip(file)) {
    GzipStream* stream = Stream(file);
    const int64_t inBatch = int64_t(stream->readPos) + offset;
    if (origin == SEEK_CUR && inBatch >= 0 && inBatch <= int64_t(stream->readEnd)) {
      stream->readPos = uint32_t(inBatch);  // within the batch: its bytes are still here
      return true;
    }
    // zlib's position runs ahead of the reader's by the batch's unread bytes.
    if (origin == SEEK_CUR) offset -= long(Unread(stream));
    stream->readPos = stream->readEnd = 0;
    return FlushPending(stream) && gzseek(stream->gz, z_off_t(offset), origin) >= 0;
  }
  return std::fseek(Stdio(file), offset, origin) == 0;
}

long FileTell(FileObject* file) {
  if (!IsOpen(file)) return 0;
  if (IsSlice(file)) return file->slicePos;
  if (IsGzip(file) && Stream(file)->held != nullptr) return long(Stream(file)->heldPos);
  if (IsGzip(file)) return long(gztell(Gzip(file))) + long(Stream(file)->pending) - long(Unread(Stream(file)));
  return std::ftell(Stdio(file));
}

static bool WriteWordBytes(FileObject* file, const unsigned char* bytes, size_t n) {
  // Saves are mostly words: one that fits the batch goes straight in.
  if (IsGzip(file) && Stream(file)->writing && n <= kGzipBatch - Stream(file)->pending) {
    GzipStream* stream = Stream(file);
    std::memcpy(stream->bytes + stream->pending, bytes, n);
    stream->pending += uint32_t(n);
    return true;
  }
  if (!IsOpen(file) || IsSlice(file)) return false;
  return FileWrite(file, bytes, 1, n) == n;
}

bool FileWriteInt16BE(FileObject* file, uint16_t value) {
  unsigned char bytes[2];
  StoreBE16(bytes, value);
  return WriteWordBytes(file, bytes, 2);
}

bool FileWriteInt32BE(FileObject* file, uint32_t value) {
  unsigned char bytes[4];
  StoreBE32(bytes, value);
  return WriteWordBytes(file, bytes, 4);
}

uint16_t FileReadInt16BE(FileObject* file) {
  unsigned char bytes[2] = {0, 0};
  FileRead(file, bytes, 1, 2);
  return LoadBE16(bytes);
}

uint32_t FileReadInt32BE(FileObject* file) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  FileRead(file, bytes, 1, 4);
  return LoadBE32(bytes);
}

size_t FileReadSwapped(FileObject* file, void* record, uint32_t size, const char* layout) {
  const size_t got = FileRead(file, record, 1, size);
  SwapByLayout(size, record, layout);
  return got;
}

size_t FileWriteSwapped(FileObject* file, void* record, uint32_t size, const char* layout) {
  // Into a gzip batch, the record is swapped in its copy there and never touched.
  if (IsGzip(file) && Stream(file)->writing && size > 0) {
    GzipStream* stream = Stream(file);
    if (size > kGzipBatch - stream->pending && !FlushPending(stream)) return 0;
    if (size <= kGzipBatch - stream->pending) {
      unsigned char* copy = stream->bytes + stream->pending;
      std::memcpy(copy, record, size);
      SwapByLayout(size, copy, layout);
      stream->pending += size;
      return size;
    }
  }
  SwapByLayout(size, record, layout);
  const size_t written = FileWrite(file, record, 1, size);
  SwapByLayout(size, record, layout);
  return written;
}

size_t FileReadWords(FileObject* file, void* record, uint32_t size) {
  return FileReadSwapped(file, record, size, kLayoutWords32);
}

size_t FileWriteWords(FileObject* file, void* record, uint32_t size) {
  return FileWriteSwapped(file, record, size, kLayoutWords32);
}

bool FileStat(const char* path, FileStatInfo* info) {
  if (info == nullptr) return false;
  *info = FileStatInfo{};
  if (path == nullptr) return false;
  OsFileInfo os{};
  if (!OsStatPath(path, &os)) return false;
  info->exists = true;
  info->isDirectory = os.isDirectory;
  info->isRegular = os.isRegular;
  info->size = os.size;
  info->modTime = os.modTime;
  return true;
}

static bool StatName(const char* name, bool userFolder, FileStatInfo* info) {
  char* path = MakeFilePath(name, userFolder);
  if (path == nullptr) {
    *info = FileStatInfo{};
    return false;
  }
  const bool found = FileStat(path, info);
  FreeString(path);
  return found;
}

int32_t FileGetSize(const char* name, bool userFolder) {
  if (name == nullptr) return -1;
  if (!userFolder) {
    const CatalogEntry* entry = CatalogLookup(name);
    if (entry != nullptr) return int32_t(entry->size);
  }
  FileStatInfo info;
  if (!StatName(name, userFolder, &info)) return -1;
  if (info.isDirectory) return -2;
  return info.size > INT32_MAX ? INT32_MAX : int32_t(info.size);
}

bool FileIsSpecial(const char* name, bool userFolder) {
  const auto IsSpecialPath = [](const char* path) {
    OsFileInfo info{};
    return OsStatPath(path, &info) && !info.isDirectory && !info.isRegular;
  };
  char* path = name != nullptr ? MakeFilePath(name, userFolder) : nullptr;
  const bool special = path != nullptr && IsSpecialPath(path);
  FreeString(path);
  return special;
}

int64_t FileGetModTime(const char* name, bool userFolder) {
  if (name == nullptr) return 0;
  FileStatInfo info;
  if (!StatName(name, userFolder, &info)) return 0;
  return info.modTime;
}

bool FileRename(const char* oldName, const char* newName, bool userFolder) {
  if (oldName == nullptr || newName == nullptr) return false;
  char* oldPath = MakeFilePath(oldName, userFolder);
  char* newPath = MakeFilePath(newName, userFolder);
  bool ok = false;
  if (oldPath != nullptr && newPath != nullptr) ok = OsRenamePath(oldPath, newPath);
  FreeString(oldPath);
  FreeString(newPath);
  return ok;
}

bool FileRemove(const char* name, bool userFolder) {
  if (name == nullptr) return false;
  char* path = MakeFilePath(name, userFolder);
  if (path == nullptr) return false;
  const bool ok = OsRemovePath(path);
  FreeString(path);
  return ok;
}

char* FileReadWhole(const char* name) {
  FileObject file;
  FileObjectInit(&file);
  if (!FileOpenFromCatalog(&file, name, "rb", false)) return nullptr;
  const int64_t size = FileOpenSize(&file);
  if (size <= 0 || !FileWholeReadFits(name, size)) {
    FileClose(&file);
    return nullptr;
  }
  gLastReadSize = gLastReadTextSize = uint32_t(size);
  char* buffer = static_cast<char*>(MemAlloc(size_t(size), 0));
  if (buffer == nullptr) {
    std::fputs(kOutOfMemoryText, stdout);
    FileClose(&file);
    return nullptr;
  }
  const size_t got = FileRead(&file, buffer, 1, size_t(size));
  FileClose(&file);
  if (got != size_t(size)) {
    MemFree(buffer, size_t(size), 0);
    return nullptr;
  }
  return buffer;
}

int64_t FileOpenSize(const FileObject* file) {
  if (!IsOpen(file) || IsGzip(file)) return -1;
  if (IsSlice(file)) return file->sliceSize;
  struct stat info {};
  if (fstat(fileno(Stdio(file)), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return int64_t(info.st_size);
}

bool FileWholeReadFits(const char* name, int64_t size, const char* chosenFile, int64_t limit) {
  if (size <= limit) return true;
  std::string what;
  if (chosenFile != nullptr && chosenFile[0] != '\0' && (name == nullptr || std::strcmp(chosenFile, name) != 0))
    what = std::string(chosenFile) + " is ";
  what += std::to_string(size) + " bytes, too large for a game file (at most " + std::to_string(limit) +
          "); not read";
  ReportDamagedFile(name != nullptr ? name : chosenFile, what.c_str());
  return false;
}

char* FileGetType(const FileObject* file) {
  if (file == nullptr || file->type == nullptr) return nullptr;
  return DuplicateString(file->type);
}
