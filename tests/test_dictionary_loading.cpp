// Dictionary files: the word hash, loading rules, the three lookups, the letter
// tables and their checks, and the code space derived from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/helpers/StreamCoding.h"
#include "transforms/text/WordTable.h"
#include "transforms/text/ZelCodec.h"

using namespace vokra;

namespace {

std::string tempDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vokra-dict-XXXXXX").string();
    return std::string(mkdtemp(t.data())) + "/";
  }();
  return dir;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
  std::string path = tempDir() + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

const std::string kNoCharsets(12, '\n');

int32_t find(const ZelCodec& z, const std::string& w) {
  return z.words.find(reinterpret_cast<const uint8_t*>(w.data()), int32_t(w.size()));
}

// A fresh text-transform state with the default options and no byte
// frequencies, keeping the texts it reports.
struct FreshCodec : ZelCodec {
  FreshCodec() {
    options = kMode3Defaults;
    reporter = &console;
  }
  test::TextRecorder console;
};

}  // namespace

TEST(WordHash, Values) {
  struct Case {
    std::string word;
    uint32_t hash;
  } cases[] = {{"the", 63857},
               {"and", 53943},
               {"internationalization", 1009222},
               {std::string(40, '\xff'), 246048},
               {"", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(wordHash(reinterpret_cast<const uint8_t*>(c.word.data()), int32_t(c.word.size())),
              c.hash)
        << c.word;
}

TEST(DictionaryLoading, WordRules) {
  // Short words, a repeated word, two words on one line, blank lines and a last
  // word without line end.
  std::string path =
      writeFile("zel-rules.dic", "9\n" + kNoCharsets + "the\nan\n\nthe\nof\ntwo words\r\nlast");
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(path, "", true));
  EXPECT_EQ(z.words.wordCount, 3);
  EXPECT_EQ(z.plannedWordCount, 9);
  EXPECT_EQ(find(z, "the"), 1);
  EXPECT_EQ(find(z, "two"), 2);
  EXPECT_EQ(find(z, "words"), 3);
  EXPECT_EQ(find(z, "last"), 0);
  EXPECT_EQ(find(z, "an"), 0);
  EXPECT_EQ(find(z, "of"), 0);
  EXPECT_EQ(find(z, "th"), 0);
}

TEST(DictionaryLoading, PrefixAndSuffixLookups) {
  std::string path =
      writeFile("zel-parts.dic", "0\n" + kNoCharsets +
                                     "interna\ninternation\ninternationalization\nalization\n"
                                     "ization\ntion\nnationalization\n");
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(path, "", true));
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  const std::string w = "internationalization";
  EXPECT_EQ(z.words.find(bytes(w), 20), 3);
  // Proper prefixes only, from 7 bytes on; the longest wins.
  EXPECT_EQ(z.words.findLongestPrefix(bytes(w), 20, 7), 2);
  EXPECT_EQ(z.words.findLongestPrefix(bytes(w), 20, 12), 0);
  const std::string x = "internationalizations";
  EXPECT_EQ(z.words.findLongestPrefix(bytes(x), 21, 7), 3);
  EXPECT_EQ(z.words.findLongestPrefix(bytes(w), 7, 7), 0);  // n <= m
  // Suffixes: the longest proper suffix of at least 7 bytes.
  EXPECT_EQ(z.words.findLongestSuffix(bytes(w), 20, 7), 7);
  const std::string y = "xnationalization";
  EXPECT_EQ(z.words.findLongestSuffix(bytes(y), 16, 7), 7);
  const std::string v = "realization";
  EXPECT_EQ(z.words.findLongestSuffix(bytes(v), 11, 7), 4);
  EXPECT_EQ(z.words.findLongestSuffix(bytes(v), 11, 10), 0);
}

