// The x86 call-address transform: exact encoded bytes for the cases that decide
// what is transformed, the decoder's byte accounting, round trips, and the
// decoder's behaviour on hostile header values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "archive/stream/Session.h"
#include "coder/ArithmeticCoder.h"
#include "platform/Outcome.h"
#include "primitives/Primitives.h"
#include "tests/helpers/StreamCoding.h"
#include "transforms/x86/X86Filter.h"

namespace vokra {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes the first `length` bytes of data (all of it when negative).
Bytes encodeX86(const Bytes& data, int32_t length = -1) {
  MemorySource in(data);
  MemorySink out;
  X86Filter filter(FilterSetup{nullptr, nullptr, "x.exe"});
  filter.encode(in, length < 0 ? int32_t(data.size()) : length, out);
  return out.take();
}

struct Decoded {
  Bytes bytes;
  int32_t consumed;
};

// Calls decode n times on an encoded stream read as in verification.
Decoded decodeX86(const Bytes& encoded, size_t n) {
  MemorySource source(encoded);
  X86Filter filter(FilterSetup{nullptr, nullptr, "x.exe", -1, &source});
  Decoded d{{}, 0};
  for (size_t i = 0; i < n; ++i) {
    int c = filter.decode();
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 255);
    d.bytes.push_back(uint8_t(c));
  }
  d.consumed = filter.bytesConsumed();
  return d;
}

Bytes header(uint32_t n, uint32_t t) {
  return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n),
          uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kJfif = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};

// A file of `size` NOP bytes with `pattern` written at `at`, and a JFIF
// signature whose last byte is at `jfifEnd` (if not negative).
struct Case {
  const char* name;
  size_t size;
  size_t at;
  Bytes pattern;
  Bytes expected;  // the pattern's bytes in the encoded data
  int64_t jfifEnd;
  uint32_t transformLength;
};

Bytes makeFile(const Case& c) {
  Bytes data(c.size, 0x90);
  for (size_t i = 0; i < c.pattern.size(); ++i) data[c.at + i] = c.pattern[i];
  if (c.jfifEnd >= 0)
    for (size_t i = 0; i < 8; ++i) data[size_t(c.jfifEnd) - 7 + i] = kJfif[i];
  return data;
}

TEST(X86FilterEncode, ExactBytesOfTheDecidingCases) {
  // clang-format off
  const Case cases[] = {
      {"displacement 16 after position 105", 200, 100, {0xE8, 0x10, 0, 0, 0}, {0xE8, 0x79, 0, 0, 0}, -1, 200},
      {"E9 is handled like E8", 200, 100, {0xE9, 0x10, 0, 0, 0}, {0xE9, 0x79, 0, 0, 0}, -1, 200},
      {"negative displacement at 0", 200, 0, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, {0xE8, 0xF5, 0xFF, 0xFF, 0xFF}, -1, 200},
      {"top byte 01 left alone", 200, 100, {0xE8, 0, 0, 0, 0x01}, {0xE8, 0, 0, 0, 0x01}, -1, 200},
      {"top byte FE left alone", 200, 100, {0xE8, 0, 0, 0, 0xFE}, {0xE8, 0, 0, 0, 0xFE}, -1, 200},
      {"other opcode left alone", 200, 100, {0xEA, 0x10, 0, 0, 0}, {0xEA, 0x10, 0, 0, 0}, -1, 200},
      // 25-bit wrap: 0x00FFFFF0 + 105 crosses bit 24 and becomes negative.
      {"sum wraps to a negative 25-bit value", 200, 100, {0xE8, 0xF0, 0xFF, 0xFF, 0x00},
       {0xE8, 0x59, 0x00, 0x00, 0xFF}, -1, 200},
      {"last qualifying opcode of block 0", 70000, 65531, {0xE8, 0, 0, 0, 0}, {0xE8, 0x00, 0x00, 0x01, 0x00}, -1, 70000},
      {"opcode at 65532", 70000, 65532, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}, -1, 70000},
      {"opcode at 65533", 70000, 65533, {0xE8, 0, 0, 0}, {0xE8, 0, 0, 0}, -1, 70000},
      {"opcode at 65534", 70000, 65534, {0xE8, 0, 0}, {0xE8, 0, 0}, -1, 70000},
      {"opcode at 65535", 70000, 65535, {0xE8, 0}, {0xE8, 0}, -1, 70000},
      {"first opcode of block 1", 70000, 65536, {0xE8, 0, 0, 0, 0}, {0xE8, 0x05, 0x00, 0x01, 0x00}, -1, 70000},
      {"opcode at 131068 (65532 of block 1)", 140000, 131068, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}, -1, 140000},
      {"instruction ending at t is not transformed", 1100, 987, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}, 1000, 992},
      {"instruction ending before t is transformed", 1100, 986, {0xE8, 0, 0, 0, 0}, {0xE8, 0xDF, 0x03, 0, 0}, 1000, 992},
      {"nothing after the signature is transformed", 1100, 1050, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}, 1000, 992},
      // Backwards scan over overlapping candidates.
      {"five E8 in a row", 16, 0, {0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0, 0, 0, 0},
       {0xE8, 0xE8, 0xE8, 0xEF, 0xF0, 0x09, 0x00, 0x00, 0x00}, -1, 16},
      {"the last instruction of a file ending at n is not transformed", 105, 100, {0xE8, 0, 0, 0, 0},
       {0xE8, 0, 0, 0, 0}, -1, 105},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = makeFile(c);
    Bytes encoded = encodeX86(data);
    ASSERT_EQ(encoded.size(), data.size() + 8);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8),
              header(uint32_t(c.size), c.transformLength));
    Bytes expectedData = data;
    for (size_t i = 0; i < c.expected.size(); ++i) expectedData[c.at + i] = c.expected[i];
    EXPECT_EQ(Bytes(encoded.begin() + 8, encoded.end()), expectedData);
    Decoded back = decodeX86(encoded, data.size());
    EXPECT_EQ(back.bytes, data);
    EXPECT_EQ(back.consumed, int32_t(data.size() + 8));
  }
}

