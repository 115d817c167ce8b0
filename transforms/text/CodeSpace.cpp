// Code bytes, escapes and code-word numbering of the ZEL stream.
#include "transforms/text/CodeSpace.h"

#include "transforms/text/ZelOptions.h"

namespace vokra {

// Decides which bytes may form code words, which must be escaped as literals, and how word numbers
// map to one to four bytes. build ranks the code bytes in ascending order and splits the ranks
// into four classes of sizes A, B, C and D; writeCodeWord relies on these sizes, so build must run
// first with the dictionary option set.
void CodeSpace::build(uint32_t options, const CharsetTables& cs, int ci, int32_t plannedWordCount) {
  const bool dictionary = (options & OPTION_USE_DICTIONARY) != 0;
  for (int b = 0; b < 256; ++b) isCodeByte[b] = b >= 0x80;
  if (dictionary) {
    for (int b = 0; b < 256; ++b) {
      if (cs.lowerIndex[ci][b] > 0) isCodeByte[b] = false;
      // With capital conversion, upper-case letters stay available as code bytes unless they are
      // also in the lower line.
      if (cs.upperIndex[ci][b] > 0 && !(options & OPTION_CAPITAL_CONVERSION)) isCodeByte[b] = false;
    }
  }
  for (int b = 0; b < 256; ++b) {
    isEscaped[b] = (dictionary && isCodeByte[b]) || b == MARK_ESCAPE || b == MARK_CRLF ||
                   b == MARK_GLUE_RIGHT || b == MARK_ALL_CAPS || b == MARK_CAPITAL ||
                   (b == MARK_GLUE_LEFT && (options & OPTION_WORD_SURROROUNDING_MODELING));
    rankOfByte[b] = 0;
    byteOfRank[b] = 0;
  }
  codeByteCount = A = B = C = D = AB = ABC = AxB = AxBxC = limit2 = limit3 = codeCount = 0;
  if (!dictionary) return;

  int32_t n = 0;
  for (int b = 0; b < 256; ++b) {
    if (!isCodeByte[b]) continue;
    byteOfRank[n] = uint8_t(b);
    rankOfByte[b] = uint8_t(n);
    ++n;
    if (b < 0xC0)
      ++A;
    else if (b < 0xE0)
      ++B;
    else if (b < 0xF0)
      ++C;
    else
      ++D;
  }
  codeByteCount = n;
  if (A < 4 || B < 4 || C < 4 || D < 4) {
    // Too few code bytes in some byte range: split the ranks by rule instead,
    // with the smallest upper classes that still number the planned words.
    int32_t q = n / 4;
    // Stays at q if no smaller t passes the test. With fewer than 4 code bytes it is 0, leaving
    // only one-byte code words.
    int32_t k = q;
    if (q > 0) {
      for (int32_t t = 0; t < q; ++t) {
        if (int64_t(plannedWordCount) < int64_t(t) * t * t * (n - t)) {
          k = t;
          break;
        }
      }
    }
    B = C = D = k;
    A = n - 3 * k;
  }
  AB = A + B;
  ABC = A + B + C;
  AxB = A * B;
  AxBxC = A * B * C;
  limit2 = A + AxB;
  limit3 = A + AxB + AxBxC;
  codeCount = A + AxB + AxBxC + AxBxC * D;
}

int CodeSpace::writeCodeWord(int32_t k, uint8_t out[4]) const {
  if (k < A) {
    out[0] = byteOfRank[k];
    return 1;
  }
  // The class of the first byte tells the length. With A = 64 and B = 32, k = 200 gives r = 136
  // and so ranks 64 + 2 and 8.
  if (k < limit2) {
    int32_t r = k - A;
    out[0] = byteOfRank[A + r / A];
    out[1] = byteOfRank[r % A];
    return 2;
  }
  if (k < limit3) {
    int32_t r = k - limit2;
    out[0] = byteOfRank[AB + r / AxB];
    out[1] = byteOfRank[A + (r % AxB) / A];
    out[2] = byteOfRank[r % A];
    return 3;
  }
  int32_t r = k - limit3;
  out[0] = byteOfRank[ABC + r / AxBxC];
  out[1] = byteOfRank[AB + (r % AxBxC) / AxB];
  out[2] = byteOfRank[A + (r % AxB) / A];
  out[3] = byteOfRank[r % A];
  return 4;
}

}  // namespace vokra
