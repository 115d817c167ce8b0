// The archive header: its text lines, how they are written, and how each line
// is read back.
//
// Layout of an archive:
//   "vokra -" and the level digit, CR LF
//   one entry line per stored file, "size<TAB>name" CR LF, in coding order
//   the byte 26
//   the coded stream (every file's record, one after the other)
// Everything before the byte 26 is text, so the header can be read with an
// ordinary text viewer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ByteSource.h"

namespace vokra {

constexpr const char* kProgramName = "vokra";
constexpr const char* kMagic = "vokra -";  // the program name, a space, a hyphen
constexpr size_t kMagicLength = 7;
constexpr int kHeaderTerminator = 26;

// Writers; each returns false when the write failed (errno set).
bool writeFirstLine(std::FILE* archive, char level);
bool writeEntryLine(std::FILE* archive, int32_t size, const std::string& name);
bool writeTerminator(std::FILE* archive);

// True when the name contains a byte that an entry line cannot hold: a line
// feed, a carriage return (the line reader drops it) or the byte 26 (it ends the
// header).
bool nameHasUnstorableByte(const std::string& name);
// True when the entry line for this size and name, with its carriage return,
// fits the 511-character line reader.
bool entryLineFits(int32_t size, const std::string& name);

// True when the first line starts with the magic text.
bool hasMagic(const char* firstLine);
// The level digit is the last character of the first line; -1 when that is not
// '0'..'9'.
int levelOfFirstLine(const char* firstLine);

// Archives are read from sources that know their size (the trailer and the
// index are found from the end) and can seek; a source that does not (a
// pipe) throws Failure "NAME: Illegal seek" before anything is read.
void requireSeekable(const ByteSource& archive, const char* archiveName);

// Reads the archive's first line (requireSeekable first) and returns its
// level; throws Failure "NAME: not a vokra file" or "... names no memory
// level 0 to 9 ...".
int readLevelLine(ByteSource& archive, const char* archiveName);

// One entry line read back.
struct HeaderEntry {
  int32_t size = 0;
  std::string name;
};

// Reads the entry lines after the first line and on past the header's
// terminator, where the coded stream starts; throws Failure "Archive NAME is
// incomplete" when the archive ends first.
std::vector<HeaderEntry> readEntryLines(ByteSource& archive, const char* archiveName);

// The whole header of an archive of the level with these entries, through its
// terminator, as the writers above write it.
std::string headerText(char level, const std::vector<HeaderEntry>& entries);
// The size is the decimal number at the start of the line (leading white space,
// an optional sign, digits up to the first non-digit, 0 without digits), kept to
// the signed 32-bit range; the name is the text after the first tab, empty when
// there is no tab.
HeaderEntry parseEntryLine(const char* line);

}  // namespace vokra
