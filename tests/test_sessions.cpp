// Coding sessions share nothing that changes: two sessions coding different
// real data on two threads at once give exactly the streams, the notes and the
// memory totals that the same sessions give one at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "archive/stream/Session.h"
#include "coder/ArithmeticCoder.h"
#include "coder/FilterType.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using namespace vokra::test;

namespace {

std::string dataPath(const std::string& name) {
  return std::string(VOKRA_SOURCE_DIR) + "/tests/data/" + name;
}

Bytes concatenated(const std::vector<std::string>& names) {
  Bytes all;
  for (const std::string& name : names) {
    const Bytes d = readFile(dataPath(name));
    EXPECT_FALSE(d.empty()) << name;
    all.insert(all.end(), d.begin(), d.end());
  }
  return all;
}

struct Job {
  const char* name;
  Bytes data;
  int level;
  FilterType type;
};

// What one session made of a job, and what the session decoding it back gave.
struct Outcome {
  Bytes packed, unpacked;
  std::string compressNotes, decompressNotes;
  int64_t compressPeak = 0;
};

Outcome run(const Job& job) {
  Outcome out;
  TextRecorder notes;
  MemorySink packed;
  {
    Session codec(job.level, packed, &notes);
    codec.setFilterType(job.type);
    for (uint8_t c : job.data) codec.codeByte(c);
    codec.flush();
    out.compressPeak = codec.memory().peak();
  }
  out.packed = packed.take();
  out.compressNotes = notes.texts;
  TextRecorder backNotes;
  out.unpacked = decompressStream(out.packed, job.data.size(), job.level, job.type, &backNotes);
  out.decompressNotes = backNotes.texts;
  return out;
}

}  // namespace

TEST(Sessions, TwoThreadsCodeExactlyAsOneAtATime) {
  // The images of tests/data (24-bit BMP, TIFF, a bilevel page) at level 2, and
  // JPEGs, x86 libraries (one of them twice: a long match) and German texts at
  // level 1 as x86 data: different models, modes, table sizes and notes in
  // each session.
  const Job jobs[2] = {
      {"images",
       concatenated({"images/astronaut-96x64.bmp", "images/chelsea-90x70.bmp",
                     "images/camera-120x100x1.tif", "images/coffee-81x60x3.tif",
                     "images/page-1728x256.pbm"}),
       2, FilterType::None},
      {"jpeg, x86 and text",
       concatenated({"jpeg/astronaut-128.jpg", "x86/nsis-system-x86.dll", "jpeg/coffee-420.jpg",
                     "x86/nsis-system-amd64.dll", "jpeg/chelsea-422.jpg", "zel/de/story-latin1.txt",
                     "jpeg/astronaut-444.jpg", "zel/de/story-cp850.txt",
                     "x86/nsis-system-x86.dll"}),
       1, FilterType::X86},
  };
  for (const Job& job : jobs) ASSERT_GT(job.data.size(), 100000u) << job.name;

  Outcome alone[2];
  for (int i = 0; i < 2; ++i) alone[i] = run(jobs[i]);

  Outcome together[2];
  std::latch start(2);
  auto session = [&](int i) {
    start.arrive_and_wait();  // both threads code at the same time
    together[i] = run(jobs[i]);
  };
  std::thread first(session, 0), second(session, 1);
  first.join();
  second.join();

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(jobs[i].name);
    EXPECT_EQ(alone[i].unpacked, jobs[i].data);
    EXPECT_LT(alone[i].packed.size(), jobs[i].data.size());
    EXPECT_TRUE(together[i].packed == alone[i].packed);
    EXPECT_TRUE(together[i].unpacked == jobs[i].data);
    // Each session's notes reach its own reporter only.
    EXPECT_EQ(together[i].compressNotes, alone[i].compressNotes);
    EXPECT_EQ(together[i].decompressNotes, alone[i].compressNotes);
    EXPECT_EQ(alone[i].decompressNotes, alone[i].compressNotes);
    EXPECT_EQ(together[i].compressPeak, alone[i].compressPeak);
  }
  EXPECT_EQ(alone[0].compressNotes, "BMP 96x64 BMP 92x70 TIFF 120x100x1 TIFF 81x60x3 ");
  EXPECT_EQ(alone[1].compressNotes, "JPEG 128x128 JPEG 75x50 JPEG 80x53 JPEG 64x64 ");
  EXPECT_NE(alone[0].compressPeak, alone[1].compressPeak);
}
