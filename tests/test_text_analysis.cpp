// The text analysis: which files count as text, which dictionaries are chosen,
// and which options are kept, on texts built to sit on either side of each
// decision.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Platform.h"
#include "transforms/text/TextClassification.h"
#include "transforms/text/ZelCodec.h"

using namespace vokra;

namespace {

std::string makeDir(const std::string& tag) {
  std::string t =
      (std::filesystem::temp_directory_path() / ("vokra-analysis-" + tag + "-XXXXXX")).string();
  return std::string(mkdtemp(t.data())) + "/";
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

const std::string kFruit =
    "apple\nbanana\ncherry\ngrape\nlemon\nmango\nmelon\npeach\nplum\nolive\n";

// A main and a short dictionary of the same language.
const std::string& fruitDir() {
  static std::string dir = [] {
    std::string d = makeDir("fruit");
    writeFile(d + "zel-t.dic", "10\n" + std::string(12, '\n') + kFruit);
    writeFile(d + "zel-short-t.dic", "1\n" + std::string(12, '\n') + "quince\n");
    return d;
  }();
  return dir;
}

struct Result {
  uint32_t options;
  int32_t recordDistance;
};

// Analyses text as the encoder does, with the dictionaries of dir; the catalog
// and the statistics stay in z.
Result analyze(ZelCodec& z, const std::string& text, const std::string& dir) {
  z.directoryOverride = dir;
  z.options = kMode3Defaults;
  z.catalog.scan(dir, z.charsets);
  MemorySource f(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  f.skip(1234 % (text.size() + 1));
  Result r{0, -1};
  r.options = z.analyzer.analyze(f, int64_t(text.size()), 10240, 5, &r.recordDistance, z.options,
                                 z.catalog, z.charsets);
  EXPECT_EQ(f.position(), 0u);
  EXPECT_EQ(r.options, z.options);
  return r;
}

// 2000 unsampled bytes, then body padded with spaces to bodyLength bytes.
std::string withPrefix(std::string body, size_t bodyLength) {
  std::string prefix;
  while (prefix.size() + 6 <= 2000) prefix += "apple ";
  prefix.resize(2000, ' ');
  body.resize(bodyLength, ' ');
  return prefix + body;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(TextAnalysis, FilesOf2000BytesOrLessAreNotText) {
  ZelCodec z;
  const std::string text = repeat("the apple and the banana\n", 200);
  for (size_t size : {0, 1, 100, 1999, 2000})
    EXPECT_EQ(analyze(z, text.substr(0, size), fruitDir()).options, 0u) << size;
  EXPECT_NE(analyze(z, text, fruitDir()).options, 0u);
}

TEST(TextAnalysis, ShortDictionaryThreshold) {
  // n = 11200, so the short dictionary needs 11200 / 112 = 100 hits.
  for (size_t quinces : {99, 100}) {
    std::string body = repeat("quince ", quinces) + repeat("apple ", (11200 - 7 * quinces) / 6);
    ZelCodec z;
    Result r = analyze(z, withPrefix(body, 11200), fruitDir());
    const DictionaryCatalog& c = z.catalog;
    ASSERT_GE(c.mainIndex, 0);
    EXPECT_EQ(c.entries[size_t(c.mainIndex)], "zel-t.dic");
    EXPECT_EQ(c.mainCoreLength, 1);
    if (quinces == 100) {
      ASSERT_GE(c.shortIndex, 0);
      EXPECT_EQ(c.entries[size_t(c.shortIndex)], "zel-short-t.dic");
      EXPECT_EQ(c.shortCoreLength, 1);
    } else {
      EXPECT_EQ(c.shortIndex, -1);
      EXPECT_EQ(c.shortCoreLength, 0);
    }
    // No line feed at all: no line joins, line-break coding is dropped.
    EXPECT_EQ(r.options, kMode3Defaults & ~OPTION_EOL_CODING) << quinces;
  }
}

TEST(TextAnalysis, LineBreakDecisions) {
  // Lower-case words joined across line feeds, without dictionary hits: the
  // text is still transformed, for its line breaks alone.
  ZelCodec z;
  std::string lines = repeat("xyzzy plugh frobozz zork grue glorp\n", 320);
  EXPECT_EQ(analyze(z, withPrefix(lines, 11200), fruitDir()).options,
            OPTION_TEXT_ONLY | OPTION_EOL_CODING | OPTION_PARTIAL_WORDS);
  // Lines that start with one space: the space exchange is added.
  std::string indented = repeat("xyzzy plugh frobozz zork grue\n glorp", 320);
  EXPECT_EQ(analyze(z, withPrefix(indented, 11200), fruitDir()).options,
            OPTION_TEXT_ONLY | OPTION_EOL_CODING | OPTION_EOL_SPACE_SWAP | OPTION_PARTIAL_WORDS);
  // Every line ends in a full stop before a capital: no join, no division by zero.
  std::string sentences = repeat("Xyzzy plugh frobozz zork grue.\n", 360);
  EXPECT_EQ(analyze(z, withPrefix(sentences, 11200), fruitDir()).options, 0u);
  std::string fruitSentences = repeat("Apple banana cherry grape.\n", 420);
  EXPECT_EQ(analyze(z, withPrefix(fruitSentences, 11200), fruitDir()).options,
            kMode3Defaults & ~OPTION_EOL_CODING);
  // Punctuation mostly after non-letters drops the surrounding modelling.
  std::string quoted = repeat("Apple \"(banana)\" cherry [[grape]].\n", 320);
  EXPECT_EQ(analyze(z, withPrefix(quoted, 11200), fruitDir()).options,
            kMode3Defaults & ~(OPTION_EOL_CODING | OPTION_WORD_SURROROUNDING_MODELING));
}

TEST(TextAnalysis, BinaryRecordsLoseTheDictionary) {
  std::string record;
  for (int i = 1; i <= 8; ++i) record.push_back(char(i));
  for (int i = 0x80; i < 0x88; ++i) record.push_back(char(i));
  record += "apple banana cherry grape lemon mango melon pea ";
  ASSERT_EQ(record.size(), 64u);
  ZelCodec z;
  Result r = analyze(z, withPrefix(repeat(record, 175), 11200), fruitDir());
  EXPECT_EQ(r.options, 0u);
  EXPECT_EQ(r.recordDistance, 64);
  // The same bytes without a record length keep the dictionary.
  std::string scattered;
  for (int k = 0; k < 175; ++k) {
    scattered += record.substr(16) + record.substr(0, 1 + k % 16);
    scattered += "x";
  }
  r = analyze(z, withPrefix(scattered, 11200), fruitDir());
  EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
  EXPECT_FALSE(r.options & OPTION_TEXT_ONLY);
  EXPECT_EQ(r.recordDistance, -1);
}

TEST(TextAnalysis, EmptySampleFileSharesTheNextFilesBlock) {
  std::string dir = makeDir("blocks");
  writeFile(dir + "zel-a.dic", "0\n" + std::string(12, '\n'));
  writeFile(dir + "zel-b.dic", "10\n" + std::string(12, '\n') + kFruit);
  ZelCodec z;
  analyze(z, withPrefix(repeat("apple ", 2000), 11200), dir);
  const DictionaryCatalog& c = z.catalog;
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.sampleCount, 500);
  EXPECT_GT(c.hits[0], 0);
  EXPECT_EQ(c.hits[1], 0);
  EXPECT_EQ(c.mainIndex, 0);
}

TEST(TextAnalysis, SampleVariantsInOtherCodePages) {
  // Charset 1 spells the sample word's letter in another code page; the text
  // written in that code page still hits.
  std::string dir = makeDir("pages");
  writeFile(dir + "zel-de.dic",
            "1\n\xc4\n\xe4\n\x8e\n\x84\n" + std::string(8, '\n') + "m\xe4nner\n");
  std::string text = withPrefix(repeat("m\x84nner ", 1600), 11200);
  ZelCodec z;
  Result r = analyze(z, text, dir);
  EXPECT_GT(z.catalog.hits[0], 1000);
  EXPECT_TRUE(r.options & OPTION_USE_DICTIONARY);
}

TEST(TextAnalysis, ClassificationEntryPoint) {
  ZelCodec z;
  z.directoryOverride = fruitDir();
  std::string text = withPrefix(repeat("apple banana ", 900), 11200);
  MemorySource f(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(uint32_t(analyzeTextForClassification(z, f, int64_t(text.size()))),
            kMode3Defaults & ~OPTION_EOL_CODING);
  EXPECT_EQ(z.options, kMode3Defaults & ~OPTION_EOL_CODING);
  EXPECT_EQ(z.words.wordCount, 0);
}
