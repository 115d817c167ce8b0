// The library's public interface (include/vokra/vokra.hpp and vokra.h): buffer
// and entry round trips, archives on files, the refusal to replace an archive,
// damaged archives, cancellation, the memory limit, the C interface with its
// message buffer, and calls on several threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/CliRun.h"
#include "vokra/vokra.h"
#include "vokra/vokra.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using vokra::test::TempDir;

Bytes sourceFile(const std::string& relative) {
  const std::string s = vokra::test::readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/" + relative);
  return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string& path, const Bytes& b) {
  vokra::test::writeFile(path, std::string(b.begin(), b.end()));
}
Bytes readBytes(const std::string& path) {
  const std::string s = vokra::test::readWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// Real inputs of three kinds: English text, a 24-bit image, a JPEG.
const char* const kSamples[] = {"tests/data/pins/GPL-3", "tests/data/images/chelsea-90x70.bmp",
                                "tests/data/jpeg/coffee-420.jpg"};

TEST(PublicApi, Versions) {
  EXPECT_STREQ(vokra::libraryVersion(), "1.0.0");
  EXPECT_STREQ(vokra::formatVersion(), "classic 1");
  EXPECT_STREQ(vokra_library_version(), "1.0.0");
  EXPECT_STREQ(vokra_format_version(), "classic 1");
}

// A buffer makes a single-entry archive of the level and comes back exactly;
// the program extracts the same archive to the same bytes.
TEST(PublicApi, BufferRoundTripAtLevels0And1) {
  for (const char* sample : kSamples)
    for (int level : {0, 1}) {
      SCOPED_TRACE(std::string(sample) + " level " + std::to_string(level));
      const Bytes data = sourceFile(sample);
      ASSERT_GT(data.size(), 1000u);
      vokra::Options options;
      options.level = level;
      Bytes archive;
      vokra::Result r = vokra::compressBuffer(data, archive, options);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(r.message.empty());
      const std::string firstLine = std::string("vokra -") + char('0' + level) + "\r\n";
      ASSERT_GT(archive.size(), firstLine.size());
      EXPECT_EQ(std::string(archive.begin(), archive.begin() + long(firstLine.size())), firstLine);
      EXPECT_LT(archive.size(), data.size());
      Bytes back{1, 2, 3};  // replaced, not appended to
      r = vokra::decompressBuffer(archive, back);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(back == data);

      if (level == 1 && std::string(sample) == kSamples[0]) {
        TempDir dir;
        writeBytes(dir / "buffer.vk", archive);
        vokra::test::RunResult run = vokra::test::runVokra({"buffer.vk"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(readBytes(dir / "data") == data);
      }
    }
}

// Entries keep their names, nested ones included, their order and their bytes.
TEST(PublicApi, EntriesRoundTripWithANestedName) {
  const std::vector<vokra::Entry> entries{
      {"readme.txt", sourceFile("tests/data/images/README.md")},
      {"images/small/chelsea.bmp", sourceFile("tests/data/images/chelsea-90x70.bmp")},
      {"empty", {}},
  };
  Bytes archive;
  vokra::Result r = vokra::compressEntries(entries, archive);
  ASSERT_TRUE(r.ok()) << r.message;
  std::vector<vokra::Entry> back;
  r = vokra::extractEntries(archive, back);
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back[i].name, entries[i].name);
    EXPECT_TRUE(back[i].data == entries[i].data) << entries[i].name;
  }
}

// Names that could not be extracted where they are stored are refused.
TEST(PublicApi, UnstorableEntryNamesAreAnError) {
  for (const char* name : {"", "/absolute", "../outside", "a/../../b", "dir/", "line\nbreak"}) {
    SCOPED_TRACE(name);
    Bytes archive{9};
    vokra::Result r = vokra::compressEntries({{name, {1, 2, 3}}}, archive);
    EXPECT_EQ(r.code, vokra::ResultCode::Error);
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(archive.empty());
  }
}

// Archives on files, with the names relative to the current directory (the
// test's own directory while it runs).
class FileArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    text_ = sourceFile("tests/data/pins/GPL-3");
    image_ = sourceFile("tests/data/images/camera-120x100x1.tif");
    writeBytes("notes.txt", text_);
    writeBytes("camera.tif", image_);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  TempDir dir_;
  char previous_[4096] = {};
  Bytes text_, image_;
};

TEST_F(FileArchives, CreateExtractAndTest) {
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt", "camera.tif"});
  ASSERT_TRUE(r.ok()) << r.message;
  r = vokra::testArchive("files.vk");
  EXPECT_TRUE(r.ok()) << r.message;
  const std::string out = dir_.subdirectory("out");
  r = vokra::extractArchive("files.vk", out);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(readBytes(out + "/notes.txt") == text_);
  EXPECT_TRUE(readBytes(out + "/camera.tif") == image_);
  // Extracting again compares with the files now there, which are the same.
  r = vokra::extractArchive("files.vk", out);
  EXPECT_TRUE(r.ok()) << r.message;
  // A file that differs from its entry is never overwritten: an error.
  writeBytes(out + "/notes.txt", Bytes(text_.begin(), text_.end() - 1));
  r = vokra::extractArchive("files.vk", out);
  EXPECT_EQ(r.code, vokra::ResultCode::Error);
  EXPECT_EQ(readBytes(out + "/notes.txt").size(), text_.size() - 1);
}

