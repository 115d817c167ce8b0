// Linux (POSIX) implementation of the platform layer.
#include "platform/Platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vokra {

// Wraps Linux calls and /proc for the rest of the program: finding directories, opening files,
// splitting times, reading memory and clock, adjusting descriptors and limits, and listing names.
// The most involved path is the dictionary search, which asks for the shared library's directory
// first and turns to the executable's only when that comes back empty, probing each candidate with
// isDirectory. The functions share no state of their own, though two change the process's
// descriptors or limits. Failures come back as an empty, null, -1 or 0 result, or are passed over.
std::string executableDirectory() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  // readlink writes no terminating NUL, so the string is built from the returned length.
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

namespace {
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

namespace {

// The directory of the shared library holding this code, ending in '/'; empty
// when the code is part of the program itself (linked in statically).
std::string sharedLibraryDirectory() {
  Dl_info info;
  // The address of a function defined in this file tells dladdr which loaded object holds the
  // code. A name without a leading '/' would be resolved against the current directory, so it
  // counts as no library.
  if (dladdr(reinterpret_cast<void*>(&dictionaryDirectory), &info) == 0 || !info.dli_fname ||
      info.dli_fname[0] != '/')
    return std::string();
  char library[PATH_MAX + 1], program[PATH_MAX + 1];
  if (!realpath(info.dli_fname, library)) return std::string();
  // Linked statically, the code's object is the program itself. Both paths are resolved by
  // realpath first, so a symbolic link to the program still compares equal.
  if (realpath("/proc/self/exe", program) && std::strcmp(library, program) == 0)
    return std::string();
  std::string path(library);
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string dictionaryDirectory() {
#ifndef VOKRA_LIBRARY_DICTIONARIES
#define VOKRA_LIBRARY_DICTIONARIES "../share/vokra/Lexfold/"
#endif
  // The shared library: Lexfold/ beside it, then the install's data directory
  // reached from the library's own (<prefix>/lib/ finds <prefix>/share/vokra/).
  const std::string library = sharedLibraryDirectory();
  std::string beside;
  if (!library.empty()) {
    beside = library + "Lexfold/";
    if (isDirectory(beside)) return beside;
    const std::string installed = library + VOKRA_LIBRARY_DICTIONARIES;
    if (isDirectory(installed)) return installed;
  } else {
    // The program: Lexfold/ beside it, then <prefix>/bin/vokra finds
    // <prefix>/share/vokra/Lexfold/.
    std::string exe = executableDirectory();
    beside = exe + "Lexfold/";
    if (isDirectory(beside)) return beside;
    // Dropping four characters removes "bin/" and keeps the slash before it: "/opt/v/bin/" gives
    // "/opt/v/share/vokra/Lexfold/". The size test keeps the subtraction from wrapping on a short
    // or empty path.
    if (exe.size() >= 5 && exe.compare(exe.size() - 5, 5, "/bin/") == 0) {
      std::string installed = exe.substr(0, exe.size() - 4) + "share/vokra/Lexfold/";
      if (isDirectory(installed)) return installed;
    }
  }
#ifdef VOKRA_INSTALLED_DICTIONARIES
  // The install prefix the library was built for.
  if (isDirectory(VOKRA_INSTALLED_DICTIONARIES)) return VOKRA_INSTALLED_DICTIONARIES;
#endif
  // When no candidate exists, the first one is returned all the same, so a caller must not take
  // the result as proof of a directory.
  return beside;
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

int openDescriptorForReading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::FILE* createTemporaryFile() { return std::tmpfile(); }

void modificationTimes(int64_t t, struct timespec times[2]) {
  times[0].tv_sec = 0;
  // Element 0 is the access time, and UTIME_OMIT makes the kernel leave it alone. Element 1 needs
  // nanoseconds from 0 to 999999999 even before 1970: t = -1 becomes -1 s and 999999999 ns.
  times[0].tv_nsec = UTIME_OMIT;
  const SplitTime split = splitNanoseconds(t);
  times[1].tv_sec = time_t(split.seconds);
  times[1].tv_nsec = split.nanoseconds;
}

int64_t physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * int64_t(size) : 0;
}

void ensureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free number. Going upwards from 0, that is normally fd itself, and
    // dup2 is needed only when it is not.
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void raiseOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

int64_t monotonicMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<std::string> listDirectory(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Keeps prefix and suffix from overlapping: "abc" does not match prefix "ab" with suffix "bc".
    // It also keeps the subtraction below from wrapping.
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    struct stat st;
    // The name is appended directly, so a dir that is not empty must end in '/'. stat follows
    // links, so a link to a regular file is listed too.
    if (stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return names;
}

}  // namespace vokra
