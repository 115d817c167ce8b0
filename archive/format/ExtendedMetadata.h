// Owners and extended attributes of the stored files, directories, links and
// special files, and the section of the checksum trailer and of the parallel
// index that holds them.  The section follows the items, where readers that do
// not know it stop reading, so archives that have it still read everywhere.
//
// Sections behind the items (integers little-endian), until the body ends:
//   u8  kind           1: owners and extended attributes; a reader skips
//                      sections of kinds it does not know
//   u32 length         of the section's bytes that follow
//   kind 1:
//     u8  version      1 (later versions append fields to records)
//     u32 records
//     records times:
//       u32 n          length of the record's fields, then n bytes:
//         u32 object   the entry it describes (0 to entries - 1), or the item
//                      (entries + the item's place among the items)
//         u32 uid, u32 gid
//         u16 length, user name; u16 length, group name (empty: none known)
//         u32 attributes, then per attribute: u16 name length, name (with its
//             namespace, e.g. user.comment, system.posix_acl_access), u32
//             value length, value
//         later fields, which this reader skips
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ExtendedAttributes.h"

namespace vokra {

struct ExtendedMetadata {
  bool present = false;  // stored for this object
  uint32_t uid = 0, gid = 0;
  std::string user, group;  // names on the machine that made the archive
  std::vector<ExtendedAttribute> attributes;
  bool operator==(const ExtendedMetadata&) const = default;
};

constexpr uint8_t kMetadataSection = 1;
constexpr uint8_t kMetadataVersion = 1;

// Appends the section for the objects (entries first, then items) that have
// metadata; nothing when none has.
void encodeMetadataSection(std::vector<uint8_t>& out,
                           const std::vector<const ExtendedMetadata*>& objects);

// Reads the sections in the n bytes behind the items and fills the objects
// their records name (a null object is an item this reader skipped); false
// when a record of the owners-and-attributes section does not fit or names an
// object that is not there.  Bytes that do not frame a section (a later
// layout) end the reading.
bool parseLaterSections(const uint8_t* p, size_t n, const std::vector<ExtendedMetadata*>& objects);

}  // namespace vokra