TEST(DictionaryLoading, ShortDictionaryComesFirst) {
  std::string mainPath =
      writeFile("zel-two.dic", "2\nA\na\n" + std::string(10, '\n') + "apple\nberry\n");
  std::string shortPath =
      writeFile("zel-short-two.dic", "1\nB\nb\n" + std::string(10, '\n') + "cherry\napple\n");
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(mainPath, shortPath, true));
  EXPECT_EQ(find(z, "cherry"), 1);
  EXPECT_EQ(find(z, "apple"), 2);  // the short file's copy keeps its index
  EXPECT_EQ(find(z, "berry"), 3);
  EXPECT_EQ(z.words.wordCount, 3);
  // The second file's letters follow the first file's.
  EXPECT_EQ(z.charsets.upperIndex[0]['A'], 1);
  EXPECT_EQ(z.charsets.upperIndex[0]['B'], 2);
  EXPECT_EQ(z.charsets.lowerLetter[0][2], 'b');
  EXPECT_EQ(z.charsets.lowerLength[0], 2);
}

TEST(DictionaryLoading, ShortDictionaryLargerThanMain) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "word" + std::to_string(i) + "x\n";
  std::string mainPath = writeFile("zel-tiny.dic", "1\n" + kNoCharsets + "tiny\n");
  std::string shortPath =
      writeFile("zel-short-tiny.dic", "0\n" + kNoCharsets + "alpha\nbeta\n" + big);
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(mainPath, shortPath, true));
  EXPECT_EQ(find(z, "alpha"), 1);
  EXPECT_EQ(find(z, "beta"), 2);
  EXPECT_EQ(find(z, "word19999x"), 20002);
  EXPECT_EQ(find(z, "tiny"), 20003);
  EXPECT_EQ(z.words.wordCount, 20003);
}

TEST(DictionaryLoading, OverlongLinesAndWords) {
  // A charset line longer than the tables hold is read past; a word longer
  // than its length byte is dropped and its index reused.
  std::string longLine(300, '\0');
  for (int i = 0; i < 300; ++i) longLine[size_t(i)] = char(0x21 + i % 90);
  std::string path =
      writeFile("zel-long.dic", "0\n" + longLine + "\n" + longLine + "\n" + std::string(10, '\n') +
                                    std::string(300, 'q') + "\nthe\n");
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(path, "", true));
  EXPECT_EQ(z.charsets.lowerLength[0], kMaxCharsetLetters);
  EXPECT_EQ(find(z, "the"), 1);
  EXPECT_EQ(z.words.wordCount, 1);
}

TEST(DictionaryLoading, CharsetMessages) {
  struct Case {
    std::string charsets;
    int charsetIndex;
    const char* message;
  } cases[] = {
      {"AB\nabc\n" + std::string(10, '\n'), 0,
       "Bad the first charset in %s (the 2nd and the 3rd line length are different)\n"},
      {"AB\nab\n\n\nC\ncd\n" + std::string(6, '\n'), 2,
       "Bad the second charset in %s (the 6th and the 7th line length are different)\n"},
      {"AB\nab\n\n\nC\nc\n" + std::string(6, '\n'), 2,
       "Bad the second charset in %s (the 6th and the 7th line length are different)\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path =
        writeFile("zel-bad" + std::to_string(n++) + ".dic", "1\n" + c.charsets + "word\n");
    FreshCodec z;
    z.charsetIndex = c.charsetIndex;
    EXPECT_FALSE(z.loadDictionaries(path, "", false));
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, path.c_str());
    EXPECT_EQ(z.console.texts, expected);
  }
  FreshCodec z;
  EXPECT_FALSE(z.loadDictionaries(tempDir() + "zel-missing.dic", "", true));
  EXPECT_EQ(z.console.texts, "Can't open dictionary " + tempDir() + "zel-missing.dic\n");
  // A short dictionary that cannot be opened, after a main one that loads.
  FreshCodec both;
  std::string mainPath = writeFile("zel-main.dic", "1\n" + kNoCharsets + "word\n");
  EXPECT_FALSE(both.loadDictionaries(mainPath, tempDir() + "zel-short-missing.dic", true));
  EXPECT_EQ(both.console.texts, "Can't open dictionary " + tempDir() + "zel-short-missing.dic\n");
  // One that opens but cannot be read (here a directory) is refused the same
  // way, main or short: a part of it would code with words the decoder lacks.
  const std::string unreadable = tempDir() + "zel-unreadable.dic";
  std::filesystem::create_directory(unreadable);
  for (bool asShort : {false, true}) {
    FreshCodec u;
    EXPECT_FALSE(asShort ? u.loadDictionaries(mainPath, unreadable, true)
                         : u.loadDictionaries(unreadable, "", true));
    EXPECT_EQ(u.console.texts, "Can't open dictionary " + unreadable + "\n") << asShort;
  }
}

