// Parallel archives through the real program: the same bytes whatever the
// thread count, a round trip of a tree with files split across segments, the
// single-stream reader's refusal, damaged, cut and reordered segments that
// never leave a wrong file, memory limits that cut threads, comparison with
// existing files, selection, standard output, and interruption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/run/ArchiveRun.h"
#include "archive/classic/ClassicReader.h"
#include "archive/format/ContainerIndex.h"
#include "platform/Outcome.h"
#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

// Runs the real program on a small tree of files and judges the result by exit status, messages
// and the bytes left on disk. Most tests build an archive with small segments in a temporary
// directory, extract it in a separate directory and let the tree compare what came out with the
// bytes it holds in memory. Where a test needs the layout, it reads the container index in process
// to find segments and entries, and the damage test uses those offsets to alter copies of a good
// archive.
std::string sourceFile(const std::string& relative) {
  return readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/" + relative);
}

// A small tree of real files: text, source code, an x86 DLL (split across
// segments at the test's segment size), a JPEG, an empty file.
struct Tree {
  std::vector<std::pair<std::string, std::string>> files;
  explicit Tree(const std::string& dir) {
    files = {
        {"tree/README.md", sourceFile("README.md")},
        {"tree/src/ArchiveRun.cpp", sourceFile("archive/classic/ClassicReader.cpp")},
        {"tree/src/empty", ""},
        {"tree/bin/system.dll", sourceFile("tests/data/x86/nsis-system-x86.dll")},
        {"tree/img/camera.jpg", sourceFile("tests/data/jpeg/camera-grey.jpg")},
        {"tree/de.txt", sourceFile("tests/data/zel/de/story-latin1.txt")},
    };
    for (const auto& [name, bytes] : files) {
      fs::create_directories(fs::path(dir + "/" + name).parent_path());
      writeFile(dir + "/" + name, bytes);
    }
  }
  // Every file is either absent or has its original bytes; returns how many
  // are present.
  int checkNoWrongFile(const std::string& dir) const {
    int present = 0;
    for (const auto& [name, bytes] : files) {
      if (!fileExists(dir + "/" + name)) continue;
      ++present;
      EXPECT_EQ(readWholeFile(dir + "/" + name), bytes) << name << " holds wrong data";
    }
    return present;
  }
};

// Names left by an unfinished output anywhere beneath dir.
std::vector<std::string> temporaryNames(const std::string& dir) {
  // The directory must exist, since the iterator throws otherwise. Subdirectories are searched
  // too, because an extracted file may be written deep in the tree.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".vokra-") != std::string::npos)
      names.push_back(e.path().string());
  return names;
}

// The small segment size gives this little tree more than four segments, which the tests need to
// split a file and to damage, swap and replace single segments.
const std::vector<std::string> kSmallSegments = {"--segment-size=8K", "-1"};

