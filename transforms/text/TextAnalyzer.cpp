// Text statistics and the option and dictionary decisions they lead to.
#include "transforms/text/TextAnalyzer.h"

#include <cstring>
#include <string>

#include "transforms/text/ZelOptions.h"

namespace vokra {

namespace {

// The first bytes of a file (titles, headers, banners) are never sampled; a
// file no longer than this is no text.
constexpr int64_t kUnsampledStart = 2000;
// A run of letters this long is looked up as a word and a new run begins.
constexpr int32_t kWordBufferSize = 1023;
// Shorter runs of letters are not looked up among the sample words.
constexpr size_t kMinSampledWordLength = 3;

// In the decisions n is the number of bytes planned for the slices.
// The short dictionary is kept only with at least n / 112 hits.
constexpr int64_t kShortHitsDivisor = 112;
// The dictionaries are used only with at least n / 128 hits together.
constexpr int64_t kDictionaryHitsDivisor = 128;
// More than n / 13 binary bytes: text with binary parts (no text-only options).
constexpr int64_t kBinaryDivisor = 13;
// Surrounding modelling is dropped when punctuation after non-letters is more
// than 1/2 as frequent as punctuation after letters.
constexpr int64_t kPunctuationRatio = 2;
// Line-break coding is kept for between n / 158 and n / 10 line joins (a line
// feed between lower-case letters) ...
constexpr int64_t kMinJoinsDivisor = 158;
constexpr int64_t kMaxJoinsDivisor = 10;
// ... with at most 3 other line breaks per join.
constexpr int32_t kMaxBreaksPerJoin = 3;
// With fewer than 6 line breaks per join and more than n / 51 lines that start
// with a single space, the space exchange after line feeds is added.
constexpr int32_t kSwapMaxBreaksPerJoin = 6;
constexpr int64_t kSwapIndentDivisor = 51;
// Outside text-only files, a repeat distance whose count times its length
// exceeds this makes the data records: the dictionary is dropped.
constexpr int64_t kRecordSpan = 65536;

inline bool isAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiLower(int c) { return c >= 'a' && c <= 'z'; }

// The byte-by-byte pass over the slices, which keeps its state (the word being
// read, the previous byte, the repeat positions) from one slice to the next.
// The bytes a line end takes with it (the LF of a CR LF, the byte after the
// line feed and, after a space there, the byte after that) are read but not
// counted.
class SampleScanner {
 public:
  SampleScanner(TextAnalyzer& analyzer, DictionaryCatalog& catalog, const CharsetTables& charsets)
      : a_(analyzer), catalog_(catalog), cs_(charsets) {
    for (auto& p : lastPosition_) p = -1;
  }

  // Scans up to length bytes from the file's current position.
  void scan(ByteSource& file, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      int c = file.get();
      if (c < 0) break;
      ++a_.frequency[c];
      countRepeat(c);
      if (isBinaryByte(c) && c != 9) ++a_.binaryCount;
      if (isLetter(c)) {
        letter(c);
        continue;
      }
      if (word_.size() >= kMinSampledWordLength) countWord();
      word_.clear();
      if (c == 13) c = file.get();
      if (c == 10) {
        lineFeed(file);
        continue;
      }
      other(c);
    }
  }

  int32_t bestCount() const { return bestCount_; }

 private:
  // Letters folded to lower case in ASCII and in charset 0.
  int fold(int c) const {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0 && c < 256 && cs_.upperIndex[0][c] > 0)
      return int(cs_.lowerLetter[0][cs_.upperIndex[0][c]]);
    return c;
  }
  bool isLetter(int c) const {
    return c >= 0 && c < 256 && (catalog_.letterSet[c] || isAsciiLetter(c));
  }

  void countWord() {
    auto it = catalog_.sampleWords.find(word_);
    if (it == catalog_.sampleWords.end()) return;
    size_t entry = size_t(it->second / DictionaryCatalog::kIdBlock);
    if (entry < catalog_.hits.size()) {
      ++catalog_.hits[entry];
      ++catalog_.totalHits;
    }
  }

