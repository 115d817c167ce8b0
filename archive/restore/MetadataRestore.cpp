// Owners, extended attributes, hard links and special files on extraction,
// and the comparison of modes, times and owners.
#include "archive/restore/MetadataRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <ctime>

#include "platform/Accounts.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileAccess.h"
#include "platform/OutputFile.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// The ids to give: the stored names' ids on this machine, else the stored ids.
void ownerIds(const ExtendedMetadata& m, uint32_t& uid, uint32_t& gid) {
  if (!userId(m.user, uid)) uid = m.uid;
  if (!groupId(m.group, gid)) gid = m.gid;
}

// "WHAT: the system's reason", without the line end.
std::string failureText(const std::string& what, int error) {
  std::string text = systemErrorText(what, error);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Sets the owner (when asked) and then each attribute the process may set;
// what fails is told in one line naming the object.
template <typename Chown, typename SetAttribute>
void restoreWith(ReadState& run, const ExtendedMetadata& m, const std::string& name, Chown chown,
                 SetAttribute setAttribute) {
  if (!m.present) return;
  std::string failure;
  if (run.settings.restoreOwners) {
    uint32_t uid, gid;
    ownerIds(m, uid, gid);
    if (chown(uid, gid) != 0)
      failure = failureText(
          "owner " + std::to_string(uid) + ":" + std::to_string(gid) + " not restored", errno);
  }
  const bool privileged = geteuid() == 0;
  int failed = 0;
  std::string first;
  int firstError = 0;
  for (const ExtendedAttribute& a : m.attributes) {
    // File capabilities grant privileges as set-user-ID does: never restored.
    if (a.name == "security.capability") continue;
    if (!privileged && !isUserAttribute(a.name)) continue;
    if (int error = setAttribute(a); error != 0 && failed++ == 0) {
      first = a.name;
      firstError = error;
    }
  }
  if (failed > 0) {
    std::string what = "extended attribute " + first;
    if (failed > 1) what += " and " + std::to_string(failed - 1) + " more";
    failure += (failure.empty() ? "" : "; ") + failureText(what + " not restored", firstError);
  }
  if (failure.empty()) return;
  run.reporter.notice(Notice{NoticeCode::NotRestored, name, {}, failure});
  ++run.result.unrestored;
}

// Opens the directory of an item's name for restoring it; -1 (told, and
// counted as skipped) when the name passes through a link or cannot be had.
int parentOf(ReadState& run, const EntryEvent& done, const std::string& name, std::string& leaf) {
  int fd = openParentBeneath(run.settings.directory, name, leaf, &run.createdDirectories);
  if (fd == -1) tellUnreachable(run, done, name, errno);
  return fd;
}

std::string octal(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

std::string timeText(int64_t nanoseconds) {
  const SplitTime t = splitNanoseconds(nanoseconds);
  const time_t seconds = time_t(t.seconds);
  struct tm utc;
  char text[64];
  if (!gmtime_r(&seconds, &utc) || std::strftime(text, 32, "%Y-%m-%d %H:%M:%S", &utc) == 0)
    return std::to_string(nanoseconds) + " ns";
  std::snprintf(text + std::strlen(text), 32, ".%09ld", t.nanoseconds);
  return text;
}

}  // namespace

void restoreMetadata(ReadState& run, int fd, const ExtendedMetadata& m, const std::string& name) {
  restoreWith(
      run, m, name, [fd](uint32_t uid, uint32_t gid) { return fchown(fd, uid_t(uid), gid_t(gid)); },
      [fd](const ExtendedAttribute& a) { return writeAttribute(fd, a); });
}

void restoreMetadataAt(ReadState& run, int dirFd, const std::string& leaf,
                       const ExtendedMetadata& m, const std::string& name) {
  restoreWith(
      run, m, name,
      [&](uint32_t uid, uint32_t gid) {
        return fchownat(dirFd, leaf.c_str(), uid_t(uid), gid_t(gid), AT_SYMLINK_NOFOLLOW);
      },
      [&](const ExtendedAttribute& a) { return writeAttributeAt(dirFd, leaf, a); });
}

void restoreHardLink(ReadState& run, const TrailerItem& item, const std::string& name) {
  run.reporter.entryShown(EntryHead{EntryKind::HardLink, item.name, 0, item.target});
  EntryEvent done{item.name, 0, EntryStatus::Extracted};
  bool unsafe;
  const std::string target = extractionName(item.target, unsafe);
  if (unsafe || target.empty()) {
    done.status = EntryStatus::Skipped;
    run.reporter.entryDone(done);
    run.reporter.notice(Notice{NoticeCode::LinkTargetClimbs, name});
    ++run.result.skipped;
    return;
  }
  std::string leaf, targetLeaf;
  Directory parent, targetParent;
  if ((parent.fd = parentOf(run, done, name, leaf)) == -1) return;
  targetParent.fd = openParentBeneath(run.settings.directory, target, targetLeaf);
  if (targetParent.fd == -1) return tellNotMade(run, done, target, errno);
  struct stat existing, original;
  if (fstatat(parent.fd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool same =
        fstatat(targetParent.fd, targetLeaf.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0 &&
        existing.st_dev == original.st_dev && existing.st_ino == original.st_ino;
    done.status = same ? EntryStatus::Identical : EntryStatus::NotSameFile;
    run.reporter.entryDone(done);
    if (!same) ++run.result.differing;
    return;
  }
  if (linkat(targetParent.fd, targetLeaf.c_str(), parent.fd, leaf.c_str(), 0) != 0)
    return tellNotMade(run, done, name, errno);
  run.reporter.entryDone(done);
}

void restoreSpecial(ReadState& run, const TrailerItem& item, const std::string& name) {
  run.reporter.entryShown(EntryHead{EntryKind::Special, item.name, 0, {}, item.mode});
  EntryEvent done{item.name, 0, EntryStatus::Extracted};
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
  const dev_t device = S_ISFIFO(item.mode) ? 0 : makedev(item.major, item.minor);
  struct stat st;
  if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool same = (st.st_mode & S_IFMT) == (item.mode & S_IFMT) &&
                      (S_ISFIFO(item.mode) || st.st_rdev == device);
    done.status = same ? EntryStatus::Identical : EntryStatus::Differs;
    run.reporter.entryDone(done);
    if (!same) ++run.result.differing;
    return;
  }
  if (mknodat(parent.fd, leaf.c_str(), mode_t((item.mode & S_IFMT) | 0600), device) != 0)
    return tellNotMade(run, done, name, errno);
  restoreMetadataAt(run, parent.fd, leaf, item.extended, name);
  fchmodat(parent.fd, leaf.c_str(), mode_t(restoredMode(item.mode, false)), 0);
  struct timespec times[2];
  modificationTimes(item.mtime, times);
  utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  run.reporter.entryDone(done);
}

std::string metadataDifference(const ReadState& run, int fd, const TrailerEntry* stored) {
  struct stat st;
  if (!stored || fstat(fd, &st) != 0) return "";
  std::string differences;
  auto add = [&](const std::string& what) {
    differences += (differences.empty() ? "" : ", ") + what;
  };
  if ((st.st_mode & 07777) != (stored->mode & 07777))
    add("mode " + octal(uint32_t(st.st_mode)) + " (archive " + octal(stored->mode) + ")");
  if (nanosecondsOf(st.st_mtim) != stored->mtime)
    add("time " + timeText(nanosecondsOf(st.st_mtim)) + " (archive " + timeText(stored->mtime) +
        ")");
  if (run.settings.restoreOwners && stored->extended.present) {
    uint32_t uid, gid;
    ownerIds(stored->extended, uid, gid);
    if (uint32_t(st.st_uid) != uid || uint32_t(st.st_gid) != gid)
      add("owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " (archive " +
          std::to_string(uid) + ":" + std::to_string(gid) + ")");
  }
  return differences;
}

}  // namespace vokra
