// The C++ wrappers of the streaming writer and the entry reader
// (include/vokra/vokra.hpp): entries written in chunks come back through
// Reader from memory and from a descriptor, by next and read or as a range;
// wrong use, failing write functions and damaged archives give their codes,
// and an exception of the write function, the progress function or the
// cancellation function reaches the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/helpers/CliRun.h"
#include "vokra/vokra.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using vokra::ResultCode;
using vokra::test::TempDir;

struct Sample {
  std::string name;
  Bytes bytes;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> entries = [] {
    const std::string line = "entries through the C++ writer, read back by the reader\n";
    Bytes text;
    while (text.size() < 12000) text.insert(text.end(), line.begin(), line.end());
    Bytes noise(3000);
    uint32_t x = 99;
    for (auto& c : noise) c = uint8_t((x = x * 1103515245u + 12345u) >> 23);
    return std::vector<Sample>{{"docs/text.txt", text}, {"empty", {}}, {"noise.bin", noise}};
  }();
  return entries;
}

// A writer into a vector of bytes.
vokra::Writer writerInto(Bytes& archive, const vokra::Options& options = vokra::Options()) {
  return vokra::Writer(
      [&archive](const void* data, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        archive.insert(archive.end(), b, b + n);
        return true;
      },
      options);
}

// The samples' archive, each entry written in chunks of `chunk` bytes.
Bytes writeSamples(size_t chunk) {
  Bytes archive;
  vokra::Writer writer = writerInto(archive);  // moved out of writerInto
  EXPECT_TRUE(writer.status().ok()) << writer.status().message;
  for (const Sample& s : samples()) {
    EXPECT_TRUE(writer.add(s.name, s.bytes.size()).ok());
    for (size_t at = 0; at < s.bytes.size(); at += chunk) {
      const vokra::Result r =
          writer.write(std::span<const uint8_t>(s.bytes).subspan(at, std::min(chunk, s.bytes.size() - at)));
      EXPECT_TRUE(r.ok()) << r.message;
    }
  }
  const vokra::Result r = writer.finish();
  EXPECT_TRUE(r.ok()) << r.message;
  return archive;
}

// The rest of the current entry, in reads of `capacity` bytes.
Bytes readRest(vokra::Reader& reader, size_t capacity, vokra::Result& result) {
  Bytes all, buffer(capacity);
  size_t got = 0;
  while ((result = reader.read(std::span<uint8_t>(buffer), got)).ok())
    all.insert(all.end(), buffer.begin(), buffer.begin() + long(got));
  return all;
}

