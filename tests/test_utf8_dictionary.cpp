// End to end: UTF-8 dictionaries made by tools/zeldict.py, used by the real
// program.  The words are generated: syllables of Polish letters, some of two
// bytes in UTF-8, written once in UTF-8 and once in CP1250.  A UTF-8 text of
// them is taken as text, transformed with the UTF-8 dictionary and restored
// exactly; with an 8-bit dictionary of the same words beside it, the sample
// sends the UTF-8 text to the UTF-8 dictionary and the CP1250 text to the 8-bit
// one (an archive needs its dictionary again to be extracted, which shows which
// one it used).  A Latin-1 dictionary with the UTF-8 forms of its words serves
// the same mostly-ASCII text in both encodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"

using namespace vokra::test;
namespace fs = std::filesystem;

namespace {

struct Letter {
  const char* utf8;
  const char* cp1250;
};

// The same words in both encodings, most frequent first: words of ASCII
// letters only and words with a Polish letter alternate, as in Polish text,
// where both kinds are frequent.
struct WordList {
  std::vector<std::string> utf8, cp1250;
};

WordList makeWords() {
  const Letter onsets[] = {
      {"pr", "pr"},           {"sz", "sz"}, {"\xc5\xbc", "\xbf"}, {"g\xc5\x82", "g\xb3"},
      {"\xc5\x9b", "\x9c"},   {"wi", "wi"}, {"ch", "ch"},         {"\xc5\x82", "\xb3"},
      {"d\xc5\xba", "d\x9f"}, {"m", "m"},   {"rz", "rz"},         {"k", "k"}};
  const Letter nuclei[] = {{"\xc4\x85", "\xb9"}, {"o", "o"}, {"\xc4\x99", "\xea"}, {"a", "a"},
                           {"\xc3\xb3", "\xf3"}, {"e", "e"}, {"y", "y"},           {"i", "i"}};
  const Letter codas[] = {{"\xc5\x9b\xc4\x87", "\x9c\xe6"},
                          {"\xc5\x84", "\xf1"},
                          {"\xc5\x82", "\xb3"},
                          {"cz", "cz"},
                          {"k", "k"},
                          {"\xc5\xbc", "\xbf"},
                          {"m", "m"},
                          {"t", "t"}};
  WordList ascii, marked;
  std::set<std::string> seen;
  for (const Letter& c : codas)
    for (const Letter& n : nuclei)
      for (const Letter& o : onsets) {
        std::string u = std::string(o.utf8) + n.utf8 + c.utf8;
        if (!seen.insert(u).second) continue;
        WordList& to = u == std::string(o.cp1250) + n.cp1250 + c.cp1250 ? ascii : marked;
        to.utf8.push_back(u);
        to.cp1250.push_back(std::string(o.cp1250) + n.cp1250 + c.cp1250);
      }
  WordList words;
  for (size_t i = 0; i < ascii.utf8.size() || i < marked.utf8.size(); ++i) {
    for (const WordList* from : {&ascii, &marked}) {
      if (i >= from->utf8.size()) continue;
      words.utf8.push_back(from->utf8[i]);
      words.cp1250.push_back(from->cp1250[i]);
    }
  }
  return words;
}

// About 60 KB of lines of words, frequent words far more often than rare ones;
// the same text in both encodings.
void makeTexts(const WordList& words, std::string& utf8, std::string& cp1250) {
  uint32_t state = 12345;
  size_t column = 0;
  while (utf8.size() < 60000) {
    state = state * 1103515245u + 12345u;
    const double u = double((state >> 8) & 0xFFFF) / 65536.0;
    const size_t i = size_t(u * u * u * double(words.utf8.size()));
    utf8 += words.utf8[i];
    cp1250 += words.cp1250[i];
    column += words.utf8[i].size() + 1;
    const char* gap = column > 70 ? "\n" : " ";
    if (column > 70) column = 0;
    utf8 += gap;
    cp1250 += gap;
  }
}

// Runs python3 on the dictionary tool; the tool's messages go to the test log.
void zeldict(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<std::string> all = {"python3", std::string(VOKRA_SOURCE_DIR) + "/tools/zeldict.py"};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = runProgram("/usr/bin/env", all, RunSetup{directory});
  ASSERT_EQ(r.status, 0) << "zeldict.py failed: " << r.out << r.err;
}

// The size of the transformed stream that the per-file line reports before
// "(text)", or -1.
long transformedSize(const RunResult& r) {
  const size_t tag = r.out.find(" (text)");
  if (tag == std::string::npos) return -1;
  const size_t arrow = r.out.rfind("-> ", tag);
  return arrow == std::string::npos ? -1 : std::stol(r.out.substr(arrow + 3, tag - arrow - 3));
}

bool usedTransform(const RunResult& r) {
  return r.out.find("(text)") != std::string::npos ||
         r.out.find("(binary+text)") != std::string::npos;
}

class Utf8Dictionary : public testing::Test {
 protected:
  void SetUp() override {
    bin = dir.subdirectory("bin");
    work = dir.subdirectory("work");
    fs::copy_file(VOKRA_BINARY, bin + "/vokra");
    fs::create_directory(bin + "/Lexfold");
    words = makeWords();
    // The tool reads its sources in UTF-8 and writes each dictionary in its
    // own encoding, so both are made from this list.
    std::string list;
    for (const std::string& w : words.utf8) list += w + "\n";
    writeFile(work + "/words.utf8", list);
    makeTexts(words, utf8Text, cp1250Text);
    writeFile(work + "/utf8.txt", utf8Text);
    writeFile(work + "/cp1250.txt", cp1250Text);
  }

