// Reading and writing extended attributes (Linux).
#include "platform/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace vokra {

namespace {

// The path by which the name in an open directory is reached without a
// lookup of the directories above it.
std::string pathAt(int dirFd, const std::string& leaf) {
  // AT_FDCWD is a marker, not an open descriptor, so it has no entry under /proc/self/fd; the bare
  // name already resolves from the current directory. With dirFd 7 and leaf "a" the path is
  // "/proc/self/fd/7/a".
  if (dirFd == AT_FDCWD) return leaf;
  return "/proc/self/fd/" + std::to_string(dirFd) + "/" + leaf;
}

// Calls `call` with a growing buffer until the answer fits; the answer's
// length, or -1 with errno set.
ssize_t readGrowing(std::string& buffer, const std::function<ssize_t(char*, size_t)>& call) {
  // The size is asked for first and the bytes fetched second, so the answer can outgrow the buffer
  // in between. The bound keeps an attribute that changes constantly from holding the loop
  // forever.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return -1;
    buffer.resize(size_t(size));
    // A call with size 0 would be taken as another question for the length, so an empty answer is
    // settled without a second call.
    ssize_t got = size == 0 ? 0 : call(buffer.data(), buffer.size());
    if (got >= 0) {
      // The answer may also have shrunk since it was measured; the unused tail is cut off.
      buffer.resize(size_t(got));
      return got;
    }
    if (errno != ERANGE) return -1;  // grew meanwhile: ask again
  }
  errno = ERANGE;
  return -1;
}

int readAll(const std::function<ssize_t(char*, size_t)>& list,
            const std::function<ssize_t(const char*, char*, size_t)>& get,
            std::vector<ExtendedAttribute>& attributes) {
  attributes.clear();
  std::string names;
  if (readGrowing(names, list) < 0) return errno == ENOTSUP ? 0 : errno;
  for (size_t pos = 0; pos < names.size();) {
    // The list is names laid end to end, each closed by a NUL: in "user.a\0user.b\0" the first end
    // is 6 and the next name starts at 7.
    const size_t end = names.find('\0', pos);
    ExtendedAttribute a;
    a.name = names.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? names.size() : end + 1;
    if (a.name.empty()) continue;
    const char* name = a.name.c_str();
    if (readGrowing(a.value, [&](char* p, size_t n) { return get(name, p, n); }) < 0) {
      if (errno == ENODATA) continue;
      // The caller's vector then holds the attributes read so far, still unsorted, so it is only
      // meaningful after a return of 0.
      return errno;
    }
    attributes.push_back(std::move(a));
  }
  // The kernel promises no order for the list, so sorting makes equal sets of attributes compare
  // equal as vectors.
  std::sort(attributes.begin(), attributes.end(),
            [](const ExtendedAttribute& x, const ExtendedAttribute& y) { return x.name < y.name; });
  return 0;
}

}  // namespace

int readAttributes(int fd, std::vector<ExtendedAttribute>& attributes) {
  return readAll([fd](char* p, size_t n) { return flistxattr(fd, p, n); },
                 [fd](const char* name, char* p, size_t n) { return fgetxattr(fd, name, p, n); },
                 attributes);
}

int readAttributesAt(int dirFd, const std::string& leaf,
                     std::vector<ExtendedAttribute>& attributes) {
  const std::string path = pathAt(dirFd, leaf);
  // The l-variants act on a link at the last component itself; the descriptor's link under /proc
  // earlier in the path is still followed.
  return readAll(
      [&path](char* p, size_t n) { return llistxattr(path.c_str(), p, n); },
      [&path](const char* name, char* p, size_t n) { return lgetxattr(path.c_str(), name, p, n); },
      attributes);
}

int writeAttribute(int fd, const ExtendedAttribute& a) {
  // Flags of 0 create the attribute or replace its value, whichever applies.
  return fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) == 0 ? 0 : errno;
}

int writeAttributeAt(int dirFd, const std::string& leaf, const ExtendedAttribute& a) {
  const std::string path = pathAt(dirFd, leaf);
  return lsetxattr(path.c_str(), a.name.c_str(), a.value.data(), a.value.size(), 0) == 0 ? 0
                                                                                         : errno;
}

// A name shorter than five characters is compared as far as it goes, so "user" gives false.
bool isUserAttribute(const std::string& name) { return name.compare(0, 5, "user.") == 0; }

}  // namespace vokra
