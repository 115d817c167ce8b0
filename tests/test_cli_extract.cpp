// End-to-end: reading an archive back: header checks, comparison with existing
// files, extraction into new files, skipped entries, unsafe stored names, the
// absence of progress counters in a log, and the end-of-run lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/helpers/ArchiveBytes.h"
#include "tests/helpers/CliRun.h"

namespace vokra::test {
namespace {

// Console text after "size\tname: " for every entry, in order.
std::vector<std::string> results(const std::string& out) {
  std::vector<std::string> r;
  std::regex entry("-?\\d+\t[^\n]*?: ");
  size_t p = 0;
  while (p < out.size()) {
    size_t e = out.find('\n', p);
    if (e == std::string::npos) e = out.size() - 1;
    std::string line = out.substr(p, e - p + 1);
    std::smatch m;
    if (std::regex_search(line, m, entry, std::regex_constants::match_continuous))
      r.push_back(line.substr(size_t(m.length(0))));
    p = e + 1;
  }
  return r;
}

std::string sample(size_t n, unsigned seed) {
  std::string s;
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(i % 50 < 30 ? char('a' + (x >> 16) % 6) : char(x >> 24));
  }
  return s;
}

class CliExtract : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& where) {
    RunResult r = runVokra(args, where);
    EXPECT_TRUE(r.exitReportLast) << "stdout: " << r.out;
    return r;
  }
  // Creates src/<name> files and the archive src/arc from them.
  std::string makeArchive(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& level = "-0") {
    std::vector<std::string> args{level, "arc"};
    for (const auto& f : files) {
      writeFile(src + "/" + f.first, f.second);
      args.push_back(f.first);
    }
    lastCreate = run(args, src);
    EXPECT_EQ(lastCreate.status, 0) << lastCreate.err;
    return src + "/arc";
  }
  RunResult lastCreate;
  TempDir dir;
  std::string src = dir.subdirectory("src");
  std::string out = dir.subdirectory("out");
};

TEST_F(CliExtract, NotAVokraFile) {
  const std::string cases[] = {"",
                               std::string("\x1avokra -0\r\n", 11),
                               "vokra +0\r\n\x1a",
                               "Vokra -0\r\n\x1a",
                               "vokra\r\n\x1a",
                               "plain text\n"};
  for (const std::string& c : cases) {
    writeFile(out + "/bad", c);
    RunResult r = run({"bad"}, out);
    EXPECT_EQ(r.status, 1) << c;
    EXPECT_EQ(r.err, "bad: not a vokra file\n") << c;
    EXPECT_EQ(r.out, "") << c;
  }
}

TEST_F(CliExtract, LevelCharacterMustBeADigit) {
  for (const char* first : {"vokra -x", "vokra -5x", "vokra -"}) {
    writeFile(out + "/bad", std::string(first) + "\r\n\x1a" + std::string(1, '\0'));
    RunResult r = run({"bad"}, out);
    EXPECT_EQ(r.status, 1) << first;
    EXPECT_NE(r.err.find("bad: the archive header names no memory level 0 to 9"), std::string::npos)
        << first << ": " << r.err;
  }
}

