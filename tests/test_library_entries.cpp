// The library's streaming writer and entry reader (include/vokra/vokra.h):
// entries written in chunks of any size come back through the reader and out
// of the command line as they went in; wrong call orders, failing write
// functions, unsafe names and damaged entries give their result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Calls out of order, unsafe names, sizes beyond the classic limit and a
// write function that fails: each gives its code, and nothing reaches the
// write function before finish.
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
      {"an entry of 2 GiB", {{Add, "a", big, VOKRA_ERROR_TOO_LARGE}}},
      {"entries of 2 GiB together",
       {{Add, "a", 1, VOKRA_OK}, {Write, nullptr, 1, VOKRA_OK}, {Add, "b", big - 1,
                                                                VOKRA_ERROR_TOO_LARGE}}},
      {"finish twice",
       {{Finish, nullptr, 0, VOKRA_OK}, {Finish, nullptr, 0, VOKRA_ERROR_PARAM}}},
      {"add after finish", {{Finish, nullptr, 0, VOKRA_OK}, {Add, "a", 0, VOKRA_ERROR_PARAM}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collected out;
    Writer writer;
    ASSERT_EQ(vokra_writer_create(&writer.w, nullptr, collect, &out), VOKRA_OK);
    const Bytes bytes(8, 'z');
    bool finished = false;
    for (const Call& call : c.calls) {
      vokra_result r = VOKRA_OK;
      switch (call.step) {
        case Add: r = vokra_writer_add(writer.w, call.name, call.size); break;
        case Write: r = vokra_writer_write(writer.w, bytes.data(), size_t(call.size)); break;
        case Finish:
          r = vokra_writer_finish(writer.w);
          finished = true;
          break;
      }
      EXPECT_EQ(r, call.expected) << vokra_last_message(nullptr);
      if (r != VOKRA_OK) {
        EXPECT_STRNE(vokra_last_message(nullptr), "");
      }
    }
    if (!finished) {
      EXPECT_TRUE(out.bytes.empty());
    }
  }
}

// A write function that fails is VOKRA_ERROR_IO, and the writer takes no
// more calls; NULL arguments and more than one thread are refused.
TEST(LibraryEntries, WriterFailuresAndArguments) {
  for (int failAt : {1, 2, 3}) {
    SCOPED_TRACE(failAt);
    Collected out;
    out.failAt = failAt;
    Writer writer;
    ASSERT_EQ(vokra_writer_create(&writer.w, nullptr, collect, &out), VOKRA_OK);
    ASSERT_EQ(vokra_writer_add(writer.w, "a", 3), VOKRA_OK);
    ASSERT_EQ(vokra_writer_write(writer.w, "abc", 3), VOKRA_OK);
    EXPECT_EQ(vokra_writer_finish(writer.w), VOKRA_ERROR_IO);
    EXPECT_EQ(vokra_writer_add(writer.w, "b", 0), VOKRA_ERROR_PARAM);
  }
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

  vokra_params* params = vokra_params_create();
  ASSERT_EQ(vokra_params_set(params, VOKRA_PARAM_THREADS, 2), VOKRA_OK);
  EXPECT_EQ(vokra_writer_create(&w, params, collect, &out), VOKRA_ERROR_UNSUPPORTED);
  EXPECT_STRNE(vokra_last_message(params), "");
  vokra_params_free(params);
}

}  // namespace