TEST(DictionaryLoading, CharsetChoiceByFrequency) {
  // Charset 1 holds the letters that the text uses.
  std::string path = writeFile(
      "zel-choice.dic", "1\n\xc4\n\xe4\n\x8e\n\x84\n" + std::string(8, '\n') + "m\xe4nner\n");
  FreshCodec z;
  z.analyzer.frequency[0x84] = 10;
  ASSERT_TRUE(z.loadDictionaries(path, "", true));
  EXPECT_EQ(z.charsetIndex, 1);
  EXPECT_FALSE(z.codeSpace.isCodeByte[0x84]);
  EXPECT_TRUE(z.codeSpace.isCodeByte[0xe4]);
}

TEST(DictionaryLoading, CharsetFiveConvertsWords) {
  // Charset 5 is taken when no charset scores; words are converted into it and
  // the letter tables are emptied afterwards.
  std::string path = writeFile("zel-five.dic", "1\n\xc4\n\xe4\n" + std::string(8, '\n') +
                                                   "\x8e\n\x84\nm\xe4"
                                                   "dchen\n");
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(path, "", true));
  EXPECT_EQ(z.charsetIndex, 5);
  EXPECT_EQ(find(z,
                 "m\x84"
                 "dchen"),
            1);
  EXPECT_EQ(find(z,
                 "m\xe4"
                 "dchen"),
            0);
  EXPECT_EQ(z.charsets.lowerIndex[0][0xe4], 0);
  EXPECT_EQ(z.charsets.lowerLength[5], 0);
}

TEST(DictionaryLoading, TableHoldsCodeCountWords) {
  // 124 lower-case letters leave 4 code bytes: the rule split gives one byte per
  // class and 4 code words.  Exactly 4 words load; the last is never found.
  std::string letters;
  for (int b = 0x80; b < 0xFC; ++b) letters.push_back(char(b));
  std::string path =
      writeFile("zel-full.dic", "5\n" + letters + "\n" + letters + "\n" + std::string(10, '\n') +
                                    "one\ntwo\nthree\nfour\nfive\n");
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries(path, "", true));
  EXPECT_EQ(z.codeSpace.codeCount, 4);
  EXPECT_EQ(z.words.wordCount, 4);
  EXPECT_EQ(find(z, "three"), 3);
  EXPECT_EQ(find(z, "four"), 0);
  EXPECT_EQ(find(z, "five"), 0);
}

