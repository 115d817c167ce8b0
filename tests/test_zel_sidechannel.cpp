// The line-break side channel: the context of a choice, the count updates, and
// the range coder with its carry into postponed 0xFF bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/helpers/StreamCoding.h"
#include "transforms/text/EolModel.h"
#include "transforms/text/RangeCoder.h"

using namespace vokra;

// Checks which character pairs allow a line-break choice and which context index they get, then
// runs choices through RangeCoder and back. Encoder and decoder must start from equally reset
// EolModel counts and make the same calls in the same order, since each choice is coded with the
// counts left by the earlier ones. ReferenceCoder recomputes the expected bytes independently for
// comparison. Further tests cover the style choice, empty output, halving of the counts and a side
// channel that ends too early.
TEST(EolModel, Contexts) {
  struct Case {
    int prev, next, distance;
    bool applies;
    int32_t index;
  } cases[] = {
      {'a', 'b', 0, true, 87},    {'z', 'a', 4, true, 147},    {',', 'z', 100, true, 1432},
      {'.', 'a', 80, true, 1437}, {'\'', 'q', 79, true, 1357}, {'b', 'y', 7, true, 167},
      {'A', 'b', 0, false, 0},    {'a', 'B', 0, false, 0},     {'a', ' ', 0, false, 0},
      {';', 'a', 0, false, 0},    {-1, 'a', 0, false, 0},      {'a', -1, 0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EolModel::applies(c.prev, c.next), c.applies) << c.prev << " " << c.next;
    // The index is asked for only where a choice applies; the 0 in the other rows is a filler.
    if (c.applies) {
      EXPECT_EQ(EolModel::index(c.prev, c.next, c.distance), c.index) << c.prev << " " << c.next;
    }
  }
}

