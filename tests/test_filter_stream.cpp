// The filter stream through its writer and reader in memory: round trips of
// inputs around the segment size, the same bytes on any number of threads,
// the damage a reader must name (and what it writes before it), and the
// classic reader's refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/classic/ClassicReader.h"
#include "cli/ConsoleTexts.h"
#include "archive/run/ArchiveRun.h"
#include "archive/filter/FilterStreamLayout.h"
#include "archive/filter/FilterStreamReader.h"
#include "archive/filter/FilterStreamWriter.h"
#include "platform/ByteSink.h"
#include "platform/ByteSource.h"
#include "platform/Platform.h"
#include "tests/helpers/SampleData.h"

namespace vokra {
namespace {

// Small, so that a few kilobytes of input already span several segments.
constexpr uint64_t kSegment = 4096;

// Text lines with numbers, so that the text transform is chosen and every
// segment differs from the others.
std::vector<uint8_t> textOf(size_t n) {
  std::string s;
  // 7919 and 10007 share no factor, so the numbers do not repeat within the first 10007 lines. A
  // line is about 35 bytes, which puts over a hundred of them in one segment.
  for (int i = 0; s.size() < n; ++i)
    s += "line " + std::to_string(i * 7919 % 10007) + " of the quiet brown notes\n";
  // The loop stops after a whole line, at or beyond n; this cuts the text to exactly n bytes, in
  // the middle of a line if need be.
  s.resize(n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

FilterStreamSettings settingsFor(int threads, int level = 1) {
  // Static because the settings keep only a pointer to it and are used after this function has
  // returned. Tests that want to see notices or texts put their own reporter in its place.
  static SilentReporter silent;
  FilterStreamSettings s;
  s.reporter = &silent;
  s.name = "in";
  s.level = level;
  s.segmentSize = kSegment;
  s.threads = threads;
  return s;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& data, int threads) {
  MemorySource in(data);
  MemorySink out;
  RunResult r = writeFilterStream(in, out, settingsFor(threads));
  // An EXPECT, since the ASSERT macros return without a value and so cannot stand in a function
  // that returns one.
  EXPECT_EQ(r.status, Status::Ok) << r.message;
  return out.take();
}

struct Decoded {
  RunResult run;
  std::vector<uint8_t> bytes;
};

// The status is handed back unchecked, together with whatever was written, because the damage
// tests need both from runs that fail.
Decoded decompress(const std::vector<uint8_t>& stream, int threads) {
  MemorySource in(stream);
  MemorySink out;
  Decoded d;
  d.run = readFilterStream(in, out, settingsFor(threads));
  out.flush();
  d.bytes = out.take();
  return d;
}

TEST(FilterStream, RoundTripsAroundTheSegmentSizeWithTheSameBytesOnAnyThreads) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"one segment", textOf(kSegment)},
      {"a segment and a byte", textOf(kSegment + 1)},
      {"text", textOf(5 * kSegment + 123)},
      {"noise", test::randomBytes(3 * kSegment - 1, 7)},
      {"code", test::x86Code(2 * kSegment + 17)},
  };
  for (const Case& c : cases) {
    // The stream made on one thread is the reference: three threads must give the same bytes, and
    // it is then read on one thread and on four. The empty and one-byte inputs also cover more
    // threads than there are segments.
    const std::vector<uint8_t> one = compress(c.data, 1);
    EXPECT_EQ(compress(c.data, 3), one) << c.what;
    for (int threads : {1, 4}) {
      Decoded d = decompress(one, threads);
      EXPECT_EQ(d.run.status, Status::Ok) << c.what << ": " << d.run.message;
      EXPECT_EQ(d.bytes, c.data) << c.what;
    }
  }
}

// The memory limit holds each thread's session and its window of two segments
// (their bytes and coded bytes): a tight limit fits fewer threads, or refuses
// the level, on both sides, and never changes the bytes.
TEST(FilterStream, TheMemoryLimitCountsTheWindowOfSegmentsOfEachThread) {
  constexpr uint64_t kLargeSegment = uint64_t(16) << 20;
  // With segments of 16 MiB the window adds 32 MiB to what the level itself needs.
  const int64_t perThread = memoryForLevel(1) + 2 * int64_t(kLargeSegment);
  struct Fitted : SilentReporter {
    // Stays 0 when no notice comes, which is why the check below expects 0 where all four threads
    // fit.
    int threads = 0;  // 0: all that were asked
    void notice(const Notice& n) override {
      if (n.code == NoticeCode::ThreadsFitted) threads = n.threads;
    }
  };
  struct Case {
    const char* what;
    // Room for two and a half threads must give two, as only whole threads count. The last limit
    // falls one segment, 16 MiB, short of a single thread, so the level is refused.
    int64_t memory;
    int threads;  // 0: the level is refused
  } cases[] = {
      {"room for four", 4 * perThread, 4},
      {"room for two", 2 * perThread + perThread / 2, 2},
      {"a session without its window", memoryForLevel(1) + int64_t(kLargeSegment), 0},
  };
  // Only 12288 bytes, far less than one large segment: the limit is reckoned from the segment size
  // in the settings, not from the length of the input.
  const std::vector<uint8_t> data = textOf(3 * kSegment);
  // Writes the reference stream with no limit set. The limited writers must produce the same
  // bytes, and the limited readers take it as their input.
  FilterStreamSettings unlimited = settingsFor(1);
  unlimited.segmentSize = kLargeSegment;
  MemorySource plainIn(data);
  MemorySink plainOut;
  ASSERT_EQ(writeFilterStream(plainIn, plainOut, unlimited).status, Status::Ok);
  const std::vector<uint8_t> stream = plainOut.take();
  // The shift rounds down to whole MB, as the message must.
  const std::string refusal = "in: level 1 needs about " + std::to_string(perThread >> 20) + " MB";
  for (const Case& c : cases) {
    FilterStreamSettings s = settingsFor(4);
    s.segmentSize = kLargeSegment;
    s.memory = c.memory;
    for (bool writing : {true, false}) {
      // A new one for each run, so the thread count noticed while writing is not mistaken for one
      // noticed while reading.
      Fitted fitted;
      s.reporter = &fitted;
      MemorySource in(writing ? data : stream);
      MemorySink out;
      const RunResult r = writing ? writeFilterStream(in, out, s) : readFilterStream(in, out, s);
      out.flush();
      const char* side = writing ? "writing" : "reading";
      if (c.threads == 0) {
        EXPECT_EQ(r.status, Status::MemoryLimit) << c.what << ", " << side;
        // rfind from position 0 can match only at the start, so this checks the beginning of the
        // message and leaves its remainder open.
        EXPECT_EQ(r.message.rfind(refusal, 0), 0u) << c.what << ", " << side << ": " << r.message;
        continue;
      }
      ASSERT_EQ(r.status, Status::Ok) << c.what << ", " << side << ": " << r.message;
      EXPECT_EQ(fitted.threads, c.threads == 4 ? 0 : c.threads) << c.what << ", " << side;
      EXPECT_EQ(out.take(), writing ? stream : data) << c.what << ", " << side;
    }
  }
}

// Where each frame of a stream starts, and where its end frame does.
struct Frames {
  std::vector<size_t> segment;  // offsets of the segment frames
  std::vector<size_t> coded;    // offsets of their coded bytes
  size_t end = 0;
};

// Walks from frame to frame and needs an intact stream, since it is the end frame's different kind
// byte that stops the walk.
Frames framesOf(const std::vector<uint8_t>& stream) {
  Frames f;
  size_t at = kFilterStreamFirstLineBytes + kStreamHeaderBytes;
  while (stream[at] == kSegmentFrameKind) {
    f.segment.push_back(at);
    f.coded.push_back(at + kSegmentFrameBytes);
    // The length of the coded bytes is a four-byte little-endian number at offset 13 of the frame
    // header; the next frame starts right behind those bytes.
    at += kSegmentFrameBytes + getLittleEndian(&stream[at + 13], 4);
  }
  f.end = at;
  return f;
}

TEST(FilterStream, DamageIsNamedAndNothingOfAFailedSegmentIsWritten) {
  const std::vector<uint8_t> data = textOf(4 * kSegment);
  const std::vector<uint8_t> stream = compress(data, 2);
  const Frames f = framesOf(stream);
  // An ASSERT, because the cases below index segments up to 3 and cannot be built with fewer.
  ASSERT_EQ(f.segment.size(), 4u);
  auto flipped = [&](size_t at) {
    // Works on a copy, so each case starts from the intact stream. The XOR turns over one bit,
    // which changes the byte whatever its value was.
    std::vector<uint8_t> s = stream;
    s[at] ^= 0x20;
    return s;
  };
  // Keeps the bytes before `at`, so cutting at the start of a frame leaves the frames ahead of it
  // whole.
  auto cut = [&](size_t at) { return std::vector<uint8_t>(stream.begin(), stream.begin() + at); };
  std::vector<uint8_t> appended = stream;
  appended.push_back(0);
  // Segments 2 and 3 change places, each frame intact.
  std::vector<uint8_t> swapped(stream.begin(), stream.begin() + f.segment[1]);
  // Indexes count from 0 and messages from 1: the range from segment[2] to segment[3] is the third
  // segment. The result holds segments 1, 3, 2, 4, so the reader meets number 3 where it expects
  // 2.
  swapped.insert(swapped.end(), stream.begin() + f.segment[2], stream.begin() + f.segment[3]);
  swapped.insert(swapped.end(), stream.begin() + f.segment[1], stream.begin() + f.segment[2]);
  swapped.insert(swapped.end(), stream.begin() + f.segment[3], stream.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    const char* message;
    size_t goodSegments;  // the segments written before the failure
    // Most damage is reported as Corrupt; only the cases that cut the stream name Truncated
    // themselves.
    Status status = Status::Corrupt;
  } cases[] = {
      {"first segment", flipped(f.coded[0] + 5),
       "in, segment 1: its coded bytes do not match their checksum\n", 0},
      {"middle segment", flipped(f.coded[2] + 9),
       "in, segment 3: its coded bytes do not match their checksum\n", 2},
      {"last segment", flipped(f.end - 1),
       "in, segment 4: its coded bytes do not match their checksum\n", 3},
      {"frame header", flipped(f.segment[1] + 10), "in, segment 2: its frame header is damaged\n",
       1},
      {"frame kind", flipped(f.segment[1]), "in, segment 2: its frame header is damaged\n", 1},
      {"cut inside a segment", cut(f.coded[2] + 3),
       "in, segment 3: the stream is cut short inside it\n", 2, Status::Truncated},
      {"cut in a frame header", cut(f.segment[3] + 7),
       "in, segment 4: the stream is cut short in its frame header\n", 3, Status::Truncated},
      {"cut at a frame boundary", cut(f.segment[2]),
       "in: truncated after 2 segments (the end frame is missing)\n", 2, Status::Truncated},
      {"cut before the end frame", cut(f.end),
       "in: truncated after 4 segments (the end frame is missing)\n", 4, Status::Truncated},
      {"cut in the end frame", cut(f.end + 5), "in: the stream is cut short in its end frame\n", 4,
       Status::Truncated},
      {"end frame", flipped(f.end + 3), "in: its end frame is damaged\n", 4},
      {"bytes appended", appended, "in: bytes follow the end of the stream\n", 4},
      {"segments swapped", swapped,
       "in, segment 2: out of place (its frame is that of segment 3)\n", 1},
      {"header", flipped(kFilterStreamFirstLineBytes + 2), "in: its header is damaged\n", 0},
  };
  for (const Case& c : cases) {
    // With three threads a later segment may be decoded before an earlier one is found bad, and
    // still it must not be written.
    for (int threads : {1, 3}) {
      Decoded d = decompress(c.stream, threads);
      EXPECT_EQ(d.run.status, c.status) << c.what;
      EXPECT_EQ(d.run.message, c.message) << c.what;
      // The output must be exactly the good segments: damage in the third of four leaves 2 * 4096
      // = 8192 bytes, with no part of the third.
      const std::vector<uint8_t> good(data.begin(), data.begin() + c.goodSegments * kSegment);
      EXPECT_EQ(d.bytes, good) << c.what << " on " << threads << " threads";
    }
  }
}

TEST(FilterStream, ListingSumsTheFramesAndChecksThem) {
  // 2 * 4096 + 5 = 8197, the size the listing must print, padded to twelve columns.
  const std::vector<uint8_t> data = textOf(2 * kSegment + 5);
  std::vector<uint8_t> stream = compress(data, 1);
  struct Lines : TextReporter {
    std::string out;
    void text(std::string_view s) override { out += s; }
    void noticeText(std::string_view) override {}
  } lines;
  FilterStreamSettings settings = settingsFor(1);
  settings.reporter = &lines;
  {
    MemorySource in(stream);
    RunResult r = listFilterStream(in, "data", settings);
    EXPECT_EQ(r.status, Status::Ok) << r.message;
    EXPECT_EQ(lines.out, "        8197  data\n");
  }
  // One byte less leaves both segment frames whole and cuts only the end frame, so the listing has
  // to read to the very end to notice.
  stream.resize(stream.size() - 1);
  MemorySource in(stream);
  const RunResult cut = listFilterStream(in, "data", settings);
  EXPECT_EQ(cut.status, Status::Truncated);
  EXPECT_EQ(cut.message, "in: the stream is cut short in its end frame\n");
}

TEST(FilterStream, LaterVersionsAndOtherFilesAreRefusedByName) {
  struct Case {
    // A std::string and not a C string, because some of the streams hold zero bytes, at which a C
    // string would end.
    std::string bytes, message;
    Status status;
  } cases[] = {
      {"vokra filter stream v2\r\n" + std::string(14, '\0'),
       "in: a filter stream of version 2, which this version of vokra cannot read\n",
       Status::Unsupported},
      {"vokra -0\r\n\x1a", "in: not a vokra filter stream\n", Status::NotArchive},
      {"", "in: not a vokra filter stream\n", Status::NotArchive},
      {"vokra filter stream v1\r\n", "in: its header is cut short\n", Status::Truncated},
      {"vokra filter stream v1\r", "in: the stream is cut short in its first line\n",
       Status::Truncated},
      {"vokra filter stream v", "in: the stream is cut short in its first line\n",
       Status::Truncated},
      {"vokra filter stream v1\n" + std::string(15, '\0'), "in: its first line is damaged\n",
       Status::Corrupt},
  };
  // What separates the statuses is how far the first line matches: a proper beginning of it that
  // stops early is Truncated, one that departs from it after the version is Corrupt, and an empty
  // input is no filter stream at all.
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    Decoded d = decompress(bytes, 1);
    EXPECT_EQ(d.run.status, c.status) << c.message;
    EXPECT_EQ(d.run.message, c.message);
  }
}

TEST(FilterStream, TheClassicReaderRefusesAStream) {
  const std::vector<uint8_t> stream = compress(textOf(100), 1);
  MemorySource file(stream, "s.vk");
  SilentReporter silent;
  RunSettings settings;
  settings.reporter = &silent;
  // A test run, so that the classic reader would create no files even if it took the stream for an
  // archive.
  settings.testOnly = true;
  RunResult r = readClassicArchive("s.vk", file, settings);
  EXPECT_EQ(r.status, Status::NotArchive);
  EXPECT_EQ(r.message, "s.vk: not a vokra file\n");
}

}  // namespace
}  // namespace vokra