// Every way of reading gives the samples back: from memory or a descriptor,
// by next or as a range, in reads of one byte or of a megabyte, one entry
// skipped or none; the chunk size of the writer does not change the archive.
TEST(LibraryCxxEntries, WrittenEntriesComeBackThroughTheReader) {
  const Bytes archive = writeSamples(1000);
  ASSERT_TRUE(writeSamples(1) == archive);
  TempDir dir;
  vokra::test::writeFile(dir / "w.vk", std::string(archive.begin(), archive.end()));
  struct Case {
    const char* what;
    bool fromFd;
    bool asRange;
    size_t capacity;
    size_t skipped;  // the index of the entry passed over (none when beyond)
  };
  const Case cases[] = {
      {"memory, next, 1 byte", false, false, 1, 9},
      {"memory, range, 1 MiB, text skipped", false, true, 1 << 20, 0},
      {"descriptor, next, 4 KiB, noise skipped", true, false, 4096, 2},
      {"descriptor, range, 7 bytes", true, true, 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vokra::Reader reader;
    if (c.fromFd) {
      const int fd = open((dir / "w.vk").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      const vokra::Result r = reader.openFd(fd);
      close(fd);
      ASSERT_TRUE(r.ok()) << r.message;
    } else {
      const vokra::Result r = reader.openMemory(std::span<const uint8_t>(archive));
      ASSERT_TRUE(r.ok()) << r.message;
    }
    std::vector<std::string> names;
    auto check = [&](const vokra::Entry& e) {
      const size_t i = names.size();
      names.push_back(e.name);
      ASSERT_LT(i, samples().size());
      EXPECT_EQ(e.kind, vokra::EntryKind::File);
      EXPECT_EQ(e.size, samples()[i].bytes.size());
      if (i == c.skipped) {
        EXPECT_TRUE(reader.skip().ok());
        return;
      }
      vokra::Result r;
      EXPECT_TRUE(readRest(reader, c.capacity, r) == samples()[i].bytes) << e.name;
      EXPECT_EQ(r.code, ResultCode::End) << r.message;
    };
    if (c.asRange) {
      for (const vokra::Entry& e : reader.entries()) check(e);
      EXPECT_TRUE(reader.status().ok()) << reader.status().message;
    } else {
      vokra::Entry e;
      vokra::Result r;
      while ((r = reader.next(e)).ok()) check(e);
      EXPECT_EQ(r.code, ResultCode::End) << r.message;
      EXPECT_TRUE(r.message.empty());
    }
    EXPECT_EQ(names, std::vector<std::string>({"docs/text.txt", "empty", "noise.bin"}));
  }
}

// Wrong use and damage, each with the code it gives and a message.
TEST(LibraryCxxEntries, FailuresGiveTheirCodes) {
  const Bytes good = writeSamples(4096);
  const size_t stream = size_t(std::find(good.begin(), good.end(), 26) - good.begin()) + 1;
  Bytes damaged = good;
  damaged[stream + (good.size() - stream) / 2] ^= 0x10;  // in the noise's coded bytes
  const Bytes cut(good.begin(), good.begin() + long(stream + 40));
  const Bytes earlyCut(good.begin(), good.begin() + long(stream + 10));  // in the text's header
  const Bytes notArchive{'h', 'e', 'l', 'l', 'o', '\n'};

  // The first result of walking every entry that is not Ok or End.
  auto walk = [](const Bytes& archive) {
    vokra::Reader reader;
    vokra::Result r = reader.openMemory(archive.data(), archive.size());
    if (!r.ok()) return r;
    for (const vokra::Entry& e : reader.entries()) {
      (void)e;
      readRest(reader, 4096, r);
      if (r.code != ResultCode::End) return r;
    }
    return reader.status();
  };
  auto refusing = [](const void*, size_t) { return false; };
  struct Case {
    const char* what;
    ResultCode expected;
    std::function<vokra::Result()> call;
  };
  const Case cases[] = {
      {"write with no entry open", ResultCode::Param,
       [] {
         Bytes out;
         return writerInto(out).write("x", 1);
       }},
      {"a name with ..", ResultCode::Param,
       [] {
         Bytes out;
         return writerInto(out).add("a/../../b", 1);
       }},
      {"a write function that refuses", ResultCode::Io,
       [&] {
         vokra::Writer writer(refusing);
         return writer.finish();
       }},
      {"no write function", ResultCode::Io,
       [] {
         vokra::Writer writer(nullptr);
         return writer.finish();
       }},
      {"a bad level", ResultCode::Param,
       [] {
         vokra::Options o;
         o.level = 10;
         Bytes out;
         vokra::Writer writer = writerInto(out, o);
         EXPECT_FALSE(writer.status().ok());
         return writer.add("a", 0);
       }},
      {"a moved-from writer", ResultCode::Param,
       [] {
         Bytes out;
         vokra::Writer writer = writerInto(out);
         vokra::Writer other(std::move(writer));
         EXPECT_TRUE(other.add("a", 0).ok());
         return writer.add("b", 0);
       }},
      {"a reader not open", ResultCode::Param,
       [] {
         vokra::Reader reader;
         vokra::Entry e;
         return reader.next(e);
       }},
      {"reading before the first entry", ResultCode::Param,
       [&] {
         vokra::Reader reader;
         EXPECT_TRUE(reader.openMemory(good.data(), good.size()).ok());
         size_t got = 0;
         return reader.read(nullptr, 0, got);
       }},
      {"not an archive", ResultCode::NotArchive, [&] { return walk(notArchive); }},
      {"a damaged entry", ResultCode::Corrupt, [&] { return walk(damaged); }},
      {"cut in the coded stream", ResultCode::Truncated, [&] { return walk(cut); }},
      {"cut 10 bytes into the coded stream", ResultCode::Truncated, [&] { return walk(earlyCut); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vokra::Result r = c.call();
    EXPECT_EQ(r.code, c.expected) << r.name() << ": " << r.message;
    EXPECT_FALSE(r.message.empty());
  }
}

// What the write function throws comes out of the call that wrote, once; the
// writer can only be dropped then.
TEST(LibraryCxxEntries, AnExceptionOfTheWriteFunctionReachesTheCaller) {
  vokra::Writer writer([](const void*, size_t) -> bool { throw std::runtime_error("disk on fire"); });
  ASSERT_TRUE(writer.add("a", 3).ok());
  ASSERT_TRUE(writer.write("abc", 3).ok());
  EXPECT_THROW(writer.finish(), std::runtime_error);
  EXPECT_EQ(writer.finish().code, ResultCode::Param);
}

// What the progress or the cancellation function throws stops the call and
// comes out of it, whichever call it was (the C interface between them never
// sees it).
TEST(LibraryCxxEntries, AnExceptionOfTheProgressFunctionsReachesTheCaller) {
  const Bytes archive = writeSamples(4096);
  TempDir dir;
  vokra::test::writeFile(dir / "p.vk", std::string(archive.begin(), archive.end()));
  vokra::Options progressThrows;
  progressThrows.progress = [](const std::string&, uint64_t, uint64_t) {
    throw std::runtime_error("progress on fire");
  };
  vokra::Options cancelledThrows;
  cancelledThrows.cancelled = []() -> bool { throw std::runtime_error("cancellation on fire"); };
  struct Case {
    const char* what;
    const vokra::Options* options;
    std::function<vokra::Result(const vokra::Options&)> call;
  };
  const Case cases[] = {
      {"a buffer compressed", &progressThrows,
       [](const vokra::Options& o) {
         Bytes out;
         return vokra::compressBuffer(samples()[0].bytes, out, o);
       }},
      {"an archive file tested", &cancelledThrows,
       [&](const vokra::Options& o) { return vokra::testArchive(dir / "p.vk", o); }},
      {"the writer's entry coded", &cancelledThrows,
       [](const vokra::Options& o) {
         Bytes out;
         vokra::Writer writer = writerInto(out, o);
         EXPECT_TRUE(writer.add("a", 3).ok());
         return writer.write("abc", 3);
       }},
      {"the reader's entry decoded", &progressThrows,
       [&](const vokra::Options& o) {
         vokra::Reader reader;
         vokra::Result r = reader.openMemory(archive.data(), archive.size(), o);
         vokra::Entry e;
         if (r.ok()) r = reader.next(e);
         if (r.ok()) readRest(reader, 4096, r);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const vokra::Result r = c.call(*c.options);
      ADD_FAILURE() << "no exception: " << r.name() << " " << r.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.options == &progressThrows ? "progress on fire"
                                                           : "cancellation on fire");
    }
  }
}

}  // namespace
