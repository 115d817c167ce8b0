// A file of several GiB, beyond the single-stream format's 2 GiB, through a
// parallel archive at level 0: a sparse file with text at its start, across the
// 2 GiB and 4 GiB marks and at its end.  It is stored, listed and extracted
// exactly, and comes back sparse.  A long test (ctest -L long): it
// codes every one of its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"

using namespace vokra::test;

namespace {

constexpr int64_t kSize = (int64_t(9) << 29) + 12345;  // 4.5 GiB and a bit
const std::vector<int64_t> kTextAt = {0, (int64_t(1) << 31) - 7, (int64_t(1) << 32) - 3,
                                      kSize - 40};

void pwriteAll(int fd, const std::string& s, int64_t at) {
  ASSERT_EQ(pwrite(fd, s.data(), s.size(), off_t(at)), ssize_t(s.size()));
}

TEST(LargeSparseArchive, SeveralGigabytesRoundTripAtLevel0) {
  TempDir tmp;
  const std::string text = "a run of text in a sparse file of several gigabytes\n";
  {
    int fd = open((tmp / "big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(kSize)), 0);
    for (int64_t at : kTextAt)
      pwriteAll(fd, text.substr(0, size_t(std::min<int64_t>(40, kSize - at))), at);
    close(fd);
  }
  writeFile(tmp / "note.txt", text);

  RunResult r = runVokra({"-j", "-0", "a.vk", "big.bin", "note.txt"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = runVokra({"-l", "a.vk"}, tmp.path());
  EXPECT_NE(r.out.find(std::to_string(kSize) + "  "), std::string::npos) << r.out;

  const std::string out = tmp.subdirectory("out");
  ASSERT_EQ(rename((tmp / "a.vk").c_str(), (out + "/a.vk").c_str()), 0);
  r = runVokra({"a.vk"}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(out + "/note.txt"), text);

  int a = open((tmp / "big.bin").c_str(), O_RDONLY), b = open((out + "/big.bin").c_str(), O_RDONLY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct stat st;
  ASSERT_EQ(fstat(b, &st), 0);
  EXPECT_EQ(int64_t(st.st_size), kSize);
  EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(64) << 20) << "the zeros were written out";
  std::vector<char> x(1 << 20), y(1 << 20);
  int64_t differences = 0;
  for (int64_t at = 0; at < kSize; at += int64_t(x.size())) {
    ssize_t n = pread(a, x.data(), x.size(), off_t(at));
    ASSERT_GT(n, 0);
    ASSERT_EQ(pread(b, y.data(), size_t(n), off_t(at)), n);
    if (std::string_view(x.data(), size_t(n)) != std::string_view(y.data(), size_t(n)))
      ++differences;
  }
  close(a);
  close(b);
  EXPECT_EQ(differences, 0);
}

}  // namespace
