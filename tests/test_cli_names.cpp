// Stored names are data: through the real program, a crafted archive whose
// items hide a ".." behind a NUL byte creates nothing outside the extraction
// directory, names with control characters cannot forge console lines, and a
// name as long as a file system allows comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/format/ContainerIndex.h"
#include "archive/format/Trailer.h"
#include "platform/StoredName.h"
#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

using namespace vokra;
using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

// Every name beneath dir (relative, sorted), links not followed.
std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order, so without sorting two lists of the same tree could
  // compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// The archive's bytes with its trailer's (or, for a parallel archive, its
// index's) items replaced.
std::string withItems(const std::string& archive, const std::vector<TrailerItem>& items) {
  MemorySource f = test::sourceOf(archive);
  std::string changed;
  // rfind with position 0 tests only the start of the string, so the text occurring later in a
  // single-stream archive does not count.
  if (archive.rfind("vokra parallel", 0) == 0) {
    FoundIndex found = findIndex(f, int64_t(archive.find('\n') + 1));
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_EQ(found.state, IndexState::Valid);
    found.index.items = items;
    // The whole index is encoded again, since other items may take another number of bytes;
    // everything before found.start stays as it was.
    const std::vector<uint8_t> index = encodeIndex(found.index);
    changed = archive.substr(0, size_t(found.start)) + std::string(index.begin(), index.end());
  } else {
    // A single-stream header ends with the byte 0x1a, so the search for the trailer starts just
    // behind it.
    FoundTrailer found = findTrailer(f, int64_t(archive.find('\x1a') + 1));
    EXPECT_EQ(found.state, TrailerState::Valid);
    found.trailer.items = items;
    const std::vector<uint8_t> trailer = encodeTrailer(found.trailer);
    changed = archive.substr(0, size_t(found.start)) + std::string(trailer.begin(), trailer.end());
  }
  return changed;
}

}  // namespace

TEST(StoredName, ChecksEveryNameOneWay) {
  struct Case {
    std::string name;
    NameVerdict verdict;
  };
  // One byte more than a single component may have; the case with exactly NAME_MAX bytes marks the
  // other side of the limit.
  const std::string longComponent(NAME_MAX + 1, 'n');
  const std::vector<Case> cases = {
      {"a/b.txt", NameVerdict::Safe},
      {std::string(NAME_MAX, 'n'), NameVerdict::Safe},
      {"./a", NameVerdict::Safe},
      {"../a", NameVerdict::Unsafe},
      {"a/..", NameVerdict::Unsafe},
      {"/etc/passwd", NameVerdict::Unsafe},
      {"a//b", NameVerdict::Unsafe},
      {"a/", NameVerdict::Unsafe},
      {"", NameVerdict::Unsafe},
      {std::string("..\0/x", 5), NameVerdict::Invalid},
      {std::string("a\0", 2), NameVerdict::Invalid},
      {"d/" + longComponent, NameVerdict::Invalid},
      {std::string(PATH_MAX, 'a'), NameVerdict::Invalid},
  };
  // Unsafe names are possible paths that climb, are absolute or have an empty component; Invalid
  // ones hold a NUL byte or are too long. Names with a NUL are built with an explicit length, as a
  // plain literal would end at that byte.
  for (const Case& c : cases) EXPECT_EQ(checkStoredName(c.name).verdict, c.verdict) << c.name;
  // A link's target may climb or be absolute; only what no path can be is refused.
  EXPECT_EQ(checkStoredName("../../etc/passwd", NameUse::LinkTarget).verdict, NameVerdict::Safe);
  EXPECT_EQ(checkStoredName(std::string("x\0", 2), NameUse::LinkTarget).verdict,
            NameVerdict::Invalid);
  // Other control bytes become three octal digits: 0x1b is \033 and 0x7f is \177. A backslash is
  // doubled, so a name that really contains a backslash and an n stays distinct from one with a
  // newline. The literal is split before the e, which would otherwise be read as a further hex
  // digit.
  EXPECT_EQ(shownName("a\nb\r\tc\\d\x1b\x7f" "e"), "a\\nb\\r\\tc\\\\d\\033\\177e");
}

