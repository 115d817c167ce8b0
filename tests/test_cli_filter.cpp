// End-to-end: vokra as a filter, standard input to standard output and back
// (as tar -I runs it), the refusals around terminals and options, a full
// output device, and the archive commands on a filter stream file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"
#include "tests/helpers/SampleData.h"

namespace vokra::test {
namespace {

// Runs the program as a filter and checks what it sends to standard output, standard error and its
// exit status. The fixture supplies repeatable text and a run inside a temporary directory, which
// googletest builds anew for each test, so files written by one test do not reach another. Tests
// usually compress first and feed the captured bytes, or a file made from them, to later runs.
// Terminal behaviour goes through a separate helper, while the full device and tar cases build
// shell commands.
class CliFilter : public ::testing::Test {
 protected:
  std::string text(size_t n) {
    std::string s;
    // Whole lines are added until the size reaches n, and the resize then cuts the last one, so
    // the text is exactly n bytes and may end in mid-line. The numbers run 0, 31, 62 and so on,
    // and repeat after 977 lines because 977 is prime.
    for (int i = 0; s.size() < n; ++i) s += "entry " + std::to_string(i * 31 % 977) + " noted\n";
    s.resize(n);
    return s;
  }
  RunResult filter(const std::vector<std::string>& args, const std::string& input) {
    return runVokra(args, dir.path(), &input);
  }
  TempDir dir;
};

TEST_F(CliFilter, RoundTripsSilentlyWithTheSameBytesOnAnyThreads) {
  const std::vector<uint8_t> noise = randomBytes(30000, 3);
  // 70000 bytes of text and 30000 of noise make 100000 bytes, with both compressible and
  // incompressible parts.
  const std::string data = text(70000) + std::string(noise.begin(), noise.end());
  RunResult one = filter({"-2", "--segment-size=16K"}, data);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(one.out.rfind("vokra filter stream v1\r\n", 0), 0u);
  // The bound is 50000 bytes. The noise hardly shrinks and takes about 30000 of them, which leaves
  // some 20000 for the 70000 bytes of text.
  EXPECT_LT(one.out.size(), data.size() / 2);
  EXPECT_EQ(filter({"-2", "-j", "3", "--segment-size=16K"}, data).out, one.out);
  // The memory limit caps the threads, and the bytes stay the same.
  RunResult capped = filter({"-2", "-j", "8", "--memory=100M", "--segment-size=16K"}, data);
  EXPECT_EQ(capped.out, one.out);
  EXPECT_NE(capped.err.find("holds 2: using 2 threads instead of 8"), std::string::npos)
      << capped.err;
  // A level before -d is the compressing command's, as tar -I passes it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d"}, {"-d", "-j", "4"}, {"-5", "-j", "-d"}}) {
    // The third set also gives -j without a number, directly before -d, which must not be taken as
    // its value. Order matters for the level: -5 before -d is accepted here, while -d followed by
    // -5 is refused in the next test.
    RunResult back = filter(args, one.out);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 100000-byte strings.
    EXPECT_TRUE(back.out == data) << args.back();
  }
  RunResult tested = filter({"-t"}, one.out);
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_EQ(tested.out, "");
  // -v tells the summary on standard error.
  RunResult told = filter({"-d", "-v"}, one.out);
  EXPECT_NE(told.err.find("segments on 1 thread"), std::string::npos) << told.err;
}

TEST_F(CliFilter, RefusalsAreOneLineWithStatusOne) {
  writeFile(dir / "data", "some data");
  struct Case {
    const char* shellArgs;
    const char* line;
  } onTerminal[] = {
      {"-d", "vokra: standard input is a terminal, not a filter stream"},
      {"-5 < data", "vokra: standard output is a terminal; compressed data is not written there"},
  };
  // On the terminal the message arrives in the captured output, and its line feed comes out as CR
  // LF, hence the added "\r\n". The "< data" case redirects input so that only the output side is
  // a terminal.
  for (const Case& c : onTerminal) {
    RunResult r = runVokraOnTerminal(c.shellArgs, dir.path());
    EXPECT_EQ(r.status, 1) << c.shellArgs;
    EXPECT_EQ(r.out, std::string(c.line) + "\r\n") << c.shellArgs;
  }
  struct Piped {
    std::vector<std::string> args;
    const char* err;
  } piped[] = {
      {{"-d", "-5"}, "-d decompresses standard input; it goes with no level (-5)\n"},
      {{"-t", "--level=3"}, "-t decompresses standard input; it goes with no level (-3)\n"},
      {{"-l"}, "-l reads an archive; it goes with an archive name (a filter stream is read with "
               "vokra -d)\n"},
      {{"-d"}, "standard input: not a vokra filter stream\n"},
  };
  for (const Piped& c : piped) {
    // The input is no filter stream, so only the plain -d case, whose options are acceptable, gets
    // as far as complaining about the data.
    RunResult r = filter(c.args, "some data");
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out.find("Usage"), std::string::npos);
  }
}

