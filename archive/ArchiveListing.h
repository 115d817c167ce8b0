// Listing an archive without decoding it: the header's entries with the mode
// and time the checksum trailer keeps for them, the trailer's directories and
// links, and a closing line with the totals, the level, the memory extraction
// needs and whether the archive has checksums; a parallel archive's entries,
// items and segments come from its index.
#pragma once

#include <cstdio>

#include "archive/run/ArchiveRun.h"

namespace vokra {

// `archive` is open for reading; it is closed before the call returns.
RunResult listArchive(const char* archiveName, std::FILE* archive, const RunSettings& settings);

}  // namespace vokra
