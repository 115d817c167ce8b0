// End to end: a text archive needs its dictionary again when it is extracted.
// Without it the run ends with a clear message and status 1, and the entry's
// output file is not left behind half written.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/helpers/CliRun.h"

using namespace vokra::test;
namespace fs = std::filesystem;

TEST(CliTextDictionary, MissingDictionaryAtExtractionFailsCleanly) {
  const fs::path built = fs::path(VOKRA_BINARY).parent_path();
  if (!fs::exists(built / "Lexfold" / "zel-en.dic")) GTEST_SKIP() << "no English dictionary built";
  TempDir dir;
  // A private copy of the program with its own dictionary directory.
  const std::string bin = dir.subdirectory("bin");
  fs::copy_file(VOKRA_BINARY, bin + "/vokra");
  fs::create_directory(bin + "/Lexfold");
  fs::copy_file(built / "Lexfold" / "zel-en.dic", bin + "/Lexfold/zel-en.dic");

  const std::string work = dir.subdirectory("work");
  std::string text;
  for (int i = 0; i < 80; ++i)
    text +=
        "The archive keeps every file that was given to it, and the words of this "
        "sentence are common English words.\n";
  writeFile(work + "/notes.txt", text);
  RunResult made = runProgram(bin + "/vokra", {"-1", "a.vk", "notes.txt"}, RunSetup{work});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_NE(made.out.find("(text)"), std::string::npos) << made.out;

  // With the dictionary the entry extracts exactly.
  const std::string good = dir.subdirectory("good");
  RunResult ok = runProgram(bin + "/vokra", {work + "/a.vk"}, RunSetup{good});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(readWholeFile(good + "/notes.txt"), text);

  // Without it: a message naming the dictionary, status 1, no partial file.
  fs::remove(bin + "/Lexfold/zel-en.dic");
  const std::string bad = dir.subdirectory("bad");
  RunResult failed = runProgram(bin + "/vokra", {work + "/a.vk"}, RunSetup{bad});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("zel-en.dic"), std::string::npos) << failed.err;
  EXPECT_TRUE(failed.exitReportLast);
  EXPECT_FALSE(fileExists(bad + "/notes.txt"));
}
