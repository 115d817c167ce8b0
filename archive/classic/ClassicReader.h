// The classic archive's reader: the header is read, the trailer found and
// checked, one session decodes the stream behind the header, and each entry
// goes to its destination (see EntryRestore.h), with one console line per
// entry and a closing summary, all given to the run's reporter.
#pragma once

#include <cstdio>

#include "archive/run/ArchiveRun.h"

namespace vokra {

// Extracts, compares or tests the classic archive open for reading at its
// start: the header is read, one session decodes the stream behind it, and
// each entry goes to its destination (see EntryRestore.h).  The archive is
// closed before the call returns.
RunResult readClassicArchive(const char* archiveName, std::FILE* archive,
                             const RunSettings& settings);

}  // namespace vokra
