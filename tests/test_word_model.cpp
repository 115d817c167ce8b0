// Word model: case folding, the word history, the letter hash, the line column
// and the byte above, and the 14 contexts.
#include <gtest/gtest.h>

#include "models/WordPredictor.h"
#include "tests/helpers/ModelDriver.h"

using namespace vokra;
using namespace vokra::test;

namespace {

using Driver = ModelDriver<WordPredictor>;

uint32_t wordOf(const std::string& s) {
  Driver d(1);
  d.bytes(s);
  return d.model().wordHash(0);
}

TEST(WordModel, LettersFoldToLowerCaseAndHighBytesArePartOfWords) {
  EXPECT_EQ(wordOf("ab"), 97u * 1052u + 98u);
  EXPECT_EQ(wordOf("AB"), wordOf("ab"));
  EXPECT_EQ(wordOf("Hello"), wordOf("hELLo"));
  EXPECT_EQ(wordOf("\xC3\xA9t\xC3\xA9"),
            ((0xC3u * 1052u + 0xA9u) * 1052u + 't') * 1052u * 1052u + 0xC3u * 1052u + 0xA9u);
  // '@' and '[' border the capitals and are not letters.
  EXPECT_EQ(wordOf("a@"), 0u);
  EXPECT_EQ(wordOf("a["), 0u);

  Driver d(1);
  d.bytes(std::string("Ab"));
  EXPECT_EQ(d.model().letterHash(), 97u * 15952u + 98u);
}

TEST(WordModel, FirstNonLetterShiftsTheWordHistory) {
  const uint32_t ab = wordOf("ab"), cd = wordOf("cd"), ef = wordOf("ef"), gh = wordOf("gh");
  Driver d(1);
  d.bytes(std::string("ab "));
  EXPECT_EQ(d.model().wordHash(0), 0u);
  EXPECT_EQ(d.model().wordHash(1), ab * 3u);
  d.bytes(std::string("cd, "));
  EXPECT_EQ(d.model().wordHash(1), cd * 3u);
  EXPECT_EQ(d.model().wordHash(2), ab * 15u);
  d.bytes(std::string("ef."));
  d.bytes(std::string("gh-"));
  EXPECT_EQ(d.model().wordHash(1), gh * 3u);
  EXPECT_EQ(d.model().wordHash(2), ef * 15u);
  EXPECT_EQ(d.model().wordHash(3), cd * 105u);
  EXPECT_EQ(d.model().wordHash(4), ab * 1155u);
  d.bytes(std::string("ij "));
  EXPECT_EQ(d.model().wordHash(4), cd * 1155u);  // the oldest word drops out
}

TEST(WordModel, RunOfNonLettersShiftsOnlyOnceAndLeavesTheLetterHash) {
  const uint32_t ab = wordOf("ab");
  Driver d(1);
  d.bytes(std::string("ab"));
  const uint32_t t = d.model().letterHash();
  d.bytes(std::string("  ,;12 \t!9 "));
  EXPECT_EQ(d.model().wordHash(0), 0u);
  EXPECT_EQ(d.model().wordHash(1), ab * 3u);
  EXPECT_EQ(d.model().wordHash(2), 0u);
  EXPECT_EQ(d.model().letterHash(), t);
  // The letter hash runs on across words.
  d.bytes(std::string("c"));
  EXPECT_EQ(d.model().letterHash(), t * 15952u + 'c');
  EXPECT_EQ(d.model().wordHash(0), uint32_t('c'));
}

TEST(WordModel, ColumnAndTheByteAbove) {
  Driver d(1);
  // Before the first newline N1 = -2 and N2 = -3: col = pos + 2, above = H[col - 3].
  d.bytes(std::string("ab"));
  EXPECT_EQ(d.model().context(13), 4u);
  EXPECT_EQ(d.model().context(10), 'b' + 256u * 4u);

  d.bytes(std::string("c\ndefg\nhi"));  // newlines at positions 3 and 8
  EXPECT_EQ(d.model().lastNewline(), 8);
  EXPECT_EQ(d.model().newlineBefore(), 3);
  // Next byte: column 2 of the third line; above it 'f' in the second.
  const uint32_t col = 3, above = 'f', last = 'i';
  EXPECT_EQ(d.model().context(10), above + 256u * col);
  EXPECT_EQ(d.model().context(11), 256u * col + last);
  EXPECT_EQ(d.model().context(12), 256u * last + above);
  EXPECT_EQ(d.model().context(13), col);

  // The first byte of a line has column 1.
  d.bytes(std::string("\n"));
  EXPECT_EQ(d.model().context(13), 1u);
  EXPECT_EQ(d.model().context(10), 'h' + 256u);
}

TEST(WordModel, ColumnStopsAt255) {
  Driver d(1);
  d.byte('\n');  // newline at position 0
  std::string line(300, 'x');
  for (int i = 0; i < 260; ++i) line[size_t(i)] = char('A' + i % 26);
  for (size_t i = 0; i < line.size(); ++i) {
    d.byte(uint8_t(line[i]));
    const uint32_t pos = uint32_t(d.context().state.bytePosition);
    const uint32_t col = pos < 255 ? pos : 255;
    ASSERT_EQ(d.model().context(13), col) << pos;
    // Above reads H[N2 + col] with N2 = -2.
    ASSERT_EQ(d.model().context(12) & 0xFF, d.context().history.at(col - 2u)) << pos;
  }
  EXPECT_EQ(d.model().context(13), 255u);
  EXPECT_EQ(d.model().context(11), 256u * 255u + 'x');
}

TEST(WordModel, FourteenContextsAndTheirInputs) {
  Driver d(1);
  d.bytes(std::string("ab cd ef gh"));
  const WordPredictor& m = d.model();
  const uint32_t w0 = m.wordHash(0), w1 = m.wordHash(1), w2 = m.wordHash(2), w3 = m.wordHash(3),
                 w4 = m.wordHash(4);
  ASSERT_EQ(w0, wordOf("gh"));
  ASSERT_EQ(w3, wordOf("ab") * 105u);
  ASSERT_EQ(w4, 0u);
  const uint32_t h = w0 * 271u + 'h';
  const uint32_t t = m.letterHash();
  const uint32_t expected[12] = {h,           w0,     w1 + h, w0 + 17u * w1, w2 + h,
                                 w2 + w1 + h, w3 + h, w4 + h, t & 0xFFFFu,   t & 0xFFFFFu};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.context(i), expected[i]) << "slot " << i;
  EXPECT_EQ(d.inputCount(), 84);
  d.bit(0);
  EXPECT_EQ(d.inputCount(), 84);
}

}  // namespace
