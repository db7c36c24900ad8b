// Damaged data files reported to the user: a loader that goes on without a file, or with what it
// could read of it, says so on standard error in one line naming the file and what was wrong, once
// per file and process, however often the file is read again (every save load, every frame).
// Called by the loaders of outside data; never decides what a loader does with the damage.
#pragma once

// Prints "<file>: <what>" on standard error unless this file was reported before. True when the
// line was printed.
bool ReportDamagedFile(const char* file, const char* what);
// Forgets every file reported (tests that load the same file name many times).
void ForgetReportedFiles();
