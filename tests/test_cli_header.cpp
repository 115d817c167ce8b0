// The line reader and the reading of header lines, in process.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/classic/FileOrder.h"
#include "archive/format/LineReader.h"
#include "primitives/CodingState.h"
#include "tests/helpers/ArchiveBytes.h"

namespace vokra {
namespace {

// Checks in process how header lines are read, parsed and written, and how files are ordered by
// key. Reader tests call the reader repeatedly on one source, because what a call consumes decides
// what the next returns: header lines come from memory, name lines from a temporary file made
// here, which the caller must close. The remaining tests pass strings straight to the parsing,
// checking and key functions, or write a header and compare its bytes.
std::FILE* input(const std::string& s) {
  std::FILE* f = std::tmpfile();
  std::fwrite(s.data(), 1, s.size(), f);
  std::rewind(f);
  return f;
}

using Line = std::optional<std::string>;

std::vector<Line> readAll(const std::string& s, size_t calls) {
  MemorySource source = test::sourceOf(s);
  std::vector<Line> lines;
  // The number of calls is fixed instead of stopping at the first null, because byte 26 gives a
  // null and later calls still return lines.
  for (size_t i = 0; i < calls; ++i) {
    const char* l = readLine(source);
    lines.push_back(l ? Line(l) : std::nullopt);
  }
  return lines;
}

TEST(ReadLine, StopsDropsAndSplitsAsTheHeaderNeeds) {
  // 511 characters are the most one call returns, and the character after them is consumed
  // whatever it is. A line feed there simply ends the line. Of 600 characters, the 512th is lost
  // and 513 to 600 make the 88 that come next.
  const std::string x511(511, 'x');
  struct Case {
    const char* label;
    // Inputs with byte 26 are split into two literals because a hex escape takes in every hex
    // digit that follows: the c and d of "cd" would otherwise join \x1a.
    std::string in;
    std::vector<Line> out;
  } cases[] = {
      {"line feed ends a line", "abc\ndef\n", {"abc", "def", std::nullopt}},
      {"a last line without line feed is lost", "abc\ndef", {"abc", std::nullopt}},
      {"carriage returns are dropped anywhere", "a\r\rb\r\n\r\n", {"ab", "", std::nullopt}},
      {"byte 26 ends input, reading goes on after it",
       "ab\x1a"
       "cd\n",
       {std::nullopt, "cd", std::nullopt}},
      {"511 characters and a line feed", x511 + "\n", {x511, std::nullopt}},
      {"600 characters: 511, one lost, then 88",
       std::string(600, 'x') + "\n",
       {x511, std::string(88, 'x'), std::nullopt}},
      {"510 characters and CR LF fit",
       std::string(510, 'x') + "\r\n",
       {std::string(510, 'x'), std::nullopt}},
      {"511 characters and CR LF: the CR is lost, the LF makes an empty line",
       x511 + "\r\n",
       {x511, "", std::nullopt}},
      {"empty input", "", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.in, c.out.size()), c.out) << c.label;
}

// Unlike readLine, this reader returns a final name that has no line feed, and it drops the rest
// of an overlong line instead of handing it out as another name.
TEST(ReadNameLine, KeepsUnterminatedNamesAndOverlongLinesWhole) {
  struct Expect {
    Line text;
    // False does not promise another name: after "a\n" the next call returns null text with last
    // set. True may come together with a name, so the text must be used before stopping.
    bool last;
    bool tooLong;
  };
  struct Case {
    const char* label;
    std::string in;
    std::vector<Expect> out;
  } cases[] = {
      {"name without line feed", "a\nbc", {{"a", false, false}, {"bc", true, false}}},
      {"name before byte 26",
       "bc\x1a"
       "d\n",
       {{"bc", true, false}}},
      {"nothing before end of input", "a\n", {{"a", false, false}, {std::nullopt, true, false}}},
      {"blank line", "\n", {{"", false, false}}},
      {"overlong line consumed whole",
       std::string(600, 'q') + "\nnext\n",
       {{std::string(511, 'q'), false, true}, {"next", false, false}}},
      {"overlong last line", std::string(700, 'q'), {{std::string(511, 'q'), true, true}}},
  };
  for (const Case& c : cases) {
    std::FILE* f = input(c.in);
    for (const Expect& e : c.out) {
      NameLine n = readNameLine(f);
      EXPECT_EQ(n.text ? Line(n.text) : std::nullopt, e.text) << c.label;
      EXPECT_EQ(n.last, e.last) << c.label;
      EXPECT_EQ(n.tooLong, e.tooLong) << c.label;
    }
    std::fclose(f);
  }
}

TEST(ArchiveHeader, EntryLinesReadBack) {
  struct Case {
    const char* line;
    int32_t size;
    const char* name;
  } cases[] = {
      {"1200\ta.txt", 1200, "a.txt"},
      {"0\tempty", 0, "empty"},
      {"  +17\tspaced", 17, "spaced"},
      {"-1\tError: over 2 GB", -1, "Error: over 2 GB"},
      {"5\ttab\tinside", 5, "tab\tinside"},
      {"12abc", 12, ""},
      {"no digits\tname", 0, "name"},
      {"99999999999\thuge", INT32_MAX, "huge"},
      {"-99999999999\tsmall", INT32_MIN, "small"},
  };
  for (const Case& c : cases) {
    // The size is the leading number, 0 if there is none, and is clamped to the int32_t range:
    // 99999999999 becomes 2147483647. The name starts after the first tab, so later tabs belong to
    // it, and without a tab it is empty.
    HeaderEntry e = parseEntryLine(c.line);
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.name, c.name) << c.line;
  }
}

TEST(ArchiveHeader, FirstLineAndNameChecks) {
  EXPECT_TRUE(hasMagic("vokra -5"));
  // The magic test does not look for a level, so this line passes here and is turned down by
  // levelOfFirstLine below.
  EXPECT_TRUE(hasMagic("vokra -"));
  EXPECT_FALSE(hasMagic("vokra +5"));
  EXPECT_FALSE(hasMagic("Vokra -5"));
  EXPECT_FALSE(hasMagic("vokra"));
  EXPECT_EQ(levelOfFirstLine("vokra -5"), 5);
  EXPECT_EQ(levelOfFirstLine("vokra -0"), 0);
  // Only the last character counts, giving 9 and not 59.
  EXPECT_EQ(levelOfFirstLine("vokra -59"), 9);
  EXPECT_EQ(levelOfFirstLine("vokra -5x"), -1);
  EXPECT_EQ(levelOfFirstLine("vokra -"), -1);
  EXPECT_EQ(modelMemoryForLevel(0), 65536);
  EXPECT_EQ(modelMemoryForLevel(9), 32 << 20);

  // These three bytes would not survive readLine: a line feed ends the line, a carriage return is
  // dropped and byte 26 ends the input. A tab is harmless because only the first one separates
  // size from name.
  EXPECT_TRUE(nameHasUnstorableByte("a\nb"));
  EXPECT_TRUE(nameHasUnstorableByte("a\rb"));
  EXPECT_TRUE(nameHasUnstorableByte("a\x1a"));
  EXPECT_FALSE(nameHasUnstorableByte("a\tb c"));
  // digits + tab + name + CR must stay within 511 characters.
  EXPECT_TRUE(entryLineFits(5, std::string(508, 'n')));
  // 1 digit, a tab, 509 characters and CR make 512, one too many; 508 make exactly 511. With 10
  // digits the longest name is 499, as 10 + 1 + 499 + 1 is 511.
  EXPECT_FALSE(entryLineFits(5, std::string(509, 'n')));
  EXPECT_TRUE(entryLineFits(1234567890, std::string(499, 'n')));
  EXPECT_FALSE(entryLineFits(1234567890, std::string(500, 'n')));
}

TEST(ArchiveHeader, WrittenLines) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(writeFirstLine(f, '5'));
  ASSERT_TRUE(writeEntryLine(f, 1200, "a.txt"));
  ASSERT_TRUE(writeEntryLine(f, 0, "b c"));
  ASSERT_TRUE(writeTerminator(f));
  // A stream open for update needs repositioning between writing and reading, and this also
  // returns to the first byte.
  std::rewind(f);
  std::string s;
  int c;
  while ((c = std::getc(f)) != EOF) s.push_back(char(c));
  std::fclose(f);
  // Byte 26 stands alone at the end, with no line ending after it.
  EXPECT_EQ(s, "vokra -5\r\n1200\ta.txt\r\n0\tb c\r\n\x1a");
}

