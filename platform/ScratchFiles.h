// Whole files in a private scratch directory, for the library's in-memory
// archives: the directory itself, its removal, directories beneath it, and
// whole files written and read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra {

// A new private directory under the system's temporary directory (its path
// ends in '/'); empty on failure (errno set).
std::string makeTemporaryDirectory();
// Removes a directory and everything beneath it, without following symbolic
// links; quietly does nothing for a name that does not exist.
void removeTree(const std::string& path);
// Creates the directories of path's parent components beneath base (base ends
// in '/'), as needed; false on failure (errno set).
bool makeParentDirectories(const std::string& base, const std::string& path);
// The whole content of a file; false on failure (errno set).
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
// Copies a whole file to `to` in blocks of 64 KiB; false on failure (errno set).
bool copyWholeFile(const std::string& path, std::FILE* to);
// Writes bytes as a new file (never replacing one); false on failure (errno set).
bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vokra
