// The binary arithmetic coder with a stub predictor that returns fixed
// probabilities: exact stream bytes for hand-computed cases, the extreme
// probabilities, a collapsed interval, and how many bytes the decoder reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "coder/ArithmeticCoder.h"
#include "coder/BitModel.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "tests/helpers/StreamCoding.h"

namespace vokra {
namespace {

using Bytes = std::vector<uint8_t>;

// The stub predictor: the probability for the next bit comes from a script
// (cycled), or stays constant; every bit it is told is recorded.
class ScriptedModel : public BitModel {
 public:
  explicit ScriptedModel(std::vector<int32_t> probabilities) : script_(std::move(probabilities)) {}

  int32_t update(int32_t bit) override {
    seenBits.push_back(bit);
    int32_t p = script_[pos_ % script_.size()];
    ++pos_;
    return p;
  }

  std::vector<int> seenBits;

 private:
  std::vector<int32_t> script_;
  size_t pos_ = 0;
};

// The model for a coder whose first probability is probabilities[0]: the script
// is the rest (or that first probability again when there is no rest).
ScriptedModel scriptAfterFirst(const std::vector<int32_t>& probabilities) {
  std::vector<int32_t> rest(probabilities.begin() + 1, probabilities.end());
  if (rest.empty()) rest.push_back(probabilities[0]);
  return ScriptedModel(std::move(rest));
}

// Codes bits under probabilities[0] for the first bit, then the script.
Bytes encodeBits(const std::vector<int>& bits, const std::vector<int32_t>& probabilities) {
  ScriptedModel model = scriptAfterFirst(probabilities);
  MemorySink stream;
  ArithmeticCoder coder(stream, model);
  coder.probability = probabilities[0];
  for (int b : bits) EXPECT_EQ(coder.codeBit(b), b);
  coder.flush();
  return stream.take();
}

std::vector<int> decodeBits(const Bytes& stream, size_t n,
                            const std::vector<int32_t>& probabilities, int64_t* pastEnd = nullptr) {
  ScriptedModel model = scriptAfterFirst(probabilities);
  MemorySource source(stream);
  ArithmeticCoder coder(source, model);
  coder.probability = probabilities[0];
  std::vector<int> bits;
  for (size_t i = 0; i < n; ++i) bits.push_back(coder.codeBit(0));
  if (pastEnd) *pastEnd = coder.bytesPastEnd();
  return bits;
}

// Worked by hand from the split rule mid = low + (r >> 12) * q + (((r & 4095) * q) >> 12).
TEST(ArithmeticCoder, ExactStreamsOfSingleBitsAtTheExtremes) {
  struct Case {
    int32_t probability;
    int bit;
    Bytes stream;
  } cases[] = {
      // q = 1: mid = 0x000FFFFF; bit 1 keeps [0, 0x000FFFFF], whose top byte 00 is
      // settled at once; flush writes the top byte of low (0).
      {0, 1, {0x00, 0x00}},
      // q = 4095: mid = 0xFFEFFFFF; bit 0 keeps [0xFFF00000, 0xFFFFFFFF]: FF is
      // emitted, low becomes 0xF0000000 and the flush writes F0.
      {4095, 0, {0xFF, 0xF0}},
      // q = 2048: exact halves, 1 takes the lower half; nothing settles yet.
      {2048, 1, {0x00}},
      {2048, 0, {0x80}},
      // 2047 is raised to 2048 and splits the same way.
      {2047, 1, {0x00}},
      {2047, 0, {0x80}},
  };
  for (const Case& c : cases) {
    Bytes s = encodeBits({c.bit}, {c.probability});
    EXPECT_EQ(s, c.stream) << "p=" << c.probability << " bit=" << c.bit;
    EXPECT_EQ(decodeBits(s, 1, {c.probability}), std::vector<int>{c.bit});
  }
}

TEST(ArithmeticCoder, ConstantHalfProbabilityStoresComplementedBytesAndOneFlushByte) {
  // With 2048 every split halves the interval exactly and a 1 takes the lower
  // half, so each coded byte c settles as the byte 255 - c; the flush adds 0.
  Bytes data;
  for (int i = 0; i < 300; ++i) data.push_back(uint8_t(i * 37 + (i >> 3)));
  ScriptedModel model({2048});
  MemorySink sink;
  ArithmeticCoder coder(sink, model);
  for (uint8_t c : data) EXPECT_EQ(coder.codeByte(c), c);
  coder.flush();
  Bytes stream = sink.take();
  ASSERT_EQ(stream.size(), data.size() + 1);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(stream[i], 255 - data[i]) << i;
  EXPECT_EQ(stream.back(), 0);

  ScriptedModel decoderModel({2048});
  MemorySource source(stream);
  ArithmeticCoder decoder(source, decoderModel);
  for (uint8_t c : data) EXPECT_EQ(decoder.codeByte(0), c);
  EXPECT_EQ(decoder.bytesPastEnd(), ArithmeticCoder::kCompleteStreamOverread);
}

TEST(ArithmeticCoder, CodeByteSendsTheMostSignificantBitFirst) {
  ScriptedModel model({2048});
  DiscardSink sink;
  ArithmeticCoder coder(sink, model);
  coder.codeByte(0xA6);
  EXPECT_EQ(model.seenBits, (std::vector<int>{1, 0, 1, 0, 0, 1, 1, 0}));
}

TEST(ArithmeticCoder, ExtremeProbabilitiesAgainstTheBitRoundTrip) {
  // Every bit coded against a probability that calls it nearly impossible.
  std::mt19937 rng(7);
  std::vector<int> bits;
  std::vector<int32_t> probs;
  for (int i = 0; i < 2000; ++i) {
    int b = int(rng() & 1);
    bits.push_back(b);
    probs.push_back(b ? 0 : 4095);
  }
  // probs[i] is the probability for bit i: the first is set before coding, the
  // rest are returned by the stub after bit i - 1.
  Bytes s = encodeBits(bits, probs);
  int64_t pastEnd = 0;
  EXPECT_EQ(decodeBits(s, bits.size(), probs, &pastEnd), bits);
  EXPECT_EQ(pastEnd, ArithmeticCoder::kCompleteStreamOverread);
  // About 12 bits per wrongly predicted bit.
  EXPECT_GT(s.size(), bits.size() * 11 / 8);
}

TEST(ArithmeticCoder, CollapsedIntervalRenormalisesAndCodingContinues) {
  // Steer the interval so that it narrows while it straddles a byte boundary
  // (no byte settles), until it is under 4096 wide; then a 1 at probability 0
  // leaves low == high, and normalisation must shift all four bytes out.
  // (At 2048 the halves are exact and always end on a byte boundary, so the
  // steering uses 1500.)
  std::vector<int> bits;
  std::vector<int32_t> probs;
  MemorySink sink;
  ScriptedModel model({1500});
  ArithmeticCoder coder(sink, model);
  bool collapsed = false;
  for (int step = 0; step < 100000 && !collapsed; ++step) {
    uint32_t low = coder.low(), high = coder.high();
    uint32_t r = high - low;
    if (r < 4096) {
      coder.probability = 0;
      probs.push_back(0);
      bits.push_back(1);
      coder.codeBit(1);
      EXPECT_EQ(coder.low(), 0u);
      EXPECT_EQ(coder.high(), 0xFFFFFFFFu);
      collapsed = true;
      break;
    }
    uint32_t boundary = (low & 0xFF000000u) + 0x01000000u;  // first value with a new top byte
    uint32_t q = 1500 + 1;
    uint32_t mid = low + (r >> 12) * q + (((r & 4095) * q) >> 12);
    int b = mid >= boundary ? 1 : 0;  // keep boundary - 1 and boundary together
    coder.probability = 1500;
    probs.push_back(1500);
    bits.push_back(b);
    coder.codeBit(b);
  }
  ASSERT_TRUE(collapsed);
  for (int i = 0; i < 200; ++i) {
    int b = (i * 5 / 3) & 1;
    coder.probability = 1500;
    probs.push_back(1500);
    bits.push_back(b);
    coder.codeBit(b);
  }
  coder.flush();
  Bytes s = sink.take();
  EXPECT_EQ(decodeBits(s, bits.size(), probs), bits);
}

TEST(ArithmeticCoder, DecoderReadsFourBytesAtStartAndNothingBeyondTheFlushByte) {
  std::mt19937 rng(11);
  std::vector<int> bits;
  std::vector<int32_t> probs;
  for (int i = 0; i < 5000; ++i) {
    int32_t p = int32_t(rng() % 4096);
    probs.push_back(p);
    bits.push_back(int(rng() % 4096) < p ? 1 : 0);
  }
  Bytes s = encodeBits(bits, probs);

  MemorySource source(s);
  ScriptedModel model({2048});
  ArithmeticCoder decoder(source, model);
  EXPECT_EQ(source.position(), 4u);

  // A complete stream needs exactly 3 bytes past its end, which read as 255.
  int64_t pastEnd = -1;
  EXPECT_EQ(decodeBits(s, bits.size(), probs, &pastEnd), bits);
  EXPECT_EQ(pastEnd, ArithmeticCoder::kCompleteStreamOverread);
}

struct EndCheck {
  bool complete;
  int64_t pastEnd;
};

// Decodes every bit and reports how the stream ended.
// With a stream length, the bytes behind it are not the stream's.
EndCheck decodeToEnd(const Bytes& stream, const std::vector<int32_t>& probs, size_t n,
                     int64_t streamLength = INT64_MAX) {
  ScriptedModel model = scriptAfterFirst(probs);
  MemorySource source(stream);
  ArithmeticCoder decoder(source, model, streamLength);
  decoder.probability = probs[0];
  for (size_t i = 0; i < n; ++i) decoder.codeBit(0);
  return EndCheck{decoder.decodedStreamIsComplete(), decoder.bytesPastEnd()};
}

TEST(ArithmeticCoder, CompleteStreamIsToldFromCutOrExtendedOnes) {
  // A cut of a few bytes can leave a shorter stream that is itself a complete
  // coding of other bits, so only cuts that remove real data are asserted:
  // decoding the missing part from 255s then needs more than 3 bytes past the end.
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    std::vector<int> bits;
    std::vector<int32_t> probs;
    size_t n = 4000 + rng() % 8000;
    for (size_t i = 0; i < n; ++i) {
      int32_t p = int32_t(rng() % 4096);
      probs.push_back(p);
      bits.push_back(int(rng() % 4096) < p ? 1 : 0);
    }
    Bytes s = encodeBits(bits, probs);
    EndCheck whole = decodeToEnd(s, probs, n);
    EXPECT_TRUE(whole.complete) << round;
    EXPECT_EQ(whole.pastEnd, ArithmeticCoder::kCompleteStreamOverread) << round;
    for (size_t cut : {size_t(32), s.size() / 2, s.size() - 1}) {
      Bytes shorter(s.begin(), s.end() - long(cut));
      EndCheck c = decodeToEnd(shorter, probs, n);
      EXPECT_FALSE(c.complete) << round << " cut " << cut;
      EXPECT_GT(c.pastEnd, ArithmeticCoder::kCompleteStreamOverread) << round << " cut " << cut;
    }
    // Bytes behind the flush byte take the place of the 255s it relies on,
    // unless the stream's length leaves them out (a trailer behind it).
    Bytes longer = s;
    longer.insert(longer.end(), {0, 0xFF, 0xFF, 0xFF, 7});
    EXPECT_FALSE(decodeToEnd(longer, probs, n).complete) << round;
    EndCheck bounded = decodeToEnd(longer, probs, n, int64_t(s.size()));
    EXPECT_TRUE(bounded.complete) << round;
    EXPECT_EQ(bounded.pastEnd, ArithmeticCoder::kCompleteStreamOverread) << round;
    EXPECT_GT(decodeToEnd(longer, probs, n, int64_t(s.size()) - 32).pastEnd,
              ArithmeticCoder::kCompleteStreamOverread)
        << round;
  }
}

// A stream that cannot be written or read stops the coder with the stream's
// failure, naming it as its maker did.
TEST(ArithmeticCoder, AFailingStreamThrowsItsFailure) {
  ScriptedModel model({2048});
  CallbackSink full(
      [](const uint8_t*, size_t) {
        errno = ENOSPC;
        return false;
      },
      "a.vk", 16);
  ArithmeticCoder coder(full, model);
  try {
    for (int i = 0; i < 64; ++i) coder.codeByte(i);
    FAIL() << "a full sink was written without a failure";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.message.find("a.vk: "), std::string::npos) << failure.message;
  }
  CallbackSource broken(
      [](uint8_t*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
      },
      "b.vk");
  EXPECT_THROW(ArithmeticCoder(broken, model), Failure);
}

TEST(ArithmeticCoder, NoBitsGiveTheSingleFlushByteZero) {
  Bytes s = encodeBits({}, {2048});
  EXPECT_EQ(s, Bytes{0});
}

}  // namespace
}  // namespace vokra
