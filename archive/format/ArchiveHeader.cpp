// Writing and reading back the lines of the archive header.
#include "archive/format/ArchiveHeader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "archive/format/LineReader.h"
#include "platform/Outcome.h"

namespace vokra {

bool writeFirstLine(std::FILE* archive, char level) {
  return std::fprintf(archive, "%s -%c\r\n", kProgramName, level) >= 0;
}

bool writeEntryLine(std::FILE* archive, int32_t size, const std::string& name) {
  return std::fprintf(archive, "%d\t%s\r\n", size, name.c_str()) >= 0;
}

bool writeTerminator(std::FILE* archive) { return std::putc(kHeaderTerminator, archive) != EOF; }

std::string headerText(char level, const std::vector<HeaderEntry>& entries) {
  std::string header = formatText("%s -%c\r\n", kProgramName, level);
  for (const HeaderEntry& e : entries) header += formatText("%d\t%s\r\n", e.size, e.name.c_str());
  header += char(kHeaderTerminator);
  return header;
}

bool nameHasUnstorableByte(const std::string& name) {
  return name.find_first_of("\n\r\x1a") != std::string::npos;
}

bool entryLineFits(int32_t size, const std::string& name) {
  // The reader stores at most 511 characters and tests for a full buffer before
  // it drops a carriage return, so the line with its CR must be 511 or shorter.
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%d", size);
  return size_t(n) + 1 + name.size() + 1 <= kMaxLineLength;
}

bool hasMagic(const char* firstLine) { return std::strncmp(firstLine, kMagic, kMagicLength) == 0; }

int levelOfFirstLine(const char* firstLine) {
  size_t n = std::strlen(firstLine);
  if (n == 0) return -1;
  char c = firstLine[n - 1];
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

HeaderEntry parseEntryLine(const char* line) {
  HeaderEntry entry;
  errno = 0;
  long long v = std::strtoll(line, nullptr, 10);
  // A number outside the 32-bit range reads as the nearest 32-bit value, as a
  // 32-bit text-to-long conversion saturates; either way the walk then stops at a
  // negative size or total.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  entry.size = int32_t(v);
  if (const char* tab = std::strchr(line, '\t')) entry.name = tab + 1;
  return entry;
}

void requireSeekable(const ByteSource& archive, const char* archiveName) {
  if (archive.size() < 0) failWithSystemError(archiveName, ESPIPE);
}

int readLevelLine(ByteSource& archive, const char* archiveName) {
  requireSeekable(archive, archiveName);
  const char* firstLine = readLine(archive);
  VOKRA_CHECK(firstLine && hasMagic(firstLine), Status::NotArchive, "%s: not a vokra file\n",
              archiveName);
  int level = levelOfFirstLine(firstLine);
  VOKRA_CHECK(level >= 0, Status::Corrupt,
              "%s: the archive header names no memory level 0 to 9 (damaged archive)\n", archiveName);
  return level;
}

std::vector<HeaderEntry> readEntryLines(ByteSource& archive, const char* archiveName) {
  std::vector<HeaderEntry> entries;
  bool endOfInput = false;
  while (const char* line = readLine(archive, &endOfInput)) entries.push_back(parseEntryLine(line));
  VOKRA_CHECK(!endOfInput, Status::Truncated, "Archive %s is incomplete\n", archiveName);
  return entries;
}

}  // namespace vokra
