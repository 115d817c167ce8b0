// Outputs that are whole or absent: a new file is written under a temporary
// name in its own directory and given its final name only when it is complete,
// never replacing anything there.  Until then its temporary name is registered,
// so that an interrupted process can remove it (removePendingOutputs is safe to
// call from a signal handler).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless it was committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside finalName, open for reading and writing
  // (mode "w+b"); false with errno set on failure.
  bool create(const std::string& finalName);
  // The same for a file `leaf` (a single name) in the directory open as dirFd,
  // whose path, for messages and the registry, is finalName.  The descriptor
  // must stay open until the file is committed or discarded.
  bool create(int dirFd, const std::string& leaf, const std::string& finalName,
              unsigned mode = 0666);
  // Before the commit: the file's permission bits (no set-user-ID, set-group-ID
  // or sticky bit is given) and modification time, in nanoseconds since 1970
  // (a time the file system cannot hold is left out; false when the mode fails).
  bool setModeAndTime(unsigned mode, int64_t mtime);
  std::FILE* file() const { return file_; }
  const std::string& finalName() const { return final_; }

  // Closes the file and gives it its final name, which must not exist; false
  // with errno set (EEXIST when the name appeared meanwhile), the temporary file
  // removed.
  bool commit();
  // Closes and removes the temporary file.
  void discard();
  // Closes the stream (when the caller hands it over and closes it itself).
  void release() { file_ = nullptr; }

 private:
  std::FILE* file_ = nullptr;
  int dirFd_ = -100;       // AT_FDCWD
  std::string leaf_;       // the final name within the directory
  std::string temporary_;  // the temporary name within the directory
  std::string final_;
  std::string registered_;  // the temporary file's path
  int slot_ = -1;
  unsigned mode_ = 0666;
  bool ownsDir_ = false;
  void forget();
};

// Removes every registered temporary file; async-signal-safe.
void removePendingOutputs();

// Opens the directory of `path` (a relative path; its last component is the
// file's own name) beneath the directory base (empty: the current one), one
// component at a time and never through a symbolic link.  Returns the open
// directory (AT_FDCWD when path has no directory part and base is empty), or -1
// with errno set: ELOOP when a component is a symbolic link, ENOENT when one is
// missing, ENOTDIR when one is not a directory.  `leaf` receives the last
// component.
// With `created`, missing directories are made (mode 0777 less the umask) and
// their paths (relative to base, as in `path`) are appended to it.
int openParentBeneath(const std::string& base, const std::string& path, std::string& leaf,
                      std::vector<std::string>* created = nullptr);
// Closes a directory from openParentBeneath (AT_FDCWD is left alone).
void closeDirectory(int fd);

}  // namespace vokra
