// The small platform layer: the executable's own directory, the dictionary
// directory beside it, opening a file for reading, temporary files removed when
// closed, a monotonic millisecond clock and a sorted directory listing.
#pragma once

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra {

// Directory of the running executable, ending in '/' (empty if unknown).
std::string executableDirectory();

// The dictionary directory.  Code in a shared library looks beside the
// library itself: its Lexfold/, then its install's share/vokra/Lexfold/ (found
// from the library's own directory).  Code in the program looks beside the
// executable: Lexfold/, then share/vokra/Lexfold/ beside its bin/ directory.
// Either then takes the dictionaries of the install prefix it was built for.
// Always ends in '/'.
std::string dictionaryDirectory();

// Opens a file for binary reading (nullptr with errno set on failure).
std::FILE* openForReading(const std::string& path);
// The same as a file descriptor (-1 with errno set on failure).
int openDescriptorForReading(const std::string& path);

// A temporary file opened for reading and writing, removed when closed; nullptr
// on failure (errno set).
std::FILE* createTemporaryFile();

// The machine's physical memory in bytes (0 if unknown).
int64_t physicalMemory();

// Makes the standard streams 0 to 2 valid: any that is closed is opened on
// /dev/null, so that no file the program opens later takes its number.
void ensureStandardStreams();

// Raises the limit of open files to the most the system allows this process
// (threads of a parallel run each hold a few).
void raiseOpenFileLimit();

// A time in nanoseconds since 1970 as whole seconds (rounded down) and the
// nanoseconds beyond them (0..999999999), for any value without overflow.
struct SplitTime {
  int64_t seconds;
  long nanoseconds;
};
// A stat time in nanoseconds since 1970.
inline int64_t nanosecondsOf(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The times argument of utimensat/futimens that sets the modification time
// to t (nanoseconds since 1970) and leaves the access time.
void modificationTimes(int64_t t, struct timespec times[2]);

inline SplitTime splitNanoseconds(int64_t t) {
  int64_t seconds = t / 1000000000, rest = t % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    seconds -= 1;
  }
  return {seconds, long(rest)};
}

// Milliseconds from an arbitrary fixed point, never going backwards.
int64_t monotonicMillis();

// Names of the regular entries of dir that start with prefix and end with
// suffix, in byte order of the names (so results do not depend on the file
// system).
std::vector<std::string> listDirectory(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix);

}  // namespace vokra