TEST_F(CliExtract, LevelIsTheLastCharacterOfTheFirstLine) {
  std::string data = sample(3000, 1);
  // (A classic archive: an edited header would fail the trailer's checksum.)
  std::string archive = withoutTrailer(readWholeFile(makeArchive({{"f", data}}, "-2")));
  // Extra characters between the magic text and the level digit are accepted.
  writeFile(out + "/arc", "vokra -abc2" + archive.substr(8));
  RunResult r = run({"arc"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(out + "/f"), data);
}

TEST_F(CliExtract, IncompleteHeader) {
  writeFile(out + "/arc", "vokra -0\r\n5\tname\r\n");
  RunResult r = run({"arc"}, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Archive arc is incomplete\n");
}

TEST_F(CliExtract, ExtractsNewFilesAndComparesExistingOnes) {
  std::string data = sample(1000, 2);
  std::string arc = makeArchive({{"f", data}, {"empty", ""}});
  struct Case {
    const char* label;
    bool exists;
    std::string contents;
    std::string result;
  } cases[] = {
      {"missing file is extracted", false, "", "extracted  \n"},
      {"identical", true, data, "identical  \n"},
      {"longer", true, data + "xyz", "file is longer\n"},
      {"shorter by 3", true, data.substr(0, 997),
       "differ at 997: file=-1 archive=" + std::to_string(uint8_t(data[997])) + "\n"},
      {"first difference only", true,
       [&] {
         std::string d = data;
         d[10] = char(d[10] ^ 1);
         d[500] = char(d[500] ^ 2);
         return d;
       }(),
       "differ at 10: file=" + std::to_string(uint8_t(data[10] ^ 1)) +
           " archive=" + std::to_string(uint8_t(data[10])) + "\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string where = dir.subdirectory(std::string("case").append(std::to_string(n++)));
    if (c.exists) {
      writeFile(where + "/f", c.contents);
      // The stored mode and time: only the bytes differ.
      struct stat st;
      ASSERT_EQ(stat((src + "/f").c_str(), &st), 0);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, (where + "/f").c_str(), times, 0), 0);
      ASSERT_EQ(chmod((where + "/f").c_str(), st.st_mode & 07777), 0);
    }
    RunResult r = run({arc}, where);
    // A difference leaves the run incomplete.
    const bool differs = c.exists && c.contents != data;
    EXPECT_EQ(r.status, differs ? 2 : 0) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    std::vector<std::string> res = results(r.out);
    ASSERT_EQ(res.size(), 2u) << c.label << "\n" << r.out;
    EXPECT_EQ(res[0], c.result) << c.label;
    EXPECT_EQ(res[1], "extracted  \n") << c.label;
    // Existing files are never overwritten.
    EXPECT_EQ(readWholeFile(where + "/f"), c.exists ? c.contents : data) << c.label;
    EXPECT_TRUE(fileExists(where + "/empty"));
    EXPECT_EQ(readWholeFile(where + "/empty"), "");
  }
}

TEST_F(CliExtract, EntryThatCannotBeWrittenIsSkippedAndTheNextStillExtracts) {
  std::string a = sample(2000, 3), b = sample(3000, 4), c = sample(100, 5);
  mkdir((src + "/sub").c_str(), 0777);
  std::string arc = makeArchive({{"sub/a", a}, {"dangling", b}, {"c", c}});
  // "dangling" is a symbolic link to a missing file: creating the entry fails
  // (the link is never followed).  The missing sub/ directory is made.
  ASSERT_EQ(symlink("nowhere", (out + "/dangling").c_str()), 0);
  RunResult r = run({arc}, out);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(results(r.out),
            (std::vector<std::string>{"extracted  \n", "skipped    \n", "extracted  \n"}));
  EXPECT_EQ(r.err, "dangling: File exists\n");
  EXPECT_FALSE(fileExists(out + "/nowhere"));
  EXPECT_EQ(readWholeFile(out + "/sub/a"), a);
  EXPECT_EQ(readWholeFile(out + "/c"), c);
}

TEST_F(CliExtract, ExistingNonRegularFileIsNotComparedButSkipped) {
  std::string arc = makeArchive({{"p", "pipe data"}, {"q", "after"}});
  ASSERT_EQ(mkfifo((out + "/p").c_str(), 0666), 0);
  RunResult r = run({arc}, out);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(results(r.out), (std::vector<std::string>{"skipped    \n", "extracted  \n"}));
  EXPECT_EQ(r.err, "p: not a regular file; not extracted\n");
  EXPECT_EQ(readWholeFile(out + "/q"), "after");
}

TEST_F(CliExtract, LeadingSlashIsDroppedFromStoredNames) {
  std::string data = sample(500, 6);
  // An absolute name inside this test's directory.
  std::string absolute = src + "/abs";
  writeFile(absolute, data);
  RunResult c = run({"arc", absolute}, src);
  ASSERT_EQ(c.status, 0);
  writeFile(absolute, "changed since");  // would show as a difference if compared
  // Extract where the relative form of the name has its directories.
  std::string relative = absolute.substr(absolute.find_first_not_of('/'));
  std::string dirs = relative.substr(0, relative.rfind('/'));
  std::string path = out;
  for (size_t p = 0; p <= dirs.size();) {
    size_t e = dirs.find('/', p);
    if (e == std::string::npos) e = dirs.size();
    path += '/';
    path += dirs.substr(p, e - p);
    mkdir(path.c_str(), 0777);
    p = e + 1;
  }
  RunResult r = run({src + "/arc"}, out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(results(r.out), std::vector<std::string>{"extracted  \n"});
  EXPECT_EQ(readWholeFile(out + "/" + relative), data);
  EXPECT_EQ(readWholeFile(absolute), "changed since");
}

TEST_F(CliExtract, NameWithDotDotComponentIsDecodedAndDiscarded) {
  std::string up = sample(700, 7), next = sample(900, 8);
  std::string work = dir.subdirectory("src/work");
  dir.subdirectory("src/work/ab");
  writeFile(work + "/ab/up", up);
  writeFile(work + "/next", next);
  ASSERT_EQ(run({"arc", "ab/up", "next"}, work).status, 0);
  // vokra no longer stores such a name; an archive made before it did, or by
  // another archiver, may hold one (a classic archive: its header is edited).
  std::string arc = withoutTrailer(readWholeFile(work + "/arc"));
  arc.replace(arc.find("ab/up"), 5, "../up");
  writeFile(work + "/arc", arc);
  std::string inner = dir.subdirectory("out/inner");
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass finds "../up" present: it is not compared either.
    RunResult r = run({work + "/arc"}, inner);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, work +
                         "/arc: the archive holds no checksums; its contents cannot be verified\n" +
                         "../up: name has a \"..\" component; not extracted\n");
    EXPECT_EQ(results(r.out)[0], "skipped    \n");
    EXPECT_EQ(results(r.out)[1], pass == 0 ? "extracted  \n" : "identical  \n");
    EXPECT_EQ(readWholeFile(inner + "/next"), next);
    if (pass == 0) {
      EXPECT_FALSE(fileExists(out + "/up"));
      writeFile(out + "/up", "not the archived data");
    }
  }
}

