// Writing, finding, reading and checking the index of a container archive.
#include "archive/format/ContainerIndex.h"

#include <sys/types.h>

#include <cstring>
#include <new>

#include "platform/Outcome.h"
#include "platform/StoredName.h"

namespace vokra {

namespace {

// Turns a ContainerIndex into the block at the end of a container archive and back: a
// little-endian body, then a footer with the body's length, its checksum and these four bytes.
// findIndex works from the end of the archive: the footer locates the body, the checksum is
// compared, parseBody takes the fields apart and validate checks that segments and parts fit
// together without gaps. Those two raise a Failure, which findIndex turns into a Damaged result
// with its text. encodeIndex and parseBody must agree on the order and width of the fields.
constexpr char kFooterMagic[4] = {'v', 'k', 'I', 'X'};
constexpr uint64_t kMaxRun = INT32_MAX;  // bytes of a part, and of all parts of a segment
// The fields of an entry after its name: size, has metadata, mode, time.
constexpr size_t kEntryFixedFields = 8 + 1 + 4 + 8;
// The fewest bytes a record can take, which bounds what a count may claim.
constexpr size_t kEntryBytes = 2 + 2 + kEntryFixedFields;
// A segment takes 28 bytes before its parts, and a part takes 16. If one of these sizes were
// larger than what encodeIndex writes, count could refuse a good index.
constexpr size_t kSegmentBytes = 8 + 8 + 8 + 4;
constexpr size_t kPartBytes = 4 + 8 + 4;
constexpr size_t kItemBytes = 2 + 1 + 4 + 8 + 2 + 2;

// Records are counted from 1 in the problems.
std::string numbered(const char* what, uint64_t index) {
  return std::string(what) + " " + std::to_string(index + 1);
}

// The body's fields in order, each read only when its bytes are there.
class BodyReader {
 public:
  explicit BodyReader(const std::vector<uint8_t>& body) : body_(body) {}
  // pos_ must not pass the end of the body, or this unsigned difference would wrap. skip and take
  // do not check, so their callers have to.
  size_t left() const { return body_.size() - pos_; }
  const uint8_t* here() const { return body_.data() + pos_; }
  void skip(size_t n) { pos_ += n; }
  // Reads a little-endian field of `bytes` bytes; false when the body ends first.
  bool read(int bytes, uint64_t& v) {
    if (left() < size_t(bytes)) return false;
    v = getLittleEndian(here(), bytes);
    pos_ += size_t(bytes);
    return true;
  }
  // Reads a field whose bytes a count has vouched for.
  uint64_t take(int bytes) {
    const uint64_t v = getLittleEndian(here(), bytes);
    pos_ += size_t(bytes);
    return v;
  }
  // Reads a count of records of at least `recordBytes` bytes each; false when
  // the rest of the body could not hold that many.
  bool count(size_t recordBytes, uint32_t& n) {
    uint64_t v;
    // v comes from 4 bytes and the record sizes are small, so the product cannot overflow. A count
    // of 1000 segments needs 28000 bytes left in the body; testing this before the caller
    // allocates keeps memory in proportion to the body.
    if (!read(4, v) || v * recordBytes > left()) return false;
    n = uint32_t(v);
    return true;
  }

