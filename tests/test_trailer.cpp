// The checksum trailer: its layout is found from the end of the file and read
// back, later versions' fields are skipped, any damage is told from absence,
// and a decoder of the classic format that knows nothing of it still decodes
// every entry of an archive that has one exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/stream/Session.h"
#include "archive/format/LineReader.h"
#include "archive/stream/RecordCoding.h"
#include "archive/format/Trailer.h"
#include "platform/FileAccess.h"
#include "tests/helpers/CliRun.h"

using namespace vokra;
using vokra::test::TempDir;

namespace {

// The trailer found in the bytes of an archive whose stream starts at streamStart.
FoundTrailer trailerIn(const std::vector<uint8_t>& bytes, int64_t streamStart) {
  MemorySource source(bytes);
  return findTrailer(source, streamStart);
}

std::vector<uint8_t> withTrailer(const std::vector<uint8_t>& stream, const Trailer& t) {
  std::vector<uint8_t> file = stream;
  std::vector<uint8_t> bytes = encodeTrailer(t);
  file.insert(file.end(), bytes.begin(), bytes.end());
  return file;
}

Trailer sample() {
  Trailer t;
  t.headerChecksum = 0x1122334455667788u;
  t.streamChecksum = 0x0102030405060708u;
  TrailerEntry plain;
  plain.checksum = 0xAAu;
  TrailerEntry described;
  described.checksum = 0xBBu;
  described.hasMetadata = true;
  described.mode = 0100640;
  described.mtime = -1234567890123;  // before 1970
  described.laterFields = std::string("\x01\x02\x03", 3);
  t.entries = {plain, described};
  TrailerItem dir{TrailerItem::Directory, 040750, 42, "a dir", ""};
  TrailerItem link{TrailerItem::SymbolicLink, 0120777, 43, "a dir/l", "../elsewhere"};
  t.items = {dir, link};
  return t;
}

}  // namespace

TEST(Trailer, IsFoundFromTheEndAndReadBackWithLaterFields) {
  const std::vector<uint8_t> stream = {'h', 'e', 'a', 'd', 26, 9, 8, 7};
  Trailer t = sample();
  FoundTrailer found = trailerIn(withTrailer(stream, t), 5);
  ASSERT_EQ(found.state, TrailerState::Valid);
  EXPECT_EQ(found.start, int64_t(stream.size()));
  EXPECT_EQ(found.trailer.headerChecksum, t.headerChecksum);
  EXPECT_EQ(found.trailer.streamChecksum, t.streamChecksum);
  ASSERT_EQ(found.trailer.entries.size(), 2u);
  EXPECT_EQ(found.trailer.entries[0].checksum, 0xAAu);
  EXPECT_FALSE(found.trailer.entries[0].hasMetadata);
  const TrailerEntry& e = found.trailer.entries[1];
  EXPECT_EQ(e.checksum, 0xBBu);
  EXPECT_TRUE(e.hasMetadata);
  EXPECT_EQ(e.mode, 0100640u);
  EXPECT_EQ(e.mtime, -1234567890123);
  // A later version's fields are kept but not needed to read the others.
  EXPECT_EQ(e.laterFields, std::string("\x01\x02\x03", 3));
  ASSERT_EQ(found.trailer.items.size(), 2u);
  EXPECT_EQ(found.trailer.items[0].kind, TrailerItem::Directory);
  EXPECT_EQ(found.trailer.items[0].name, "a dir");
  EXPECT_EQ(found.trailer.items[0].mode, 040750u);
  EXPECT_EQ(found.trailer.items[1].kind, TrailerItem::SymbolicLink);
  EXPECT_EQ(found.trailer.items[1].target, "../elsewhere");
  EXPECT_EQ(found.trailer.items[1].mtime, 43);
}

TEST(Trailer, DamageIsToldFromAbsence) {
  const std::vector<uint8_t> stream = {'h', 26, 1, 2, 3, 4};
  const std::vector<uint8_t> good = withTrailer(stream, sample());
  auto stateOf = [](const std::vector<uint8_t>& bytes) { return trailerIn(bytes, 2).state; };
  EXPECT_EQ(stateOf(stream), TrailerState::Absent);
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_EQ(stateOf(cut), TrailerState::Absent);
  std::vector<uint8_t> junk = good;
  junk.push_back('!');
  EXPECT_EQ(stateOf(junk), TrailerState::Absent);
  // Every flipped bit between the stream and the footer's magic is damage.
  for (size_t i = stream.size(); i < good.size() - 4; ++i) {
    std::vector<uint8_t> d = good;
    d[i] ^= 0x10;
    EXPECT_EQ(stateOf(d), TrailerState::Damaged) << "byte " << i;
  }
}

