// What the names given for a new archive stand for: a directory stands for
// everything beneath it, its regular files in name order within each
// directory; directories, symbolic links, FIFOs and devices become items of
// the checksum trailer (the header lists regular files only), with their
// owners and extended attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/Trailer.h"
#include "platform/Outcome.h"

namespace vokra {

struct Expansion {
  std::vector<std::string> files;  // names to measure, in order
  std::vector<TrailerItem> items;  // directories, links and special files
  int32_t leftOut = 0;             // names reported and left out
};

// Expands the names (relative or absolute; stored with '/' as given, without a
// trailing '/').  A name that is neither a directory nor a symbolic link is
// passed on as it is: the measuring step says what is wrong with it.  A
// socket is told and passed over.
// A file with the device and inode of `exclude` (the archive being written,
// when it lies in the tree) is passed over, and so is every name beneath a
// directory for which `leaveOut` says so (with what is beneath it).
struct FileIdentity {
  uint64_t device = 0, inode = 0;
};
Expansion expandNames(const std::vector<std::string>& names, Reporter& reporter,
                      FileIdentity exclude = {},
                      const std::function<bool(const std::string&)>& leaveOut = nullptr);

}  // namespace vokra
