// End-to-end: the command line, option parsing, the header a new archive gets,
// file names from standard input, the measuring step and the size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

namespace vokra::test {
namespace {

// Runs the real program on small inputs in a temporary directory and checks its exit status, both
// output streams and the bytes of the archive it leaves. Each test gets a fresh fixture, so
// archives and input files never carry over from one test to the next. A test first puts its files
// in that directory, then runs the program there with relative names, and finally compares the
// archive's text header or its size with what those inputs must give. Tests that expect a refusal
// also check that no archive appeared or that the old one kept its bytes.
class CliCreate : public ::testing::Test {
 protected:
  // The report check is an EXPECT, so a run without the exit report fails the test but still
  // returns its result for the caller's own checks.
  RunResult vokra(const std::vector<std::string>& args, const std::string* input = nullptr) {
    RunResult r = runVokra(args, dir.path(), input);
    EXPECT_TRUE(r.exitReportLast) << "stdout: " << r.out;
    return r;
  }
  std::string file(const std::string& name, const std::string& contents) {
    writeFile(dir / name, contents);
    return name;
  }
  // Cuts after the first byte 26, which ends the header. A file without that byte comes back
  // whole, so a failed comparison shows what was really written.
  std::string header(const std::string& archive) {
    std::string a = readWholeFile(dir / archive);
    size_t end = a.find('\x1a');
    return end == std::string::npos ? a : a.substr(0, end + 1);
  }
  TempDir dir;
};

// Without an archive name vokra is a filter; from a terminal it refuses in one
// line, never with the usage text (tests/test_cli_filter.cpp has the rest).
TEST_F(CliCreate, WithoutArchiveNameOnATerminalRefusesInOneLine) {
  for (const char* args : {"", "-5"}) {
    RunResult r = runVokraOnTerminal(args, dir.path());
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out,
              "vokra: standard input is a terminal; vokra compresses what comes from a pipe or a "
              "file (see vokra --help)\r\n")
        << args;
  }
}

TEST_F(CliCreate, BadOptionsAreRejectedEvenWithAnExistingArchive) {
  file("f", "some data");
  ASSERT_EQ(vokra({"arc", "f"}).status, 0);
  const std::string before = readWholeFile(dir / "arc");
  // The control byte and the byte beyond ASCII are each expected as a space, which gives two
  // spaces before the parenthesis. For "-a9" only the first character after the dash is named.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-x", "new", "f"}, "Bad option -x (use -0 to -9)\n"},
      {{"-x", "arc"}, "Bad option -x (use -0 to -9)\n"},
      {{"-\x01", "arc"}, "Bad option -  (use -0 to -9)\n"},
      {{"-\xe9", "arc"}, "Bad option -  (use -0 to -9)\n"},
      {{"-a9", "arc"}, "Bad option -a (use -0 to -9)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = vokra(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.message) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  EXPECT_FALSE(fileExists(dir / "new"));
  EXPECT_EQ(readWholeFile(dir / "arc"), before);
}

// The choice is wired to the option, and refused for a parallel archive (its
// segments are planned by the memory of one session each).
TEST_F(CliCreate, TryTransformsCodesALosingTextPlain) {
  const char* words[] = {"zorp", "quax", "blee", "fnord", "wibble"};
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::string(words[i * 7 % 5]) + (i % 10 == 9 ? "\n" : " ");
  file("w.txt", text);
  RunResult plain = vokra({"--try-transforms", "-1", "arc", "w.txt"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("(text larger on trial: "), std::string::npos) << plain.out;
  RunResult parallel = vokra({"--try-transforms", "-j", "2", "-1", "par", "w.txt"});
  EXPECT_EQ(parallel.status, 1);
  EXPECT_EQ(parallel.err, "--try-transforms goes with a single-stream archive (not -j)\n");
  EXPECT_FALSE(fileExists(dir / "par"));
}

TEST_F(CliCreate, HeaderListsSizesAndNamesInCommandLineOrderForUnfilteredFiles) {
  // The names are given as b, a, c, so sorting by name would show up as a different header.
  file("b.dat", std::string(1200, 'x'));
  file("a.dat", "");
  file("c.dat", "hello");
  RunResult r = vokra({"-12", "arc", "b.dat", "a.dat", "c.dat", "b.dat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // "-12" selects level 1; equal sort keys keep the command-line order, and a
  // name given twice is stored twice.
  EXPECT_EQ(header("arc"),
            "vokra -1\r\n1200\tb.dat\r\n0\ta.dat\r\n5\tc.dat\r\n1200\tb.dat\r\n\x1a");

  // One line per entry, and the byte counts of the entries add up to the stream
  // length less the flush byte.
  std::regex line("(\\d+)\t([a-z.]+):  -> +(\\d+)   \n");
  int64_t grown = 0;
  int entries = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
    grown += std::stoll((*it)[3].str());
    ++entries;
  }
  // Without this count, a pattern that matched too few lines would be reported only as a wrong
  // byte sum.
  EXPECT_EQ(entries, 4) << r.out;
  // (The checksum trailer follows the stream.)
  int64_t archiveSize = int64_t(withoutTrailer(readWholeFile(dir / "arc")).size());
  // The header here is 10 + 12 + 9 + 9 + 12 bytes of lines plus the terminator, 53 in all, so the
  // entries must add up to the archive without its trailer less 54.
  EXPECT_EQ(grown, archiveSize - int64_t(header("arc").size()) - 1);
}

TEST_F(CliCreate, SummaryLineHasSpeedFiguresWhenThereIsData) {
  std::string data;
  // Repeats a ten-character text but raises every seventh byte by one, so the data is compressible
  // with a period of 70 rather than 10.
  for (int i = 0; i < 40000; ++i) data.push_back(char("abcabd ef\n"[i % 10] + (i % 7 == 0)));
  file("f", data);
  RunResult r = vokra({"arc", "f"});
  ASSERT_EQ(r.status, 0);
  std::smatch m;
  std::regex summary(
      "\n(\\d+) -> (\\d+) \\((\\d+\\.\\d{4}) bpc\\) in (\\d+\\.\\d\\d) sec "
      "\\((\\d+\\.\\d{3}) KB/sec\\)\n$");
  ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out;
  // The summary counts the whole archive, so the trailer stays in this size, unlike in the sum
  // over the entries above.
  int64_t archiveSize = int64_t(readWholeFile(dir / "arc").size());
  EXPECT_EQ(std::stoll(m[1].str()), 40000);
  EXPECT_EQ(std::stoll(m[2].str()), archiveSize);
  char bpc[32];
  // Bits per input character, in the format the summary uses so that the two compare as text: an
  // archive of 10000 bytes would give 10000 * 8 / 40000 = 2.0000.
  std::snprintf(bpc, sizeof bpc, "%1.4f", double(archiveSize) * 8 / 40000);
  EXPECT_EQ(m[3].str(), bpc);
}

TEST_F(CliCreate, AnArchiveOfNothingIsNeverWritten) {
  RunResult r = vokra({"-0", "arc", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "missing: No such file or directory\nno files to archive: nothing written\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fileExists(dir / "arc"));
  // So the corrected retry is not refused.
  file("present", "data");
  EXPECT_EQ(vokra({"-0", "arc", "present"}).status, 0);
}

TEST_F(CliCreate, UnopenableAndNonRegularNamesAreReportedAndLeftOut) {
  file("a", "first");
  file("b", "second");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);  // stored as an item of the trailer
  RunResult r = vokra({"arc", "a", "missing", "fifo", "b"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "missing: No such file or directory\n");
  EXPECT_EQ(header("arc"), "vokra -0\r\n5\ta\r\n6\tb\r\n\x1a");
}

TEST_F(CliCreate, NamesTheHeaderCannotHoldAreReportedAndLeftOut) {
  file("ok", "x");
  for (const char* bad : {"new\nline", "carriage\rreturn", "sub\x1astitute"}) file(bad, "data");
  RunResult r = vokra({"arc", "ok", "new\nline", "carriage\rreturn", "sub\x1astitute"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(header("arc"), "vokra -0\r\n1\tok\r\n\x1a");
  // Shown with the control characters escaped, so that no name forges a line.
  for (const char* shown : {"new\\nline", "carriage\\rreturn", "sub\\032stitute"})
    EXPECT_NE(r.err.find(std::string(shown) + ": name contains a line feed"), std::string::npos)
        << r.err;
}

// A path of exactly n characters below the test directory (directories of 100
// characters, then a file name), created with the given contents.
std::string longPath(const TempDir& dir, size_t n, const std::string& contents) {
  std::string path;
  // Each directory takes 101 characters with its slash, and the loop stops while 1 to 101 remain,
  // so the file name is never empty. For n = 508 five directories take 505 and the name is "zzz".
  while (n - path.size() > 101) {
    path += std::string(100, char('a' + path.size() / 101)) + "/";
    // The result is ignored because a second call for the same root, as with 508 and then 509,
    // finds these directories already there.
    mkdir((dir / path).c_str(), 0777);
  }
  path += std::string(n - path.size(), 'z');
  writeFile(dir / path, contents);
  return path;
}

TEST_F(CliCreate, EntryLinesMustFitTheLineReader) {
  // "5", a tab, the name and the carriage return: 511 characters fit, 512 do not.
  std::string fits = longPath(dir, 508, "12345");
  std::string tooLong = longPath(dir, 509, "12345");
  RunResult r = vokra({"arc", fits, tooLong});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(header("arc"), "vokra -0\r\n5\t" + fits + "\r\n\x1a");
  EXPECT_NE(r.err.find("name too long for the archive header; left out"), std::string::npos);
  // The stored name reads back whole: the entry extracts as one file.
  TempDir out;
  // Builds the directories the entry needs. The empty file made along with them is removed next,
  // or the program would compare with it instead of extracting.
  longPath(out, 508, "");
  unlink((out / fits).c_str());
  std::string archive = dir / "arc";
  RunResult x = runVokra({archive}, out.path());
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readWholeFile(out / fits), "12345");
}

struct StdinCase {
  const char* label;
  std::string input;
  std::string entries;  // expected entry lines
};

TEST_F(CliCreate, NamesFromStandardInput) {
  file("a", "A");
  file("b", "BB");
  file("c", "CCC");
  const StdinCase cases[] = {
      {"blank line ends the list", "a\nb\n\nc\n", "1\ta\r\n2\tb\r\n"},
      {"carriage return only line ends the list", "a\r\nb\r\n\r\nc\n", "1\ta\r\n2\tb\r\n"},
      {"byte 26 ends the list",
       "a\n\x1a"
       "c\n",
       "1\ta\r\n"},
      {"end of input ends the list", "a\nb\n", "1\ta\r\n2\tb\r\n"},
      {"last name without line feed still counts", "a\nc", "1\ta\r\n3\tc\r\n"},
      {"name just before byte 26 still counts",
       "b\x1a"
       "c\n",
       "2\tb\r\n"},
      {"carriage returns inside names are dropped", "\rb\r\n", "2\tb\r\n"},
      {"no names", "", ""},
  };
  int n = 0;
  for (const StdinCase& c : cases) {
    std::string archive = "arc" + std::to_string(n++);
    RunResult r = vokra({archive}, &c.input);
    EXPECT_EQ(r.out.rfind("Enter names of files to compress, followed by blank line\n", 0), 0u)
        << c.label;
    if (c.entries.empty()) {
      // No names: nothing is written.
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(r.err, "no files to archive: nothing written\n") << c.label;
      EXPECT_FALSE(fileExists(dir / archive)) << c.label;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(header(archive), "vokra -0\r\n" + c.entries + "\x1a") << c.label;
  }
}

TEST_F(CliCreate, OverlongNameOnStandardInputIsLeftOutWhole) {
  file("a", "A");
  // 600 characters: not split into a 511-character name and a second name.
  std::string longName(600, 'q');
  file(std::string(89, 'q'), "tail");  // what the split would have made of its end
  std::string input = longName + "\na\n";
  RunResult r = vokra({"arc"}, &input);
  EXPECT_EQ(r.status, 2);  // a name was left out
  EXPECT_EQ(header("arc"), "vokra -0\r\n1\ta\r\n\x1a");
  EXPECT_NE(r.err.find("name longer than 511 characters; left out"), std::string::npos) << r.err;
}

TEST_F(CliCreate, SizeLimitOnASparseTwoGibibyteFile) {
  file("small", "12345");
  file("big", "");
  // Sets the length to 2147483648 without writing data. The shift is done in 64 bits because 1 <<
  // 31 does not fit a positive int.
  ASSERT_EQ(truncate((dir / "big").c_str(), int64_t(1) << 31), 0);
  RunResult r = vokra({"arc", "small", "big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File sizes must total less than 2 gigabytes\n");
  // No archive is left, so a retry without the big file makes a new one.
  EXPECT_FALSE(fileExists(dir / "arc"));
  RunResult x = vokra({"arc", "small"});
  EXPECT_EQ(x.status, 0) << x.err;
}

TEST_F(CliCreate, SizeLimitOnTheRunningTotal) {
  // Two sparse files of 1 GiB each: each fits, their total does not.
  for (const char* name : {"g1", "g2"}) {
    file(name, "");
    // Twice 2^30 is exactly 2^31, the smallest total that is refused, so this also tests the edge
    // of "less than".
    ASSERT_EQ(truncate((dir / name).c_str(), int64_t(1) << 30), 0);
  }
  RunResult r = vokra({"arc", "g1", "g2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File sizes must total less than 2 gigabytes\n");
  EXPECT_FALSE(fileExists(dir / "arc"));
}

TEST_F(CliCreate, NewArchiveIsCreatedExclusively) {
  file("f", "data");
  // A dangling symbolic link as the archive name is neither followed nor replaced.
  ASSERT_EQ(symlink("target-that-does-not-exist", (dir / "arc").c_str()), 0);
  RunResult r = vokra({"arc", "f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "arc: File exists\n");
  // Following the link would have created its target, so the missing target shows that nothing was
  // written through it.
  EXPECT_FALSE(fileExists(dir / "target-that-does-not-exist"));
}

}  // namespace
}  // namespace vokra::test
