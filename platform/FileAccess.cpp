// Opening, creating and naming files for the archiver (POSIX).
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/StoredName.h"

namespace vokra {

namespace {

// The descriptor of the regular file (-1 on failure, as openRegularFileAt
// tells it), and its size.
int openRegularDescriptor(int dirFd, const char* name, int& error, bool& notRegular,
                          bool followLinks, int64_t& size) {
  error = 0;
  notRegular = false;
  // Without O_NONBLOCK, opening a FIFO for reading would wait here for a writer, before its type
  // could be checked.
  int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  // The type and size are taken from the descriptor, not the name, so they belong to the very file
  // that will be read even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    // `error` stays 0 here, which lets the caller tell a wrong file type from a failed system
    // call.
    notRegular = true;
    close(fd);
    return -1;
  }
  // Regular files never block; clear the flag anyway so reads behave normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size = int64_t(st.st_size);
  return fd;
}

}  // namespace

std::FILE* openRegularFile(const char* name, int& error, bool& notRegular) {
  return openRegularFileAt(AT_FDCWD, name, error, notRegular);
}

std::unique_ptr<FileWindowSource> openRegularSource(const char* name, int& error,
                                                    bool& notRegular) {
  int64_t size = 0;
  // Links are followed, and `size` is the length at the time of opening, which fixes the range of
  // the source built below.
  const int fd = openRegularDescriptor(AT_FDCWD, name, error, notRegular, true, size);
  if (fd < 0) return nullptr;
  return std::make_unique<FileWindowSource>(fd, 0, size, name, false, true);
}

std::FILE* openRegularFileAt(int dirFd, const char* name, int& error, bool& notRegular,
                             bool followLinks) {
  int64_t size = 0;
  const int fd = openRegularDescriptor(dirFd, name, error, notRegular, followLinks, size);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    // A failed fdopen leaves the descriptor with this function, so it is closed here; errno is
    // saved first because close may change it.
    error = errno;
    close(fd);
  }
  return f;
}

bool identityOf(int fd, InputIdentity& identity) {
  struct stat st;
  // On failure `identity` keeps whatever it held before.
  if (fstat(fd, &st) != 0) return false;
  identity.device = uint64_t(st.st_dev);
  identity.inode = uint64_t(st.st_ino);
  identity.size = int64_t(st.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. Two writes
  // within the same second can thus still differ.
  identity.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.ctime = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

std::string extractionName(const std::string& stored, bool& unsafe) {
  std::string problem;
  return extractionName(stored, unsafe, problem);
}

std::string extractionName(const std::string& stored, bool& unsafe, std::string& problem) {
  // Only leading slashes go: "//etc/x" becomes "etc/x". A name of nothing but slashes, or an empty
  // one, becomes the empty string and is judged by checkStoredName like any other.
  size_t start = stored.find_first_not_of('/');
  std::string name = start == std::string::npos ? std::string() : stored.substr(start);
  const NameCheck check = checkStoredName(name);
  unsafe = check.verdict != NameVerdict::Safe;
  problem = check.problem;
  // The name is returned even when the check failed, so the caller must look at `unsafe` before
  // using it.
  return name;
}

}  // namespace vokra
