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

// Creates a new file for binary writing, exclusively: an existing name, a
// dangling symbolic link included, makes it fail with EEXIST instead of being
// truncated or followed.  nullptr on failure with errno set.
std::FILE* createNewFile(const char* name);

// The name an entry is extracted to or compared with: leading '/' are dropped,
// so nothing is written outside the current directory through an absolute name.
// `unsafe` is set when a component of the name is "..".
std::string extractionName(const std::string& stored, bool& unsafe);

// Prints "name: system message" on standard error (standard output flushed first
// so that the console lines stay in order).
void reportSystemError(const char* name, int error);
[[noreturn]] void failWithSystemError(const char* name, int error);
// Prints a message on standard error, standard output flushed first.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with the status; the end of every run over an archive comes
// here.  In a fuzzing build (VOKRA_FUZZING) it throws RunEnded instead, so a
// harness can run the archiver in-process and catch the end of each run.
struct RunEnded {
  int status;
};
[[noreturn]] void endProcess(int status);

}  // namespace vokra
