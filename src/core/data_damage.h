// Damaged data files reported to the user: a loader that goes on without a file, or with what it
// could read of it, says so on standard error in one line naming the file and what was wrong, once
// per file and process, however often the file is read again (every save load, every frame).
// Called by the loaders of outside data; never decides what a loader does with the damage. The
// script's file reader notes where its texts came from, for readers that get only the text.
#pragma once

#include <cstddef>

// Prints "<file>: <what>" on standard error unless this file was reported before. True when the
// line was printed.
bool ReportDamagedFile(const char* file, const char* what);
// Forgets every file reported (tests that load the same file name many times).
void ForgetReportedFiles();

// Remembers that a script read `text` (`length` bytes) from `file`, so that a later reader of the
// same text, which gets it without its name, can name the file it came from. The last few files
// read are kept.
void NoteTextOfFile(const char* file, const char* text, size_t length);
// The file `text` was last read from, or null when it came from no file noted.
const char* FileOfText(const char* text, size_t length);
// Reports damage found in a text a reader got without its name (a NUL-ended text): as the file it
// was read from, else under `fallback`.
bool ReportDamagedText(const char* text, const char* fallback, const char* what);