TEST_F(CliExtract, NoProgressCounterOnStandardOutput) {
  // Progress is drawn on standard error, and only when it is a terminal: the
  // per-file lines of a log stay plain.
  std::string arc = makeArchive({{"e", ""}, {"a", sample(16385, 9)}, {"d", sample(40000, 12)}});
  RunResult created = lastCreate;
  RunResult extracted = run({arc}, out);
  ASSERT_EQ(extracted.status, 0);
  for (const RunResult* r : {&created, &extracted}) {
    EXPECT_EQ(r->out.find('\b'), std::string::npos) << r->out;
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(results(r->out).size(), 3u) << r->out;
  }
}

TEST_F(CliExtract, NamesAfterTheArchiveSelectEntries) {
  mkdir((src + "/d").c_str(), 0777);
  std::string arc = makeArchive({{"f", "abc"}, {"g", "defg"}, {"d/x", "in d"}, {"dx", "not in d"}});
  // Exact names and directories select; the rest is decoded without a line.
  RunResult r = run({arc, "g", "d/"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  std::regex shape("^4\tg: extracted  \n4\td/x: extracted  \n\\d+ -> 19 \\([^\n]*\n$");
  EXPECT_TRUE(std::regex_search(r.out, shape)) << r.out;
  EXPECT_FALSE(fileExists(out + "/f"));
  EXPECT_FALSE(fileExists(out + "/dx"));
  EXPECT_EQ(readWholeFile(out + "/d/x"), "in d");
  // A name that selects nothing is an error, after the others are done.
  std::string other = dir.subdirectory("other");
  RunResult missing = run({arc, "f", "nothing"}, other);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "nothing: not in the archive\n");
  EXPECT_EQ(readWholeFile(other + "/f"), "abc");
}

TEST_F(CliExtract, ArchiveWithNoEntries) {
  writeFile(out + "/arc", std::string("vokra -0\r\n\x1a\0", 12));
  RunResult r = run({"arc"}, out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "arc: the archive holds no checksums; its contents cannot be verified\n");
  EXPECT_EQ(r.out, "12 -> 0\n");
}

TEST_F(CliExtract, NegativeSizeEndsTheWalk) {
  std::string arc = withoutTrailer(readWholeFile(makeArchive({{"f", "abc"}})));
  // A hand-edited header: an entry with a negative size stops the walk there.
  size_t end = arc.find('\x1a');
  writeFile(out + "/arc",
            arc.substr(0, end) + "-1\tError: over 2 GB\r\n3\tg\r\n" + arc.substr(end));
  RunResult r = run({"arc"}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  // The entry's line start is printed, then the summary follows on the same line
  // (the total counts the negative size).
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("^3\tf: extracted  \n-1\tError: over 2 GB: \\d+ -> 2( \\([^\n]*)?\n$")))
      << r.out;
  EXPECT_FALSE(fileExists(out + "/g"));
}

