// Test helper: an archive's bytes without their checksum trailer, which is
// what an archiver of the classic format writes for the same files.
#pragma once

#include <cstdio>
#include <string>

#include "archive/format/Trailer.h"

namespace vokra::test {

// The archive without its checksum trailer (unchanged when it has none).
inline std::string withoutTrailer(const std::string& archive) {
  const size_t header = archive.find('\x1a');
  if (header == std::string::npos) return archive;
  std::FILE* f = fmemopen(const_cast<char*>(archive.data()), archive.size(), "rb");
  if (!f) return archive;
  const FoundTrailer found = findTrailer(f, int64_t(header) + 1);
  std::fclose(f);
  return found.state == TrailerState::Valid ? archive.substr(0, size_t(found.start)) : archive;
}

}  // namespace vokra::test
