// The sparse writer: whatever the pattern of zeros, the file reads back as the
// bytes put, and whole blocks of zeros take no room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/SparseWriter.h"
#include "tests/helpers/CliRun.h"

using namespace vokra;
using vokra::test::TempDir;

TEST(SparseWriter, ReadsBackExactlyAndLeavesWholeBlocksOfZerosAsHoles) {
  constexpr size_t kBlock = 4096;
  const struct Case {
    const char* label;
    std::string bytes;
    size_t mostAllocated;  // bytes of blocks the file may take
  } cases[] = {
      {"empty", "", 0},
      {"one byte", "x", kBlock},
      {"zeros only, not a whole block", std::string(100, '\0'), 0},
      {"zeros only", std::string(3 << 20, '\0'), 0},
      {"a hole between data", "head" + std::string(2 << 20, '\0') + "tail", 3 * kBlock},
      {"zeros at the end", "data" + std::string(1 << 20, '\0'), kBlock},
      {"a zero run shorter than a block",
       std::string(kBlock - 1, 'a') + std::string(kBlock, '\0') + "b", 3 * kBlock},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "out";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    {
      SparseWriter writer(fd);
      // A byte at a time and in one piece, half and half.
      const size_t half = c.bytes.size() / 2;
      for (size_t i = 0; i < half; ++i) ASSERT_TRUE(writer.put(uint8_t(c.bytes[i])));
      ASSERT_TRUE(writer.write(reinterpret_cast<const uint8_t*>(c.bytes.data()) + half,
                               c.bytes.size() - half));
      ASSERT_TRUE(writer.finish());
      EXPECT_EQ(writer.length(), int64_t(c.bytes.size()));
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(vokra::test::readWholeFile(path), c.bytes) << c.label;
    if (st.st_blksize == kBlock) {
      EXPECT_LE(size_t(st.st_blocks) * 512, c.mostAllocated) << c.label;
    }
  }
}
