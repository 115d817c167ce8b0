// Writing, finding and reading the checksum trailer, and the XXH3 checksums.
#include "archive/format/Trailer.h"

#include <sys/types.h>

// The library's functions compiled into this file (xxhash's header-only mode).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>
#include <new>

#include "platform/StoredName.h"

namespace vokra {

namespace {

// Builds the checksum trailer as one block of bytes, finds it again from the end of an archive,
// and computes the hashes it relies on. The reader works backwards: the footer gives the body's
// length, the length gives the start, and the body is parsed once its hash matches. Items are
// coded by a pair of functions of their own, which append to the caller's vector. Checksum
// collects single bytes in a buffer that must be drained before larger pieces or the result are
// taken.
constexpr char kFooterMagic[4] = {'v', 'k', 'T', 'R'};

// Parses a body whose checksum matched; false when its fields do not fit.
bool parseBody(const std::vector<uint8_t>& body, Trailer& t) {
  size_t pos = 0;
  // Relies on pos staying at or below the body's size; otherwise the subtraction would wrap and
  // the test would pass.
  auto need = [&](size_t n) { return body.size() - pos >= n; };
  if (!need(1 + 1 + 8 + 8 + 4)) return false;
  t.version = body[pos];
  pos += 2;  // version, flags
  t.headerChecksum = getLittleEndian(&body[pos], 8);
  pos += 8;
  t.streamChecksum = getLittleEndian(&body[pos], 8);
  pos += 8;
  uint32_t count = uint32_t(getLittleEndian(&body[pos], 4));
  pos += 4;
  // An entry takes at least the 2 bytes of its length, so 100 bytes left allow 50 entries at most.
  // Testing this first keeps a false count from reserving huge memory.
  if (int64_t(count) * 2 > int64_t(body.size() - pos)) return false;
  t.entries.clear();
  t.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!need(2)) return false;
    size_t n = size_t(getLittleEndian(&body[pos], 2));
    pos += 2;
    if (!need(n) || n < 8) return false;
    TrailerEntry e;
    e.checksum = getLittleEndian(&body[pos], 8);
    size_t known = 8;
    // With n = 23 the mode and time are read and 3 bytes go to laterFields; with n = 12 there is
    // no metadata and 4 bytes go there.
    if (n >= 20) {
      e.hasMetadata = true;
      e.mode = uint32_t(getLittleEndian(&body[pos + 8], 4));
      e.mtime = int64_t(getLittleEndian(&body[pos + 12], 8));
      known = 20;
    }
    e.laterFields.assign(reinterpret_cast<const char*>(&body[pos + known]), n - known);
    pos += n;
    t.entries.push_back(std::move(e));
  }
  t.items.clear();
  if (pos == body.size()) return true;
  if (!need(4)) return false;
  uint32_t items = uint32_t(getLittleEndian(&body[pos], 4));
  pos += 4;
  if (int64_t(items) * 2 > int64_t(body.size() - pos)) return false;
  // Marks which stored items were kept, because parseItem also succeeds for a kind it skips. After
  // 2 entries, a skipped second item is still object 3, and the third item stays object 4.
  std::vector<bool> kept;
  for (uint32_t i = 0; i < items; ++i) {
    if (!need(2)) return false;
    size_t n = size_t(getLittleEndian(&body[pos], 2));
    pos += 2;
    const size_t before = t.items.size();
    if (!need(n) || !parseItem(&body[pos], n, t.items)) return false;
    kept.push_back(t.items.size() != before);
    pos += n;
  }
  // The object list points into t.entries and t.items, so it is built after both have stopped
  // growing.
  return parseLaterSections(&body[pos], body.size() - pos,
                            metadataObjects(t.entries, t.items, kept));
}

}  // namespace

