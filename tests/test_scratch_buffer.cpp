// The scratch buffer: what is written reads back the same, in memory below its
// bound and from its temporary file above it; a length field rewritten at the
// end; and a temporary file that cannot be written fails naming it.
#include <sys/resource.h>
#include <unistd.h>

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
