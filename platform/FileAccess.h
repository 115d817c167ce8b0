// How the archiver opens the files it reads, creates the files it writes, and
// turns a stored name into the name it extracts to.
#pragma once

#include <cstdio>
#include <string>

namespace vokra {

// Opens a regular file for binary reading.  Never blocks on a FIFO: the file is
// opened without waiting and checked before it is used.  On failure returns
// nullptr and sets `error` to the errno value, or `notRegular` when the name
// exists but is not a regular file (a directory, a FIFO, a device).
std::FILE* openRegularFile(const char* name, int& error, bool& notRegular);
// The same for a name in the directory open as dirFd (AT_FDCWD: the current one).
std::FILE* openRegularFileAt(int dirFd, const char* name, int& error, bool& notRegular);

// Creates a new file for binary writing, exclusively: an existing name, a
// dangling symbolic link included, makes it fail with EEXIST instead of being
// truncated or followed.  nullptr on failure with errno set.
std::FILE* createNewFile(const char* name);
// The same, open for reading and writing.
std::FILE* createNewFileForUpdate(const char* name);

// The name an entry is extracted to or compared with: leading '/' are dropped,
// so nothing is written outside the current directory through an absolute name.
// `unsafe` is set when a component of the name is "..".
std::string extractionName(const std::string& stored, bool& unsafe);

}  // namespace vokra