// Stops at the first bad item and reports its name before its target when both are bad; problem is
// left alone on success.
bool itemNamesHold(const std::vector<TrailerItem>& items, std::string& problem) {
  for (size_t i = 0; i < items.size(); ++i) {
    const NameCheck name = checkStoredName(items[i].name);
    const NameCheck target = checkStoredName(items[i].target, NameUse::LinkTarget);
    if (name.verdict == NameVerdict::Invalid || target.verdict == NameVerdict::Invalid) {
      problem = "the " + std::string(name.verdict == NameVerdict::Invalid ? "name" : "target") +
                " of item " + std::to_string(i + 1) + " " +
                (name.verdict == NameVerdict::Invalid ? name.problem : target.problem);
      return false;
    }
  }
  return true;
}

void encodeItem(std::vector<uint8_t>& out, const TrailerItem& item) {
  const size_t device = item.kind == TrailerItem::Special ? 8 : 0;
  // The length leaves out its own 2 bytes: a directory named "abc" gives 17 + 3 = 20. The sum must
  // fit 16 bits, since higher bits would be dropped.
  putLittleEndian(out, 1 + 4 + 8 + 2 + item.name.size() + 2 + item.target.size() + device, 2);
  putLittleEndian(out, item.kind, 1);
  putLittleEndian(out, item.mode, 4);
  putLittleEndian(out, uint64_t(item.mtime), 8);
  putLittleEndian(out, item.name.size(), 2);
  out.insert(out.end(), item.name.begin(), item.name.end());
  putLittleEndian(out, item.target.size(), 2);
  out.insert(out.end(), item.target.begin(), item.target.end());
  if (device) {
    putLittleEndian(out, item.major, 4);
    putLittleEndian(out, item.minor, 4);
  }
}

bool parseItem(const uint8_t* p, size_t n, std::vector<TrailerItem>& items) {
  if (n < 1 + 4 + 8 + 2) return false;
  TrailerItem item;
  if (p[0] < TrailerItem::Directory || p[0] > TrailerItem::Special) return true;  // later kinds
  item.kind = TrailerItem::Kind(p[0]);
  item.mode = uint32_t(getLittleEndian(p + 1, 4));
  item.mtime = int64_t(getLittleEndian(p + 5, 8));
  size_t pos = 13;
  size_t nameLength = size_t(getLittleEndian(p + pos, 2));
  pos += 2;
  // The extra 2 bytes are the target's length, which is read right after the name.
  if (n - pos < nameLength + 2) return false;
  item.name.assign(reinterpret_cast<const char*>(p + pos), nameLength);
  pos += nameLength;
  size_t targetLength = size_t(getLittleEndian(p + pos, 2));
  pos += 2;
  if (n - pos < targetLength) return false;
  item.target.assign(reinterpret_cast<const char*>(p + pos), targetLength);
  pos += targetLength;
  if (item.kind == TrailerItem::Special) {
    if (n - pos < 8) return false;
    item.major = uint32_t(getLittleEndian(p + pos, 4));
    item.minor = uint32_t(getLittleEndian(p + pos + 4, 4));
  }
  // Appended after all fields have fitted, so a failure leaves items as it was.
  items.push_back(std::move(item));
  return true;
}

std::vector<uint8_t> encodeTrailer(const Trailer& t) {
  std::vector<uint8_t> body;
  putLittleEndian(body, t.version, 1);
  putLittleEndian(body, 0, 1);
  putLittleEndian(body, t.headerChecksum, 8);
  putLittleEndian(body, t.streamChecksum, 8);
  putLittleEndian(body, uint64_t(t.entries.size()), 4);
  for (const TrailerEntry& e : t.entries) {
    putLittleEndian(body, (e.hasMetadata ? 20 : 8) + e.laterFields.size(), 2);
    putLittleEndian(body, e.checksum, 8);
    if (e.hasMetadata) {
      putLittleEndian(body, e.mode, 4);
      putLittleEndian(body, uint64_t(e.mtime), 8);
    }
    body.insert(body.end(), e.laterFields.begin(), e.laterFields.end());
  }
  std::vector<uint8_t> sections;
  encodeMetadataSection(sections, metadataObjects(t.entries, t.items));
  // Sections need the item count in front of them even when it is 0, because the reader takes the
  // first 4 bytes behind the entries as that count.
  if (!t.items.empty() || !sections.empty()) {
    putLittleEndian(body, uint64_t(t.items.size()), 4);
    for (const TrailerItem& item : t.items) encodeItem(body, item);
  }
  body.insert(body.end(), sections.begin(), sections.end());
  std::vector<uint8_t> out;
  out.reserve(3 + body.size() + Trailer::kFooterBytes);
  for (int i = 0; i < 3; ++i) out.push_back(0xFF);
  for (uint8_t b : body) out.push_back(b);
  // Counts the body alone, without the three 0xFF bytes or the footer; findTrailer subtracts those
  // separately.
  putLittleEndian(out, uint64_t(body.size()), 4);
  putLittleEndian(out, checksumOf(body.data(), body.size()), 8);
  out.insert(out.end(), kFooterMagic, kFooterMagic + 4);
  return out;
}

