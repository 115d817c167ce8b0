// Scratch directories and whole files (POSIX).
#include "platform/ScratchFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vokra {

// Handles scratch paths through plain POSIX calls: makes and removes a private directory, creates
// parents beneath it, and reads, copies or creates whole files. Failures come back as an empty
// string or false with errno describing the cause, so cleanup calls must not disturb errno.
// Removal works through open directory descriptors and ignores its own errors, so it clears as
// much as it can.
std::string makeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vokra-XXXXXX";
  if (!mkdtemp(pattern.data())) return std::string();
  return pattern + "/";
}

namespace {

// Removes everything in the open directory, then closes it.
void emptyDirectory(int fd) {
  // A successful fdopendir takes over fd, which closedir then closes; only the failure path closes
  // it directly.
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The entry itself is examined, so a symbolic link to a directory is unlinked below and its
    // target is never entered.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) emptyDirectory(sub);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);
    }
  }
  closedir(d);
}

}  // namespace

void removeTree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW and O_DIRECTORY make the open fail for a symbolic link or a plain file, which is
  // then unlinked as a single name.
  if (fd < 0) {
    unlink(path.c_str());
    return;
  }
  emptyDirectory(fd);
  rmdir(path.c_str());
}

bool makeParentDirectories(const std::string& base, const std::string& path) {
  // For "a/b/c" this makes "a", then "a/b"; the part after the last slash is left to the caller.
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = base + path.substr(0, slash);
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  // fclose may change errno, so the read's error is kept across it.
  int error = errno;
  std::fclose(f);
  errno = error;
  return ok;
}

bool copyWholeFile(const std::string& path, std::FILE* to) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) ok = std::fwrite(buffer, 1, n, to) == n;
  ok = ok && !std::ferror(f);
  const int error = errno;
  std::fclose(f);
  errno = error;
  return ok;
}

bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    done += size_t(n);
  }
  // close can report a delayed write error, so its result counts too.
  return close(fd) == 0;
}

}  // namespace vokra
