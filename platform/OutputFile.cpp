// Unnamed and named temporary outputs, their commit without replacing, and the
// registry of named ones that an interrupted process empties.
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

// The registry of named temporary files, of any size: records are linked once
// and never freed, and a record whose file is gone is taken again by a later
// name that fits, so the list is as long as the most files pending at once.
// A signal handler walks it without locks.
struct PendingRecord {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 a pending file
  int dirFd = -1;             // the directory, open until the record is freed
  char* name = nullptr;       // the temporary name within it
  size_t capacity = 0;
  PendingRecord* next = nullptr;  // fixed once the record is linked
};
std::atomic<PendingRecord*> pendingRecords{nullptr};
std::atomic<bool> namedFilesOnly{false};

PendingRecord* registerPending(int dirFd, const std::string& name) {
  PendingRecord* record = nullptr;
  for (PendingRecord* r = pendingRecords.load(); r && !record; r = r->next) {
    int expected = 0;
    if (r->capacity > name.size() && r->state.compare_exchange_strong(expected, 1)) record = r;
  }
  if (!record) {
    record = new PendingRecord;
    record->capacity = (name.size() + 64) & ~size_t(63);
    record->name = new char[record->capacity];
    record->state.store(1);
    record->next = pendingRecords.load();
    while (!pendingRecords.compare_exchange_weak(record->next, record)) {
    }
  }
  std::memcpy(record->name, name.c_str(), name.size() + 1);
  record->dirFd = dirFd;
  record->state.store(2);
  return record;
}

void unregisterPending(void* record) {
  if (record) static_cast<PendingRecord*>(record)->state.store(0);
}

// A temporary name that does not grow with the final one: at most 200 bytes of
// it, then .vokra-PID-N, tried with rising numbers until one is free.
int createNamed(int dirFd, const std::string& leaf, std::string& temporary, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".vokra-%d-%u", int(getpid()), counter.fetch_add(1));
    temporary.assign(1, '.');
    temporary.append(leaf, 0, 200);
    temporary.append(suffix);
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

// Gives the unnamed file open as fd the name `to`; fails on an existing name.
bool linkUnnamed(int fd, int dirFd, const std::string& to) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, path, dirFd, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // Without /proc: the descriptor itself (needs the privilege to do so).
  return linkat(fd, "", dirFd, to.c_str(), AT_EMPTY_PATH) == 0;
}

// Errors of openat with O_TMPFILE that mean the file system (or the kernel)
// cannot make unnamed files.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

}  // namespace

void removePendingOutputs() {
  for (PendingRecord* r = pendingRecords.load(); r; r = r->next)
    if (r->state.load() == 2) unlinkat(r->dirFd, r->name, 0);
}

size_t pendingOutputCount() {
  size_t n = 0;
  for (PendingRecord* r = pendingRecords.load(); r; r = r->next) n += r->state.load() == 2;
  return n;
}

void OutputFile::useNamedFilesOnly(bool named) { namedFilesOnly.store(named); }

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& finalName) {
  size_t slash = finalName.rfind('/');
  if (slash == std::string::npos) return create(AT_FDCWD, finalName, finalName);
  // A directory named in the archive's own name is the user's: it is followed.
  int dir = open(finalName.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = create(dir, finalName.substr(slash + 1), finalName);
  int e = errno;
  close(dir);
  errno = e;
  return ok;
}

bool OutputFile::create(int dirFd, const std::string& leaf, const std::string& finalName,
                        unsigned mode) {
  discard();
  leaf_ = leaf;
  final_ = finalName;
  dirFd_ = dirFd == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dirFd_ < 0) return false;
  int fd = -1;
  unnamed_ = !namedFilesOnly.load();
  if (unnamed_) {
    fd = openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
    if (fd < 0 && unnamedUnsupported(errno)) unnamed_ = false;
  }
  if (!unnamed_) {
    fd = createNamed(dirFd_, leaf, temporary_, mode);
    if (fd >= 0) registered_ = registerPending(dirFd_, temporary_);
  }
  if (fd < 0) {
    int e = errno;
    forget();
    errno = e;
    return false;
  }
  pending_ = true;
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

int OutputFile::descriptor() const { return fd_ >= 0 ? fd_ : file_ ? fileno(file_) : -1; }

void OutputFile::release() {
  if (!file_) return;
  // The caller closes the stream; an unnamed file lives on through this one.
  fd_ = fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0);
  file_ = nullptr;
}

void OutputFile::forget() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pending_ && !unnamed_ && !temporary_.empty()) unlinkat(dirFd_, temporary_.c_str(), 0);
  unregisterPending(registered_);
  registered_ = nullptr;
  pending_ = false;
  temporary_.clear();
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = -1;
}

bool OutputFile::commit() {
  if (!pending_ || descriptor() < 0) {
    forget();
    errno = EBADF;
    return false;
  }
  int error = 0;
  if (file_ && std::fflush(file_) != 0) error = errno;
  if (error == 0 && unnamed_) {
    if (!linkUnnamed(descriptor(), dirFd_, leaf_)) error = errno;
  } else if (error == 0) {
    if (file_ && std::fclose(file_) != 0) error = errno;
    file_ = nullptr;
    if (error == 0 && renameWithoutReplacing(dirFd_, temporary_, leaf_))
      pending_ = false;  // nothing left to remove
    else if (error == 0)
      error = errno;
  }
  if (error == 0 && unnamed_) {
    pending_ = false;
    const bool closed = (!file_ || std::fclose(file_) == 0);
    file_ = nullptr;
    // Data the system could not write back: the name it just got goes again.
    if (!closed) {
      error = errno;
      unlinkat(dirFd_, leaf_.c_str(), 0);
    }
  }
  forget();
  errno = error;
  return error == 0;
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

void OutputFile::discard() { forget(); }

int openParentBeneath(const std::string& base, const std::string& path, std::string& leaf,
                      std::vector<std::string>* created) {
  // A NUL byte would end the name the system sees early: never a path.
  if (path.find('\0') != std::string::npos || base.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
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

bool OutputFile::createNew(const std::string& finalName) {
  struct stat st;
  if (lstat(finalName.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return create(finalName);
}

void OutputFile::identity(uint64_t& device, uint64_t& inode) const {
  device = inode = 0;
  struct stat st;
  if (file_ && fstat(fileno(file_), &st) == 0) {
    device = uint64_t(st.st_dev);
    inode = uint64_t(st.st_ino);
  }
}

}  // namespace vokra