TEST(Trailer, ClassicDecodingOfAnArchiveWithATrailerIsExact) {
  TempDir tmp;
  const std::string text = vokra::test::readWholeFile(std::string(VOKRA_SOURCE_DIR) + "/README.md");
  const std::string dll = vokra::test::readWholeFile(std::string(VOKRA_SOURCE_DIR) +
                                                     "/tests/data/x86/nsis-system-x86.dll");
  vokra::test::writeFile(tmp / "a.txt", text);
  vokra::test::writeFile(tmp / "b.dll", dll);
  ASSERT_EQ(vokra::test::runVokra({"-1", "a.vk", "a.txt", "b.dll"}, tmp.path()).status, 0);

  // Decoded as a reader of the classic format does: the header, then every
  // entry's record from the stream, reading on to the end of the file.
  int error = 0;
  bool notRegular = false;
  const std::unique_ptr<ByteSource> f =
      openRegularSource((tmp / "a.vk").c_str(), error, notRegular);
  ASSERT_NE(f, nullptr);
  const char* first = readLine(*f);
  ASSERT_TRUE(first && hasMagic(first));
  const int level = levelOfFirstLine(first);
  std::vector<HeaderEntry> entries;
  while (const char* line = readLine(*f)) entries.push_back(parseEntryLine(line));
  const int64_t streamStart = int64_t(f->position());
  // The rest of the file, to its end.
  const std::unique_ptr<ByteSource> archive = f->window(uint64_t(streamStart), UINT64_MAX, "a.vk");
  Session session(level, *archive);
  ASSERT_EQ(entries.size(), 2u);
  for (const HeaderEntry& e : entries) {
    std::unique_ptr<Filter> filter = startRecord(session, e.size);
    std::string decoded;
    for (int32_t i = 0; i < e.size; ++i) decoded += char(filter->decode());
    EXPECT_EQ(decoded, e.name == "a.txt" ? text : dll) << e.name;
  }
  // The decoder has read exactly the three 0xFF bytes behind the stream, as it
  // reads past the end of a complete stream without a trailer.
  EXPECT_EQ(session.coder().bytesPastEnd(), 0);
  const int64_t readTo = streamStart + int64_t(archive->position());
  FoundTrailer found = findTrailer(*f, streamStart);
  ASSERT_EQ(found.state, TrailerState::Valid);
  EXPECT_EQ(readTo, found.start + 3);
}

TEST(Trailer, OwnersAttributesHardLinksAndSpecialFilesAreReadBackBehindWhatOlderReadersRead) {
  const std::vector<uint8_t> stream = {'h', 26, 1, 2};
  Trailer older = sample();
  older.items.push_back({TrailerItem::HardLink, 0100640, 44, "a dir/b", "a"});
  TrailerItem fifo{TrailerItem::Special, 010620, 45, "a dir/p", ""};
  TrailerItem device{TrailerItem::Special, 020666, 46, "null", ""};
  device.major = 1;
  device.minor = 3;
  older.items.insert(older.items.end(), {fifo, device});
  Trailer t = older;
  t.entries[1].extended = {true, 1234, 4321, "someone", "", {{"user.comment", "a note"}}};
  t.items[0].extended = {true,   0,      0,
                         "root", "root", {{"system.posix_acl_default", {"\2\0\0\0", 4}}}};
  t.items[4].extended = {true, 7, 8, "", "", {}};
  auto read = [&](const std::vector<uint8_t>& file) {
    FoundTrailer found = trailerIn(file, 2);
    EXPECT_EQ(found.state, TrailerState::Valid);
    return found.trailer;
  };
  const Trailer back = read(withTrailer(stream, t));
  ASSERT_EQ(back.entries.size(), t.entries.size());
  for (size_t i = 0; i < t.entries.size(); ++i)
    EXPECT_EQ(back.entries[i].extended, t.entries[i].extended) << i;
  EXPECT_EQ(back.items, t.items);

  // Everything an older reader knows comes first, unchanged: the owners and
  // attributes follow the items, where such a reader stops.
  const std::vector<uint8_t> with = encodeTrailer(t), without = encodeTrailer(older);
  const size_t body = without.size() - Trailer::kFooterBytes;
  ASSERT_GT(with.size(), without.size());
  EXPECT_TRUE(std::equal(without.begin(), without.begin() + long(body), with.begin()));

  // An item of a later kind is skipped, and so is the record of its owner.
  std::vector<uint8_t> later = with;
  // The first item's kind byte: behind the entries' fields and the item count.
  size_t pos = 3 + 1 + 1 + 8 + 8 + 4;
  for (size_t i = 0; i < t.entries.size(); ++i) pos += 2 + size_t(later[pos] | later[pos + 1] << 8);
  pos += 4 + 2;
  ASSERT_EQ(later[pos], TrailerItem::Directory);
  later[pos] = 9;
  const size_t length = later.size() - 3 - Trailer::kFooterBytes;
  const uint64_t sum = checksumOf(&later[3], length);
  for (int i = 0; i < 8; ++i) later[later.size() - 12 + size_t(i)] = uint8_t(sum >> (8 * i));
  std::vector<uint8_t> file = stream;
  file.insert(file.end(), later.begin(), later.end());
  const Trailer skipped = read(file);
  ASSERT_EQ(skipped.items.size(), t.items.size() - 1);
  EXPECT_EQ(skipped.items[0], t.items[1]);
  EXPECT_EQ(skipped.items[3], t.items[4]);  // its record still finds it
  EXPECT_EQ(skipped.entries[1].extended, t.entries[1].extended);
}