  void makeUtf8Dictionary(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "--encoding",
        "utf-8",
        "--charset",
        "0",
        "\xc4\x84\xc4\x98\xc5\x81\xc5\x9a\xc5\xbb\xc3\x93\xc5\xb9\xc4\x86\xc5\x83",
        "\xc4\x85\xc4\x99\xc5\x82\xc5\x9b\xc5\xbc\xc3\xb3\xc5\xba\xc4\x87\xc5\x84",
        "--sample",
        "non-ascii",
        "--list",
        work + "/words.utf8",
        "-o",
        bin + "/Lexfold/zel-xx-u.dic"};
    args.insert(args.end(), extra.begin(), extra.end());
    zeldict(args, work);
  }

  RunResult vokra(const std::vector<std::string>& args, const std::string& where) {
    return runProgram(bin + "/vokra", args, RunSetup{where});
  }

  // Extracts archive in a fresh directory; returns the file's bytes (empty when
  // the run failed) and the run.
  std::string extract(const std::string& archive, const std::string& name, const std::string& into,
                      RunResult* run = nullptr) {
    const std::string out = dir.subdirectory(into);
    RunResult r = vokra({work + "/" + archive}, out);
    if (run) *run = r;
    return r.status == 0 ? readWholeFile(out + "/" + name) : std::string();
  }

  TempDir dir;
  std::string bin, work;
  WordList words;
  std::string utf8Text, cp1250Text;
};

