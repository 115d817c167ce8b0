// Running out of memory is a result, not an ending: a table beyond the
// session's memory limit (or one the system refuses) throws OutOfMemory, a run
// turns it and std::bad_alloc into Status::OutOfMemory with "Out of memory\n",
// and the program prints that message on standard error, its exit report last
// on standard output, and exits with status 1.  Also the memory figure of a run
// that ends before it has a session.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "archive/run/ArchiveRun.h"
#include "archive/classic/ClassicReader.h"
#include "archive/classic/ArchiveWriter.h"
#include "platform/FileAccess.h"
#include "archive/stream/Session.h"
#include "cli/ConsoleTexts.h"
#include "platform/Outcome.h"
#include "primitives/Primitives.h"
#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

#if defined(__SANITIZE_ADDRESS__)
#define VOKRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOKRA_ADDRESS_SANITIZER 1
#endif
#endif

namespace vokra {
namespace {

using test::TempDir;

// The memory a fresh session at the level holds once it is built.
int64_t sessionMemory(int level) {
  Session codec(level);
  return codec.memory().peak();
}

TEST(OutOfMemory, ASessionIsBuiltWithinItsLimitOrThrows) {
  const int64_t needed = sessionMemory(0);
  ASSERT_GT(needed, baseRunMemory());
  { Session exact(0, nullptr, needed); }
  EXPECT_THROW(Session(0, nullptr, needed - 1), OutOfMemory);
  EXPECT_THROW(Session(0, nullptr, 1), OutOfMemory);
  // A higher level needs more.
  EXPECT_THROW(Session(1, nullptr, needed), OutOfMemory);
}

// English text; coding its first bit makes the session create the models it
// leaves until then.
std::string englishText() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Out of memory is a result that the caller prints.\n";
  return text;
}

// Codes the text through a level-0 session with the memory limit; returns the
// session's peak, or -1 when a table was refused.
int64_t codeWithLimit(const std::string& text, int64_t limit) {
  DiscardSink coded;
  int64_t peak = -1;
  try {
    Session codec(0, coded, nullptr, limit);
    MemoryAccount::Binding booking(codec.memory());
    for (char c : text) codec.codeByte(uint8_t(c));
    codec.flush();
    peak = codec.memory().peak();
  } catch (const OutOfMemory&) {
  }
  return peak;
}

// The models a session makes while it codes count toward its limit too.
TEST(OutOfMemory, ASessionThatOutgrowsItsLimitWhileCodingThrows) {
  const std::string text = englishText();
  const int64_t built = sessionMemory(0);
  const int64_t peak = codeWithLimit(text, 0);
  ASSERT_GT(peak, built) << "the session creates models as it needs them";
  EXPECT_EQ(codeWithLimit(text, built), -1);
  EXPECT_EQ(codeWithLimit(text, peak - 1), -1);
  EXPECT_EQ(codeWithLimit(text, peak), peak);
}

// A reporter whose console fails as a table or an allocation does.
class FailingReporter : public TextReporter {
 public:
  explicit FailingReporter(bool badAlloc) : badAlloc_(badAlloc) {}
  void text(std::string_view) override {
    if (badAlloc_) throw std::bad_alloc();
    throw OutOfMemory{};
  }
  void noticeText(std::string_view) override {}