TEST_F(CliExtract, LevelComesFromTheArchiveNotTheCommandLine) {
  std::string data = sample(2000, 13);
  std::string arc = makeArchive({{"f", data}}, "-1");
  RunResult created = lastCreate;
  RunResult r = run({arc}, out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readWholeFile(out + "/f"), data);
  // Same tables as when the archive was made at level 1.
  EXPECT_EQ(r.reportedMemory, created.reportedMemory);
  // A level option asks for a new archive: with this one existing, it is refused.
  RunResult refused = run({"-0", arc}, dir.subdirectory("refused"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the archive exists"), std::string::npos) << refused.err;
}

TEST_F(CliExtract, TruncatedArchiveIsReportedAfterTheSummary) {
  std::string a = sample(6000, 14), b = sample(8000, 15);
  // A classic archive, as another archiver of the format makes it: without
  // checksums, a cut is found by the decoder alone.
  std::string arc = withoutTrailer(readWholeFile(makeArchive({{"a", a}, {"b", b}})));
  const std::string unverified =
      "arc: the archive holds no checksums; its contents cannot be verified\n";
  struct Case {
    const char* label;
    std::string archive;
    const char* message;
  } cases[] = {
      {"complete", arc, ""},
      {"cut by 300 bytes", arc.substr(0, arc.size() - 300),
       "Archive arc is truncated: its coded stream ends early, so the data decoded last is "
       "wrong\n"},
      {"cut in the middle", arc.substr(0, arc.size() / 2),
       "Archive arc is truncated: its coded stream ends early, so the data decoded last is "
       "wrong\n"},
      {"byte appended", arc + "x",
       "Archive arc is truncated or damaged: its coded stream does not end where its last entry "
       "does\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string where = dir.subdirectory(std::string("t").append(std::to_string(n++)));
    writeFile(where + "/arc", c.archive);
    RunResult r = run({"arc"}, where);
    EXPECT_EQ(r.status, *c.message ? 1 : 0) << c.label;
    EXPECT_EQ(r.err, unverified + c.message) << c.label;
    // The summary is printed first; the file completed before the cut stays,
    // and the one the cut runs through is not left under its name.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\\d+ -> 14000[^\n]*\n$"))) << c.label;
    EXPECT_EQ(readWholeFile(where + "/a"), a) << c.label;
    const bool cut = c.archive.size() < arc.size();
    EXPECT_EQ(fileExists(where + "/b"), !cut) << c.label;
    if (!*c.message) {
      EXPECT_EQ(readWholeFile(where + "/b"), b);
    }
  }
}

}  // namespace
}  // namespace vokra::test