  // The distance back to the byte's last occurrence (not of a run of it).
  void countRepeat(int c) {
    if (c != prev_ && lastPosition_[c] >= 0) {
      int64_t d = position_ - lastPosition_[c];
      if (d < TextAnalyzer::kMaxRepeatDistance) {
        if (++a_.repeatCount[d] > bestCount_) {
          bestCount_ = a_.repeatCount[d];
          a_.bestDistance = int32_t(d);
        }
      }
    }
    lastPosition_[c] = position_;
    ++position_;
  }

  void letter(int c) {
    if (c == 'a' || c == 'c' || c == 'g' || c == 't') ++a_.acgtCount;
    int f = fold(c);
    word_.push_back(char(f));
    if (int32_t(word_.size()) >= kWordBufferSize) {
      countWord();
      word_.clear();
    }
    prev_ = f;
  }

  // A line feed: a join when lower-case letters stand on both sides of it.
  void lineFeed(ByteSource& file) {
    int next = file.get();
    if (next == ' ') {
      next = file.get();
      if (next != ' ') ++a_.singleSpaceIndent;
    }
    if (isAsciiLower(fold(next)) && isAsciiLower(fold(prev_)))
      ++a_.lineJoin;
    else
      ++a_.lineBreak;
    prev_ = 10;
  }

  // Any other byte (EOF after a final CR): punctuation after a letter or not.
  void other(int c) {
    if (c > 32) {
      if (isAsciiLetter(prev_))
        ++a_.punctAfterLetter;
      else
        ++a_.punctAfterOther;
    }
    prev_ = c;
  }

  TextAnalyzer& a_;
  DictionaryCatalog& catalog_;
  const CharsetTables& cs_;
  std::string word_;
  int64_t lastPosition_[256];
  int64_t position_ = 0;
  int prev_ = -1;
  int32_t bestCount_ = 0;
};

}  // namespace

uint32_t TextAnalyzer::analyze(ByteSource& file, int64_t size, int32_t sliceLength,
                               int32_t sliceCount, int32_t* recordDistance, uint32_t& options,
                               DictionaryCatalog& catalog, const CharsetTables& cs) {
  resetStatistics(catalog);
  const SlicePlan plan = planSlices(size, sliceLength, sliceCount);
  const int64_t n = plan.planned;
  sampledBytes = int32_t(n < -0x7FFFFFFF ? -0x7FFFFFFF : n);
  const int32_t bestCount = scanSlices(file, plan, catalog, cs);
  file.rewind();
  chooseDictionaries(catalog, n);
  return decideOptions(options, catalog, n, bestCount, recordDistance);
}

void TextAnalyzer::resetStatistics(DictionaryCatalog& catalog) {
  std::memset(frequency, 0, sizeof frequency);
  std::memset(repeatCount, 0, sizeof repeatCount);
  binaryCount = acgtCount = bestDistance = 0;
  punctAfterLetter = punctAfterOther = lineJoin = lineBreak = singleSpaceIndent = 0;
  catalog.hits.assign(catalog.entries.size(), 0);
  catalog.totalHits = 0;
}

// Slices of sliceLength spread evenly over the file behind its unsampled start
// when there is room for them all, else one slice of what is there.
TextAnalyzer::SlicePlan TextAnalyzer::planSlices(int64_t size, int32_t sliceLength,
                                                 int32_t sliceCount) {
  SlicePlan plan;
  const int64_t rest = size - kUnsampledStart;
  if (sliceCount > kMaxSlices) sliceCount = kMaxSlices;
  if (rest >= int64_t(sliceLength) * sliceCount) {
    for (int32_t m = 0; m < sliceCount; ++m) {
      plan.offsets[m] = kUnsampledStart + (rest / sliceCount) * m;
      plan.lengths[m] = sliceLength;
    }
    plan.count = sliceCount;
    plan.planned = int64_t(sliceLength) * sliceCount;
  } else {
    plan.planned = rest;
    if (rest > 0) {
      plan.offsets[0] = kUnsampledStart;
      plan.lengths[0] = int32_t(rest);
      plan.count = 1;
    }
  }
  return plan;
}

