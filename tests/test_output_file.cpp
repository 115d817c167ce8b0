// Outputs that are whole or absent, unnamed and under temporary names: a
// commit never replaces a file, an output outlives the directory descriptor it
// was made with, and the registry of temporary names, however many are
// pending, lets an interrupted process remove them all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/OutputFile.h"
#include "tests/helpers/CliRun.h"

using namespace vokra;
using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

struct NamedFilesOnly {
  explicit NamedFilesOnly(bool named) { OutputFile::useNamedFilesOnly(named); }
  ~NamedFilesOnly() { OutputFile::useNamedFilesOnly(false); }
};

}  // namespace

TEST(OutputFile, CommitsWithoutReplacingAndLeavesNothingElse) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    NamedFilesOnly mode(named);
    TempDir tmp;
    writeFile(tmp / "taken", "old");
    int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    OutputFile fresh, clash, dropped;
    ASSERT_TRUE(fresh.create(dir, "fresh", tmp / "fresh"));
    ASSERT_TRUE(clash.create(dir, "taken", tmp / "taken"));
    ASSERT_TRUE(dropped.create(dir, "dropped", tmp / "dropped"));
    EXPECT_EQ(fresh.unnamed(), !named);
    // The caller's descriptor goes first, as when an entry's directory is
    // closed before its output is dealt with.
    close(dir);
    std::fputs("new", fresh.file());
    std::fputs("new", clash.file());
    std::fputs("new", dropped.file());
    EXPECT_TRUE(fresh.commit());
    EXPECT_FALSE(clash.commit());
    EXPECT_EQ(errno, EEXIST);
    dropped.discard();
    EXPECT_EQ(readWholeFile(tmp / "fresh"), "new");
    EXPECT_EQ(readWholeFile(tmp / "taken"), "old");
    EXPECT_EQ(entriesIn(tmp.path()), 2u);
  }
}

TEST(OutputFile, AStreamHandedOverKeepsTheFileUntilTheCommit) {
  TempDir tmp;
  OutputFile out;
  ASSERT_TRUE(out.create(tmp / "a"));
  std::FILE* f = out.file();
  out.release();
  std::fputs("whole", f);
  std::fclose(f);
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(readWholeFile(tmp / "a"), "whole");
}

TEST(OutputFile, EveryPendingTemporaryNameIsRemovedOnInterruption) {
  // Each output holds two descriptors.
  constexpr int kOutputs = 3000;
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_max, rlim_t(2 * kOutputs + 64));
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  NamedFilesOnly mode(true);
  TempDir tmp;
  std::vector<std::unique_ptr<OutputFile>> outputs;
  for (int i = 0; i < kOutputs; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    outputs.push_back(std::make_unique<OutputFile>());
    ASSERT_TRUE(outputs.back()->create(tmp / name));
  }
  // Some finish first: their records are taken again by later outputs.
  for (int i = 0; i < kOutputs; i += 3) outputs[size_t(i)]->discard();
  for (int i = 0; i < kOutputs; i += 3) ASSERT_TRUE(outputs[size_t(i)]->create(tmp / "again"));
  EXPECT_EQ(entriesIn(tmp.path()), size_t(kOutputs));
  removePendingOutputs();  // what the signal handler does
  EXPECT_EQ(entriesIn(tmp.path()), 0u);
}
