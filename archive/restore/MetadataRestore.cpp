// Owners, extended attributes, hard links and special files on extraction,
// and the comparison of modes, times and owners.
#include "archive/restore/MetadataRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Accounts.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// The ids to give: the stored names' ids on this machine, else the stored ids.
void ownerIds(const ExtendedMetadata& m, uint32_t& uid, uint32_t& gid) {
  // The user and the group are looked up separately, so one id may come from its name and the
  // other from its number. A stored user "backup" with id 34 becomes 70 on a machine where
  // "backup" is 70, and stays 34 where that name is unknown.
  if (!userId(m.user, uid)) uid = m.uid;
  if (!groupId(m.group, gid)) gid = m.gid;
}

// Sets the owner (when asked) and then each attribute the process may set;
// what fails is told in one line naming the object.
template <typename Chown, typename SetAttribute>
void restoreWith(ReadState& run, const ExtendedMetadata& m, const std::string& name, Chown chown,
                 SetAttribute setAttribute) {
  // An entry stored without this metadata is left as it is, with no notice and no count.
  if (!m.present) return;
  Notice failure(NoticeCode::NotRestored, name);
  if (run.settings.restoreOwners) {
    // The ids are written straight into the notice, so a failure also tells which ids were tried.
    ownerIds(m, failure.uid, failure.gid);
    if (chown(failure.uid, failure.gid) != 0) {
      failure.ownerFailed = true;
      // The error is saved at once, because the attribute calls below may overwrite errno. A
      // failed owner change doesn't stop the attributes from being set.
      failure.ownerError = errno;
    }
  }
  const bool privileged = geteuid() == 0;
  for (const ExtendedAttribute& a : m.attributes) {
    // File capabilities grant privileges as set-user-ID does: never restored.
    if (a.name == "security.capability") continue;
    if (!privileged && !isUserAttribute(a.name)) continue;
    // setAttribute returns its error code instead of leaving it in errno. The postfix increment
    // keeps the first failure's name and error while still counting the rest: after three
    // failures, attributesFailed is 3 and attribute names the first.
    if (int error = setAttribute(a); error != 0 && failure.attributesFailed++ == 0) {
      failure.attribute = a.name;
      failure.attributeError = error;
    }
  }
  if (!failure.ownerFailed && failure.attributesFailed == 0) return;
  run.reporter.notice(failure);
  // Counted once per object, however many of its attributes failed.
  ++run.result.unrestored;
}

// Opens the directory of an item's name for restoring it; -1 (told, and
// counted as skipped) when the name passes through a link or cannot be had.
int parentOf(ReadState& run, const EntryEvent& done, const std::string& name, std::string& leaf) {
  // errno from this call must reach tellUnreachable untouched, since ELOOP there makes the item
  // "skipped" instead of "not extracted". Callers just return on -1, as the line's end, the notice
  // and the count are already done.
  int fd = openParentBeneath(run.settings.directory, name, leaf, &run.createdDirectories);
  if (fd == -1) tellUnreachable(run, done, name, errno);
  return fd;
}

}  // namespace

// Both steps go through the open descriptor, so renaming the file meanwhile can't turn them to
// another object; `name` serves for the notice.
void restoreMetadata(ReadState& run, int fd, const ExtendedMetadata& m, const std::string& name) {
  restoreWith(
      run, m, name, [fd](uint32_t uid, uint32_t gid) { return fchown(fd, uid_t(uid), gid_t(gid)); },
      [fd](const ExtendedAttribute& a) { return writeAttribute(fd, a); });
}

void restoreMetadataAt(ReadState& run, int dirFd, const std::string& leaf,
                       const ExtendedMetadata& m, const std::string& name) {
  // Works by name because opening the object could have effects of its own: opening a FIFO can
  // block, and opening a device can act on it. `leaf` is resolved against dirFd, while `name` goes
  // into the notice.
  restoreWith(
      run, m, name,
      [&](uint32_t uid, uint32_t gid) {
        return fchownat(dirFd, leaf.c_str(), uid_t(uid), gid_t(gid), AT_SYMLINK_NOFOLLOW);
      },
      [&](const ExtendedAttribute& a) { return writeAttributeAt(dirFd, leaf, a); });
}

