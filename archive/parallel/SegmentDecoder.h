// The decoding of one segment of a parallel archive, as the classic archive it
// is: its bytes checked against the index's checksum, its parts decoded by one
// session to their own checksums, and its entries matched with the index.
#pragma once

#include <cstdint>
#include <string>

#include "archive/format/ContainerIndex.h"
#include "archive/run/ArchiveRun.h"
#include "platform/ByteSource.h"

namespace vokra {

// Decodes segment `s` of the index, whose bytes `window` reads from its start
// to its end, with `decoding`'s reporter,
// memory limit and dictionaries; each part's bytes go to decoding.parts (by
// its place in the segment; null with decoding.testOnly: checked only).
// Throws Failure for what ends more than the segment: a read error (naming
// archiveName), memory, a cancellation.  `peak` grows to the session's peak
// memory.
struct SegmentCheck {
  // Empty for a whole segment, else a short phrase saying how it is damaged.
  std::string problem;
  // When the segment's decoder failed: its failure (a missing dictionary,
  // say), which the problem quotes.
  Failure decoding{Status::Ok, {}};
};
SegmentCheck decodeSegment(ByteSource& window, const ContainerIndex& index, size_t s,
                           const char* archiveName, const RunSettings& decoding, int64_t& peak);

}  // namespace vokra
