// How the archiver opens the files it reads and turns a stored name into the
// name it extracts to (new files are made by OutputFile).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/ByteSource.h"

namespace vokra {

// Opens a regular file for binary reading.  Never blocks on a FIFO: the file is
// opened without waiting and checked before it is used.  On failure returns
// nullptr and sets `error` to the errno value, or `notRegular` when the name
// exists but is not a regular file (a directory, a FIFO, a device).
std::FILE* openRegularFile(const char* name, int& error, bool& notRegular);
// The same for a name in the directory open as dirFd (AT_FDCWD: the current one);
// without followLinks, a symbolic link at the name is not followed (ELOOP).
std::FILE* openRegularFileAt(int dirFd, const char* name, int& error, bool& notRegular,
                             bool followLinks = true);
// The same as a source of the whole file, as long as it was when opened (read
// with pread; the source owns the descriptor and is named `name`).
std::unique_ptr<FileWindowSource> openRegularSource(const char* name, int& error, bool& notRegular);

// What tells one state of a file from another without reading it: the file
// (device and inode), its size and its modification and change times (in
// nanoseconds).  A file that was written to, truncated or replaced has another.
struct InputIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtime = 0, ctime = 0;
  bool operator==(const InputIdentity&) const = default;
};
// The identity of the file open as fd (false with errno set when it cannot be
// asked).
bool identityOf(int fd, InputIdentity& identity);

// The name an entry is extracted to or compared with: leading '/' are dropped,
// so nothing is written outside the current directory through an absolute name.
// `unsafe` is set when what remains fails checkStoredName (StoredName.h), and
// `problem` then says how ("has a \"..\" component", "holds a NUL byte", ...).
std::string extractionName(const std::string& stored, bool& unsafe);
std::string extractionName(const std::string& stored, bool& unsafe, std::string& problem);

}  // namespace vokra