 private:
  const std::vector<uint8_t>& body_;
  size_t pos_ = 0;
};

// Parses a body whose checksum matched; raises the problem when its version is
// unknown or its fields do not fit.
void parseBody(const std::vector<uint8_t>& body, ContainerIndex& index) {
  BodyReader in(body);
  uint64_t version, level, segmentSize;
  VOKRA_CHECK(in.read(1, version), "its index is empty");
  // Tested before the other fields, because they are read in the layout of this one version.
  VOKRA_CHECK(version == ContainerIndex::kVersion, "its index has version %s%s",
              std::to_string(version).c_str(),
              version > ContainerIndex::kVersion ? ", newer than this program reads"
                                                 : ", which no program writes");
  index.version = uint8_t(version);
  uint64_t flags;  // none yet
  VOKRA_CHECK(in.read(1, flags) && in.read(1, level) && in.read(8, segmentSize),
              "its index is cut short");
  index.level = uint8_t(level);
  index.segmentSize = segmentSize;

  uint32_t entries;
  VOKRA_CHECK(in.count(kEntryBytes, entries), "its index lists more entries than it holds");
  index.entries.resize(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    ContainerEntry& e = index.entries[i];
    uint64_t n;
    // n is the length of the record behind this 2-byte field. It must fit in the rest of the body
    // before here() is read or skipped by it.
    VOKRA_CHECK(in.read(2, n) && n <= in.left(), "its index ends within %s",
                numbered("entry", i).c_str());
    const uint8_t* p = in.here();
    // Steps over the whole record at once while p walks inside it, so extra fields at its end do
    // not disturb the next record.
    in.skip(size_t(n));
    const uint64_t nameLength = n >= 2 ? getLittleEndian(p, 2) : 0;
    // n covers the name length, the name and the 21 fixed bytes, so a 5-byte name gives at least
    // 28. The minimum is tested first; otherwise the subtraction could wrap and let a far too long
    // name through.
    VOKRA_CHECK(n >= 2 + kEntryFixedFields && nameLength <= n - 2 - kEntryFixedFields,
                "the fields of %s are cut short", numbered("entry", i).c_str());
    e.name.assign(reinterpret_cast<const char*>(p + 2), size_t(nameLength));
    p += 2 + nameLength;
    // p now stands on the fixed fields: the size at 0, the metadata flag at 8, the mode at 9 and
    // the time at 13.
    e.size = getLittleEndian(p, 8);
    VOKRA_CHECK(p[8] <= 1, "%s has an unknown metadata flag", numbered("entry", i).c_str());
    e.hasMetadata = p[8] == 1;
    e.mode = uint32_t(getLittleEndian(p + 9, 4));
    e.mtime = int64_t(getLittleEndian(p + 13, 8));
    // Later fields follow within n.
  }

  uint32_t segments;
  VOKRA_CHECK(in.count(kSegmentBytes, segments), "its index lists more segments than it holds");
  index.segments.resize(segments);
  for (uint32_t i = 0; i < segments; ++i) {
    ContainerSegment& s = index.segments[i];
    uint32_t parts;
    VOKRA_CHECK(in.read(8, s.offset) && in.read(8, s.length) && in.read(8, s.checksum),
                "its index ends within %s", numbered("segment", i).c_str());
    // count makes sure 16 bytes are left for each part, which is just what the three take calls
    // below use, so they need no checks.
    VOKRA_CHECK(in.count(kPartBytes, parts), "%s lists more parts than its index holds",
                numbered("segment", i).c_str());
    s.parts.resize(parts);
    for (ContainerPart& part : s.parts) {
      part.entry = uint32_t(in.take(4));
      part.offset = in.take(8);
      part.length = uint32_t(in.take(4));
    }
  }

  uint32_t items;
  VOKRA_CHECK(in.count(kItemBytes, items), "its index lists more items than it holds");
  index.items.reserve(items);
  // One flag for each item record in the body, while index.items holds only what parseItem added.
  // The two can differ in length, so metadataObjects gets both.
  std::vector<bool> kept;
  for (uint32_t i = 0; i < items; ++i) {
    uint64_t n;
    VOKRA_CHECK(in.read(2, n) && n <= in.left(), "its index ends within %s",
                numbered("item", i).c_str());
    const size_t before = index.items.size();
    VOKRA_CHECK(parseItem(in.here(), size_t(n), index.items), "the fields of %s are cut short",
                numbered("item", i).c_str());
    kept.push_back(index.items.size() != before);
    // Moves on by the record's stated length, whatever parseItem made use of.
    in.skip(size_t(n));
  }
  VOKRA_CHECK(
      parseLaterSections(in.here(), in.left(), metadataObjects(index.entries, index.items, kept)),
      "its owners and extended attributes are cut short");
}

// The refused bytes are the three that an entry line of the text header cannot hold either.
bool validName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("\n\r\x1a", 3)) == std::string::npos;
}

