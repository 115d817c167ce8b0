// Outputs that are whole or absent: a new file is made unnamed in its own
// directory (O_TMPFILE) and given its name with linkat only when it is
// complete, never replacing anything there, so that no kill, crash or full
// disk leaves a partial file behind.  Where the file system cannot make an
// unnamed file, it is written under a short temporary name instead, which is
// registered until it is committed or removed, so that an interrupted process
// can remove it (removePendingOutputs is safe to call from a signal handler).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the file unless it was committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file in the directory of finalName, open for reading and
  // writing (mode "w+b"); false with errno set on failure.
  bool create(const std::string& finalName);
  // create, but only where nothing has the name yet (EEXIST when something
  // has, even a dangling link).
  bool createNew(const std::string& finalName);
  // The same for a file `leaf` (a single name) in the directory open as dirFd,
  // whose path, for messages, is finalName.  The output keeps a descriptor of
  // the directory of its own, so dirFd may be closed at any time.
  bool create(int dirFd, const std::string& leaf, const std::string& finalName,
              unsigned mode = 0666);
  // Before the commit: the file's permission bits (no set-user-ID, set-group-ID
  // or sticky bit is given) and modification time, in nanoseconds since 1970
  // (a time the file system cannot hold is left out; false when the mode fails).
  bool setModeAndTime(unsigned mode, int64_t mtime);
  std::FILE* file() const { return file_; }
  // Device and inode of the file (0, 0 when there is none or it cannot be asked).
  void identity(uint64_t& device, uint64_t& inode) const;
  const std::string& finalName() const { return final_; }
  // Whether the file has no name until its commit (false: a temporary name).
  bool unnamed() const { return unnamed_; }

  // Closes the file and gives it its final name, which must not exist; false
  // with errno set (EEXIST when the name appeared meanwhile), the file removed.
  bool commit();
  // Closes and removes the file.
  void discard();
  // Hands the stream over to the caller, who closes it; the output keeps the
  // file itself until it is committed or discarded.
  void release();

  // Tests: makes every later output a named temporary file, as on a file
  // system without unnamed files (false: unnamed where the system can).
  static void useNamedFilesOnly(bool named);

 private:
  std::FILE* file_ = nullptr;
  int fd_ = -1;     // the file, once the stream is released
  int dirFd_ = -1;  // the directory (a descriptor of this output's own)
  bool unnamed_ = false;
  std::string leaf_;       // the final name within the directory
  std::string temporary_;  // named files: the temporary name within the directory
  std::string final_;
  void* registered_ = nullptr;  // named files: the registry's record
  bool pending_ = false;        // created, neither committed nor removed
  void forget();
  int descriptor() const;
};

// Removes every registered temporary file; async-signal-safe.
void removePendingOutputs();
// How many temporary files are registered now (none once every output was
// committed or removed).
size_t pendingOutputCount();

// Opens the directory of `path` (a relative path; its last component is the
// file's own name) beneath the directory base (empty: the current one), one
// component at a time and never through a symbolic link.  Returns the open
// directory (AT_FDCWD when path has no directory part and base is empty), or -1
// with errno set: ELOOP when a component is a symbolic link, ENOENT when one is
// missing, ENOTDIR when one is not a directory, EINVAL for a NUL byte.  `leaf`
// receives the last component.
// With `created`, missing directories are made (mode 0777 less the umask) and
// their paths (relative to base, as in `path`) are appended to it.
int openParentBeneath(const std::string& base, const std::string& path, std::string& leaf,
                      std::vector<std::string>* created = nullptr);
// Closes a directory from openParentBeneath (AT_FDCWD is left alone).
void closeDirectory(int fd);

}  // namespace vokra
