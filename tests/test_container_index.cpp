// The container index: found from the end of a file and read back exactly as
// written, its layout pinned byte for byte, later fields and sections skipped,
// and every damaged or inconsistent index reported as damage with what is
// wrong, never taken for a valid index.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/ContainerIndex.h"
#include "archive/format/Trailer.h"
#include "tests/helpers/StreamCoding.h"

using namespace vokra;
using vokra::test::Bytes;

namespace {

constexpr int64_t kDataStart = 16;  // the length of the first line
constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kSegmentSize = 2 * kGiB - (uint64_t(1) << 20);

void put(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A first line, `region` bytes where the segments lie, then `tail`.
Bytes containerWith(const Bytes& tail, size_t region) {
  Bytes file(size_t(kDataStart) - 1, 'L');
  file.push_back('\n');
  for (size_t i = 0; i < region; ++i) file.push_back(uint8_t(i * 37 + 11));
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

FoundIndex find(const Bytes& file, int64_t dataStart = kDataStart) {
  MemorySource source(file);
  return findIndex(source, dataStart);
}

// A body with a footer whose length and checksum fit it.
Bytes sealed(const Bytes& body) {
  Bytes out = body;
  put(out, body.size(), 8);
  put(out, checksumOf(body.data(), body.size()), 8);
  out.insert(out.end(), {'v', 'k', 'I', 'X'});
  return out;
}

Bytes bodyOf(const ContainerIndex& index) {
  Bytes bytes = encodeIndex(index);
  bytes.resize(bytes.size() - ContainerIndex::kFooterBytes);
  return bytes;
}

// Three segments in a region of 200 bytes: a text and the start of an entry of
// over 4 GiB; the middle of that entry; its end, an empty entry and a small
// file.  Two items.
constexpr size_t kSampleRegion = 200;

ContainerIndex sample() {
  ContainerIndex index;
  index.level = 5;
  index.segmentSize = kSegmentSize;
  const uint64_t big = 4 * kGiB + 5000;
  index.entries = {
      {"docs/readme.txt", 3000, true, 0100644, -1234567890123},  // before 1970
      {"data/big.bin", big, true, 0100600, 1700000000123456789},
      {"data/empty", 0, false, 0, 0},
      {"src/main.c", 777, true, 0100755, 42},
  };
  const uint32_t first = uint32_t(kSegmentSize - 3000), second = uint32_t(kSegmentSize);
  const uint32_t rest = uint32_t(big - first - second);
  index.segments = {
      {uint64_t(kDataStart), 100, 0, {{0, 0, 3000}, {1, 0, first}}},
      {uint64_t(kDataStart) + 100, 40, 0, {{1, first, second}}},
      {uint64_t(kDataStart) + 140, 60, 0, {{1, uint64_t(first) + second, rest}, {2, 0, 0}, {3, 0, 777}}},
  };
  const Bytes region = containerWith({}, kSampleRegion);
  for (ContainerSegment& s : index.segments) s.checksum = checksumOf(&region[s.offset], s.length);
  index.items = {{TrailerItem::Directory, 040750, 7, "docs", ""},
                 {TrailerItem::SymbolicLink, 0120777, 8, "latest", "docs/readme.txt"}};
  return index;
}

// One entry of two bytes in one segment of four, and a directory.
ContainerIndex tiny() {
  ContainerIndex index;
  index.level = 3;
  index.segmentSize = 0x0102030405060708u;
  index.entries = {{"a", 2, true, 0100644, 5}};
  index.segments = {{uint64_t(kDataStart), 4, 0x1122334455667788u, {{0, 0, 2}}}};
  index.items = {{TrailerItem::Directory, 040755, 7, "d", ""}};
  return index;
}
constexpr size_t kTinyRegion = 4;
// Where the tiny body's fields lie (pinned by TheLayoutIsAsDocumented).
constexpr size_t kTinyEntryCount = 11, kTinyEntryN = 15, kTinyMetadataFlag = 28,
                 kTinySegmentCount = 41, kTinyPartCount = 69, kTinyItemCount = 89;

}  // namespace

TEST(ContainerIndex, IsFoundFromTheEndAndReadBackExactly) {
  const ContainerIndex index = sample();
  const FoundIndex found = find(containerWith(encodeIndex(index), kSampleRegion));
  ASSERT_EQ(found.state, IndexState::Valid) << found.problem;
  EXPECT_EQ(found.start, kDataStart + int64_t(kSampleRegion));
  EXPECT_TRUE(found.problem.empty());
  EXPECT_EQ(found.index, index);
  // The fields that need more than 32 bits survive.
  EXPECT_EQ(found.index.entries[1].size, 4 * kGiB + 5000);
  EXPECT_EQ(found.index.segments[2].parts[0].offset, 2 * kSegmentSize - 3000);
  EXPECT_EQ(found.index.entries[0].mtime, -1234567890123);
}

TEST(ContainerIndex, OwnersAttributesAndNewItemKindsAreReadBackBehindWhatOlderReadersRead) {
  ContainerIndex index = sample();
  index.items.push_back({TrailerItem::HardLink, 0100600, 9, "data/again.bin", "data/big.bin"});
  TrailerItem device{TrailerItem::Special, 060660, 10, "disk", ""};
  device.major = 8;
  device.minor = 1;
  index.items.push_back(device);
  const Bytes older = encodeIndex(index);
  index.entries[1].extended = {true, 1000, 1000, "me", "us", {{"user.origin", "here"}}};
  index.items[3].extended = {true, 0, 6, "root", "disk", {}};
  const Bytes newer = encodeIndex(index);
  const FoundIndex found = find(containerWith(newer, kSampleRegion));
  ASSERT_EQ(found.state, IndexState::Valid) << found.problem;
  EXPECT_EQ(found.index, index);
  // The owners and attributes follow the items, where an older reader stops.
  const size_t body = older.size() - ContainerIndex::kFooterBytes;
  ASSERT_GT(newer.size(), older.size());
  EXPECT_TRUE(std::equal(older.begin(), older.begin() + long(body), newer.begin()));
}

TEST(ContainerIndex, TheLayoutIsAsDocumented) {
  const Bytes body = {
      1, 0, 3, 8, 7, 6, 5, 4, 3, 2, 1,              // version, flags, level, segment size
      1, 0, 0, 0,                                   // entries
      24, 0, 1, 0, 'a', 2, 0, 0, 0, 0, 0, 0, 0,     // n, name, size
      1, 0xA4, 0x81, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,  // metadata, mode, time
      1, 0, 0, 0,                                   // segments
      16, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,  // offset, length
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,   // checksum
      1, 0, 0, 0,                                       // parts
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,   // entry, offset, length
      1, 0, 0, 0,                                       // items
      18, 0, 1, 0xED, 0x41, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'd', 0, 0,
  };
  EXPECT_EQ(encodeIndex(tiny()), sealed(body));
  ASSERT_EQ(body[kTinyEntryCount], 1);
  ASSERT_EQ(body[kTinyEntryN], 24);
  ASSERT_EQ(body[kTinyMetadataFlag], 1);
  ASSERT_EQ(body[kTinySegmentCount], 1);
  ASSERT_EQ(body[kTinyPartCount], 1);
  ASSERT_EQ(body[kTinyItemCount], 1);
  const FoundIndex found = find(containerWith(sealed(body), kTinyRegion));
  ASSERT_EQ(found.state, IndexState::Valid) << found.problem;
  EXPECT_EQ(found.index, tiny());
}

TEST(ContainerIndex, LaterFieldsAndSectionsAreSkipped) {
  const Bytes good = bodyOf(tiny());
  auto from = [&](size_t begin, size_t end) { return Bytes(good.begin() + begin, good.begin() + end); };
  Bytes body = from(0, kTinySegmentCount);
  // Three bytes of a later version's fields at the end of the entry's fields.
  body[kTinyEntryN] += 3;
  body.insert(body.end(), {0xAB, 0xCD, 0xEF});
  const Bytes segments = from(kTinySegmentCount, kTinyItemCount);
  body.insert(body.end(), segments.begin(), segments.end());
  // An item of a later kind before the directory, then a later section.
  body.insert(body.end(), {2, 0, 0, 0, 15, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes items = from(kTinyItemCount + 4, good.size());
  body.insert(body.end(), items.begin(), items.end());
  body.insert(body.end(), {9, 9, 9, 9, 9});
  const FoundIndex found = find(containerWith(sealed(body), kTinyRegion));
  ASSERT_EQ(found.state, IndexState::Valid) << found.problem;
  EXPECT_EQ(found.index, tiny());
}

TEST(ContainerIndex, AnInconsistentIndexIsDamagedAndSaysWhy) {
  using Change = std::function<void(ContainerIndex&)>;
  const struct Case {
    const char* problem;
    Change change;
  } cases[] = {
      {"its index has version 2, newer than this program reads", [](auto& x) { x.version = 2; }},
      {"its index has version 0, which no program writes", [](auto& x) { x.version = 0; }},
      {"its index gives level 10, which is not 0 to 9", [](auto& x) { x.level = 10; }},
      {"entry 2 has no name", [](auto& x) { x.entries[1].name.clear(); }},
      {"the name of entry 2 holds a line break or byte 26", [](auto& x) { x.entries[1].name = "a\nb"; }},
      {"the name of entry 2 holds a line break or byte 26", [](auto& x) { x.entries[1].name = "a\r"; }},
      {"the name of entry 2 holds a line break or byte 26", [](auto& x) { x.entries[1].name = "\x1a"; }},
      {"segment 1 starts within the archive's first line", [](auto& x) { --x.segments[0].offset; }},
      {"segment 2 is empty", [](auto& x) { x.segments[1].length = 0; }},
      {"segment 2 does not lie after segment 1", [](auto& x) { --x.segments[1].offset; }},
      {"segment 3 does not lie after segment 2",
       [](auto& x) { x.segments[2].offset = x.segments[0].offset; }},
      {"segment 3 lies outside the archive", [](auto& x) { ++x.segments[2].length; }},
      {"segment 3 lies outside the archive", [](auto& x) { x.segments[2].length = UINT64_MAX; }},
      {"segment 3 lies outside the archive", [](auto& x) { x.segments[2].offset = UINT64_MAX - 5; }},
      {"segment 2 has no parts", [](auto& x) { x.segments[1].parts.clear(); }},
      {"segment 3 holds a part of entry 5, which its index does not list",
       [](auto& x) { x.segments[2].parts[2].entry = 4; }},
      {"segment 3 holds a part of entry 4294967296, which its index does not list",
       [](auto& x) { x.segments[2].parts[2].entry = UINT32_MAX; }},
      {"a part of segment 2 is 2 GiB or longer",
       [](auto& x) { x.segments[1].parts[0].length = uint32_t(INT32_MAX) + 1; }},
      {"segment 1 holds 2 GiB or more",
       [](auto& x) {
         // Every run in order, but the first segment one byte over.
         const uint32_t moved = uint32_t(kGiB / 1024 + 1);
         x.segments[0].parts[1].length += moved;
         x.segments[1].parts[0].offset += moved;
         x.segments[1].parts[0].length -= moved;
       }},
      {"the parts of entry 1 do not follow one another", [](auto& x) { x.segments[0].parts[0].offset = 1; }},
      {"the parts of entry 2 do not follow one another", [](auto& x) { ++x.segments[1].parts[0].offset; }},
      {"the parts of entry 2 do not follow one another",
       [](auto& x) { std::swap(x.segments[1].parts[0], x.segments[2].parts[0]); }},
      {"the parts of entry 4 run past its size", [](auto& x) { x.entries[3].size = 776; }},
      {"the parts of entry 4 fall short of its size", [](auto& x) { x.entries[3].size = 778; }},
      {"entry 3 is empty but has more than one part",
       [](auto& x) { x.segments[2].parts.push_back({2, 0, 0}); }},
      {"entry 4 has an empty part", [](auto& x) { x.segments[2].parts.push_back({3, 777, 0}); }},
      {"entry 3 is in no segment",
       [](auto& x) { x.segments[2].parts.erase(x.segments[2].parts.begin() + 1); }},
      {"entry 5 is in no segment",
       [](auto& x) { x.entries.push_back({"orphan", 0, false, 0, 0}); }},
  };
  ASSERT_EQ(find(containerWith(encodeIndex(sample()), kSampleRegion)).state, IndexState::Valid);
  for (const Case& c : cases) {
    ContainerIndex index = sample();
    c.change(index);
    const FoundIndex found = find(containerWith(encodeIndex(index), kSampleRegion));
    EXPECT_EQ(found.state, IndexState::Damaged) << c.problem;
    EXPECT_EQ(found.problem, c.problem);
  }
}

TEST(ContainerIndex, ABodyThatCannotBeParsedIsDamaged) {
  const Bytes good = bodyOf(tiny());
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes, const Bytes* base = nullptr) {
    Bytes b = base ? *base : good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  // Room for two segments' fixed fields, but not for the second's parts.
  const Bytes twoSegments = with(kTinySegmentCount, {2, 0, 0, 0});
  const struct Case {
    const char* problem;
    Bytes body;
  } cases[] = {
      {"its index is empty", {}},
      {"its index is cut short", Bytes(good.begin(), good.begin() + kTinyEntryCount - 1)},
      {"its index lists more entries than it holds", with(kTinyEntryCount, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"its index lists more entries than it holds", with(kTinyEntryCount, {4, 0, 0, 0})},
      {"its index lists more segments than it holds", with(kTinySegmentCount, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"segment 1 lists more parts than its index holds", with(kTinyPartCount, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"segment 2 lists more parts than its index holds", twoSegments},
      {"its index ends within segment 2", with(kTinyPartCount, {2, 0, 0, 0}, &twoSegments)},
      {"its index lists more items than it holds", with(kTinyItemCount, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"its index ends within item 1", with(kTinyItemCount + 4, {0xFF, 0xFF})},
      {"the fields of item 1 are cut short", with(kTinyItemCount + 4, {14, 0})},
      {"its index ends within entry 1", with(kTinyEntryN, {0xFF, 0xFF})},
      {"the fields of entry 1 are cut short", with(kTinyEntryN, {23, 0})},
      {"the fields of entry 1 are cut short", with(kTinyEntryN + 2, {2, 0})},
      {"entry 1 has an unknown metadata flag", with(kTinyMetadataFlag, {2})},
  };
  for (const Case& c : cases) {
    const FoundIndex found = find(containerWith(sealed(c.body), kTinyRegion));
    EXPECT_EQ(found.state, IndexState::Damaged) << c.problem;
    EXPECT_EQ(found.problem, c.problem);
  }
  // Any shorter body, whatever the cut.
  for (size_t n = 0; n < good.size(); ++n) {
    const FoundIndex found = find(containerWith(sealed(Bytes(good.begin(), good.begin() + n)), kTinyRegion));
    EXPECT_EQ(found.state, IndexState::Damaged) << "body cut to " << n;
    EXPECT_FALSE(found.problem.empty());
  }
}

TEST(ContainerIndex, DamageIsToldFromAbsence) {
  const Bytes good = containerWith(encodeIndex(sample()), kSampleRegion);
  const size_t bodyStart = size_t(kDataStart) + kSampleRegion;
  // Every flipped bit of the body and of the footer's length and checksum.
  for (size_t i = bodyStart; i < good.size() - 4; ++i) {
    Bytes d = good;
    d[i] ^= 0x04;
    EXPECT_EQ(find(d).state, IndexState::Damaged) << "byte " << i;
  }
  Bytes flipped = good;
  flipped[bodyStart] ^= 1;
  EXPECT_EQ(find(flipped).problem, "its index does not match its checksum");

  // A length reaching into the first line or past the start of the file, up
  // to the largest there is, claims nothing it could allocate.
  const size_t lengthAt = good.size() - ContainerIndex::kFooterBytes;
  const uint64_t room = good.size() - ContainerIndex::kFooterBytes - size_t(kDataStart);
  for (uint64_t length : {room + 1, uint64_t(good.size()), uint64_t(INT64_MAX), UINT64_MAX}) {
    Bytes d = good;
    for (int i = 0; i < 8; ++i) d[lengthAt + size_t(i)] = uint8_t(length >> (8 * i));
    const FoundIndex found = find(d);
    EXPECT_EQ(found.state, IndexState::Damaged) << length;
    EXPECT_EQ(found.problem, "its index is longer than the archive");
  }
  // The segments may not start before dataStart, which may lie anywhere.
  EXPECT_EQ(find(good, kDataStart + 1).problem, "segment 1 starts within the archive's first line");
  EXPECT_EQ(find(good, int64_t(good.size()) + 100).problem, "its index is longer than the archive");
  // Nor start after it: the segments lie back to back from the first line.
  EXPECT_EQ(find(good, -5).problem, "bytes lie between the archive's first line and segment 1");

  Bytes junk = good;
  junk.push_back('!');
  Bytes magic = good;
  magic.back() ^= 0x20;
  const Bytes shortFile = {'v', 'k', 'I', 'X'};
  for (const Bytes& absent : {containerWith({}, kSampleRegion), junk, magic, shortFile, Bytes{}})
    EXPECT_EQ(find(absent).state, IndexState::Absent) << absent.size() << " bytes";

  // A file cut anywhere never reads as valid.
  for (size_t n = 0; n < good.size(); ++n) {
    const FoundIndex found = find(Bytes(good.begin(), good.begin() + n));
    EXPECT_NE(found.state, IndexState::Valid) << "cut to " << n;
  }
}