TEST_F(FileArchives, AnExistingArchiveIsNeverReplaced) {
  const Bytes kept{'k', 'e', 'e', 'p'};
  writeBytes("files.vk", kept);
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt"});
  EXPECT_EQ(r.code, vokra::ResultCode::Error);
  EXPECT_FALSE(r.message.empty());
  EXPECT_TRUE(readBytes("files.vk") == kept);
}

TEST_F(FileArchives, MissingFilesAndArchivesAreAnError) {
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt", "missing.txt"});
  EXPECT_EQ(r.code, vokra::ResultCode::Error);
  EXPECT_NE(r.message.find("missing.txt"), std::string::npos) << r.message;
  EXPECT_FALSE(vokra::test::fileExists("files.vk")) << "no partial archive is left";
  EXPECT_EQ(vokra::testArchive("missing.vk").code, vokra::ResultCode::Error);
}

// Cut or changed anywhere, an archive does not pass as whole.
TEST_F(FileArchives, DamagedOrTruncatedArchivesAreNotOk) {
  Bytes archive;
  ASSERT_TRUE(vokra::compressBuffer(text_, archive).ok());
  const size_t header = size_t(std::find(archive.begin(), archive.end(), 26) - archive.begin());
  ASSERT_LT(header + 100, archive.size());
  struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"cut in the header", Bytes(archive.begin(), archive.begin() + 5)},
      {"header alone", Bytes(archive.begin(), archive.begin() + long(header) + 1)},
      {"cut in the stream", Bytes(archive.begin(), archive.begin() + long(archive.size() / 2))},
      {"a stream byte changed", archive},
      {"bytes appended", archive},
  };
  cases[4].bytes[header + 50] ^= 0x10;
  cases[5].bytes.insert(cases[5].bytes.end(), {1, 2, 3, 4});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes back;
    vokra::Result r = vokra::decompressBuffer(c.bytes, back);
    EXPECT_NE(r.code, vokra::ResultCode::Ok);
    EXPECT_FALSE(r.message.empty());
    writeBytes("damaged.vk", c.bytes);
    EXPECT_NE(vokra::testArchive("damaged.vk").code, vokra::ResultCode::Ok);
    std::remove("damaged.vk");
  }
}

// The cancel callback is polled as progress is reported; once it says so the
// call ends with Cancelled and leaves no output behind.
TEST_F(FileArchives, CancellationFromTheProgressCallback) {
  std::vector<std::string> progressEntries;
  uint64_t lastDone = 0;
  bool cancel = false;
  vokra::Options options;
  options.progress = [&](const std::string& entry, uint64_t done) {
    progressEntries.push_back(entry);
    lastDone = done;
    if (done > 0) cancel = true;  // in the middle of the first entry
  };
  options.cancelled = [&] { return cancel; };
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt", "camera.tif"}, options);
  EXPECT_EQ(r.code, vokra::ResultCode::Cancelled);
  EXPECT_FALSE(vokra::test::fileExists("files.vk"));
  ASSERT_FALSE(progressEntries.empty());
  EXPECT_EQ(progressEntries.front(), "notes.txt");
  EXPECT_GT(lastDone, 0u);
  EXPECT_LT(lastDone, uint64_t(text_.size()) + 1);

  // Extraction cancelled in the middle of its first entry leaves no file.
  ASSERT_TRUE(vokra::createArchive("files.vk", {"notes.txt", "camera.tif"}).ok());
  const std::string out = dir_.subdirectory("out");
  cancel = false;
  r = vokra::extractArchive("files.vk", out, options);
  EXPECT_EQ(r.code, vokra::ResultCode::Cancelled);
  EXPECT_FALSE(vokra::test::fileExists(out + "/notes.txt"));
  EXPECT_FALSE(vokra::test::fileExists(out + "/camera.tif"));

  cancel = false;
  Bytes archive{1};
  r = vokra::compressBuffer(text_, archive, options);
  EXPECT_EQ(r.code, vokra::ResultCode::Cancelled);
  EXPECT_TRUE(archive.empty());
}

