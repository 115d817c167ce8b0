// Trust in what the program leaves behind, through the real program: damaged,
// cut and extended archives never leave a wrong file under its name and never
// end with status 0; an interrupted run leaves nothing; swapped names and
// planted links are not followed; closed standard streams take no output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/format/Trailer.h"
#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

std::string sourceFile(const std::string& relative) {
  return readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/" + relative);
}

// Names in a directory that no run should leave: the temporary outputs.
std::vector<std::string> temporaryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".vokra-") != std::string::npos) names.push_back(n);
  }
  return names;
}

struct Content {
  std::string name;
  std::string bytes;
};

// Twenty small archives of mixed content: English and German text, source
// code, an x86 DLL fragment, a JPEG, a BMP, runs and noise, one to three
// entries each.
std::vector<std::vector<Content>> mixedArchives() {
  const std::string pieces[] = {
      sourceFile("README.md").substr(0, 3000),
      sourceFile("tests/data/zel/de/story-latin1.txt").substr(0, 2500),
      sourceFile("archive/classic/ClassicReader.cpp").substr(0, 2800),
      sourceFile("tests/data/x86/nsis-system-x86.dll").substr(4096, 2500),
      sourceFile("tests/data/jpeg/camera-grey.jpg"),
      sourceFile("tests/data/images/chelsea-90x70.bmp").substr(0, 3000),
      std::string(1500, 'a') + std::string(700, '\0'),
  };
  std::mt19937 random(7);
  std::vector<std::vector<Content>> archives;
  for (int a = 0; a < 20; ++a) {
    std::vector<Content> entries;
    int n = 1 + a % 3;
    for (int e = 0; e < n; ++e) {
      std::string bytes = pieces[size_t(a * 3 + e) % std::size(pieces)];
      if ((a + e) % 5 == 4) {
        bytes.resize(600);
        for (char& c : bytes) c = char(random());
      }
      std::string name = "f";
      name += std::to_string(e);
      name += e == 1 ? ".exe" : ".txt";
      entries.push_back({name, bytes});
    }
    archives.push_back(entries);
  }
  return archives;
}

// Extracts `archive` into a fresh directory; every file left under a stored
// name must hold exactly the stored bytes, and no temporary file may remain.
void expectNoWrongFile(const TempDir& tmp, const std::string& archive,
                       const std::vector<Content>& entries, const std::string& what) {
  std::string out = tmp.subdirectory("x");
  writeFile(out + "/a.vk", archive);
  RunResult r = runVokra({"a.vk"}, out);
  EXPECT_NE(r.status, 0) << what << "\n" << r.out << r.err;
  EXPECT_TRUE(temporaryNames(out).empty()) << what;
  for (const Content& c : entries) {
    if (fileExists(out + "/" + c.name)) {
      EXPECT_EQ(readWholeFile(out + "/" + c.name), c.bytes) << what << ": " << c.name;
    }
  }
  fs::remove_all(out);
}

}  // namespace

TEST(CliTrust, DamagedArchivesNeverExtractWrongDataOrSucceed) {
  TempDir tmp;
  int archiveIndex = 0;
  for (const std::vector<Content>& entries : mixedArchives()) {
    std::string src = tmp.subdirectory("src" + std::to_string(archiveIndex));
    std::vector<std::string> args = {"-0", "a.vk"};
    for (const Content& c : entries) {
      writeFile(src + "/" + c.name, c.bytes);
      args.push_back(c.name);
    }
    ASSERT_EQ(runVokra(args, src).status, 0);
    const std::string archive = readWholeFile(src + "/a.vk");
    const std::string tag = "archive " + std::to_string(archiveIndex) + ": ";

    for (size_t cut = 1; cut <= 16; ++cut)
      expectNoWrongFile(tmp, archive.substr(0, archive.size() - cut), entries,
                        tag + "cut by " + std::to_string(cut));
    for (int k = 0; k < 50; ++k) {
      std::string damaged = archive;
      size_t bit = size_t(k) * (archive.size() * 8 - 1) / 49;
      damaged[bit / 8] = char(damaged[bit / 8] ^ (1 << (bit % 8)));
      expectNoWrongFile(tmp, damaged, entries, tag + "bit " + std::to_string(bit) + " flipped");
    }
    expectNoWrongFile(tmp, archive + "junk!", entries, tag + "junk appended");
    ++archiveIndex;
  }
}

