// Byte sources and sinks: every kind of source (the scratch buffer's too) read
// into every kind of sink gives the same bytes, in pieces of every size; the
// ends, rewinding, seeking, padding and the failures of each kind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Outcome.h"
#include "platform/ScratchBuffer.h"

namespace vokra {
namespace {

// Pseudo-random bytes go through the stream classes and are compared with what went in, so that a
// lost, repeated or shifted byte shows. A generator with a fixed seed makes the data, and
// makeSource wraps it in one of five kinds of source. The tests then copy it into sinks, move
// about in it, read windows of it, or bring about a failure and compare the message. Sources and
// sinks work on descriptors, vectors and scratch buffers held by the test, so these holders must
// outlive them, and the order of declarations sees to that.
std::vector<uint8_t> sampleBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    // The multiplication wraps at 32 bits, and the byte comes from the top because the low bits of
    // such a generator repeat after short periods. With its fixed seed, a shorter sample is the
    // beginning of a longer one.
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  return bytes;
}

// An anonymous file holding bytes, open for reading and writing.
struct TemporaryFile {
  int fd = -1;
  explicit TemporaryFile(const std::vector<uint8_t>& bytes = {}) {
    std::FILE* f = std::tmpfile();
    // fclose closes the stream's own descriptor, so a duplicate is taken first; it keeps the
    // nameless file alive until the destructor.
    fd = dup(fileno(f));
    std::fclose(f);
    if (!bytes.empty()) {
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Writing left the offset at the end, and a DescriptorSource counts from the current offset,
    // so it goes back to 0.
    lseek(fd, 0, SEEK_SET);
  }
  ~TemporaryFile() { close(fd); }
  std::vector<uint8_t> contents() const {
    // Seeking to the end gives the size but leaves the offset there; pread names its own place and
    // still reads from byte 0.
    std::vector<uint8_t> out(size_t(lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), ssize_t(out.size()));
    return out;
  }
};

enum class SourceKind { Memory, Descriptor, Window, Callback, Scratch };
enum class SinkKind { Memory, Buffer, Descriptor, Callback, Scratch };

struct SourceUnderTest {
  // Declared before source, hence destroyed after it: the descriptor stays open as long as the
  // source exists. Null for the kinds that use no file.
  std::unique_ptr<TemporaryFile> file;
  size_t offset = 0;
  std::shared_ptr<ByteSource> source;
};

// `bytes` from a source of the kind (a window sees them behind other bytes).
SourceUnderTest makeSource(SourceKind kind, const std::vector<uint8_t>& bytes, size_t block) {
  SourceUnderTest s;
  switch (kind) {
    case SourceKind::Memory:
      s.source = std::make_unique<MemorySource>(bytes);
      break;
    case SourceKind::Descriptor:
      s.file = std::make_unique<TemporaryFile>(bytes);
      s.source = std::make_unique<DescriptorSource>(s.file->fd, "file", block);
      break;
    case SourceKind::Window: {
      // The two frames differ (0xAB before, 0xCD after), so a window that starts too early or ends
      // too late gives a wrong byte instead of a plausible one.
      std::vector<uint8_t> framed(7 + bytes.size() + 5, 0xCD);
      std::fill_n(framed.begin(), 7, 0xAB);
      std::copy(bytes.begin(), bytes.end(), framed.begin() + 7);
      s.file = std::make_unique<TemporaryFile>(framed);
      s.source = std::make_unique<FileWindowSource>(s.file->fd, 7, int64_t(bytes.size()),
                                                    "window", false, false, block);
      break;
    }
    case SourceKind::Callback: {
      // Copies of the callable share this position, so they continue from one another's place. The
      // vector is captured by reference and must outlive the source.
      auto at = std::make_shared<size_t>(0);
      s.source = std::make_unique<CallbackSource>(
          [&bytes, at](uint8_t* to, size_t capacity) {
            // Short reads: at most 1000 bytes a call.
            size_t n = std::min({capacity, bytes.size() - *at, size_t(1000)});
            std::copy_n(bytes.begin() + ptrdiff_t(*at), n, to);
            *at += n;
            return ssize_t(n);
          },
          "callback", block);
      break;
    }
    case SourceKind::Scratch: {
      // Beyond 1000 bytes read back from its temporary file.
      auto scratch = std::make_shared<ScratchBuffer>(1000);
      scratch->sink().write(bytes.data(), bytes.size());
      // The aliasing constructor points at the inner source but shares ownership of the whole
      // scratch buffer, which therefore lives as long as the source does.
      s.source = std::shared_ptr<ByteSource>(scratch, &scratch->source());
      break;
    }
  }
  return s;
}

TEST(ByteStreams, EverySourceIntoEverySink) {
  const SourceKind sources[] = {SourceKind::Memory, SourceKind::Descriptor, SourceKind::Window,
                                SourceKind::Callback, SourceKind::Scratch};
  const SinkKind sinks[] = {SinkKind::Memory, SinkKind::Buffer, SinkKind::Descriptor,
                            SinkKind::Callback, SinkKind::Scratch};
  // Empty, a single byte, one byte less than the 4096-byte block, and many blocks with a
  // remainder. At 4095 the scratch sink stays within its 4096 bytes; at 70001 it goes beyond them.
  for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(70001)}) {
    const std::vector<uint8_t> bytes = sampleBytes(size);
    for (SourceKind from : sources)
      for (SinkKind to : sinks)
        for (size_t piece : {size_t(1), size_t(3000)}) {
          SCOPED_TRACE(testing::Message() << "size " << size << " source " << int(from)
                                          << " sink " << int(to) << " piece " << piece);
          SourceUnderTest in = makeSource(from, bytes, 4096);
          // The spare 16 bytes keep data() a real pointer at size 0; the sink is told only of the
          // first size bytes.
          std::vector<uint8_t> buffer(size + 16), called;
          // This and the vectors above are declared before sink, so they still exist when the sink
          // is destroyed.
          TemporaryFile outFile;
          std::shared_ptr<ByteSink> sink;
          std::shared_ptr<ScratchBuffer> scratch;
          switch (to) {
            case SinkKind::Memory: sink = std::make_unique<MemorySink>(); break;
            case SinkKind::Buffer:
              sink = std::make_unique<BufferSink>(buffer.data(), size);
              break;
            case SinkKind::Descriptor:
              sink = std::make_unique<DescriptorSink>(outFile.fd, "out", 1000);
              break;
            case SinkKind::Callback:
              sink = std::make_unique<CallbackSink>(
                  [&called](const uint8_t* b, size_t n) {
                    called.insert(called.end(), b, b + n);
                    return true;
                  },
                  "callback", 777);
              break;
            case SinkKind::Scratch:
              // Beyond 4096 bytes moved to its temporary file.
              scratch = std::make_shared<ScratchBuffer>(4096);
              sink = std::shared_ptr<ByteSink>(scratch, &scratch->sink());
              break;
          }
          if (piece == 1) {
            // The int result keeps a 0xFF byte (255) apart from the end (-1).
            for (int c; (c = in.source->get()) >= 0;) sink->put(c);
          } else {
            std::vector<uint8_t> chunk(piece);
            while (size_t n = in.source->read(chunk.data(), piece)) sink->write(chunk.data(), n);
          }
          // The loops stopped at the end once already; asking again must give -1 again and leave
          // the position at size.
          EXPECT_EQ(in.source->get(), -1);
          EXPECT_EQ(in.source->position(), size);
          // A sink may still hold bytes short of a full block, so the flush has to come before the
          // results are collected below.
          sink->flush();
          EXPECT_EQ(sink->position(), size);
          std::vector<uint8_t> got;
          switch (to) {
            case SinkKind::Memory: got = static_cast<MemorySink&>(*sink).take(); break;
            case SinkKind::Buffer: got.assign(buffer.begin(), buffer.begin() + ptrdiff_t(size)); break;
            case SinkKind::Descriptor: got = outFile.contents(); break;
            case SinkKind::Callback: got = called; break;
            case SinkKind::Scratch: {
              ByteSource& back = scratch->source();
              for (int c; (c = back.get()) >= 0;) got.push_back(uint8_t(c));
              break;
            }
          }
          EXPECT_EQ(got, bytes);
        }
  }
}

