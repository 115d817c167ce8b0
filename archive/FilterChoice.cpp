// Filter choice and verification.  A filter is never trusted: its output is
// decoded back and compared with the input byte by byte and by length before
// it is coded, so any input the filter mishandles is simply stored unfiltered.
#include "archive/FilterChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/Platform.h"
#include "transforms/text/TextClassification.h"

namespace vokra {

namespace {

// Case-insensitive comparison that folds only the letters A to Z.
bool equalsFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
    // Only equal characters reach this test, so a zero means both strings ended together; a mere
    // prefix has already failed above.
    if (x == 0) return true;
  }
}

bool isOneOf(const char* extension, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (equalsFolded(extension, e)) return true;
  return false;
}

}  // namespace

void classifyFile(const char* name, TextAnalysis analyze) {
  // Set first, so that every early return below leaves type 0.
  codingState.filterType = 0;
  // The last dot of the whole path counts: "a.tar.exe" gives ".exe", while "v1.2/readme" gives
  // ".2/readme", which matches no list and goes on to the analysis.
  const char* dot = std::strrchr(name, '.');
  if (dot) {
    if (isOneOf(dot, {".exe", ".dll", ".obj", ".ocx", ".drv"})) {
      codingState.filterType = 1;
      return;
    }
    if (isOneOf(dot, {".dbf", ".mdb"})) return;
  }
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return;
  int32_t optionWord = analyze(file);
  if (optionWord > 0) codingState.filterType = (optionWord & kOptionTextOnly) ? 3 : 2;
  std::fclose(file);
}

void classifyFile(const char* name) { classifyFile(name, analyzeTextForClassification); }

void compressWithTrial(Filter& filter, std::FILE* input, int32_t length) {
  const int32_t type = codingState.filterType;
  ArithmeticCoder& coder = *filter.coder;

  std::FILE* temporary = createTemporaryFile();
  if (!temporary) {
    std::fflush(stdout);
    std::perror("tmpfile");
    std::exit(1);
  }
  filter.stream = temporary;
  filter.encode(input, length);
  const int32_t encodedLength = int32_t(std::ftell(temporary));
  std::rewind(temporary);
  // Encoding has used up both files, so each restarts at byte 0 for the comparison.
  std::rewind(input);

  bool verified = true;
  for (int32_t i = 0; i < length; ++i) {
    int c = std::getc(input);
    if (c == EOF) inputEndedEarly(input, i, length);
    int d = filter.decode();
    if (c != d) {
      std::printf("filter %d failed at %d: %d -> %d, skipping\n", type, i, c, d);
      verified = false;
      break;
    }
  }
  // Matching output is not enough. If decoding took 98 of 100 encoded bytes, the 2 left over would
  // still be coded, and extraction would take the first of them for the next entry's type byte.
  if (verified && filter.bytesConsumed != encodedLength) {
    std::printf("filter %d reads %d/%d bytes, skipping\n", type, filter.bytesConsumed,
                encodedLength);
    verified = false;
  }

  filter.releaseTrialState();
  if (!verified) {
    // The comparison has moved the input, and the plain record must start from its first byte.
    std::rewind(input);
    compressUnfiltered(coder, input, length);
  } else {
    std::rewind(temporary);
    if (type == 1)
      std::printf("-> %d (x86) ", encodedLength);
    else if (type == 2)
      std::printf("-> %d (binary+text) ", encodedLength);
    else
      std::printf("-> %d (text) ", encodedLength);
    // Extraction also holds type 0 while it decodes this byte and sets the real type afterwards;
    // both sides must code it in the same state.
    codingState.filterType = 0;
    coder.codeByte(type);
    codingState.filterType = type;
    for (int32_t i = 0; i < encodedLength; ++i) {
      progressCounter(i);
      int c = std::getc(temporary);
      // A file that is merely too short sets no error code, hence EIO.
      if (c == EOF) temporaryWriteFailed(std::ferror(temporary) ? errno : EIO);
      coder.codeByte(c);
    }
  }
  // Cleared before the close, so the filter keeps no pointer to a closed file.
  filter.stream = nullptr;
  std::fclose(temporary);
}

}  // namespace vokra
