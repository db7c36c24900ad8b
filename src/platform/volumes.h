// Mounted volumes by their labels: the system's list of labelled devices ("/dev/disk/by-label")
// and the mount table ("/proc/self/mounts") say where a volume with a given label is mounted.
// Called by core/paths.cpp, which looks for the product disc this way. Tests point both sources at
// files and folders of their own.
#pragma once

#include <string>

// The folder where the volume labelled `label` (exactly, case included) is mounted; the last such
// mount of the table wins. False when no mounted volume carries the label.
bool OsFindMountedVolume(const char* label, std::string* mountPoint);

// Test seam: the mount table file and the folder of label links to read instead of the system's;
// null for either goes back to the system's.
void OsSetVolumeSources(const char* mountTable, const char* labelFolder);