TEST(X86FilterEncode, SmallFilesAreCopiedBehindTheHeader) {
  const Bytes files[] = {
      {}, {0xE8}, {0xE8, 0x00}, {0xE9, 0x00, 0x00, 0x00}, {0x00, 0xE8, 0xFF, 0xFF}};
  for (const Bytes& data : files) {
    Bytes encoded = encodeX86(data);
    EXPECT_EQ(encoded, concat(header(uint32_t(data.size()), uint32_t(data.size())), data));
    Decoded back = decodeX86(encoded, data.size());
    EXPECT_EQ(back.bytes, data);
    EXPECT_EQ(back.consumed, data.empty() ? 0 : int32_t(data.size() + 8));
  }
  // Five bytes are enough for one instruction, but it ends at n = t.
  Bytes five = {0xE8, 0, 0, 0, 0};
  EXPECT_EQ(encodeX86(five), concat(header(5, 5), five));
}

TEST(X86FilterEncode, TransformLengthFromTheFirstSignatureOnly) {
  struct {
    const char* name;
    size_t size;
    std::vector<int64_t> signatureEnds;
    uint32_t t;
  } cases[] = {
      {"at index 1000", 1100, {1000}, 992},
      {"first of two", 3000, {1000, 2000}, 992},
      {"at the very start", 20, {7}, uint32_t(-1)},  // t = -1: nothing is transformed
      {"ending in the last byte", 100, {99}, 91},
      {"cut off by the end of the file", 100, {}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.size, 0x90);
    for (int64_t end : c.signatureEnds)
      for (size_t i = 0; i < 8; ++i) data[size_t(end) - 7 + i] = kJfif[i];
    if (c.signatureEnds.empty())
      for (size_t i = 0; i < 7; ++i) data[c.size - 7 + i] = kJfif[i];
    // Candidates everywhere, so the decoder's use of t is exercised too.
    for (size_t i = 0; i + 5 <= c.size; i += 9) {
      if (data[i] == 0x90 && data[i + 4] == 0x90) {
        data[i] = 0xE8;
        data[i + 4] = 0x00;
      }
    }
    Bytes encoded = encodeX86(data);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8), header(uint32_t(c.size), c.t));
    EXPECT_EQ(decodeX86(encoded, data.size()).bytes, data);
  }
}

Bytes randomCode(size_t n, uint32_t seed) {
  // Dense in opcodes and sign bytes, so that overlapping candidates are common.
  std::mt19937 rng(seed);
  const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x00, 0xFF, 0x12, 0x90};
  Bytes data(n);
  for (auto& b : data) b = (rng() & 3) ? alphabet[rng() % 8] : uint8_t(rng());
  return data;
}