// Checks the target's name first, then opens the parents of both names, and links only when the
// new name is free. Each way out ends the line begun by entryShown exactly once.
void restoreHardLink(ReadState& run, const TrailerItem& item, const std::string& name) {
  run.reporter.entryShown(EntryHead{EntryHeadKind::HardLink, item.name, 0, item.target});
  EntryEvent done{item.name, 0, EntryStatus::Extracted};
  bool unsafe;
  const std::string target = extractionName(item.target, unsafe);
  // The target comes from the archive, so it gets the same name check as an extracted entry before
  // it is used in any path.
  if (unsafe || target.empty()) {
    done.status = EntryStatus::Skipped;
    run.reporter.entryDone(done);
    run.reporter.notice(Notice{NoticeCode::LinkTargetClimbs, name});
    ++run.result.skipped;
    return;
  }
  std::string leaf, targetLeaf;
  // Their destructors close the descriptors on every return below.
  Directory parent, targetParent;
  if ((parent.fd = parentOf(run, done, name, leaf)) == -1) return;
  targetParent.fd = openParentBeneath(run.settings.directory, target, targetLeaf);
  // The notice names the target, not the link, because the target's directory is what could not be
  // opened.
  if (targetParent.fd == -1) return tellNotMade(run, done, target, errno);
  struct stat existing, original;
  if (fstatat(parent.fd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // Two names are the same file when device and inode both agree; an inode number alone is
    // unique just within one file system. If the target itself is missing, the result is
    // NotSameFile.
    const bool same =
        fstatat(targetParent.fd, targetLeaf.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0 &&
        existing.st_dev == original.st_dev && existing.st_ino == original.st_ino;
    done.status = same ? EntryStatus::Identical : EntryStatus::NotSameFile;
    run.reporter.entryDone(done);
    if (!same) ++run.result.differing;
    return;
  }
  // linkat doesn't replace an existing name, so one that appears after the check above makes it
  // fail with EEXIST and is left alone.
  if (linkat(targetParent.fd, targetLeaf.c_str(), parent.fd, leaf.c_str(), 0) != 0)
    return tellNotMade(run, done, name, errno);
  run.reporter.entryDone(done);
}

void restoreSpecial(ReadState& run, const TrailerItem& item, const std::string& name) {
  run.reporter.entryShown(EntryHead{EntryHeadKind::Special, item.name, 0, {}, item.mode});
  EntryEvent done{item.name, 0, EntryStatus::Extracted};
  // mknodat below gets its file type from item.mode, so any type but these three is turned away
  // first.
  if (!S_ISFIFO(item.mode) && !S_ISCHR(item.mode) && !S_ISBLK(item.mode)) {
    done.status = EntryStatus::Skipped;
    run.reporter.entryDone(done);
    run.reporter.notice(Notice{NoticeCode::UnknownSpecial, name});
    ++run.result.skipped;
    return;
  }
  std::string leaf;
  Directory parent;
  if ((parent.fd = parentOf(run, done, name, leaf)) == -1) return;
  // A FIFO has no device number, so its stored major and minor are ignored here and in the
  // comparison below.
  const dev_t device = S_ISFIFO(item.mode) ? 0 : makedev(item.major, item.minor);
  struct stat st;
  if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The kind must agree and, for devices, the number too: an existing character device 1:3
    // against a stored 1:5 is Differs, while two FIFOs are Identical whatever their permissions.
    const bool same = (st.st_mode & S_IFMT) == (item.mode & S_IFMT) &&
                      (S_ISFIFO(item.mode) || st.st_rdev == device);
    done.status = same ? EntryStatus::Identical : EntryStatus::Differs;
    run.reporter.entryDone(done);
    if (!same) ++run.result.differing;
    return;
  }
  // Made with owner access at most, so the stored permissions don't open it to others before its
  // owner is set.
  if (mknodat(parent.fd, leaf.c_str(), mode_t((item.mode & S_IFMT) | 0600), device) != 0)
    return tellNotMade(run, done, name, errno);
  restoreMetadataAt(run, parent.fd, leaf, item.extended, name);
  // The mode is set by a separate call after the owner. mknodat applies the umask and fchmodat
  // doesn't, so a stored 0666 arrives whole even under umask 022.
  fchmodat(parent.fd, leaf.c_str(), mode_t(restoredMode(item.mode, false)), 0);
  struct timespec times[2];
  modificationTimes(item.mtime, times);
  utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  run.reporter.entryDone(done);
}

MetadataDifference metadataDifference(const ReadState& run, int fd, const TrailerEntry* stored) {
  MetadataDifference d;
  struct stat st;
  // Nothing stored, or a file that can't be asked, returns the untouched result, which callers
  // can't tell apart from agreement.
  if (!stored || fstat(fd, &st) != 0) return d;
  d.fileMode = uint32_t(st.st_mode);
  d.archiveMode = stored->mode;
  // The mask drops the file type bits, so 0100644 and 0644 agree.
  d.mode = (d.fileMode & 07777) != (d.archiveMode & 07777);
  d.fileTime = nanosecondsOf(st.st_mtim);
  d.archiveTime = stored->mtime;
  // Compared to the nanosecond: a file system that keeps whole seconds shows a difference when the
  // stored time has a fraction.
  d.time = d.fileTime != d.archiveTime;
  if (run.settings.restoreOwners && stored->extended.present) {
    // Uses the same lookup as restoring, so a file is measured against the ids that extraction
    // would give it here.
    ownerIds(stored->extended, d.archiveUid, d.archiveGid);
    d.fileUid = uint32_t(st.st_uid);
    d.fileGid = uint32_t(st.st_gid);
    d.owner = d.fileUid != d.archiveUid || d.fileGid != d.archiveGid;
  }
  return d;
}

}  // namespace vokra
