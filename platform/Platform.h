// The small platform layer: the executable's own directory, the dictionary
// directory beside it, temporary files removed when closed, a monotonic
// millisecond clock, a sorted directory listing, and the progress counter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra {

// Directory of the running executable, ending in '/' (empty if unknown).
std::string executableDirectory();

// The dictionary directory: "Lexfold/" beside the executable; when that does not
// exist and the executable sits in a bin/ directory, share/vokra/Lexfold/ beside
// that bin/.  Always ends in '/'.
std::string dictionaryDirectory();

// A temporary file opened for reading and writing, removed when closed; nullptr
// on failure (errno set).
std::FILE* createTemporaryFile();

// Milliseconds from an arbitrary fixed point, never going backwards.
int64_t monotonicMillis();

// Names of the regular entries of dir that start with prefix and end with
// suffix, in byte order of the names (so results do not depend on the file
// system).
std::vector<std::string> listDirectory(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix);

// While handling byte i of a run of bytes: at every positive multiple of 16384,
// prints the counter and returns the cursor to where it began.
inline void progressCounter(int32_t i) {
  if (i > 0 && (i & 16383) == 0) {
    std::printf("%10d \b\b\b\b\b\b\b\b\b\b\b", i);
    std::fflush(stdout);
  }
}

}  // namespace vokra