 private:
  bool badAlloc_;
};

// Either failure inside a run, creating or extracting, ends the run with the
// out-of-memory result instead of ending the process.
TEST(OutOfMemory, OutOfMemoryOrBadAllocInsideARunIsItsResult) {
  TempDir dir;
  test::writeFile(dir / "notes.txt", englishText());
  const std::string good = dir / "good.vk";
  {
    SilentReporter silent;
    ArchiveWriter writer(good.c_str(), '0', silent, dir.path() + "/");
    writer.add("notes.txt");
    RunSettings settings;
    settings.reporter = &silent;
    settings.directory = dir.path() + "/";
    ASSERT_EQ(writer.finish(settings).status, Status::Ok);
  }
  for (bool badAlloc : {false, true}) {
    SCOPED_TRACE(badAlloc ? "std::bad_alloc" : "OutOfMemory");
    FailingReporter failing(badAlloc);
    RunSettings settings;
    settings.reporter = &failing;
    settings.directory = dir.path() + "/";

    SilentReporter silent;
    const std::string path = dir / (badAlloc ? "a.vk" : "b.vk");  // the writer keeps the name
    ArchiveWriter writer(path.c_str(), '0', silent, dir.path() + "/");
    writer.add("notes.txt");
    const RunResult created = writer.finish(settings);
    EXPECT_EQ(created.status, Status::OutOfMemory);
    EXPECT_EQ(created.message, "Out of memory\n");

    settings.testOnly = true;
    int error = 0;
    bool notRegular = false;
    const std::unique_ptr<ByteSource> archive = openRegularSource(good.c_str(), error, notRegular);
    ASSERT_NE(archive, nullptr);
    const RunResult extracted = readClassicArchive(good.c_str(), *archive, settings);
    EXPECT_EQ(extracted.status, Status::OutOfMemory);
    EXPECT_EQ(extracted.message, "Out of memory\n");
  }
}

// A level that needs more than the memory limit is refused before its tables
// are made: the library's result says what the level needs, and only the
// command line, whose option it is, tells how to raise the limit.
TEST(OutOfMemory, ALevelBeyondTheLimitIsRefusedAndOnlyTheCommandLineNamesItsOption) {
  TempDir dir;
  test::writeFile(dir / "nine.vk", std::string("vokra -9\r\n1000\tx\r\n\x1a\x12\x34", 21));
  const std::string need = "nine.vk: level 9 needs about " +
                           std::to_string(memoryForLevel(9) >> 20) +
                           " MB of memory, more than the limit of 1024 MB";
  SilentReporter silent;
  RunSettings settings;
  settings.reporter = &silent;
  settings.directory = dir.path() + "/";
  settings.memoryLimit = int64_t(1) << 30;
  settings.testOnly = true;
  const std::string path = dir / "nine.vk";
  const std::string bytes = test::readWholeFile(path);
  MemorySource archive = test::sourceOf(bytes, "nine.vk");
  const RunResult tested = readClassicArchive("nine.vk", archive, settings);
  EXPECT_EQ(tested.status, Status::MemoryLimit);
  EXPECT_EQ(tested.message, need + "\n");

  const test::RunResult r = test::runVokra({"--memory=1G", "-t", "nine.vk"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, need + "; a higher limit can be set with --memory\n");
}

// A run that ends before it has a session reports the memory of the shared
// tables and the random generator's words: 64 * 4 + 64, 65536 + 64 and
// 4096 * 2 + 64 bytes.
TEST(ProgramMemory, ARunWithoutASessionReportsTheBaseMemory) {
  EXPECT_EQ(baseRunMemory(), 64 * 4 + 64 + 65536 + 64 + 4096 * 2 + 64);
  TempDir dir;
  test::RunResult r = test::runVokra({"-x", "a.vk", "file"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad option -x (use -0 to -9)\n");
  EXPECT_TRUE(r.exitReportLast) << r.out;
  EXPECT_EQ(r.reportedMemory, baseRunMemory());
}

#ifndef VOKRA_ADDRESS_SANITIZER
// The program under an address-space limit of 128 MiB, below what a level-9
// session maps when it is built (its history ring alone is 256 MiB): the system
// refuses a table, and the run ends with the message and status 1.  (The
// address sanitizer's own mappings do not fit under such a limit, so this case
// is not built with it.)
TEST(ProgramMemory, ARefusedTableEndsTheProgramWithOutOfMemory) {
  TempDir dir;
  test::writeFile(dir / "notes.txt", englishText());
  // A level-9 archive without entries: the header and the coder's flush byte.
  test::writeFile(dir / "empty9.vk", std::string("vokra -9\r\n\x1a", 11) + std::string(1, '\0'));
  struct {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"create", {"-9", "new.vk", "notes.txt"}},
      {"extract", {"empty9.vk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::RunSetup setup;
    setup.directory = dir.path();
    setup.addressSpaceLimit = int64_t(128) << 20;
    test::RunResult r = test::runVokra(c.args, setup);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "Out of memory\n");
    EXPECT_TRUE(r.exitReportLast) << r.out;
    // Without the limit the same run succeeds.
    if (std::string(c.label) == "extract") {
      test::RunResult unlimited = test::runVokra(c.args, dir.path());
      EXPECT_EQ(unlimited.status, 0) << unlimited.err;
    }
  }
}
#endif

}  // namespace
}  // namespace vokra