TEST_F(CliFilter, AFullOutputDeviceFailsNamingTheReason) {
  RunResult stream = filter({}, text(50000));
  ASSERT_EQ(stream.status, 0);
  writeFile(dir / "s.vk", stream.out);
  // Decoding the same file to a working output first shows that the stream is good, so the failure
  // below comes from the device.
  RunResult r = runVokra({"-c", "s.vk"}, dir.path());
  ASSERT_EQ(r.status, 0);
  // The final echo succeeds even when vokra fails, so system() returns 0 and the program's own
  // status has to be read from the status file. VOKRA_BINARY must be a string literal for the
  // pieces to join.
  const std::string command = "cd '" + dir.path() + "' && '" VOKRA_BINARY
                              "' -d < s.vk > /dev/full 2> err; echo $? > status";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readWholeFile(dir / "status"), "1\n");
  EXPECT_EQ(readWholeFile(dir / "err"), "standard output: No space left on device\n");
}

TEST_F(CliFilter, ArchiveCommandsReadAStreamFile) {
  const std::string data = text(20000);
  writeFile(dir / "notes.vk", filter({"-1"}, data).out);
  RunResult listed = runVokra({"-l", "notes.vk"}, dir.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The listed name is the file's own without ".vk", since the stream stores none.
  EXPECT_EQ(listed.out, "       20000  notes\n");
  RunResult tested = runVokra({"-t", "notes.vk"}, dir.path());
  EXPECT_EQ(tested.status, 0) << tested.err;
  RunResult written = runVokra({"-c", "notes.vk"}, dir.path());
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(written.out == data);
  RunResult extracted = runVokra({"notes.vk"}, dir.path());
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err,
            "notes.vk: a filter stream holds no file name to extract to; write it to standard "
            "output with -c, or decompress it with vokra -d\n");
  // A damaged one is told by segment.
  std::string damaged = readWholeFile(dir / "notes.vk");
  // One flipped bit, 40 bytes before the end, leaves the length unchanged, so the damage has to be
  // noticed from the content.
  damaged[damaged.size() - 40] ^= 1;
  writeFile(dir / "bad.vk", damaged);
  RunResult bad = runVokra({"-t", "bad.vk"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.vk, segment 1: "), std::string::npos) << bad.err;
}

TEST_F(CliFilter, ProgressOnATerminalOnly) {
  writeFile(dir / "data", text(300000));
  // Input and output are both redirected, which leaves standard error as the only stream on the
  // terminal. The 300000 bytes read appear as 0.3 MB.
  RunResult shown = runVokraOnTerminal("-1 < data > s.vk", dir.path());
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("in 0.3 MB  out "), std::string::npos) << shown.out;
  RunResult quiet = runVokra({"-d"}, dir.path(), nullptr);
  EXPECT_EQ(quiet.err.find("MB"), std::string::npos);
}

TEST_F(CliFilter, TarRoundTripsATreeBothWays) {
  const std::string src = dir.subdirectory("src");
  writeFile(src + "/notes.txt", text(40000));
  const std::vector<uint8_t> code = x86Code(30000);
  writeFile(src + "/prog.exe", std::string(code.begin(), code.end()));
  // An empty directory has no data of its own, but diff -r would still report it if it were lost.
  dir.subdirectory("src/empty");
  for (const char* program : {"'" VOKRA_BINARY "'", "'" VOKRA_BINARY " -1 -j 2'"}) {
    // The inner quotes keep the program and its options one shell word for -I. GNU tar splits that
    // word itself and adds -d when extracting, so the second program decompresses with a level
    // before -d. Removing out first lets mkdir succeed on the second pass.
    const std::string command = "cd '" + dir.path() + "' && rm -rf out && mkdir out && tar -I " +
                                program + " -cf t.vk src && tar -I " + program +
                                " -xf t.vk -C out && diff -r src out/src";
    EXPECT_EQ(std::system(command.c_str()), 0) << program;
  }
}

}  // namespace
}  // namespace vokra::test
