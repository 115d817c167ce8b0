// Test helpers: an archive's bytes read as a source, and without their
// checksum trailer, which is what an archiver of the classic format writes
// for the same files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/format/Trailer.h"
#include "platform/ByteSource.h"

namespace vokra::test {

// The bytes of a string (which outlives the source) as a source named `name`.
inline MemorySource sourceOf(const std::string& bytes, std::string name = "archive") {
  return MemorySource(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      std::move(name));
}

// The archive without its checksum trailer (unchanged when it has none).
inline std::string withoutTrailer(const std::string& archive) {
  const size_t header = archive.find('\x1a');
  if (header == std::string::npos) return archive;
  MemorySource source = sourceOf(archive);
  const FoundTrailer found = findTrailer(source, int64_t(header) + 1);
  return found.state == TrailerState::Valid ? archive.substr(0, size_t(found.start)) : archive;
}

}  // namespace vokra::test
