// Dictionary loading into the state of the text transform.
#include "transforms/text/ZelCodec.h"

#include <cerrno>
#include <climits>
#include <optional>

#include "platform/Outcome.h"
#include "platform/Platform.h"

namespace vokra {

// Loads up to two dictionary files into the letter tables, the code space and the numbered word
// table. loadDictionaries drives the rest: it takes the planned count from the first file, has
// readCharsets fill the letter tables, builds the code space from both, and only then lets
// loadWords number the words. When the charset is to be chosen, the analyzer's byte frequencies
// must already be gathered. Code numbers follow load order, so encoder and decoder must load the
// same words in the same order.
std::string ZelCodec::directory() const {
  return directoryOverride.empty() ? dictionaryDirectory() : directoryOverride;
}

namespace {

// The leading decimal number of line 1 (saturated to 32 bits), 0 if none.
int32_t parsePlannedCount(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  int64_t v = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    v = v * 10 + (line[i] - '0');
    // Capping at 2^31 after each digit keeps the next multiplication by 10 well inside 64 bits:
    // 99999999999 ends as 2147483647, with a minus sign as -2147483648.
    if (v > INT32_MAX) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

}  // namespace

// The counters hold the next index for each line and carry over between calls, so the letters of a
// second dictionary continue the tables of the first.
bool ZelCodec::readCharsets(ByteSource& f, const std::string& path, bool choose,
                            int32_t counters[2][kCharsetCount]) {
  int64_t score[kCharsetCount] = {};
  for (int k = 0; k < kCharsetCount; ++k) {
    for (int line = 0; line < 2; ++line) {
      uint8_t* index = line == 0 ? charsets.upperIndex[k] : charsets.lowerIndex[k];
      uint8_t* letter = line == 0 ? charsets.upperLetter[k] : charsets.lowerLetter[k];
      int32_t& counter = counters[line][k];
      // The charset's score: the input's byte frequencies weighted 100, 99, ...
      // by position in the line.
      int32_t weight = 100;
      counter = readCharsetLine(f, letter, index, counter, [&](int c) {
        score[k] += int64_t(analyzer.frequency[c]) * weight;
        --weight;
      });
      (line == 0 ? charsets.upperLength[k] : charsets.lowerLength[k]) = counter - 1;
    }
  }
  if (choose) {
    int best = 0;
    // A tie keeps the lower charset. Charset 5 does not compete; it is the fallback when 0 to 4
    // all score 0 and its lower-case line has letters.
    for (int k = 1; k <= 4; ++k)
      if (score[k] > score[best]) best = k;
    charsetIndex = best;
    if (score[best] == 0 && charsets.lowerLength[5] > 0) charsetIndex = 5;
  }
  if (charsets.upperLength[0] != charsets.lowerLength[0]) {
    reporter->textf("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                    path.c_str());
    return false;
  }
  const int k = charsetIndex;
  // Letters are converted between charsets by equal index, so the chosen charset needs as many
  // letters as charset 0.
  if (charsets.upperLength[k] != charsets.lowerLength[k] ||
      charsets.lowerLength[k] != charsets.lowerLength[0]) {
    reporter->textf(
        "Bad the second charset in %s (the %dth and the %dth line length are different)\n",
        path.c_str(), 2 * k + 2, 2 * k + 3);
    return false;
  }
  return true;
}

void ZelCodec::loadWords(ByteSource& f) {
  std::string w;
  while (!words.full()) {
    if (!readDictionaryWord(f, w)) return;  // a run ended by the end of the file is no word
    if (charsetIndex == 5) {
      for (char& ch : w) {
        // Index 0 marks a byte that is no letter of charset 0 and stays unchanged; a letter with
        // index 7 becomes letter 7 of charset 5.
        uint8_t i = charsets.lowerIndex[0][uint8_t(ch)];
        if (i > 0) ch = char(charsets.lowerLetter[5][i]);
      }
    }
    if (!words.add(reinterpret_cast<const uint8_t*>(w.data()), int32_t(w.size()))) return;
  }
}

bool ZelCodec::loadDictionaries(const std::string& mainPath, const std::string& shortPath,
                                bool chooseCharset) {
  words.release();
  charsets.clear();
  plannedWordCount = 0;
  if ((mainPath.empty() && shortPath.empty()) || !(options & OPTION_USE_DICTIONARY)) {
    codeSpace.build(options, charsets, charsetIndex, plannedWordCount);
    // Words are numbered from 1, so codeCount words need one entry more.
    words.allocate(codeSpace.codeCount + 1, codeSpace.codeCount);
    return true;
  }
  const std::string& firstPath = mainPath.empty() ? shortPath : mainPath;
  const std::string secondPath = mainPath.empty() ? std::string() : shortPath;
  // The path being read, for the message when it cannot be opened or read.
  const std::string* current = &firstPath;
  try {
    std::optional<DescriptorSource> first, second;
    if (!openDictionary(firstPath, first)) return false;
    plannedWordCount = parsePlannedCount(skipDictionaryLine(*first));
    int32_t counters[2][kCharsetCount];
    // Letter indices start at 1 because 0 means no letter.
    for (auto& row : counters)
      for (auto& c : row) c = 1;
    if (!readCharsets(*first, firstPath, chooseCharset, counters)) return false;
    if (!secondPath.empty()) {
      current = &secondPath;
      if (!openDictionary(secondPath, second)) return false;
      skipDictionaryLine(*second);
      if (!readCharsets(*second, secondPath, false, counters)) return false;
    }
    codeSpace.build(options, charsets, charsetIndex, plannedWordCount);
    words.allocate(codeSpace.codeCount + 1, codeSpace.codeCount);
    // The second file's words go in first and get the lowest code numbers, which have the shortest
    // code words; the first file, open since its charset lines, then fills what is left.
    if (second) loadWords(*second);
    current = &firstPath;
    loadWords(*first);
  } catch (const Failure&) {
    // A dictionary read only in part would code the text with other words
    // than the decoder loads: it is refused as one that cannot be opened.
    reporter->textf("Can't open dictionary %s\n", current->c_str());
    return false;
  }
  // This must wait until here: the code space and loadWords both needed the letter tables.
  if (chooseCharset && charsetIndex == 5) charsets.clear();
  return true;
}

bool ZelCodec::openDictionary(const std::string& path, std::optional<DescriptorSource>& source) {
  const int fd = openDescriptorForReading(path);
  if (fd < 0) {
    reporter->textf("Can't open dictionary %s\n", path.c_str());
    return false;
  }
  source.emplace(fd, path, 65536, true);
  return true;
}

}  // namespace vokra
