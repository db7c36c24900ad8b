// The ways a careless or hostile user damages a data file, as a table the hostile-input tests run
// every loader through: cut short, emptied, garbage, bits flipped, and a count made huge, negative
// or maximal, in a file's text or binary form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/time_limited_child.h"

// One way of damaging a file. `broken`: the result can no longer be read as what it was, so the
// loader must say so; otherwise (a flipped bit may land in a name or a number) it may be taken.
struct Damage {
  const char* what;
  std::function<std::string(const std::string&, bool binary)> apply;
  bool broken;
};

// Every `every`-th byte with two bits flipped.
std::string FlipBits(const std::string& bytes, size_t every);
// The number after `textSkip` numbers of the data made `text` (text form, past comment lines), or
// its word after `skip` bytes set to the big-endian `word` (binary form).
std::string FirstNumber(const std::string& bytes, bool binary, const std::string& text, uint32_t word, size_t skip,
                        size_t textSkip);
// The table: the count damages change the word after `binaryHeader` bytes (binary form) or the
// number after `textSkip` numbers (text form).
std::vector<Damage> Damages(size_t binaryHeader, size_t textSkip = 0);
// Whether a damage is one of the count damages.
bool IsCountDamage(const Damage& damage);

// What a child's run over one damaged file must show: it ended by itself, without a signal, a
// sanitizer report or a failing status; where the file is `broken` a line of standard error names
// `file`, and never more than one line does.
void ExpectHandled(const ChildOutcome& end, const std::string& file, bool broken, const std::string& trace);

// Things that stand in a file's place and are no plain file: a pipe nobody writes into, a pipe
// whose writer is open but never writes (a read of it would wait), and a link to a device that
// gives bytes for ever. `make` puts one at `path` and answers the descriptors it keeps open, to be
// closed once the case is done (CloseAll).
struct NotPlainFile {
  const char* what;
  std::function<std::vector<int>(const std::string& path)> make;
};
const std::vector<NotPlainFile>& NotPlainFiles();
// A game file a reader cannot take, with the line that names what is wrong: every stand-in of
// NotPlainFiles, and a link to a file whose read the medium refuses (the process's own memory read
// from address 0 fails as a bad disk does).
struct UnreadableFile {
  std::string what;
  std::function<std::vector<int>(const std::string& path)> make;
  const char* said;
};
std::vector<UnreadableFile> UnreadableFiles();
void CloseAll(const std::vector<int>& descriptors);
