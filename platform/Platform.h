// The small platform layer: the executable's own directory, the dictionary
// directory beside it, opening a file for reading, temporary files removed when
// closed, a monotonic millisecond clock and a sorted directory listing.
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

// Opens a file for binary reading (nullptr with errno set on failure).
std::FILE* openForReading(const std::string& path);

// A temporary file opened for reading and writing, removed when closed; nullptr
// on failure (errno set).
std::FILE* createTemporaryFile();

// A new private directory under the system's temporary directory (its path
// ends in '/'); empty on failure (errno set).
std::string makeTemporaryDirectory();
// Removes a directory and everything beneath it, without following symbolic
// links; quietly does nothing for a name that does not exist.
void removeTree(const std::string& path);
// Creates the directories of path's parent components beneath base (base ends
// in '/'), as needed; false on failure.
bool makeParentDirectories(const std::string& base, const std::string& path);
// The whole content of a file; false on failure (errno set).
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
// Writes bytes as a new file (never replacing one); false on failure (errno set).
bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The machine's physical memory in bytes (0 if unknown).
int64_t physicalMemory();

// Makes the standard streams 0 to 2 valid: any that is closed is opened on
// /dev/null, so that no file the program opens later takes its number.
void ensureStandardStreams();

// Raises the limit of open files to the most the system allows this process
// (a new archive keeps every listed file open from measuring to coding).
void raiseOpenFileLimit();

// Milliseconds from an arbitrary fixed point, never going backwards.
int64_t monotonicMillis();

// Names of the regular entries of dir that start with prefix and end with
// suffix, in byte order of the names (so results do not depend on the file
// system).
std::vector<std::string> listDirectory(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix);

}  // namespace vokra
