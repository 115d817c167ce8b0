// The command line through the real program: options in any order before the
// archive name, "--", unknown options, contradictions, typos and missing
// inputs, one table of command lines with their status, first line of output
// and what exists afterwards; the names a new archive stores; -C; --exclude;
// and the per-file lines on a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "archive/run/ArchiveRun.h"
#include "archive/restore/NamePatterns.h"
#include "archive/StoredNames.h"
#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

namespace vokra::test {
namespace {

namespace fs = std::filesystem;

// Each end-to-end test builds a small tree in a temporary directory, runs the program there
// through runVokra, and judges it by exit status, the text of both outputs and the files left
// behind. Later runs in a test often use the archive made by an earlier one, which is why the
// creating run is checked first. In these runs status 0 means success, 2 that a name was left out,
// not found or differed, and 1 that the run was refused or failed. Two tables call cleanName and
// matchesAnyPattern directly, without the program.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The directory every command line of the table runs in: two files, a
// directory and an archive of them.
void makeFixture(const TempDir& dir) {
  // The sizes matter: the table expects "11" before f.txt and "5" before d/a.txt, the byte counts
  // of these texts with their newlines.
  writeFile(dir / "f.txt", "some words\n");
  fs::create_directories(dir / "d");
  writeFile(dir / "d/a.txt", "in d\n");
  writeFile(dir / "d/b.o", "object\n");
  // A failed ASSERT returns from this function only, so the caller would go on without old.vk and
  // report further failures.
  ASSERT_EQ(runVokra({"-0", "old.vk", "f.txt"}, dir.path()).status, 0);
}

TEST(CliCommandLine, CommandLinesGiveTheirStatusFirstLineAndFiles) {
  // An empty out demands that standard output be entirely empty, while a non-empty one is just a
  // prefix of its first line. err is compared with the complete first line, so "" demands that
  // this line be empty.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // start of the first line of standard output (without the exit report)
    const char* err;  // first line of standard error
    std::vector<std::string> present, absent;
    const char* input = nullptr;  // standard input
  };
  // clang-format off
  const Case cases[] = {
      // Options in any order before the archive name, short and long.
      {{"-5", "-t", "e.vk", "f.txt"}, 1, "",
       "-t reads an existing archive; it goes with no level (-5)", {}, {"e.vk", "-t"}},
      {{"-0", "-j", "2", "a.vk", "f.txt"}, 0, "11\tf.txt", "", {"a.vk"}, {"-j", "2"}},
      {{"-j", "-0", "--segment-size=512K", "t.vk", "d"}, 0, "5\td/a.txt", "", {"t.vk"},
       {"--segment-size=512K"}},
      {{"--quiet", "-1", "q.vk", "f.txt"}, 0, "", "", {"q.vk"}, {}},
      {{"-qt", "old.vk"}, 0, "", "", {}, {}},
      {{"--test", "old.vk"}, 0, "11\tf.txt: tested     ", "", {}, {}},
      {{"--level=3", "l.vk", "f.txt"}, 0, "11\tf.txt: ", "", {"l.vk"}, {}},
      {{"-12", "n.vk", "f.txt"}, 0, "11\tf.txt: ", "", {"n.vk"}, {"-12"}},
      // After the archive every argument is a name; "--" ends the options.
      {{"-0", "b.vk", "f.txt", "-q"}, 2, "11\tf.txt: ",
       "-q: No such file or directory", {"b.vk"}, {}},
      {{"old.vk", "-q"}, 1, "", "-q: not in the archive", {}, {}},
      {{"--", "-5", "f.txt"}, 0, "11\tf.txt: ", "", {"-5"}, {}},
      // Unknown options are named whole.
      {{"--foo", "a.vk", "f.txt"}, 1, "", "Bad option --foo (see vokra --help)", {}, {"a.vk"}},
      {{"--test=1", "old.vk"}, 1, "", "Bad option --test=1 (see vokra --help)", {}, {}},
      {{"-x", "a.vk", "f.txt"}, 1, "", "Bad option -x (use -0 to -9)", {}, {"a.vk"}},
      {{"-C"}, 1, "", "Option -C needs a value (see vokra --help)", {}, {}},
      {{"--memory", "lots", "old.vk"}, 1, "",
       "Bad memory limit 'lots' (bytes, or a number with K, M or G)", {}, {}},
      {{"--jobs=x", "a.vk", "f.txt"}, 1, "", "Bad thread count 'x' (1 to 1024)", {}, {"a.vk"}},
      // Contradictions are refused with one line.
      {{"-l", "-t", "old.vk"}, 1, "", "-l lists and -t tests; one of them at a time", {}, {}},
      {{"-d", "-3", "old.vk"}, 1, "", "-d reads an existing archive; it goes with no level (-3)",
       {}, {}},
      {{"-4", "-l", "old.vk"}, 1, "", "-l reads an existing archive; it goes with no level (-4)",
       {}, {}},
      {{"-c", "-5", "c.vk", "f.txt"}, 1, "",
       "-c extracts to standard output; it goes with no level, -l or -t", {}, {"c.vk"}},
      {{"--segment-size=1M", "s.vk", "f.txt"}, 1, "",
       "--segment-size goes with -j (a parallel archive)", {}, {"s.vk"}},
      // Typos and missing inputs make nothing.
      {{"typo.vk"}, 1, "Enter names of files to compress, followed by blank line",
       "no files to archive: nothing written", {}, {"typo.vk"}, ""},
      {{"missing.vk", "name"}, 1, "",
       "missing.vk: no such archive, and none of the names after it exists: nothing written", {},
       {"missing.vk"}},
      {{"-5", "e.vk", "nonexist"}, 1, "", "nonexist: No such file or directory", {}, {"e.vk"}},
      {{"-d", "missing.vk", "f.txt"}, 1, "", "missing.vk: No such file or directory", {},
       {"missing.vk"}},
      {{"-5", "old.vk", "f.txt"}, 1, "",
       "old.vk: the archive exists; a new archive needs a new name (an existing one is "
       "extracted or compared without a level)",
       {}, {}},
      {{"-C", "nodir", "old.vk"}, 1, "", "nodir: No such file or directory", {}, {"nodir"}},
      {{"-0", "i.vk"}, 0, "Enter names of files to compress, followed by blank line", "",
       {"i.vk"}, {}, "f.txt\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    // A new directory and fixture for each row, so that an archive made by one command line cannot
    // change the outcome of the next.
    TempDir dir;
    makeFixture(dir);
    // A row without input gets an empty standard input.
    const std::string input = c.input ? c.input : "";
    RunResult r = runVokra(c.args, dir.path(), &input);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    if (*c.out)
      EXPECT_EQ(firstLine(r.out).rfind(c.out, 0), 0u) << r.out;
    else
      EXPECT_EQ(r.out, "");
    EXPECT_EQ(firstLine(r.err), c.err) << r.err;
    for (const std::string& name : c.present) EXPECT_TRUE(fileExists(dir / name)) << name;
    // The absent names include options and their values, such as "-j" and "2": a file of that name
    // would mean that an option had been taken for the archive.
    for (const std::string& name : c.absent) EXPECT_FALSE(fileExists(dir / name)) << name;
  }
}

TEST(CliCommandLine, HelpListsEveryOptionWithTheMemoryOfEachLevel) {
  TempDir dir;
  RunResult r = runVokra({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"-0 ... -9", "--level=N", "-d, --extract", "-t, --test", "-l, --list", "-c, --stdout",
        "-C, --directory=DIR", "--exclude=PATTERN", "-j, --jobs[=N]", "--segment-size=SIZE",
        "--memory=SIZE", "-q, --quiet", "-v, --verbose", "-h, --help", "--version", "ARCHIVE \"-\"",
        "\"--\" ends", "Exit status: 0"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
  // The figures are those the listing and the memory check use.
  for (int level : {0, 5, 9}) {
    // Builds text such as "-5 N MB", where N is the level's byte count shifted right by 20, that
    // is, whole units of 1048576 bytes rounded down.
    char figure[64];
    std::snprintf(figure, sizeof figure, "-%d %lld MB", level,
                  static_cast<long long>(memoryForLevel(level) >> 20));
    EXPECT_NE(r.out.find(figure), std::string::npos) << figure << "\n" << r.out;
  }
  // The manual page has every long option too.
  const std::string manual = readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/doc/vokra.1");
  for (const char* option :
       {"level", "extract", "test", "list", "stdout", "directory", "exclude", "jobs",
        "segment\\-size", "memory", "quiet", "verbose", "help", "version"})
    EXPECT_NE(manual.find(std::string("\\-\\-") + option), std::string::npos) << option;
  // Its title line names the project's version.
  EXPECT_NE(manual.find("\"vokra " VOKRA_VERSION "\""), std::string::npos);
  writeFile(dir / "f", "x");
  // Created without a level, and the listing is then expected to show the memory of level 0, so
  // that is the level such an archive gets.
  ASSERT_EQ(runVokra({"a.vk", "f"}, dir.path()).status, 0);
  EXPECT_NE(runVokra({"-l", "a.vk"}, dir.path())
                .out.find("needs about " + std::to_string(memoryForLevel(0) >> 20) + " MB"),
            std::string::npos);
}

TEST(StoredNames, CleanFormsOfGivenNames) {
  // Leading "/", "./" and "../" are taken off, and "." components and doubled slashes vanish.
  // removed reports one prefix even if several went: "/../x" gives "../", not "/". A ".." after an
  // ordinary component stays in the name and sets unsafe, so "../a/../b" gives "a/../b", unsafe,
  // with "../" removed. Dots inside a longer component, as in "a..b", mean nothing special.
  struct Case {
    const char* given;
    const char* stored;
    bool unsafe;
    const char* removed;
  } cases[] = {
      {"a/b.txt", "a/b.txt", false, ""},
      {"./a//b/./c", "a/b/c", false, ""},
      {"/etc/passwd", "etc/passwd", false, "/"},
      {"//x/", "x", false, "/"},
      {"../../up/f", "up/f", false, "../"},
      {"/../x", "x", false, "../"},
      {"./../x", "x", false, "../"},
      {"a/../b", "a/../b", true, ""},
      {"../a/../b", "a/../b", true, "../"},
      {".", "", false, ""},
      {"..", "", false, "../"},
      {"a..b/..c", "a..b/..c", false, ""},
  };
  for (const Case& c : cases) {
    // Left without a value on purpose of the check: cleanName has to set it on every call, for
    // names that are not unsafe too.
    bool unsafe;
    std::string removed;
    EXPECT_EQ(cleanName(c.given, unsafe, removed), c.stored) << c.given;
    EXPECT_EQ(unsafe, c.unsafe) << c.given;
    EXPECT_EQ(removed, c.removed) << c.given;
  }
}

TEST(CliCommandLine, StoredNamesAreRelativeAndCleanWithOneNoticeARun) {
  TempDir tmp;
  const std::string work = tmp.subdirectory("work");
  tmp.subdirectory("up");
  writeFile(tmp / "up/one.txt", "one\n");
  writeFile(tmp / "up/two.txt", "two\n");
  writeFile(work + "/here.txt", "here\n");
  // A path from the root: its stored form is the same path without the first slash, as substr(1)
  // below expects.
  const std::string absolute = tmp / "up/two.txt";
  RunResult r = runVokra(
      {"-0", "x.vk", "../up/one.txt", "./here.txt", "../up", absolute, "../work/../up/two.txt"},
      work);
  EXPECT_EQ(r.status, 2) << r.err;  // the ".." name is left out
  EXPECT_EQ(r.err,
            "../work/../up/two.txt: name has a \"..\" component; left out\n"
            "vokra: leading '/' and '../' removed from stored names\n");
  // Names are searched with the two spaces before and the newline after them, so "up" matches the
  // directory's own line and not the files beneath it.
  RunResult listed = runVokra({"-l", "x.vk"}, work);
  for (const std::string& name :
       {std::string("  up/one.txt\n"), std::string("  here.txt\n"), std::string("  up/two.txt\n"),
        "  " + absolute.substr(1) + "\n", std::string("  up\n")})
    EXPECT_NE(listed.out.find(name), std::string::npos) << name << listed.out;
  EXPECT_EQ(listed.out.find(".."), std::string::npos) << listed.out;
  // Extracted elsewhere, everything lands beneath the directory.
  const std::string out = tmp.subdirectory("out");
  // Run from a third directory. The empty standard error shows that the notice belongs to
  // creating: the stored names need no further change when extracted.
  RunResult x = runVokra({"../work/x.vk"}, out);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(readWholeFile(out + "/up/one.txt"), "one\n");
  EXPECT_EQ(readWholeFile(out + "/here.txt"), "here\n");
}

TEST(CliCommandLine, DirectoryOptionWorksThereForEveryMode) {
  TempDir tmp;
  const std::string src = tmp.subdirectory("src");
  fs::create_directories(src + "/tree/sub");
  writeFile(src + "/tree/a.txt", "alpha\n");
  writeFile(src + "/tree/sub/b.txt", "beta\n");
  for (const char* jobs : {"", "-j"}) {
    SCOPED_TRACE(*jobs ? "parallel" : "single stream");
    // The two rounds use different archive names, so both archives remain, and s.vk is used again
    // after the loop.
    const std::string archive = std::string(*jobs ? "p" : "s") + ".vk";
    std::vector<std::string> create{"-C", "src", "-1", archive, "tree"};
    // Inserted only when there is an option; an empty string would reach the program as an
    // argument of its own.
    if (*jobs) create.insert(create.begin(), jobs);
    // The names are taken in src, the archive is made where vokra starts.
    RunResult made = runVokra(create, tmp.path());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fileExists(tmp / archive));
    const std::string out = tmp.subdirectory(std::string("out") + archive);
    // The selection names a directory, which stands for what lies beneath it: sub/b.txt is
    // written, while its neighbour a.txt one level up is not.
    RunResult x = runVokra({"--directory=" + out, archive, "tree/sub"}, tmp.path());
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readWholeFile(out + "/tree/sub/b.txt"), "beta\n");
    EXPECT_FALSE(fileExists(out + "/tree/a.txt"));
    // The starting directory must stay untouched, although the archive itself is found there.
    EXPECT_FALSE(fileExists(tmp / "tree"));
    // Compared there: identical; a change is found there too.
    RunResult same = runVokra({"-C", "src", archive}, tmp.path());
    EXPECT_EQ(same.status, 0) << same.err << same.out;
    EXPECT_NE(same.out.find("tree/a.txt: identical"), std::string::npos) << same.out;
    // out holds no tree/a.txt, yet the test succeeds: -t does not depend on the files in the
    // directory.
    RunResult tested = runVokra({"-t", "-C", out, archive}, tmp.path());
    EXPECT_EQ(tested.status, 0) << tested.err;
  }
  // The new text has the same length, so the difference has to be found in the content. "alpha"
  // and "alphA" first differ at index 4, counted from 0.
  writeFile(src + "/tree/a.txt", "alphA\n");
  RunResult differs = runVokra({"-C", "src", "s.vk"}, tmp.path());
  EXPECT_EQ(differs.status, 2);
  EXPECT_NE(differs.out.find("tree/a.txt: differ at 4"), std::string::npos) << differs.out;
}

TEST(NamePatterns, APatternMatchesTheNameOrADirectoryFromAnyComponentOn) {
  // A pattern is tried from the start of each component and must end at a component's end. So
  // "src/tmp" excludes "lib/src/tmp/x" but not "src/tmpfile", and "build" does not touch
  // "src/builder/x.c". One matching pattern is enough, and an empty list excludes nothing.
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    bool excluded;
  } cases[] = {
      {"src/a/b.o", {"*.o"}, true},
      {"src/a/b.c", {"*.o"}, false},
      {"src/build/x.c", {"build"}, true},
      {"src/builder/x.c", {"build"}, false},
      {"src/tmp/x", {"src/tmp"}, true},
      {"lib/src/tmp/x", {"src/tmp"}, true},
      {"src/tmpfile", {"src/tmp"}, false},
      {"a/b", {"*/b"}, true},
      {"notes.txt", {"*.o", "notes.*"}, true},
      {"notes.txt", {}, false},
      {".git/config", {".git"}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchesAnyPattern(c.name, c.patterns), c.excluded) << c.name;
}

TEST(CliCommandLine, ExcludedNamesAreNeitherStoredNorWritten) {
  TempDir tmp;
  fs::create_directories(tmp / "tree/build/deep");
  fs::create_directories(tmp / "tree/src");
  writeFile(tmp / "tree/src/a.c", "int a;\n");
  writeFile(tmp / "tree/src/a.o", "object\n");
  writeFile(tmp / "tree/build/deep/x.c", "built\n");
  writeFile(tmp / "tree/notes.txt", "notes\n");
  for (const char* jobs : {"", "-j"}) {
    SCOPED_TRACE(*jobs ? "parallel" : "single stream");
    const std::string archive = std::string(*jobs ? "p" : "s") + ".vk";
    // Both spellings of the option, with "=" and with a separate value. The patterns are expected
    // to reach the program unexpanded and to add up rather than replace one another.
    std::vector<std::string> args{"--exclude=*.o", "--exclude", "build", "-0", archive, "tree"};
    if (*jobs) args.insert(args.begin(), jobs);
    RunResult made = runVokra(args, tmp.path());
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult listed = runVokra({"-l", archive}, tmp.path());
    EXPECT_EQ(listed.out.find("a.o"), std::string::npos) << listed.out;
    // Covers the directory's own entry as well as the file two levels down in it.
    EXPECT_EQ(listed.out.find("build"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("tree/src/a.c"), std::string::npos) << listed.out;
    // Extracting with a pattern leaves out what it matches; not an error.
    const std::string out = tmp.subdirectory(std::string("out") + archive);
    // The archive does contain tree/src/a.c, as the listing showed, so its absence afterwards
    // comes from the pattern given here.
    RunResult x = runVokra({"-C", out, "--exclude=*.c", "../" + archive}, out);
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "");
    EXPECT_FALSE(fileExists(out + "/tree/src/a.c"));
    EXPECT_EQ(readWholeFile(out + "/tree/notes.txt"), "notes\n");
  }
}

// An entry the names after the archive leave out is decoded without its
// models' notes (a JPEG's size) on the line of the entry that was selected.
TEST(CliCommandLine, EntriesLeftOutByTheSelectionPrintNothing) {
  TempDir tmp;
  const std::string jpeg = std::string(VOKRA_SOURCE_DIR) + "/tests/data/jpeg/";
  writeFile(tmp / "a.jpg", readWholeFile(jpeg + "camera-grey.jpg"));
  writeFile(tmp / "b.jpg", readWholeFile(jpeg + "coffee-420.jpg"));
  writeFile(tmp / "z.dbf", "records\n");
  RunResult made = runVokra({"-1", "p.vk", "a.jpg", "b.jpg", "z.dbf"}, tmp.path());
  ASSERT_EQ(made.status, 0) << made.err;
  // The search for "JPEG" at the end proves something only if the models do print such notes for
  // these two pictures, so this is established first.
  ASSERT_NE(made.out.find("JPEG"), std::string::npos) << made.out;
  const std::string out = tmp.subdirectory("out");
  RunResult r = runVokra({"../p.vk", "z.dbf"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  // The 8 is the length of "records\n". The match at position 0 shows that nothing was printed for
  // the two entries before it.
  EXPECT_EQ(r.out.rfind("8\tz.dbf: extracted  \n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("JPEG"), std::string::npos) << r.out;
}

// Console output that cannot be written fails the run with the system's
// reason (here the file-size limit of its log).
TEST(CliCommandLine, AFailedWriteOfTheConsoleNamesTheReason) {
  TempDir tmp;
  std::vector<std::string> args{"-0", "a.vk"};
  // The names alone come to 30 * 22 characters plus 50 digits, 710 bytes, so the lines of a test
  // run are sure to pass the 300-byte limit below.
  for (int i = 0; i < 30; ++i) {
    const std::string name = "file-with-a-long-name-" + std::to_string(i);
    writeFile(tmp / name, "x");
    args.push_back(name);
  }
  // Created without the limit, so that the archive is whole and the following run can fail on its
  // output alone.
  ASSERT_EQ(runVokra(args, tmp.path()).status, 0);
  RunResult r = runVokra({"-t", "a.vk"}, RunSetup{tmp.path(), nullptr, 300});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vokra: standard output: File too large\n");
}

// A whole archive (its trailer holds) whose coded stream was changed: one
// line says so before anything is decoded, the entries' lines say
// "damaged", and nothing calls it truncated.
TEST(CliCommandLine, DamageIsToldOnceAndNeverAsTruncation) {
  TempDir tmp;
  const std::string source = std::string(VOKRA_SOURCE_DIR) + "/";
  // The cut at 6000 bytes fixes the size that the first output line is checked for below.
  writeFile(tmp / "notes.txt", readWholeFile(source + "README.md").substr(0, 6000));
  writeFile(tmp / "code.dll",
            readWholeFile(source + "tests/data/x86/nsis-system-x86.dll").substr(4096, 5000));
  writeFile(tmp / "table.dbf", std::string(4000, '\x11') + "end");
  ASSERT_EQ(runVokra({"-1", "a.vk", "notes.txt", "code.dll", "table.dbf"}, tmp.path()).status, 0);
  const std::string archive = readWholeFile(tmp / "a.vk");
  // The coded stream begins just after the first 0x1A byte, which ends the header; its length
  // leaves out the trailer.
  const size_t stream = archive.find('\x1a') + 1;
  const size_t length = withoutTrailer(archive).size() - stream;
  for (int k = 0; k < 12; ++k) {
    // Spreads twelve places evenly over the stream: k = 0 gives its third byte, and k = 11 gives
    // stream + 2 + (length - 4), its last byte but one.
    const size_t at = stream + 2 + size_t(k) * (length - 4) / 11;
    SCOPED_TRACE(at);
    std::string damaged = archive;
    // Flipping one bit is certain to change the byte, whatever its value, and keeps the archive's
    // length.
    damaged[at] = char(damaged[at] ^ 0x20);
    const std::string out = tmp.subdirectory("out" + std::to_string(k));
    writeFile(out + "/a.vk", damaged);
    RunResult r = runVokra({"a.vk"}, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Archive a.vk is damaged: its coded stream does not match its checksum\n");
    EXPECT_EQ(r.out.find("truncated"), std::string::npos) << r.out;
    // The entries' lines are whole, one a line, and a file left is right.
    EXPECT_EQ(r.out.rfind("6000\tnotes.txt: ", 0), 0u) << r.out;
    for (const char* name : {"notes.txt", "code.dll", "table.dbf"}) {
      // An entry may have no line at all, as decoding can stop before it. If it has one, the next
      // tab after the name must be the first tab beyond the line's newline, which means that no
      // second entry was printed into the same line. For the last line both searches give npos.
      const size_t line = r.out.find(std::string("\t") + name + ": ");
      if (line != std::string::npos) {
        EXPECT_EQ(r.out.find('\t', line + 1), r.out.find('\t', r.out.find('\n', line))) << r.out;
      }
      // Depending on where the damage lies a file may not be written; one that is there must equal
      // the original byte for byte.
      if (fileExists(out + "/" + name)) {
        EXPECT_EQ(readWholeFile(out + "/" + name), readWholeFile(tmp / name)) << name;
      }
    }
  }
}

// Archives written before the names were cleaned and the options read in any
// order (tests/data/before/README.md) extract to the same tree, with the
// same per-file lines.
TEST(CliCommandLine, ArchivesMadeBeforeExtractAsBefore) {
  const std::string data = std::string(VOKRA_SOURCE_DIR) + "/tests/data/before/";
  const std::string licence =
      readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/tests/data/pins/GPL-3");
  // In nanoseconds, held in 64 bits, because the product is far beyond 32.
  const int64_t time = int64_t(1780315200) * 1000000000;
  // data is the content of a file or the target of a link, and stays empty for a directory.
  struct Node {
    std::string path;
    char kind;
    unsigned mode;
    std::string data;
  };
  const std::vector<Node> tree = {
      {"tree", 'd', 0755, ""},
      {"tree/notes.txt", 'f', 0644, licence.substr(0, 3000)},
      {"tree/sub/part.txt", 'f', 0640, licence.substr(500, 700)},
      {"tree/empty", 'f', 0644, ""},
      {"tree/link", 'l', 0777, "notes.txt"},
      {"tree/sub", 'd', 0755, ""},
      {"tree/void", 'd', 0755, ""},
  };
  for (const char* archive : {"tree.vk", "dot.vk", "tree-j.vk"}) {
    SCOPED_TRACE(archive);
    TempDir out;
    RunResult r = runVokra({"-d", data + archive}, out.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The names in dot.vk begin with "./" and are printed that way, yet the files are expected at
    // the same paths as for the other two archives.
    const std::string prefix = std::string(archive) == "dot.vk" ? "./" : "";
    const std::string expected = "3000\t" + prefix + "tree/notes.txt: extracted  \n0\t" + prefix +
                                 "tree/empty: extracted  \n700\t" + prefix +
                                 "tree/sub/part.txt: extracted  \n" + "link\t" + prefix +
                                 "tree/link -> notes.txt: extracted  \n";
    // Compares just the beginning of the output, in this fixed order: the files first, then the
    // link, which shows "link" in place of a size.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    int count = 0;
    for (auto it = fs::recursive_directory_iterator(out.path());
         it != fs::recursive_directory_iterator(); ++it)
      ++count;
    // Together with the lookups below this shows that nothing beyond the seven expected nodes was
    // created.
    EXPECT_EQ(count, int(tree.size()));
    for (const Node& n : tree) {
      const std::string path = out / n.path;
      struct stat st;
      // lstat looks at the link itself; stat would follow it and report notes.txt.
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << n.path;
      EXPECT_EQ(S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f', n.kind) << n.path;
      // The mode of a symbolic link is left out of the comparison, so the 0777 in the table is not
      // checked.
      if (n.kind != 'l') {
        EXPECT_EQ(st.st_mode & 07777, n.mode) << n.path;
      }
      // Holds for directories too. Creating an entry in a directory updates its time, so a
      // directory's stored time can be set only after its contents are written.
      EXPECT_EQ(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, time) << n.path;
      if (n.kind == 'f') {
        EXPECT_EQ(readWholeFile(path), n.data) << n.path;
      }
      if (n.kind == 'l') {
        EXPECT_EQ(fs::read_symlink(path).string(), n.data);
      }
    }
  }
}

// The screen a terminal shows for the bytes written to it: "\r" returns to
// the start of the line, "ESC [ K" erases to its end, "\n" starts the next.
std::vector<std::string> screenOf(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Fetched anew for each byte, because emplace_back may move the strings and leave an older
    // reference dangling.
    std::string& line = lines.back();
    if (c == '\r') {
      // Moves the column without erasing, so "10%\r5" shows as "50%": leftovers of a longer text
      // remain visible, as on a real screen.
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
      // Cuts the line at the column; the min keeps resize from lengthening it.
      line.resize(std::min(line.size(), column));
      // Skips two of the three bytes of the sequence; the loop's own increment skips the third.
      i += 2;
    } else {
      if (line.size() <= column) line.resize(column + 1, ' ');
      // One byte takes one column, and a long line is not wrapped at the screen's width.
      line[column++] = c;
    }
  }
  return lines;
}

// Under a pseudo-terminal (script), standard output and standard error are the
// same terminal: the progress line is drawn between the per-file lines, and
// every per-file line stays whole, creating and extracting.
TEST(CliCommandLine, EveryPerFileLineIsWholeOnATerminal) {
  TempDir tmp;
  fs::create_directories(tmp / "tree");
  std::vector<std::string> names;
  std::string big;
  // About 20000 rounds reach 120000 bytes, so i * 7919 stays near 160 million and fits an int.
  for (int i = 0; big.size() < 120000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
  for (int i = 0; i < 120; ++i) {
    // Four digits throughout (1000 to 1119) give names of equal length. Every third file is a
    // .txt, the others are .dbf.
    const std::string name = "tree/f" + std::to_string(1000 + i) + (i % 3 ? ".dbf" : ".txt");
    // Files 0, 40 and 80 get the large text, the other 117 a short line.
    writeFile(tmp / name, i % 40 == 0 ? big : "line " + std::to_string(i) + "\n");
    names.push_back(name);
  }
  auto onTerminal = [&](const std::string& args, const std::string& where) {
    const RunResult run = runVokraOnTerminal(args, where);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
  };
  const std::string out = tmp.subdirectory("out");
  // The order matters: the first command creates the archive in tmp that the second extracts into
  // out. The third value is text that a finished line of that mode contains.
  for (const auto& [args, where, result] :
       {std::tuple{std::string("-2 a.vk tree"), tmp.path(), std::string(" -> ")},
        std::tuple{std::string("../a.vk"), out, std::string(": extracted  ")}}) {
    SCOPED_TRACE(args);
    const std::string pty = onTerminal(args, where);
    // If no progress line was drawn there was nothing to disturb the other lines, and the checks
    // below would prove nothing; hence an ASSERT.
    ASSERT_NE(pty.find(" left"), std::string::npos) << "no progress line was drawn:\n" << pty;
    const std::vector<std::string> screen = screenOf(pty);
    for (const std::string& name : names) {
      bool whole = false;
      // Name and result must stand in the same screen line. A progress line drawn over a file's
      // line, or a line broken in two, would separate or overwrite them.
      for (const std::string& line : screen)
        whole = whole || (line.find("\t" + name + ": ") != std::string::npos &&
                          line.find(result) != std::string::npos);
      EXPECT_TRUE(whole) << name << " has no whole line:\n" << pty;
    }
  }
}

}  // namespace
}  // namespace vokra::test
