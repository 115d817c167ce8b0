// Everyday use through the real program: a directory tree with its modes,
// times, links and empty directories archived and restored elsewhere; the
// listing; the refusal to add to an existing archive; help, version and quiet
// runs; and progress drawn on a terminal only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

std::string sourceFile(const std::string& relative) {
  return readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/" + relative);
}

void setTime(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a tree holds, path by path: kind, permission bits, time, and the
// contents or link target.
struct Node {
  char kind;
  unsigned mode;
  int64_t mtime;
  std::string data;
  bool operator==(const Node&) const = default;
};

std::map<std::string, Node> treeOf(const std::string& root) {
  std::map<std::string, Node> nodes;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    struct stat st;
    lstat(path.c_str(), &st);
    Node n{S_ISDIR(st.st_mode)   ? 'd'
           : S_ISLNK(st.st_mode) ? 'l'
                                 : 'f',
           unsigned(st.st_mode & 07777),
           int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, ""};
    if (n.kind == 'f') n.data = readWholeFile(path);
    if (n.kind == 'l') n.data = fs::read_symlink(path).string();
    nodes[path.substr(root.size())] = n;
  }
  return nodes;
}

// A tree with nested folders, names with spaces and bytes beyond ASCII, an
// empty file, an empty directory, a symbolic link, an executable and a private
// file, with set times.
void makeTree(const std::string& root) {
  fs::create_directories(root + "/src/deep er/nest");
  fs::create_directories(root + "/empty dir");
  writeFile(root + "/src/notes one.txt", sourceFile("README.md").substr(0, 4000));
  writeFile(root + "/src/deep er/caf\xc3\xa9 \xe2\x82\xac.txt", "euro and caf\xc3\xa9\n");
  writeFile(root + "/src/deep er/nest/empty", "");
  writeFile(root + "/src/run.sh", "#!/bin/sh\necho hello\n");
  writeFile(root + "/src/secret", "for my eyes only\n");
  chmod((root + "/src/run.sh").c_str(), 0755);
  chmod((root + "/src/secret").c_str(), 0600);
  chmod((root + "/src/deep er").c_str(), 0750);
  ASSERT_EQ(symlink("../src/run.sh", (root + "/src/deep er/link to run").c_str()), 0);
  int64_t t = 1500000000;
  for (const char* p :
       {"/src/notes one.txt", "/src/deep er/caf\xc3\xa9 \xe2\x82\xac.txt",
        "/src/deep er/nest/empty", "/src/run.sh", "/src/secret", "/src/deep er/link to run",
        "/src/deep er/nest", "/src/deep er", "/empty dir", "/src"})
    setTime(root + p, time_t(t += 1000), 123456789);
}

}  // namespace