// Calls nest from the inside out: args({"-j", "2"}, args(kSmallSegments, {"a.vk", "tree"})) gives
// -j 2 --segment-size=8K -1 a.vk tree, with the options ahead of the names.
std::vector<std::string> args(std::vector<std::string> front,
                              const std::vector<std::string>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

vokra::FoundIndex indexOf(const std::string& path) {
  const std::string archive = readWholeFile(path);
  vokra::MemorySource source = vokra::test::sourceOf(archive);
  return vokra::findIndex(source, int64_t(archive.find('\n') + 1));
}

TEST(CliParallel, ThreadCountNeverChangesTheArchiveAndATreeRoundTrips) {
  TempDir tmp;
  Tree tree(tmp.path());
  std::string first;
  for (const char* threads : {"1", "2", "7"}) {
    const std::string name = std::string("j") + threads + ".vk";
    RunResult r = runVokra(args({"-j", threads}, args(kSmallSegments, {name, "tree"})), tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readWholeFile(tmp / name);
    // The first run, with one thread, gives the reference bytes for the others. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing two binary archives.
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << "-j " << threads << " wrote other bytes";
  }
  EXPECT_EQ(first.compare(0, 25, "vokra parallel archive v1"), 0);
  vokra::FoundIndex found = indexOf(tmp / "j1.vk");
  ASSERT_EQ(found.state, vokra::IndexState::Valid) << found.problem;
  EXPECT_GT(found.index.segments.size(), 4u);
  // A file split across segments still counts as one entry, and the empty file has an entry as
  // well.
  EXPECT_EQ(found.index.entries.size(), tree.files.size());

  std::string out = tmp.subdirectory("out");
  // The archive is extracted in its own directory, so the originals stay untouched for comparing
  // mode and time.
  fs::copy_file(tmp / "j1.vk", out + "/a.vk");
  RunResult r = runVokra({"a.vk"}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree.checkNoWrongFile(out), int(tree.files.size()));
  EXPECT_TRUE(fs::is_directory(out + "/tree/img"));
  // Mode and time come back as stored.
  struct stat original, restored;
  ASSERT_EQ(stat((tmp / "tree/de.txt").c_str(), &original), 0);
  ASSERT_EQ(stat((out + "/tree/de.txt").c_str(), &restored), 0);
  EXPECT_EQ(original.st_mode, restored.st_mode);
  // Only whole seconds are compared, so a lost fraction of a second does not fail the test.
  EXPECT_EQ(original.st_mtim.tv_sec, restored.st_mtim.tv_sec);

  // A second run compares; a changed file differs (status 2).
  EXPECT_EQ(runVokra({"-j", "3", "a.vk"}, out).status, 0);
  std::string dll = tree.files[3].second;
  // One flipped bit 100 bytes before the end keeps the size equal, so only comparing the contents
  // can find it. The reported position must count from the start of the file, although the file is
  // split across segments.
  dll[dll.size() - 100] ^= 1;
  writeFile(out + "/tree/bin/system.dll", dll);
  r = runVokra({"a.vk"}, out);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("tree/bin/system.dll: differ at " + std::to_string(dll.size() - 100)),
            std::string::npos)
      << r.out;

  // The changed DLL is still in this directory, yet the status is 0: a test looks at the archive
  // and not at the files beside it.
  r = runVokra({"-t", "a.vk"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  r = runVokra({"-l", "a.vk"}, out);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("parallel archive of"), std::string::npos) << r.out;
}

TEST(CliParallel, SelectionStandardOutputAndPipes) {
  TempDir tmp;
  Tree tree(tmp.path());
  ASSERT_EQ(runVokra(args({"-j"}, args(kSmallSegments, {"a.vk", "tree"})), tmp.path()).status, 0);
  std::string out = tmp.subdirectory("out");
  fs::copy_file(tmp / "a.vk", out + "/a.vk");
  // A directory name selects what lies beneath it, so tree/bin brings the DLL and the count is 2
  // with de.txt.
  RunResult r = runVokra({"a.vk", "tree/bin", "tree/de.txt"}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree.checkNoWrongFile(out), 2);
  EXPECT_EQ(readWholeFile(out + "/tree/bin/system.dll"), tree.files[3].second);

  r = runVokra({"-c", "a.vk", "tree/bin/system.dll", "tree/de.txt"}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  // In the archive's order: text before executables.
  EXPECT_TRUE(r.out == tree.files[5].second + tree.files[3].second);

  r = runVokra({"a.vk", "tree/none"}, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tree/none: not in the archive"), std::string::npos) << r.err;

  // An archive to standard output and from standard input.
  const std::string piped = tmp.subdirectory("piped");
  r = runVokra(args({"-j", "2"}, args(kSmallSegments, {"-", "tree"})), tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The bytes match an archive that was written to a named file with -j and no number, so neither
  // the destination nor the thread count shows in them.
  EXPECT_TRUE(r.out == readWholeFile(tmp / "a.vk"));
  // A copy is needed because the next run assigns to r while its setup points at these bytes as
  // standard input.
  const std::string archive = r.out;
  r = runVokra({"-"}, RunSetup{piped, &archive});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree.checkNoWrongFile(piped), int(tree.files.size()));
}

TEST(CliParallel, TheSingleStreamReaderRefusesIt) {
  TempDir tmp;
  Tree tree(tmp.path());
  ASSERT_EQ(runVokra(args({"-j", "2"}, args(kSmallSegments, {"a.vk", "tree"})), tmp.path()).status,
            0);
  const std::string archive = readWholeFile(tmp / "a.vk");
  vokra::MemorySource f = vokra::test::sourceOf(archive, "a.vk");
  vokra::SilentReporter silent;
  vokra::RunSettings settings;
  settings.reporter = &silent;
  settings.directory = tmp.subdirectory("out") + "/";
  vokra::RunResult r = vokra::readClassicArchive("a.vk", f, settings);
  EXPECT_EQ(r.status, vokra::Status::NotArchive);
  EXPECT_EQ(r.message, "a.vk: not a vokra file\n");
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

// Every damage leaves each file either absent or right, ends with status 1 and
// leaves no temporary file, in extraction and in a test.
TEST(CliParallel, DamagedCutAndReorderedSegmentsNeverGiveAWrongFile) {
  TempDir tmp;
  Tree tree(tmp.path());
  ASSERT_EQ(runVokra(args({"-j"}, args(kSmallSegments, {"a.vk", "tree"})), tmp.path()).status, 0);
  const std::string archive = readWholeFile(tmp / "a.vk");
  vokra::FoundIndex found = indexOf(tmp / "a.vk");
  ASSERT_EQ(found.state, vokra::IndexState::Valid);
  const std::vector<vokra::ContainerSegment>& segments = found.index.segments;
  ASSERT_GE(segments.size(), 4u);

  struct Case {
    std::string what;
    std::string bytes;
    bool someExtracted;  // the files of intact segments come out
  };
  std::vector<Case> cases;
  for (size_t s : {size_t(0), segments.size() / 2, segments.size() - 1}) {
    for (uint64_t at : {uint64_t(3), segments[s].length / 2, segments[s].length - 20}) {
      std::string damaged = archive;
      damaged[size_t(segments[s].offset + at)] ^= 0x10;
      cases.push_back(
          {"segment " + std::to_string(s) + " byte " + std::to_string(at), damaged, true});
    }
  }
  std::string index = archive;
  index[size_t(found.start + 5)] ^= 1;
  cases.push_back({"index byte", index, false});
  for (size_t cut : {archive.size() / 3, size_t(found.start), archive.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), archive.substr(0, cut), false});
  // The index describes the whole file: nothing may lie between its last
  // segment and the index.
  cases.push_back({"the archive twice over", archive + archive, false});
  // Two segments change places; the index still gives the old order.
  {
    const vokra::ContainerSegment& a = segments[1];
    const vokra::ContainerSegment& b = segments[2];
    std::string swapped = archive.substr(0, size_t(a.offset)) +
                          archive.substr(size_t(b.offset), size_t(b.length)) +
                          archive.substr(size_t(a.offset), size_t(a.length)) +
                          archive.substr(size_t(b.offset + b.length));
    cases.push_back({"segments 2 and 3 swapped", swapped, true});
  }
  // A segment of another archive of the same files in place of one of this.
  // Of the same length, only its own entries are lost; of another, everything
  // behind it moves and the index no longer describes the file.
  {
    ASSERT_EQ(runVokra({"-j", "--segment-size=8K", "-2", "b.vk", "tree"}, tmp.path()).status, 0);
    const std::string other = readWholeFile(tmp / "b.vk");
    vokra::FoundIndex otherIndex = indexOf(tmp / "b.vk");
    ASSERT_EQ(otherIndex.state, vokra::IndexState::Valid);
    const vokra::ContainerSegment& mine = segments[1];
    const vokra::ContainerSegment& theirs = otherIndex.index.segments[1];
    std::string planted = archive.substr(0, size_t(mine.offset)) +
                          other.substr(size_t(theirs.offset), size_t(theirs.length)) +
                          archive.substr(size_t(mine.offset + mine.length));
    cases.push_back({"a foreign segment", planted, theirs.length == mine.length});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = tmp.subdirectory("out");
    writeFile(out + "/a.vk", c.bytes);
    RunResult r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    const int present = tree.checkNoWrongFile(out);
    if (c.someExtracted)
      EXPECT_GT(present, 0);
    else
      EXPECT_EQ(present, 0);
    EXPECT_TRUE(temporaryNames(out).empty());
    r = runVokra({"-t", "a.vk"}, out);
    EXPECT_EQ(r.status, 1) << r.err;
    fs::remove_all(out);
  }
}

TEST(CliParallel, MemoryDecidesTheThreads) {
  TempDir tmp;
  Tree tree(tmp.path());
  const int64_t perThread = vokra::memoryForLevel(1);
  // The limit is two and a half times the need of one thread: two threads fit, a third does not.
  // If one needed 100 units, the limit would be 250.
  const std::string twoThreads = "--memory=" + std::to_string(2 * perThread + perThread / 2);
  RunResult r =
      runVokra(args({"-j", "4", twoThreads}, args(kSmallSegments, {"a.vk", "tree"})), tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Cutting the threads is a notice on standard error and not a failure, so the status stays 0.
  EXPECT_NE(r.err.find("using 2 threads instead of 4"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("segments on 2 threads"), std::string::npos) << r.out;
  // The exit report gives the sessions of both threads together.
  RunResult one = runVokra(args({"-j", "1"}, args(kSmallSegments, {"c.vk", "tree"})), tmp.path());
  ASSERT_EQ(one.status, 0) << one.err;
  // The factor 3/2 lies between one session and two: a report that covered a single thread would
  // stay near the first figure and fail here.
  EXPECT_GT(r.reportedMemory, one.reportedMemory * 3 / 2);
  EXPECT_TRUE(readWholeFile(tmp / "c.vk") == readWholeFile(tmp / "a.vk"));

  // Half of what one thread needs leaves nothing to cut back to, so the run must fail before it
  // leaves an archive or a temporary file.
  const std::string tooLittle = "--memory=" + std::to_string(perThread / 2);
  r = runVokra(args({"-j", tooLittle}, args(kSmallSegments, {"b.vk", "tree"})), tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("level 1 needs about"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(tmp / "b.vk"));
  EXPECT_TRUE(temporaryNames(tmp.path()).empty());

  std::string out = tmp.subdirectory("out");
  fs::copy_file(tmp / "a.vk", out + "/a.vk");
  // Extraction obeys the same limits: too little for one thread gives no files, while room for two
  // of the four threads gives all of them.
  r = runVokra({tooLittle, "a.vk"}, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree.checkNoWrongFile(out), 0);
  r = runVokra({twoThreads, "-j", "4", "a.vk"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree.checkNoWrongFile(out), int(tree.files.size()));
}

TEST(CliParallel, AnInterruptedRunLeavesNothing) {
  TempDir tmp;
  // Many segments at a slow level: the run is interrupted while the archive
  // grows.
  std::string big;
  const std::string text = sourceFile("archive/classic/ClassicReader.cpp");
  while (big.size() < (2u << 20)) big += text + std::to_string(big.size());
  writeFile(tmp / "big.txt", big);
  RunningProgram p =
      startVokra({"-j", "2", "--segment-size=64K", "-5", "a.vk", "big.txt"}, tmp.path());
  bool grown = false;
  for (int i = 0; i < 6000 && !grown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    grown = largestPendingOutput(p.pid, tmp.path()) > 30000;
  }
  EXPECT_TRUE(grown);
  kill(p.pid, SIGINT);
  RunResult r = finishProgram(p);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_FALSE(fileExists(tmp / "a.vk"));
  EXPECT_TRUE(temporaryNames(tmp.path()).empty());
}

TEST(CliParallel, OneProgressLineForTheWholeArchiveOnATerminal) {
  TempDir tmp;
  std::string big;
  for (int i = 0; big.size() < 400000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
  writeFile(tmp / "big.dbf", big);
  // Under a pseudo-terminal, standard error is a terminal.
  const RunResult run =
      runVokraOnTerminal("-j 2 --segment-size=64K -2 p.vk big.dbf 2>&1 >/dev/null", tmp.path());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string& pty = run.out;
  // The line names the archive, not a segment or an entry.
  EXPECT_NE(pty.find("p.vk "), std::string::npos) << pty;
  EXPECT_NE(pty.find("% "), std::string::npos) << pty;
  EXPECT_EQ(pty.find("segment 1"), std::string::npos) << pty;
}

// The cases are zero threads, a thread count that is no number, a segment size of 1K, and a
// segment size given without -j.
TEST(CliParallel, BadParallelOptionsAreRefused) {
  TempDir tmp;
  writeFile(tmp / "f.txt", "data\n");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"-j0", "-1", "a.vk", "f.txt"},
        {"--jobs=x", "a.vk", "f.txt"},
        {"-j", "--segment-size=1K", "a.vk", "f.txt"},
        {"--segment-size=1M", "a.vk", "f.txt"}}) {
    RunResult r = runVokra(bad, tmp.path());
    EXPECT_EQ(r.status, 1) << bad[0];
    // All cases share one directory and one archive name, so a refused run must not even leave an
    // empty a.vk behind.
    EXPECT_FALSE(fileExists(tmp / "a.vk"));
  }
}

}  // namespace

// A segment whose bytes match the index but not their own checksums (as a
// file that changed while it was coded once made) costs its own entries only:
// the other files come out, the run fails, and nothing is left behind.
TEST(CliParallel, ASegmentThatFailsItsOwnChecksumsCostsOnlyItsEntries) {
  TempDir tmp;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    writeFile(tmp / name, sourceFile("archive/parallel/ParallelReader.cpp").substr(size_t(i) * 3000, 3000));
    names.push_back(name);
  }
  ASSERT_EQ(runVokra(args({"-j", "--segment-size=4K", "-0", "a.vk"}, names), tmp.path()).status, 0);
  const std::string archive = readWholeFile(tmp / "a.vk");
  vokra::FoundIndex found = indexOf(tmp / "a.vk");
  ASSERT_EQ(found.state, vokra::IndexState::Valid);
  ASSERT_EQ(found.index.segments.size(), 6u);
  for (bool mended : {false, true}) {
    SCOPED_TRACE(mended ? "segment checksum mended" : "segment checksum left");
    vokra::ContainerSegment& middle = found.index.segments[2];
    std::string damaged = archive;
    damaged[size_t(middle.offset + middle.length / 2)] ^= 0x20;
    if (mended) {
      vokra::ContainerIndex index = found.index;
      index.segments[2].checksum =
          vokra::checksumOf(damaged.data() + middle.offset, size_t(middle.length));
      const std::vector<uint8_t> bytes = vokra::encodeIndex(index);
      damaged = damaged.substr(0, size_t(found.start)) + std::string(bytes.begin(), bytes.end());
    }
    const std::string lost = found.index.entries[middle.parts[0].entry].name;
    const std::string out = tmp.subdirectory(mended ? "mended" : "left");
    writeFile(out + "/a.vk", damaged);
    RunResult r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 1) << r.err;
    // The segment's failure is told once; the entry's own line names it.
    EXPECT_NE(r.out.find("\t" + lost + ": damaged"), std::string::npos) << r.out;
    for (const std::string& name : names) {
      if (name != lost) {
        EXPECT_EQ(readWholeFile(out + "/" + name), readWholeFile(tmp / name));
      }
    }
    EXPECT_FALSE(fileExists(out + "/" + lost));
    EXPECT_TRUE(temporaryNames(out).empty());
    // A rerun extracts nothing more and fails the same way; the files it finds compare.
    r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(names[lost == "f0" ? 1 : 0] + ": identical"), std::string::npos) << r.out;
  }
}

// The open-file limit limits no archive: every file is measured and closed,
// opened again only while it is coded, and an extraction holds a bounded
// number of descriptors however many entries a segment has.
TEST(CliParallel, ManyFilesUnderASmallOpenFileLimit) {
  TempDir tmp;
  const std::string src = tmp.subdirectory("src");
  fs::create_directory(src + "/many");
  for (int i = 0; i < 1500; ++i) {
    std::string name = src + "/many/";
    name += std::to_string(i);
    writeFile(name, "file " + std::to_string(i * 7) + "\n");
  }
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    RunSetup setup;
    setup.directory = src;
    setup.openFileLimit = 48;
    std::vector<std::string> create = {"-0", "a.vk", "many"};
    if (parallel) create.insert(create.begin(), {"-j", "4"});
    RunResult r = runVokra(create, setup);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    setup.directory = tmp.subdirectory(parallel ? "outp" : "outs");
    fs::rename(src + "/a.vk", setup.directory + "/a.vk");
    r = runVokra({"a.vk"}, setup);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(readWholeFile(setup.directory + "/many/1499"), "file 10493\n");
  }
}
