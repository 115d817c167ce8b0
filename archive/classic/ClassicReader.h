// The classic archive's reader: the header is read, the trailer found and
// checked, one session decodes the stream behind the header, and each entry
// goes to its destination (see EntryRestore.h), with one console line per
// entry and a closing summary, all given to the run's reporter.
#pragma once

#include "archive/run/ArchiveRun.h"
#include "platform/ByteSource.h"

namespace vokra {

// Extracts, compares or tests the classic archive that `archive` reads from
// its start (a source that can seek and knows its size, which stays the
// caller's): the header is read, one session decodes the stream behind it,
// and each entry goes to its destination (see EntryRestore.h).
RunResult readClassicArchive(const char* archiveName, ByteSource& archive,
                             const RunSettings& settings);

}  // namespace vokra
