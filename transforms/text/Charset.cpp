// Letter tables of the dictionary charsets and the dictionary line reader.
#include "transforms/text/Charset.h"

#include <cstring>

namespace vokra {

// Zeroes the letter tables and reads words and lines byte by byte; clear resets the upper-case
// half itself and leaves the rest to clearLower, which can also run alone.
void CharsetTables::clear() {
  std::memset(upperIndex, 0, sizeof upperIndex);
  std::memset(upperLetter, 0, sizeof upperLetter);
  std::memset(upperLength, 0, sizeof upperLength);
  clearLower();
}

void CharsetTables::clearLower() {
  std::memset(lowerIndex, 0, sizeof lowerIndex);
  std::memset(lowerLetter, 0, sizeof lowerLetter);
  std::memset(lowerLength, 0, sizeof lowerLength);
}

bool readDictionaryWord(ByteSource& f, std::string& word) {
  word.clear();
  for (;;) {
    int c = f.get();
    // The word keeps what was read before the end, so callers can still use it.
    if (c < 0) return false;
    if (c <= 0x20) {
      if (c == 13) f.get();
      return true;
    }
    word.push_back(char(c));
  }
}

std::string skipDictionaryLine(ByteSource& f) {
  std::string line;
  for (;;) {
    int c = f.get();
    if (c < 0) return line;
    // Unlike in a word, a space (0x20) stays in the line.
    if (c <= 0x1F) {
      if (c == 13) f.get();
      return line;
    }
    line.push_back(char(c));
  }
}

}  // namespace vokra