// The word table against the plain form of its rules: a full array of 2^21
// slots, three probes per word, first index kept for duplicates, short words
// never entered.  200,000 random words over four letters collide at slots and
// repeat, and make the occupied-slot index grow many times.
TEST(DictionaryLoading, WordTableMatchesAFullSlotArray) {
  struct Plain {
    std::vector<uint32_t> slots = std::vector<uint32_t>(kWordHashSlots, 0);
    std::vector<std::string> words{""};
    int32_t next = 1, codeCount;
    explicit Plain(int32_t c) : codeCount(c) {}
    static uint32_t probe(uint32_t h, int32_t n, int p) {
      static const uint32_t step[3] = {0, 37, 1369};
      return (h + step[p] * uint32_t(n)) & (kWordHashSlots - 1);
    }
    void add(const std::string& w) {
      if (next > codeCount) return;
      const auto* b = reinterpret_cast<const uint8_t*>(w.data());
      const int32_t n = int32_t(w.size());
      for (int p = 0; p < 3; ++p) {
        uint32_t& s = slots[probe(wordHash(b, n), n, p)];
        if (s == 0) {
          if (n >= 3) {
            s = uint32_t(next++);
            words.push_back(w);
          }
          return;
        }
        if (words[s] == w) return;
      }
    }
    int32_t find(const std::string& w) const {
      const auto* b = reinterpret_cast<const uint8_t*>(w.data());
      const int32_t n = int32_t(w.size());
      if (n <= 0) return 0;
      for (int p = 0; p < 3; ++p) {
        const uint32_t s = slots[probe(wordHash(b, n), n, p)];
        if (s != 0 && words[s] == w && int32_t(s) < codeCount) return int32_t(s);
      }
      return 0;
    }
  };

  const int32_t codeCount = 150000;
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (int i = 0; i < 200000; ++i) {
    std::string w(size_t(1 + random() % 12), 'a');
    for (char& c : w) c = char('a' + random() % 4);
    words.push_back(w);
  }
  WordTable table;
  table.allocate(codeCount + 1, codeCount);
  Plain plain(codeCount);
  for (const std::string& w : words) {
    table.add(reinterpret_cast<const uint8_t*>(w.data()), int32_t(w.size()));
    plain.add(w);
  }
  ASSERT_EQ(table.wordCount, plain.next - 1);
  ASSERT_GT(table.wordCount, 90000);
  for (int32_t i = 1; i <= table.wordCount; ++i)
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(table.word(i)), size_t(table.length(i))),
              plain.words[size_t(i)]);
  for (int i = 0; i < 20000; ++i) {
    const std::string& w = words[size_t(random() % words.size())];
    ASSERT_EQ(table.find(reinterpret_cast<const uint8_t*>(w.data()), int32_t(w.size())),
              plain.find(w))
        << w;
  }
  table.release();
  EXPECT_EQ(table.find(reinterpret_cast<const uint8_t*>("abc"), 3), 0);
}

TEST(DictionaryLoading, NoDictionaryMeansNoWords) {
  FreshCodec z;
  ASSERT_TRUE(z.loadDictionaries("", "", true));
  EXPECT_EQ(z.words.wordCount, 0);
  z.options &= ~OPTION_USE_DICTIONARY;
  ASSERT_TRUE(z.loadDictionaries(tempDir() + "zel-missing.dic", "", true));
  EXPECT_EQ(z.codeSpace.codeCount, 0);
  EXPECT_FALSE(z.codeSpace.isEscaped[0x80]);
}

// Code words over the whole code space: every number comes back, the first
// byte's class gives the length and every word ends with a class-A byte.
void checkNumbering(const CodeSpace& cs) {
  ASSERT_GT(cs.codeCount, 0);
  int lengths[5] = {};
  for (int32_t k = 0; k < cs.codeCount; ++k) {
    uint8_t bytes[4];
    int n = cs.writeCodeWord(k, bytes);
    ++lengths[n];
    int i = 1;
    bool ended, badEnd;
    int32_t back = cs.readCodeWord(
        bytes[0], [&]() { return i < n ? int(bytes[i++]) : -1; }, ended, badEnd);
    ASSERT_EQ(back, k);
    ASSERT_EQ(i, n);
    ASSERT_FALSE(ended || badEnd);
    for (int j = 0; j < n; ++j) ASSERT_TRUE(cs.isCodeByte[bytes[j]]);
    ASSERT_LT(cs.rankOfByte[bytes[n - 1]], cs.A);
  }
  EXPECT_EQ(lengths[1], cs.A);
  EXPECT_EQ(lengths[2], cs.A * cs.B);
  EXPECT_EQ(lengths[3], cs.A * cs.B * cs.C);
  EXPECT_EQ(lengths[4], cs.A * cs.B * cs.C * cs.D);
}

