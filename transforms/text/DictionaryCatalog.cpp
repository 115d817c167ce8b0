// Dictionary discovery and word sampling.
#include "transforms/text/DictionaryCatalog.h"

#include <cstring>

#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// A charset line as the loader reads it, into the lower-case tables only.
// Every byte of the line is marked in letterSet.
void readLowerLine(ByteSource& f, CharsetTables& cs, int k, bool letterSet[256]) {
  const int32_t end = readCharsetLine(f, cs.lowerLetter[k], cs.lowerIndex[k], 1,
                                      [&](int c) { letterSet[c] = true; });
  cs.lowerLength[k] = end - 1;
}

// A sample line: bytes at or above 0x20 ended by a byte below 0x20 (CR takes the
// LF with it).  False when the end of the file ended the run.
bool readSampleLine(ByteSource& f, std::string& line) {
  line.clear();
  for (;;) {
    int c = f.get();
    if (c < 0) return false;
    if (c < 0x20) {
      if (c == 13) f.get();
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
    const int fd = openDescriptorForReading(directory + name);
    if (fd < 0) continue;
    // The sample is the head of the file: small blocks read no more of it.
    DescriptorSource f(fd, directory + name, 4096, true);
    entries.push_back(name);
    hits.push_back(0);
    try {
      sampleFile(f, cs);
    } catch (const Failure&) {
      // A file that cannot be read on gives the samples read so far: they
      // only guide the choice of a dictionary.
    }
    if (sampleCount % kIdBlock != 0) sampleCount += kIdBlock - sampleCount % kIdBlock;
  }
}

void DictionaryCatalog::sampleFile(ByteSource& f, CharsetTables& cs) {
  skipDictionaryLine(f);
  cs.clearLower();
  for (int k = 0; k < kCharsetCount; ++k) {
    skipDictionaryLine(f);
    readLowerLine(f, cs, k, letterSet);
  }
  std::string line;
  while (readSampleLine(f, line)) {
    if (!sampleWords.emplace(line, sampleCount).second) continue;
    ++sampleCount;
    const bool done = sampleCount % kSamplesPerFile == 0;
    bool hasLetter = false;
    for (unsigned char b : line) hasLetter |= cs.lowerIndex[0][b] > 0;
    if (hasLetter) {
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
    if (done) return;
  }
}

}  // namespace vokra