TEST(CliEveryday, ATreeComesBackWithItsModesTimesLinksAndEmptyDirectories) {
  TempDir tmp;
  const std::string in = tmp.subdirectory("in");
  makeTree(in);
  RunResult made = runVokra({"-1", "../tree.vk", "src", "empty dir"}, in);
  ASSERT_EQ(made.status, 0) << made.err;

  const std::string out = tmp.subdirectory("out");
  RunResult r = runVokra({"../tree.vk"}, out);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(treeOf(out), treeOf(in));
  struct stat st;
  ASSERT_EQ(stat((out + "/src/secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An archiver of the classic format, which never reads the trailer, still
  // restores every regular file exactly (here: the archive without it).
  const std::string classic = tmp.subdirectory("classic");
  writeFile(classic + "/tree.vk", withoutTrailer(readWholeFile(tmp / "tree.vk")));
  r = runVokra({"tree.vk"}, classic);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [path, node] : treeOf(in))
    if (node.kind == 'f') {
      EXPECT_EQ(readWholeFile(classic + path), node.data) << path;
    }

  // An archive made inside the tree it archives leaves itself out.
  RunResult inside = runVokra({"-0", "self.vk", "."}, in);
  EXPECT_EQ(inside.status, 0) << inside.err;
  RunResult selfList = runVokra({"-l", "self.vk"}, in);
  EXPECT_EQ(selfList.out.find("self.vk"), std::string::npos) << selfList.out;
  EXPECT_NE(selfList.out.find("  src/secret\n"), std::string::npos) << selfList.out;

  // Compared with what is there, the tree is identical.
  r = runVokra({"../tree.vk"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
}

TEST(CliEveryday, ListingNamesEveryEntryAndDecodesNothing) {
  TempDir tmp;
  const std::string in = tmp.subdirectory("in");
  makeTree(in);
  ASSERT_EQ(runVokra({"-2", "t.vk", "src"}, in).status, 0);
  RunResult r = runVokra({"-l", "t.vk"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  -rw-------  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/secret\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("link  lrwxrwxrwx  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("src/deep er/link to run -> ../src/run.sh\n"), std::string::npos);
  EXPECT_NE(r.out.find("2017-07-14 02:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5 entries, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("level 2, extraction needs about 44 MB; checksums present\n"),
            std::string::npos)
      << r.out;
  // Nothing is decoded: an archive whose stream is garbage lists the same.
  std::string a = readWholeFile(in + "/t.vk");
  size_t stream = a.find('\x1a') + 1;
  for (size_t i = stream; i < stream + 50; ++i) a[i] = char(a[i] ^ 0x55);
  writeFile(in + "/bad.vk", withoutTrailer(a));
  RunResult bad = runVokra({"-l", "bad.vk"}, in);
  EXPECT_EQ(bad.status, 0);
  EXPECT_NE(bad.out.find("no checksums (cannot be verified)\n"), std::string::npos) << bad.out;
}

TEST(CliEveryday, ConventionsOfCommandLineTools) {
  TempDir tmp;
  writeFile(tmp / "f.txt", "some words\n");
  for (const char* help : {"-h", "--help"}) {
    RunResult r = runVokra({help}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vokra archiver\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  RunResult v = runVokra({"--version"}, tmp.path());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("vokra 1.0.0\narchive format: classic", 0), 0u) << v.out;
  // -q: nothing on standard output, errors still on standard error.
  RunResult q = runVokra({"-q", "-0", "a.vk", "f.txt"}, tmp.path());
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");
  EXPECT_FALSE(q.exitReportLast);
  // -v: the per-file lines, as without it.
  RunResult verbose = runVokra({"-v", "-0", "v.vk", "f.txt"}, tmp.path());
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out.rfind("11\tf.txt:  -> ", 0), 0u) << verbose.out;
  EXPECT_TRUE(verbose.exitReportLast);
  RunResult qe = runVokra({"-q", "b.vk", "missing"}, tmp.path());
  EXPECT_EQ(qe.status, 1);
  EXPECT_EQ(qe.out, "");
  EXPECT_EQ(qe.err,
            "b.vk: no such archive, and none of the names after it exists: nothing "
            "written\n");
  EXPECT_FALSE(fileExists(tmp / "b.vk"));
  // A level with an existing archive asks to create: refused, the archive kept.
  const std::string before = readWholeFile(tmp / "a.vk");
  RunResult refused = runVokra({"-9", "a.vk", "f.txt"}, tmp.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("a.vk: the archive exists"), std::string::npos) << refused.err;
  EXPECT_EQ(readWholeFile(tmp / "a.vk"), before);
}

TEST(CliEveryday, ProgressIsDrawnOnATerminalOnly) {
  TempDir tmp;
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
  writeFile(tmp / "big.dbf", big);
  // Under a pseudo-terminal, standard error is a terminal.
  const RunResult run = runVokraOnTerminal("-2 a.vk big.dbf 2>&1 >/dev/null", tmp.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string& pty = run.out;
  EXPECT_NE(pty.find("big.dbf "), std::string::npos) << pty;
  EXPECT_NE(pty.find("% "), std::string::npos) << pty;
  EXPECT_NE(pty.find(" left"), std::string::npos) << pty;
  // Without a terminal: no progress at all.
  RunResult plain = runVokra({"-2", "b.vk", "big.dbf"}, tmp.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.find('%'), std::string::npos) << plain.out;
}

TEST(CliEveryday, PipesCarryArchivesAndEntries) {
  TempDir tmp;
  const std::string text = sourceFile("README.md").substr(0, 5000);
  writeFile(tmp / "a.txt", text);
  writeFile(tmp / "b.bin", std::string(3000, '\x7f'));
  // A level and "-": the new archive goes to standard output, the texts to
  // standard error.
  RunResult made = runVokra({"-1", "-", "a.txt", "b.bin"}, tmp.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out.rfind("vokra -1\r\n", 0), 0u);
  EXPECT_NE(made.err.find("a.txt: "), std::string::npos) << made.err;
  const std::string archive = made.out;

  // "-" without a level: the archive comes from standard input.
  const std::string out = tmp.subdirectory("out");
  RunResult x = runVokra({"-"}, out, &archive);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readWholeFile(out + "/a.txt"), text);
  RunResult listed = runVokra({"-l", "-"}, out, &archive);
  EXPECT_NE(listed.out.find("2 entries, 8000 bytes"), std::string::npos) << listed.out;
  // -c: the selected entries to standard output, nothing written here.
  const std::string c = tmp.subdirectory("c");
  RunResult one = runVokra({"-c", "-", "a.txt"}, c, &archive);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, text);
  EXPECT_FALSE(fileExists(c + "/a.txt"));
  writeFile(c + "/x.vk", archive);
  RunResult all = runVokra({"-c", "x.vk"}, c);
  EXPECT_EQ(all.out, text + std::string(3000, '\x7f'));

  // What makes no sense is refused with one line.
  struct Refused {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"-c", "-l", "x.vk"}, "-c extracts to standard output; it goes with no level, -l or -t\n"},
      {{"-c", "-5", "new.vk", "a.txt"},
       "-c extracts to standard output; it goes with no level, -l or -t\n"},
      {{"-c", "missing.vk"}, "missing.vk: No such file or directory\n"},
  };
  for (const Refused& r : refused) {
    RunResult run = runVokra(r.args, c);
    EXPECT_EQ(run.status, 1) << r.args[1];
    // (With -c the exit report follows on standard error too.)
    EXPECT_EQ(run.err.rfind(r.message, 0), 0u) << run.err;
  }
  EXPECT_FALSE(fileExists(c + "/new.vk"));
}
