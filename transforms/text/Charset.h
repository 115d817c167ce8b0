// The letter tables of the six charsets of a dictionary file: for each charset an
// upper-case and a lower-case line whose letters pair by position.  Charset 0 is
// the code page of the dictionary's words, 1 to 4 the same letters in other code
// pages, 5 a code page the words are converted into.  Also the line reader that
// dictionary files share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ByteSource.h"

namespace vokra {

constexpr int kCharsetCount = 6;
// Letters per line that the tables hold (positions 1..255); further letters of an
// overlong line are read past and ignored.
constexpr int32_t kMaxCharsetLetters = 255;

struct CharsetTables {
  uint8_t upperIndex[kCharsetCount]
                    [256];  // 1-based position of a byte in the upper line, 0 if absent
  uint8_t lowerIndex[kCharsetCount][256];   // the same for the lower line
  uint8_t upperLetter[kCharsetCount][256];  // byte at a position of the upper line
  uint8_t lowerLetter[kCharsetCount][256];  // byte at a position of the lower line
  int32_t upperLength[kCharsetCount];
  int32_t lowerLength[kCharsetCount];

  CharsetTables() { clear(); }
  void clear();
  void clearLower();

  // The letter b of charset 0 as charset ci writes it: by its position in the
  // lower line, else in the upper line; b itself for charset 0 and for bytes
  // that are no letter of charset 0.
  int fromCharset0(int ci, int b) const {
    if (ci > 0) {
      if (lowerIndex[0][b] > 0) return lowerLetter[ci][lowerIndex[0][b]];
      if (upperIndex[0][b] > 0) return upperLetter[ci][upperIndex[0][b]];
    }
    return b;
  }
};

// Reads one charset line (a run of bytes above 0x20, ended as a dictionary word
// is) into a letter table and its index, storing letters from position counter
// on; letters past position kMaxCharsetLetters are read past.  onByte(c) sees
// every byte of the line, stored or not.  Returns the position after the last
// stored letter.
template <class OnByte>
int32_t readCharsetLine(ByteSource& f, uint8_t letter[256], uint8_t index[256], int32_t counter,
                        OnByte&& onByte) {
  for (;;) {
    int c = f.get();
    if (c < 0) break;
    if (c <= 0x20) {
      if (c == 13) f.get();
      break;
    }
    onByte(c);
    if (counter <= kMaxCharsetLetters) {
      letter[counter] = uint8_t(c);
      index[c] = uint8_t(counter);
      ++counter;
    }
  }
  return counter;
}

// Reads a run of bytes above 0x20 into word (the run ends at the first byte at
// or below 0x20; after a CR one more byte is consumed).  Returns false when the
// run was ended by the end of the file.
bool readDictionaryWord(ByteSource& f, std::string& word);

// Skips bytes up to and including the first byte at or below 0x1F (and the LF
// of a CR LF).  Returns the bytes skipped (without the line end).
std::string skipDictionaryLine(ByteSource& f);

}  // namespace vokra
