// Paths, folders and directory search as the game sees them: game paths with "\", the user data
// folder (documents folder, "Korvane", the product folder), folder creation, the current folder,
// the product disc, and folder searches whose record is accounted. Called by the file layer,
// catalogs, the launcher, saves and script natives. Every path string handed out is an
// accounted string the caller frees with FreeString; nothing here ever consults the catalogs
// to open a file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os.h"

// The accounted directory search record.
struct FileSearch {
  intptr_t handle;
  OsFindData data;  // holds the current entry's name
  uint32_t firstPending;
};

char* MakeFilePath(const char* name, int inUserFolder);
char* GetUserDataFolder();
// Where GetUserDataFolder puts the user data folder of `product`, as a host path ("/"), named
// only: nothing is made or said and none of the game's memory is taken, so it serves before the
// game's start. Empty when no documents folder is named.
std::string NameUserDataFolder(const char* product);
int MakeDirectory(const char* name, int inUserFolder);
int SetCurrentDir(const char* path);
char* FindDiscDrive();

// Where a screenshot folder name points. One rule for the capture dialog, the stored setting and
// the screenshot itself: a name without a leading separator is a folder below the user data
// folder, however deep; a name with one is a folder from the file system's root the user chose.
// A name that climbs with "..", names a drive (":"), or holds no folder name is refused.
enum FolderPlace { kFolderRefused, kFolderInUserFolder, kFolderAbsolute };
FolderPlace CaptureFolderPlace(const char* name);

FileSearch* OpenFileSearch(const char* pattern, const char* folder, int inUserFolder);
const char* NextFileSearch(FileSearch* search);
void CloseFileSearch(FileSearch* search);
