// Keeping modules that libraries load behind our back resident until the process ends.
#pragma once

// Pins every module now loaded that carries thread-local storage, so that closing the library
// that loaded it (SDL unloads its device helpers when a subsystem stops) never unloads it. An
// unloaded module's thread-local block stays named in each thread's vector of blocks; the leak
// checker scans those at exit and then reads memory that is gone.
void OsKeepThreadLocalModulesResident();
