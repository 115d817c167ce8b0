// Writing and reading the owners-and-attributes section.
#include "archive/format/ExtendedMetadata.h"

#include "archive/format/Trailer.h"

namespace vokra {

namespace {

// Writes the owners and extended attributes of a list of objects as one length-framed section, and
// reads such sections back into the objects. A record names its object by its place in the list,
// so writer and reader must build that list in the same order. Reading goes from section to record
// to field, and a length is checked against the bytes left before it is used.
void putText(std::vector<uint8_t>& out, const std::string& s, int lengthBytes) {
  putLittleEndian(out, s.size(), lengthBytes);
  out.insert(out.end(), s.begin(), s.end());
}

// Reads the fields of one record, each only when its bytes are there.
class FieldReader {
 public:
  FieldReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool read(int bytes, uint64_t& v) {
    if (n_ - pos_ < size_t(bytes)) return false;
    v = getLittleEndian(p_ + pos_, bytes);
    pos_ += size_t(bytes);
    return true;
  }
  bool text(int lengthBytes, std::string& s) {
    uint64_t length;
    if (!read(lengthBytes, length) || n_ - pos_ < length) return false;
    s.assign(reinterpret_cast<const char*>(p_ + pos_), size_t(length));
    pos_ += size_t(length);
    return true;
  }
  size_t left() const { return n_ - pos_; }
  const uint8_t* here() const { return p_ + pos_; }
  // Makes no check itself: the caller must have compared n with left() first, or the next left()
  // would wrap round to a huge count.
  void skip(size_t n) { pos_ += n; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Fills a local value and moves it into the object at the end, so a record that breaks off leaves
// its object untouched. A second record for the same object replaces the first.
bool parseRecord(const uint8_t* p, size_t n, const std::vector<ExtendedMetadata*>& objects) {
  FieldReader in(p, n);
  uint64_t object, uid, gid, count;
  if (!in.read(4, object) || object >= objects.size()) return false;
  if (!objects[size_t(object)]) return true;  // an item of a later kind, skipped
  ExtendedMetadata m;
  m.present = true;
  // An attribute takes at least 6 bytes, its two lengths, so 13 bytes left allow a count of 2 at
  // most. This bounds the resize below.
  if (!in.read(4, uid) || !in.read(4, gid) || !in.text(2, m.user) || !in.text(2, m.group) ||
      !in.read(4, count) || count > in.left() / 6)
    return false;
  m.uid = uint32_t(uid);
  m.gid = uint32_t(gid);
  m.attributes.resize(size_t(count));
  for (ExtendedAttribute& a : m.attributes)
    if (!in.text(2, a.name) || !in.text(4, a.value)) return false;
  *objects[size_t(object)] = std::move(m);  // later fields follow within n
  return true;
}

bool parseMetadataSection(const uint8_t* p, size_t n,
                          const std::vector<ExtendedMetadata*>& objects) {
  FieldReader in(p, n);
  uint64_t version, records;
  if (!in.read(1, version) || !in.read(4, records) || records > in.left() / 4) return false;
  for (uint64_t i = 0; i < records; ++i) {
    uint64_t length;
    if (!in.read(4, length) || length > in.left() ||
        !parseRecord(in.here(), size_t(length), objects))
      return false;
    in.skip(size_t(length));
  }
  return true;
}

}  // namespace

void encodeMetadataSection(std::vector<uint8_t>& out,
                           const std::vector<const ExtendedMetadata*>& objects) {
  std::vector<uint8_t> section;
  uint32_t records = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const ExtendedMetadata& m = *objects[i];
    if (!m.present) continue;
    std::vector<uint8_t> r;
    // i also counts the objects without metadata, as the reader looks the number up in the full
    // list.
    putLittleEndian(r, i, 4);
    putLittleEndian(r, m.uid, 4);
    putLittleEndian(r, m.gid, 4);
    putText(r, m.user, 2);
    putText(r, m.group, 2);
    putLittleEndian(r, m.attributes.size(), 4);
    for (const ExtendedAttribute& a : m.attributes) {
      putText(r, a.name, 2);
      putText(r, a.value, 4);
    }
    putLittleEndian(section, r.size(), 4);
    section.insert(section.end(), r.begin(), r.end());
    ++records;
  }
  if (records == 0) return;
  putLittleEndian(out, kMetadataSection, 1);
  // Covers the version and the record count too: one record without names or attributes has 20
  // bytes of fields, 24 with its length, which makes 29 here.
  putLittleEndian(out, 1 + 4 + section.size(), 4);
  putLittleEndian(out, kMetadataVersion, 1);
  putLittleEndian(out, records, 4);
  out.insert(out.end(), section.begin(), section.end());
}

bool parseLaterSections(const uint8_t* p, size_t n, const std::vector<ExtendedMetadata*>& objects) {
  FieldReader in(p, n);
  while (in.left() > 0) {
    uint64_t kind, length;
    // Bytes that are no section of this layout belong to a later one.
    if (!in.read(1, kind) || !in.read(4, length) || length > in.left()) return true;
    if (kind == kMetadataSection && !parseMetadataSection(in.here(), size_t(length), objects))
      return false;
    in.skip(size_t(length));
  }
  return true;
}

}  // namespace vokra