// Checks that the parsed index describes an archive whose segments lie from
// dataStart to the index's start; raises the problem when it does not.
void validate(const ContainerIndex& index, uint64_t dataStart, uint64_t start) {
  VOKRA_CHECK(index.level <= 9, "its index gives level %d, which is not 0 to 9", index.level);
  for (size_t i = 0; i < index.entries.size(); ++i) {
    const std::string& stored = index.entries[i].name;
    VOKRA_CHECK(!stored.empty(), "%s has no name", numbered("entry", i).c_str());
    VOKRA_CHECK(validName(stored), "the name of %s holds a line break or byte 26",
                numbered("entry", i).c_str());
    const NameCheck name = checkStoredName(stored);
    VOKRA_CHECK(name.verdict != NameVerdict::Invalid, "the name of %s %s",
                numbered("entry", i).c_str(), name.problem.c_str());
  }
  std::string problem;
  VOKRA_CHECK(itemNamesHold(index.items, problem), "%s", problem.c_str());

  // Per entry: the bytes its parts have covered so far, and how many parts it has.
  std::vector<uint64_t> covered(index.entries.size(), 0);
  std::vector<uint64_t> parts(index.entries.size(), 0);
  // Each segment must start where the one before ended, the first at dataStart, and the last must
  // end at the index. With dataStart 10 and the index at 100, segments at 10 of length 40 and at
  // 50 of length 50 pass; a second one at 55 would leave a gap.
  uint64_t previousEnd = dataStart;
  for (size_t i = 0; i < index.segments.size(); ++i) {
    const ContainerSegment& s = index.segments[i];
    const std::string segment = numbered("segment", i);
    VOKRA_CHECK(s.length != 0, "%s is empty", segment.c_str());
    VOKRA_CHECK(s.offset >= dataStart, "%s starts within the archive's first line",
                segment.c_str());
    // For the first segment previousEnd is dataStart, which the check above has covered, so i - 1
    // is named only from the second segment on.
    VOKRA_CHECK(s.offset >= previousEnd, "%s does not lie after %s", segment.c_str(),
                numbered("segment", i - 1).c_str());
    // Compares by subtraction because offset + length could overflow. The first half keeps start -
    // s.offset from wrapping, and the sum taken for previousEnd below then stays within start.
    VOKRA_CHECK(s.offset <= start && s.length <= start - s.offset, "%s lies outside the archive",
                segment.c_str());
    // Back to back: nothing between the first line, the segments and the index.
    VOKRA_CHECK(s.offset == previousEnd, "bytes lie between %s and %s",
                i == 0 ? "the archive's first line" : numbered("segment", i - 1).c_str(),
                segment.c_str());
    previousEnd = s.offset + s.length;
    VOKRA_CHECK(!s.parts.empty(), "%s has no parts", segment.c_str());
    uint64_t held = 0;  // at most 2^32 parts of at most 2^31 bytes: no overflow
    for (const ContainerPart& p : s.parts) {
      VOKRA_CHECK(p.length <= kMaxRun, "a part of %s is 2 GiB or longer", segment.c_str());
      held += p.length;
      // Must come before the entry number is used as an index into entries, covered and parts.
      VOKRA_CHECK(p.entry < index.entries.size(),
                  "%s holds a part of %s, which its index does not list", segment.c_str(),
                  numbered("entry", p.entry).c_str());
      const ContainerEntry& e = index.entries[p.entry];
      const std::string entry = numbered("entry", p.entry);
      // An entry's parts come in file order, across segments too: after parts of 300 and 200 bytes
      // the next must have offset 500.
      VOKRA_CHECK(p.offset == covered[p.entry], "the parts of %s do not follow one another",
                  entry.c_str());
      // An empty part is allowed only for an empty entry, and the next check allows just one. With
      // the test for no parts at the end, an empty entry has exactly one part.
      VOKRA_CHECK(p.length != 0 || e.size == 0, "%s has an empty part", entry.c_str());
      VOKRA_CHECK(e.size != 0 || parts[p.entry] == 0, "%s is empty but has more than one part",
                  entry.c_str());
      // Tested before each addition, so covered never exceeds the entry's size and the subtraction
      // cannot wrap.
      VOKRA_CHECK(p.length <= e.size - covered[p.entry], "the parts of %s run past its size",
                  entry.c_str());
      covered[p.entry] += p.length;
      ++parts[p.entry];
    }
    VOKRA_CHECK(held <= kMaxRun, "%s holds 2 GiB or more", segment.c_str());
  }
  // Without segments previousEnd is still dataStart, so the index must then follow the first line
  // directly.
  VOKRA_CHECK(previousEnd == start, "bytes lie between %s and its index",
              index.segments.empty() ? "its first line"
                                     : numbered("segment", index.segments.size() - 1).c_str());
  for (size_t i = 0; i < index.entries.size(); ++i) {
    // Needed for empty entries, whose covered count of 0 already equals their size. For the others
    // the next check finds parts that stop short.
    VOKRA_CHECK(parts[i] != 0, "%s is in no segment", numbered("entry", i).c_str());
    VOKRA_CHECK(covered[i] == index.entries[i].size, "the parts of %s fall short of its size",
                numbered("entry", i).c_str());
  }
}

}  // namespace