int32_t TextAnalyzer::scanSlices(ByteSource& file, const SlicePlan& plan,
                                 DictionaryCatalog& catalog, const CharsetTables& cs) {
  SampleScanner scanner(*this, catalog, cs);
  for (int32_t s = 0; s < plan.count; ++s) {
    if (!file.seek(uint64_t(plan.offsets[s]))) break;
    scanner.scan(file, plan.lengths[s]);
  }
  return scanner.bestCount();
}

// The main and the short entry with the most hits; the short one only with
// enough hits of its own.
void TextAnalyzer::chooseDictionaries(DictionaryCatalog& catalog, int64_t n) {
  int32_t bestMain = 0, bestShort = 0;
  catalog.mainIndex = catalog.shortIndex = -1;
  for (size_t i = 0; i < catalog.entries.size(); ++i) {
    const int32_t h = catalog.hits[i];
    if (DictionaryCatalog::isShortName(catalog.entries[i])) {
      if (h > bestShort) {
        bestShort = h;
        catalog.shortIndex = int32_t(i);
      }
    } else if (h > bestMain) {
      bestMain = h;
      catalog.mainIndex = int32_t(i);
    }
  }
  if (catalog.shortIndex >= 0 && bestShort < n / kShortHitsDivisor) catalog.shortIndex = -1;
  catalog.totalHits =
      (catalog.mainIndex >= 0 ? bestMain : 0) + (catalog.shortIndex >= 0 ? bestShort : 0);
  catalog.mainCoreLength =
      catalog.mainIndex >= 0
          ? DictionaryCatalog::coreLength(catalog.entries[size_t(catalog.mainIndex)])
          : 0;
  catalog.shortCoreLength =
      catalog.shortIndex >= 0
          ? DictionaryCatalog::coreLength(catalog.entries[size_t(catalog.shortIndex)])
          : 0;
}

// The option decisions, in order; each may undo what an earlier one kept.
uint32_t TextAnalyzer::decideOptions(uint32_t& options, const DictionaryCatalog& catalog, int64_t n,
                                     int32_t bestCount, int32_t* recordDistance) const {
  if ((catalog.mainCoreLength <= 0 && catalog.shortCoreLength <= 0) ||
      catalog.totalHits < n / kDictionaryHitsDivisor)
    options &= ~OPTION_USE_DICTIONARY;
  if (binaryCount > n / kBinaryDivisor)
    options &= ~(OPTION_TEXT_ONLY | OPTION_WORD_SURROROUNDING_MODELING | OPTION_EOL_CODING);
  if (kPunctuationRatio * int64_t(punctAfterOther) > punctAfterLetter)
    options &= ~OPTION_WORD_SURROROUNDING_MODELING;
  if (options & OPTION_EOL_CODING) {
    if (n / kMinJoinsDivisor < lineJoin && lineJoin < n / kMaxJoinsDivisor && lineJoin > 0 &&
        lineBreak / lineJoin < kSwapMaxBreaksPerJoin &&
        singleSpaceIndent > n / kSwapIndentDivisor) {
      options |= OPTION_EOL_SPACE_SWAP;
    } else if (lineJoin == 0 || lineJoin < n / kMinJoinsDivisor ||
               lineJoin > n / kMaxJoinsDivisor || lineBreak / lineJoin > kMaxBreaksPerJoin) {
      options &= ~OPTION_EOL_CODING;
    }
  }
  if (!(options & OPTION_USE_DICTIONARY)) {
    options &= ~(OPTION_CAPITAL_CONVERSION | OPTION_WORD_SURROROUNDING_MODELING);
    if (!(options & OPTION_EOL_CODING)) options = 0;
  }
  if (int64_t(bestCount) * bestDistance > kRecordSpan && !(options & OPTION_TEXT_ONLY)) {
    options &= ~OPTION_USE_DICTIONARY;
    if (recordDistance) *recordDistance = bestDistance;
  }
  if (!(options & (OPTION_USE_DICTIONARY | OPTION_TEXT_ONLY))) options = 0;
  return options;
}

}  // namespace vokra