TEST_F(Utf8Dictionary, Utf8TextIsTransformedAndRestoredExactly) {
  // Without any dictionary the program codes the text as it is.
  RunResult plain = vokra({"-5", "plain.vk", "utf8.txt"}, work);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(usedTransform(plain)) << plain.out;

  makeUtf8Dictionary({});
  // Charset 0: a capital line of 0xFF as long as the lower-case line, which
  // holds every continuation byte and the lead bytes of the letters.
  const std::string dic = readWholeFile(bin + "/Lexfold/zel-xx-u.dic");
  std::vector<std::string> lines;
  for (size_t at = 0; lines.size() < 3 && at < dic.size();) {
    const size_t end = dic.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(dic.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(lines[2].size(), '\xff'));
  for (int b : {0xC3, 0xC4, 0xC5})
    EXPECT_NE(lines[2].find(char(b)), std::string::npos) << "lead byte " << b;
  for (int b = 0x80; b < 0xC0; ++b)
    EXPECT_NE(lines[2].find(char(b)), std::string::npos) << "byte " << b;

  RunResult made = vokra({"-5", "a.vk", "utf8.txt"}, work);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(usedTransform(made)) << made.out;
  EXPECT_EQ(extract("a.vk", "utf8.txt", "out"), utf8Text);
}

TEST_F(Utf8Dictionary, SampleSendsEachEncodingToItsOwnDictionary) {
  // The 8-bit dictionary of the same words, and the UTF-8 one sorted before it,
  // sharing a fifth of the weight of its ASCII sample words.
  zeldict({"--encoding", "cp1250", "--charset", "0",
           "\xc4\x84\xc4\x98\xc5\x81\xc5\x9a\xc5\xbb\xc3\x93\xc5\xb9\xc4\x86\xc5\x83",
           "\xc4\x85\xc4\x99\xc5\x82\xc5\x9b\xc5\xbc\xc3\xb3\xc5\xba\xc4\x87\xc5\x84", "--list",
           work + "/words.utf8", "-o", bin + "/Lexfold/zel-xx.dic"},
          work);
  makeUtf8Dictionary({"--share-sample", bin + "/Lexfold/zel-xx.dic", "--share", "0.2"});

  RunResult a = vokra({"-5", "a.vk", "utf8.txt"}, work);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_TRUE(usedTransform(a)) << a.out;
  RunResult b = vokra({"-5", "b.vk", "cp1250.txt"}, work);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(usedTransform(b)) << b.out;

  // Without the UTF-8 dictionary the CP1250 archive still extracts, the UTF-8
  // one does not.
  fs::rename(bin + "/Lexfold/zel-xx-u.dic", work + "/zel-xx-u.dic");
  EXPECT_EQ(extract("b.vk", "cp1250.txt", "b1"), cp1250Text);
  RunResult failed;
  EXPECT_EQ(extract("a.vk", "utf8.txt", "a1", &failed), "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE((failed.out + failed.err).find("zel-xx-u.dic"), std::string::npos)
      << failed.out << failed.err;

  // With only the UTF-8 dictionary it is the other way round.
  fs::rename(work + "/zel-xx-u.dic", bin + "/Lexfold/zel-xx-u.dic");
  fs::rename(bin + "/Lexfold/zel-xx.dic", work + "/zel-xx.dic");
  EXPECT_EQ(extract("a.vk", "utf8.txt", "a2"), utf8Text);
  EXPECT_EQ(extract("b.vk", "cp1250.txt", "b2", &failed), "");
  EXPECT_EQ(failed.status, 1);
}

TEST_F(Utf8Dictionary, OneDictionaryWithUtf8FormsServesBothEncodings) {
  // Mostly ASCII words with a few German letters, in UTF-8 and in Latin-1.
  // (Mostly ASCII, so that the analysis takes both forms as text.)
  const char* stems[] = {"haus",
                         "wasser",
                         "zeit",
                         "arbeit",
                         "garten",
                         "m\xc3\xbcller",
                         "land",
                         "stadt",
                         "wald",
                         "feld",
                         "berg",
                         "stein",
                         "licht",
                         "k\xc3\xb6nig",
                         "nacht",
                         "tag",
                         "wort",
                         "bild",
                         "kind",
                         "hand",
                         "kopf",
                         "gr\xc3\xb6\xc3\x9f",
                         "buch",
                         "brief",
                         "schiff",
                         "freund",
                         "wagen",
                         "vogel",
                         "fisch",
                         "fl\xc3\xbc"
                         "gel",
                         "baum",
                         "tisch"};
  const char* endings[] = {"", "e", "en", "er", "es", "chen", "lich", "ung"};
  std::vector<std::string> list, latin1;
  auto toLatin1 = [](const std::string& u) {
    std::string out;
    for (size_t i = 0; i < u.size(); ++i) {
      const unsigned char c = (unsigned char)u[i];
      if (c == 0xC3 && i + 1 < u.size())
        out += char(((unsigned char)u[++i]) + 0x40);
      else
        out += char(c);
    }
    return out;
  };
  for (const char* e : endings)
    for (const char* st : stems) {
      list.push_back(std::string(st) + e);
      latin1.push_back(toLatin1(list.back()));
    }
  std::string words;
  for (const std::string& w : list) words += w + "\n";
  writeFile(work + "/words.de", words);
  std::string u, l;
  uint32_t state = 777;
  size_t column = 0;
  while (u.size() < 60000) {
    state = state * 1103515245u + 12345u;
    const double x = double((state >> 8) & 0xFFFF) / 65536.0;
    const size_t i = size_t(x * x * double(list.size()));
    const char* gap = (column += list[i].size() + 1) > 70 ? "\n" : " ";
    if (*gap == '\n') column = 0;
    u += list[i] + gap;
    l += latin1[i] + gap;
  }
  writeFile(work + "/de.utf8.txt", u);
  writeFile(work + "/de.latin1.txt", l);

  zeldict({"--encoding", "latin-1", "--charset", "0", "\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f",
           "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "--utf8-forms", "--pad", "latin-1=9E", "--list",
           work + "/words.de", "-o", bin + "/Lexfold/zel-yy.dic"},
          work);
  // The UTF-8 form of a word follows the words.
  const std::string dic = readWholeFile(bin + "/Lexfold/zel-yy.dic");
  EXPECT_NE(dic.find("\nm\xfcller\n"), std::string::npos);
  EXPECT_NE(dic.find("\nm\xc3\xbcller\n"), std::string::npos);

  long utf8Stream = -1;
  for (const char* name : {"de.utf8.txt", "de.latin1.txt"}) {
    RunResult r = vokra({"-5", std::string(name) + ".vk", name}, work);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_NE(r.out.find("(text)"), std::string::npos) << name << ": " << r.out;
    if (std::string(name) == "de.utf8.txt") utf8Stream = transformedSize(r);
  }
  EXPECT_EQ(extract("de.utf8.txt.vk", "de.utf8.txt", "u1"), u);
  EXPECT_EQ(extract("de.latin1.txt.vk", "de.latin1.txt", "l1"), l);
  // Both archives used the dictionary.
  fs::remove(bin + "/Lexfold/zel-yy.dic");
  RunResult failed;
  EXPECT_EQ(extract("de.utf8.txt.vk", "de.utf8.txt", "u2", &failed), "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(extract("de.latin1.txt.vk", "de.latin1.txt", "l2", &failed), "");
  EXPECT_EQ(failed.status, 1);

  // Without the UTF-8 forms the UTF-8 words with German letters stay literal:
  // the transformed stream is longer.
  zeldict({"--encoding", "latin-1", "--charset", "0", "\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f",
           "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "--list", work + "/words.de", "-o",
           bin + "/Lexfold/zel-yy.dic"},
          work);
  RunResult plain = vokra({"-5", "plain.vk", "de.utf8.txt"}, work);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(utf8Stream, 0) << "no transformed size reported";
  EXPECT_LT(utf8Stream, transformedSize(plain)) << plain.out;
}

}  // namespace