TEST(CliNames, ANulByteInAStoredNameIsDamageAndNothingIsMadeOutside) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    TempDir tmp;
    const std::string src = tmp.subdirectory("src");
    fs::create_directory(src + "/d");
    writeFile(src + "/d/f.txt", "inside\n");
    std::vector<std::string> args = {"-0", "a.vk", "d"};
    if (parallel) args.insert(args.begin(), "-j");
    ASSERT_EQ(runVokra(args, src).status, 0);
    // The items hide ".." behind NUL bytes: a link meant to land two levels
    // up and a directory one level up.
    std::vector<TrailerItem> items = {
        {TrailerItem::SymbolicLink, 0120777, 0, std::string("..\0/..\0/NULLINK", 15),
         "/etc/hostname"},
        {TrailerItem::Directory, 040755, 0, std::string("..\0/OUTMADE", 11), ""},
    };
    // The lengths 15 and 11 count the NUL bytes; a system call given either name would see only
    // "..".
    const std::string crafted = withItems(readWholeFile(src + "/a.vk"), items);

    // Runs start in a/b/x, so two levels up is a and one level up is a/b. Both lie within the tree
    // that is compared, and a stray link or directory would show there.
    fs::create_directories(tmp / "a/b/x");
    writeFile(tmp / "a/b/x/a.vk", crafted);
    // Taken after the archive is written, so that a.vk itself is no difference.
    const std::vector<std::string> before = treeOf(tmp / "a");
    for (const std::vector<std::string>& run :
         {std::vector<std::string>{"a.vk"}, {"-t", "a.vk"}, {"-l", "a.vk"}}) {
      RunResult r = runVokra(run, tmp / "a/b/x");
      // Status 1 refuses the archive as a whole, unlike the 2 given when single items are left
      // out.
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("is damaged: the name of item 1 holds a NUL byte"), std::string::npos)
          << r.err;
      // Equal lists also mean that the intact entry d/f.txt was not extracted.
      EXPECT_EQ(treeOf(tmp / "a"), before);
    }
  }
}

TEST(CliNames, ControlCharactersInNamesCannotForgeConsoleLines) {
  TempDir tmp;
  // Printed raw, this name would end one console line and start another that reads like a message
  // of the program.
  const std::string forged = "l\nforged: extracted  ";
  writeFile(tmp / "f.txt", "x");
  ASSERT_EQ(symlink("f.txt", (tmp / forged).c_str()), 0);
  ASSERT_EQ(runVokra({"-0", "a.vk", "f.txt", forged}, tmp.path()).status, 0);
  // An empty directory makes the second run create the link; beside the original it would only
  // compare.
  const std::string out = tmp.subdirectory("out");
  writeFile(out + "/a.vk", readWholeFile(tmp / "a.vk"));
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"-l", "a.vk"}, std::vector<std::string>{"a.vk"}}) {
    RunResult r = runVokra(run, out);
    EXPECT_EQ(r.status, 0) << r.err;
    // Both outputs are searched, since a raw newline in either would forge a line.
    EXPECT_EQ((r.out + r.err).find("\nforged"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("l\\nforged"), std::string::npos) << r.out;
  }
  // Escaping is for display only: on disk the link keeps its real newline.
  EXPECT_TRUE(fs::is_symlink(out + "/" + forged));
}

TEST(CliNames, ANameAsLongAsTheFileSystemAllowsComesBack) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    TempDir tmp;
    const std::string name = std::string(245, 'n');
    writeFile(tmp / name, "a file with a long name\n");
    std::vector<std::string> args = {"-0", "a.vk", name};
    if (parallel) args.insert(args.begin(), "-j");
    ASSERT_EQ(runVokra(args, tmp.path()).status, 0);
    const std::string out = tmp.subdirectory("out");
    writeFile(out + "/a.vk", readWholeFile(tmp / "a.vk"));
    RunResult r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 0) << r.err;
    // Reading by the full name shows that it was not shortened on the way.
    EXPECT_EQ(readWholeFile(out + "/" + name), "a file with a long name\n");
  }
}
