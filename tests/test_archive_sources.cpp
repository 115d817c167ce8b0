// The archive readers on every kind of byte source: a classic and a parallel
// archive are tested and listed the same from memory, from a descriptor that
// starts inside a file and from a window of a file (so every place they use
// counts from the source's first byte), and a source that cannot seek is
// refused with an error naming the archive, never half-read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/ArchiveListing.h"
#include "archive/ArchiveReader.h"
#include "archive/run/ArchiveRun.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "tests/helpers/CliRun.h"

namespace vokra {
namespace {

enum class Kind { Memory, Descriptor, Window, Callback };

// Junk before the archive in the file a descriptor or window reads.
const std::string kPrefix = "not part of the archive\n\x1a";

struct ListingRecorder : Reporter {
  std::vector<std::string> names;
  void listed(const ListedEntry& entry) override { names.push_back(entry.name); }
};

// The archive's bytes from a source of the kind, named "a.vk".
struct Source {
  std::FILE* file = nullptr;
  size_t given = 0;  // what the callback has handed out
  std::unique_ptr<ByteSource> source;
  Source(Kind kind, const std::string& archive) {
    if (kind == Kind::Memory) {
      source = std::make_unique<MemorySource>(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(archive.data()),
                                   archive.size()),
          "a.vk");
      return;
    }
    if (kind == Kind::Callback) {
      source = std::make_unique<CallbackSource>(
          [this, &archive](uint8_t* to, size_t capacity) {
            const size_t n = std::min(capacity, archive.size() - given);
            std::copy_n(archive.begin() + ptrdiff_t(given), n, to);
            given += n;
            return ssize_t(n);
          },
          "a.vk");
      return;
    }
    // A descriptor reads the rest of the file; a window has junk behind it too.
    file = std::tmpfile();
    const std::string bytes = kPrefix + archive + (kind == Kind::Window ? "junk behind" : "");
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fflush(file), 0);
    const int fd = fileno(file);
    if (kind == Kind::Descriptor) {
      lseek(fd, off_t(kPrefix.size()), SEEK_SET);
      source = std::make_unique<DescriptorSource>(fd, "a.vk", 4096);
    } else {
      source = std::make_unique<FileWindowSource>(fd, int64_t(kPrefix.size()),
                                                  int64_t(archive.size()), "a.vk");
    }
  }
  ~Source() {
    source.reset();
    if (file) std::fclose(file);
  }
};

TEST(ArchiveSources, EveryReaderReadsFromEverySeekableSourceAndRefusesOthers) {
  test::TempDir dir;
  test::writeFile(dir / "one.txt", "the first entry\n");
  test::writeFile(dir / "two.txt", std::string(20000, 'z') + "the second entry\n");
  ASSERT_EQ(test::runVokra({"-0", "c.vk", "one.txt", "two.txt"}, dir.path()).status, 0);
  ASSERT_EQ(test::runVokra({"-j", "2", "--segment-size=8K", "-1", "p.vk", "one.txt", "two.txt"},
                           dir.path())
                .status,
            0);
  for (const char* name : {"c.vk", "p.vk"}) {
    const std::string archive = test::readWholeFile(dir / name);
    for (Kind kind : {Kind::Memory, Kind::Descriptor, Kind::Window, Kind::Callback}) {
      SCOPED_TRACE(testing::Message() << name << " source " << int(kind));
      SilentReporter silent;
      RunSettings settings;
      settings.reporter = &silent;
      settings.testOnly = true;
      Source tested(kind, archive);
      const RunResult r = readArchive("a.vk", *tested.source, settings);
      ListingRecorder listing;
      settings.reporter = &listing;
      Source listed(kind, archive);
      const RunResult l = listArchive("a.vk", *listed.source, settings);
      if (kind == Kind::Callback) {
        EXPECT_EQ(r.status, Status::Io);
        EXPECT_EQ(r.message, "a.vk: Illegal seek\n");
        EXPECT_EQ(l.status, Status::Io);
        EXPECT_EQ(l.message, "a.vk: Illegal seek\n");
        continue;
      }
      EXPECT_EQ(r.status, Status::Ok) << r.message;
      EXPECT_EQ(r.damaged, 0);
      ASSERT_EQ(r.entries.size(), 2u);
      EXPECT_EQ(r.entries[1].name, "two.txt");
      EXPECT_EQ(l.status, Status::Ok) << l.message;
      EXPECT_EQ(listing.names, (std::vector<std::string>{"one.txt", "two.txt"}));
    }
  }
}

}  // namespace
}  // namespace vokra
