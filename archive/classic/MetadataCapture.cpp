// Reading owners and extended attributes, and finding hard links.
#include "archive/classic/MetadataCapture.h"

#include <fcntl.h>

#include "platform/Accounts.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// Sets `present` whatever the name lookups give, so the numeric ids are kept even for an owner
// without a name.
ExtendedMetadata ownerOf(const struct stat& st) {
  ExtendedMetadata m;
  m.present = true;
  m.uid = uint32_t(st.st_uid);
  m.gid = uint32_t(st.st_gid);
  m.user = userName(m.uid);
  m.group = groupName(m.gid);
  return m;
}

// An error of 0 means the attributes were read. Any other becomes a notice, not a failure, so the
// owner is still stored.
void noticeUnread(int error, const std::string& name, Reporter& reporter) {
  if (error != 0) reporter.notice(Notice{NoticeCode::AttributesNotStored, name, {}, {}, error});
}

}  // namespace

ExtendedMetadata captureMetadata(int fd, const std::string& name, Reporter& reporter) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  ExtendedMetadata m = ownerOf(st);
  noticeUnread(readAttributes(fd, m.attributes), name, reporter);
  return m;
}

ExtendedMetadata captureMetadataAt(int dirFd, const std::string& leaf, const struct stat& st,
                                   const std::string& name, Reporter& reporter) {
  // The owner comes from the caller's `st`, so that must describe `leaf` itself.
  ExtendedMetadata m = ownerOf(st);
  noticeUnread(readAttributesAt(dirFd, leaf, m.attributes), name, reporter);
  return m;
}

// A link count below 2 means no other name can exist, so such files are neither looked up nor
// remembered. On success `st` stays filled for linkTo, which takes mode and time from it.
bool HardLinks::identityOf(int fd, Identity& identity, struct stat& st) {
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return false;
  identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

TrailerItem HardLinks::linkTo(int fd, const std::string& name) const {
  TrailerItem item;
  Identity identity;
  struct stat st;
  if (!identityOf(fd, identity, st)) return item;
  auto found = stored_.find(identity);
  // A file found under its own name is no link to itself.
  if (found != stored_.end() && found->second != name) {
    item.kind = TrailerItem::HardLink;
    item.mode = uint32_t(st.st_mode);
    item.mtime = nanosecondsOf(st.st_mtim);
    item.name = name;
    item.target = found->second;
  }
  return item;
}

void HardLinks::remember(int fd, const std::string& name) {
  Identity identity;
  struct stat st;
  // emplace keeps the first name: after "a" and then "b" for one inode, links still point to "a".
  if (identityOf(fd, identity, st)) stored_.emplace(identity, name);
}

}  // namespace vokra
