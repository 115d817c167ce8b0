// Filter choice through the program: the notices on the entry lines, the file
// order of a new archive, and exact extraction of filtered and fallen-back
// entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"
#include "tests/helpers/SampleData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vokra-filter-cli-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  static Bytes read(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs the program in dir.
  static vokra::test::RunResult run(const fs::path& dir, const std::vector<std::string>& args) {
    return vokra::test::runVokra(args, dir.string());
  }

  // Creates in/archive from the names; a failure unless the program exits with
  // status 0 and leaves the archive.  created_ receives its standard output.
  ::testing::AssertionResult create(const std::vector<std::string>& names) {
    std::vector<std::string> args{"-0", "archive"};
    args.insert(args.end(), names.begin(), names.end());
    vokra::test::RunResult r = run(root_ / "in", args);
    created_ = r.out;
    if (r.status != 0)
      return ::testing::AssertionFailure() << "exit status " << r.status << "\n" << r.out << r.err;
    if (!fs::exists(root_ / "in" / "archive"))
      return ::testing::AssertionFailure() << "no archive\n" << r.out << r.err;
    return ::testing::AssertionSuccess();
  }
  // Extracts a copy of the archive into out/; returns standard output.
  std::string extract() {
    fs::copy_file(root_ / "in" / "archive", root_ / "out" / "archive");
    vokra::test::RunResult r = run(root_ / "out", {"archive"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  }
  // The names in the archive header, in order.
  std::vector<std::string> headerNames() {
    Bytes a = read(root_ / "in" / "archive");
    std::string text(a.begin(), a.end());
    text = text.substr(0, text.find('\x1a'));
    std::vector<std::string> names;
    size_t line = text.find("\r\n");  // skip the first line
    while (line != std::string::npos && line + 2 < text.size()) {
      size_t end = text.find("\r\n", line + 2);
      std::string entry = text.substr(line + 2, end - line - 2);
      names.push_back(entry.substr(entry.find('\t') + 1));
      line = end;
    }
    return names;
  }

  fs::path root_;
  std::string created_;
};

TEST_F(ProgramRun, ExecutablesAreFilteredOrFallBackAndExtractExactly) {
  Bytes code = vokra::test::x86Code(20000);
  write(root_ / "in" / "a.exe", {});
  write(root_ / "in" / "b.DLL", code);
  write(root_ / "in" / "c.dbf", code);
  ASSERT_TRUE(create({"a.exe", "b.DLL", "c.dbf"}));
  EXPECT_NE(created_.find("a.exe: filter 1 reads 0/8 bytes, skipping\n"), std::string::npos)
      << created_;
  EXPECT_NE(created_.find("b.DLL: -> 20008 (x86) "), std::string::npos) << created_;
  EXPECT_EQ(created_.find("c.dbf: ->"), std::string::npos) << created_;
  std::string extracted = extract();
  for (const char* name : {"a.exe", "b.DLL", "c.dbf"}) {
    ASSERT_TRUE(fs::exists(root_ / "out" / name)) << name << "\n" << extracted;
    EXPECT_EQ(read(root_ / "out" / name), read(root_ / "in" / name)) << name;
  }
  // Comparing against the originals finds them identical.
  vokra::test::RunResult compared = run(root_ / "in", {"archive"});
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_EQ(compared.out.find("differ"), std::string::npos) << compared.out;
}

TEST_F(ProgramRun, FileOrderOfTheFourFileExample) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "The quick brown fox jumps over the lazy dog.\n";
  Bytes words(text.begin(), text.end());
  Bytes binary(5000);
  uint32_t r = 1;
  for (auto& b : binary) b = uint8_t((r = r * 1103515245u + 12345u) >> 23);
  write(root_ / "in" / "a.txt", words);
  write(root_ / "in" / "b.exe", vokra::test::x86Code(3000));
  write(root_ / "in" / "c.dat", binary);
  write(root_ / "in" / "d.txt", words);
  ASSERT_TRUE(create({"a.txt", "b.exe", "c.dat", "d.txt"}));
  // Both text files are type 3 with equal option words, c.dat is type 0.
  // The console line of an entry, from the tab after its size.
  auto entryLine = [&](const std::string& name) {
    std::string start = std::string("\t").append(name).append(": ");
    size_t at = created_.find(start);
    return at == std::string::npos ? std::string()
                                   : created_.substr(at, created_.find('\n', at) - at);
  };
  for (const char* name : {"a.txt", "d.txt"}) {
    std::string line = entryLine(name);
    EXPECT_EQ(line.find(": -> "), std::strlen(name) + 1) << created_;
    EXPECT_NE(line.find(" (text) "), std::string::npos) << created_;
  }
  // No notice: the result text " -> %4ld   " follows ": " directly.
  EXPECT_EQ(entryLine("c.dat").find(":  -> "), 6u) << created_;
  EXPECT_EQ(headerNames(), (std::vector<std::string>{"a.txt", "d.txt", "b.exe", "c.dat"}))
      << created_;
  extract();
  for (const char* name : {"a.txt", "b.exe", "c.dat", "d.txt"})
    EXPECT_EQ(read(root_ / "out" / name), read(root_ / "in" / name)) << name;
}

// A damaged coded stream may decode to any type byte and any x86 header (a
// negative size, a size far beyond the entry's, any transform length); the
// program must still decode each entry exactly size times, without crashing,
// unless the damage runs the decoder out of stream, which ends the walk.
TEST_F(ProgramRun, DamagedArchivesDecodeWithoutCrashing) {
  write(root_ / "in" / "b.exe", vokra::test::x86Code(20000));
  write(root_ / "in" / "c.dll", vokra::test::x86Code(3000));
  ASSERT_TRUE(create({"b.exe", "c.dll"}));
  Bytes archive = read(root_ / "in" / "archive");
  size_t stream = 0;
  while (stream < archive.size() && archive[stream] != 26) ++stream;
  ++stream;
  ASSERT_LT(stream + 40, archive.size());
  uint32_t r = 7;
  for (size_t offset : {0, 1, 2, 3, 5, 8, 30}) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(std::to_string(offset) + "/" + std::to_string(variant));
      Bytes damaged = archive;
      // Overwrite a few bytes from the offset on.
      for (size_t i = stream + offset; i < stream + offset + 4 * size_t(variant + 1); ++i)
        damaged[i] = uint8_t((r = r * 1103515245u + 12345u) >> 23);
      fs::path dir = root_ / "damaged" / std::to_string(offset) / std::to_string(variant);
      fs::create_directories(dir);
      write(dir / "archive", damaged);
      vokra::test::RunResult r = run(dir, {"archive"});
      const int status = r.status;
      const std::string out = r.out + r.err;
      EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << out;
      EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
      EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
      if (out.find("is truncated") != std::string::npos ||
          out.find("is damaged") != std::string::npos) {
        // The damage made the decoder run out of stream or fail the checksums:
        // no entry holds more than its size.
        EXPECT_EQ(status, 1);
        for (auto [name, size] : {std::pair{"b.exe", 20000u}, std::pair{"c.dll", 3000u}})
          if (fs::exists(dir / name)) {
            EXPECT_LE(fs::file_size(dir / name), size) << name;
          }
      } else {
        EXPECT_EQ(fs::file_size(dir / "b.exe"), 20000u);
        EXPECT_EQ(fs::file_size(dir / "c.dll"), 3000u);
      }
    }
  }
}

}  // namespace
