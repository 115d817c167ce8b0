// Opening, creating and naming files for the archiver (POSIX).
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace vokra {

std::FILE* openRegularFile(const char* name, int& error, bool& notRegular) {
  error = 0;
  notRegular = false;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    notRegular = true;
    close(fd);
    return nullptr;
  }
  // Regular files never block; clear the flag anyway so reads behave normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    error = errno;
    close(fd);
  }
  return f;
}

std::FILE* createNewFile(const char* name) {
  // O_EXCL with O_CREAT fails on any existing name and never follows a symbolic
  // link, dangling or not.
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

std::string extractionName(const std::string& stored, bool& unsafe) {
  size_t start = stored.find_first_not_of('/');
  std::string name = start == std::string::npos ? std::string() : stored.substr(start);
  unsafe = false;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    if (name.compare(pos, end - pos, "..") == 0 && end - pos == 2) unsafe = true;
    pos = end + 1;
  }
  return name;
}

void endProcess(int status) {
#ifdef VOKRA_FUZZING
  std::fflush(stdout);
  throw RunEnded{status};
#else
  std::exit(status);
#endif
}

void reportSystemError(const char* name, int error) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
}

void failWithSystemError(const char* name, int error) {
  reportSystemError(name, error);
  endProcess(1);
}

namespace {
void reportErrorList(const char* format, va_list args) {
  std::fflush(stdout);
  std::vfprintf(stderr, format, args);
}
}  // namespace

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportErrorList(format, args);
  va_end(args);
}

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportErrorList(format, args);
  va_end(args);
  endProcess(1);
}

}  // namespace vokra
