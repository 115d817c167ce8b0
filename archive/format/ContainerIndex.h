// The index of a container archive.  A container is a first text line, then
// segments back to back (each a complete classic archive, coded on its own, so
// that segments are written and read in parallel), then this index, then its
// footer at the very end of the file.  The index says which runs of which
// entries every segment holds, where the segments lie and what their bytes
// hash to, and lists the directories and symbolic links.
//
// Layout (integers little-endian):
//   body:
//     u8  version      (1; a reader refuses a version it does not know)
//     u8  flags        (0; a reader ignores them)
//     u8  level        0 to 9, the level the segments were coded at
//     u64 segment size the size rule the segments were cut with, in bytes
//     u32 entries
//     entries times:
//       u16 n          length of the entry's fields, then n bytes:
//         u16 name length, name (relative, with '/'), u64 size, u8 has
//         metadata (0 or 1), u32 mode, i64 modification time in nanoseconds;
//         later versions append fields, which older readers skip
//     u32 segments
//     segments times:
//       u64 offset     from the start of the file
//       u64 length     bytes of the segment
//       u64 checksum   XXH3-64 of those bytes
//       u32 parts
//       parts times:   the runs of entry bytes the segment codes, in its order
//         u32 entry    index into the entries above
//         u64 offset   where the run starts within the entry's bytes
//         u32 length   bytes of the run
//     u32 items        directories, links and special files
//     items times:     as the checksum trailer stores them (archive/Trailer.h)
//     later sections, which older readers skip: owners and extended
//     attributes (archive/ExtendedMetadata.h)
//   footer (20 bytes, at the very end of the file):
//     u64 body length
//     u64 XXH3-64 of the body
//     4 bytes "vkIX"
//
// A valid index describes the whole archive: the segments lie back to back
// from the end of the first line to the index (nothing between or around
// them), none is
// empty, each holds at least one part and at most INT32_MAX bytes of parts;
// every entry has a non-empty name without line breaks or byte 26, and its
// parts, taken in segment order and then part order, run from its byte 0 one
// after the other to exactly its size (an empty entry has one part of length
// 0; no other part is empty).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format/Trailer.h"

namespace vokra {

// A run of an entry's bytes stored in a segment.
struct ContainerPart {
  uint32_t entry = 0;   // index into ContainerIndex::entries
  uint64_t offset = 0;  // where the run starts within the entry's bytes
  uint32_t length = 0;  // at most INT32_MAX
  bool operator==(const ContainerPart&) const = default;
};

struct ContainerSegment {
  uint64_t offset = 0;               // from the start of the container file
  uint64_t length = 0;               // bytes of the segment
  uint64_t checksum = 0;             // XXH3-64 of those bytes
  std::vector<ContainerPart> parts;  // in the order the segment codes them
  bool operator==(const ContainerSegment&) const = default;
};

struct ContainerEntry {
  std::string name;  // relative, with '/'; at most kMaxName bytes
  uint64_t size = 0;
  bool hasMetadata = false;                       // mode and time are meaningful
  uint32_t mode = 0;                              // st_mode's permission and file-type bits
  int64_t mtime = 0;                              // modification time, nanoseconds since 1970
  ExtendedMetadata extended = {};                 // owner and extended attributes, when stored
  static constexpr size_t kMaxName = 65535 - 23;  // what the u16 n leaves for it
  bool operator==(const ContainerEntry&) const = default;
};

// An entry's mode and time as the checksum trailer holds them (no checksum:
// the segments keep those).
inline TrailerEntry trailerEntryOf(const ContainerEntry& e) {
  TrailerEntry t;
  t.hasMetadata = e.hasMetadata;
  t.mode = e.mode;
  t.mtime = e.mtime;
  t.extended = e.extended;
  return t;
}

struct ContainerIndex {
  static constexpr uint8_t kVersion = 1;
  static constexpr size_t kFooterBytes = 20;
  uint8_t version = kVersion;
  uint8_t level = 0;         // 0 to 9
  uint64_t segmentSize = 0;  // the size rule the segments were cut with (bytes)
  std::vector<ContainerEntry> entries;
  std::vector<ContainerSegment> segments;
  std::vector<TrailerItem> items;  // directories, links and special files
  bool operator==(const ContainerIndex&) const = default;
};

// The index body followed by its footer: exactly the bytes to append behind
// the last segment.  Names (and items' names and targets) must fit the u16
// lengths of the layout.
std::vector<uint8_t> encodeIndex(const ContainerIndex& index);

enum class IndexState { Absent, Valid, Damaged };

struct FoundIndex {
  IndexState state = IndexState::Absent;
  ContainerIndex index;  // Valid: the index read
  int64_t start = 0;     // Valid: offset of the body (the end of the segments' region)
  // Damaged: a short lower-case phrase saying what is wrong, to follow the
  // archive's name, e.g. "its index does not match its checksum" or "segment 3
  // lies outside the archive" (segments and entries counted from 1).
  std::string problem;
};

// Reads the footer from the end of `archive` and the body before it; the
// segments may begin at `dataStart` (just past the first line).  Absent: the
// file does not end in the footer's magic.  Damaged: it does, but the body's
// length or checksum is wrong, the body cannot be parsed, or it is not a valid
// index of this file.  Whatever the bytes say, the body read is never longer
// than the file and no count is believed beyond what the body can hold, so
// memory stays proportional to the file.  An archive whose size is not known
// has no index found.  Leaves the source's position undefined.
FoundIndex findIndex(ByteSource& archive, int64_t dataStart);

}  // namespace vokra
