// The classic archive's writer: its header, built in memory from the measured
// entries, then the one coded stream of their records, then the checksum
// trailer, written in this order to a sink and never read back; the checksums
// are those of the bytes as they are written.
#pragma once

#include <vector>

#include "archive/format/ArchiveHeader.h"
#include "archive/run/ArchiveRun.h"
#include "platform/ByteSink.h"

namespace vokra {

// Writes the classic archive of the entries at the level (its digit) to
// `out`, which is at the archive's first byte; each entry's bytes come from
// settings.inputs (or, without, from its name beneath settings.directory), and
// the items and metadata as settings says.  Every entry gets its console line
// and the run its summary; a failure is the result's (the archive is then
// incomplete: the caller removes it).
RunResult writeClassicArchive(const char* archiveName, ByteSink& out, char levelDigit,
                              const std::vector<HeaderEntry>& entries, const RunSettings& settings);

}  // namespace vokra