std::vector<uint8_t> encodeIndex(const ContainerIndex& index) {
  std::vector<uint8_t> out;
  putLittleEndian(out, index.version, 1);
  putLittleEndian(out, 0, 1);  // flags
  putLittleEndian(out, index.level, 1);
  putLittleEndian(out, index.segmentSize, 8);
  putLittleEndian(out, uint64_t(index.entries.size()), 4);
  for (const ContainerEntry& e : index.entries) {
    // Counts what follows this field: a 5-byte name gives 2 + 5 + 21 = 28. It has to fit in two
    // bytes, so a name may have at most 65512.
    putLittleEndian(out, 2 + e.name.size() + kEntryFixedFields, 2);
    putLittleEndian(out, e.name.size(), 2);
    out.insert(out.end(), e.name.begin(), e.name.end());
    putLittleEndian(out, e.size, 8);
    putLittleEndian(out, e.hasMetadata ? 1 : 0, 1);
    putLittleEndian(out, e.mode, 4);
    putLittleEndian(out, uint64_t(e.mtime), 8);
  }
  putLittleEndian(out, uint64_t(index.segments.size()), 4);
  for (const ContainerSegment& s : index.segments) {
    putLittleEndian(out, s.offset, 8);
    putLittleEndian(out, s.length, 8);
    putLittleEndian(out, s.checksum, 8);
    putLittleEndian(out, uint64_t(s.parts.size()), 4);
    for (const ContainerPart& p : s.parts) {
      putLittleEndian(out, p.entry, 4);
      putLittleEndian(out, p.offset, 8);
      putLittleEndian(out, p.length, 4);
    }
  }
  putLittleEndian(out, uint64_t(index.items.size()), 4);
  for (const TrailerItem& item : index.items) encodeItem(out, item);
  encodeMetadataSection(out, metadataObjects(index.entries, index.items));
  // Length and checksum are taken before the footer is added, so they cover the body alone.
  // findIndex expects the length at 0 of the footer, the checksum at 8 and the magic at 16.
  const uint64_t bodyLength = out.size();
  const uint64_t sum = checksumOf(out.data(), out.size());
  putLittleEndian(out, bodyLength, 8);
  putLittleEndian(out, sum, 8);
  out.insert(out.end(), kFooterMagic, kFooterMagic + 4);
  return out;
}

FoundIndex findIndex(ByteSource& archive, int64_t dataStart) {
  FoundIndex found;
  const int64_t size = archive.size();
  // The cast keeps the comparison signed, so a source of unknown size, whose size() is negative,
  // stops here too.
  if (size < int64_t(ContainerIndex::kFooterBytes)) return found;
  uint8_t footer[ContainerIndex::kFooterBytes];
  if (!archive.readAt(uint64_t(size) - sizeof footer, footer, sizeof footer)) return found;
  if (std::memcmp(footer + 16, kFooterMagic, 4) != 0) return found;

  // Up to here the archive is taken to have no index, and found goes back as built. Once the magic
  // is there, each early return reports damage with a problem text.
  found.state = IndexState::Damaged;
  if (dataStart < 0) dataStart = 0;
  const uint64_t bodyLength = getLittleEndian(footer, 8);
  // For an archive of 1000 bytes with dataStart 10 and a footer of 20, room is 970, so a body
  // length of 971 is refused. This bounds the allocation below and keeps start from falling before
  // dataStart.
  const int64_t room = size - int64_t(sizeof footer) - dataStart;
  if (room < 0 || bodyLength > uint64_t(room)) {
    found.problem = "its index is longer than the archive";
    return found;
  }
  const int64_t start = size - int64_t(sizeof footer) - int64_t(bodyLength);
  std::vector<uint8_t> body;
  try {
    // The body may be nearly as long as the archive, so running out of memory is reported as a
    // problem of the index instead of ending the run.
    body.resize(size_t(bodyLength));
  } catch (const std::bad_alloc&) {
    found.problem = "its index cannot be read";
    return found;
  }
  if (!archive.readAt(uint64_t(start), body.data(), body.size())) {
    found.problem = "its index cannot be read";
    return found;
  }
  // A match shows only that the bytes are as they were summed, not that the fields make sense, so
  // parsing and validation still follow.
  if (checksumOf(body.data(), body.size()) != getLittleEndian(footer + 8, 8)) {
    found.problem = "its index does not match its checksum";
    return found;
  }
  // Filled apart from found, so a Damaged result never carries a half-read index.
  ContainerIndex index;
  try {
    parseBody(body, index);
    validate(index, uint64_t(dataStart), uint64_t(start));
  } catch (const Failure& problem) {
    found.problem = problem.message;
    return found;
  }
  found.state = IndexState::Valid;
  found.index = std::move(index);
  // The offset where the body begins, which validate has matched with the end of the last segment.
  found.start = start;
  return found;
}

}  // namespace vokra
