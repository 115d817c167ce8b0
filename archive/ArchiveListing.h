// Listing an archive without decoding it: the header's entries with the mode
// and time the checksum trailer keeps for them, the trailer's directories and
// links, and a closing line with the totals, the level, the memory extraction
// needs and whether the archive has checksums; a parallel archive's entries,
// items and segments come from its index.
#pragma once

#include "archive/run/ArchiveRun.h"
#include "platform/ByteSource.h"

namespace vokra {

// `archive` reads the archive from its start (a source as readArchive takes,
// which stays the caller's).
RunResult listArchive(const char* archiveName, ByteSource& archive, const RunSettings& settings);

}  // namespace vokra
