// End-to-end: failures during a run: writes that fail (file-size limit), an
// input that shrank after it was listed, and allocation failure.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/helpers/CliRun.h"

namespace vokra::test {
namespace {

std::string binaryLike(size_t n) {
  std::string s;
  uint32_t x = 99;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s.push_back(char(x >> 24));
  }
  return s;
}

TEST(CliFaults, FailedArchiveWritesEndTheRunWithTheSystemMessage) {
  TempDir dir;
  writeFile(dir / "f", binaryLike(60000));  // incompressible: about 60000 bytes of stream
  const std::string longName(150, 'n');     // its entry line alone passes the 120-byte limit
  writeFile(dir / longName, "x");
  struct Case {
    const char* label;
    int64_t limit;
    std::string name;
  } cases[] = {{"while the stream is written", 4000, "f"},
               {"while the header is written", 120, longName}};
  // (The limit applies to the captured console output too, which stays short.)
  int n = 0;
  for (const Case& c : cases) {
    std::string arc = std::string("arc").append(std::to_string(n++));
    RunResult r = runVokra({arc, c.name}, dir.path(), nullptr, c.limit);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, arc + ": File too large\n") << c.label;
    EXPECT_TRUE(r.exitReportLast) << c.label;
    EXPECT_EQ(r.out.find(" -> "), std::string::npos) << c.label << ": " << r.out;
  }
}

TEST(CliFaults, FailedWriteOfAnExtractedFileIsNeverReportedAsExtracted) {
  TempDir dir;
  std::string src = dir.subdirectory("src"), out = dir.subdirectory("out");
  writeFile(src + "/small", "fits");
  writeFile(src + "/large", binaryLike(20000));
  ASSERT_EQ(runVokra({"arc", "small", "large"}, src).status, 0);
  RunResult r = runVokra({src + "/arc"}, out, nullptr, 8192);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "large: File too large\n");
  EXPECT_TRUE(r.exitReportLast);
  EXPECT_NE(r.out.find("4\tsmall: extracted  \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("large: extracted"), std::string::npos) << r.out;
  EXPECT_EQ(readWholeFile(out + "/small"), "fits");
}

TEST(CliFaults, FileShorterWhenCodedThanWhenListedIsAChangeThatRestoresAsCoded) {
  TempDir dir;
  writeFile(dir / "f", binaryLike(5000));
  // Names from standard input are measured as they are read, so the file can be
  // cut after its entry line is made and before it is coded: a missing name
  // after it is reported once the file has been measured.
  RunningProgram p = startVokra({"arc"}, dir.path());
  writeInput(p, "f\nmissing\n");
  bool measured = false;
  for (int i = 0; i < 3000 && !measured; ++i) {
    measured = readWholeFile(p.errPath).find("missing:") != std::string::npos;
    if (!measured) usleep(10000);
  }
  ASSERT_TRUE(measured) << "the file was never measured";
  ASSERT_EQ(truncate((dir / "f").c_str(), 1000), 0);
  writeInput(p, "\n");
  RunResult r = finishProgram(p);
  // The entry's size is in the header already: its missing bytes are coded as
  // zeros, and the run says so and exits 2.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "missing: No such file or directory\n"
            "f: file changed as we read it\n");
  EXPECT_TRUE(r.exitReportLast);
  std::string out = dir.subdirectory("out");
  writeFile(out + "/arc", readWholeFile(dir / "arc"));
  EXPECT_EQ(runVokra({"arc"}, out).status, 0);
  EXPECT_EQ(readWholeFile(out + "/f"), binaryLike(5000).substr(0, 1000) + std::string(4000, '\0'));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(CliFaults, AllocationFailurePrintsOutOfMemoryAndTheExitReportLast) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
  TempDir dir;
  writeFile(dir / "f", "data");
  // Level 9 needs a history ring of 256 MiB alone; allow 128 MiB of address space.
  RunSetup setup{dir.path(), nullptr, -1, int64_t(128) << 20};
  RunResult r = runVokra({"-9", "arc", "f"}, setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Out of memory\n");
  EXPECT_TRUE(r.exitReportLast) << r.out;
}

}  // namespace
}  // namespace vokra::test
