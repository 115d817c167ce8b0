// Dictionary discovery and word sampling.
#include "transforms/text/DictionaryCatalog.h"

#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace vokra {

namespace {

// A charset line as the loader reads it, into the lower-case tables only.
// Every byte of the line is marked in letterSet.
void readLowerLine(std::FILE* f, CharsetTables& cs, int k, bool letterSet[256]) {
  const int32_t end = readCharsetLine(f, cs.lowerLetter[k], cs.lowerIndex[k], 1,
                                      [&](int c) { letterSet[c] = true; });
  cs.lowerLength[k] = end - 1;
}

// A sample line: bytes at or above 0x20 ended by a byte below 0x20 (CR takes the
// LF with it).  False when the end of the file ended the run.
bool readSampleLine(std::FILE* f, std::string& line) {
  line.clear();
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) return false;
    if (c < 0x20) {
      if (c == 13) std::getc(f);
      return true;
    }
    line.push_back(char(c));
  }
}

}  // namespace

void DictionaryCatalog::scan(const std::string& directory, CharsetTables& cs) {
  std::memset(letterSet, 0, sizeof letterSet);
  sampleWords.clear();
  entries.clear();
  hits.clear();
  sampleCount = 0;
  totalHits = 0;
  mainIndex = shortIndex = -1;
  mainCoreLength = shortCoreLength = 0;

  for (const std::string& name : listDirectory(directory, "zel-", ".dic")) {
    if (int32_t(entries.size()) >= kMaxEntries) break;
    std::FILE* f = openForReading(directory + name);
    if (!f) continue;
    entries.push_back(name);
    hits.push_back(0);
    skipDictionaryLine(f);
    cs.clearLower();
    for (int k = 0; k < kCharsetCount; ++k) {
      skipDictionaryLine(f);
      readLowerLine(f, cs, k, letterSet);
    }
    std::string line;
    bool done = false;
    while (!done && readSampleLine(f, line)) {
      if (!sampleWords.emplace(line, sampleCount).second) continue;
      ++sampleCount;
      if (sampleCount % kSamplesPerFile == 0) done = true;
      bool hasLetter = false;
      for (unsigned char b : line) hasLetter |= cs.lowerIndex[0][b] > 0;
      if (!hasLetter) continue;
      for (int k = 1; k <= 4; ++k) {
        if (cs.lowerLength[k] == 0) continue;
        std::string variant = line;
        for (char& ch : variant) {
          uint8_t i = cs.lowerIndex[0][uint8_t(ch)];
          if (i > 0) ch = char(cs.lowerLetter[k][i]);
        }
        sampleWords.emplace(variant, sampleCount);
      }
    }
    std::fclose(f);
    if (sampleCount % kIdBlock != 0) sampleCount += kIdBlock - sampleCount % kIdBlock;
  }
}

}  // namespace vokra
