// The checksum trailer: data behind the coded stream that a reader of the
// classic format never sees.  It starts with three 0xFF bytes, which are exactly
// the bytes such a decoder reads past the end of a complete stream, so it still
// decodes every entry exactly; this reader stops its decoder at the trailer.
//
// Layout (integers little-endian):
//   FF FF FF
//   body:
//     u8  version      (1; a reader reads the fields it knows, whatever the value)
//     u8  flags        (0)
//     u64 header       XXH3-64 of the header bytes, first byte to terminator
//     u64 stream       XXH3-64 of the coded stream (terminator to the FF FF FF)
//     u32 count        entries, as many as the header lists
//     count times:
//       u16 n          length of the entry's fields
//       n bytes        u64 XXH3-64 of the entry's original bytes, then (when
//                      n >= 20) u32 mode and i64 modification time in
//                      nanoseconds; later versions append fields, which older
//                      readers skip
//     u32 items        directories, links and special files (absent in a
//                      body that ends after the entries: none)
//     items times:
//       u16 n          length of the item's fields, then n bytes:
//         u8 kind (1 directory, 2 symbolic link, 3 hard link, 4 special
//         file), u32 mode, i64 time (ns), u16 name length, name, u16 target
//         length, target (the link's target; a hard link's is the name of the
//         entry it is another name of); a special file (FIFO, character or
//         block device, told by the mode) then has u32 major, u32 minor of
//         its device number.  Older readers skip kinds 3 and 4.
//     later sections (archive/ExtendedMetadata.h: owners and extended
//     attributes), which older readers skip
//   footer (16 bytes, at the very end of the file):
//     u32 body length
//     u64 XXH3-64 of the body
//     4 bytes "vkTR"
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/ExtendedMetadata.h"
#include "platform/ByteSource.h"

namespace vokra {

struct TrailerEntry {
  uint64_t checksum = 0;
  bool hasMetadata = false;  // mode and time are stored
  uint32_t mode = 0;         // st_mode's permission and file-type bits
  int64_t mtime = 0;         // modification time, nanoseconds since 1970
  std::string laterFields;   // fields of later versions, kept as they are
  ExtendedMetadata extended = {};  // owner and extended attributes, when stored
};

// A directory, a link or a special file, which the header cannot list.
struct TrailerItem {
  enum Kind : uint8_t { Directory = 1, SymbolicLink = 2, HardLink = 3, Special = 4 };
  Kind kind = Directory;
  uint32_t mode = 0;
  int64_t mtime = 0;
  std::string name;    // relative, with '/'
  std::string target;  // symbolic links; hard links: the entry's name
  uint32_t major = 0, minor = 0;   // special files: the device number
  ExtendedMetadata extended = {};  // owner and extended attributes, when stored
  bool operator==(const TrailerItem&) const = default;
};

struct Trailer {
  static constexpr uint8_t kVersion = 1;
  static constexpr size_t kFooterBytes = 16;
  uint8_t version = kVersion;
  uint64_t headerChecksum = 0;
  uint64_t streamChecksum = 0;
  std::vector<TrailerEntry> entries;
  std::vector<TrailerItem> items;
};

// The trailer's bytes, from the three 0xFF bytes to the footer.
std::vector<uint8_t> encodeTrailer(const Trailer& trailer);

// One item as the layout above stores it (u16 n, then its n bytes of fields),
// appended to `out`; the container index stores its items the same way.  The
// name and target together are at most 65535 - 25 bytes.
void encodeItem(std::vector<uint8_t>& out, const TrailerItem& item);
// Reads the n bytes of one item's fields (those after its u16 n) and appends
// the item to `items`; an item of a later kind is skipped.  False when the
// fields do not fit in n.
bool parseItem(const uint8_t* fields, size_t n, std::vector<TrailerItem>& items);

// Whether every item's name and link target passes checkStoredName but for what
// writers of the format may store (a "..", a leading '/'): false with the
// problem ("the name of item 3 holds a NUL byte") when one cannot be a name.
bool itemNamesHold(const std::vector<TrailerItem>& items, std::string& problem);

// The metadata of the entries, then of the items, in the numbering of the
// owners-and-attributes section: `kept` tells per stored item whether it was
// read (a skipped item's place is null).
template <typename Entries>
std::vector<ExtendedMetadata*> metadataObjects(Entries& entries, std::vector<TrailerItem>& items,
                                               const std::vector<bool>& kept) {
  std::vector<ExtendedMetadata*> objects;
  for (auto& e : entries) objects.push_back(&e.extended);
  size_t next = 0;
  for (bool k : kept)
    objects.push_back(k && next < items.size() ? &items[next++].extended : nullptr);
  return objects;
}
template <typename Entries>
std::vector<const ExtendedMetadata*> metadataObjects(const Entries& entries,
                                                     const std::vector<TrailerItem>& items) {
  std::vector<const ExtendedMetadata*> objects;
  for (const auto& e : entries) objects.push_back(&e.extended);
  for (const TrailerItem& item : items) objects.push_back(&item.extended);
  return objects;
}

enum class TrailerState { Absent, Valid, Damaged };

struct FoundTrailer {
  TrailerState state = TrailerState::Absent;
  Trailer trailer;
  int64_t start = 0;  // offset of the three 0xFF bytes (the end of the coded stream)
  // Damaged: what is wrong, to follow "is damaged: ".
  std::string problem = "its checksum trailer does not match its own checksum";
};

// Looks for a trailer from the end of the archive (whose coded stream starts at
// streamStart).  Absent: the file does not end in a footer; Damaged: it does,
// but the body's length or checksum is wrong, the body cannot be parsed, or an
// item's name or target fails checkStoredName as no writer's can.
// An archive whose size is not known has no trailer found.  Leaves the
// source's position undefined.
FoundTrailer findTrailer(ByteSource& archive, int64_t streamStart);

// The little-endian integers of the trailer and the index: the low `bytes`
// bytes of v appended to out, and read back from p.
inline void putLittleEndian(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint64_t getLittleEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// XXH3-64 of a sequence of bytes given in pieces.
class Checksum {
 public:
  Checksum();
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;
  void add(const void* bytes, size_t n);
  void add(uint8_t byte) {
    buffer_[used_++] = byte;
    if (used_ == sizeof buffer_) drain();
  }
  uint64_t value();

 private:
  void drain();
  void* state_;
  uint8_t buffer_[4096];
  size_t used_ = 0;
};

uint64_t checksumOf(const void* bytes, size_t n);

// Hashes the bytes of the source from `begin` to `end` (its position is left
// undefined); false when it cannot go to `begin` or ends early.  A read error
// throws Failure as the source does.
bool checksumOfSource(ByteSource& source, int64_t begin, int64_t end, uint64_t& value);

}  // namespace vokra