TEST(CodeSpace, ByteValueClasses) {
  CharsetTables none;
  CodeSpace cs;
  cs.build(kMode3Defaults, none, 0, 0);
  EXPECT_EQ(cs.codeByteCount, 128);
  EXPECT_EQ(cs.A, 64);
  EXPECT_EQ(cs.B, 32);
  EXPECT_EQ(cs.C, 16);
  EXPECT_EQ(cs.D, 16);
  EXPECT_EQ(cs.codeCount, 64 + 64 * 32 + 64 * 32 * 16 + 64 * 32 * 16 * 16);
  struct Case {
    int32_t k;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, {0x80}},
               {63, {0xBF}},
               {64, {0xC0, 0x80}},
               {65, {0xC0, 0x81}},
               {128, {0xC1, 0x80}},
               {64 + 2047, {0xDF, 0xBF}},
               {2112, {0xE0, 0xC0, 0x80}},
               {2112 + 32767, {0xEF, 0xDF, 0xBF}},
               {34880, {0xF0, 0xE0, 0xC0, 0x80}},
               {559167, {0xFF, 0xEF, 0xDF, 0xBF}}};
  for (const Case& c : cases) {
    uint8_t bytes[4];
    int n = cs.writeCodeWord(c.k, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), c.bytes) << c.k;
  }
  checkNumbering(cs);
  // Escapes: the markers, 8 only with surrounding modelling, and every code byte.
  for (int b : {6, 7, 11, 12, 127, 0x80, 0xFF}) EXPECT_TRUE(cs.isEscaped[b]) << b;
  for (int b : {0, 9, 10, 13, 32, 97, 126}) EXPECT_FALSE(cs.isEscaped[b]) << b;
  EXPECT_TRUE(cs.isEscaped[8]);
  cs.build(kMode3Defaults & ~OPTION_WORD_SURROROUNDING_MODELING, none, 0, 0);
  EXPECT_FALSE(cs.isEscaped[8]);
}

TEST(CodeSpace, RuleSplit) {
  // Latin-1 letters without capital conversion leave only 2 code bytes in
  // 0xC0..0xDF: the classes are then split by rule, by the planned word count.
  CharsetTables cs;
  int32_t i = 1;
  for (int b = 0xC0; b <= 0xDE; ++b) {
    if (b == 0xD7) continue;
    cs.upperLetter[0][i] = uint8_t(b);
    cs.upperIndex[0][b] = uint8_t(i);
    cs.lowerLetter[0][i] = uint8_t(b + 0x20);
    cs.lowerIndex[0][b + 0x20] = uint8_t(i);
    ++i;
  }
  const uint32_t options = kMode3Defaults & ~OPTION_CAPITAL_CONVERSION;
  struct Case {
    int32_t planned;
    int32_t k;
  } cases[] = {{1000, 3}, {0, 1}, {1000000000, 17}};
  for (const Case& c : cases) {
    CodeSpace space;
    space.build(options, cs, 0, c.planned);
    EXPECT_EQ(space.codeByteCount, 68);
    EXPECT_EQ(space.B, c.k) << c.planned;
    EXPECT_EQ(space.C, c.k);
    EXPECT_EQ(space.D, c.k);
    EXPECT_EQ(space.A, 68 - 3 * c.k);
    checkNumbering(space);
  }
  // With capital conversion the capitals are code bytes again.
  CodeSpace space;
  space.build(kMode3Defaults, cs, 0, 0);
  EXPECT_EQ(space.codeByteCount, 68 + 30);
  EXPECT_TRUE(space.isCodeByte[0xC0]);
  EXPECT_FALSE(space.isCodeByte[0xE0]);
}

TEST(CodeSpace, FewerThanFourCodeBytes) {
  CharsetTables cs;
  for (int b = 0x80; b < 0xFD; ++b) {
    int32_t i = b - 0x7F;
    cs.lowerLetter[0][i] = uint8_t(b);
    cs.lowerIndex[0][b] = uint8_t(i);
    cs.upperLetter[0][i] = uint8_t(b);
    cs.upperIndex[0][b] = uint8_t(i);
  }
  CodeSpace space;
  space.build(kMode3Defaults, cs, 0, 100);
  EXPECT_EQ(space.codeByteCount, 3);
  EXPECT_EQ(space.A, 3);
  EXPECT_EQ(space.B, 0);
  EXPECT_EQ(space.codeCount, 3);
  checkNumbering(space);
}
