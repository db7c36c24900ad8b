// The type-file opener: finds "types\" + name among the game files, packed (binary) form first,
// and answers a data reader over it in the form it was found in. Called by every loader of a
// type file (the scene engine's own, the universe's, the sound banks); the caller reads the
// fields and closes the reader with ReleaseLoadBuffer, then frees it with MemFree.
#pragma once

#include <cstdint>

struct DataReader;
struct DataSectionRow;

// The reader, or null when the file is missing, empty or unreadable (said once on standard
// error: the caller reads on as without it) or memory runs out.
DataReader* OpenTypeFile(const char* name, const DataSectionRow* fieldTable, uint32_t fieldCount);
// True when "types\" + name is among the game files, in either form, readable or not.
bool TypeFileExists(const char* name);

// What a loader does with a type file it found damaged: it keeps the records read before the damage.
constexpr const char* kTypeFileKeepsEarlierRecords = "only what came before is used";

// Says once on standard error that "types\" + name is damaged, in the one form every type-file
// loader uses: "types\<name>: damaged type file (<what>); <outcome>". `what` says what was wrong,
// `outcome` what the game does with the file. True when the line was printed.
bool ReportDamagedTypeFile(const char* name, const char* what, const char* outcome = kTypeFileKeepsEarlierRecords);
