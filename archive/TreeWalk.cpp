// Walking the directories named for a new archive.
#include "archive/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/classic/MetadataCapture.h"
#include "platform/Platform.h"

namespace vokra {

namespace {

// The longest link target an item can hold with its name in 65535 bytes.
constexpr size_t kMaxTarget = 4096;

// Stores the link itself, never what it points to; a target that cannot be read or is too long is
// reported and counted.
void addLink(Expansion& e, const std::string& name, const struct stat& st, Reporter& reporter) {
  // readlink cuts a long target without an error, so the buffer has one byte to spare: 4096 bytes
  // returned are a whole target, 4097 mean it is too long.
  std::string target(kMaxTarget + 1, '\0');
  ssize_t n = readlink(name.c_str(), target.data(), target.size());
  if (n < 0 || size_t(n) > kMaxTarget) {
    reporter.notice(n < 0 ? Notice{NoticeCode::SystemError, name, {}, {}, errno}
                          : Notice{NoticeCode::LinkTargetTooLong, name});
    ++e.leftOut;
    return;
  }
  target.resize(size_t(n));
  e.items.push_back(
      {TrailerItem::SymbolicLink, uint32_t(st.st_mode), nanosecondsOf(st.st_mtim), name, target});
  e.items.back().extended = captureMetadataAt(AT_FDCWD, name, st, name, reporter);
}

// A FIFO or a device becomes an item; a socket, which only a running program
// can make, is told and passed over.
bool addSpecial(Expansion& e, const std::string& name, const struct stat& st, Reporter& reporter) {
  if (S_ISSOCK(st.st_mode)) {
    reporter.notice(Notice{NoticeCode::SocketIgnored, name});
    // True means dealt with: the caller neither reports the socket again nor counts it as left
    // out.
    return true;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
  TrailerItem item{TrailerItem::Special, uint32_t(st.st_mode), nanosecondsOf(st.st_mtim), name, ""};
  item.major = uint32_t(major(st.st_rdev));
  item.minor = uint32_t(minor(st.st_rdev));
  item.extended = captureMetadataAt(AT_FDCWD, name, st, name, reporter);
  e.items.push_back(std::move(item));
  return true;
}

// An inode of 0, the default, excludes nothing. The device is compared too, since inode numbers
// are unique only within one file system.
bool isExcluded(const struct stat& st, FileIdentity exclude) {
  return exclude.inode != 0 && uint64_t(st.st_dev) == exclude.device &&
         uint64_t(st.st_ino) == exclude.inode;
}

// Adds the directory's own item before anything beneath it, then recurses depth first. Children
// are examined with lstat, so a link to a directory is stored as a link and cannot lead the walk
// into a loop.
void walk(Expansion& e, const std::string& dir, const struct stat& st, Reporter& reporter,
          FileIdentity exclude, const std::function<bool(const std::string&)>& leaveOut) {
  e.items.push_back(
      {TrailerItem::Directory, uint32_t(st.st_mode), nanosecondsOf(st.st_mtim), dir, ""});
  e.items.back().extended = captureMetadataAt(AT_FDCWD, dir, st, dir, reporter);
  std::vector<std::string> children;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      std::string n = entry->d_name;
      if (n != "." && n != "..") children.push_back(n);
    }
    // Closed before the recursion, so that a deep tree does not hold one open directory per level.
    closedir(d);
  } else {
    reporter.notice(Notice{NoticeCode::SystemError, dir, {}, {}, errno});
    ++e.leftOut;
    // The directory's item stays in the list although its contents could not be listed.
    return;
  }
  // readdir promises no order; sorting makes the result independent of the file system. "B" comes
  // before "a".
  std::sort(children.begin(), children.end());  // byte order of the names
  for (const std::string& child : children) {
    std::string path = dir + "/" + child;
    struct stat cs;
    // Asked before lstat, so a path left out here is neither reported nor counted, even if it
    // could not be examined.
    if (leaveOut && leaveOut(path)) {
      // left out by a pattern
    } else if (lstat(path.c_str(), &cs) != 0) {
      reporter.notice(Notice{NoticeCode::SystemError, path, {}, {}, errno});
      ++e.leftOut;
    } else if (isExcluded(cs, exclude)) {
      // the archive being written
    } else if (S_ISDIR(cs.st_mode)) {
      walk(e, path, cs, reporter, exclude, leaveOut);
    } else if (S_ISLNK(cs.st_mode)) {
      addLink(e, path, cs, reporter);
    } else if (S_ISREG(cs.st_mode)) {
      e.files.push_back(path);
    } else if (!addSpecial(e, path, cs, reporter)) {
      reporter.notice(Notice{NoticeCode::NotRegularLeftOut, path});
      ++e.leftOut;
    }
  }
}

}  // namespace

// Sorts each given name into items or files, keeping the order given. Both exclude and leaveOut
// act only within walk, so a name given directly is not tested against them.
Expansion expandNames(const std::vector<std::string>& names, Reporter& reporter,
                      FileIdentity exclude,
                      const std::function<bool(const std::string&)>& leaveOut) {
  Expansion e;
  for (std::string name : names) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    struct stat st;
    // When lstat fails, every branch fails with it and the name ends up in files.
    if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      walk(e, name, st, reporter, exclude, leaveOut);
    else if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      addLink(e, name, st, reporter);
    else if (lstat(name.c_str(), &st) == 0 && addSpecial(e, name, st, reporter))
      continue;
    else
      e.files.push_back(name);
  }
  return e;
}

}  // namespace vokra
