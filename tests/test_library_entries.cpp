// The library's streaming writer and entry reader (include/vokra/vokra.h):
// entries written in chunks of any size come back through the reader and out
// of the command line as they went in; wrong call orders, failing write
// functions, unsafe names and damaged entries give their result codes; a
// parallel archive is read segment by segment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archive/format/ContainerIndex.h"
#include "tests/helpers/CliRun.h"
#include "vokra/vokra.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vokra::test::TempDir;

struct Entry {
  std::string name;
  Bytes bytes;
};

Bytes textBytes(size_t n) {
  const std::string line = "the quick brown fox jumps over the lazy dog, again and again\n";
  Bytes b;
  while (b.size() < n) b.insert(b.end(), line.begin(), line.end());
  b.resize(n);
  return b;
}

Bytes binaryBytes(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 23);
  }
  return b;
}

const std::vector<Entry>& sampleEntries() {
  static const std::vector<Entry> entries = {
      {"notes/readme.txt", textBytes(20000)},
      {"empty", {}},
      {"bin/noise.dat", binaryBytes(7000)},
      {"one", {'x'}},
  };
  return entries;
}

// The write function of the tests: appends to a vector; fails from the
// `failAt`th call on (0: never).
struct Collected {
  Bytes bytes;
  int calls = 0;
  int failAt = 0;
};
int collect(void* user, const void* data, size_t n) {
  Collected& c = *static_cast<Collected*>(user);
  if (c.failAt > 0 && ++c.calls >= c.failAt) return -1;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  c.bytes.insert(c.bytes.end(), b, b + n);
  return 0;
}

struct Writer {
  vokra_writer* w = nullptr;
  ~Writer() { vokra_writer_free(w); }
};

// Writes the entries, each in chunks of `chunk` bytes, into `out`.
vokra_result writeEntries(const std::vector<Entry>& entries, size_t chunk, Collected& out,
                          vokra_params* params = nullptr) {
  Writer writer;
  vokra_result r = vokra_writer_create(&writer.w, params, collect, &out);
  if (r != VOKRA_OK) return r;
  for (const Entry& e : entries) {
    if ((r = vokra_writer_add(writer.w, e.name.c_str(), e.bytes.size())) != VOKRA_OK) return r;
    for (size_t at = 0; at < e.bytes.size(); at += chunk)
      if ((r = vokra_writer_write(writer.w, e.bytes.data() + at,
                                  std::min(chunk, e.bytes.size() - at))) != VOKRA_OK)
        return r;
  }
  return vokra_writer_finish(writer.w);
}