TEST(CliTrust, InterruptedRunsLeaveNothingAndARetrySucceeds) {
  TempDir tmp;
  // A ".dbf" name is coded without a transform, so the output grows steadily.
  std::string big;
  std::mt19937 random(1);
  const std::string text = sourceFile("README.md");
  while (big.size() < (3u << 18)) {
    big += text.substr(random() % 1000, 200);
    big += char(random());
  }
  writeFile(tmp / "big.dbf", big);

  // Waits until the output being written in dir holds `bytes`, then interrupts.
  auto interruptAt = [&](const std::vector<std::string>& args, const std::string& dir,
                         uintmax_t bytes) {
    RunningProgram p = startVokra(args, dir);
    bool reached = false;
    for (int i = 0; i < 6000 && !reached; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      reached = largestPendingOutput(p.pid, dir) >= bytes;
    }
    EXPECT_TRUE(reached);
    kill(p.pid, SIGINT);
    return finishProgram(p);
  };

  // The size of the whole archive, from a run elsewhere, tells where half of it is.
  std::string first = tmp.subdirectory("first");
  fs::copy_file(tmp / "big.dbf", first + "/big.dbf");
  ASSERT_EQ(runVokra({"-0", "big.vk", "big.dbf"}, first).status, 0);
  const uintmax_t archiveSize = fs::file_size(first + "/big.vk");

  RunResult r = interruptAt({"-0", "big.vk", "big.dbf"}, tmp.path(), archiveSize / 2);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_FALSE(fileExists(tmp / "big.vk"));
  EXPECT_TRUE(temporaryNames(tmp.path()).empty());
  ASSERT_EQ(runVokra({"-0", "big.vk", "big.dbf"}, tmp.path()).status, 0);

  std::string out = tmp.subdirectory("out");
  fs::copy_file(tmp / "big.vk", out + "/big.vk");
  r = interruptAt({"big.vk"}, out, big.size() / 2);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_FALSE(fileExists(out + "/big.dbf"));
  EXPECT_EQ(temporaryNames(out).size(), 0u);
  r = runVokra({"big.vk"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(out + "/big.dbf"), big);
}

TEST(CliTrust, AFailedWriteToStandardOutputIsAnError) {
  TempDir tmp;
  writeFile(tmp / "f.txt", "data\n");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(tmp.path().c_str()) != 0) _exit(126);
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(126);
    execl(VOKRA_BINARY, VOKRA_BINARY, "-0", "a.vk", "f.txt", (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(CliTrust, ClosedStandardStreamsTakeNoOutput) {
  TempDir tmp;
  writeFile(tmp / "f.txt", "standard streams stay out of the archive\n");
  // The program runs with standard output (then standard error) closed.
  for (int fd : {1, 2}) {
    std::string name = "a";
    name += std::to_string(fd);
    name += ".vk";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(tmp.path().c_str()) != 0) _exit(126);
      close(fd);
      execl(VOKRA_BINARY, VOKRA_BINARY, "-0", name.c_str(), "f.txt", (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fd;
    std::string out = tmp.subdirectory(name + ".out");
    fs::copy_file(tmp / name, out + "/a.vk");
    RunResult r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(out + "/f.txt"), "standard streams stay out of the archive\n");
  }
}

TEST(CliTrust, ALinkPutAtTheArchiveNameIsNeverFollowed) {
  TempDir tmp;
  writeFile(tmp / "f.txt", "data\n");
  writeFile(tmp / "other.vk", "precious");
  // Names come from standard input, so the run waits while the link appears.
  RunningProgram p = startVokra({"-0", "a.vk"}, tmp.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(symlink("other.vk", (tmp / "a.vk").c_str()), 0);
  writeInput(p, "f.txt\n\n");
  RunResult r = finishProgram(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a.vk: File exists"), std::string::npos) << r.err;
  EXPECT_EQ(readWholeFile(tmp / "other.vk"), "precious");
  EXPECT_TRUE(temporaryNames(tmp.path()).empty());
}

TEST(CliTrust, AFileSwappedAfterMeasuringIsAChangeAndItsCodedBytesComeBack) {
  TempDir tmp;
  // Each input is measured and opened again for coding: a FIFO put at its name
  // afterwards is neither read nor waited for, and another file is not the one
  // measured.  Either way the run says so and exits 2, and the archive holds
  // what was coded (zeros where nothing could be read).
  for (bool fifo : {true, false}) {
    writeFile(tmp / "f.txt", "measured as a regular file\n");
    RunningProgram p = startVokra({"-0", "a.vk"}, tmp.path());
    writeInput(p, "f.txt\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(unlink((tmp / "f.txt").c_str()), 0);
    if (fifo)
      ASSERT_EQ(mkfifo((tmp / "f.txt").c_str(), 0600), 0);
    else
      writeFile(tmp / "f.txt", "another file of the same size!\n");
    writeInput(p, "\n");
    RunResult r = finishProgram(p);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("f.txt: file changed as we read it\n"), std::string::npos) << r.err;
    std::string out = tmp.subdirectory(fifo ? "x1" : "x2");
    fs::copy_file(tmp / "a.vk", out + "/a.vk");
    EXPECT_EQ(runVokra({"a.vk"}, out).status, 0);
    const std::string measuredSize(27, '\0');
    EXPECT_EQ(readWholeFile(out + "/f.txt"),
              fifo ? measuredSize : std::string("another file of the same size!\n").substr(0, 27));
    fs::remove(tmp / "a.vk");
    fs::remove(tmp / "f.txt");
  }
}

TEST(CliTrust, APlantedDirectoryLinkIsNotFollowed) {
  TempDir tmp;
  std::string src = tmp.subdirectory("src");
  fs::create_directory(src + "/link");
  writeFile(src + "/link/x", "inside\n");
  writeFile(src + "/y", "plain\n");
  ASSERT_EQ(runVokra({"-0", "a.vk", "link/x", "y"}, src).status, 0);

  std::string outside = tmp.subdirectory("outside");
  std::string out = tmp.subdirectory("out");
  ASSERT_EQ(symlink("../outside", (out + "/link").c_str()), 0);
  fs::copy_file(src + "/a.vk", out + "/a.vk");
  RunResult r = runVokra({"a.vk"}, out);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("link/x: the name passes through a symbolic link; not extracted"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(outside + "/x"));
  EXPECT_EQ(readWholeFile(out + "/y"), "plain\n");
}

TEST(CliTrust, ExitStatusesTellDoneFromIncompleteFromFailed) {
  TempDir tmp;
  writeFile(tmp / "f.txt", "one\n");
  writeFile(tmp / "g.txt", "two\n");
  ASSERT_EQ(runVokra({"-0", "a.vk", "f.txt", "g.txt"}, tmp.path()).status, 0);
  // Compared with identical files: done.
  EXPECT_EQ(runVokra({"a.vk"}, tmp.path()).status, 0);
  // One differs: incomplete.
  writeFile(tmp / "g.txt", "twO\n");
  EXPECT_EQ(runVokra({"a.vk"}, tmp.path()).status, 2);
  // A name left out of a new archive: incomplete.
  EXPECT_EQ(runVokra({"-0", "b.vk", "f.txt", "missing"}, tmp.path()).status, 2);
  // Every entry skipped because the directory is read-only: incomplete, not done.
  std::string ro = tmp.subdirectory("ro");
  fs::copy_file(tmp / "a.vk", ro + "/a.vk");
  chmod(ro.c_str(), 0555);
  if (access((ro + "/.").c_str(), W_OK) != 0) {  // root may write anyway
    RunResult r = runVokra({"a.vk"}, ro);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  chmod(ro.c_str(), 0755);
  // Test mode writes nothing and succeeds on a whole archive.
  std::string t = tmp.subdirectory("t");
  fs::copy_file(tmp / "a.vk", t + "/a.vk");
  RunResult r = runVokra({"-t", "a.vk"}, t);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fileExists(t + "/f.txt"));
}

TEST(CliTrust, AMemoryLimitRefusesALevelBeforeItsTablesAreMade) {
  TempDir tmp;
  // A 26-byte archive that asks for level 9.
  writeFile(tmp / "nine.vk", std::string("vokra -9\r\n1000\tx\r\n\x1a") + "\x12\x34\x56\x78\x9a");
  RunResult r = runVokra({"--memory=1G", "nine.vk"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nine.vk: level 9 needs about"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--memory"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(tmp / "x"));
  EXPECT_LT(r.reportedMemory, 1 << 20);
  EXPECT_EQ(runVokra({"--memory=lots", "nine.vk"}, tmp.path()).status, 1);
}

TEST(CliTrust, AnExtractedFileThatCannotBeWrittenIsSaidSo) {
  TempDir tmp;
  std::string text;
  for (int i = 0; i < 5; ++i) text += sourceFile("README.md");
  writeFile(tmp / "t.txt", text);
  ASSERT_EQ(runVokra({"-0", "a.vk", "t.txt"}, tmp.path()).status, 0);
  ASSERT_LT(readWholeFile(tmp / "a.vk").size(), 20000u);
  std::string out = tmp.subdirectory("out");
  fs::copy_file(tmp / "a.vk", out + "/a.vk");
  // Writes beyond 20000 bytes fail: the extracted file's do (the text
  // stream's copy is kept in memory), and that is not taken for damage.
  RunResult r = runVokra({"a.vk"}, RunSetup{out, nullptr, 20000});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("t.txt: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(out + "/t.txt"));
}

TEST(CliTrust, AnEntryThatFailsItsChecksumIsNamedAndNotLeft) {
  TempDir tmp;
  writeFile(tmp / "good.txt", "this one is whole\n");
  writeFile(tmp / "bad.txt", "this one will not match its checksum\n");
  ASSERT_EQ(runVokra({"-0", "a.vk", "good.txt", "bad.txt"}, tmp.path()).status, 0);
  // The trailer is rewritten (with a valid checksum of its own) to hold a wrong
  // checksum for bad.txt: only that entry's check fails.
  std::string archive = readWholeFile(tmp / "a.vk");
  const size_t header = archive.find('\x1a');
  vokra::MemorySource source = vokra::test::sourceOf(archive);
  vokra::FoundTrailer found = vokra::findTrailer(source, int64_t(header) + 1);
  ASSERT_EQ(found.state, vokra::TrailerState::Valid);
  ASSERT_EQ(found.trailer.entries.size(), 2u);
  found.trailer.entries[1].checksum ^= 1;
  const std::vector<uint8_t> trailer = vokra::encodeTrailer(found.trailer);
  archive = archive.substr(0, size_t(found.start)) + std::string(trailer.begin(), trailer.end());

  const std::string out = tmp.subdirectory("out");
  writeFile(out + "/a.vk", archive);
  RunResult r = runVokra({"a.vk"}, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bad.txt: the stored data does not match its checksum; the archive is damaged\n"
            "Archive a.vk is damaged: 1 entry failed its checksum\n");
  EXPECT_NE(r.out.find("bad.txt: damaged"), std::string::npos) << r.out;
  EXPECT_EQ(readWholeFile(out + "/good.txt"), "this one is whole\n");
  EXPECT_FALSE(fileExists(out + "/bad.txt"));
  EXPECT_TRUE(temporaryNames(out).empty());
}

TEST(CliTrust, AFileRewrittenWhileItIsArchivedIsAChangeAndTheArchiveStillRestores) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    TempDir tmp;
    std::string bytes;
    const std::string text = sourceFile("archive/classic/ClassicReader.cpp");
    while (bytes.size() < 300000) bytes += text;
    writeFile(tmp / "busy.txt", bytes);
    writeFile(tmp / "calm.txt", text);
    std::vector<std::string> args = {"-0", "a.vk", "busy.txt", "calm.txt"};
    if (parallel) args = {"-j", "2", "--segment-size=64K", "-0", "a.vk", "busy.txt", "calm.txt"};
    RunningProgram p = startVokra(args, tmp.path());
    // Random bytes at random offsets every 10 ms, for as long as the run lasts.
    std::atomic<bool> running{true};
    std::thread writer([&] {
      std::mt19937 random(5);
      int fd = open((tmp / "busy.txt").c_str(), O_WRONLY);
      while (fd >= 0 && running) {
        const char c = char(random());
        EXPECT_EQ(pwrite(fd, &c, 1, off_t(random() % bytes.size())), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd >= 0) close(fd);
    });
    RunResult r = finishProgram(p);
    running = false;
    writer.join();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "busy.txt: file changed as we read it\n");
    const std::string out = tmp.subdirectory("out");
    fs::copy_file(tmp / "a.vk", out + "/a.vk");
    RunResult x = runVokra({"a.vk"}, out);
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readWholeFile(out + "/calm.txt"), text);
    EXPECT_EQ(fs::file_size(out + "/busy.txt"), bytes.size());
  }
}

TEST(CliTrust, ALinkAtAStoredNameIsNotFollowedToCompare) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    TempDir tmp;
    writeFile(tmp / "f.txt", "the stored file\n");
    std::vector<std::string> args = {"-0", "a.vk", "f.txt"};
    if (parallel) args.insert(args.begin(), "-j");
    ASSERT_EQ(runVokra(args, tmp.path()).status, 0);
    // Outside the extraction directory, a file that matches the entry.
    writeFile(tmp / "outside.txt", "the stored file\n");
    const std::string out = tmp.subdirectory("out");
    fs::copy_file(tmp / "a.vk", out + "/a.vk");
    ASSERT_EQ(symlink("../outside.txt", (out + "/f.txt").c_str()), 0);
    RunResult r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err, "f.txt: not a regular file; skipped\n");
    EXPECT_EQ(r.out.find("identical"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_symlink(out + "/f.txt"));
  }
}

// A write that fails in a subdirectory (a full disk; here the file-size limit)
// and a kill while an output is pending leave nothing behind, and a retry
// succeeds.
TEST(CliTrust, AFailedWriteOrAKillInASubdirectoryLeavesNothingAndARetrySucceeds) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "single stream");
    TempDir tmp;
    fs::create_directory(tmp / "sub");
    std::string big;
    const std::string text = sourceFile("archive/classic/ClassicReader.cpp");
    while (big.size() < 400000) big += text + std::to_string(big.size());
    writeFile(tmp / "sub/big.txt", big);
    writeFile(tmp / "sub/small.txt", text);
    // In a parallel archive the big file spans segments, so that its output is
    // pending while they decode.
    std::vector<std::string> args = {"-0", "a.vk", "sub"};
    if (parallel) args.insert(args.begin(), {"-j", "2", "--segment-size=64K"});
    ASSERT_EQ(runVokra(args, tmp.path()).status, 0);

    const std::string full = tmp.subdirectory("full");
    fs::copy_file(tmp / "a.vk", full + "/a.vk");
    RunSetup limited{full, nullptr, 100000};
    RunResult r = runVokra({"a.vk"}, limited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(!fs::exists(full + "/sub") || temporaryNames(full + "/sub").empty());
    r = runVokra({"a.vk"}, full);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(full + "/sub/big.txt"), big);

    const std::string killed = tmp.subdirectory("killed");
    fs::copy_file(tmp / "a.vk", killed + "/a.vk");
    RunningProgram p = startVokra({"a.vk"}, killed);
    bool pending = false;
    for (int i = 0; i < 3000 && !pending; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pending = fs::exists(killed + "/sub") && largestPendingOutput(p.pid, killed + "/sub") > 0;
    }
    EXPECT_TRUE(pending);
    kill(p.pid, SIGKILL);
    finishProgram(p);
    EXPECT_TRUE(temporaryNames(killed + "/sub").empty());
    EXPECT_FALSE(fileExists(killed + "/sub/big.txt"));
    r = runVokra({"a.vk"}, killed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(killed + "/sub/big.txt"), big);
  }
}
