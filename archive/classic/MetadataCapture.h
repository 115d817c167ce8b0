// What a new archive keeps of a file beside its bytes, mode and time: its
// owner (ids and names) and its extended attributes; and which files are other
// names of a file stored already (the same device and inode), so that their
// bytes are stored once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "archive/format/ExtendedMetadata.h"
#include "archive/format/Trailer.h"
#include "platform/Outcome.h"

namespace vokra {

// The owner and attributes of the open file.  Attributes that cannot be read
// are told in a notice naming the file and left out.
ExtendedMetadata captureMetadata(int fd, const std::string& name, Reporter& reporter);
// The same for a name in the directory open as dirFd (AT_FDCWD: the current
// one), never following a symbolic link.
ExtendedMetadata captureMetadataAt(int dirFd, const std::string& leaf, const struct stat& st,
                                   const std::string& name, Reporter& reporter);

// The regular files of a new archive by device and inode.
class HardLinks {
 public:
  // When the open file is another name of a file stored under a different
  // name, the hard-link item for `name`; otherwise an item of kind Directory
  // (no link).
  TrailerItem linkTo(int fd, const std::string& name) const;
  // The open file is stored under `name`.
  void remember(int fd, const std::string& name);

 private:
  using Identity = std::pair<uint64_t, uint64_t>;  // device, inode
  static bool identityOf(int fd, Identity& identity, struct stat& st);
  std::map<Identity, std::string> stored_;
};

}  // namespace vokra
