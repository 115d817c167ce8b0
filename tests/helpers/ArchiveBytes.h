// Test helper: the parts of an archive's bytes, for tests that look at the
// header and stream of the classic layout or make a classic archive from one
// with a checksum trailer.
#pragma once

#include <cstdint>
#include <string>

namespace vokra::test {

// The archive without its checksum trailer (unchanged when it has none): what
// an archiver of the classic format writes for the same files.
inline std::string withoutTrailer(const std::string& archive) {
  const size_t footer = 16;
  if (archive.size() < footer + 3 || archive.compare(archive.size() - 4, 4, "vkTR") != 0)
    return archive;
  uint32_t body = 0;
  for (int i = 3; i >= 0; --i)
    body = body << 8 | uint8_t(archive[archive.size() - footer + size_t(i)]);
  if (archive.size() < footer + body + 3) return archive;
  return archive.substr(0, archive.size() - footer - body - 3);
}

}  // namespace vokra::test