TEST(FileOrder, TextFirstThenExecutablesThenTheRestStableWithinAKey) {
  // a.txt and d.txt are text (type 3) with equal option words; b.exe (type 1)
  // keeps the option word a.txt's analysis left; c.dat is type 0.
  const int32_t word = 0x2000 + 77;
  std::vector<KeyedName> list;
  list.push_back({"a.txt", fileOrderKey(3, word)});
  list.push_back({"b.exe", fileOrderKey(1, word)});
  list.push_back({"c.dat", fileOrderKey(0, 5)});
  list.push_back({"d.txt", fileOrderKey(3, word)});
  list.push_back({"e.txt", fileOrderKey(3, word + 1)});  // larger word first
  list.push_back({"f.bin", fileOrderKey(2, 9)});
  // Larger keys come first. With word 8269, e.txt has 3 * 131072 + 8270 = 401486, a.txt and d.txt
  // 401485, f.bin 262153, b.exe 139341 and c.dat 5. The equal pair must keep its insertion order.
  sortInFileOrder(list);
  std::vector<std::string> names;
  for (const KeyedName& k : list) names.push_back(k.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"e.txt", "a.txt", "d.txt", "f.bin", "b.exe", "c.dat"}));
  // The largest option word, 131071, gives 524287, one below 4 * 131072, so a word never carries
  // into the type part of the key.
  EXPECT_EQ(fileOrderKey(3, 131071), 3 * 131072 + 131071);
}

}  // namespace
}  // namespace vokra
