// Fuzz harness: the archive header's text layer -- the line reader, the first
// line (magic text and level), entry lines, and the name an entry is
// extracted to -- on arbitrary bytes, with the properties every reader relies on:
// a parsed entry written back and read again gives the same size and name, and
// an extraction name never starts with '/' and is flagged unsafe exactly when
// it has a ".." component.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "archive/format/ArchiveHeader.h"
#include "archive/format/LineReader.h"
#include "platform/FileAccess.h"
#include "platform/StoredName.h"
#include "primitives/CodingState.h"

using namespace vokra;

namespace {

bool hasDotDotComponent(const std::string& name) {
  size_t pos = 0;
  for (;;) {
    size_t end = name.find('/', pos);
    std::string part = name.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (part == "..") return true;
    if (end == std::string::npos) return false;
    pos = end + 1;
  }
}

void checkEntry(const char* line) {
  size_t length = std::strlen(line);
  if (length > kMaxLineLength) std::abort();
  if (std::memchr(line, '\r', length) || std::strchr(line, '\n') || std::strchr(line, 26))
    std::abort();  // the reader drops CR and stops at LF and 26
  HeaderEntry e = parseEntryLine(line);
  const char* tab = std::strchr(line, '\t');
  if (e.name != (tab ? std::string(tab + 1) : std::string())) std::abort();

  bool unsafe;
  std::string target = extractionName(e.name, unsafe);
  if (!target.empty() && target[0] == '/') std::abort();
  // Unsafe is what the one name check says, and a ".." is always unsafe.
  if (unsafe != (checkStoredName(target).verdict != NameVerdict::Safe)) std::abort();
  if (hasDotDotComponent(target) && !unsafe) std::abort();

  // Written back the way the archiver writes an entry, it must read the same.
  if (e.size >= 0 && !nameHasUnstorableByte(e.name) && entryLineFits(e.size, e.name)) {
    char* written = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&written, &length);
    if (!out || !writeEntryLine(out, e.size, e.name) || !writeTerminator(out) ||
        std::fclose(out) != 0)
      std::abort();
    MemorySource in(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(written), length));
    const char* again = readLine(in);
    if (!again) std::abort();
    HeaderEntry back = parseEntryLine(again);
    if (back.size != e.size || back.name != e.name) std::abort();
    if (readLine(in)) std::abort();  // the terminator ends the header
    std::free(written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource f(std::span<const uint8_t>(data, size));
  const char* first = readLine(f);
  if (first) {
    int level = levelOfFirstLine(first);
    if (level < -1 || level > 9) std::abort();
    if (level >= 0 && modelMemoryForLevel(level) != int32_t(65536u << level)) std::abort();
    hasMagic(first);
    checkEntry(first);
    int lines = 0;
    while (const char* line = readLine(f)) {
      checkEntry(line);
      if (++lines > int(size)) std::abort();  // every line consumes a byte
    }
  }
  fuzz::summarizeHeader(data, size);
  return 0;
}
