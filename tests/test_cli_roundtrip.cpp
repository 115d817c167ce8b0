// End-to-end round trip of real files from this machine: texts, executables,
// libraries, compressed and binary data files and empty files go into one
// archive, are extracted into a fresh directory and compared byte for byte, and
// compare mode then finds every original identical.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"

namespace vokra::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kTotalBudget = 260 * 1024;  // the sanitizers slow coding tenfold
constexpr int64_t kFileCap = 48 * 1024;
#else
constexpr int64_t kTotalBudget = 1000 * 1024;
constexpr int64_t kFileCap = 200 * 1024;
#endif

struct Source {
  std::string directory;
  std::string suffix;            // "" for any name
  std::string inSubdirectories;  // when set: this file name inside each subdirectory
  int count;
  int64_t minSize;
};

// Regular files of a source, in name order, that fit the caps.
std::vector<std::string> pick(const Source& s, int64_t& total) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(s.directory, ec)) {
    std::string p = e.path().string();
    if (!s.inSubdirectories.empty()) p += "/" + s.inSubdirectories;
    names.push_back(p);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> chosen;
  for (const std::string& p : names) {
    if (int(chosen.size()) == s.count) break;
    if (!s.suffix.empty() && (p.size() < s.suffix.size() ||
                              p.compare(p.size() - s.suffix.size(), s.suffix.size(), s.suffix)))
      continue;
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size < s.minSize || st.st_size > kFileCap || total + st.st_size > kTotalBudget)
      continue;
    if (readWholeFile(p).size() != size_t(st.st_size)) continue;  // unreadable
    total += st.st_size;
    chosen.push_back(p);
  }
  return chosen;
}

TEST(CliRoundTrip, RealFilesOfMixedKindsAndSizes) {
  const Source sources[] = {
      {"/usr/share/common-licenses", "", "", 5, 1},
      {"/usr/bin", "", "", 6, 8 * 1024},
      {"/usr/share/doc", "", "copyright", 3, 1},
      {"/usr/share/man/man1", ".gz", "", 2, 1},
      {"/usr/share/zoneinfo/Europe", "", "", 2, 1},
      {"/usr/lib/x86_64-linux-gnu", ".so", "", 2, 4 * 1024},
      {"/etc", ".conf", "", 2, 1},
      {"/usr/bin", "", "", 30, 1},  // tops the set up on a sparse machine
  };
  int64_t total = 0;
  std::vector<std::string> originals;
  for (const Source& s : sources)
    for (const std::string& p : pick(s, total))
      if (std::find(originals.begin(), originals.end(), p) == originals.end())
        originals.push_back(p);
  ASSERT_GE(originals.size(), 20u) << "too few readable files on this machine";
  RecordProperty("files", int(originals.size()) + 2);
  RecordProperty("bytes", std::to_string(total));

  TempDir dir;
  std::string src = dir.subdirectory("src"), out = dir.subdirectory("out");
  mkdir((src + "/sub dir").c_str(), 0777);
  mkdir((out + "/sub dir").c_str(), 0777);
  std::vector<std::string> names;
  for (size_t i = 0; i < originals.size(); ++i) {
    std::string base = originals[i].substr(originals[i].rfind('/') + 1);
    std::string name = (i % 7 == 3 ? "sub dir/" : "") + std::to_string(i) + "-" + base;
    writeFile(src + "/" + name, readWholeFile(originals[i]));
    names.push_back(name);
  }
  for (const char* empty : {"empty-first", "sub dir/empty second"}) {
    writeFile(src + "/" + empty, "");
    names.insert(names.begin() + (names.size() / 2), empty);
  }

  std::vector<std::string> args{"-0", "arc"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult c = runVokra(args, src);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");
  int64_t archiveSize = int64_t(readWholeFile(src + "/arc").size());
  EXPECT_LT(archiveSize, total);

  RunResult x = runVokra({src + "/arc"}, out);
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.err, "");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fileExists(out + "/" + name));
    EXPECT_TRUE(readWholeFile(out + "/" + name) == readWholeFile(src + "/" + name));
  }

  RunResult cmp = runVokra({"arc"}, src);
  EXPECT_EQ(cmp.status, 0) << cmp.err;
  size_t identical = 0;
  for (size_t p = cmp.out.find("identical  \n"); p != std::string::npos;
       p = cmp.out.find("identical  \n", p + 1))
    ++identical;
  EXPECT_EQ(identical, names.size()) << cmp.out;
}

}  // namespace
}  // namespace vokra::test
