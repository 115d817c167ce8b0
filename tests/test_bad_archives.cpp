// The corpus of damaged archives (tests/data/bad-archives): every file listed in
// its README is given to the real program in a fresh directory, and the run
// must end with the listed exit status and exactly the listed lines on
// standard error, write nothing outside that directory, and write no more
// bytes than the archive's header vouches for.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/CliRun.h"

namespace {

using namespace vokra::test;

const std::string kCorpus = std::string(VOKRA_SOURCE_DIR) + "/tests/data/bad-archives";

// A run that would decode far more than its archive's few kilobytes (a damaged
// size taken at its word) is ended after this long, so that it fails by its
// exit status instead of hanging the test; every case needs a second or two
// even in the sanitizer build.
constexpr auto kKillAfter = std::chrono::seconds(90);

struct Case {
  std::string file;
  int status;
  std::vector<std::string> errLines;
};

std::vector<Case> readCases() {
  std::ifstream in(kCorpus + "/README.md");
  std::vector<Case> cases;
  std::string line;
  // | `file` | status | `line` `line` | description |
  std::regex row(R"(^\| `([^`]+\.vkr)` \| (\d) \| ([^|]*)\|)");
  std::regex quoted("`([^`]*)`");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    Case c{m[1], std::stoi(m[2]), {}};
    std::string messages = m[3];
    for (std::sregex_iterator it(messages.begin(), messages.end(), quoted), end; it != end; ++it)
      c.errLines.push_back((*it)[1]);
    cases.push_back(c);
  }
  return cases;
}

// Lexfold/ beside the program, as the program finds it (its own path resolved).
std::string dictionaryDirectory() {
  char resolved[PATH_MAX];
  std::string binary = realpath(VOKRA_BINARY, resolved) ? resolved : VOKRA_BINARY;
  return binary.substr(0, binary.rfind('/') + 1) + "Lexfold/";
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  std::string l;
  while (std::getline(s, l)) lines.push_back(l);
  return lines;
}

// The sum of the entry sizes the walk would decode: sizes read as a 32-bit
// text-to-long conversion reads them, up to the first negative size or total.
int64_t vouchedBytes(const std::string& archive) {
  size_t lineEnd = archive.find('\n');
  size_t end = archive.find('\x1a');
  if (lineEnd == std::string::npos || end == std::string::npos || end < lineEnd) return 0;
  int32_t total = 0;
  std::istringstream s(archive.substr(lineEnd + 1, end - lineEnd - 1));
  std::string l;
  while (std::getline(s, l)) {
    long long v = std::strtoll(l.c_str(), nullptr, 10);
    int32_t size = int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    int32_t next = int32_t(uint32_t(total) + uint32_t(size));
    if (size < 0 || next < 0) break;
    total = next;
  }
  return total;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

void runCase(const Case& c) {
  SCOPED_TRACE(c.file);
  std::string archive = readWholeFile(kCorpus + "/" + c.file);
  ASSERT_TRUE(fileExists(kCorpus + "/" + c.file));
  TempDir temp;
  std::string run = temp.subdirectory("run");
  writeFile(run + "/" + c.file, archive);

  RunningProgram p = startVokra({c.file}, run);
  // A watchdog ends a run that would go on far too long, so a regression shows
  // as a failed case rather than a hung test.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, kKillAfter, [&] { return done; })) kill(p.pid, SIGKILL);
  });
  RunResult r = finishProgram(p);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();

  EXPECT_EQ(r.status, c.status) << r.err;
  std::vector<std::string> expected = c.errLines;
  for (std::string& line : expected) {
    size_t at = line.find("DICTDIR/");
    if (at != std::string::npos) line.replace(at, 8, dictionaryDirectory());
  }
  // These archives have no checksum trailer: a run that reaches the stream says
  // so first.
  std::vector<std::string> lines = splitLines(r.err);
  const std::string unverified =
      c.file + ": the archive holds no checksums; its contents cannot be verified";
  if (!lines.empty() && lines.front() == unverified) lines.erase(lines.begin());
  EXPECT_EQ(lines, expected);

  // Nothing outside the run directory; inside, no more than the header vouches for.
  for (const std::string& name : entriesOf(temp.path()))
    EXPECT_EQ(name, "run") << "written outside the extraction directory: " << name;
  // (Directories the extraction made hold the files; they are not counted.)
  int64_t written = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run))
    if (e.is_regular_file() && e.path().filename() != c.file) written += int64_t(e.file_size());
  EXPECT_LE(written, vouchedBytes(archive));
}

TEST(BadArchives, EveryListedFileExistsAndEveryFileIsListed) {
  std::vector<Case> cases = readCases();
  ASSERT_GE(cases.size(), 20u);
  std::vector<std::string> listed;
  for (const Case& c : cases) listed.push_back(c.file);
  for (const std::string& name : entriesOf(kCorpus)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".vkr") {
      EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
          << name << " is not listed in the README";
    }
  }
}

TEST(BadArchives, EachEndsWithItsMessageAndStatus) {
  for (const Case& c : readCases()) runCase(c);
}

}  // namespace
