// vokra's C++ interface: make, extract and test vokra archives, and compress a
// byte buffer into a single-entry archive in memory and back.  Every function
// returns a Result; none prints, and none ends the process.  Sessions share no
// state, so calls may run at once on different threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vokra {

// The library's version ("1.0.0") and the archive format it writes ("classic 1").
const char* libraryVersion();
const char* formatVersion();

enum class ResultCode : int {
  Ok = 0,
  Error = 1,        // the message says what failed
  OutOfMemory = 2,  // the memory limit or the system refused a table
  Cancelled = 3,    // the cancel callback asked to stop
};

struct Result {
  ResultCode code = ResultCode::Ok;
  std::string message;  // empty when code is Ok
  bool ok() const { return code == ResultCode::Ok; }
};

struct Options {
  // Memory level 0 (fast, about 18 MB) to 9 (about 4 GB, best compression).
  // Extraction always uses the level stored in the archive.
  int level = 0;
  // Tables beyond this many bytes fail with OutOfMemory (0: no limit).
  uint64_t memoryLimit = 0;
  // Called now and then with the bytes of the current entry handled so far and
  // that entry's name.
  std::function<void(const std::string& entry, uint64_t done)> progress;
  // Polled as often as progress; returning true stops the call with Cancelled
  // (no partial output is left).
  std::function<bool()> cancelled;
};

// An entry in memory: its stored name and its bytes.
struct Entry {
  std::string name;
  std::vector<uint8_t> data;
};

// Creates a new archive file from files (regular files; names are stored as
// given).  An existing archive is never replaced: that is an Error.
Result createArchive(const std::string& archivePath, const std::vector<std::string>& files,
                     const Options& options = {});

// Extracts every entry into directory (which must exist); existing files are
// compared with the stored ones, never overwritten.
Result extractArchive(const std::string& archivePath, const std::string& directory,
                      const Options& options = {});

// Decodes every entry and checks that the archive is whole, writing nothing.
Result testArchive(const std::string& archivePath, const Options& options = {});

// In-memory archives of a list of entries.
Result compressEntries(const std::vector<Entry>& entries, std::vector<uint8_t>& archive,
                       const Options& options = {});
Result extractEntries(const std::vector<uint8_t>& archive, std::vector<Entry>& entries,
                      const Options& options = {});

// A byte buffer as a single-entry archive in memory, and back.
Result compressBuffer(const std::vector<uint8_t>& data, std::vector<uint8_t>& archive,
                      const Options& options = {});
Result decompressBuffer(const std::vector<uint8_t>& archive, std::vector<uint8_t>& data,
                        const Options& options = {});

}  // namespace vokra