TEST(ByteStreams, RewindSkipAndPositions) {
  const std::vector<uint8_t> bytes = sampleBytes(10000);
  for (SourceKind kind : {SourceKind::Memory, SourceKind::Descriptor, SourceKind::Window}) {
    SCOPED_TRACE(int(kind));
    SourceUnderTest in = makeSource(kind, bytes, 1024);
    EXPECT_EQ(in.source->skip(5000), 5000u);
    EXPECT_EQ(in.source->get(), bytes[5000]);
    // 5000 skipped and one read leave the position at 5001, so only 10000 - 5001 = 4999 bytes can
    // be skipped.
    EXPECT_EQ(in.source->skip(99999), 4999u);
    ASSERT_TRUE(in.source->rewind());
    EXPECT_EQ(in.source->position(), 0u);
    std::vector<uint8_t> again(10000);
    EXPECT_EQ(in.source->read(again.data(), again.size()), 10000u);
    EXPECT_EQ(again, bytes);
    // Seeking goes ahead or back to any byte, and fails beyond the last.
    for (uint64_t to : {7000u, 100u, 9999u, 0u}) {
      // The full read above ended at 10000, so the seeks go back to 7000, back to 100, ahead to
      // 9999 and back to 0, mostly beyond one 1024-byte block.
      ASSERT_TRUE(in.source->seek(to)) << to;
      EXPECT_EQ(in.source->position(), to);
      EXPECT_EQ(in.source->get(), bytes[to]) << to;
    }
    EXPECT_FALSE(in.source->seek(10001));
  }
  // A callback (like a pipe) cannot go back.
  SourceUnderTest piped = makeSource(SourceKind::Callback, bytes, 1024);
  // Refused even here, where nothing has been read yet.
  EXPECT_FALSE(piped.source->rewind());
}

