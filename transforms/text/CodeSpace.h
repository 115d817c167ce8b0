// The code space of a ZEL stream: which bytes may appear in code words (the high
// bytes that are not letters of the text), which bytes must be escaped when they
// occur literally, and the four classes of code bytes that give code words of
// one to four bytes.  Code number k is written by writeCodeWord and read back by
// the decoder's parser; every code word ends with a class-A byte.
#pragma once

#include <cstdint>

#include "transforms/text/Charset.h"

namespace vokra {

struct CodeSpace {
  bool isCodeByte[256] = {};
  bool isEscaped[256] = {};
  uint8_t byteOfRank[256] = {};
  uint8_t rankOfByte[256] = {};  // 0 for bytes that are no code bytes
  int32_t codeByteCount = 0;
  int32_t A = 0, B = 0, C = 0, D = 0;
  int32_t AB = 0, ABC = 0;         // A+B, A+B+C
  int32_t AxB = 0, AxBxC = 0;      // A·B, A·B·C
  int32_t limit2 = 0, limit3 = 0;  // A + A·B, A + A·B + A·B·C
  int32_t codeCount = 0;           // number of distinct code words

  // Recomputes everything from the option word, the letter tables of the text's
  // charset and the planned word count (used by the rule split only).
  void build(uint32_t options, const CharsetTables& charsets, int charsetIndex,
             int32_t plannedWordCount);

  // Writes the bytes of code number k (0 <= k < codeCount) into out; returns
  // their count (1 to 4).
  int writeCodeWord(int32_t k, uint8_t out[4]) const;

  // Reads a code word that starts with code byte first, taking further bytes
  // from next() (-1 when the body has ended).  Returns the code number; ended is
  // set when the body ended inside the word, badEnd when a fourth byte is not
  // of class A (the number is then taken without it).
  template <class NextByte>
  int32_t readCodeWord(int first, NextByte next, bool& ended, bool& badEnd) const {
    ended = badEnd = false;
    auto rankOf = [&](int b) -> int32_t {
      if (b < 0) {
        ended = true;
        return 0;
      }
      return rankOfByte[b];
    };
    auto isClassB = [&](int32_t r) { return r >= A && r < AB; };
    const int32_t r1 = rankOfByte[first];
    if (r1 < A) return r1;
    int32_t acc = r1 < AB ? A * (r1 - A) : r1 < ABC ? AxB * (r1 - AB) : AxBxC * (r1 - ABC);
    const int32_t r2 = rankOf(next());
    if (r2 < A) return acc + r2 + A;
    acc += isClassB(r2) ? A * (r2 - A) : AxB * (r2 - AB);
    const int32_t r3 = rankOf(next());
    if (r3 < A) return acc + r3 + limit2;
    if (isClassB(r3)) acc += A * (r3 - A);
    const int32_t r4 = rankOf(next());
    if (r4 < A)
      acc += r4;
    else
      badEnd = true;
    return acc + limit3;
  }
};

}  // namespace vokra