// The command line extracts the writer's archive, every entry as written,
// whatever the chunk size.
TEST(LibraryEntries, CommandLineExtractsTheWritersArchive) {
  Bytes first;
  for (size_t chunk : {size_t(1), size_t(4096), size_t(1) << 24}) {
    SCOPED_TRACE(chunk);
    Collected out;
    ASSERT_EQ(writeEntries(sampleEntries(), chunk, out), VOKRA_OK) << vokra_last_message(nullptr);
    if (first.empty()) first = out.bytes;
    EXPECT_TRUE(out.bytes == first) << "the chunk size changed the archive";
  }
  TempDir dir;
  vokra::test::writeFile(dir / "w.vk", std::string(first.begin(), first.end()));
  const vokra::test::RunResult run = vokra::test::runVokra({"w.vk"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Entry& e : sampleEntries())
    EXPECT_EQ(vokra::test::readWholeFile(dir / e.name), std::string(e.bytes.begin(), e.bytes.end()))
        << e.name;
}

// One entry named "data" through the writer is the archive the one-shot
// call makes of the same bytes: the same header, coded stream and trailer.
TEST(LibraryEntries, WriterMakesTheOneShotCallsArchive) {
  const Bytes text = textBytes(30000);
  Collected out;
  ASSERT_EQ(writeEntries({{"data", text}}, 777, out), VOKRA_OK);
  Bytes archive(vokra_compress_bound(text.size()));
  size_t written = 0;
  ASSERT_EQ(vokra_compress(archive.data(), archive.size(), &written, text.data(), text.size(),
                           nullptr),
            VOKRA_OK);
  archive.resize(written);
  EXPECT_TRUE(out.bytes == archive);
}

// Calls out of order, unsafe names and sizes beyond the classic limit, for a
// classic and a parallel archive: each gives its code, and nothing reaches
// the write function before finish (the parallel archive's one segment is
// not final before then).
TEST(LibraryEntries, WriterRefusesWrongUse) {
  enum Step { Add, Write, Finish };
  struct Call {
    Step step;
    const char* name;
    uint64_t size;
    vokra_result expected;
  };
  struct Case {
    const char* what;
    std::vector<Call> calls;
    int threads = 0;  // the archive the case is for: 1 classic, 2 parallel, 0 both
  };
  const uint64_t big = uint64_t(1) << 31;
  const Case cases[] = {
      {"write with no entry open", {{Write, nullptr, 1, VOKRA_ERROR_PARAM}}},
      {"write beyond the size", {{Add, "a", 2, VOKRA_OK}, {Write, nullptr, 3, VOKRA_ERROR_PARAM}}},
      {"add before the entry is complete",
       {{Add, "a", 2, VOKRA_OK}, {Write, nullptr, 1, VOKRA_OK}, {Add, "b", 0, VOKRA_ERROR_PARAM}}},
      {"finish with an incomplete entry",
       {{Add, "a", 2, VOKRA_OK}, {Finish, nullptr, 0, VOKRA_ERROR_PARAM}}},
      {"a name with ..", {{Add, "a/../../b", 1, VOKRA_ERROR_PARAM}}},
      {"an absolute name", {{Add, "/etc/passwd", 1, VOKRA_ERROR_PARAM}}},
      {"an empty name", {{Add, "", 1, VOKRA_ERROR_PARAM}}},
      {"a name with a line break", {{Add, "a\nb", 1, VOKRA_ERROR_PARAM}}},
      {"an entry of 2 GiB", {{Add, "a", big, VOKRA_ERROR_TOO_LARGE}}, 1},
      {"entries of 2 GiB together",
       {{Add, "a", 1, VOKRA_OK},
        {Write, nullptr, 1, VOKRA_OK},
        {Add, "b", big - 1, VOKRA_ERROR_TOO_LARGE}},
       1},
      {"an entry of 2 GiB in a parallel archive", {{Add, "a", big, VOKRA_OK}}, 2},
      {"finish twice", {{Finish, nullptr, 0, VOKRA_OK}, {Finish, nullptr, 0, VOKRA_ERROR_PARAM}}},
      {"add after finish", {{Finish, nullptr, 0, VOKRA_OK}, {Add, "a", 0, VOKRA_ERROR_PARAM}}},
  };
  vokra_params* parallel = vokra_params_create();
  ASSERT_EQ(vokra_params_set(parallel, VOKRA_PARAM_THREADS, 2), VOKRA_OK);
  for (int threads : {1, 2})
    for (const Case& c : cases) {
      if (c.threads != 0 && c.threads != threads) continue;
      SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
      vokra_params* params = threads == 1 ? nullptr : parallel;
      Collected out;
      Writer writer;
      ASSERT_EQ(vokra_writer_create(&writer.w, params, collect, &out), VOKRA_OK);
      const Bytes bytes(8, 'z');
      bool finished = false;
      for (const Call& call : c.calls) {
        vokra_result r = VOKRA_OK;
        switch (call.step) {
          case Add:
            r = vokra_writer_add(writer.w, call.name, call.size);
            break;
          case Write:
            r = vokra_writer_write(writer.w, bytes.data(), size_t(call.size));
            break;
          case Finish:
            r = vokra_writer_finish(writer.w);
            finished = true;
            break;
        }
        EXPECT_EQ(r, call.expected) << vokra_last_message(params);
        if (r != VOKRA_OK) {
          EXPECT_STRNE(vokra_last_message(params), "");
        }
      }
      if (!finished) {
        EXPECT_TRUE(out.bytes.empty());
      }
    }
  vokra_params_free(parallel);
}

// A write function that fails is VOKRA_ERROR_IO, for a classic and a
// parallel archive, and the writer takes no more calls; NULL arguments are
// refused.
TEST(LibraryEntries, WriterFailuresAndArguments) {
  vokra_params* parallel = vokra_params_create();
  ASSERT_EQ(vokra_params_set(parallel, VOKRA_PARAM_THREADS, 2), VOKRA_OK);
  for (vokra_params* params : {static_cast<vokra_params*>(nullptr), parallel})
    for (int failAt : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << failAt << (params ? ", parallel" : ""));
      Collected out;
      out.failAt = failAt;
      Writer writer;
      ASSERT_EQ(vokra_writer_create(&writer.w, params, collect, &out), VOKRA_OK);
      ASSERT_EQ(vokra_writer_add(writer.w, "a", 3), VOKRA_OK);
      ASSERT_EQ(vokra_writer_write(writer.w, "abc", 3), VOKRA_OK);
      EXPECT_EQ(vokra_writer_finish(writer.w), VOKRA_ERROR_IO);
      EXPECT_EQ(vokra_writer_add(writer.w, "b", 0), VOKRA_ERROR_PARAM);
    }
  vokra_params_free(parallel);
  vokra_writer* w = reinterpret_cast<vokra_writer*>(&w);
  EXPECT_EQ(vokra_writer_create(&w, nullptr, nullptr, nullptr), VOKRA_ERROR_PARAM);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(vokra_writer_create(nullptr, nullptr, collect, nullptr), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_writer_add(nullptr, "a", 0), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_writer_write(nullptr, "a", 1), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_writer_finish(nullptr), VOKRA_ERROR_PARAM);
  vokra_writer_free(nullptr);
  Collected out;
  Writer writer;
  ASSERT_EQ(vokra_writer_create(&writer.w, nullptr, collect, &out), VOKRA_OK);
  EXPECT_EQ(vokra_writer_add(writer.w, nullptr, 0), VOKRA_ERROR_PARAM);
}