// What archives are read through: a source's size, its windows (each read on
// its own, so reading one leaves the others and the source where they were),
// and reads at a place; a descriptor counts from where it started.
TEST(ByteStreams, SizesWindowsAndReadsAtAPlace) {
  const std::vector<uint8_t> bytes = sampleBytes(10000);
  // Needs from + n to be at most 10000, since it builds iterators into bytes without a check.
  const auto slice = [&bytes](size_t from, size_t n) {
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from),
                                bytes.begin() + ptrdiff_t(from + n));
  };
  const auto all = [](ByteSource& source) {
    std::vector<uint8_t> got;
    for (int c; (c = source.get()) >= 0;) got.push_back(uint8_t(c));
    return got;
  };
  for (SourceKind kind : {SourceKind::Memory, SourceKind::Descriptor, SourceKind::Window}) {
    SCOPED_TRACE(int(kind));
    SourceUnderTest in = makeSource(kind, bytes, 1024);
    ByteSource& source = *in.source;
    EXPECT_EQ(source.size(), 10000);
    // Moves the source off its start, so that window offsets counted from the current position
    // instead of from byte 0 would give wrong bytes.
    ASSERT_EQ(source.skip(123), 123u);
    // The window holds min(length, 10000 - offset) bytes: 9000 with length 5000 gives 1000. For
    // offset 20000, from is 10000 rather than 20000 so that slice stays inside the vector.
    struct Case {
      uint64_t offset, length;
      size_t from, n;  // the bytes the window gives
    };
    const Case cases[] = {{2000, 3000, 2000, 3000},
                          {9000, 5000, 9000, 1000},  // cut at the end
                          {0, UINT64_MAX, 0, 10000},
                          {20000, 10, 10000, 0}};  // beyond the end: empty
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      std::unique_ptr<ByteSource> window = source.window(c.offset, c.length, "part");
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->size(), int64_t(c.n));
      EXPECT_EQ(window->name(), "part");
      EXPECT_EQ(all(*window), slice(c.from, c.n));
    }
    // Two windows read in turn, and the source goes on where it was.
    std::unique_ptr<ByteSource> a = source.window(100, 5000, "a"), b = source.window(4000, 10, "b");
    EXPECT_EQ(a->get(), bytes[100]);
    EXPECT_EQ(all(*b), slice(4000, 10));
    EXPECT_EQ(a->get(), bytes[101]);
    EXPECT_EQ(source.position(), 123u);
    EXPECT_EQ(source.get(), bytes[123]);
    // A window of a window.
    std::unique_ptr<ByteSource> inner = a->window(10, 20, "inner");
    EXPECT_EQ(all(*inner), slice(110, 20));

    uint8_t got[4];
    // Bytes 9996 to 9999 are the last four. From 9997 the fourth byte would be number 10000, which
    // does not exist, and the read fails as a whole instead of giving three.
    ASSERT_TRUE(source.readAt(9996, got, 4));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), slice(9996, 4));
    EXPECT_FALSE(source.readAt(9997, got, 4));
  }
  // A descriptor already moved on: its source starts there.
  TemporaryFile file(bytes);
  lseek(file.fd, 600, SEEK_SET);
  DescriptorSource rest(file.fd, "rest", 1024);
  // Everything is shifted by the 600 bytes already passed: the size is 10000 - 600, window offset
  // 100 is file byte 700, and seeking to 9000 gives file byte 9600.
  EXPECT_EQ(rest.size(), 9400);
  EXPECT_EQ(all(*rest.window(100, 10, "w")), slice(700, 10));
  ASSERT_TRUE(rest.seek(9000));
  EXPECT_EQ(rest.get(), bytes[9600]);
  // Sources of unknown length: no size, no windows.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  DescriptorSource piped(ends[0], "pipe", 1024, true);
  // With the writing end closed, a read would meet the end at once instead of blocking; the size
  // is still reported as unknown.
  close(ends[1]);
  EXPECT_EQ(piped.size(), -1);
  EXPECT_EQ(piped.window(0, 1, "w"), nullptr);
  SourceUnderTest called = makeSource(SourceKind::Callback, bytes, 1024);
  EXPECT_EQ(called.source->size(), -1);
  EXPECT_EQ(called.source->window(0, 1, "w"), nullptr);
}

