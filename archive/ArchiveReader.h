// Reading an archive of either framing: a parallel archive (its first line
// names it) by the parallel reader, any other by the classic reader, which
// refuses what is not a classic archive with its normal error.
#pragma once

#include <cstdio>

#include "archive/run/ArchiveRun.h"

namespace vokra {

// Extracts, compares or tests (see RunSettings) the archive open for reading
// at its start; closed before the call returns.
RunResult readArchive(const char* archiveName, std::FILE* archive, const RunSettings& settings);

}  // namespace vokra