FoundTrailer findTrailer(ByteSource& archive, int64_t streamStart) {
  FoundTrailer found;
  const int64_t size = archive.size();
  if (size < 0) return found;
  if (size - streamStart < int64_t(3 + Trailer::kFooterBytes)) return found;
  uint8_t footer[Trailer::kFooterBytes];
  if (!archive.readAt(uint64_t(size) - sizeof footer, footer, sizeof footer)) return found;
  if (std::memcmp(footer + 12, kFooterMagic, 4) != 0) return found;
  // From here on the magic has matched, so each early return reports Damaged, with the default
  // problem text unless itemNamesHold replaces it.
  found.state = TrailerState::Damaged;
  const int64_t bodyLength = int64_t(getLittleEndian(footer, 4));
  // For a file of 1000 bytes and a body of 100, the start is 1000 - 16 - 100 - 3 = 881. A length
  // reaching back before streamStart is refused before anything is allocated.
  const int64_t start = size - int64_t(sizeof footer) - bodyLength - 3;
  if (start < streamStart) return found;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size_t(bodyLength) + 3);
  } catch (const std::bad_alloc&) {
    return found;
  }
  if (!archive.readAt(uint64_t(start), bytes.data(), bytes.size())) return found;
  if (bytes[0] != 0xFF || bytes[1] != 0xFF || bytes[2] != 0xFF) return found;
  std::vector<uint8_t> body(bytes.begin() + 3, bytes.end());
  if (checksumOf(body.data(), body.size()) != getLittleEndian(footer + 4, 8)) return found;
  if (!parseBody(body, found.trailer)) return found;
  if (!itemNamesHold(found.trailer.items, found.problem)) return found;
  found.state = TrailerState::Valid;
  found.start = start;
  return found;
}

Checksum::Checksum() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

Checksum::~Checksum() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

// Hands the buffered bytes to the hash and empties the buffer; the one-byte add calls it when 4096
// bytes have gathered.
void Checksum::drain() {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), buffer_, used_);
  used_ = 0;
}

void Checksum::add(const void* bytes, size_t n) {
  // Bytes added singly before this piece must be hashed before it, or the order and so the result
  // would change.
  drain();
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), bytes, n);
}

// Taking the digest leaves the state as it is, so more bytes can be added afterwards and the value
// taken again.
uint64_t Checksum::value() {
  drain();
  return XXH3_64bits_digest(static_cast<XXH3_state_t*>(state_));
}

uint64_t checksumOf(const void* bytes, size_t n) { return XXH3_64bits(bytes, n); }

// Accepts short reads and sets value on success alone. A range of 100000 bytes asks for 65536
// first, then 34464 if that read was full; an empty range gives the hash of no bytes.
bool checksumOfSource(ByteSource& source, int64_t begin, int64_t end, uint64_t& value) {
  if (begin < 0 || !source.seek(uint64_t(begin))) return false;
  Checksum sum;
  uint8_t buffer[65536];
  int64_t left = end - begin;
  while (left > 0) {
    size_t want = left < int64_t(sizeof buffer) ? size_t(left) : sizeof buffer;
    size_t got = source.read(buffer, want);
    if (got == 0) return false;
    sum.add(buffer, got);
    left -= int64_t(got);
  }
  value = sum.value();
  return true;
}

}  // namespace vokra
