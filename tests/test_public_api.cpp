// The library's public interface (include/vokra/vokra.h and its C++ wrappers
// in vokra.hpp): buffers into caller buffers and back, the same coded stream
// as the command line's, the error codes, the parameters, archive queries,
// archives on files with stored names and parallel archives, progress and
// cancellation, and calls on several threads at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/CliRun.h"
#include "vokra/vokra.h"
#include "vokra/vokra.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using vokra::test::TempDir;

// Paths start at the source directory, not the current one, because the FileArchives tests change
// directory before they read their inputs.
Bytes sourceFile(const std::string& relative) {
  const std::string s = vokra::test::readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/" + relative);
  // Built from the string's whole range, so zero bytes in binary samples are kept.
  return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string& path, const Bytes& b) {
  vokra::test::writeFile(path, std::string(b.begin(), b.end()));
}
Bytes readBytes(const std::string& path) {
  const std::string s = vokra::test::readWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// The owner of a vokra_params.
struct Params {
  // One handle per object, freed with it. Do not copy a Params: both copies would free the same
  // handle.
  vokra_params* p = vokra_params_create();
  ~Params() { vokra_params_free(p); }
};

// The offset of the coded stream: behind the header's terminator.
size_t streamStart(const Bytes& archive) {
  // The first byte 26 ends the header, and the stream begins one past it. The archive must contain
  // that byte; otherwise the result lies beyond its end.
  return size_t(std::find(archive.begin(), archive.end(), 26) - archive.begin()) + 1;
}
// The coded stream: from the terminator to the trailer's three 0xFF bytes
// (searched from the end; the trailer of one entry has no run of them).
Bytes codedStream(const Bytes& archive) {
  const size_t start = streamStart(archive);
  // Stops at the first byte of the last run of 0xFF, since the byte before must differ; the run
  // itself is not returned. The archive needs at least three bytes, or the start index wraps
  // around.
  for (size_t i = archive.size() - 3; i > start; --i)
    if (archive[i] == 0xFF && archive[i + 1] == 0xFF && archive[i + 2] == 0xFF &&
        archive[i - 1] != 0xFF)
      return Bytes(archive.begin() + long(start), archive.begin() + long(i));
  // Empty means that no trailer was found. Callers check for it, because two empty results would
  // compare as equal streams.
  return {};
}

// Real inputs of three kinds: English text, a 24-bit image, a JPEG.
const char* const kSamples[] = {"tests/data/pins/GPL-3", "tests/data/images/chelsea-90x70.bmp",
                                "tests/data/jpeg/coffee-420.jpg"};

TEST(PublicApi, Versions) {
  EXPECT_STREQ(vokra::libraryVersion(), "1.0.0");
  EXPECT_STREQ(vokra_library_version(), VOKRA_VERSION_STRING);
  // Compares the number compiled into the library with the one in the header this test was built
  // against.
  EXPECT_EQ(vokra_version_number(), unsigned(VOKRA_VERSION_NUMBER));
  // Two decimal digits each for minor and patch: 1.2.3 would be 10203.
  EXPECT_EQ(VOKRA_VERSION_NUMBER,
            VOKRA_VERSION_MAJOR * 10000 + VOKRA_VERSION_MINOR * 100 + VOKRA_VERSION_PATCH);
  EXPECT_STREQ(vokra_format_version(), "classic 1");
}

// A buffer makes a one-entry archive of the level and comes back exactly; the
// program extracts the same archive to the same bytes.
TEST(PublicApi, BufferRoundTripAtLevels0And1) {
  for (const char* sample : kSamples)
    for (int level : {0, 1}) {
      SCOPED_TRACE(std::string(sample) + " level " + std::to_string(level));
      const Bytes data = sourceFile(sample);
      // Guards the later size comparison: the header and trailer of a tiny or empty sample could
      // outweigh what compression saves.
      ASSERT_GT(data.size(), 1000u);
      vokra::Options options;
      options.level = level;
      Bytes archive;
      vokra::Result r = vokra::compressBuffer(data, archive, options);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(r.message.empty());
      // An archive opens with its level in plain text, such as "vokra -1" and a CR LF pair.
      const std::string firstLine = std::string("vokra -") + char('0' + level) + "\r\n";
      ASSERT_GT(archive.size(), firstLine.size());
      EXPECT_EQ(std::string(archive.begin(), archive.begin() + long(firstLine.size())), firstLine);
      EXPECT_LT(archive.size(), data.size());
      Bytes back{1, 2, 3};  // replaced, not appended to
      r = vokra::decompressBuffer(archive, back);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(back == data);

      // Starting the program is needed once only, so a single sample and level stand for the rest.
      if (level == 1 && std::string(sample) == kSamples[0]) {
        TempDir dir;
        writeBytes(dir / "buffer.vk", archive);
        vokra::test::RunResult run = vokra::test::runVokra({"buffer.vk"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        // A buffer has no file name of its own; the program extracts its entry as "data".
        EXPECT_TRUE(readBytes(dir / "data") == data);
      }
    }
}

// Into the caller's buffer: exactly the archive's size fits, one byte less is
// too small and says what is needed; an empty input is an archive too.
TEST(PublicApi, OneShotCallsIntoCallerBuffers) {
  const Bytes data = sourceFile("tests/data/pins/GPL-3");
  // The bound is large enough for the first call; the archive is then cut to the size actually
  // written, and that size drives the exact-fit checks below.
  Bytes archive(vokra_compress_bound(data.size()));
  size_t written = 0;
  ASSERT_EQ(vokra_compress(archive.data(), archive.size(), &written, data.data(), data.size(),
                           nullptr),
            VOKRA_OK)
      << vokra_last_message(nullptr);
  archive.resize(written);
  // With NULL in place of parameters the message belongs to the last call made without any, and
  // success leaves it empty.
  EXPECT_STREQ(vokra_last_message(nullptr), "");

  Bytes exact(archive.size());
  ASSERT_EQ(vokra_compress(exact.data(), exact.size(), &written, data.data(), data.size(), nullptr),
            VOKRA_OK);
  EXPECT_TRUE(exact == archive);
  // One byte short, so this fails only if the capacity is checked exactly.
  Bytes small(archive.size() - 1);
  EXPECT_EQ(vokra_compress(small.data(), small.size(), &written, data.data(), data.size(), nullptr),
            VOKRA_ERROR_DST_TOO_SMALL);
  // On this error written holds the size needed, not a count of bytes stored, so a caller can
  // allocate that much and call again.
  EXPECT_EQ(written, archive.size());

  // The size is read from the archive itself, so a caller can size the output buffer before
  // decompressing.
  uint64_t size = 0;
  ASSERT_EQ(vokra_decompressed_size(archive.data(), archive.size(), &size), VOKRA_OK);
  EXPECT_EQ(size, data.size());
  Bytes back(data.size());
  ASSERT_EQ(vokra_decompress(back.data(), back.size(), &written, archive.data(), archive.size(),
                             nullptr),
            VOKRA_OK)
      << vokra_last_message(nullptr);
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(back == data);
  // The capacity passed is one less than the real buffer; the answer again reports the full size
  // needed.
  EXPECT_EQ(vokra_decompress(back.data(), back.size() - 1, &written, archive.data(),
                             archive.size(), nullptr),
            VOKRA_ERROR_DST_TOO_SMALL);
  EXPECT_EQ(written, data.size());

  Bytes none(vokra_compress_bound(0));
  // A NULL source is accepted together with size 0; ErrorCodes shows that NULL with a size of 5 is
  // refused.
  ASSERT_EQ(vokra_compress(none.data(), none.size(), &written, nullptr, 0, nullptr), VOKRA_OK);
  // Here written is both the archive's size, passed by value before the call starts, and the place
  // for the new result.
  ASSERT_EQ(vokra_decompress(nullptr, 0, &written, none.data(), written, nullptr), VOKRA_OK)
      << vokra_last_message(nullptr);
  EXPECT_EQ(written, 0u);
  // A bound of 0 tells that an input of 2 GiB cannot be handled.
  EXPECT_EQ(vokra_compress_bound(size_t(1) << 31), 0u);
}

// The buffer's coded stream is the one the command line codes for the same
// bytes (here a text, through its dictionary), and the library says which
// dictionaries it used.
TEST(PublicApi, TheSameCodedStreamAsTheCommandLine) {
  const Bytes data = sourceFile("README.md");
  TempDir dir;
  writeBytes(dir / "README.md", data);
  vokra::test::RunResult run = vokra::test::runVokra({"-1", "cli.vk", "README.md"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  Params params;
  ASSERT_EQ(vokra_params_set(params.p, VOKRA_PARAM_LEVEL, 1), VOKRA_OK);
  Bytes archive(vokra_compress_bound(data.size()));
  size_t written = 0;
  ASSERT_EQ(vokra_compress(archive.data(), archive.size(), &written, data.data(), data.size(),
                           params.p),
            VOKRA_OK);
  archive.resize(written);
  // Only the coded streams are compared: the headers differ, as the program stores the name
  // README.md and the buffer call has no such name.
  const Bytes stream = codedStream(archive);
  // Without this check two failed searches would both give an empty stream and pass as equal.
  ASSERT_FALSE(stream.empty());
  EXPECT_TRUE(stream == codedStream(readBytes(dir / "cli.vk")));
  // The parameters object remembers what its last compression used, so it has to be the same one
  // that was passed to vokra_compress.
  const std::string used = vokra_dictionary_used(params.p);
  EXPECT_GE(used.size(), 8u);
  // "Lexfold/" is eight characters long, hence the tail of eight.
  EXPECT_EQ(used.substr(used.size() - 8), "Lexfold/") << used;
}

// Every failure has its own code, and a message without a trailing line break
// that names no temporary path and no command-line option.
TEST(PublicApi, ErrorCodes) {
  const Bytes text = sourceFile("README.md");
  Bytes archive;
  ASSERT_TRUE(vokra::compressBuffer(text, archive).ok());
  // The offset of the first stream byte; the cuts and the flipped bit below are all placed
  // relative to it.
  const size_t header = streamStart(archive);
  Bytes damaged = archive;
  damaged[header + 50] ^= 0x10;
  const Bytes cut(archive.begin(), archive.begin() + long(header + (archive.size() - header) / 2));
  // Drops the terminator and the byte before it, so the header never ends.
  const Bytes headerCut(archive.begin(), archive.begin() + long(header - 2));
  // Cut inside the text record's own header, its dictionary names.
  const Bytes earlyCut(archive.begin(), archive.begin() + long(header + 10));
  const Bytes notArchive{'h', 'e', 'l', 'l', 'o', '\n'};
  // An existing but empty directory: setting it is accepted, and the failure comes only when the
  // decoder looks for a dictionary.
  TempDir emptyDictionaries;
  // Twice the text's size, so that a small buffer is never the reason for a failure unless a case
  // asks for it.
  Bytes out(text.size() * 2);
  size_t written = 0;
  uint64_t size = 0;

  // One failure: setUp changes fresh parameters, then call runs on input. Both are plain function
  // pointers, so their lambdas cannot capture; whatever they need, such as the dictionary
  // directory, is passed as an argument.
  struct Case {
    const char* name;
    vokra_result expected;
    vokra_result (*call)(const Bytes& archive, Bytes& out, size_t& written, vokra_params* params);
    void (*setUp)(vokra_params* params, const std::string& dictionaries);
    const Bytes* input;
  };
  auto decompress = [](const Bytes& in, Bytes& o, size_t& w, vokra_params* p) {
    return vokra_decompress(o.data(), o.size(), &w, in.data(), in.size(), p);
  };
  auto compress = [](const Bytes& in, Bytes& o, size_t& w, vokra_params* p) {
    return vokra_compress(o.data(), o.size(), &w, in.data(), in.size(), p);
  };
  auto none = [](vokra_params*, const std::string&) {};
  const Case cases[] = {
      {"damaged", VOKRA_ERROR_CORRUPT, decompress, none, &damaged},
      {"truncated in the stream", VOKRA_ERROR_TRUNCATED, decompress, none, &cut},
      {"truncated in the header", VOKRA_ERROR_TRUNCATED, decompress, none, &headerCut},
      {"truncated 10 bytes into the stream", VOKRA_ERROR_TRUNCATED, decompress, none, &earlyCut},
      {"not an archive", VOKRA_ERROR_NOT_ARCHIVE, decompress, none, &notArchive},
      {"too small a buffer", VOKRA_ERROR_DST_TOO_SMALL,
       [](const Bytes& in, Bytes& o, size_t& w, vokra_params* p) {
         // Claims a capacity of 10 bytes whatever the buffer's real size.
         return vokra_decompress(o.data(), 10, &w, in.data(), in.size(), p);
       },
       none, &archive},
      {"memory limit of 1 byte", VOKRA_ERROR_MEMORY_LIMIT, compress,
       [](vokra_params* p, const std::string&) {
         vokra_params_set(p, VOKRA_PARAM_MEMORY_LIMIT, 1);
       },
       &text},
      {"missing dictionary", VOKRA_ERROR_DICTIONARY, decompress,
       [](vokra_params* p, const std::string& d) { vokra_params_set_dictionary_dir(p, d.c_str()); },
       &archive},
      {"cancelled", VOKRA_ERROR_CANCELLED, compress,
       [](vokra_params* p, const std::string&) {
         // A progress callback that returns non-zero cancels the call, here at its very first
         // report.
         vokra_params_set_progress(p, [](void*, const char*, uint64_t, uint64_t) { return 1; },
                                   nullptr);
       },
       &text},
      {"threads for a buffer", VOKRA_ERROR_UNSUPPORTED, compress,
       [](vokra_params* p, const std::string&) { vokra_params_set(p, VOKRA_PARAM_THREADS, 2); },
       &text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New parameters for each case, so a limit or callback set by one cannot reach the next.
    Params params;
    c.setUp(params.p, emptyDictionaries.path());
    EXPECT_EQ(c.call(*c.input, out, written, params.p), c.expected)
        << vokra_last_message(params.p);
    // Copied into a string before it is examined, so the checks below do not depend on how long
    // the library keeps its text.
    const std::string message = vokra_last_message(params.p);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    if (c.expected != VOKRA_ERROR_DICTIONARY) {  // which names the caller's directory
      EXPECT_EQ(message.find("/tmp"), std::string::npos) << message;
      EXPECT_EQ(message.find("dictionary"), std::string::npos) << message;
    }
    // A caller of the library has no command line, so advice that names an option would be of no
    // use to it.
    EXPECT_EQ(message.find("--"), std::string::npos) << message;
    // A limit of 1 byte rounded to megabytes would read as 0 MB.
    EXPECT_EQ(message.find(" 0 MB"), std::string::npos) << message;
  }

  // NULL arguments, and values the parameters refuse.
  Params params;
  // The calls run while this array is being filled, and the loop below only compares their stored
  // results. The NULL pointers come with a non-zero size where a size goes with them, because NULL
  // with size 0 is a valid empty buffer.
  const std::pair<const char*, vokra_result> refused[] = {
      {"compress: written NULL",
       vokra_compress(out.data(), out.size(), nullptr, text.data(), text.size(), nullptr)},
      {"compress: dst NULL", vokra_compress(nullptr, 10, &written, text.data(), text.size(), nullptr)},
      {"compress: src NULL", vokra_compress(out.data(), out.size(), &written, nullptr, 5, nullptr)},
      {"decompress: src NULL", vokra_decompress(out.data(), out.size(), &written, nullptr, 5, nullptr)},
      {"size: size NULL", vokra_decompressed_size(archive.data(), archive.size(), nullptr)},
      {"size: src NULL", vokra_decompressed_size(nullptr, 5, &size)},
      {"buffer: out NULL", vokra_compress_buffer(text.data(), text.size(), nullptr, &written, nullptr)},
      {"test: path NULL", vokra_test_archive(nullptr, nullptr)},
      {"extract: path NULL", vokra_extract_archive(nullptr, nullptr, nullptr, 0, nullptr)},
      {"create: inputs NULL", vokra_create_archive("x.vk", nullptr, 1, nullptr)},
      {"info: info NULL", vokra_archive_info_memory(archive.data(), archive.size(), nullptr, nullptr)},
      {"set: params NULL", vokra_params_set(nullptr, VOKRA_PARAM_LEVEL, 1)},
      {"level 10", vokra_params_set(params.p, VOKRA_PARAM_LEVEL, 10)},
      {"level -1", vokra_params_set(params.p, VOKRA_PARAM_LEVEL, -1)},
      {"257 threads", vokra_params_set(params.p, VOKRA_PARAM_THREADS, 257)},
      {"negative memory limit", vokra_params_set(params.p, VOKRA_PARAM_MEMORY_LIMIT, -1)},
      {"segment size 100", vokra_params_set(params.p, VOKRA_PARAM_SEGMENT_SIZE, 100)},
      {"unknown parameter", vokra_params_set(params.p, 99, 1)},
  };
  for (const auto& c : refused) EXPECT_EQ(c.second, VOKRA_ERROR_PARAM) << c.first;
  // Starts at a value that no valid level has, so the 0 below must have been written by the call.
  int64_t level = -1;
  ASSERT_EQ(vokra_params_get(params.p, VOKRA_PARAM_LEVEL, &level), VOKRA_OK);
  // Levels 10 and -1 were both refused above, so the default level 0 is still in place.
  EXPECT_EQ(level, 0) << "a refused value leaves the parameter as it was";
  EXPECT_EQ(vokra_params_set_dictionary_dir(params.p, "no such directory"), VOKRA_ERROR_DICTIONARY);
  EXPECT_STREQ(vokra_result_name(VOKRA_ERROR_CORRUPT), "VOKRA_ERROR_CORRUPT");
  // A code outside the known ones still gives a printable name, not NULL.
  EXPECT_STREQ(vokra_result_name(1234), "unknown");
}

// A 1-byte limit is told in bytes, and the need of the level beside it.
TEST(PublicApi, TheMemoryLimitMessage) {
  Params params;
  ASSERT_EQ(vokra_params_set(params.p, VOKRA_PARAM_MEMORY_LIMIT, 1), VOKRA_OK);
  Bytes out(100);
  size_t written;
  const char text[] = "some text";
  // sizeof counts the closing zero byte as well, so the input is 10 bytes.
  ASSERT_EQ(vokra_compress(out.data(), out.size(), &written, text, sizeof text, params.p),
            VOKRA_ERROR_MEMORY_LIMIT);
  // Adding 2^19 before the shift by 20 rounds to the nearest megabyte instead of down: 1.5 MB
  // becomes 2.
  EXPECT_STREQ(vokra_last_message(params.p),
               ("buffer: level 0 needs about " +
                std::to_string((vokra_memory_for_level(0) + (1 << 19)) >> 20) +
                " MB of memory, more than the limit of 1 byte")
                   .c_str());
  // 0 marks a level that does not exist; 9 is the highest.
  EXPECT_EQ(vokra_memory_for_level(10), 0u);
  EXPECT_LT(vokra_memory_for_level(0), vokra_memory_for_level(9));
}

// Nothing is written to disk by the buffer calls: a TMPDIR that does not
// exist does not matter, and an existing one stays empty.
TEST(PublicApi, BufferCallsNeedNoTemporaryDirectory) {
  const Bytes data = sourceFile("README.md");
  TempDir scratch;
  const char* previous = std::getenv("TMPDIR");
  // setenv may invalidate the pointer that getenv returned, so the value is copied first.
  // Afterwards previous only tells whether the variable was set at all.
  const std::string kept = previous ? previous : "";
  // The two directories catch different things: in the missing one a temporary file could not even
  // be opened, while the existing one would show a file that was left behind.
  for (const std::string& tmp : {scratch / "missing", scratch.path()}) {
    SCOPED_TRACE(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The library allocates both results and the caller owns them; they go back through
    // vokra_free, not free or delete.
    void* archive = nullptr;
    size_t archiveSize = 0;
    ASSERT_EQ(vokra_compress_buffer(data.data(), data.size(), &archive, &archiveSize, nullptr),
              VOKRA_OK)
        << vokra_last_message(nullptr);
    void* back = nullptr;
    size_t backSize = 0;
    EXPECT_EQ(vokra_decompress_buffer(archive, archiveSize, &back, &backSize, nullptr), VOKRA_OK)
        << vokra_last_message(nullptr);
    EXPECT_TRUE(Bytes(static_cast<uint8_t*>(back), static_cast<uint8_t*>(back) + backSize) == data);
    vokra_free(archive);
    vokra_free(back);
  }
  // The environment belongs to the whole process, so later tests need it as it was: the old value
  // if there was one, otherwise no variable at all.
  if (previous)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  DIR* d = ::opendir(scratch.path().c_str());
  ASSERT_NE(d, nullptr);
  // Names that begin with a dot are skipped, which leaves out the "." and ".." entries that each
  // directory has.
  int names = 0;
  while (const dirent* e = ::readdir(d)) names += e->d_name[0] != '.';
  ::closedir(d);
  EXPECT_EQ(names, 0);
}

// Archives on files, with the names relative to the current directory (the
// test's own directory while it runs).
class FileArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory has to be saved before the change, as TearDown returns to it. A failed
    // ASSERT in SetUp keeps the test body from running in the wrong place.
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    // The same bytes go to disk and stay in memory, so tests can compare extracted files without
    // reading the inputs again.
    text_ = sourceFile("tests/data/pins/GPL-3");
    image_ = sourceFile("tests/data/images/camera-120x100x1.tif");
    writeBytes("notes.txt", text_);
    writeBytes("camera.tif", image_);
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary
  // directory by the time dir_ goes. The current directory is shared by the whole process, so
  // these tests must not run side by side in one.
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  TempDir dir_;
  char previous_[4096] = {};
  Bytes text_, image_;
};

TEST_F(FileArchives, CreateExtractAndTest) {
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt", "camera.tif"});
  ASSERT_TRUE(r.ok()) << r.message;
  // Testing decodes the archive without writing files, so it comes before there is anything to
  // compare with.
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
  // A file that differs from its entry is never overwritten.
  writeBytes(out + "/notes.txt", Bytes(text_.begin(), text_.end() - 1));
  r = vokra::extractArchive("files.vk", out);
  // One byte was cut from the extracted file, so it no longer matches its entry.
  EXPECT_EQ(r.code, vokra::ResultCode::Differs) << r.message;
  // The size is still one byte short, which shows that the call left the changed file alone.
  EXPECT_EQ(readBytes(out + "/notes.txt").size(), text_.size() - 1);
}

// The events of the file calls: each entry's outcome with its figure, and the
// notices of a run that goes on, in order, through vokra_params_set_events.
TEST_F(FileArchives, EventsTellEachEntryAndNotice) {
  // A copy of one event. The name becomes a string of its own, because the event is only a pointer
  // handed to the callback.
  struct Seen {
    int kind, code;
    std::string name;
    int64_t figure;
    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or misplaced event fails as well
    // as a wrong field.
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  std::string texts;
  Params params;
  // The callback gets a single user pointer, so the addresses of both logs travel together in this
  // pair. It must live as long as params may report events.
  std::pair<std::vector<Seen>*, std::string*> log{&seen, &texts};
  ASSERT_EQ(vokra_params_set_events(
                params.p,
                [](void* user, const vokra_event* e) {
                  auto* l = static_cast<std::pair<std::vector<Seen>*, std::string*>*>(user);
                  l->first->push_back({e->kind, e->code, e->name, e->figure});
                  l->second->append(e->text);
                },
                &log),
            VOKRA_OK);
  const vokra_input notes[] = {{"notes.txt", nullptr}};
  const int64_t size = int64_t(text_.size());
  const std::string out = dir_.subdirectory("out"), fresh = dir_.subdirectory("fresh");
  const char* const selection[] = {"missing", "notes.txt"};
  // The cases are steps of one sequence: the first two make ev.vk and evp.vk, which the later ones
  // read, and each extraction into out finds what the one before left there. Their order matters.
  struct Case {
    const char* what;
    int threads;
    std::function<int()> call;
    vokra_result result;
    std::vector<Seen> expected;  // a figure of -1: any positive one
    std::string texts;
  };
  const Case cases[] = {
      {"create",
       1,
       [&] { return vokra_create_archive("ev.vk", notes, 1, params.p); },
       VOKRA_OK,
       {{VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_COMPRESSED, "notes.txt", -1}},
       ""},
      {"create a parallel archive",
       2,
       [&] { return vokra_create_archive("evp.vk", notes, 1, params.p); },
       VOKRA_OK,
       {{VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_ADDED, "notes.txt", 0}},
       ""},
      {"test",
       1,
       [&] { return vokra_test_archive("ev.vk", params.p); },
       VOKRA_OK,
       {{VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_TESTED, "notes.txt", 0}},
       ""},
      {"extract",
       1,
       [&] { return vokra_extract_archive("ev.vk", out.c_str(), nullptr, 0, params.p); },
       VOKRA_OK,
       {{VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_EXTRACTED, "notes.txt", 0}},
       ""},
      {"extract again",
       1,
       [&] { return vokra_extract_archive("ev.vk", out.c_str(), nullptr, 0, params.p); },
       VOKRA_OK,
       {{VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_IDENTICAL, "notes.txt", 0}},
       ""},
      {"extract over a changed last byte",
       1,
       [&] {
         Bytes changed = text_;
         // Only the last byte changes while the length stays, so the first difference is at offset
         // size - 1, counted from 0; that is the figure expected.
         changed.back() ^= 1;
         writeBytes(out + "/notes.txt", changed);
         return vokra_extract_archive("ev.vk", out.c_str(), nullptr, 0, params.p);
       },
       VOKRA_ERROR_DIFFERS,
       {{VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_DIFFERS_AT, "notes.txt", size - 1}},
       ""},
      {"extract a selection with a name not in the archive",
       2,
       [&] { return vokra_extract_archive("evp.vk", fresh.c_str(), selection, 2, params.p); },
       VOKRA_ERROR_PARAM,
       {{VOKRA_EVENT_NOTICE, VOKRA_NOTICE_NOT_IN_ARCHIVE, "missing", 0},
        {VOKRA_EVENT_ENTRY_DONE, VOKRA_ENTRY_EXTRACTED, "notes.txt", 0}},
       "missing: not in the archive\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The logs are emptied in place, not replaced, since the callback keeps pointing at these two
    // objects.
    seen.clear();
    texts.clear();
    // The parameters are shared by the whole sequence, so each case sets its own thread count.
    ASSERT_EQ(vokra_params_set(params.p, VOKRA_PARAM_THREADS, c.threads), VOKRA_OK);
    EXPECT_EQ(c.call(), c.result) << vokra_last_message(params.p);
    std::vector<Seen> expected = c.expected;
    // A figure of -1 takes over the value seen, but only when that is positive; an event that
    // reports 0 there still fails the comparison below.
    for (size_t i = 0; i < expected.size() && i < seen.size(); ++i)
      if (expected[i].figure == -1 && seen[i].figure > 0) expected[i].figure = seen[i].figure;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(texts, c.texts);
  }
}

// Stored names per input, a directory stored as the command line stores it,
// a selection on extraction, and a parallel archive of the same.
TEST_F(FileArchives, StoredNamesDirectoriesSelectionAndParallelArchives) {
  ASSERT_EQ(::mkdir("tree", 0755), 0);
  ASSERT_EQ(::mkdir("tree/sub", 0755), 0);
  writeBytes("tree/sub/a.txt", text_);
  writeBytes("tree/b.tif", image_);
  // One thread gives a classic archive and two a parallel one; both must behave the same from the
  // outside.
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    vokra::Options options;
    options.threads = threads;
    const std::string archive = "stored" + std::to_string(threads) + ".vk";
    // The file is stored under another name, and the directory's own name is replaced by "t", so
    // tree/sub/a.txt becomes t/sub/a.txt.
    vokra::Result r = vokra::createArchiveFrom(
        archive, {vokra::Input{"notes.txt", "docs/notes"}, vokra::Input{"tree", "t"}}, options);
    ASSERT_TRUE(r.ok()) << r.message;
    vokra_archive_info info = {};
    // The caller has to state the size of its structure before the call;
    // ArchiveInformationFromABuffer shows that one too small is refused.
    info.struct_size = sizeof info;
    const int fd = ::open(archive.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vokra_archive_info_fd(fd, &info, nullptr), VOKRA_OK) << vokra_last_message(nullptr);
    // The query must not move the file position, so a caller may go on reading the descriptor from
    // where it was.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's offset stays";
    ::close(fd);
    EXPECT_EQ(info.parallel, threads > 1 ? 1 : 0);
    EXPECT_EQ(info.entries, 3u);
    // The text counts twice, as notes.txt and as a.txt in the tree, and the image once.
    EXPECT_EQ(info.total_size, 2 * text_.size() + image_.size());
    // No level was set, so the archive has the default level 0 and needs that level's memory.
    EXPECT_EQ(info.decode_memory, vokra_memory_for_level(0));

    const std::string all = dir_.subdirectory("all" + std::to_string(threads));
    r = vokra::extractArchive(archive, all, options);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(readBytes(all + "/docs/notes") == text_);
    EXPECT_TRUE(readBytes(all + "/t/sub/a.txt") == text_);
    EXPECT_TRUE(readBytes(all + "/t/b.tif") == image_);
    const std::string some = dir_.subdirectory("some" + std::to_string(threads));
    // Selecting a directory brings out what is stored below it, here one file, and nothing else.
    r = vokra::extractArchive(archive, some, options, {"t/sub"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(readBytes(some + "/t/sub/a.txt") == text_);
    EXPECT_FALSE(vokra::test::fileExists(some + "/docs/notes"));
    r = vokra::extractArchive(archive, some, options, {"missing"});
    // Nothing matched the selection, which is an error, not an extraction of zero files that
    // succeeds.
    EXPECT_EQ(r.code, vokra::ResultCode::Param) << r.message;
  }
}

// Names that could not be extracted where they are stored are refused, and no
// archive is made.
TEST_F(FileArchives, UnstorableNamesAreRefused) {
  // The third name is judged by where it leads, not by how it begins: it enters a, returns to the
  // top and then climbs above it.
  for (const char* name : {"/absolute", "../outside", "a/../../b", "line\nbreak"}) {
    SCOPED_TRACE(name);
    vokra::Result r = vokra::createArchiveFrom("names.vk", {vokra::Input{"notes.txt", name}});
    EXPECT_EQ(r.code, vokra::ResultCode::Param);
    EXPECT_FALSE(r.message.empty());
    EXPECT_FALSE(vokra::test::fileExists("names.vk"));
  }
}

TEST_F(FileArchives, AnExistingArchiveIsNeverReplaced) {
  // The file in the way is not even an archive; that its name is taken is enough for a refusal.
  const Bytes kept{'k', 'e', 'e', 'p'};
  writeBytes("files.vk", kept);
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt"});
  EXPECT_EQ(r.code, vokra::ResultCode::Exists) << r.message;
  EXPECT_NE(r.message.find("files.vk"), std::string::npos) << r.message;
  EXPECT_TRUE(readBytes("files.vk") == kept);
}

TEST_F(FileArchives, MissingFilesAndArchivesAreAnError) {
  // The good file comes first, so the call cannot get by on its first input alone; the missing one
  // still has to leave no archive.
  vokra::Result r = vokra::createArchive("files.vk", {"notes.txt", "missing.txt"});
  EXPECT_EQ(r.code, vokra::ResultCode::Param);
  EXPECT_NE(r.message.find("missing.txt"), std::string::npos) << r.message;
  EXPECT_FALSE(vokra::test::fileExists("files.vk")) << "no partial archive is left";
  r = vokra::testArchive("missing.vk");
  // A missing archive is an input/output failure, while a missing input file above counts as a
  // wrong parameter.
  EXPECT_EQ(r.code, vokra::ResultCode::Io);
  EXPECT_NE(r.message.find("missing.vk"), std::string::npos) << r.message;
}

// Cut or changed anywhere, an archive does not pass as whole.
TEST_F(FileArchives, DamagedOrTruncatedArchivesAreNotOk) {
  Bytes archive;
  ASSERT_TRUE(vokra::compressBuffer(text_, archive).ok());
  // The index of the terminator itself, one less than the stream's start, so "header alone" below
  // takes header + 1 bytes.
  const size_t header = streamStart(archive) - 1;
  // Makes sure that the byte changed at header + 50 exists and lies well inside the archive.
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
  // These indices refer to the order of the list above: 4 is the changed byte and 5 the appended
  // ones. The two start as whole copies and are altered only here, so a new case belongs at the
  // end.
  cases[4].bytes[header + 50] ^= 0x10;
  cases[5].bytes.insert(cases[5].bytes.end(), {1, 2, 3, 4});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes back;
    vokra::Result r = vokra::decompressBuffer(c.bytes, back);
    // Only success is ruled out here; which code belongs to which damage is checked in ErrorCodes
    // and in the test of the file calls' failures.
    EXPECT_NE(r.code, vokra::ResultCode::Ok);
    EXPECT_FALSE(r.message.empty());
    // The same bytes go through the file call too, since both ways into the decoder must notice
    // the damage.
    writeBytes("damaged.vk", c.bytes);
    EXPECT_NE(vokra::testArchive("damaged.vk").code, vokra::ResultCode::Ok);
    std::remove("damaged.vk");
  }
}

// The file calls' failures of every kind, classic and parallel, each with
// its own code and a message.
TEST_F(FileArchives, FailuresOfTheFileCallsHaveTheirCodes) {
  ASSERT_TRUE(vokra::createArchive("classic.vk", {"notes.txt"}).ok());
  vokra::Options twoThreads;
  twoThreads.threads = 2;
  ASSERT_TRUE(vokra::createArchive("parallel.vk", {"notes.txt", "camera.tif"}, twoThreads).ok());
  const Bytes classic = readBytes("classic.vk"), parallel = readBytes("parallel.vk");
  const size_t stream = streamStart(classic);
  // Pins the layout that the edits below rely on: in "vokra -0" the level digit is at index 7.
  ASSERT_EQ(std::string(classic.begin(), classic.begin() + 10), "vokra -0\r\n");
  ASSERT_EQ(parallel[24], '1');  // "vokra parallel archive v1"
  // Four copies with one byte altered in each: the level, a stream byte, the format number of the
  // parallel archive, and a byte near its end.
  Bytes noLevel = classic, damaged = classic, newer = parallel, badIndex = parallel;
  noLevel[7] = 'x';
  damaged[stream + 50] ^= 0x10;
  newer[24] = '2';
  // Twenty bytes before the end, which the matching case expects to be noticed as a damaged index.
  badIndex[parallel.size() - 20] ^= 0x01;
  TempDir noDictionaries;
  vokra::Options missingDictionaries;
  missingDictionaries.dictionaryDirectory = noDictionaries.path();
  // A file of 2 GiB that takes no room.
  const int big = ::open("big", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(big, 0);
  // Extending an empty file with ftruncate leaves a hole that reads as zeros, so the 2^31 bytes
  // need not be stored.
  ASSERT_EQ(::ftruncate(big, off_t(1) << 31), 0);
  ::close(big);

  // One failure of a file call. The archive's bytes are written out first, then call runs without
  // arguments; std::function is used because some calls carry options with them.
  struct Case {
    const char* name;
    Bytes archive;  // written to "case.vk", which call reads
    vokra::ResultCode expected;
    std::function<vokra::Result()> call;
  };
  auto test = [] { return vokra::testArchive("case.vk"); };
  auto extract = [](const vokra::Options& options) {
    // Returns a call to be made later. The options are captured by value, so it does not depend on
    // the reference passed in here.
    return [options] { return vokra::extractArchive("case.vk", "", options); };
  };
  const Case cases[] = {
      {"not an archive", Bytes{'h', 'i', '\n'}, vokra::ResultCode::NotArchive, test},
      {"a first line without a level", noLevel, vokra::ResultCode::Corrupt, test},
      {"a header without its end", Bytes(classic.begin(), classic.begin() + long(stream) - 2),
       vokra::ResultCode::Truncated, test},
      {"a byte of the coded stream changed", damaged, vokra::ResultCode::Corrupt, test},
      {"cut in the coded stream", Bytes(classic.begin(), classic.begin() + long(stream) + 40),
       vokra::ResultCode::Truncated, test},
      {"missing dictionary", classic, vokra::ResultCode::Dictionary, extract(missingDictionaries)},
      {"a selected name not in it", classic, vokra::ResultCode::Param,
       [] { return vokra::extractArchive("case.vk", "", vokra::Options(), {"missing"}); }},
      {"a newer parallel archive", newer, vokra::ResultCode::Unsupported, test},
      {"a parallel archive without its index",
       Bytes(parallel.begin(), parallel.begin() + long(parallel.size() / 2)),
       vokra::ResultCode::Truncated, test},
      {"a parallel archive with a damaged index", badIndex, vokra::ResultCode::Corrupt, test},
      {"a new archive of 2 GiB", Bytes(), vokra::ResultCode::TooLarge,
       [] { return vokra::createArchive("large.vk", {"big"}); }},
      {"a new archive whose name exists", classic, vokra::ResultCode::Exists,
       [] { return vokra::createArchive("case.vk", {"notes.txt"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, even where the call does not read it; the last case needs it to
    // exist, because its name must be taken.
    writeBytes("case.vk", c.archive);
    const vokra::Result r = c.call();
    EXPECT_EQ(r.code, c.expected) << r.name() << ": " << r.message;
    ASSERT_FALSE(r.message.empty());
    EXPECT_NE(r.message.back(), '\n');
    // Removed at once, so the next case starts without the file.
    std::remove("case.vk");
  }
  // The refused 2 GiB input must not leave a started archive either.
  EXPECT_FALSE(vokra::test::fileExists("large.vk"));
}

// Progress counts over the whole job and ends at its total; a non-zero answer
// cancels and leaves no output behind.
TEST_F(FileArchives, ProgressAndCancellation) {
  // What the callbacks record, shared by all runs of this test. The second callback changes only
  // lastDone and cancel.
  struct Seen {
    std::vector<std::string> entries;
    uint64_t lastDone = 0, total = 0;
    bool cancel = false;
    bool rising = true;
  } seen;
  vokra::Options options;
  options.progress = [&](const std::string& entry, uint64_t done, uint64_t total) {
    // A name is added only when it differs from the last one, so many reports of one entry count
    // once, while a return to an earlier entry would show up as a third name.
    if (seen.entries.empty() || seen.entries.back() != entry) seen.entries.push_back(entry);
    // An equal figure is allowed; only a step backwards clears the flag, and nothing sets it
    // again.
    if (done < seen.lastDone) seen.rising = false;
    seen.lastDone = done;
    seen.total = total;
  };
  ASSERT_TRUE(vokra::createArchive("files.vk", {"notes.txt", "camera.tif"}, options).ok());
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"notes.txt", "camera.tif"}));
  EXPECT_EQ(seen.total, text_.size() + image_.size());
  EXPECT_EQ(seen.lastDone, seen.total) << "the last call tells the whole job done";
  EXPECT_TRUE(seen.rising);
  // Creation refuses a name that exists, so the archive has to go before the next run can use it.
  std::remove("files.vk");

  options.progress = [&](const std::string&, uint64_t done, uint64_t) {
    seen.lastDone = done;
    // Waits for some work to be done, so the cancellation meets a run under way and not one that
    // has yet to start.
    if (done > 0) seen.cancel = true;  // in the middle of the first entry
  };
  // The C++ options keep the two questions apart: progress only reports, and this answer stops the
  // run.
  options.cancelled = [&] { return seen.cancel; };
  // A parallel run tells its progress as it goes (a few times a second): an
  // input of a second or so.
  Bytes big;
  while (big.size() < (size_t(1) << 20)) big.insert(big.end(), text_.begin(), text_.end());
  writeBytes("big.txt", big);
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    // Left set, the flag from the run before would cancel this one before it had done anything.
    seen.cancel = false;
    vokra::Result r = vokra::createArchive("files.vk", {"big.txt", "camera.tif"}, options);
    EXPECT_EQ(r.code, vokra::ResultCode::Cancelled) << r.message;
    EXPECT_FALSE(vokra::test::fileExists("files.vk"));
    // Less than the total was ever reported, so the run really stopped early and was not just
    // labelled as cancelled at the end.
    EXPECT_LT(seen.lastDone, uint64_t(big.size() + image_.size()));
  }
  // Back to one thread, because the buffer call at the end refuses more than one and would answer
  // with another code.
  options.threads = 1;
  vokra::Result r;

  // Extraction cancelled in the middle of its first entry leaves no file.
  ASSERT_TRUE(vokra::createArchive("files.vk", {"notes.txt", "camera.tif"}).ok());
  const std::string out = dir_.subdirectory("out");
  seen.cancel = false;
  r = vokra::extractArchive("files.vk", out, options);
  EXPECT_EQ(r.code, vokra::ResultCode::Cancelled);
  EXPECT_FALSE(vokra::test::fileExists(out + "/notes.txt"));
  // The second entry was never reached, so it must not appear as an empty file either.
  EXPECT_FALSE(vokra::test::fileExists(out + "/camera.tif"));

  seen.cancel = false;
  // Starts with one byte in it, so the empty result below shows that a cancelled call clears the
  // caller's vector.
  Bytes archive{1};
  r = vokra::compressBuffer(text_, archive, options);
  EXPECT_EQ(r.code, vokra::ResultCode::Cancelled);
  EXPECT_TRUE(archive.empty());
}

// What an archive in memory says of itself.
TEST(PublicApi, ArchiveInformationFromABuffer) {
  const Bytes data = sourceFile("tests/data/images/chelsea-90x70.bmp");
  vokra::Options options;
  // Not the default level, so the figure read back must come from the archive.
  options.level = 2;
  Bytes archive;
  ASSERT_TRUE(vokra::compressBuffer(data, archive, options).ok());
  vokra_archive_info info;
  // This field is an input and has to be set before the call; the others are read only after it
  // has succeeded.
  info.struct_size = sizeof info;
  ASSERT_EQ(vokra_archive_info_memory(archive.data(), archive.size(), &info, nullptr), VOKRA_OK);
  EXPECT_EQ(info.level, 2);
  EXPECT_EQ(info.parallel, 0);
  EXPECT_EQ(info.entries, 1u);
  EXPECT_EQ(info.total_size, data.size());
  EXPECT_EQ(info.decode_memory, vokra_memory_for_level(2));
  // Four bytes cannot hold the structure, so the call must refuse and not write past what the
  // caller declared.
  info.struct_size = 4;
  EXPECT_EQ(vokra_archive_info_memory(archive.data(), archive.size(), &info, nullptr),
            VOKRA_ERROR_PARAM);
  // Put back to the full size, so the next refusal is about the data and not about the structure.
  info.struct_size = sizeof info;
  EXPECT_EQ(vokra_archive_info_memory("text", 4, &info, nullptr), VOKRA_ERROR_NOT_ARCHIVE);
}

// Calls share no state: two threads compressing different inputs at once make
// exactly the archives that calls one after another make.
TEST(PublicApi, TwoThreadsGiveTheSameBytesAsSequentialCalls) {
  const Bytes inputs[2] = {sourceFile("tests/data/pins/GPL-3"),
                           sourceFile("tests/data/images/chelsea-90x70.bmp")};
  Bytes sequential[2];
  // The reference archives are made before any thread starts, one after the other.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vokra::compressBuffer(inputs[i], sequential[i]).ok());
  Bytes parallel[2], back[2];
  vokra::Result results[2], restored[2];
  std::thread threads[2];
  // Each thread works only on the elements of its own index, so no lock is needed. The index is
  // captured by value because the loop goes on changing its variable.
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      results[i] = vokra::compressBuffer(inputs[i], parallel[i]);
      // Decompression runs in the same thread right after, so it can overlap with the other
      // thread's compression.
      restored[i] = vokra::decompressBuffer(parallel[i], back[i]);
    });
  // The results may be read only after both joins. The checks also wait until then, so that a
  // failed ASSERT cannot leave the test while a thread is still running.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].ok()) << results[i].message;
    EXPECT_TRUE(parallel[i] == sequential[i]);
    ASSERT_TRUE(restored[i].ok()) << restored[i].message;
    EXPECT_TRUE(back[i] == inputs[i]);
  }
}

}  // namespace
