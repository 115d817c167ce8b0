// Temporary outputs, their commit without replacing, and the registry that an
// interrupted process empties.
#include "platform/OutputFile.h"

#include "platform/Platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vokra {

namespace {

// Registered temporary names: a slot holds a name while its file is pending.
constexpr int kSlots = 64;
constexpr size_t kNameBytes = 4096;
std::atomic<bool> slotUsed[kSlots];
char slotName[kSlots][kNameBytes];
// Set only while the slot's name is complete; slotUsed alone may mean that the name is still being
// copied.
std::atomic<bool> slotReady[kSlots];

// Claims a free slot by compare-and-swap, so two threads cannot get the same one. Returns -1 for a
// name that does not fit with its terminator or when the slots are used up; create() carries on
// with that value.
int registerName(const std::string& name) {
  if (name.size() >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (slotUsed[i].compare_exchange_strong(expected, true)) {
      std::memcpy(slotName[i], name.c_str(), name.size() + 1);
      slotReady[i].store(true);
      return i;
    }
  }
  return -1;
}

void unregisterName(int slot) {
  if (slot < 0) return;
  // Cleared in this order: once slotUsed is false another thread may overwrite the name, which
  // must not be seen as ready then.
  slotReady[slot].store(false);
  slotUsed[slot].store(false);
}

// .leaf.vokra-PID-N in the directory, tried with rising numbers until one is free.
int createBeside(int dirFd, const std::string& leaf, std::string& temporary, unsigned mode) {
  // Shared by the outputs of the process, so that two threads making the same leaf try different
  // names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".vokra-%d-%u", int(getpid()), counter.fetch_add(1));
    temporary = "." + leaf + suffix;
    int fd = openat(dirFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    mode_t(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool renameWithoutReplacing(int dirFd, const std::string& from, const std::string& to) {
  if (renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag or the call is unsupported; others, EEXIST among them, are
  // final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name too.
  if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return false;
  unlinkat(dirFd, from.c_str(), 0);
  return true;
}

}  // namespace

void removePendingOutputs() {
  for (int i = 0; i < kSlots; ++i)
    if (slotReady[i].load()) unlink(slotName[i]);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& finalName) {
  size_t slash = finalName.rfind('/');
  if (slash == std::string::npos) return create(AT_FDCWD, finalName, finalName);
  // A directory named in the archive's own name is the user's: it is followed.
  int dir = open(finalName.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = create(dir, finalName.substr(slash + 1), finalName);
  if (!ok) {
    int e = errno;
    close(dir);
    errno = e;
    return false;
  }
  // Taken only after success: a failing inner create() may run forget(), which would otherwise
  // close the directory that is closed above.
  ownsDir_ = true;
  return true;
}

bool OutputFile::create(int dirFd, const std::string& leaf, const std::string& finalName,
                        unsigned mode) {
  discard();
  mode_ = mode;
  dirFd_ = dirFd;
  leaf_ = leaf;
  final_ = finalName;
  int fd = createBeside(dirFd, leaf, temporary_, mode);
  if (fd < 0) return false;
  size_t slash = finalName.rfind('/');
  registered_ =
      (slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1)) + temporary_;
  slot_ = registerName(registered_);
  file_ = fdopen(fd, "w+b");
  if (!file_) {
    int e = errno;
    close(fd);
    forget();
    errno = e;
    return false;
  }
  return true;
}

// Shared end of commit, discard and a failed fdopen. The file is removed before its name is
// unregistered, and before the directory it is relative to is closed.
void OutputFile::forget() {
  if (!temporary_.empty()) unlinkat(dirFd_, temporary_.c_str(), 0);
  unregisterName(slot_);
  slot_ = -1;
  temporary_.clear();
  registered_.clear();
  if (ownsDir_) close(dirFd_);
  ownsDir_ = false;
  dirFd_ = AT_FDCWD;
}

bool OutputFile::commit() {
  if (temporary_.empty()) {
    errno = EBADF;
    return false;
  }
  bool ok = true;
  int error = 0;
  if (file_) {
    // fclose() writes out the last buffered bytes, so a full disk may show only here; the file is
    // then not renamed.
    if (std::fclose(file_) != 0) {
      ok = false;
      error = errno;
    }
    file_ = nullptr;
  }
  if (ok && renameWithoutReplacing(dirFd_, temporary_, leaf_)) {
    temporary_.clear();  // nothing left to remove
  } else if (ok) {
    ok = false;
    error = errno;
  }
  forget();
  errno = error;
  return ok;
}

bool OutputFile::setModeAndTime(unsigned mode, int64_t mtime) {
  // Flushed first, since bytes written later by fclose() would move the modification time again.
  if (!file_ || std::fflush(file_) != 0) return false;
  const int fd = fileno(file_);
  struct timespec times[2];
  modificationTimes(mtime, times);
  // A time the file system cannot hold is left as it is; the mode must hold.
  futimens(fd, times);
  return fchmod(fd, mode_t(mode)) == 0;
}

void OutputFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  forget();
}

// Walks down by holding one directory open and opening the next relative to it. For "a/b/c.txt"
// the leaf is "c.txt", a and b are opened in turn, and if both were missing `created` receives "a"
// and "a/b".
int openParentBeneath(const std::string& base, const std::string& path, std::string& leaf,
                      std::vector<std::string>* created) {
  size_t slash = path.rfind('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash == std::string::npos && base.empty()) return AT_FDCWD;
  int dir = open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || slash == std::string::npos) return dir;
  size_t pos = 0;
  while (pos < slash) {
    size_t end = path.find('/', pos);
    std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty() || component == ".") continue;
    int next = openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && created && mkdirat(dir, component.c_str(), 0777) == 0) {
      created->push_back(path.substr(0, end));
      next = openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // Saved because fstatat() below may change it; with O_DIRECTORY a link can be reported as
      // ENOTDIR, hence the test.
      int error = errno;
      // A symbolic link is ELOOP, whatever it leads to.
      struct stat st;
      if (fstatat(dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
      close(dir);
      errno = error;
      return -1;
    }
    close(dir);
    dir = next;
  }
  return dir;
}

void closeDirectory(int fd) {
  // AT_FDCWD is negative, as is the -1 of a failure, so neither is closed.
  if (fd >= 0) close(fd);
}

}  // namespace vokra