TEST(ByteStreams, PaddedWindowGivesZerosForBytesTheFileLost) {
  TemporaryFile file(sampleBytes(100));
  // The window covers bytes 40 to 139 of a 100-byte file: 60 real bytes, then 40 zeros. The read
  // asks for 200 and still stops at the window's length.
  FileWindowSource padded(file.fd, 40, 100, "shrunk", true);
  std::vector<uint8_t> got(200);
  ASSERT_EQ(padded.read(got.data(), got.size()), 100u);
  EXPECT_EQ(padded.padded(), 40);
  for (size_t i = 60; i < 100; ++i) EXPECT_EQ(got[i], 0) << i;
  FileWindowSource unpadded(file.fd, 40, 100, "shrunk");
  EXPECT_EQ(unpadded.read(got.data(), got.size()), 60u);
}

// Each failure is a Failure naming the source or sink as its maker named it.
TEST(ByteStreams, FailuresNameTheirStream) {
  // The message is compared whole, with its final newline. For all but the buffer case the part
  // after the name is the system's text for errno.
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* message;
  };
  uint8_t small[4];
  const Case cases[] = {
      {"a descriptor that cannot be read",
       [] {
         DescriptorSource s(-1, "in.dat");
         s.get();
       },
       "in.dat: Bad file descriptor\n"},
      {"a callback that fails",
       [] {
         CallbackSource s([](uint8_t*, size_t) { errno = EIO; return ssize_t(-1); }, "pipe");
         s.get();
       },
       "pipe: Input/output error\n"},
      {"a full descriptor",
       [] {
         // Linux's /dev/full opens normally and fails writes with ENOSPC, so the error comes from
         // writing, not from opening.
         int fd = open("/dev/full", O_WRONLY);
         DescriptorSink s(fd, "out.vk");
         s.put('x');
         // Closes the descriptor while the Failure thrown by flush unwinds the lambda.
         struct Closer {
           int fd;
           ~Closer() { close(fd); }
         } closer{fd};
         s.flush();
       },
       "out.vk: No space left on device\n"},
      {"a callback sink that refuses",
       [] {
         CallbackSink s([](const uint8_t*, size_t) { errno = EPIPE; return false; }, "stdout");
         s.put('x');
         s.flush();
       },
       "stdout: Broken pipe\n"},
      {"a buffer too small",
       [&small] {
         BufferSink s(small, sizeof small, "dst");
         s.write("hello", 5);
       },
       "dst: no room for more than 4 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message, c.message);
    }
  }
}

}  // namespace
}  // namespace vokra
