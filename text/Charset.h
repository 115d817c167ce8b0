// The letter tables of the six charsets of a dictionary file: for each charset an
// upper-case and a lower-case line whose letters pair by position.  Charset 0 is
// the code page of the dictionary's words, 1 to 4 the same letters in other code
// pages, 5 a code page the words are converted into.  Also the line reader that
// dictionary files share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vokra {

constexpr int kCharsetCount = 6;
// Letters per line that the tables hold (positions 1..255); further letters of an
// overlong line are read past and ignored.
constexpr int32_t kMaxCharsetLetters = 255;

struct CharsetTables {
  uint8_t upperIndex[kCharsetCount][256];   // 1-based position of a byte in the upper line, 0 if absent
  uint8_t lowerIndex[kCharsetCount][256];   // the same for the lower line
  uint8_t upperLetter[kCharsetCount][256];  // byte at a position of the upper line
  uint8_t lowerLetter[kCharsetCount][256];  // byte at a position of the lower line
  int32_t upperLength[kCharsetCount];
  int32_t lowerLength[kCharsetCount];

  CharsetTables() { clear(); }
  void clear();
  void clearLower();
};

// Reads a run of bytes above 0x20 into word (the run ends at the first byte at
// or below 0x20; after a CR one more byte is consumed).  Returns false when the
// run was ended by the end of the file.
bool readDictionaryWord(std::FILE* f, std::string& word);

// Skips bytes up to and including the first byte at or below 0x1F (and the LF
// of a CR LF).  Returns the bytes skipped (without the line end).
std::string skipDictionaryLine(std::FILE* f);

}  // namespace vokra