namespace {

// A straightforward coder for comparison: the whole output as a byte vector,
// a carry added into it at once.
struct ReferenceCoder {
  uint64_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  // Starts with a 0 byte, so that a carry running back through 0xFF bytes finds a byte to stop at.
  std::vector<uint8_t> out{0};
  int carriesThroughFF = 0;
  void shift() {
    // Bits above the low 32 are a carry into bytes already written: 12 FF FF becomes 13 00 00.
    if (low >> 32) {
      size_t i = out.size();
      int ffs = 0;
      while (i > 0 && out[i - 1] == 0xFF) {
        out[--i] = 0;
        ++ffs;
      }
      ++out[i - 1];
      if (ffs > 0) ++carriesThroughFF;
      low &= 0xFFFFFFFFu;
    }
    // Moves the top byte out: a low of 0x12345678 appends 0x12 and becomes 0x34567800.
    out.push_back(uint8_t(low >> 24));
    low = (low << 8) & 0xFFFFFFFFu;
  }
  // Keeps range at 2^24 or more. With count sums up to 0x7FFF, the division in choice() then gives
  // at least 512, so neither symbol gets an empty interval.
  void normalise() {
    while (range < (1u << 24)) {
      shift();
      range <<= 8;
    }
  }
  // Splits range in proportion to the counts: a space takes the lower part, r * s wide, and a
  // break the r * b above it. The remainder of the division is left unused.
  void choice(uint32_t s, uint32_t b, bool isBreak) {
    uint32_t r = range / (s + b);
    if (isBreak) {
      low += uint64_t(r) * s;
      range = r * b;
    } else {
      range = r * s;
    }
    normalise();
  }
};

// Xorshift generator: a state of 0 would stay 0, so x must start nonzero.
uint32_t nextRandom(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

TEST(RangeCoder, MatchesReferenceAndCarriesThroughPostponedBytes) {
  int carries = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    uint32_t x = seed * 2654435761u;
    // model is updated by the encoder, reference by the loop below; equal bytes thus also show
    // that both update the counts alike.
    EolModel model, reference;
    model.reset();
    reference.reset();
    RangeCoder rc;
    rc.resetEncoder();
    ReferenceCoder ref;
    std::vector<std::pair<int32_t, bool>> choices;
    const int n = 50 + int(seed % 400);
    for (int i = 0; i < n; ++i) {
      int32_t index = int32_t(85 + nextRandom(x) % 8);
      // Mostly one symbol per context, so long runs of 0xFF bytes build up.
      bool isBreak = (nextRandom(x) % 100) < (index % 2 ? 97u : 3u);
      choices.push_back({index, isBreak});
      // Coded with the counts from before this choice; raising them first would give counts that
      // the decoder cannot know yet.
      ref.choice(reference.spaceCount[index], reference.breakCount[index], isBreak);
      (isBreak ? reference.breakCount : reference.spaceCount)[index] += 4;
      if (reference.spaceCount[index] + reference.breakCount[index] > 0x7FFF) {
        // Halving rounds up, so a count of 1 stays 1 and its symbol can still be coded.
        reference.spaceCount[index] = (reference.spaceCount[index] + 1) / 2;
        reference.breakCount[index] = (reference.breakCount[index] + 1) / 2;
      }
      rc.encodeChoice(model, index, isBreak);
    }
    // Four shifts empty the 32 bits of low; the fifth therefore appends a 0.
    for (int i = 0; i < 5; ++i) ref.shift();
    std::vector<uint8_t> side = rc.finish();
    // The encoder holds back the last byte of the reference (always 0 after the flush).
    ASSERT_EQ(ref.out.back(), 0);
    ref.out.pop_back();
    ASSERT_EQ(side, ref.out) << seed;
    carries += ref.carriesThroughFF;

    EolModel decoding;
    decoding.reset();
    RangeCoder dec;
    test::TextRecorder console;
    dec.start(side.data(), int32_t(side.size()), console);
    for (auto [index, isBreak] : choices)
      ASSERT_EQ(dec.decodeChoice(decoding, index), isBreak) << seed;
    // Reading back every choice must not need a byte beyond the end of side.
    EXPECT_FALSE(dec.exhausted());
    EXPECT_EQ(console.texts, "");
  }
  // Guards the test itself: without such a carry, the comparison would not have exercised the hard
  // case.
  EXPECT_GT(carries, 0) << "no carry ran through postponed 0xFF bytes";
}

TEST(RangeCoder, StyleChoice) {
  for (bool isLf : {false, true}) {
    EolModel model;
    model.reset();
    RangeCoder rc;
    rc.resetEncoder();
    rc.encodeChoice(model, 90, true);
    rc.encodeStyle(isLf);
    rc.encodeChoice(model, 90, false);
    std::vector<uint8_t> side = rc.finish();
    // The style choice is counted along with the two break choices.
    EXPECT_EQ(rc.choices(), 3);
    // The encoder changed the counts, so they go back to the start for the decoder.
    model.reset();
    RangeCoder dec;
    SilentReporter quiet;
    dec.start(side.data(), int32_t(side.size()), quiet);
    EXPECT_TRUE(dec.decodeChoice(model, 90));
    EXPECT_EQ(dec.decodeStyle(), isLf);
    EXPECT_FALSE(dec.decodeChoice(model, 90));
  }
}

TEST(RangeCoder, NoChoiceNoBytes) {
  RangeCoder rc;
  rc.resetEncoder();
  EXPECT_TRUE(rc.finish().empty());
}

TEST(RangeCoder, CountsAreHalvedAboveTheBound) {
  EolModel model;
  model.reset();
  RangeCoder rc;
  rc.resetEncoder();
  uint32_t largest = 0;
  for (int i = 0; i < 20000; ++i) {
    rc.encodeChoice(model, 100, true);
    ASSERT_LE(model.spaceCount[100] + model.breakCount[100], 0x7FFFu);
    largest = std::max(largest, model.breakCount[100]);
  }
  EXPECT_EQ(model.spaceCount[100], 1u);  // (1 + 1) / 2 at every halving
  // Counts start at 1 and grow by 4, so the break count peaks at 1 + 4 * 8191 = 32765, or 0x7FFD,
  // before the first halving.
  EXPECT_GT(largest, 0x7FF0u);
  // The 8192nd break makes the counts 32769 and 1, a sum above 0x7FFF, so they
  // become (32769 + 1) / 2 and (1 + 1) / 2.
  EolModel m;
  m.reset();
  for (int i = 0; i < 8192; ++i) rc.encodeChoice(m, 5, true);
  EXPECT_EQ(m.breakCount[5], 16385u);
  EXPECT_EQ(m.spaceCount[5], 1u);
}

TEST(RangeCoder, TruncatedSideChannel) {
  EolModel model;
  model.reset();
  RangeCoder rc;
  rc.resetEncoder();
  uint32_t x = 7;
  std::vector<bool> choices;
  for (int i = 0; i < 300; ++i) {
    bool b = nextRandom(x) % 3 == 0;
    choices.push_back(b);
    rc.encodeChoice(model, 200, b);
  }
  std::vector<uint8_t> side = rc.finish();
  ASSERT_GT(side.size(), 6u);
  model.reset();
  RangeCoder dec;
  test::TextRecorder console;
  // The last byte is withheld, so the decoder has to run past the end.
  dec.start(side.data(), int32_t(side.size() - 1), console);
  int firstExhausted = -1;
  for (size_t i = 0; i < choices.size(); ++i) {
    // The result is ignored: choices decoded from missing bytes need not match.
    dec.decodeChoice(model, 200);
    if (dec.exhausted() && firstExhausted < 0) firstExhausted = int(i);
  }
  // Told once, however many reads run past the end.
  EXPECT_EQ(console.texts, "File is corrupted! (RangeCoder)\n");
  EXPECT_GE(firstExhausted, 0);
}