struct Reader {
  vokra_reader* r = nullptr;
  ~Reader() { vokra_reader_free(r); }
};

vokra_entry newEntry() {
  vokra_entry e;
  std::memset(&e, 0, sizeof e);
  e.struct_size = sizeof e;
  return e;
}

// Reads the current entry in reads of `capacity` bytes; the first failure's
// code into *result (VOKRA_OK when it reached VOKRA_END).
Bytes readEntry(vokra_reader* reader, size_t capacity, vokra_result* result) {
  Bytes all, buffer(capacity);
  for (;;) {
    size_t got = 0;
    const vokra_result r = vokra_reader_read(reader, buffer.data(), capacity, &got);
    if (r != VOKRA_OK) {
      *result = r == VOKRA_END ? VOKRA_OK : r;
      EXPECT_EQ(got, 0u);
      return all;
    }
    EXPECT_GT(got, 0u);
    all.insert(all.end(), buffer.begin(), buffer.begin() + long(got));
  }
}

// The writer's entries come back through the reader, from memory and from a
// descriptor, in reads of any size, with one passed over unread; after the
// last, VOKRA_END, and reading is refused.
TEST(LibraryEntries, ReaderGivesBackTheWritersEntries) {
  Collected out;
  ASSERT_EQ(writeEntries(sampleEntries(), 5000, out), VOKRA_OK);
  TempDir dir;
  vokra::test::writeFile(dir / "w.vk", std::string(out.bytes.begin(), out.bytes.end()));
  for (bool fromFd : {false, true})
    for (size_t capacity : {size_t(1), size_t(1) << 20})
      for (size_t skipped : {size_t(99), size_t(0)}) {
        SCOPED_TRACE(::testing::Message() << fromFd << " " << capacity << " " << skipped);
        Reader reader;
        if (fromFd) {
          const int fd = open((dir / "w.vk").c_str(), O_RDONLY);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(vokra_reader_open_fd(&reader.r, fd, nullptr), VOKRA_OK);
          close(fd);  // the reader has its own
        } else {
          ASSERT_EQ(vokra_reader_open_memory(&reader.r, out.bytes.data(), out.bytes.size(), nullptr),
                    VOKRA_OK)
              << vokra_last_message(nullptr);
        }
        for (size_t i = 0; i < sampleEntries().size(); ++i) {
          const Entry& want = sampleEntries()[i];
          vokra_entry e = newEntry();
          ASSERT_EQ(vokra_reader_next(reader.r, &e), VOKRA_OK) << vokra_last_message(nullptr);
          EXPECT_EQ(std::string(e.name), want.name);
          EXPECT_EQ(e.size, want.bytes.size());
          EXPECT_EQ(e.kind, VOKRA_ENTRY_FILE);
          EXPECT_EQ(e.mode, 0u);
          if (i == skipped) {
            EXPECT_EQ(vokra_reader_skip(reader.r), VOKRA_OK);
            continue;
          }
          vokra_result r = VOKRA_ERROR_PARAM;
          EXPECT_TRUE(readEntry(reader.r, capacity, &r) == want.bytes) << want.name;
          EXPECT_EQ(r, VOKRA_OK) << vokra_last_message(nullptr);
        }
        vokra_entry e = newEntry();
        EXPECT_EQ(vokra_reader_next(reader.r, &e), VOKRA_END);
        EXPECT_EQ(vokra_reader_next(reader.r, &e), VOKRA_END);
        size_t got = 1;
        uint8_t byte;
        EXPECT_EQ(vokra_reader_read(reader.r, &byte, 1, &got), VOKRA_ERROR_PARAM);
        EXPECT_EQ(got, 0u);
      }
}