TEST(X86FilterRoundTrip, RandomDataIncludingSeveralBlocks) {
  const size_t sizes[] = {1, 5, 6, 9, 100, 65535, 65536, 65537, 65541, 200003};
  uint32_t seed = 1;
  for (size_t n : sizes) {
    Bytes data = randomCode(n, seed++);
    Bytes encoded = encodeX86(data);
    Decoded back = decodeX86(encoded, n);
    EXPECT_EQ(back.bytes, data) << n;
    EXPECT_EQ(back.consumed, int32_t(n + 8)) << n;
    EXPECT_EQ(encodeX86(data), encoded) << "same data, same bytes: " << n;
    if (n > 1000) {
      EXPECT_NE(Bytes(encoded.begin() + 8, encoded.end()), data) << "something was transformed";
    }
  }
}

TEST(X86FilterEncode, OnlyTheFirstLengthBytesAreEncoded) {
  Bytes data = randomCode(70000, 7);
  Bytes encoded = encodeX86(data, 66000);
  Bytes prefix(data.begin(), data.begin() + 66000);
  EXPECT_EQ(encoded, encodeX86(prefix));
}

TEST(X86FilterEncode, WorkBufferIsAccountedWhileEncoding) {
  MemoryAccount account;
  MemoryAccount::Binding booking(account);
  encodeX86(randomCode(1000, 3));
  EXPECT_EQ(account.allocated(), 0);
  EXPECT_EQ(account.peak(), 65600);
}

// An input shorter than the length it was listed with fails with the file's
// name and how many of the bytes it held, within one block or beyond it.
TEST(X86FilterEncode, InputThatEndsEarlyFails) {
  for (int32_t length : {100, 70000}) {
    SCOPED_TRACE(length);
    const Bytes data = randomCode(50, 9);
    MemorySource in(data);
    DiscardSink out;
    X86Filter filter(FilterSetup{nullptr, nullptr, "short.exe"});
    std::string message;
    try {
      filter.encode(in, length, out);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.status, Status::Error);
      message = failure.message;
    }
    EXPECT_EQ(message, "short.exe: file is shorter than when it was listed (50 of " +
                           std::to_string(length) + " bytes); archive not completed\n");
  }
}

// Hostile headers: the caller calls decode exactly size times; decode must
// return bytes 0..255, read boundedly and never index outside its queue.
TEST(X86FilterDecode, HostileHeadersStayBounded) {
  struct {
    const char* name;
    uint32_t n, t;
    size_t calls;
  } cases[] = {
      {"size far larger than the entry", 0x7FFFFFFF, 0x7FFFFFFF, 3000},
      {"negative size", 0x80000000u, 0x7FFFFFFF, 3000},
      {"size -1", 0xFFFFFFFFu, 0xFFFFFFFFu, 3000},
      {"size smaller than the calls", 3, 0x7FFFFFFF, 3000},
      {"negative transform length", 3000, 0x80000000u, 3000},
      {"zero size", 0, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload = randomCode(c.calls + 16, 11);
    Decoded d = decodeX86(concat(header(c.n, c.t), payload), c.calls);
    int64_t data = int32_t(c.n) < 0 ? 0 : std::min<int64_t>(int64_t(c.n), int64_t(c.calls) + 4);
    EXPECT_EQ(d.consumed, 8 + data);
  }
}

// In decompression the filter pulls its bytes from the coder; a damaged
// archive is just arbitrary coded bytes and must decode boundedly.
TEST(X86FilterDecode, PullsFromTheCoderOnDamagedData) {
  Bytes garbage = randomCode(4000, 5);
  MemorySource archive(garbage);
  {
    Session session(0, archive);
    session.setFilterType(FilterType::X86);
    X86Filter filter(FilterSetup{.coder = &session.coder(), .name = "x.exe"});
    for (int i = 0; i < 3000; ++i) {
      int c = filter.decode();
      ASSERT_GE(c, 0);
      ASSERT_LE(c, 255);
    }
    EXPECT_LE(filter.bytesConsumed(), 3000 + 12);
    EXPECT_EQ(session.context().state.bytePosition, filter.bytesConsumed());
  }
}

}  // namespace
}  // namespace vokra
