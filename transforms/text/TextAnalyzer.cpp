// Text statistics and the option and dictionary decisions they lead to.
#include "transforms/text/TextAnalyzer.h"

#include <cstring>
#include <string>

#include "transforms/text/ZelOptions.h"

namespace vokra {

namespace {
inline bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr int32_t kWordBufferSize = 1023;
}  // namespace

uint32_t TextAnalyzer::analyze(std::FILE* file, int32_t sliceLength, int32_t sliceCount,
                               int32_t* recordDistance, uint32_t& options, DictionaryCatalog& catalog,
                               const CharsetTables& cs) {
  std::memset(frequency, 0, sizeof frequency);
  std::memset(repeatCount, 0, sizeof repeatCount);
  binaryCount = acgtCount = bestDistance = 0;
  punctAfterLetter = punctAfterOther = lineJoin = lineBreak = singleSpaceIndent = 0;
  catalog.hits.assign(catalog.entries.size(), 0);
  catalog.totalHits = 0;

  auto fold = [&](int c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0 && c < 256 && cs.upperIndex[0][c] > 0) return int(cs.lowerLetter[0][cs.upperIndex[0][c]]);
    return c;
  };
  auto isLetter = [&](int c) { return c >= 0 && c < 256 && (catalog.letterSet[c] || isAsciiLetter(c)); };

  std::string word;
  auto countWord = [&]() {
    auto it = catalog.sampleWords.find(word);
    if (it != catalog.sampleWords.end()) {
      size_t entry = size_t(it->second / DictionaryCatalog::kIdBlock);
      if (entry < catalog.hits.size()) {
        ++catalog.hits[entry];
        ++catalog.totalHits;
      }
    }
  };

  std::fseek(file, 0, SEEK_END);
  const int64_t size = std::ftell(file);
  int64_t offsets[16];
  int32_t lengths[16];
  int32_t slices = 0;
  int64_t n;
  const int64_t rest = size - 2000;
  if (sliceCount > 16) sliceCount = 16;
  if (rest >= int64_t(sliceLength) * sliceCount) {
    for (int32_t m = 0; m < sliceCount; ++m) {
      offsets[m] = 2000 + (rest / sliceCount) * m;
      lengths[m] = sliceLength;
    }
    slices = sliceCount;
    n = int64_t(sliceLength) * sliceCount;
  } else {
    n = rest;
    if (rest > 0) {
      offsets[0] = 2000;
      lengths[0] = int32_t(rest);
      slices = 1;
    }
  }
  sampledBytes = int32_t(n < -0x7FFFFFFF ? -0x7FFFFFFF : n);

  int64_t lastPosition[256];
  for (auto& p : lastPosition) p = -1;
  int64_t position = 0;
  int prev = -1;
  int32_t bestCount = 0;
  for (int32_t s = 0; s < slices; ++s) {
    std::fseek(file, long(offsets[s]), SEEK_SET);
    for (int32_t i = 0; i < lengths[s]; ++i) {
      int c = std::getc(file);
      if (c == EOF) break;
      ++frequency[c];
      if (c != prev && lastPosition[c] >= 0) {
        int64_t d = position - lastPosition[c];
        if (d < 1024) {
          if (++repeatCount[d] > bestCount) {
            bestCount = repeatCount[d];
            bestDistance = int32_t(d);
          }
        }
      }
      lastPosition[c] = position;
      ++position;
      if (isBinaryByte(c) && c != 9) ++binaryCount;
      if (isLetter(c)) {
        if (c == 'a' || c == 'c' || c == 'g' || c == 't') ++acgtCount;
        int f = fold(c);
        word.push_back(char(f));
        if (int32_t(word.size()) >= kWordBufferSize) {
          countWord();
          word.clear();
        }
        prev = f;
        continue;
      }
      if (word.size() >= 3) countWord();
      word.clear();
      if (c == 13) c = std::getc(file);
      if (c == 10) {
        int next = std::getc(file);
        if (next == ' ') {
          next = std::getc(file);
          if (next != ' ') ++singleSpaceIndent;
        }
        if (isAsciiLower(fold(next)) && isAsciiLower(fold(prev)))
          ++lineJoin;
        else
          ++lineBreak;
        prev = 10;
        continue;
      }
      if (c > 32) {
        if (isAsciiLetter(prev))
          ++punctAfterLetter;
        else
          ++punctAfterOther;
      }
      prev = c;
    }
  }
  std::fseek(file, 0, SEEK_SET);

  // Dictionary choice: the main and the short entry with the most hits.
  int32_t sumShort = 0;
  int32_t bestMain = 0, bestShort = 0;
  catalog.mainIndex = catalog.shortIndex = -1;
  for (size_t i = 0; i < catalog.entries.size(); ++i) {
    const int32_t h = catalog.hits[i];
    if (DictionaryCatalog::isShortName(catalog.entries[i])) {
      sumShort += h;
      if (h > bestShort) {
        bestShort = h;
        catalog.shortIndex = int32_t(i);
      }
    } else if (h > bestMain) {
      bestMain = h;
      catalog.mainIndex = int32_t(i);
    }
  }
  (void)sumShort;  // the main total is not used by any decision
  if (catalog.shortIndex >= 0 && bestShort < n / 112) catalog.shortIndex = -1;
  catalog.totalHits = (catalog.mainIndex >= 0 ? bestMain : 0) + (catalog.shortIndex >= 0 ? bestShort : 0);
  catalog.mainCoreLength =
      catalog.mainIndex >= 0 ? DictionaryCatalog::coreLength(catalog.entries[size_t(catalog.mainIndex)]) : 0;
  catalog.shortCoreLength =
      catalog.shortIndex >= 0 ? DictionaryCatalog::coreLength(catalog.entries[size_t(catalog.shortIndex)]) : 0;

  // Option decisions, in order.
  if ((catalog.mainCoreLength <= 0 && catalog.shortCoreLength <= 0) || catalog.totalHits < n / 128)
    options &= ~OPTION_USE_DICTIONARY;
  if (binaryCount > n / 13)
    options &= ~(OPTION_TEXT_ONLY | OPTION_WORD_SURROROUNDING_MODELING | OPTION_EOL_CODING);
  if (2 * int64_t(punctAfterOther) > punctAfterLetter) options &= ~OPTION_WORD_SURROROUNDING_MODELING;
  if (options & OPTION_EOL_CODING) {
    if (n / 158 < lineJoin && lineJoin < n / 10 && lineJoin > 0 && lineBreak / lineJoin < 6 &&
        singleSpaceIndent > n / 51) {
      options |= OPTION_EOL_SPACE_SWAP;
    } else if (lineJoin == 0 || lineJoin < n / 158 || lineJoin > n / 10 || lineBreak / lineJoin > 3) {
      options &= ~OPTION_EOL_CODING;
    }
  }
  if (!(options & OPTION_USE_DICTIONARY)) {
    options &= ~(OPTION_CAPITAL_CONVERSION | OPTION_WORD_SURROROUNDING_MODELING);
    if (!(options & OPTION_EOL_CODING)) options = 0;
  }
  if (int64_t(bestCount) * bestDistance > 65536 && !(options & OPTION_TEXT_ONLY)) {
    options &= ~OPTION_USE_DICTIONARY;
    if (recordDistance) *recordDistance = bestDistance;
  }
  if (!(options & (OPTION_USE_DICTIONARY | OPTION_TEXT_ONLY))) options = 0;
  return options;
}

}  // namespace vokra