// The command line's archive of a directory: its files, then the directory
// itself as an item, with the modes stored.
TEST(LibraryEntries, ReaderWalksTheCommandLinesArchive) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0750), 0);
  vokra::test::writeFile(dir / "d/a.txt", "alpha\n");
  chmod((dir / "d/a.txt").c_str(), 0640);
  const vokra::test::RunResult run = vokra::test::runVokra({"-1", "d.vk", "d"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const int fd = open((dir / "d.vk").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Reader reader;
  ASSERT_EQ(vokra_reader_open_fd(&reader.r, fd, nullptr), VOKRA_OK) << vokra_last_message(nullptr);
  close(fd);
  vokra_entry e = newEntry();
  ASSERT_EQ(vokra_reader_next(reader.r, &e), VOKRA_OK);
  EXPECT_EQ(std::string(e.name), "d/a.txt");
  EXPECT_EQ(e.kind, VOKRA_ENTRY_FILE);
  EXPECT_EQ(e.mode & 07777u, 0640u);
  EXPECT_NE(e.mtime_ns, 0);
  vokra_result r = VOKRA_ERROR_PARAM;
  EXPECT_TRUE(readEntry(reader.r, 3, &r) == Bytes({'a', 'l', 'p', 'h', 'a', '\n'}));
  EXPECT_EQ(r, VOKRA_OK);
  ASSERT_EQ(vokra_reader_next(reader.r, &e), VOKRA_OK);
  EXPECT_EQ(std::string(e.name), "d");
  EXPECT_EQ(e.kind, VOKRA_ENTRY_DIRECTORY);
  EXPECT_EQ(e.mode & 07777u, 0750u);
  size_t got = 1;
  EXPECT_EQ(vokra_reader_read(reader.r, nullptr, 0, &got), VOKRA_END);
  EXPECT_EQ(vokra_reader_next(reader.r, &e), VOKRA_END);
}

// Damage: the first failure of opening and reading every entry, and the
// entry it comes at (where it comes at an entry).
TEST(LibraryEntries, ReaderReportsDamage) {
  Collected out;
  ASSERT_EQ(writeEntries(sampleEntries(), 5000, out), VOKRA_OK);
  const Bytes good = out.bytes;
  const size_t stream = size_t(std::find(good.begin(), good.end(), 26) - good.begin()) + 1;
  struct Case {
    const char* what;
    Bytes archive;
    vokra_result expected;
    const char* at;  // the entry whose read fails; "" when opening fails
  };
  Bytes flipped = good;
  flipped[stream + (good.size() - stream) / 2] ^= 0x10;  // inside the noise
  Bytes resized = good;
  resized[0x1A] ^= 0x01;  // in the header's entry lines
  const Case cases[] = {
      {"a byte of the coded stream changed", flipped, VOKRA_ERROR_CORRUPT, "bin/noise.dat"},
      {"cut in the coded stream", Bytes(good.begin(), good.begin() + long(stream + 40)),
       VOKRA_ERROR_TRUNCATED, "notes/readme.txt"},
      {"a header byte changed", resized, VOKRA_ERROR_CORRUPT, ""},
      {"not an archive", Bytes({'h', 'e', 'l', 'l', 'o', '\n'}), VOKRA_ERROR_NOT_ARCHIVE, ""},
      {"empty", Bytes(), VOKRA_ERROR_NOT_ARCHIVE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader reader;
    vokra_params* params = vokra_params_create();
    vokra_result r =
        vokra_reader_open_memory(&reader.r, c.archive.data(), c.archive.size(), params);
    std::string at;
    vokra_entry e = newEntry();
    while (r == VOKRA_OK && (r = vokra_reader_next(reader.r, &e)) == VOKRA_OK) {
      at = e.name;
      const Entry* want = nullptr;
      for (const Entry& s : sampleEntries())
        if (s.name == at) want = &s;
      ASSERT_NE(want, nullptr);
      const Bytes got = readEntry(reader.r, 4096, &r);
      if (r == VOKRA_OK) {
        EXPECT_TRUE(got == want->bytes) << at << " read without its failure";
      } else {
        // The failure stays the entry's.
        size_t n = 1;
        uint8_t byte;
        EXPECT_EQ(vokra_reader_read(reader.r, &byte, 1, &n), r);
      }
    }
    if (r != VOKRA_OK && !reader.r) at.clear();
    EXPECT_EQ(r, c.expected) << vokra_last_message(params);
    EXPECT_EQ(at, c.at);
    EXPECT_STRNE(vokra_last_message(params), "");
    vokra_params_free(params);
  }
  vokra_reader* none = nullptr;
  EXPECT_EQ(vokra_reader_open_memory(nullptr, good.data(), good.size(), nullptr),
            VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_reader_open_memory(&none, nullptr, 5, nullptr), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_reader_open_fd(&none, -1, nullptr), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_reader_next(nullptr, nullptr), VOKRA_ERROR_PARAM);
  EXPECT_EQ(vokra_reader_skip(nullptr), VOKRA_ERROR_PARAM);
  size_t got = 0;
  EXPECT_EQ(vokra_reader_read(nullptr, nullptr, 0, &got), VOKRA_ERROR_PARAM);
}

// The index of a parallel archive held in memory.
vokra::ContainerIndex indexOf(const Bytes& archive) {
  vokra::MemorySource source(archive);
  vokra::FoundIndex found =
      vokra::findIndex(source, int64_t(std::strlen("vokra parallel archive v1\r\n")));
  EXPECT_EQ(found.state, vokra::IndexState::Valid) << found.problem;
  return found.index;
}

// 21 entries as files in p/ and the command line's parallel archive of them
// in segments of 4 KiB at level 1 (some entries span segments, some segments
// hold several entries); `entries` in the archive's order.
struct ParallelSample {
  TempDir dir;
  std::vector<Entry> entries;
  Bytes archive;
  vokra::ContainerIndex index;
  ParallelSample() {
    mkdir((dir / "p").c_str(), 0755);
    std::vector<Entry> files;
    for (int i = 0; i < 21; ++i)
      files.push_back({"p/e" + std::to_string(10 + i), i % 3 == 0 ? textBytes(size_t(900 + 700 * i))
                                                                  : binaryBytes(size_t(97 * i))});
    for (const Entry& e : files)
      vokra::test::writeFile(dir / e.name, std::string(e.bytes.begin(), e.bytes.end()));
    const vokra::test::RunResult run =
        vokra::test::runVokra({"-j", "2", "--segment-size=4K", "-1", "p.vk", "p"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string file = vokra::test::readWholeFile(dir / "p.vk");
    archive.assign(file.begin(), file.end());
    index = indexOf(archive);
    for (const vokra::ContainerEntry& stored : index.entries)
      entries.push_back(*std::find_if(files.begin(), files.end(),
                                      [&](const Entry& e) { return e.name == stored.name; }));
  }
};

// The streaming writer with two threads writes the command line's segments
// for the same entries, level and segment size, and an index that differs
// only in the metadata the writer has not (mode and time); the reader gives
// its entries back, and the command line extracts them.
TEST(LibraryEntries, ParallelWriterWritesTheCommandLinesSegments) {
  ParallelSample sample;
  ASSERT_GT(sample.index.segments.size(), 6u);
  vokra_params* params = vokra_params_create();
  ASSERT_EQ(vokra_params_set(params, VOKRA_PARAM_THREADS, 2), VOKRA_OK);
  ASSERT_EQ(vokra_params_set(params, VOKRA_PARAM_SEGMENT_SIZE, 4096), VOKRA_OK);
  ASSERT_EQ(vokra_params_set(params, VOKRA_PARAM_LEVEL, 1), VOKRA_OK);
  Collected out;
  // Chunks longer than a segment.
  ASSERT_EQ(writeEntries(sample.entries, 10000, out, params), VOKRA_OK)
      << vokra_last_message(params);
  const vokra::ContainerIndex index = indexOf(out.bytes);
  EXPECT_TRUE(index.segments == sample.index.segments);
  const size_t segmentsEnd =
      size_t(sample.index.segments.back().offset + sample.index.segments.back().length);
  ASSERT_GE(out.bytes.size(), segmentsEnd);
  EXPECT_TRUE(
      std::equal(out.bytes.begin(), out.bytes.begin() + long(segmentsEnd), sample.archive.begin()))
      << "the first line and the segments differ from the command line's";
  ASSERT_EQ(index.entries.size(), sample.index.entries.size());
  for (size_t i = 0; i < index.entries.size(); ++i) {
    EXPECT_EQ(index.entries[i].name, sample.index.entries[i].name);
    EXPECT_EQ(index.entries[i].size, sample.index.entries[i].size);
    EXPECT_FALSE(index.entries[i].hasMetadata);
  }
  EXPECT_EQ(index.level, 1);
  EXPECT_EQ(index.segmentSize, 4096u);

  Reader reader;
  ASSERT_EQ(vokra_reader_open_memory(&reader.r, out.bytes.data(), out.bytes.size(), params),
            VOKRA_OK);
  for (const Entry& want : sample.entries) {
    vokra_entry e = newEntry();
    ASSERT_EQ(vokra_reader_next(reader.r, &e), VOKRA_OK) << vokra_last_message(params);
    EXPECT_EQ(std::string(e.name), want.name);
    vokra_result r = VOKRA_ERROR_PARAM;
    EXPECT_TRUE(readEntry(reader.r, 333, &r) == want.bytes) << want.name;
    EXPECT_EQ(r, VOKRA_OK) << vokra_last_message(params);
  }
  vokra_entry e = newEntry();
  EXPECT_EQ(vokra_reader_next(reader.r, &e), VOKRA_END);

  TempDir back;
  vokra::test::writeFile(back / "w.vk", std::string(out.bytes.begin(), out.bytes.end()));
  const vokra::test::RunResult run = vokra::test::runVokra({"w.vk"}, back.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Entry& want : sample.entries)
    EXPECT_EQ(vokra::test::readWholeFile(back / want.name),
              std::string(want.bytes.begin(), want.bytes.end()))
        << want.name;
  vokra_params_free(params);
}

// The command line's parallel archive, read from memory and from a
// descriptor.  A damaged segment costs only the entries with a part in it;
// an entry read alone decodes only its own segments (all others damaged, it
// still reads), and one passed over decodes nothing.
TEST(LibraryEntries, ReaderReadsAParallelArchiveBySegment) {
  ParallelSample sample;
  const TempDir& dir = sample.dir;
  const std::vector<Entry>& entries = sample.entries;
  const Bytes& good = sample.archive;
  const vokra::ContainerIndex& index = sample.index;
  ASSERT_EQ(index.entries.size(), entries.size());
  ASSERT_GT(index.segments.size(), 6u);
  // The segments each entry lies in.
  std::vector<std::set<size_t>> segmentsOf(entries.size());
  for (size_t s = 0; s < index.segments.size(); ++s)
    for (const vokra::ContainerPart& part : index.segments[s].parts)
      segmentsOf[part.entry].insert(s);
  const size_t last = entries.size() - 1;
  ASSERT_TRUE(std::any_of(segmentsOf.begin(), segmentsOf.end(),
                          [](const std::set<size_t>& s) { return s.size() > 1; }));

  struct Case {
    const char* what;
    std::set<size_t> damaged;  // segments with a byte changed
    bool lastOnly;             // only the last entry is read, the others passed over
  };
  std::set<size_t> allButLast;
  for (size_t s = 0; s < index.segments.size(); ++s)
    if (!segmentsOf[last].count(s)) allButLast.insert(s);
  const Case cases[] = {
      {"whole", {}, false},
      {"a middle segment damaged", {index.segments.size() / 2}, false},
      {"the first and the last segment damaged", {0, index.segments.size() - 1}, false},
      {"the last entry alone among damaged segments", allButLast, true},
  };
  for (const Case& c : cases)
    for (bool fromFd : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (fromFd ? ", from a descriptor" : ""));
      Bytes archive = good;
      for (size_t s : c.damaged)
        archive[size_t(index.segments[s].offset + index.segments[s].length / 2)] ^= 0x10;
      vokra::test::writeFile(dir / "d.vk", std::string(archive.begin(), archive.end()));
      Reader reader;
      vokra_params* params = vokra_params_create();
      if (fromFd) {
        const int fd = open((dir / "d.vk").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(vokra_reader_open_fd(&reader.r, fd, params), VOKRA_OK);
        close(fd);
      } else {
        ASSERT_EQ(vokra_reader_open_memory(&reader.r, archive.data(), archive.size(), params),
                  VOKRA_OK)
            << vokra_last_message(params);
      }
      for (size_t i = 0; i < entries.size(); ++i) {
        vokra_entry e = newEntry();
        ASSERT_EQ(vokra_reader_next(reader.r, &e), VOKRA_OK) << vokra_last_message(params);
        ASSERT_EQ(std::string(e.name), index.entries[i].name);
        const Entry& want = entries[i];
        EXPECT_EQ(e.size, want.bytes.size());
        EXPECT_EQ(e.kind, VOKRA_ENTRY_FILE);
        EXPECT_NE(e.mtime_ns, 0);
        if (c.lastOnly && i != last) {
          EXPECT_EQ(vokra_reader_skip(reader.r), VOKRA_OK) << vokra_last_message(params);
          continue;
        }
        bool hit = false;
        for (size_t s : segmentsOf[i]) hit = hit || c.damaged.count(s) > 0;
        vokra_result r = VOKRA_ERROR_PARAM;
        const Bytes got = readEntry(reader.r, 1000, &r);
        EXPECT_EQ(r, hit ? VOKRA_ERROR_CORRUPT : VOKRA_OK)
            << e.name << ": " << vokra_last_message(params);
        if (hit) {
          EXPECT_NE(std::string(vokra_last_message(params)).find(e.name), std::string::npos);
        } else {
          EXPECT_TRUE(got == want.bytes) << e.name;
        }
      }
      vokra_entry e = newEntry();
      EXPECT_EQ(vokra_reader_next(reader.r, &e), VOKRA_OK) << "the directory p";
      EXPECT_EQ(e.kind, VOKRA_ENTRY_DIRECTORY);
      EXPECT_EQ(vokra_reader_next(reader.r, &e), VOKRA_END);
      vokra_params_free(params);
    }
}

}  // namespace
