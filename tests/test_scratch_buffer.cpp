// The scratch buffer: what is written reads back the same, in memory below its
// bound and from its temporary file above it; the memory it keeps is charged,
// and what the charge refuses spills or fails; a length field rewritten at the
// end; and a temporary file that cannot be written fails naming it.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ByteSink.h"
#include "platform/Outcome.h"
#include "platform/ScratchBuffer.h"

namespace vokra {
namespace {

std::vector<uint8_t> sampleBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = 777;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return bytes;
}

std::vector<uint8_t> readAll(ByteSource& source) {
  std::vector<uint8_t> out;
  for (int c; (c = source.get()) >= 0;) out.push_back(uint8_t(c));
  return out;
}

TEST(ScratchBuffer, ReadsBackWhatWasWrittenInMemoryOrSpilled) {
  struct Case {
    int64_t bound;
    size_t size;
    bool spills;
  } cases[] = {
      {ScratchBuffer::kMemoryOnly, 0, false},
      {ScratchBuffer::kMemoryOnly, 300000, false},
      {1 << 16, 1 << 16, false},
      {1 << 16, (1 << 16) + 1, true},
      {0, 1, true},
      {4096, 200001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bound " << c.bound << " size " << c.size);
    const std::vector<uint8_t> bytes = sampleBytes(c.size);
    ScratchBuffer scratch(c.bound);
    ByteSource& source = scratch.source();  // handed out before the bytes are written
    // Byte by byte and in pieces.
    const size_t half = c.size / 2;
    for (size_t i = 0; i < half; ++i) scratch.sink().put(bytes[i]);
    scratch.sink().write(bytes.data() + half, c.size - half);
    EXPECT_EQ(scratch.size(), c.size);
    EXPECT_EQ(&scratch.source(), &source);
    EXPECT_EQ(scratch.spilled(), c.spills);
    EXPECT_EQ(readAll(source), bytes);
    // Read again from the first byte, and moved about in.
    EXPECT_EQ(readAll(scratch.source()), bytes);
    if (c.size > 10) {
      ASSERT_TRUE(source.seek(c.size - 10));
      EXPECT_EQ(source.get(), bytes[c.size - 10]);
      ASSERT_TRUE(source.seek(3));
      EXPECT_EQ(source.get(), bytes[3]);
    }
  }
}

// A charge with a limit that checks it is never given back more than it took.
class LimitedCharge final : public MemoryCharge {
 public:
  explicit LimitedCharge(int64_t limit) : limit_(limit) {}
  bool charge(int64_t bytes, bool spillable) override {
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(spillable, expectSpillable);
    if (charged_ + bytes > limit_) return false;
    charged_ += bytes;
    if (charged_ > peak_) peak_ = charged_;
    return true;
  }
  void discharge(int64_t bytes) override {
    charged_ -= bytes;
    EXPECT_GE(charged_, 0);
  }
  int64_t charged() const { return charged_; }
  int64_t peak() const { return peak_; }
  bool expectSpillable = true;

 private:
  int64_t limit_, charged_ = 0, peak_ = 0;
};

TEST(ScratchBuffer, KeptMemoryIsChargedAndWhatTheChargeRefusesSpillsOrFails) {
  constexpr int64_t kNone = INT64_MAX;
  struct Case {
    int64_t bound, limit;
    size_t size;
    bool spills, fails;
  } cases[] = {
      {ScratchBuffer::kDefaultMemoryBound, kNone, 300000, false, false},
      {ScratchBuffer::kDefaultMemoryBound, kNone, 3 << 20, false, false},
      {ScratchBuffer::kDefaultMemoryBound, 100000, 50000, false, false},
      {ScratchBuffer::kDefaultMemoryBound, 100000, 300000, true, false},
      {ScratchBuffer::kDefaultMemoryBound, 0, 1, true, false},
      {ScratchBuffer::kMemoryOnly, kNone, 3 << 20, false, false},
      {ScratchBuffer::kMemoryOnly, 100000, 300000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bound " << c.bound << " limit " << c.limit << " size "
                                    << c.size);
    const std::vector<uint8_t> bytes = sampleBytes(c.size);
    LimitedCharge charge(c.limit);
    charge.expectSpillable = c.bound != ScratchBuffer::kMemoryOnly;
    std::string failure;
    {
      ScratchBuffer scratch(c.bound, &charge);
      try {
        scratch.sink().write(bytes.data(), bytes.size());
        EXPECT_EQ(readAll(scratch.source()), bytes);
      } catch (const Failure& f) {
        EXPECT_EQ(f.status, Status::OutOfMemory);
        failure = f.message;
      }
      EXPECT_EQ(scratch.spilled(), c.spills);
      EXPECT_EQ(charge.charged(), scratch.memoryHeld());
      if (!c.spills && !c.fails) {
        // Enough for the bytes, and not much more: at most the bytes again
        // while small, at most the largest chunk (1 MiB) beyond.
        EXPECT_GE(scratch.memoryHeld(), int64_t(c.size));
        EXPECT_LE(scratch.memoryHeld(), int64_t(c.size) + std::min<int64_t>(c.size, 1 << 20));
      }
      if (c.spills) {
        EXPECT_EQ(scratch.memoryHeld(), 0) << "the chunks go with the spill";
      }
    }
    EXPECT_EQ(failure, c.fails ? "Out of memory\n" : "");
    EXPECT_LE(charge.peak(), c.limit);
    EXPECT_EQ(charge.charged(), 0) << "everything is given back";
  }
}

// A length field at the start, known only once everything is written.
TEST(ScratchBuffer, BytesPutEarlierAreRewrittenWhereTheSinkKeepsThem) {
  const std::vector<uint8_t> body = sampleBytes(100000);
  const uint8_t field[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    int64_t bound;  // -1: a MemorySink
  } cases[] = {{"memory sink", -1},
               {"scratch in memory", ScratchBuffer::kMemoryOnly},
               {"spilled scratch", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink memory;
    ScratchBuffer scratch(c.bound < 0 ? ScratchBuffer::kMemoryOnly : c.bound);
    ByteSink& sink = c.bound < 0 ? static_cast<ByteSink&>(memory) : scratch.sink();
    sink.write("\0\0\0\0", 4);
    sink.write(body.data(), body.size());
    EXPECT_FALSE(sink.rewrite(body.size() + 1, field, 4)) << "bytes never put";
    ASSERT_TRUE(sink.rewrite(0, field, 4));
    ASSERT_TRUE(sink.rewrite(50000, field, 2));
    std::vector<uint8_t> expected(field, field + 4);
    expected.insert(expected.end(), body.begin(), body.end());
    expected[50000] = 1;
    expected[50001] = 2;
    EXPECT_EQ(c.bound < 0 ? memory.take() : readAll(scratch.source()), expected);
  }
  // A sink that has handed its bytes on cannot take them back.
  DiscardSink gone;
  gone.write(body.data(), 10);
  EXPECT_FALSE(gone.rewrite(0, field, 4));
}

// The memory is kept in chunks that double up to 1 MiB: a field rewritten
// across the end of one and the start of the next reaches both.
TEST(ScratchBuffer, BytesRewrittenAcrossChunksReachEachOfThem) {
  std::vector<uint8_t> expected = sampleBytes(3 << 20);
  ScratchBuffer scratch(ScratchBuffer::kMemoryOnly);
  scratch.sink().write(expected.data(), expected.size());
  const uint8_t field[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  for (size_t end = 4096; end < expected.size(); end *= 2) {
    ASSERT_TRUE(scratch.sink().rewrite(end - 4, field, 8)) << end;
    std::copy(field, field + 8, expected.begin() + std::ptrdiff_t(end - 4));
  }
  EXPECT_EQ(readAll(scratch.source()), expected);
}

TEST(ScratchBuffer, ATemporaryFileThatCannotBeWrittenFailsNamingIt) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    ScratchBuffer scratch(0);
    const std::vector<uint8_t> bytes = sampleBytes(100000);
    scratch.sink().write(bytes.data(), bytes.size());
    scratch.source();
  } catch (const Failure& failure) {
    message = failure.message;
  }
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(message, "temporary file: File too large\n");
}

}  // namespace
}  // namespace vokra
