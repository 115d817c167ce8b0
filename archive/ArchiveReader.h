// Reading an archive of either framing: a parallel archive (its first line
// names it) by the parallel reader, any other by the classic reader, which
// refuses what is not a classic archive with its normal error.
#pragma once

#include "archive/run/ArchiveRun.h"
#include "platform/ByteSource.h"

namespace vokra {

// Extracts, compares or tests (see RunSettings) the archive that `archive`
// reads from its start: a source that can seek and knows its size (a file
// window or descriptor of a regular file, memory), which stays the caller's.
RunResult readArchive(const char* archiveName, ByteSource& archive, const RunSettings& settings);

}  // namespace vokra
