// Game paths and folders: the user data folder under the documents folder, paths in or outside
// it, folder creation, the current folder, the product disc and accounted folder searches.
// Called by the file layer, catalogs, saves, the launcher and script natives. Works on game
// paths ("\") only; the platform turns them into real paths. Never opens files itself.
#include "core/paths.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/system_block.h"
#include "platform/volumes.h"

namespace {

constexpr const char* kCurrentFolder = ".";
constexpr const char* kAllFiles = "*.*";
constexpr const char* kVendorFolder = "Korvane";

// Worked out on first use and kept until the process ends.
char* gUserFolder = nullptr;

// An accounted copy of `text` with every "/" turned to "\".
char* GamePathCopy(const std::string& text) {
  char* copy = DuplicateString(text.c_str());
  if (!copy) return nullptr;
  for (char* c = copy; *c; ++c) {
    if (*c == '/') *c = '\\';
  }
  return copy;
}

bool IsFolder(const std::string& path) {
  OsFileInfo info{};
  return OsStatPath(path.c_str(), &info) && info.isDirectory;
}

bool MakeSureFolderExists(const std::string& path) {
  if (IsFolder(path)) return true;
  MakeDirectory(path.c_str(), 0);
  return IsFolder(path);
}

}  // namespace

char* MakeFilePath(const char* name, int inUserFolder) {
  std::string path;
  if (inUserFolder) {
    if (!gUserFolder) gUserFolder = GetUserDataFolder();
    path = gUserFolder ? gUserFolder : kCurrentFolder;
    path += '\\';
  }
  if (name) path += name;
  return GamePathCopy(path);
}

char* GetUserDataFolder() {
  std::string documents;
  const bool usable = OsGetDocumentsFolder(&documents);
  if (!usable && documents.empty()) return DuplicateString(kCurrentFolder);
  const char* product = (gSystem && gSystem->product) ? gSystem->product->folderName : nullptr;
  if (!product || !product[0]) return DuplicateString(kCurrentFolder);
  // A documents folder that cannot be made (or a plain file in its place) is said once and stays
  // the answer: the game's own folder, where loose files override the catalogs, never takes the
  // user's files.
  if (!usable) {
    std::fprintf(stderr, "documents folder %s cannot be made: the game's files cannot be written there\n",
                 documents.c_str());
    return GamePathCopy(documents + "\\" + kVendorFolder + "\\" + product);
  }

  std::string vendor = documents + "\\" + kVendorFolder;
  MakeSureFolderExists(vendor);
  std::string folder = vendor + "\\" + product;
  // The user's files belong there and nowhere else: a folder that cannot be made stays the
  // answer, so saves, screenshots and reports fail where they are written instead of landing
  // silently in the game's own folder.
  if (!MakeSureFolderExists(folder)) {
    std::fprintf(stderr, "user folder %s cannot be made: the game's files cannot be written there\n",
                 folder.c_str());
  }
  return GamePathCopy(folder);
}

std::string NameUserDataFolder(const char* product) {
  std::string documents;
  if (!product || !product[0] || !OsNameDocumentsFolder(&documents)) return "";
  return documents + "/" + kVendorFolder + "/" + product;
}

int MakeDirectory(const char* name, int inUserFolder) {
  char* path = MakeFilePath(name, inUserFolder);
  if (!path) return 0;
  bool made = OsMakeDirectory(path);
  FreeString(path);
  return made ? 1 : 0;
}

int SetCurrentDir(const char* path) {
  if (!path) return 0;
  return OsChangeDirectory(path) ? 1 : 0;
}

// The product disc is the mounted volume whose label is the product folder name; its mount point
// stands for the drive's root, and ends with "\" as a drive root does. None without a product or
// with no such volume mounted.
char* FindDiscDrive() {
  const char* label = gSystem && gSystem->product ? gSystem->product->folderName : nullptr;
  std::string root;
  if (!label || !OsFindMountedVolume(label, &root) || root.empty()) return nullptr;
  if (root.back() != '/' && root.back() != '\\') root += '\\';
  return GamePathCopy(root);
}

FolderPlace CaptureFolderPlace(const char* name) {
  if (name == nullptr || std::strchr(name, ':') != nullptr) return kFolderRefused;
  bool named = false;
  for (const char* part = name;;) {
    const size_t length = std::strcspn(part, "\\/");
    if (length == 2 && part[0] == '.' && part[1] == '.') return kFolderRefused;
    if (length > 0) named = true;
    if (part[length] == '\0') break;
    part += length + 1;
  }
  if (!named) return kFolderRefused;
  return name[0] == '\\' || name[0] == '/' ? kFolderAbsolute : kFolderInUserFolder;
}

FileSearch* OpenFileSearch(const char* pattern, const char* folder, int inUserFolder) {
  auto* search = static_cast<FileSearch*>(MemAlloc(sizeof(FileSearch), 0));
  if (!search) return nullptr;
  char* base = MakeFilePath(folder, inUserFolder);
  std::string full = base ? base : "";
  FreeString(base);
  if (!full.empty() && full.back() != '\\') full += '\\';
  full += pattern ? pattern : kAllFiles;

  search->handle = OsFindFirst(full.c_str(), &search->data);
  if (search->handle == kOsFindInvalid) {
    MemFree(search, sizeof(FileSearch), 0);
    return nullptr;
  }
  search->firstPending = 1;
  return search;
}

const char* NextFileSearch(FileSearch* search) {
  if (!search) return nullptr;
  if (search->firstPending) {
    search->firstPending = 0;
    return search->data.name;
  }
  if (OsFindNext(search->handle, &search->data) != 0) return nullptr;
  return search->data.name;
}

void CloseFileSearch(FileSearch* search) {
  if (!search) return;
  if (search->handle != kOsFindInvalid && search->handle != 0) OsFindClose(search->handle);
  MemFree(search, sizeof(FileSearch), 0);
}