TEST(PublicApi, ATinyMemoryLimitIsOutOfMemory) {
  const Bytes data = sourceFile("tests/data/images/README.md");
  vokra::Options options;
  options.memoryLimit = 1 << 20;
  Bytes archive;
  vokra::Result r = vokra::compressBuffer(data, archive, options);
  EXPECT_EQ(r.code, vokra::ResultCode::OutOfMemory) << r.message;
  EXPECT_TRUE(archive.empty());
  // Extraction too, with the limit on the level stored in the archive.
  ASSERT_TRUE(vokra::compressBuffer(data, archive).ok());
  Bytes back;
  r = vokra::decompressBuffer(archive, back, options);
  EXPECT_EQ(r.code, vokra::ResultCode::OutOfMemory) << r.message;
}

// The C interface: a buffer round trip, failures with their message in the
// caller's buffer (cut to fit, always terminated), and cancellation.
TEST(PublicApi, TheCInterface) {
  const Bytes data = sourceFile("tests/data/jpeg/coffee-420.jpg");
  vokra_options options;
  std::memset(&options, 0x5A, sizeof options);
  vokra_options_init(&options);
  EXPECT_EQ(options.level, 0);
  EXPECT_EQ(options.memory_limit, 0u);
  EXPECT_EQ(options.progress, nullptr);
  EXPECT_EQ(options.message, nullptr);
  char message[256];
  options.message = message;
  options.message_size = sizeof message;
  options.level = 1;

  uint8_t* archive = nullptr;
  size_t archiveSize = 0;
  ASSERT_EQ(vokra_compress_buffer(data.data(), data.size(), &archive, &archiveSize, &options),
            VOKRA_OK);
  ASSERT_NE(archive, nullptr);
  Bytes fromCpp;
  vokra::Options cppOptions;
  cppOptions.level = 1;
  ASSERT_TRUE(vokra::compressBuffer(data, fromCpp, cppOptions).ok());
  EXPECT_TRUE(Bytes(archive, archive + archiveSize) == fromCpp);
  uint8_t* back = nullptr;
  size_t backSize = 0;
  ASSERT_EQ(vokra_decompress_buffer(archive, archiveSize, &back, &backSize, &options), VOKRA_OK);
  EXPECT_TRUE(Bytes(back, back + backSize) == data);
  vokra_free(back);

  // Damaged: the message is filled in.
  std::memset(message, 'x', sizeof message);
  back = nullptr;
  EXPECT_EQ(vokra_decompress_buffer(archive, archiveSize / 2, &back, &backSize, &options),
            VOKRA_ERROR);
  EXPECT_EQ(back, nullptr);
  const size_t length = std::strlen(message);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, sizeof message);
  // A short buffer receives the start of the same message.
  const std::string whole(message);
  char shortMessage[8];
  std::memset(shortMessage, 'x', sizeof shortMessage);
  options.message = shortMessage;
  options.message_size = sizeof shortMessage;
  EXPECT_EQ(vokra_decompress_buffer(archive, archiveSize / 2, &back, &backSize, &options),
            VOKRA_ERROR);
  EXPECT_EQ(std::string(shortMessage), whole.substr(0, sizeof shortMessage - 1));
  vokra_free(archive);

  // An existing archive is not replaced.
  TempDir dir;
  const std::string path = dir / "c.vk";
  const std::string input = dir / "input.jpg";
  writeBytes(path, {1, 2, 3});
  writeBytes(input, data);
  const char* files[] = {input.c_str()};
  options.message = message;
  options.message_size = sizeof message;
  EXPECT_EQ(vokra_create_archive(path.c_str(), files, 1, &options), VOKRA_ERROR);
  EXPECT_GT(std::strlen(message), 0u);
  EXPECT_TRUE(readBytes(path) == (Bytes{1, 2, 3}));

  // A progress callback that answers non-zero cancels.
  struct Calls {
    int count = 0;
  } calls;
  options.progress = [](void* user, const char*, uint64_t) {
    ++static_cast<Calls*>(user)->count;
    return 1;
  };
  options.user = &calls;
  archive = nullptr;
  EXPECT_EQ(vokra_compress_buffer(data.data(), data.size(), &archive, &archiveSize, &options),
            VOKRA_CANCELLED);
  EXPECT_EQ(archive, nullptr);
  EXPECT_GE(calls.count, 1);
}

// Sessions share no state: two threads compressing different inputs at once
// make exactly the archives that calls one after another make.
TEST(PublicApi, TwoThreadsGiveTheSameBytesAsSequentialCalls) {
  const Bytes inputs[2] = {sourceFile("tests/data/pins/GPL-3"),
                           sourceFile("tests/data/images/chelsea-90x70.bmp")};
  Bytes sequential[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vokra::compressBuffer(inputs[i], sequential[i]).ok());
  Bytes parallel[2];
  vokra::Result results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] =
        std::thread([&, i] { results[i] = vokra::compressBuffer(inputs[i], parallel[i]); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].ok()) << results[i].message;
    EXPECT_TRUE(parallel[i] == sequential[i]);
    Bytes back;
    ASSERT_TRUE(vokra::decompressBuffer(parallel[i], back).ok());
    EXPECT_TRUE(back == inputs[i]);
  }
}

}  // namespace
